#pragma once
// The module's whole outside interface: twelve C entry points, resolved by
// name (dlsym) by the host that loads libRIdOdara.so.
//
// Load arguments, both load forms, in this order:
//   1 pReservado  a machine word the module ignores (pass 0)
//   2 engine      "sqlite" or "postgresql"                 -> gStProtocolo
//   3 database    SQLite file path or PostgreSQL database   -> gStAliasCnx
//   4 server      PostgreSQL host[:port], empty for SQLite  -> gStParSrv
//   5 user        signed-in user's code                     -> gStParUsu, gStCodiUsua
//   6 password    that user's PostgreSQL password           -> gStParPas (never logged or shown)
//   7 company     initial company code                      -> gStParEmp
//   8 filter      filter parameter (ZOpLoadDll splits it)   -> gStParHpv, gSlParams
//   9 "version;date"                                        -> gStVersionCliente, gStFechaCliente
// A null text counts as empty.
//
// Result of load: the review form's native window id (QWidget::winId(), a
// WId, i.e. quintptr), which a host in the same process turns back into the
// widget with QWidget::find. 0 means load failed: the module has already
// shown the error through the standard error display; the objects created
// before the failure stay until ZOpUnLoadDll. No exception ever leaves an
// entry point.
//
// Who allocates and who frees:
//   ZOpLoadDll          the host allocates and frees the eight BSTRs; the module
//                       only reads them during the call and keeps its own copies.
//   ZOpLoadDllW         the host owns the eight strings; read during the call only.
//   getServerGuidNet,
//   getServerNameNet,
//   getServerPublicT    the module allocates a new BSTR into *pStValor and frees
//                       (SysFreeString) the one the variable held, so the variable
//                       must hold null or a BSTR of this process's allocator; the
//                       host frees the last one it receives.
//   getServer...W       the module stores the address of its own constant text;
//                       the host must not free it; valid while the library is mapped.
//   CambiarTamanoW      the host owns both strings; read during the call only.
// Strings on both sides come from the C heap (platform/automation), so either
// side can release a BSTR the other allocated.
#include "Automation.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIDODARA_EXPORT __attribute__((visibility("default")))

RIDODARA_EXPORT uintptr_t ZOpLoadDll(uintptr_t pReservado, BSTR pStProtocolo, BSTR pStAliasCnx, BSTR pStParSrv,
                                     BSTR pStParUsu, BSTR pStParPas, BSTR pStParEmp, BSTR pStParHpv,
                                     BSTR pStVersion);
RIDODARA_EXPORT uintptr_t ZOpLoadDllW(uintptr_t pReservado, const char16_t* pStProtocolo,
                                      const char16_t* pStAliasCnx, const char16_t* pStParSrv,
                                      const char16_t* pStParUsu, const char16_t* pStParPas,
                                      const char16_t* pStParEmp, const char16_t* pStParHpv,
                                      const char16_t* pStVersion);
RIDODARA_EXPORT void ZOpUnLoadDll(void);

RIDODARA_EXPORT void getServerGuidNet(BSTR* pStValor);
RIDODARA_EXPORT void getServerNameNet(BSTR* pStValor);
RIDODARA_EXPORT void getServerPublicT(BSTR* pStValor);
RIDODARA_EXPORT void getServerGuidNetW(const char16_t** pStValor);
RIDODARA_EXPORT void getServerNameNetW(const char16_t** pStValor);
RIDODARA_EXPORT void getServerPublicTW(const char16_t** pStValor);

// Resize the review form; nothing happens when no form exists (before load,
// after unload). CambiarTamanoW converts the first text, then the second,
// with the standard text-to-integer conversion; a text that is not a whole
// number shows the conversion error and resizes nothing.
RIDODARA_EXPORT void CambiarAltura(int pInAltura);
RIDODARA_EXPORT void CambiarTamano(int pInA, int pInB);
RIDODARA_EXPORT void CambiarTamanoW(const char16_t* pStA, const char16_t* pStB);

// Signatures for hosts that resolve the entry points with dlsym.
typedef uintptr_t (*TZOpLoadDll)(uintptr_t, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR);
typedef uintptr_t (*TZOpLoadDllW)(uintptr_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                  const char16_t*, const char16_t*, const char16_t*, const char16_t*);
typedef void (*TZOpUnLoadDll)(void);
typedef void (*TGetServer)(BSTR*);
typedef void (*TGetServerW)(const char16_t**);
typedef void (*TCambiarAltura)(int);
typedef void (*TCambiarTamano)(int, int);
typedef void (*TCambiarTamanoW)(const char16_t*, const char16_t*);

#ifdef __cplusplus
}
#endif
