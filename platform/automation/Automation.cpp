/*
 * Allocates, measures and frees BSTR strings, whose pointer leads to the characters while a
 * four-byte length sits just before them. Freeing and measuring step back to that prefix, so they
 * accept only pointers allocated here, or null.
 */
#include "Automation.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

uint32_t* prefixOf(BSTR bstr) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(bstr) - kPrefix); }

} // namespace

extern "C" {

BSTR SysAllocString(const char16_t* psz)
{
    if (!psz)
        return nullptr;
    size_t len = 0;
    while (psz[len])
        ++len;
    if (len > std::numeric_limits<uint32_t>::max())
        return nullptr;
    return SysAllocStringLen(psz, static_cast<uint32_t>(len));
}

BSTR SysAllocStringLen(const char16_t* src, uint32_t len)
{
    // Computed in 64 bits so that doubling len cannot wrap before the check.
    const uint64_t bytes = uint64_t(len) * sizeof(char16_t);
    if (bytes > std::numeric_limits<uint32_t>::max())
        return nullptr;
    // Three characters take 4 + 6 + 2 = 12 bytes, and the prefix stores 6, without the terminator.
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
    if (!block)
        return nullptr;
    const uint32_t byteLength = static_cast<uint32_t>(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    auto* chars = reinterpret_cast<char16_t*>(block + kPrefix);
    if (src)
        std::memcpy(chars, src, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[len] = u'\0';
    return chars;
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(prefixOf(bstr));
}

uint32_t SysStringLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    uint32_t byteLength;
    std::memcpy(&byteLength, prefixOf(bstr), kPrefix);
    return byteLength / sizeof(char16_t);
}

} // extern "C"
