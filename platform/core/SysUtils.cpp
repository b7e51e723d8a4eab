/*
 * Converts text and numbers by fixed rules that do not follow the user's locale, and gives the
 * current time through a clock kept in a function-local static. While that clock is empty, Now
 * asks the system.
 */
#include "SysUtils.h"
#include "Exceptions.h"

#include <cmath>
#include <limits>

namespace rid {

QString Trim(const QString& s)
{
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s.at(first).unicode() <= 32)
        ++first;
    while (last > first && s.at(last - 1).unicode() <= 32)
        --last;
    return s.mid(first, last - first);
}

int StrToInt(const QString& s)
{
    const QString t = s.trimmed();
    bool ok = false;
    qlonglong v = 0;
    QString body = t;
    bool negative = false;
    // The sign comes off first so that it also works before a hexadecimal prefix: -$1F gives -31.
    // A body that fits no branch below leaves ok false and is refused.
    if (body.startsWith(u'-') || body.startsWith(u'+')) {
        negative = body.startsWith(u'-');
        body = body.mid(1);
    }
    if (body.startsWith(u'$'))
        v = body.mid(1).toLongLong(&ok, 16);
    else if (body.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = body.mid(2).toLongLong(&ok, 16);
    else if (!body.isEmpty() && body.at(0).isDigit())
        v = body.toLongLong(&ok, 10);
    if (negative)
        v = -v;
    // v has 64 bits, so 2147483648 arrives whole and is refused here instead of wrapping in the
    // cast.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(s));
    return static_cast<int>(v);
}

QString FloatToStr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    return QString::number(value, 'g', 15);
}

} // namespace rid

namespace rid {

namespace {
std::function<QDateTime()>& clock()
{
    static std::function<QDateTime()> c;
    return c;
}
} // namespace

QDateTime Now() { return clock() ? clock()() : QDateTime::currentDateTime(); }

void SetClock(std::function<QDateTime()> c) { clock() = std::move(c); }

} // namespace rid
