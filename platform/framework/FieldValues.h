#pragma once
// The values a field keeps: what the server returns or the code assigns,
// converted to the field's type (text, integer, double, local date-time,
// bytes). Text typed on screen goes through FieldText instead.
#include "SClientDataSet.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace rid {

bool IsNullValue(const QVariant& v);

// The value in the representation a field of its type keeps; null stays null,
// empty text is null. Raises EConvertError when the value is no value of the
// field's type.
QVariant ToFieldValue(const TField& f, const QVariant& v);

// A date-time in one of the forms the server and the code use (ISO 8601 with
// or without milliseconds, "yyyy-MM-dd HH:mm:ss", "dd/MM/yyyy"); invalid otherwise.
QDateTime ParseValueDateTime(const QString& s);

} // namespace rid
