#pragma once
// Builds the values of a fetched result: date-time text into QDateTime, and
// repeated texts of a column (state codes, names, contract numbers) into
// shared copies, so that a long list holds each of them once.
#include <QDateTime>
#include <QHash>
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>
#include <array>

namespace rid {

class ResultValues {
public:
    explicit ResultValues(int columns);

    QVariant Text(int column, const QString& text);
    QVariant Utf8Text(int column, const char* utf8, int length);

    // 'yyyy-MM-ddTHH:mm:ss.zzz' as a local QDateTime; an invalid QVariant when
    // the text is not in that form.
    QVariant DateTime(QStringView text);
    QVariant DateTime(const char* latin1, int length);

private:
    struct Column {
        QHash<QByteArray, QVariant> pool;   // by UTF-8 text
        bool pooling = true;
        std::array<QVariant, 128> ascii;    // one-character codes
    };
    bool keepPooling(Column& c);
    template <typename Char> QVariant dateTime(const Char* s, qsizetype n);

    static constexpr qsizetype kMaxPooled = 65536;
    QVector<Column> columns_;
    QHash<int, QVariant> days_;   // dates without time of day, by yyyyMMdd
    qsizetype texts_ = 0;
};

} // namespace rid
