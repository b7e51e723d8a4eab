// The module's load and unload (ModuleLoad.h).
#include "ModuleLoad.h"

#include "Application.h"
#include "DNmTeben.h"
#include "EnvironmentSettings.h"
#include "SysUtils.h"
#include "UCrearPrograma.h"
#include "UNmTeben.h"
#include "UUsuario.h"
#include "Ugnnorma.h"

#include <QProcessEnvironment>
#include <utility>

namespace rid::module {

namespace {

// The pointer is nulled before the destructor runs, so code reached from the destructor finds null
// rather than a half-destroyed object. A null pointer is accepted and stays null.
template <class T>
void FreeAndNil(T*& object)
{
    delete std::exchange(object, nullptr);
}

// Kept for the parts until the unload (the mail settings file itself is read
// anew for every mail).
void UseSettings(const WorkstationSettings& settings)
{
    rid::NameDefaultTimeZone();
    rid::integration::LoadedClientSettings::Use(settings.client);
    rid::LoadedIntegracionFolder::Use(settings.folder);
    rid::LoadedLogonSettings::Use(settings.logon);
    LoadedSmtpSettings::Use(settings.smtp);
    LoadedCorreoSettings::Use(settings.mail);
    rid::LoadedDatabaseWaits::Use(settings.databaseWaits);
    rid::LoadedDatabaseTls::Use(settings.databaseTls);
}

// Counterpart of UseSettings: a setting kept there needs its Forget here, or it would outlive the
// unload.
void ForgetSettings()
{
    rid::integration::LoadedClientSettings::Forget();
    rid::LoadedIntegracionFolder::Forget();
    rid::LoadedLogonSettings::Forget();
    LoadedSmtpSettings::Forget();
    LoadedCorreoSettings::Forget();
    rid::LoadedDatabaseWaits::Forget();
    rid::LoadedDatabaseTls::Forget();
}

} // namespace

// The forms and the mail module were built on a reference to DtmNmTeben, so it goes last of the
// four. Each pointer is tested or may be null, which lets this also clear a load that stopped
// halfway.
void Unload()
{
    if (FrmUsuario) {
        FrmUsuario->close();
        FreeAndNil(FrmUsuario);
    }
    if (FrmNmTeben) {
        FrmNmTeben->close();
        FreeAndNil(FrmNmTeben);
    }
    FreeAndNil(DtmCorreo);
    FreeAndNil(DtmNmTeben);
    // Comes after the deletions, so the settings stay available while the objects close.
    ForgetSettings();
}

// The values fill the struct by position: their order must follow the member order of
// WorkstationSettings.
WorkstationSettings WorkstationSettings::FromEnvironment(const QProcessEnvironment& environment)
{
    return {rid::integration::ClientSettings::FromEnvironment(environment),
            rid::IntegracionFolderSettings::FromEnvironment(environment),
            rid::TLogonSettings::FromEnvironment(environment),
            TIdSmtpSettings::FromEnvironment(environment),
            TCorreoSettings::FromEnvironment(environment),
            rid::DatabaseWaits::FromEnvironment(environment),
            rid::DatabaseTls::FromEnvironment(environment)};
}

uintptr_t Load(const LoadArguments& arguments, bool tokenize)
{
    return Load(arguments, tokenize, WorkstationSettings::FromEnvironment(QProcessEnvironment::systemEnvironment()));
}

uintptr_t Load(const LoadArguments& a, bool tokenize, const WorkstationSettings& settings)
{
    using namespace Ugnnorma;
    // A load while loaded would lose the live objects: release them first.
    Unload();
    // Must follow Unload, which forgets the settings, and precede the creation of the objects.
    UseSettings(settings);

    gStParSrv = a.parSrv;
    gStParUsu = a.parUsu;
    gStParPas = a.parPas;
    gStParEmp = a.parEmp;
    gStParHpv = a.parHpv;
    gStAliasCnx = a.aliasCnx;
    gStCodiUsua = a.parUsu;
    // Splitting replaces gStParHpv with the last item that starts with "AND ", or empties it if
    // there is none: X "AND A=1" gives the items X and AND A=1, and leaves AND A=1 as the filter.
    if (tokenize && !rid::Trim(gStParHpv).isEmpty())
        SepararParametros();
    gStProtocolo = a.protocolo;

    gStServerGUID = QString::fromUtf16(kServerGUID);
    gStServerName = QString::fromUtf16(kServerName);
    gStServerGUIDNet = QString::fromUtf16(kServerGUIDNet);
    gStServerNameNet = QString::fromUtf16(kServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(kPublicKeyToken);

    // Only the first semicolon divides: "3.1;hoy" gives version 3.1 and date hoy, while "3.1"
    // alone leaves the date empty.
    const qsizetype semicolon = a.version.indexOf(u';');
    gStVersionCliente = semicolon < 0 ? a.version : a.version.left(semicolon);
    gStFechaCliente = semicolon < 0 ? QString() : a.version.mid(semicolon + 1);

    QObject* owner = rid::Application().Owner();
    // Each global is set as soon as its object exists, so if a later constructor raises, Unload
    // can still free the earlier ones. DtmNmTeben comes first because the other three take a
    // reference to it.
    DtmNmTeben = new TDtmNmTeben(owner);
    DtmCorreo = new TDtmCorreo(owner, *DtmNmTeben);
    // The form wires itself to the data module as it is made.
    FrmNmTeben = new TFrmNmTeben(owner, *DtmNmTeben);
    FrmUsuario = new TFrmUsuario(owner, *DtmNmTeben);
    // Asking for winId makes Qt create the native window if it does not exist yet, so the host
    // gets a usable id before the form is shown.
    return static_cast<uintptr_t>(FrmNmTeben->winId());
}

} // namespace rid::module
