#include "ListReader.h"

namespace rid {

ListReader::ListReader(AppServer& server, QString provider, QString command, QVector<ProviderParam> params, Key key)
    : server_(server), provider_(std::move(provider)), command_(std::move(command)), params_(std::move(params)),
      key_(std::move(key))
{
}

QString ListReader::base() const { return QStringLiteral("SELECT %2 FROM (\r\n%1\r\n) WIN"); }

QString ListReader::order(bool descending) const
{
    QStringList parts;
    for (const QString& column : key_.columns)
        parts << QStringLiteral("WIN.") + column + (descending ? QStringLiteral(" DESC") : QString());
    return QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
}

// (WIN.K1, WIN.K2) op (:WIN_K1, :WIN_K2), the values bound.
QString ListReader::compare(const char* op, const QVector<QVariant>& key, QVector<ProviderParam>& params) const
{
    QStringList columns;
    QStringList marks;
    for (qsizetype k = 0; k < key_.columns.size(); ++k) {
        const QString name = QStringLiteral("WIN_K%1").arg(k + 1);
        columns << QStringLiteral("WIN.") + key_.columns[k];
        marks << QLatin1Char(':') + name;
        params.push_back(ProviderParam{name, key_.types.value(k, TFieldType::ftUnknown), key.value(k)});
    }
    return QStringLiteral(" WHERE (%1) %2 (%3)")
        .arg(columns.join(QStringLiteral(", ")), QLatin1String(op), marks.join(QStringLiteral(", ")));
}

ProviderResult ListReader::Read(Seek seek, const QVector<QVariant>& key, int offset, int rows) const
{
    QVector<ProviderParam> params = params_;
    QString text = base().arg(command_, QStringLiteral("*"));
    const bool descending = seek == Seek::Before || seek == Seek::End;
    switch (seek) {
    case Seek::After: text += compare(">", key, params); break;
    case Seek::AtOrAfter: text += compare(">=", key, params); break;
    case Seek::Before: text += compare("<", key, params); break;
    default: break;
    }
    text += order(descending) + QStringLiteral(" LIMIT :WIN_ROWS");
    params.push_back(ProviderParam{QStringLiteral("WIN_ROWS"), TFieldType::ftInteger, rows});
    if (seek == Seek::Offset) {
        text += QStringLiteral(" OFFSET :WIN_SKIP");
        params.push_back(ProviderParam{QStringLiteral("WIN_SKIP"), TFieldType::ftInteger, offset});
    }
    ProviderResult result = server_.Fetch(provider_, text, params);
    if (!descending)
        return result;
    // Read nearest first; handed over in the list's order.
    ResultRows ordered(result.rows.ColumnCount());
    for (qsizetype row = result.rows.size() - 1; row >= 0; --row)
        for (int column = 0; column < result.rows.ColumnCount(); ++column)
            ordered.AddValue(result.rows.Value(row, column));
    result.rows = std::move(ordered);
    return result;
}

int ListReader::Count(const QVector<QVariant>& before) const
{
    QVector<ProviderParam> params = params_;
    QString text = base().arg(command_, QStringLiteral("COUNT(*)"));
    if (!before.isEmpty())
        text += compare("<", before, params);
    const ProviderResult result = server_.Fetch(provider_, text, params);
    return result.rows.isEmpty() ? 0 : static_cast<int>(result.rows.Value(0, 0).toLongLong());
}

} // namespace rid
