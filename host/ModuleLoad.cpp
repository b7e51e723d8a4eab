// The module's load and unload (ModuleLoad.h).
#include "ModuleLoad.h"

#include "Application.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "EnvironmentSettings.h"
#include "IntegracionFolder.h"
#include "IntegrationSettings.h"
#include "Logon.h"
#include "SmtpSettings.h"
#include "SqlDialect.h"
#include "SysUtils.h"
#include "UCrearPrograma.h"
#include "UNmTeben.h"
#include "UUsuario.h"
#include "Ugnnorma.h"

#include <QProcessEnvironment>
#include <utility>

namespace rid::module {

namespace {

template <class T>
void FreeAndNil(T*& object)
{
    delete std::exchange(object, nullptr);
}

// The workstation's settings, read once per load from the environment and
// kept for the parts that need them (the mail settings file is read anew for
// every mail). A value that is not valid is said where it is used.
void ReadSettings()
{
    rid::NameDefaultTimeZone();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    rid::integration::LoadedClientSettings::Use(rid::integration::ClientSettings::FromEnvironment(environment));
    rid::LoadedIntegracionFolder::Use(rid::IntegracionFolderSettings::FromEnvironment(environment));
    rid::LoadedLogonSettings::Use(rid::TLogonSettings::FromEnvironment(environment));
    LoadedSmtpSettings::Use(TIdSmtpSettings::FromEnvironment(environment));
    rid::LoadedDatabaseWaits::Use(rid::DatabaseWaits::FromEnvironment(environment));
    rid::LoadedDatabaseTls::Use(rid::DatabaseTls::FromEnvironment(environment));
}

void ForgetSettings()
{
    rid::integration::LoadedClientSettings::Forget();
    rid::LoadedIntegracionFolder::Forget();
    rid::LoadedLogonSettings::Forget();
    LoadedSmtpSettings::Forget();
    rid::LoadedDatabaseWaits::Forget();
    rid::LoadedDatabaseTls::Forget();
}

} // namespace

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
    ForgetSettings();
}

uintptr_t Load(const LoadArguments& a, bool tokenize)
{
    using namespace Ugnnorma;
    // A load while loaded would lose the live objects: release them first.
    Unload();
    ReadSettings();

    gStParSrv = a.parSrv;
    gStParUsu = a.parUsu;
    gStParPas = a.parPas;
    gStParEmp = a.parEmp;
    gStParHpv = a.parHpv;
    gStAliasCnx = a.aliasCnx;
    gStCodiUsua = a.parUsu;
    if (tokenize && !rid::Trim(gStParHpv).isEmpty())
        SepararParametros();
    gStProtocolo = a.protocolo;

    gStServerGUID = QString::fromUtf16(kServerGUID);
    gStServerName = QString::fromUtf16(kServerName);
    gStServerGUIDNet = QString::fromUtf16(kServerGUIDNet);
    gStServerNameNet = QString::fromUtf16(kServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(kPublicKeyToken);

    const qsizetype semicolon = a.version.indexOf(u';');
    gStVersionCliente = semicolon < 0 ? a.version : a.version.left(semicolon);
    gStFechaCliente = semicolon < 0 ? QString() : a.version.mid(semicolon + 1);

    QObject* owner = rid::Application().Owner();
    DtmNmTeben = new TDtmNmTeben(owner);
    DtmCorreo = new TDtmCorreo(owner);
    // The form wires itself to the data module as it is made.
    FrmNmTeben = new TFrmNmTeben(owner, *DtmNmTeben);
    FrmUsuario = new TFrmUsuario(owner);
    return static_cast<uintptr_t>(FrmNmTeben->winId());
}

} // namespace rid::module
