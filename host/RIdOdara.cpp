// Entry points of the module: load, unload, server identity, resize.
#include "RIdOdara.h"

#include "Application.h"
#include "AutomationQt.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "EnvironmentSettings.h"
#include "IntegracionFolder.h"
#include "IntegrationSettings.h"
#include "Logon.h"
#include "SmtpSettings.h"
#include "SysUtils.h"
#include "UCrearPrograma.h"
#include "UNmTeben.h"
#include "UUsuario.h"
#include "Ugnnorma.h"

#include <functional>
#include <utility>

namespace {

// Constants only: mapping the library runs no code of the module's own.
constexpr char16_t kServerGUID[] = u"{1F350CC1-6404-4C12-8D7D-8CB77931C84E}";
constexpr char16_t kServerName[] = u"ZNmTeben.ZNmTebenDmr";
// Texts of the getServer functions; the W forms hand out these addresses,
// valid while the library is mapped.
constexpr char16_t kServerGUIDNet[] = u"{738C3DD9-1F20-4850-86C5-38FD7DC0E4FF}";
constexpr char16_t kServerNameNet[] = u"ZNmTebenBD.ZNmTeben";
constexpr char16_t kPublicKeyToken[] = u"4f07b3e1c85d6e92";

// The nine load arguments as the module's own copies.
struct LoadArguments {
    QString protocolo, aliasCnx, parSrv, parUsu, parPas, parEmp, parHpv, version;
};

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
}

void ForgetSettings()
{
    rid::integration::LoadedClientSettings::Forget();
    rid::LoadedIntegracionFolder::Forget();
    rid::LoadedLogonSettings::Forget();
    LoadedSmtpSettings::Forget();
}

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
    FrmNmTeben = new TFrmNmTeben(owner);
    DtmNmTeben->SetForm(FrmNmTeben);
    FrmUsuario = new TFrmUsuario(owner);
    return static_cast<uintptr_t>(FrmNmTeben->winId());
}

// An exception never crosses the C boundary: the entry point shows it through
// the standard error display and returns (a load returns 0).
uintptr_t GuardedLoad(const std::function<LoadArguments()>& arguments, bool tokenize)
{
    uintptr_t handle = 0;
    rid::Application().Guard([&] { handle = Load(arguments(), tokenize); });
    return handle;
}

void Guarded(const std::function<void()>& work) { rid::Application().Guard(work); }

void StoreCopy(BSTR* variable, const char16_t* text)
{
    if (!variable)
        return;
    BSTR copy = SysAllocString(text);
    SysFreeString(std::exchange(*variable, copy));
}

} // namespace

extern "C" {

uintptr_t ZOpLoadDll(uintptr_t /*pReservado*/, BSTR pStProtocolo, BSTR pStAliasCnx, BSTR pStParSrv, BSTR pStParUsu,
                     BSTR pStParPas, BSTR pStParEmp, BSTR pStParHpv, BSTR pStVersion)
{
    return GuardedLoad(
        [&] {
            using rid::FromBStr;
            return LoadArguments{FromBStr(pStProtocolo), FromBStr(pStAliasCnx), FromBStr(pStParSrv),
                                 FromBStr(pStParUsu),    FromBStr(pStParPas),   FromBStr(pStParEmp),
                                 FromBStr(pStParHpv),    FromBStr(pStVersion)};
        },
        true);
}

uintptr_t ZOpLoadDllW(uintptr_t /*pReservado*/, const char16_t* pStProtocolo, const char16_t* pStAliasCnx,
                      const char16_t* pStParSrv, const char16_t* pStParUsu, const char16_t* pStParPas,
                      const char16_t* pStParEmp, const char16_t* pStParHpv, const char16_t* pStVersion)
{
    return GuardedLoad(
        [&] {
            using rid::FromWide;
            return LoadArguments{FromWide(pStProtocolo), FromWide(pStAliasCnx), FromWide(pStParSrv),
                                 FromWide(pStParUsu),    FromWide(pStParPas),   FromWide(pStParEmp),
                                 FromWide(pStParHpv),    FromWide(pStVersion)};
        },
        false);
}

void ZOpUnLoadDll(void) { Guarded(Unload); }

void getServerGuidNet(BSTR* pStValor) { StoreCopy(pStValor, kServerGUIDNet); }
void getServerNameNet(BSTR* pStValor) { StoreCopy(pStValor, kServerNameNet); }
void getServerPublicT(BSTR* pStValor) { StoreCopy(pStValor, kPublicKeyToken); }

void getServerGuidNetW(const char16_t** pStValor)
{
    if (pStValor)
        *pStValor = kServerGUIDNet;
}
void getServerNameNetW(const char16_t** pStValor)
{
    if (pStValor)
        *pStValor = kServerNameNet;
}
void getServerPublicTW(const char16_t** pStValor)
{
    if (pStValor)
        *pStValor = kPublicKeyToken;
}

void CambiarAltura(int pInAltura)
{
    Guarded([&] {
        if (FrmNmTeben)
            FrmNmTeben->CambiarAltura(pInAltura);
    });
}

void CambiarTamano(int pInA, int pInB)
{
    Guarded([&] {
        if (FrmNmTeben)
            FrmNmTeben->CambiarTamano(pInA, pInB);
    });
}

void CambiarTamanoW(const char16_t* pStA, const char16_t* pStB)
{
    Guarded([&] {
        if (!FrmNmTeben)
            return;
        const int a = rid::StrToInt(rid::FromWide(pStA));
        const int b = rid::StrToInt(rid::FromWide(pStB));
        FrmNmTeben->CambiarTamano(a, b);
    });
}

} // extern "C"
