/*
 * Wraps a dataset's statement in an outer SELECT and turns each condition into one term of its
 * WHERE, joined by AND. The terms reach the columns through the alias QBE, and their values are
 * appended to params as QBE_1, QBE_2 and so on, in the order of the conditions.
 */
#include "QbeStatement.h"

#include "Exceptions.h"
#include "FieldText.h"
#include "FieldValues.h"

#include <QRegularExpression>

namespace rid {

QString QbeStatement(const SClientDataSet& ds, const QString& command, const QVector<TQbeCondition>& conditions,
                     QVector<ProviderParam>& params)
{
    if (conditions.isEmpty())
        return command;
    // The user's values travel only as bound parameters around the statement.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    QStringList where;
    int n = 0;
    for (const TQbeCondition& c : conditions) {
        const TField* f = ds.FindField(c.column);
        if (!f || !identifier.match(c.column).hasMatch())
            throw EDatabaseError(QStringLiteral("%1: la columna '%2' no se puede consultar").arg(ds.objectName(), c.column));
        const QString param = QStringLiteral("QBE_%1").arg(++n);
        const QString col = QStringLiteral("QBE.") + f->FieldName;
        // Only text fields heed like and upperCase: an upper-case LIKE on NOMBRE, then a number
        // CODIGO, gives UPPER(QBE.NOMBRE) LIKE UPPER(:QBE_1) AND QBE.CODIGO = :QBE_2.
        if (IsTextField(f->DataType)) {
            const QString lhs = c.upperCase ? QStringLiteral("UPPER(%1)").arg(col) : col;
            const QString rhs = c.upperCase ? QStringLiteral("UPPER(:%1)").arg(param) : QStringLiteral(":%1").arg(param);
            where << QStringLiteral("%1 %2 %3").arg(lhs, c.like ? QStringLiteral("LIKE") : QStringLiteral("="), rhs);
            params.push_back(ProviderParam{param, TFieldType::ftString, c.value.toString()});
        } else {
            where << QStringLiteral("%1 = :%2").arg(col, param);
            params.push_back(ProviderParam{param, f->DataType, ToFieldValue(*f, c.value)});
        }
    }
    // The line break before the closing parenthesis keeps it out of a -- comment that ends the
    // statement.
    return QStringLiteral("SELECT * FROM (\r\n%1\r\n) QBE WHERE %2").arg(command, where.join(QStringLiteral(" AND ")));
}

} // namespace rid
