/*
 * Turns fetched text into QVariants and hands out an earlier copy when the same value returns.
 * Text and Utf8Text share each column's one-character table and pool, so a value seen by one is
 * found by the other. keepPooling decides column by column whether the pool still pays, while the
 * days in days_ are shared by all columns. The column index is not checked and must be below the
 * count given at construction.
 */
#include "ResultValues.h"

namespace rid {

ResultValues::ResultValues(int columns) : columns_(columns) {}

bool ResultValues::keepPooling(Column& c)
{
    // Counted even for columns that no longer pool, because the row estimate divides the texts of
    // all columns by their number.
    ++texts_;
    if (!c.pooling)
        return false;
    // Mostly distinct texts (observations) are not worth keeping a pool for.
    const qsizetype rowsSoFar = texts_ / columns_.size() + 1;
    // With 4 columns and 1100 pooled texts, 8000 texts make about 2001 rows; 2200 exceeds that, so
    // the pool is dropped for good. Values already handed out keep their own share.
    if (c.pool.size() >= kMaxPooled || (c.pool.size() > 1024 && c.pool.size() * 2 > rowsSoFar)) {
        c.pooling = false;
        c.pool = {};
    }
    return c.pooling;
}

QVariant ResultValues::Text(int column, const QString& text)
{
    Column& c = columns_[column];
    if (text.size() == 1 && text.front().unicode() < 128) {
        // An invalid QVariant marks a slot not yet filled. These codes need no hashing and do not
        // count in texts_.
        QVariant& v = c.ascii[text.front().unicode()];
        if (!v.isValid())
            v = text;
        return v;
    }
    if (!keepPooling(c))
        return text;
    const QByteArray key = text.toUtf8();
    auto it = c.pool.constFind(key);
    if (it != c.pool.constEnd())
        return *it;
    return *c.pool.insert(key, QVariant(text));
}

QVariant ResultValues::Utf8Text(int column, const char* utf8, int length)
{
    Column& c = columns_[column];
    if (length == 1 && static_cast<unsigned char>(utf8[0]) < 128) {
        QVariant& v = c.ascii[static_cast<unsigned char>(utf8[0])];
        if (!v.isValid())
            v = QString(QLatin1Char(utf8[0]));
        return v;
    }
    if (!keepPooling(c))
        return QString::fromUtf8(utf8, length);
    // The lookup borrows the caller's buffer without copying; the key inserted below must be a
    // real copy, as it outlives that buffer.
    auto it = c.pool.constFind(QByteArray::fromRawData(utf8, length));
    if (it != c.pool.constEnd())
        return *it;
    return *c.pool.insert(QByteArray(utf8, length), QVariant(QString::fromUtf8(utf8, length)));
}

template <typename Char>
QVariant ResultValues::dateTime(const Char* s, qsizetype n)
{
    // The length is tested first, so the fixed positions read here and below exist.
    if (n != 23 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.')
        return {};
    static constexpr int starts[7] = {0, 5, 8, 11, 14, 17, 20};
    static constexpr int lengths[7] = {4, 2, 2, 2, 2, 2, 3};
    int parts[7];
    for (int p = 0; p < 7; ++p) {
        int value = 0;
        for (int i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            const auto ch = s[i];
            if (ch < '0' || ch > '9')
                return {};
            value = value * 10 + (ch - '0');
        }
        parts[p] = value;
    }
    const QDate date(parts[0], parts[1], parts[2]);
    const QTime time(parts[3], parts[4], parts[5], parts[6]);
    // Digits alone may still spell 30 February or hour 24, which end here as an invalid QVariant.
    if (!date.isValid() || !time.isValid())
        return {};
    // Plain dates repeat a lot (start, end, novelty dates): one copy per day.
    if (parts[3] == 0 && parts[4] == 0 && parts[5] == 0 && parts[6] == 0) {
        // 2024-02-29 becomes the key 20240229.
        const int day = parts[0] * 10000 + parts[1] * 100 + parts[2];
        auto it = days_.constFind(day);
        if (it != days_.constEnd())
            return *it;
        return *days_.insert(day, QVariant(QDateTime(date, time)));
    }
    return QDateTime(date, time);
}

QVariant ResultValues::DateTime(QStringView text)
{
    return dateTime(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

QVariant ResultValues::DateTime(const char* latin1, int length) { return dateTime(latin1, length); }

} // namespace rid
