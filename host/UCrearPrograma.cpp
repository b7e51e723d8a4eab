#include "UCrearPrograma.h"

#include "SysUtils.h"
#include "Ugnnorma.h"

namespace {

bool isTrimmed(QChar c) { return c.unicode() <= 32; }

// The remaining text as a window [begin, end) on the parameter, so that taking
// an item never copies what is left.
struct Remaining {
    const QString& text;
    qsizetype begin;
    qsizetype end;

    void trim()
    {
        while (begin < end && isTrimmed(text.at(begin)))
            ++begin;
        while (end > begin && isTrimmed(text.at(end - 1)))
            --end;
    }
    bool blankOnly() const
    {
        for (qsizetype i = begin; i < end; ++i)
            if (!isTrimmed(text.at(i)))
                return false;
        return true;
    }
    qsizetype find(QChar c, qsizetype from) const
    {
        const qsizetype at = text.indexOf(c, from);
        return at < 0 || at >= end ? end : at;
    }
    QString trimmedSlice(qsizetype from, qsizetype to) const { return rid::Trim(text.mid(from, to - from)); }
};

} // namespace

void SepararParametros()
{
    using namespace Ugnnorma;
    const QString parameter = gStParHpv;
    auto items = std::make_shared<QStringList>();
    // A list held before stays alive for whoever still holds it.
    gSlParams = items;

    Remaining r{parameter, 0, parameter.size()};
    // blankOnly() stops at the first character above 32, so the test costs
    // only the blanks that the following trim() removes anyway.
    while (!r.blankOnly()) {
        if (parameter.at(r.begin) == u'"') {
            const qsizetype close = r.find(u'"', r.begin + 1);
            if (close < r.end) {
                items->append(r.trimmedSlice(r.begin + 1, close));
                r.begin = close + 1;
            } else {
                items->append(QString());
                r.begin += 1;
            }
        } else {
            const qsizetype blank = r.find(u' ', r.begin);
            items->append(r.trimmedSlice(r.begin, blank));
            r.begin = blank;
        }
        r.trim();
    }

    gStParHpv.clear();
    for (const QString& item : *items)
        if (item.startsWith(QLatin1String("AND ")))
            gStParHpv = item;
}
