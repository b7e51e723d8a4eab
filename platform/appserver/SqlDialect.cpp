#include "SqlDialect.h"

#include "Exceptions.h"
#include "PreparedQueries.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace rid {

namespace {

bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

QDateTime parseDateTime(const QString& text)
{
    const QString s = text.trimmed();
    QDateTime d = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!d.isValid())
        d = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        d = QDateTime(QDate::fromString(s, Qt::ISODate), QTime(0, 0));
    return d;
}

QVariant toInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return static_cast<qlonglong>(std::llround(v.toDouble()));
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return ok ? QVariant(n) : v;   // the database reports what it cannot take
    }
    default:
        return v.toLongLong();
    }
}

// The same words on both engines for what the user can wait out.
QString busyMessage(const QString& reason)
{
    return QStringLiteral("La base de datos está ocupada por otro usuario; intente de nuevo en un momento (%1).")
        .arg(reason);
}

QString slowMessage(const QString& reason)
{
    return QStringLiteral("La base de datos tardó demasiado en responder; intente de nuevo en un momento (%1).")
        .arg(reason);
}

QString withoutFinalStop(const QString& text)
{
    return text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
}

// The first line of the server's text without its severity ("ERROR:  ") and
// without the SQLSTATE Qt adds at the end: what happened, in a sentence.
QString pgReason(const QString& text, const QByteArray& sqlState)
{
    QString line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    const qsizetype severity = line.indexOf(QLatin1String(":  "));
    if (severity > 0)
        line = line.mid(severity + 3);
    const QString suffix = QLatin1Char('(') + QString::fromLatin1(sqlState) + QLatin1Char(')');
    if (line.endsWith(suffix))
        line.chop(suffix.size());
    return line.trimmed();
}

} // namespace

int DatabaseWaits::StatementSeconds() const { return std::max(60, 6 * lockSeconds); }

DatabaseWaits DatabaseWaits::FromEnvironment(const QProcessEnvironment& environment)
{
    bool ok = false;
    const int seconds = environment.value(QStringLiteral("RIDODARA_DB_LOCK_TIMEOUT")).trimmed().toInt(&ok);
    DatabaseWaits waits;
    if (ok && seconds >= 1 && seconds <= kMaxLockSeconds)
        waits.lockSeconds = seconds;
    return waits;
}

QString SqliteDialect::Message(int code, const QString& text, const QString& file)
{
    const QString named = file.isEmpty() ? QString() : QLatin1Char(' ') + file;
    switch (code & 0xff) {   // the primary code of an extended one
    case SQLITE_BUSY:
        return busyMessage(text);
    case SQLITE_CANTOPEN:   // the file, or its journal beside it
        return QStringLiteral("No se puede abrir la base de datos%1: %2.").arg(named, withoutFinalStop(text));
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_PERM:
        return QStringLiteral("No se puede leer la base de datos%1: %2.").arg(named, withoutFinalStop(text));
    case SQLITE_READONLY:
        return QStringLiteral("La base de datos%1 es de solo lectura; no se pudo guardar: %2.")
            .arg(named, withoutFinalStop(text));
    default:
        return text;
    }
}

QString PostgresDialect::Message(const QByteArray& sqlState, const QString& text)
{
    if (sqlState == "55P03")   // lock_not_available: lock_timeout, or NOWAIT
        return busyMessage(pgReason(text, sqlState));
    if (sqlState == "57014")   // query_canceled: statement_timeout (the module cancels nothing itself)
        return slowMessage(pgReason(text, sqlState));
    return text;
}

QString DatabaseText(const QSqlError& error)
{
    const QString native = error.databaseText().trimmed();
    return native.isEmpty() ? error.text().trimmed() : native;
}

QString DatabaseMessage(const QSqlError& error, const QString& file)
{
    const QString text = DatabaseText(error);
    const QString code = error.nativeErrorCode();
    if (code.size() == 5)
        return PostgresDialect::Message(code.toLatin1(), text);
    bool number = false;
    const int result = code.toInt(&number);
    return number ? SqliteDialect::Message(result, text, file) : text;
}

namespace {

// The first column of every row of a one-parameter look-up, or what the engine said.
QStringList firstColumn(QSqlDatabase& db, const QString& statement, const QVariant& value, const QString& table)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(statement))
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
    q.addBindValue(value);
    if (!q.exec())
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    if (q.lastError().isValid())
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
    if (values.isEmpty())
        throw EDatabaseError(QStringLiteral("La tabla %1 no existe en la base de datos.").arg(table));
    return values;
}

} // namespace

QStringList SqliteDialect::Columns(QSqlDatabase& db, const QString& table) const
{
    return firstColumn(db, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), table, table);
}

QStringList PostgresDialect::Columns(QSqlDatabase& db, const QString& table) const
{
    return firstColumn(db,
                       QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = to_regclass(?)"
                                      " AND attnum > 0 AND NOT attisdropped ORDER BY attnum"),
                       table, table);
}

QVariant SqlDialect::BindDateTime(const QVariant& value)
{
    QDateTime d;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: d = value.toDateTime(); break;
    case QMetaType::QDate: d = QDateTime(value.toDate(), QTime(0, 0)); break;
    default: d = parseDateTime(value.toString()); break;
    }
    if (!d.isValid())
        return value;
    if (d.timeSpec() != Qt::LocalTime)
        d = d.toLocalTime();
    return d.toString(QString::fromLatin1(kDateTimeFormat));
}

QVariant SqlDialect::Bind(TFieldType type, const QVariant& value) const
{
    if (isNull(value))
        return {};
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
        return toInteger(value);
    case TFieldType::ftFloat:
        if (value.metaType().id() == QMetaType::QString) {
            bool ok = false;
            const double d = value.toString().trimmed().toDouble(&ok);
            return ok ? QVariant(d) : value;
        }
        return value.toDouble();
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftMemo:
        if (value.metaType().id() == QMetaType::QDateTime)
            return BindDateTime(value);
        return value.toString();
    case TFieldType::ftDateTime:
        return BindDateTime(value);
    case TFieldType::ftBlob:
        return value.toByteArray();
    case TFieldType::ftUnknown:
        break;
    }
    // Untyped values (statement arrays) keep their own kind.
    if (IsIntegerValue(value))
        return value.toLongLong();
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return BindDateTime(value);
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    default:
        return value;
    }
}

std::unique_ptr<SqlDialect> SqlDialect::ForEngine(const QString& engine)
{
    const QString e = engine.trimmed().toLower();
    if (e == QLatin1String("sqlite") || e.isEmpty())
        return std::make_unique<SqliteDialect>(LoadedDatabaseWaits::Current());
    if (e == QLatin1String("postgresql") || e == QLatin1String("postgres") || e == QLatin1String("pgsql"))
        return std::make_unique<PostgresDialect>(LoadedDatabaseWaits::Current());
    throw EDatabaseError(QStringLiteral("Motor de base de datos no soportado: '%1'. Use sqlite o postgresql.").arg(engine));
}

QString SqlDialect::BeginTransaction(QSqlDatabase& db) const
{
    return db.transaction() ? QString() : DatabaseMessage(db.lastError());
}

QString SqliteDialect::BeginTransaction(QSqlDatabase& db) const
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return {};
    return DatabaseMessage(q.lastError(), db.databaseName());
}

void SqliteDialect::Configure(QSqlDatabase& db, const ConnectionSettings& settings) const
{
    db.setDatabaseName(settings.database);
    // Other connections (other workstations, tests) may hold the write lock a while.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Waits().lockSeconds * 1000));
}

std::unique_ptr<PreparedQueries> PostgresDialect::Queries(const QSqlDatabase& db) const
{
    return PgPreparedQueries(db, PreparedQueries::kCapacity);
}

std::unique_ptr<PreparedQueries> SqliteDialect::Queries(const QSqlDatabase& db) const
{
    return SqlitePreparedQueries(db, PreparedQueries::kCapacity);
}

namespace {

template <bool upper>
void foldCase(sqlite3_context* context, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    const int bytes = sqlite3_value_bytes16(argv[0]);
    const QString folded = QStringView(text, bytes / int(sizeof(char16_t))).toString();
    const QString result = upper ? folded.toUpper() : folded.toLower();
    sqlite3_result_text16(context, result.utf16(), static_cast<int>(result.size() * sizeof(char16_t)),
                          SQLITE_TRANSIENT);
}

} // namespace

void SqliteDialect::AfterOpen(QSqlDatabase& db) const
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA schema_version")))
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
    q.finish();
    q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    sqlite3* handle = SqliteHandle(db);
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(handle, "UPPER", 1, flags, nullptr, foldCase<true>, nullptr, nullptr, nullptr)
            != SQLITE_OK
        || sqlite3_create_function_v2(handle, "LOWER", 1, flags, nullptr, foldCase<false>, nullptr, nullptr, nullptr)
               != SQLITE_OK)
        throw EDatabaseError(QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(handle))));
}

HostPort HostPort::Parse(const QString& hostPort)
{
    HostPort parsed{hostPort.trimmed(), 0};
    const int colon = parsed.host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && parsed.host.count(QLatin1Char(':')) == 1) {
        bool ok = false;
        const int p = parsed.host.mid(colon + 1).toInt(&ok);
        if (!ok || p <= 0 || p > 65535)
            throw EDatabaseError(QStringLiteral("Puerto no válido en el servidor '%1'.").arg(hostPort));
        parsed.port = p;
        parsed.host = parsed.host.left(colon);
    }
    if (parsed.host.isEmpty())
        parsed.host = QStringLiteral("127.0.0.1");
    return parsed;
}

void PostgresDialect::Configure(QSqlDatabase& db, const ConnectionSettings& settings) const
{
    const HostPort server = HostPort::Parse(settings.hostPort);
    db.setHostName(server.host);
    if (server.port > 0)
        db.setPort(server.port);
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setConnectOptions(QStringLiteral("connect_timeout=10"));
}

bool PostgresDialect::ConnectionAlive(const QSqlDatabase& db) const
{
    if (!db.isOpen())
        return false;
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "PGconn*") != 0)
        return true;
    auto* connection = *static_cast<PGconn* const*>(handle.data());
    return connection && PQstatus(connection) == CONNECTION_OK;
}

void PostgresDialect::AfterOpen(QSqlDatabase& db) const
{
    // A row or table another session holds would otherwise keep a decision
    // waiting as long as that session pleases. Date-times need nothing:
    // TIMESTAMP without zone, bound as wall-clock text and read back by the
    // driver as local time unchanged.
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT set_config('lock_timeout', ?, false), set_config('statement_timeout', ?, false)")))
        throw EDatabaseError(DatabaseMessage(q.lastError()));
    q.addBindValue(QStringLiteral("%1s").arg(Waits().lockSeconds));
    q.addBindValue(QStringLiteral("%1s").arg(Waits().StatementSeconds()));
    if (!q.exec())
        throw EDatabaseError(DatabaseMessage(q.lastError()));
}

} // namespace rid
