// Entry points of the module: load, unload, server identity, resize.
#include "RIdOdara.h"

#include "Application.h"
#include "AutomationQt.h"
#include "ModuleLoad.h"
#include "SysUtils.h"
#include "UNmTeben.h"

#include <functional>
#include <utility>

namespace {

using rid::module::LoadArguments;

// An exception never crosses the C boundary: the entry point shows it through
// the standard error display and returns (a load returns 0).
uintptr_t GuardedLoad(const std::function<LoadArguments()>& arguments, bool tokenize)
{
    // Stays 0 when the work throws. The arguments come as a callable, so converting the host's
    // texts also happens inside the guard.
    uintptr_t handle = 0;
    rid::Application().Guard([&] { handle = rid::module::Load(arguments(), tokenize); });
    return handle;
}

void Guarded(const std::function<void()>& work) { rid::Application().Guard(work); }

void StoreCopy(BSTR* variable, const char16_t* text)
{
    // A null variable is ignored, and nothing is allocated for it.
    if (!variable)
        return;
    // The new copy is stored before the old string is freed, so the host's variable does not point
    // at released memory at any step.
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
            // Filled by position in the member order of LoadArguments. All eight are QString, so
            // two swapped arguments would compile and end up in the wrong globals.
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
    // Differs from ZOpLoadDll in the text type and in passing false: the filter stays whole in
    // gStParHpv and is not split into items.
    return GuardedLoad(
        [&] {
            using rid::FromWide;
            return LoadArguments{FromWide(pStProtocolo), FromWide(pStAliasCnx), FromWide(pStParSrv),
                                 FromWide(pStParUsu),    FromWide(pStParPas),   FromWide(pStParEmp),
                                 FromWide(pStParHpv),    FromWide(pStVersion)};
        },
        false);
}

void ZOpUnLoadDll(void) { Guarded(rid::module::Unload); }

// These getters touch constants and no loaded object, so they also answer before a load and after
// an unload.
void getServerGuidNet(BSTR* pStValor) { StoreCopy(pStValor, rid::module::kServerGUIDNet); }
void getServerNameNet(BSTR* pStValor) { StoreCopy(pStValor, rid::module::kServerNameNet); }
void getServerPublicT(BSTR* pStValor) { StoreCopy(pStValor, rid::module::kPublicKeyToken); }

// Overwrites the host's pointer without freeing what it held, unlike the BSTR form, because the
// address handed out is a constant's and not an allocation.
void getServerGuidNetW(const char16_t** pStValor)
{
    if (pStValor)
        *pStValor = rid::module::kServerGUIDNet;
}
void getServerNameNetW(const char16_t** pStValor)
{
    if (pStValor)
        *pStValor = rid::module::kServerNameNet;
}
void getServerPublicTW(const char16_t** pStValor)
{
    if (pStValor)
        *pStValor = rid::module::kPublicKeyToken;
}

void CambiarAltura(int pInAltura)
{
    // The form is tested at the time of the call, since an unload sets the global back to null.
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
        // Both texts are converted before the form is touched: with "300" and "abc" the second
        // conversion raises and the first number is not applied. With no form, the return above
        // comes first and a bad text is not reported.
        const int a = rid::StrToInt(rid::FromWide(pStA));
        const int b = rid::StrToInt(rid::FromWide(pStB));
        FrmNmTeben->CambiarTamano(a, b);
    });
}

} // extern "C"
