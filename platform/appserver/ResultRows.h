#pragma once
// The rows of one fetch, kept compactly: one kind byte and one 8-byte cell
// per value, in blocks of rows; texts longer than eight bytes and BLOBs go to
// blocks of bytes beside them (UTF-8, as the engine gives them). A QString or
// QDateTime is built only when a value is read, so a long list costs little
// more to keep than its raw data and nothing to convert for rows never shown.
#include <QByteArray>
#include <QVariant>
#include <QVector>
#include <cstring>
#include <vector>

namespace rid {

// A value of one of Qt's integer types (not bool).
bool IsIntegerValue(const QVariant& value);

class ResultRows {
public:
    enum class Kind : quint8 { Null, Integer, Float, DateTime, Text, Blob };

    ResultRows() = default;
    explicit ResultRows(int columns);

    int ColumnCount() const { return columns_; }
    qsizetype size() const { return columns_ ? cells_ / columns_ : 0; }
    bool isEmpty() const { return size() == 0; }

    // Building: one row after another, each row's values in column order.
    void AddNull() { add(quint8(Kind::Null), 0); }
    void AddInteger(qint64 value) { add(quint8(Kind::Integer), static_cast<quint64>(value)); }
    void AddFloat(double value)
    {
        quint64 cell;
        std::memcpy(&cell, &value, sizeof cell);
        add(quint8(Kind::Float), cell);
    }
    void AddText(const char* utf8, qsizetype length);
    void AddBlob(const char* data, qsizetype length);
    // Wall-clock time as milliseconds since 1970-01-01T00:00, no zone (see LocalMsecs).
    void AddDateTime(qint64 msecs) { add(quint8(Kind::DateTime), static_cast<quint64>(msecs)); }
    // Any of the above from a QVariant of the kind Value gives back.
    void AddValue(const QVariant& value);

    Kind KindAt(qsizetype row, int column) const;
    // Text QString, integers qlonglong, doubles double, date-times a local
    // QDateTime, BLOBs QByteArray, null an invalid QVariant.
    QVariant Value(qsizetype row, int column) const;
    QVector<QVariant> Row(qsizetype row) const;

    // Read like a list of rows of values (short results, tests).
    QVector<QVariant> operator[](qsizetype row) const { return Row(row); }
    QVector<QVariant> first() const { return Row(0); }
    QVector<QVariant> value(qsizetype row) const;   // empty when out of range
    operator QVector<QVector<QVariant>>() const;
    bool operator==(const ResultRows& other) const;

    class const_iterator {
    public:
        const_iterator(const ResultRows* rows, qsizetype row) : rows_(rows), row_(row) {}
        QVector<QVariant> operator*() const { return rows_->Row(row_); }
        const_iterator& operator++() { ++row_; return *this; }
        bool operator!=(const const_iterator& other) const { return row_ != other.row_; }

    private:
        const ResultRows* rows_;
        qsizetype row_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Bytes the rows hold (cells, kinds and texts).
    qsizetype MemoryBytes() const;

    // The wall-clock milliseconds of a date and time of day; *ok false when
    // the parts are no valid date-time.
    static qint64 LocalMsecs(int year, int month, int day, int hour, int minute, int second, int msec, bool* ok);

private:
    struct Block {
        std::vector<quint64> cells;
        std::vector<quint8> kinds;
    };
    static constexpr qsizetype kBlockRows = 4096;
    static constexpr qsizetype kByteBlock = qsizetype(1) << 20;
    static constexpr quint8 kInline = 16;   // kinds from here: inline text of (kind - kInline) bytes

    void add(quint8 kind, quint64 cell)
    {
        if (blocks_.empty() || static_cast<qsizetype>(blocks_.back().cells.size()) == cellsPerBlock_)
            newBlock();
        Block& b = blocks_.back();
        b.cells.push_back(cell);
        b.kinds.push_back(kind);
        ++cells_;
    }
    void newBlock();
    quint64 storeBytes(const char* data, qsizetype length);
    QByteArrayView bytes(quint64 cell) const;
    quint8 kindOf(qsizetype index) const;
    quint64 cellOf(qsizetype index) const;

    int columns_ = 0;
    qsizetype cellsPerBlock_ = 0;
    qsizetype cells_ = 0;
    std::vector<Block> blocks_;
    std::vector<std::vector<char>> bytes_;   // each value: 4-byte length, then its bytes
    qsizetype filling_ = -1;                 // the byte block being filled
};

} // namespace rid
