/*
 * Composes the SQL statements that hand a database to its owner and give a role its rights;
 * running them is left to the caller. Names given as arguments go through QuotedName, which throws
 * for anything but a plain identifier, before they enter a statement.
 */
#include "DatabaseRoles.h"

#include "Exceptions.h"
#include "SqlText.h"

#include <QRegularExpression>

namespace rid::mkdb {

QString QuotedName(const QString& name, const QString& what)
{
    // One character plus up to 62 more keeps to PostgreSQL's limit of 63. No quote can occur in
    // such a name, so it needs no escaping inside the quotes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!plain.match(name).hasMatch())
        throw Exception(QStringLiteral("Nombre de %1 no válido: '%2'.").arg(what, name));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QStringList OwnershipStatements(const QString& database, const QString& owner, const QString& schemaScript)
{
    const QString db = QuotedName(database, QStringLiteral("base de datos"));
    const QString role = QuotedName(owner, QStringLiteral("rol"));
    QStringList out{QStringLiteral("ALTER DATABASE %1 OWNER TO %2").arg(db, role),
                    QStringLiteral("ALTER SCHEMA public OWNER TO %1").arg(role)};
    static const QRegularExpression table(QStringLiteral("^CREATE\\s+TABLE\\s+([A-Za-z_][A-Za-z0-9_]*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    // The rules' functions too: the owner keeps them as it keeps the tables.
    static const QRegularExpression function(
        QStringLiteral("^CREATE\\s+(?:OR\\s+REPLACE\\s+)?FUNCTION\\s+([A-Za-z_][A-Za-z0-9_]*\\s*\\([^)]*\\))"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString& statement : SplitScript(schemaScript)) {
        // The name is repeated unquoted, as the script wrote it, so PostgreSQL folds its case the
        // same way in both statements.
        if (const auto m = table.match(statement); m.hasMatch())
            out << QStringLiteral("ALTER TABLE %1 OWNER TO %2").arg(m.captured(1), role);
        else if (const auto f = function.match(statement); f.hasMatch())
            out << QStringLiteral("ALTER FUNCTION %1 OWNER TO %2").arg(f.captured(1), role);
    }
    return out;
}

QStringList GrantStatements(const QString& database, const QString& role, const QString& grantsScript)
{
    const QString db = QuotedName(database, QStringLiteral("base de datos"));
    const QString quoted = QuotedName(role, QStringLiteral("rol"));
    // PostgreSQL lets PUBLIC connect by default, so the role needs its own CONNECT once that is
    // revoked.
    QStringList out{QStringLiteral("REVOKE ALL ON DATABASE %1 FROM PUBLIC").arg(db),
                    QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(db, quoted)};
    QString script = grantsScript;
    // The placeholder includes its quotes, so TO :"rol" becomes TO "lector" with a single pair.
    script.replace(QStringLiteral(":\"rol\""), quoted);
    out << SplitScript(script);
    return out;
}

} // namespace rid::mkdb
