#pragma once
// Runtime-library helpers with the platform's exact semantics.
#include <QString>

namespace rid {

// Removes leading and trailing characters whose code is 32 or less.
QString Trim(const QString& s);
// Standard text-to-integer conversion: optional blanks around, optional sign,
// decimal digits (or $/0x hexadecimal); anything else raises EConvertError.
int StrToInt(const QString& s);
// General number format: up to 15 significant digits, no decimal part for whole numbers.
QString FloatToStr(double value);

} // namespace rid

#include <QDateTime>
#include <functional>

namespace rid {

// The current local date and time; tests pin it with SetClock.
QDateTime Now();
// Replaces the clock (an empty function restores the system clock).
void SetClock(std::function<QDateTime()> clock);

} // namespace rid
