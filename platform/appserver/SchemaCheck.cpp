/*
 * Decides whether a freshly connected database can serve the module, and raises EDatabaseError if
 * not. CheckDatabase compares the schema version first and then, on PostgreSQL, asks the server
 * about each privilege that ModulePrivileges reads out of the grants script. The script is thus
 * the single source: a GRANT added there in the form the parser knows is checked without further
 * code. The version has to come first, because a table absent from an older schema would make the
 * privilege query fail with a less useful message.
 */
#include "SchemaCheck.h"

#include "Exceptions.h"
#include "SqlDialect.h"
#include "SqlText.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace rid {

namespace {

const QString kUpgrade = QStringLiteral("«ridodara-mkdb --upgrade»");

// Any other engine is given SQLite's catalogue query in tableExists.
bool isPostgres(const SqlDialect& dialect) { return dialect.Engine() == QLatin1String("postgresql"); }

// Splits "SELECT, UPDATE (A, B)" at the commas outside parentheses.
QStringList privilegeItems(const QString& list)
{
    QStringList out;
    QString current;
    int depth = 0;
    for (const QChar c : list) {
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        // A comma inside parentheses separates columns, so it stays in the item: the list "SELECT,
        // UPDATE (A, B)" gives "SELECT" and "UPDATE (A, B)".
        if (c == QLatin1Char(',') && depth == 0) {
            out << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

// On PostgreSQL to_regclass returns NULL for an unknown name instead of failing, and the name is
// lowered because unquoted names are stored that way. Only the public schema is searched. A
// failing query raises, so it is not mistaken for a missing table.
bool tableExists(QSqlDatabase& db, const SqlDialect& dialect, const QString& table)
{
    QSqlQuery q(db);
    q.prepare(isPostgres(dialect)
                  ? QStringLiteral("SELECT to_regclass(?) IS NOT NULL")
                  : QStringLiteral("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'table' AND UPPER(name) = ?"));
    q.addBindValue(isPostgres(dialect) ? QStringLiteral("public.") + table.toLower() : table.toUpper());
    if (!q.exec() || !q.next())
        throw EDatabaseError(QStringLiteral("No se pudo revisar el esquema de la base de datos: %1")
                                 .arg(DatabaseMessage(q.lastError())));
    return q.value(0).toBool();
}

// The privileges of the module that the login lacks, as "UPDATE (EST_SOLI) en NM_TEBEN".
QStringList missingPrivileges(QSqlDatabase& db)
{
    const QVector<ModulePrivilege> wanted = ModulePrivileges();
    QStringList rows;
    // The index is written into the row itself, so each answer leads back to its entry in wanted.
    // The four placeholders take privilege, object, column and the schema or table mark.
    for (qsizetype i = 0; i < wanted.size(); ++i)
        rows << QStringLiteral("(%1, ?, ?, ?, ?)").arg(i);
    // One round trip; a table that is missing makes the whole check fail.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Returns only the privileges that are lacking, tested for the user of this connection. The
    // CASE picks the function for a schema, a whole table or a single column, and coalesce lets a
    // NULL column count as a whole table. ORDER BY keeps the message in the script's order.
    q.prepare(QStringLiteral("SELECT x.n FROM (VALUES %1) AS x(n, p, o, c, s) WHERE NOT CASE"
                             " WHEN x.s = 'S' THEN has_schema_privilege(x.o, x.p)"
                             " WHEN coalesce(x.c, '') = '' THEN has_table_privilege(x.o, x.p)"
                             " ELSE has_column_privilege(x.o, x.c, x.p) END ORDER BY x.n")
                  .arg(rows.join(QStringLiteral(", "))));
    // The order of these binds must follow x(n, p, o, c, s) after n. PostgreSQL takes the schema
    // and column names given to these functions literally, so they are lowered to match the stored
    // ones.
    for (const ModulePrivilege& p : wanted) {
        q.addBindValue(p.privilege);
        q.addBindValue(p.schema ? p.object.toLower() : QStringLiteral("public.") + p.object.toLower());
        q.addBindValue(p.column.toLower());
        q.addBindValue(p.schema ? QStringLiteral("S") : QStringLiteral("T"));
    }
    if (!q.exec())
        throw EDatabaseError(QStringLiteral("No se pudieron revisar los permisos del módulo en la base de datos: %1. "
                                            "Si le faltan tablas, actualícela con %2.")
                                 .arg(DatabaseMessage(q.lastError()), kUpgrade));
    QStringList missing;
    while (q.next()) {
        // Names come from wanted, not from the query, so the message shows them as the script
        // writes them.
        const ModulePrivilege& p = wanted.at(q.value(0).toInt());
        const QString what = p.column.isEmpty() ? p.privilege : QStringLiteral("%1 (%2)").arg(p.privilege, p.column);
        missing << QStringLiteral("%1 en %2%3").arg(what, p.schema ? QStringLiteral("el esquema ") : QString(), p.object);
    }
    return missing;
}

} // namespace

QString GrantsScript()
{
    // A Qt resource built into the program, so the privileges checked belong to this build and not
    // to a file on the user's disk.
    QFile f(QStringLiteral(":/db/grants-postgresql.sql"));
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("No se encontró el guion de permisos de la base de datos."));
    return QString::fromUtf8(f.readAll());
}

// Yields one entry per privilege and object, or per column when columns are listed: "GRANT SELECT,
// UPDATE (A, B) ON T TO R" gives SELECT on T, UPDATE on T.A and UPDATE on T.B.
QVector<ModulePrivilege> ModulePrivileges()
{
    // Takes one unqualified table name, or SCHEMA and a name. Statements in another form, such as
    // ON TABLE T, a qualified name or several tables, are passed over and so not checked. The dot
    // also matches line breaks, since a privilege list may run over several lines.
    static const QRegularExpression grant(
        QStringLiteral("^GRANT\\s+(.+?)\\s+ON\\s+(SCHEMA\\s+)?([A-Za-z_][A-Za-z0-9_]*)\\s+TO\\s"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // A privilege is a single word with an optional column list; items of two words, such as ALL
    // PRIVILEGES, are skipped.
    static const QRegularExpression item(QStringLiteral("^([A-Za-z]+)\\s*(?:\\((.*)\\))?$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QVector<ModulePrivilege> out;
    for (const QString& statement : SplitScript(GrantsScript())) {
        const auto m = grant.match(statement);
        if (!m.hasMatch())
            continue;
        const bool schema = !m.captured(2).isEmpty();
        for (const QString& privilege : privilegeItems(m.captured(1))) {
            const auto p = item.match(privilege);
            if (!p.hasMatch())
                continue;
            const QString name = p.captured(1).toUpper();
            if (p.captured(2).isEmpty()) {
                out.push_back({name, m.captured(3), QString(), schema});
                continue;
            }
            for (const QString& column : p.captured(2).split(QLatin1Char(',')))
                out.push_back({name, m.captured(3), column.trimmed(), schema});
        }
    }
    return out;
}

// Keeps three cases apart: no table gives nullopt, an empty table gives 0, and a table that cannot
// be read raises. The user and database names serve only the message.
std::optional<int> ReadSchemaVersion(QSqlDatabase& db, const SqlDialect& dialect, const QString& user,
                                     const QString& database)
{
    if (!tableExists(db, dialect, QStringLiteral("RID_VERSI")))
        return std::nullopt;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT MAX(VER_ESQU) FROM RID_VERSI")) || !q.next())
        throw EDatabaseError(
            QStringLiteral("El usuario %1 no puede leer la versión del esquema de la base de datos %2 (%3): la base es "
                           "anterior a la versión %4 o le faltan los permisos del módulo. Actualícela con %5 (con "
                           "--grant y el rol del módulo), como indica la guía de despliegue.")
                .arg(user, database, DatabaseMessage(q.lastError()))
                .arg(kSchemaVersion)
                .arg(kUpgrade));
    // MAX over no rows still returns one row, holding NULL. As 0 is below kSchemaVersion,
    // CheckDatabase then asks for an upgrade.
    if (q.value(0).isNull())
        return 0;
    return q.value(0).toInt();
}

void CheckDatabase(QSqlDatabase& db, const SqlDialect& dialect, const ConnectionSettings& settings)
{
    const QString& name = settings.database;
    const std::optional<int> version = ReadSchemaVersion(db, dialect, settings.user, name);
    if (!version)
        throw EDatabaseError(QStringLiteral("La base de datos %1 no tiene versión de esquema (falta la tabla RID_VERSI): "
                                            "no la creó ridodara-mkdb. Este módulo necesita la versión %2 del esquema; "
                                            "cree la base con ridodara-mkdb, o vea en la guía de despliegue cómo "
                                            "actualizar una base anterior con %3.")
                                 .arg(name)
                                 .arg(kSchemaVersion)
                                 .arg(kUpgrade));
    // The version must match exactly. With kSchemaVersion at 3, a database at 4 needs another
    // module, while one at 2 needs the upgrade asked for below.
    if (*version > kSchemaVersion)
        throw EDatabaseError(QStringLiteral("La base de datos %1 tiene la versión %2 del esquema, más nueva que la "
                                            "versión %3 que necesita este módulo: instale el módulo que corresponde a "
                                            "esa base de datos.")
                                 .arg(name)
                                 .arg(*version)
                                 .arg(kSchemaVersion));
    if (*version < kSchemaVersion)
        throw EDatabaseError(QStringLiteral("La base de datos %1 tiene la versión %2 del esquema y este módulo necesita "
                                            "la versión %3: actualícela con %4 antes de usarla.")
                                 .arg(name)
                                 .arg(*version)
                                 .arg(kSchemaVersion)
                                 .arg(kUpgrade));
    // SQLite has no roles or grants, so the version is all there is to check.
    if (!isPostgres(dialect))
        return;
    const QStringList missing = missingPrivileges(db);
    // Everything missing is listed in one message, so the administrator can put it right in one
    // go.
    if (!missing.isEmpty())
        throw EDatabaseError(QStringLiteral("Al usuario %1 le faltan permisos que el módulo necesita en la base de datos "
                                            "%2: %3. Aplique los permisos del módulo con «ridodara-mkdb --grants-only "
                                            "--grant» y el rol del módulo, como indica la guía de despliegue.")
                                 .arg(settings.user, name, missing.join(QStringLiteral(", "))));
}

} // namespace rid
