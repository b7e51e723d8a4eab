/*
 * Brings a QVariant of whatever kind to the form a field holds, chosen by the field's DataType.
 * Null input gives a null QVariant, as does empty text for text, number and date fields. Numbers
 * and dates that cannot be converted raise EConvertError, so a caller gets either a usable value
 * or an exception.
 */
#include "FieldValues.h"

#include "Exceptions.h"
#include "SysUtils.h"

#include <QLocale>
#include <cmath>

namespace rid {

bool IsNullValue(const QVariant& v) { return !v.isValid() || v.isNull(); }

// The first format that matches wins, ISO forms before the fixed patterns; an invalid QDateTime
// tells the caller that none did. 31/12/2024 fits only the last pattern and gets midnight.
QDateTime ParseValueDateTime(const QString& s)
{
    static const Qt::DateFormat isoFormats[] = {Qt::ISODateWithMs, Qt::ISODate};
    for (Qt::DateFormat f : isoFormats) {
        QDateTime d = QDateTime::fromString(s, f);
        if (d.isValid())
            return d;
    }
    static const char* patterns[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd", "dd/MM/yyyy"};
    for (const char* p : patterns) {
        QDateTime d = QDateTime::fromString(s, QString::fromLatin1(p));
        if (d.isValid())
            return d;
    }
    return {};
}

// Converts a value to the representation a field of the given type keeps.
QVariant ToFieldValue(const TField& f, const QVariant& v)
{
    if (IsNullValue(v))
        return {};
    switch (f.DataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftMemo: {
        // QVariant's own conversion would write ISO text here, not the day-first form.
        if (v.metaType().id() == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        QString s = v.toString();
        // Stored as null, so that a text field does not hold both empty and null; text of blanks
        // is kept.
        if (s.isEmpty())
            return {};
        return s;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord: {
        // Text must be a whole number for StrToInt, so "12.5" is refused, while a numeric 12.5
        // goes on to the rounding below and becomes 13.
        if (v.metaType().id() == QMetaType::QString) {
            const QString s = v.toString();
            if (Trim(s).isEmpty())
                return {};
            return StrToInt(s);
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(v.toString()));
        return static_cast<int>(std::llround(d));
    }
    case TFieldType::ftFloat: {
        if (v.metaType().id() == QMetaType::QString) {
            const QString s = Trim(v.toString());
            if (s.isEmpty())
                return {};
            bool ok = false;
            double d = s.toDouble(&ok);
            // The default locale is asked only after the decimal-point form fails. "1.234"
            // therefore stays below two even where the point groups thousands, and "1,5" is
            // accepted where the comma is the decimal sign.
            if (!ok)
                d = QLocale().toDouble(s, &ok);
            if (!ok)
                throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(s));
            return d;
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(v.toString()));
        return d;
    }
    case TFieldType::ftDateTime: {
        if (v.metaType().id() == QMetaType::QDateTime)
            return v.toDateTime();
        // A bare date is given midnight, the same as a date-only text gets from parsing.
        if (v.metaType().id() == QMetaType::QDate)
            return QDateTime(v.toDate(), QTime(0, 0));
        const QString s = Trim(v.toString());
        if (s.isEmpty())
            return {};
        QDateTime d = ParseValueDateTime(s);
        if (!d.isValid())
            throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(s));
        return d;
    }
    case TFieldType::ftBlob:
        return v.toByteArray();
    case TFieldType::ftUnknown:
        return v;
    }
    return v;
}

} // namespace rid
