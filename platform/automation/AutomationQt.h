#pragma once
// Conversions between Qt text and the wide strings of the entry points, and
// an owner for a BSTR on the C++ side.
#include "Automation.h"

#include <QString>
#include <utility>

namespace rid {

// The text of a BSTR (a null one is empty); the BSTR stays the caller's.
inline QString FromBStr(BSTR bstr)
{
    return bstr ? QString::fromUtf16(bstr, SysStringLen(bstr)) : QString();
}

// The text of a null-terminated wide string (a null one is empty).
inline QString FromWide(const char16_t* psz) { return psz ? QString::fromUtf16(psz) : QString(); }

// A new BSTR with the text; the receiver releases it with SysFreeString.
inline BSTR NewBStr(const QString& text)
{
    return SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<uint32_t>(text.size()));
}

// Sole owner of one BSTR: releases it when destroyed or reset.
class BStr {
public:
    BStr() = default;
    explicit BStr(const QString& text) : p_(NewBStr(text)) {}
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    BStr(BStr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    BStr& operator=(BStr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~BStr() { SysFreeString(p_); }

    BSTR get() const { return p_; }
    // Address of the variable for an entry point that stores a new string in
    // it and releases what it held (the getServer functions).
    BSTR* inout() { return &p_; }
    void reset(BSTR p = nullptr) { SysFreeString(std::exchange(p_, p)); }
    QString text() const { return FromBStr(p_); }

private:
    BSTR p_ = nullptr;
};

} // namespace rid
