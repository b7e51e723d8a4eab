/*
 * Packs query values into blocks and turns them back into QVariants on demand. Each Add call
 * appends one cell through add, so a value's position is its only address: row r, column c is cell
 * r * columns_ + c. A caller must therefore add every column of a row in order, nulls included.
 * Texts over eight bytes and BLOBs go through storeBytes, whose result becomes the cell, and bytes
 * follows it back when Value reads. size() divides whole rows out of the cell count, so a row
 * still being added is not yet visible.
 */
#include "ResultRows.h"

#include <QDateTime>
#include <cstring>

namespace rid {

namespace {

constexpr qint64 kMsecsPerDay = 86400000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    // Division truncates toward zero, so the -399 makes negative years round down: year -1 belongs
    // to era -1, not 0.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
    // and doe 135080; 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// Division rounding down for moments before 1970: -1 ms falls on day -1, which leaves 86399999 ms,
// that is 23:59:59.999 of 1969-12-31. Plain division would give day 0 and a negative time.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

} // namespace

// A block holds whole rows: with 10 columns it takes 40960 cells, so no row is split between two
// blocks.
ResultRows::ResultRows(int columns) : columns_(columns), cellsPerBlock_(kBlockRows * columns) {}

// Callers must test ok, because the 0 returned on failure is also the valid value of
// 1970-01-01T00:00. The month is checked before it indexes kDays; reordering the conditions would
// read outside the table.
qint64 ResultRows::LocalMsecs(int year, int month, int day, int hour, int minute, int second, int msec, bool* ok)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    *ok = month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] + (month == 2 && leap) && hour >= 0
        && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 && msec < 1000;
    if (!*ok)
        return 0;
    return daysFromCivil(year, month, day) * kMsecsPerDay + ((hour * 60 + minute) * 60 + second) * 1000 + msec;
}

void ResultRows::newBlock()
{
    Block b;
    // Both vectors get their full size at once, so add does not reallocate them while the block
    // fills.
    b.cells.reserve(static_cast<size_t>(cellsPerBlock_));
    b.kinds.reserve(static_cast<size_t>(cellsPerBlock_));
    blocks_.push_back(std::move(b));
}

void ResultRows::AddText(const char* utf8, qsizetype length)
{
    // The length travels in the kind: "ABC" is stored as kind 19 with its bytes in the cell. An
    // empty text becomes kind 16, which keeps it apart from a null, and nothing is read from its
    // pointer.
    if (length <= 8) {
        quint64 cell = 0;
        if (length > 0)
            std::memcpy(&cell, utf8, static_cast<size_t>(length));
        add(static_cast<quint8>(kInline + length), cell);
        return;
    }
    add(quint8(Kind::Text), storeBytes(utf8, length));
}

void ResultRows::AddBlob(const char* data, qsizetype length) { add(quint8(Kind::Blob), storeBytes(data, length)); }

// Appends the length and the bytes, and returns the block's index in the high 32 bits and the
// offset in the low 32. Offset 100 in block 2 gives 8589934692.
quint64 ResultRows::storeBytes(const char* data, qsizetype length)
{
    const auto size = static_cast<quint32>(length);
    const qsizetype needed = qsizetype(sizeof size) + length;
    size_t index;
    // Values needing more than 262144 bytes count as large. A shared block is thus over three
    // quarters full when the next value no longer fits and a new one is begun.
    if (needed > kByteBlock / 4) {
        // A large value gets a block of its own; the one being filled stays so.
        bytes_.emplace_back();
        bytes_.back().reserve(static_cast<size_t>(needed));
        index = bytes_.size() - 1;
    } else {
        if (filling_ < 0 || static_cast<qsizetype>(bytes_[static_cast<size_t>(filling_)].size()) + needed > kByteBlock) {
            bytes_.emplace_back();
            bytes_.back().reserve(static_cast<size_t>(kByteBlock));
            // Kept as an index, not a pointer, since bytes_ may move its elements as it grows and
            // large blocks may be added after this one.
            filling_ = static_cast<qsizetype>(bytes_.size()) - 1;
        }
        index = static_cast<size_t>(filling_);
    }
    std::vector<char>& block = bytes_[index];
    const quint64 offset = block.size();
    const char* sizeBytes = reinterpret_cast<const char*>(&size);
    block.insert(block.end(), sizeBytes, sizeBytes + sizeof size);
    block.insert(block.end(), data, data + length);
    return (quint64(index) << 32) | offset;
}

QByteArrayView ResultRows::bytes(quint64 cell) const
{
    const std::vector<char>& block = bytes_[static_cast<size_t>(cell >> 32)];
    const char* p = block.data() + (cell & 0xffffffffu);
    quint32 size;
    // Values are packed without padding, so the length may sit at an unaligned offset and has to
    // be copied out.
    std::memcpy(&size, p, sizeof size);
    return QByteArrayView(p + sizeof size, static_cast<qsizetype>(size));
}

bool IsIntegerValue(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Types without a kind of their own are stored as their text and read back as QString; a bool
// reads back as the integer 0 or 1.
void ResultRows::AddValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        AddNull();
        return;
    }
    if (IsIntegerValue(value) || value.metaType().id() == QMetaType::Bool) {
        AddInteger(value.toLongLong());
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::Float:
    case QMetaType::Double:
        AddFloat(value.toDouble());
        return;
    case QMetaType::QDateTime:
    case QMetaType::QDate: {
        const QDateTime d = value.metaType().id() == QMetaType::QDate ? QDateTime(value.toDate(), QTime(0, 0))
                                                                       : value.toDateTime();
        if (!d.isValid()) {
            AddNull();
            return;
        }
        // Built from the date and time as shown on the clock, not from the UTC instant, so the
        // time zone plays no part: 1970-01-02 00:00:01 gives 86401000.
        AddDateTime((d.date().toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * kMsecsPerDay
                    + d.time().msecsSinceStartOfDay());
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        AddBlob(b.constData(), b.size());
        return;
    }
    default: {
        const QByteArray t = value.toString().toUtf8();
        AddText(t.constData(), t.size());
        return;
    }
    }
}

// Unchecked, like cellOf: callers test the range first, which also keeps an object without columns
// from dividing by zero. With 10 columns, row 5000, column 3 is cell 50003: block 1, slot 9043.
quint8 ResultRows::kindOf(qsizetype index) const
{
    return blocks_[static_cast<size_t>(index / cellsPerBlock_)].kinds[static_cast<size_t>(index % cellsPerBlock_)];
}

quint64 ResultRows::cellOf(qsizetype index) const
{
    return blocks_[static_cast<size_t>(index / cellsPerBlock_)].cells[static_cast<size_t>(index % cellsPerBlock_)];
}

ResultRows::Kind ResultRows::KindAt(qsizetype row, int column) const
{
    if (row < 0 || row >= size() || column < 0 || column >= columns_)
        return Kind::Null;
    const quint8 k = kindOf(row * columns_ + column);
    return k >= kInline ? Kind::Text : static_cast<Kind>(k);
}

QVariant ResultRows::Value(qsizetype row, int column) const
{
    if (row < 0 || row >= size() || column < 0 || column >= columns_)
        return {};
    const qsizetype index = row * columns_ + column;
    const quint8 k = kindOf(index);
    const quint64 cell = cellOf(index);
    if (k >= kInline) {
        const qsizetype length = k - kInline;
        // A single ASCII byte equals its UTF-16 unit, so it skips the UTF-8 decoder.
        if (length == 1 && (cell & 0x80) == 0)
            return QString(QChar(char16_t(cell & 0x7f)));
        return QString::fromUtf8(reinterpret_cast<const char*>(&cell), length);
    }
    switch (static_cast<Kind>(k)) {
    case Kind::Null:
        return {};
    case Kind::Integer:
        return static_cast<qlonglong>(cell);
    case Kind::Float: {
        double d;
        std::memcpy(&d, &cell, sizeof d);
        return d;
    }
    case Kind::DateTime: {
        const auto msecs = static_cast<qint64>(cell);
        const qint64 days = floorDiv(msecs, kMsecsPerDay);
        return QDateTime(QDate::fromJulianDay(QDate(1970, 1, 1).toJulianDay() + days),
                         QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs - days * kMsecsPerDay)));
    }
    case Kind::Text:
        return QString::fromUtf8(bytes(cell));
    case Kind::Blob:
        return bytes(cell).toByteArray();
    }
    return {};
}

// A row out of range still gives columns_ invalid values, as Value does for each; value() gives an
// empty list instead.
QVector<QVariant> ResultRows::Row(qsizetype row) const
{
    QVector<QVariant> values(columns_);
    for (int c = 0; c < columns_; ++c)
        values[c] = Value(row, c);
    return values;
}

QVector<QVariant> ResultRows::value(qsizetype row) const
{
    if (row < 0 || row >= size())
        return {};
    return Row(row);
}

ResultRows::operator QVector<QVector<QVariant>>() const
{
    QVector<QVector<QVariant>> rows;
    rows.reserve(size());
    for (qsizetype r = 0; r < size(); ++r)
        rows.push_back(Row(r));
    return rows;
}

// Compares decoded values, since the cell of a long text holds only its position and equal cells
// would not prove equal texts.
bool ResultRows::operator==(const ResultRows& other) const
{
    if (columns_ != other.columns_ || size() != other.size())
        return false;
    for (qsizetype r = 0; r < size(); ++r)
        for (int c = 0; c < columns_; ++c)
            if (Value(r, c) != other.Value(r, c))
                return false;
    return true;
}

qsizetype ResultRows::MemoryBytes() const
{
    qsizetype total = 0;
    // Counts capacity, not use: the first value of a 10-column result already accounts for at
    // least 368640 bytes.
    for (const Block& b : blocks_)
        total += static_cast<qsizetype>(b.cells.capacity() * sizeof(quint64) + b.kinds.capacity());
    for (const auto& b : bytes_)
        total += static_cast<qsizetype>(b.capacity());
    return total;
}

} // namespace rid
