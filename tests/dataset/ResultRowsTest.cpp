// The compact rows of a fetch: every kind of value comes back as it went in,
// at the edges of the inline texts, of the blocks of rows and of bytes.
#include "ResultRows.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

using rid::ResultRows;

struct Case {
    const char* name;
    QVariant value;
};

TEST(ResultRowsTest, EveryKindOfValueReadsBackAsItWasAdded)
{
    const QByteArray large(3 << 20, 'x');   // larger than a block of bytes
    // The lowest 64-bit integer is written as a subtraction because its magnitude alone does not
    // fit a signed literal. "ñandúes" has seven characters but nine UTF-8 bytes, so it passes the
    // eight-byte edge only when bytes are counted.
    const Case cases[] = {
        {"null", QVariant()},
        {"integer", QVariant(qlonglong(-9223372036854775807LL - 1))},
        {"double", QVariant(-0.3)},
        {"empty text", QVariant(QString(""))},
        {"one-character code", QVariant(QStringLiteral("T"))},
        {"non-ASCII character", QVariant(QStringLiteral("Ñ"))},
        {"eight bytes inline", QVariant(QStringLiteral("12345678"))},
        {"nine bytes", QVariant(QStringLiteral("123456789"))},
        {"multi-byte past eight bytes", QVariant(QStringLiteral("ñandúes"))},
        {"date", QVariant(QDateTime(QDate(2026, 3, 4), QTime(0, 0)))},
        {"audit time", QVariant(QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12, 345)))},
        {"before 1970", QVariant(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999)))},
        {"old date", QVariant(QDateTime(QDate(1900, 2, 28), QTime(0, 0)))},
        {"blob", QVariant(QByteArray("\0\1\2", 3))},
        {"large blob", QVariant(large)},
    };
    // With one column each added value is a row of its own, so row i must give back cases[i].
    ResultRows rows(1);
    for (const Case& c : cases)
        rows.AddValue(c.value);
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QVariant read = rows.Value(i, 0);
        EXPECT_EQ(read.isValid(), cases[i].value.isValid());
        EXPECT_EQ(read, cases[i].value);
        // QDateTime equality compares the instant, so a UTC value of the same moment would pass
        // the check above; the time specification needs a check of its own.
        if (read.metaType().id() == QMetaType::QDateTime) {
            EXPECT_EQ(read.toDateTime().timeSpec(), Qt::LocalTime);
        }
    }
}

TEST(ResultRowsTest, RowsAcrossBlocksKeepTheirValues)
{
    constexpr int kRows = 10000;   // more than one block of rows and of bytes
    ResultRows rows(3);
    for (int i = 0; i < kRows; ++i) {
        rows.AddInteger(i);
        // The UTF-8 length changes from row to row: row 4095 has 21 bytes of words, 4 digits and
        // 195 dots, 220 in all.
        const QByteArray text = "observación número " + QByteArray::number(i) + QByteArray(i % 300, '.');
        rows.AddText(text.constData(), text.size());
        if (i % 7)
            rows.AddFloat(i + 0.5);
        else
            rows.AddNull();
    }
    ASSERT_EQ(rows.size(), kRows);
    // Rows 0 and 4095 are multiples of 7 and expect Null; 4096, 6999 and 9999 leave a remainder
    // and expect Float.
    for (int i : {0, 4095, 4096, 6999, kRows - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.Value(i, 0), QVariant(qlonglong(i)));
        EXPECT_EQ(rows.Value(i, 1).toString(),
                  QStringLiteral("observación número %1").arg(i) + QString(i % 300, u'.'));
        EXPECT_EQ(rows.KindAt(i, 2), i % 7 ? ResultRows::Kind::Float : ResultRows::Kind::Null);
    }
    // One row past the end is answered with an invalid value or an empty row, not with an error.
    EXPECT_FALSE(rows.Value(kRows, 0).isValid());
    EXPECT_TRUE(rows.value(kRows).isEmpty());
}

} // namespace
