/*
 * Builds and runs SELECTs over a list's statement, wrapped as the sub-query WIN. Read, Count and
 * KeyAt each start from a copy of the list's parameters, and compare() appends the key values to
 * it while writing the condition. The finished text goes to the server's Fetch. The reader keeps
 * no position of its own, so the caller carries it as a key or an offset.
 */
#include "ListReader.h"

#include <algorithm>

namespace rid {

// The server is held by reference and must outlive the reader.
ListReader::ListReader(AppServer& server, QString provider, QString command, QVector<ProviderParam> params, Key key)
    : server_(server), provider_(std::move(provider)), command_(std::move(command)), params_(std::move(params)),
      key_(std::move(key))
{
}

// Filled by a two-argument arg(), which replaces both markers in one pass, so a %1 or %2 inside
// the command itself is left alone.
QString ListReader::base() const { return QStringLiteral("SELECT %2 FROM (\r\n%1\r\n) WIN"); }

QString ListReader::order(bool descending) const
{
    QStringList parts;
    for (const QString& column : key_.columns)
        parts << QStringLiteral("WIN.") + column + (descending ? QStringLiteral(" DESC") : QString());
    return QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
}

// (WIN.K1, WIN.K2) op (:WIN_K1, :WIN_K2), the values bound.
QString ListReader::compare(const char* op, const QVector<QVariant>& key, const QString& prefix,
                            QVector<ProviderParam>& params) const
{
    // Leading columns where the key has the fixed value are dropped; neither side coming before
    // the other counts as equal. With columns (A, B), fixed {5} and key {5, 12}, first becomes 1
    // and ">" gives (WIN.B) > (:WIN_K2). The last column stays even when all are fixed.
    qsizetype first = 0;
    while (first < key_.fixed.size() && first + 1 < key_.columns.size()
           && !KeyBefore({key.value(first)}, {key_.fixed[first]}) && !KeyBefore({key_.fixed[first]}, {key.value(first)}))
        ++first;
    QStringList columns;
    QStringList marks;
    for (qsizetype k = first; k < key_.columns.size(); ++k) {
        // Numbered by the column's place in the key; the prefix keeps the names of two bounds in
        // one statement apart.
        const QString name = QStringLiteral("WIN_%1%2").arg(prefix).arg(k + 1);
        columns << QStringLiteral("WIN.") + key_.columns[k];
        marks << QLatin1Char(':') + name;
        params.push_back(ProviderParam{name, key_.types.value(k, TFieldType::ftUnknown), key.value(k)});
    }
    return QStringLiteral("(%1) %2 (%3)")
        .arg(columns.join(QStringLiteral(", ")), QLatin1String(op), marks.join(QStringLiteral(", ")));
}

QString ListReader::bounds(const QVector<QVariant>& after, const QVector<QVariant>& before,
                           QVector<ProviderParam>& params) const
{
    QStringList conditions;
    if (!after.isEmpty())
        conditions << compare(">", after, QStringLiteral("A"), params);
    if (!before.isEmpty())
        conditions << compare("<", before, QStringLiteral("B"), params);
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

ProviderResult ListReader::Read(Seek seek, const QVector<QVariant>& key, int offset, int rows) const
{
    QVector<ProviderParam> params = params_;
    QString text = base().arg(command_, QStringLiteral("*"));
    // Before and End sort backwards so that LIMIT keeps the rows nearest the key or the list's
    // end; an offset then skips from that side too.
    const bool descending = seek == Seek::Before || seek == Seek::End;
    switch (seek) {
    case Seek::After: text += QStringLiteral(" WHERE ") + compare(">", key, QStringLiteral("K"), params); break;
    case Seek::AtOrAfter: text += QStringLiteral(" WHERE ") + compare(">=", key, QStringLiteral("K"), params); break;
    case Seek::Before: text += QStringLiteral(" WHERE ") + compare("<", key, QStringLiteral("K"), params); break;
    default: break;
    }
    text += order(descending) + QStringLiteral(" LIMIT :WIN_ROWS");
    params.push_back(ProviderParam{QStringLiteral("WIN_ROWS"), TFieldType::ftInteger, rows});
    if (offset > 0) {
        text += QStringLiteral(" OFFSET :WIN_SKIP");
        params.push_back(ProviderParam{QStringLiteral("WIN_SKIP"), TFieldType::ftInteger, offset});
    }
    ProviderResult result = server_.Fetch(provider_, text, params);
    if (!descending)
        return result;
    // Read nearest first; handed over in the list's order.
    ResultRows ordered(result.rows.ColumnCount());
    // With keys 1 to 10, Before 8 and three rows, the query yields 7, 6, 5 and this loop makes
    // them 5, 6, 7.
    for (qsizetype row = result.rows.size() - 1; row >= 0; --row)
        for (int column = 0; column < result.rows.ColumnCount(); ++column)
            ordered.AddValue(result.rows.Value(row, column));
    result.rows = std::move(ordered);
    return result;
}

int ListReader::Count(const QVector<QVariant>& after, const QVector<QVariant>& before, int atMost) const
{
    QVector<ProviderParam> params = params_;
    const QString where = bounds(after, before, params);
    QString text = base().arg(command_, QStringLiteral("COUNT(*)")) + where;
    // The LIMIT sits in the inner query, since on the outer one it would limit only the single
    // count row. A range of 250 rows with atMost 100 counts as 100.
    if (atMost > 0) {
        text = QStringLiteral("SELECT COUNT(*) FROM (%1) CNT")
                   .arg(base().arg(command_, QStringLiteral("1")) + where + order(false) + QStringLiteral(" LIMIT :WIN_ROWS"));
        params.push_back(ProviderParam{QStringLiteral("WIN_ROWS"), TFieldType::ftInteger, atMost});
    }
    const ProviderResult result = server_.Fetch(provider_, text, params);
    return result.rows.isEmpty() ? 0 : static_cast<int>(result.rows.Value(0, 0).toLongLong());
}

// Selects the key columns alone, in key order, so the result can serve as the next bound. Offset 0
// is the first row after the key; with no key, offset 200 is the 201st row.
QVector<QVariant> ListReader::KeyAt(const QVector<QVariant>& after, int offset) const
{
    QVector<ProviderParam> params = params_;
    QStringList columns;
    for (const QString& column : key_.columns)
        columns << QStringLiteral("WIN.") + column;
    // The one row bound, not written: SQLite plans a literal small LIMIT as
    // a sort of the whole list (the OFFSET left out of its cost), a bound one
    // as the walk of the key's index.
    const QString text = base().arg(command_, columns.join(QStringLiteral(", "))) + bounds(after, {}, params)
                         + order(false) + QStringLiteral(" LIMIT :WIN_ROWS OFFSET :WIN_SKIP");
    params.push_back(ProviderParam{QStringLiteral("WIN_ROWS"), TFieldType::ftInteger, 1});
    params.push_back(ProviderParam{QStringLiteral("WIN_SKIP"), TFieldType::ftInteger, offset});
    const ProviderResult result = server_.Fetch(provider_, text, params);
    return result.rows.isEmpty() ? QVector<QVariant>() : result.rows.Row(0);
}

// Compares column by column, as numbers when both values convert and as text otherwise: 9 comes
// before 10, but "9a" after "10a". Equal keys give false both ways, which compare() uses to detect
// equality.
bool ListReader::KeyBefore(const QVector<QVariant>& a, const QVector<QVariant>& b)
{
    for (qsizetype k = 0; k < std::min(a.size(), b.size()); ++k) {
        bool numberA = false, numberB = false;
        const double x = a[k].toDouble(&numberA), y = b[k].toDouble(&numberB);
        if (numberA && numberB) {
            if (x != y)
                return x < y;
            continue;
        }
        const int order = a[k].toString().compare(b[k].toString());
        if (order != 0)
            return order < 0;
    }
    return false;
}

QString ListReader::Signature() const
{
    QStringList parts{provider_, command_};
    for (const ProviderParam& p : params_)
        parts << p.name + QLatin1Char('=') + (p.value.isValid() ? p.value.toString() : QStringLiteral("(null)"));
    // The separator keeps neighbouring parts from running together.
    return parts.join(QChar(0x1f));
}

} // namespace rid
