#pragma once
// Automation wide strings (BSTR): length-prefixed UTF-16 text as the
// platform's automation layer has it.
//
//   [uint32 byte length][UTF-16 characters ...][u'\0']
//                        ^ the BSTR points here
//
// The length counts bytes of the characters, not the terminating null; a
// string may hold embedded nulls. A null BSTR is a valid empty string.
//
// Memory: every BSTR comes from SysAllocString / SysAllocStringLen and goes
// back through SysFreeString. They use the C heap (malloc/free), which the
// module and every host of the same process share, so a string may be
// allocated on one side of the library boundary and freed on the other. Who
// allocates and who frees at each entry point is told in RIdOdara.h.
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t* BSTR;

// A new BSTR with a copy of the null-terminated text; null when psz is null
// or memory is exhausted.
BSTR SysAllocString(const char16_t* psz);
// A new BSTR of len characters copied from src (zero-filled when src is null);
// null when memory is exhausted or the length does not fit the prefix.
BSTR SysAllocStringLen(const char16_t* src, uint32_t len);
// Releases a BSTR; a null one is ignored.
void SysFreeString(BSTR bstr);
// Number of characters (not counting the terminating null); 0 for null.
uint32_t SysStringLen(BSTR bstr);

#ifdef __cplusplus
}
#endif
