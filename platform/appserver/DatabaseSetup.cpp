/*
 * Creates, inspects and upgrades the schema of a SQLite or PostgreSQL database. CreateDatabase
 * replaces the database and runs the script SchemaScript puts together; UpgradeDatabase reads the
 * recorded version, checks it against the objects really there, and runs the missing steps in one
 * transaction; FindExisting just reads. All of them work through SetupConnection, a short
 * connection that reports failures as EDatabaseError and refers to a dialect the caller has to
 * keep alive. The scripts are resources, read per engine and split into statements.
 */
#include "DatabaseSetup.h"

#include "Exceptions.h"
#include "ListChangeTriggers.h"
#include "SchemaCheck.h"
#include "ScopedConnection.h"
#include "ScopedTransaction.h"
#include "SqlDialect.h"
#include "SqlText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace rid {

namespace {

// Raises instead of returning an empty text, so a script that cannot be read is not taken for one
// with nothing to do.
QString readResource(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("No se encontró el guion de base de datos %1.").arg(path));
    return QString::fromUtf8(f.readAll());
}

bool isPostgres(const SqlDialect& dialect) { return dialect.Engine() == QLatin1String("postgresql"); }

// The version whose tables schema-sqlite.sql holds.
constexpr int kSqliteSchemaFileVersion = 3;

// One upgrade step: what both engines take alike (upgrade-N.sql), then the
// engine's own (upgrade-N-engine.sql); a step has either or both.
QString stepScript(const SqlDialect& dialect, int step)
{
    const QString alike = QStringLiteral(":/db/upgrade-%1.sql").arg(step);
    // For step 4 on SQLite the two names are upgrade-4.sql and upgrade-4-sqlite.sql.
    const QString own = QStringLiteral(":/db/upgrade-%1-%2.sql").arg(step).arg(dialect.Engine());
    QString script = QFile::exists(alike) ? readResource(alike) : QString();
    // The engine's own script is also asked for when the shared one gave nothing. A step with
    // neither therefore fails in readResource instead of passing as an empty step. The line break
    // keeps the last line of one script from running into the first of the other.
    if (script.isEmpty() || QFile::exists(own))
        script += QLatin1Char('\n') + readResource(own);
    return script;
}

// A short connection of its own for the set-up steps.
class SetupConnection {
public:
    // Opens at once, so an object that exists has an open connection. The dialect is kept by
    // reference: callers declare it before this object.
    SetupConnection(const SqlDialect& dialect, const ConnectionSettings& settings)
        : dialect_(dialect), connection_(dialect, settings, QStringLiteral("rid_setup"))
    {
        connection_.Open();
    }

    QSqlDatabase Database() const { return connection_.Database(); }

    // Runs one statement outside any transaction of its own; callers that need one open it around
    // the calls. The error quotes the first 80 characters with line breaks and runs of blanks
    // collapsed.
    void Exec(const QString& statement)
    {
        QSqlQuery q(connection_.Database());
        if (!q.exec(statement))
            throw EDatabaseError(QStringLiteral("Error ejecutando \"%1\": %2")
                                     .arg(statement.left(80).simplified(), DatabaseMessage(q.lastError())));
    }

    // The first column of the first row of a read with bound values.
    QVariant Value(const QString& statement, const QVariantList& values)
    {
        QSqlQuery q(connection_.Database());
        q.setForwardOnly(true);
        q.prepare(statement);
        // Bound by position: the values have to come in the order of the question marks.
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            throw EDatabaseError(DatabaseMessage(q.lastError()));
        // No row gives an invalid QVariant, which toInt() reads as 0.
        return q.next() ? q.value(0) : QVariant();
    }

    // Stops at the first statement that fails, leaving before the commit. Not for creating or
    // dropping a PostgreSQL database, which that server refuses inside a transaction.
    void RunInTransaction(const QStringList& statements)
    {
        SqlTransactionControl control(connection_.Database(), dialect_);
        ScopedTransaction transaction(control);
        for (const QString& s : statements)
            Exec(s);
        if (!transaction.commit())
            throw EDatabaseError(transaction.Error());
    }

    const SqlDialect& Dialect() const { return dialect_; }

private:
    const SqlDialect& dialect_;
    ScopedConnection connection_;
};

void recreateSqlite(const ConnectionSettings& settings)
{
    if (settings.database.isEmpty())
        throw EDatabaseError(QStringLiteral("Falta la ruta del archivo de base de datos."));
    // The side files go too: a journal or write-ahead log left from the old database could
    // otherwise be applied to the new file of the same name.
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString path = settings.database + suffix;
        if (QFile::exists(path) && !QFile::remove(path))
            throw EDatabaseError(QStringLiteral("No se pudo reemplazar el archivo %1.").arg(path));
    }
    // The file holds every user's mailbox password: private to its user, as is
    // a folder made for it (SQLite gives its journals the file's permissions).
    const QDir folder = QFileInfo(settings.database).absoluteDir();
    // A folder that already exists keeps its permissions. When mkpath makes several levels, the
    // owner-only permissions are set on the last one.
    if (!folder.exists()) {
        if (!QDir().mkpath(folder.path())
            || !QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw EDatabaseError(QStringLiteral("No se pudo crear la carpeta %1.").arg(folder.path()));
    }
    QFile file(settings.database);
    // NewOnly fails if a file has appeared at this path since the removal above, and the
    // permissions are given at creation, so there is no moment with wider ones. The file is left
    // empty, which SQLite opens as a new database.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        throw EDatabaseError(
            QStringLiteral("No se pudo crear el archivo %1: %2").arg(settings.database, file.errorString()));
}

void requirePlainName(const ConnectionSettings& settings)
{
    // The name is written into the statement, so only plain names are taken.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    // One first character and up to 62 more make 63, PostgreSQL's usual limit for a name. A name
    // such as rid-demo is refused for its hyphen, and a double quote, which would end the quoted
    // name in the statement, does not match either.
    if (!plain.match(settings.database).hasMatch())
        throw EDatabaseError(QStringLiteral("Nombre de base de datos no válido: '%1'.").arg(settings.database));
}

// Same server and login, but connected to the postgres database: the target may not exist yet, and
// PostgreSQL does not drop a database from a connection to it.
ConnectionSettings maintenanceSettings(const ConnectionSettings& settings)
{
    ConnectionSettings maintenance = settings;
    maintenance.database = QStringLiteral("postgres");
    return maintenance;
}

void recreatePostgres(const SqlDialect& dialect, const ConnectionSettings& settings)
{
    requirePlainName(settings);
    if (settings.database.compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0)
        throw EDatabaseError(QStringLiteral("No se puede reemplazar la base de datos postgres."));
    SetupConnection admin(dialect, maintenanceSettings(settings));
    // Without this, dropping a database that does not exist produces a notice.
    admin.Exec(QStringLiteral("SET client_min_messages = warning"));
    // FORCE ends other sessions on the database, which would otherwise block the drop. The quotes
    // keep the case of the name, so Rid and rid are two databases. These statements go through
    // Exec, with no transaction around them.
    admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(settings.database));
    // From template0 a database can take an encoding other than the one of the server's default
    // template.
    admin.Exec(QStringLiteral("CREATE DATABASE \"%1\" ENCODING 'UTF8' TEMPLATE template0").arg(settings.database));
}

// What each schema version added that its upgrade step makes: a database
// that records a version must have all of its own and the earlier ones.
struct VersionMark {
    enum class Kind { Column, Index, Function } kind;
    // The version that brought the object in.
    int version;
    // Empty for functions, which are looked up by name alone.
    const char* table;
    const char* name;
    // Goes into the error text shown to the user, hence a phrase in Spanish.
    const char* description;
    bool postgresOnly = false;
    bool sqliteOnly = false;
};

// An object not listed here is not checked, so a new version needs its marks added. One column can
// stand for a whole table or view, as NUM_INTE does for NM_TENOT. Functions are all marked for
// PostgreSQL alone, because their look-up reads that server's catalog.
const VersionMark kMarks[] = {
    {VersionMark::Kind::Column, 2, "NM_TEDEC", "NUM_INTE", "la columna NUM_INTE de NM_TEDEC"},
    {VersionMark::Kind::Column, 2, "NM_TEDEC", "ERR_CORR", "la columna ERR_CORR de NM_TEDEC"},
    {VersionMark::Kind::Column, 2, "NM_TEDEC", "FEC_CORR", "la columna FEC_CORR de NM_TEDEC"},
    {VersionMark::Kind::Column, 2, "NM_TENOT", "NUM_INTE", "la tabla NM_TENOT"},
    {VersionMark::Kind::Index, 3, "NM_TEBEN", "IX_NM_TEBEN_ESTADO", "el índice IX_NM_TEBEN_ESTADO"},
    {VersionMark::Kind::Index, 3, "NM_TEDEC", "IX_NM_TEDEC_CORR", "el índice IX_NM_TEDEC_CORR"},
    {VersionMark::Kind::Function, 3, "", "RID_TG_NM_TEBEN", "las reglas del servidor (rules-postgresql.sql)", true},
    {VersionMark::Kind::Function, 4, "", "RID_HORA_SERVIDOR",
     "la hora del servidor en las reglas (rules-postgresql.sql)", true},
    {VersionMark::Kind::Column, 4, "NM_TECAM", "NUM_CAMB", "la tabla NM_TECAM", false, true},
    {VersionMark::Kind::Function, 5, "", "RID_TG_COLA",
     "los avisos de cambios de empleados y primeros pasos (rules-postgresql.sql)", true},
    {VersionMark::Kind::Column, 5, "RID_COLA_SOLICITUD", "DIF_CORR", "la vista RID_COLA_SOLICITUD", false, true},
    {VersionMark::Kind::Index, 5, "NM_TEBEN", "IX_NM_TEBEN_EMPLEADO", "el índice IX_NM_TEBEN_EMPLEADO"},
    {VersionMark::Kind::Index, 5, "NM_TEBEN", "IX_NM_TEBEN_FAMILIAR", "el índice IX_NM_TEBEN_FAMILIAR"},
    {VersionMark::Kind::Index, 5, "NM_TEBEN", "IX_NM_TEBEN_INICIAL", "el índice IX_NM_TEBEN_INICIAL"},
    {VersionMark::Kind::Index, 5, "NM_TEBEN", "IX_NM_TEBEN_FINAL", "el índice IX_NM_TEBEN_FINAL"},
    {VersionMark::Kind::Index, 5, "NM_TEBEN", "IX_NM_TEBEN_NOVEDAD", "el índice IX_NM_TEBEN_NOVEDAD"},
};

bool columnExists(SetupConnection& db, const QString& table, const QString& column)
{
    // PostgreSQL stores unquoted names in lower case, so both are lowered. to_regclass gives null
    // for a missing table, which makes the count 0 and not an error. A dropped column leaves its
    // entry behind, so attisdropped has to be tested.
    if (isPostgres(db.Dialect()))
        return db.Value(QStringLiteral("SELECT COUNT(*) FROM pg_attribute WHERE attrelid = to_regclass(?)"
                                       " AND attname = ? AND NOT attisdropped"),
                        {QStringLiteral("public.") + table.toLower(), column.toLower()})
                   .toInt()
               > 0;
    return db.Value(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE UPPER(name) = ?"),
                    {table, column.toUpper()})
               .toInt()
           > 0;
}

bool markPresent(SetupConnection& db, const VersionMark& mark)
{
    const QString name = QString::fromLatin1(mark.name);
    const bool pg = isPostgres(db.Dialect());
    switch (mark.kind) {
    case VersionMark::Kind::Column:
        return columnExists(db, QString::fromLatin1(mark.table), name);
    case VersionMark::Kind::Index:
        // Found by name alone; the table in the mark is not compared.
        return db.Value(pg ? QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'public' AND indexname = ?")
                           : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND UPPER(name) = ?"),
                        {pg ? name.toLower() : name.toUpper()})
                   .toInt()
               > 0;
    case VersionMark::Kind::Function:
        return db.Value(QStringLiteral("SELECT COUNT(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"
                                       " WHERE n.nspname = 'public' AND p.proname = ?"),
                        {name.toLower()})
                   .toInt()
               > 0;
    }
    return false;
}

// Refuses a database whose recorded version its objects do not match.
void requireConsistent(SetupConnection& db, const QString& database, int version)
{
    // Each absent mark pulls this down to the version before its own. If a database recorded as
    // version 5 lacks IX_NM_TEBEN_ESTADO, a mark of version 3, the result is at most 2, and that
    // number goes into the advice of the message.
    int complete = kSchemaVersion;   // the highest version all of whose marks are there
    QStringList missing;
    for (const VersionMark& mark : kMarks) {
        if ((mark.postgresOnly && !isPostgres(db.Dialect())) || (mark.sqliteOnly && isPostgres(db.Dialect())))
            continue;
        if (markPresent(db, mark))
            continue;
        complete = std::min(complete, mark.version - 1);
        // Marks newer than the recorded version are expected to be absent: a version 2 database
        // without the version 3 indexes passes. They still lower complete, but not below the
        // recorded version.
        if (mark.version <= version)
            missing << QString::fromUtf8(mark.description);
    }
    if (missing.isEmpty())
        return;
    throw EDatabaseError(QStringLiteral("La base de datos %1 dice tener la versión %2 del esquema, pero le falta %3: una "
                                        "actualización anterior quedó a medias. No se cambió nada. Restaure la copia de "
                                        "seguridad de antes de esa actualización, o registre la versión que sus tablas "
                                        "sí tienen (UPDATE RID_VERSI SET VER_ESQU = %4) y vuelva a ejecutar "
                                        "«ridodara-mkdb --upgrade».")
                             .arg(database)
                             .arg(version)
                             .arg(missing.join(QStringLiteral(", ")))
                             .arg(complete));
}

// The statements of one upgrade step. SQLite cannot add a column only if it
// is missing: a database made between two versions may have it already.
QStringList stepStatements(SetupConnection& db, int step)
{
    QStringList statements = SplitScript(stepScript(db.Dialect(), step));
    if (isPostgres(db.Dialect()))
        return statements;
    // Captures the table and the column. A statement is recognised when it starts with ALTER
    // TABLE, uses unquoted names and spells out COLUMN; one written otherwise is kept and run as
    // it is.
    static const QRegularExpression addColumn(
        QStringLiteral("^ALTER\\s+TABLE\\s+([A-Za-z_][A-Za-z0-9_]*)\\s+ADD\\s+COLUMN\\s+([A-Za-z_][A-Za-z0-9_]*)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    for (const QString& s : statements) {
        const auto m = addColumn.match(s);
        // Looks at the database as it is now, before any step has run. Adding NUM_INTE to NM_TEDEC
        // is left out if the column is there; a table that an earlier step has yet to create has
        // no such column, so the statement stays.
        if (!m.hasMatch() || !columnExists(db, m.captured(1), m.captured(2)))
            kept << s;
    }
    return kept;
}

} // namespace

// The objects every upgrade makes again over what the steps left, of the current version.
QString currentObjects(const SqlDialect& dialect)
{
    // Depends on the tables the steps make, so both callers put it after them. On an upgrade it
    // can meet objects that already exist, and the script has to cope with that.
    if (isPostgres(dialect))
        return readResource(QStringLiteral(":/db/rules-postgresql.sql"));
    return SqliteListChangeTriggers();
}

QString SchemaScript(const QString& engine)
{
    const auto dialect = SqlDialect::ForEngine(engine);
    QString script = readResource(dialect->SchemaResource());
    // SQLite's schema file holds version 3's tables; the steps after it follow.
    if (!isPostgres(*dialect)) {
        // With a schema version of 5 this adds steps 4 and 5. The scripts are taken whole through
        // stepScript, because there is no database yet to compare them with. PostgreSQL's schema
        // file gets no steps, so it has to hold the current tables itself.
        for (int step = kSqliteSchemaFileVersion + 1; step <= kSchemaVersion; ++step)
            script += QLatin1Char('\n') + stepScript(*dialect, step);
    }
    return script + QLatin1Char('\n') + currentObjects(*dialect);
}

QString DemoDataScript() { return readResource(QStringLiteral(":/db/demo-data.sql")); }

void RunStatements(const ConnectionSettings& settings, const QStringList& statements)
{
    const auto dialect = SqlDialect::ForEngine(settings.engine);
    SetupConnection db(*dialect, settings);
    db.RunInTransaction(statements);
}

void RunScript(const ConnectionSettings& settings, const QString& script) { RunStatements(settings, SplitScript(script)); }

// Destroys an existing database of that name first. This is not part of the transaction below: if
// a script fails, the new database is left without its tables and the old one does not come back.
void CreateDatabase(const ConnectionSettings& settings, bool withDemo)
{
    const auto dialect = SqlDialect::ForEngine(settings.engine);
    if (dialect->Engine() == QLatin1String("sqlite"))
        recreateSqlite(settings);
    else
        recreatePostgres(*dialect, settings);

    QStringList statements = SplitScript(SchemaScript(dialect->Engine()));
    if (withDemo)
        statements += SplitScript(DemoDataScript());
    SetupConnection db(*dialect, settings);
    db.RunInTransaction(statements);
}

// An empty result means there is no database; a result with empty counts means there is one whose
// tables could not be read.
std::optional<ExistingDatabase> FindExisting(const ConnectionSettings& settings)
{
    const auto dialect = SqlDialect::ForEngine(settings.engine);
    if (isPostgres(*dialect)) {
        requirePlainName(settings);
        SetupConnection admin(*dialect, maintenanceSettings(settings));
        // Compares the exact case, in line with the quoted name used when creating.
        if (!admin.Value(QStringLiteral("SELECT COUNT(*) FROM pg_database WHERE datname = ?"), {settings.database}).toInt())
            return std::nullopt;
    } else {
        const QFileInfo file(settings.database);
        // An empty file holds no tables and counts as absent. Testing the file first also avoids
        // opening a path that does not exist, which SQLite could answer by creating it.
        if (!file.exists() || file.size() == 0)
            return std::nullopt;
    }
    ExistingDatabase existing;
    try {
        SetupConnection db(*dialect, settings);
        // Each count fails on its own: a missing table gives no number, which is different from 0,
        // and the other table is still counted. The name is put into the text because a table name
        // cannot be bound.
        const auto count = [&db](const char* table) -> std::optional<int> {
            try {
                return db.Value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)), {}).toInt();
            } catch (const EDatabaseError&) {
                return std::nullopt;
            }
        };
        existing.requests = count("NM_TEBEN");
        existing.decisions = count("NM_TEDEC");
    } catch (const EDatabaseError&) {
        // It exists; what it holds is not known.
    }
    return existing;
}

// Returns the version found before the upgrade. The extra statements run after the steps in the
// same transaction, also when the database was already current. The function writes no version
// itself; that is left to the statements it runs.
int UpgradeDatabase(const ConnectionSettings& settings, const QStringList& thenStatements)
{
    const auto dialect = SqlDialect::ForEngine(settings.engine);
    SetupConnection db(*dialect, settings);
    SqlTransactionControl control(db.Database(), *dialect);
    // Begun before the version is read, so the reading, the checks and the changes belong to one
    // transaction. Declared after db, it also ends before the connection closes.
    ScopedTransaction transaction(control);
    QSqlDatabase raw = db.Database();
    const std::optional<int> version = ReadSchemaVersion(raw, *dialect, settings.user, settings.database);
    if (!version || *version < 1)
        throw EDatabaseError(QStringLiteral("La base de datos %1 no tiene versión de esquema (tabla RID_VERSI): no se "
                                            "sabe qué pasos le faltan y no se cambió nada. Si sus tablas son las de la "
                                            "primera versión, regístrela (CREATE TABLE RID_VERSI (VER_ESQU INTEGER NOT "
                                            "NULL PRIMARY KEY); INSERT INTO RID_VERSI VALUES (1)) y vuelva a ejecutar "
                                            "«ridodara-mkdb --upgrade».")
                                 .arg(settings.database));
    if (*version > kSchemaVersion)
        throw EDatabaseError(QStringLiteral("La base de datos %1 tiene la versión %2 del esquema, más nueva que la %3 de "
                                            "esta herramienta: no se cambió nada.")
                                 .arg(settings.database)
                                 .arg(*version)
                                 .arg(kSchemaVersion));
    // Has to come before the steps are chosen: they start from the recorded version, and a wrong
    // one would skip changes the tables still need.
    requireConsistent(db, settings.database, *version);
    QStringList statements;
    // From version 3 to 5 this collects steps 4 and 5, in that order. All of them are gathered
    // before the first statement runs. At the current version the loop adds nothing.
    for (int step = *version + 1; step <= kSchemaVersion; ++step)
        statements += stepStatements(db, step);
    // The rules and triggers are of the current version, whichever step first made them.
    if (*version < kSchemaVersion)
        statements += SplitScript(currentObjects(*dialect));
    statements += thenStatements;
    // One transaction: whatever fails, the database stays at its version.
    const auto undone = [&](const QString& why) {
        return EDatabaseError(QStringLiteral("La actualización de la base de datos %1 se deshizo y no se cambió nada "
                                             "(sigue en la versión %2 del esquema): %3")
                                  .arg(settings.database)
                                  .arg(*version)
                                  .arg(why));
    };
    // Failures from here on are told as an undone upgrade with the version it stays at; the
    // refusals above carry their own texts.
    try {
        for (const QString& s : statements)
            db.Exec(s);
    } catch (const EDatabaseError& e) {
        throw undone(e.Message());
    }
    // The commit can fail after every statement has succeeded, and is reported in the same way.
    if (!transaction.commit())
        throw undone(transaction.Error());
    return *version;
}

} // namespace rid
