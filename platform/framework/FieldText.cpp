/*
 * Converts field values to screen text and typed text back to values, choosing the rule by the
 * field's DataType. The display path applies DisplayFormat and puts a placeholder for blobs, while
 * the edit path leaves the format out, so that FieldValueFromText can parse its numbers again.
 * Null shows as empty text, and empty text comes back as null.
 */
#include "FieldText.h"

#include "Exceptions.h"
#include "SysUtils.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

namespace rid {

namespace {

const QString kDateFormat = QStringLiteral("dd/MM/yyyy");
const QString kDateTimeFormat = QStringLiteral("dd/MM/yyyy hh:mm:ss");

bool IsNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

QString DateText(const QVariant& value)
{
    const QDateTime dt = value.toDateTime();
    // A value that does not convert to a date is shown as its own text instead of as a blank.
    if (!dt.isValid())
        return value.toString();
    // Dates carry no time; audit stamps do, and then it is shown too.
    return dt.time() == QTime(0, 0) ? dt.toString(kDateFormat) : dt.toString(kDateTimeFormat);
}

std::optional<QDateTime> ParseDate(const QString& text)
{
    static const QStringList dateTimeFormats = {QStringLiteral("d/M/yyyy H:mm:ss"), QStringLiteral("d/M/yyyy H:mm")};
    // simplified also collapses inner blanks, so extra ones between date and time still match the
    // single blank of the patterns. A date alone gets midnight, which DateText in turn shows
    // without a time.
    const QString t = text.simplified();
    if (const QDate d = QDate::fromString(t, QStringLiteral("d/M/yyyy")); d.isValid())
        return QDateTime(d, QTime(0, 0));
    for (const QString& f : dateTimeFormats)
        if (const QDateTime dt = QDateTime::fromString(t, f); dt.isValid())
            return dt;
    return std::nullopt;
}

QString PlainNumber(const TField& field, const QVariant& value)
{
    if (field.DataType == TFieldType::ftFloat)
        return FloatToStr(value.toDouble());
    return QString::number(value.toLongLong());
}

} // namespace

bool IsTextField(TFieldType type)
{
    return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftMemo;
}

bool IsNumericField(TFieldType type)
{
    switch (type) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftFloat:
        return true;
    default:
        return false;
    }
}

// Splits the format into prefix, digit pattern and suffix, then builds the number from the counts
// of '0' and '#'. With "#,##0.00", 1234.5 is first written as "1234.50" and comes out as
// "1,234.50"; with " 000 ", 7 comes out as " 007 ". Only the first run of pattern characters
// counts; later ones are copied as literal text.
QString FormatNumber(const QString& format, double value)
{
    const auto isPattern = [](QChar c) { return c == u'0' || c == u'#' || c == u',' || c == u'.'; };
    qsizetype begin = 0;
    while (begin < format.size() && !isPattern(format.at(begin)))
        ++begin;
    qsizetype end = begin;
    while (end < format.size() && isPattern(format.at(end)))
        ++end;
    const QString pattern = format.mid(begin, end - begin);
    if (pattern.isEmpty())
        return format;

    const qsizetype point = pattern.indexOf(u'.');
    const QString intPart = point < 0 ? pattern : pattern.left(point);
    const QString decPart = point < 0 ? QString() : pattern.mid(point + 1);
    const int minInt = int(intPart.count(u'0'));
    const int minDec = int(decPart.count(u'0'));
    const int maxDec = int(decPart.count(u'0') + decPart.count(u'#'));
    const bool thousands = intPart.contains(u',');

    // Rounds to the most decimals the pattern allows. The sign is left out here, so that zero
    // padding and grouping see digits only.
    QString digits = QString::number(std::fabs(value), 'f', maxDec);
    QString whole = digits, frac;
    if (const qsizetype p = digits.indexOf(u'.'); p >= 0) {
        whole = digits.left(p);
        frac = digits.mid(p + 1);
    }
    // Drops the zeros that only a '#' stands for: under "0.0#", "2.50" becomes "2.5" and "2.00"
    // becomes "2.0".
    while (frac.size() > minDec && frac.endsWith(u'0'))
        frac.chop(1);
    // Without a '0' before the point a zero whole part vanishes: 0.5 under "#.##" gives ".5", and
    // 0 under "#" gives no digits.
    if (whole == QLatin1String("0") && minInt == 0)
        whole.clear();
    while (whole.size() < minInt)
        whole.prepend(u'0');
    // Works from the right, so an inserted comma does not shift the positions still to come:
    // 1234567 becomes 1234,567 and then 1,234,567.
    if (thousands)
        for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
            whole.insert(i, u',');
    QString number = whole;
    if (!frac.isEmpty())
        number += u'.' + frac;
    // Looks at the rounded digits, not just the value: -0.001 under "0.00" shows as "0.00",
    // without a minus sign.
    const bool negative = value < 0 && (number.contains(QRegularExpression(QStringLiteral("[1-9]"))));
    return format.left(begin) + (negative ? QStringLiteral("-") : QString()) + number + format.mid(end);
}

QString FieldDisplayText(const TField& field, const QVariant& value)
{
    if (IsNull(value))
        return {};
    if (field.DataType == TFieldType::ftDateTime)
        return DateText(value);
    if (IsNumericField(field.DataType))
        return field.DisplayFormat.isEmpty() ? PlainNumber(field, value) : FormatNumber(field.DisplayFormat, value.toDouble());
    if (field.DataType == TFieldType::ftBlob)
        return QStringLiteral("(BLOB)");
    return value.toString();
}

QString FieldEditText(const TField& field, const QVariant& value)
{
    if (IsNull(value))
        return {};
    if (field.DataType == TFieldType::ftDateTime)
        return DateText(value);
    if (IsNumericField(field.DataType))
        return PlainNumber(field, value);
    return value.toString();
}

// Empty text yields an optional that holds a null QVariant, which is a valid result; only nullopt
// means that the text did not convert.
std::optional<QVariant> TryFieldValueFromText(const TField& field, const QString& text)
{
    try {
        return FieldValueFromText(field, text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

QVariant FieldValueFromText(const TField& field, const QString& text)
{
    // Text fields are settled before the trim, so blanks typed in them are kept; in the other
    // types blanks alone mean null.
    if (IsTextField(field.DataType))
        return text.isEmpty() ? QVariant() : QVariant(text);
    const QString t = Trim(text);
    if (t.isEmpty())
        return {};
    switch (field.DataType) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
        return StrToInt(t);
    case TFieldType::ftFloat: {
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(text));
        return d;
    }
    case TFieldType::ftDateTime:
        if (auto dt = ParseDate(t))
            return *dt;
        throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(text));
    default:
        return text;
    }
}

bool SameFieldValue(const TField& field, const QVariant& a, const QVariant& b)
{
    if (IsNull(a) || IsNull(b))
        return IsNull(a) && IsNull(b);
    // Compared as doubles, so an integer 5 and a floating 5.0 are the same value.
    if (IsNumericField(field.DataType))
        return a.toDouble() == b.toDouble();
    if (field.DataType == TFieldType::ftDateTime)
        return a.toDateTime() == b.toDateTime();
    // Blobs are compared byte by byte; decoded to text, different contents could look equal.
    if (field.DataType == TFieldType::ftBlob)
        return a.toByteArray() == b.toByteArray();
    return a.toString() == b.toString();
}

} // namespace rid
