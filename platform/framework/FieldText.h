#pragma once
// How field values read and are typed on screen: dates as dd/MM/yyyy, numbers
// through the field's DisplayFormat, and the reverse conversion of what the
// user types.
#include "SClientDataSet.h"

#include <QString>
#include <QVariant>
#include <optional>

namespace rid {

// The text a control or grid cell shows for a value of the field.
QString FieldDisplayText(const TField& field, const QVariant& value);
// The text the user edits (no display format; dates still dd/MM/yyyy).
QString FieldEditText(const TField& field, const QVariant& value);
// The value typed text stands for: empty text is null. Raises EConvertError
// with the system's message when the text is no value of the field's type.
QVariant FieldValueFromText(const TField& field, const QString& text);
// As above, without raising: nullopt when the text does not convert (yet).
std::optional<QVariant> TryFieldValueFromText(const TField& field, const QString& text);
// Whether two values of the field are the same value (null only equals null).
bool SameFieldValue(const TField& field, const QVariant& a, const QVariant& b);

// FormatFloat-style number format: literal text around a digit pattern of
// '0' (digit always shown), '#' (digit when significant), ',' (thousands) and
// '.' (decimals), e.g. " 000 ".
QString FormatNumber(const QString& format, double value);

bool IsTextField(TFieldType type);
bool IsNumericField(TFieldType type);

} // namespace rid
