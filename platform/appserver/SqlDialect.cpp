/*
 * Turns the load's settings into a working SQLite or PostgreSQL connection, converts values to
 * what each engine stores, and puts the engines' failures into words a user can act on. ForEngine
 * picks the dialect and hands it the waits and, for PostgreSQL, the TLS settings; the dialect
 * keeps them for its lifetime. Configure must run before the connection opens, and AfterOpen after
 * every open, because what it sets lives only as long as the session. Server lists pass through
 * PgServers and HostPort, whose answer to whether every server is on this machine decides if the
 * TLS settings apply. Failures of statements go through DatabaseMessage, which tells the engine by
 * the shape of the error code, while a failed PostgreSQL connection is explained by
 * ConnectFailure.
 */
#include "SqlDialect.h"
#include "Loopback.h"

#include "Exceptions.h"
#include "PreparedQueries.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>

namespace rid {

namespace {

bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

// Each form is tried only when the ones before it failed; a date alone becomes midnight. The
// result is invalid when nothing matches, and BindDateTime then hands the original value on.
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

// Fractions round to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives
// -3. Text such as " 42 " gives 42, while "4x" is returned unchanged instead of turning silently
// into 0.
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
const QString kBusy = QStringLiteral("La base de datos está ocupada por otro usuario; intente de nuevo en un momento");

// The reason comes after kBusy because IsBusyMessage recognises these messages by how they begin.
QString busyMessage(const QString& reason) { return QStringLiteral("%1 (%2).").arg(kBusy, reason); }

QString slowMessage(const QString& reason)
{
    return QStringLiteral("La base de datos tardó demasiado en responder; intente de nuevo en un momento (%1).")
        .arg(reason);
}

// For texts set inside a sentence that brings its own full stop, so that the message does not end
// in two.
QString withoutFinalStop(const QString& text)
{
    return text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
}

// The first line of the server's text without its severity ("ERROR:  ") and
// without the SQLSTATE Qt adds at the end: what happened, in a sentence.
QString pgReason(const QString& text, const QByteArray& sqlState)
{
    // Example: "ERROR:  canceling statement due to lock timeout (55P03)" ends as "canceling
    // statement due to lock timeout". Detail or context on later lines is dropped.
    QString line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    const qsizetype severity = line.indexOf(QLatin1String(":  "));
    // The 3 skips the colon and its two spaces; a text that begins with them has no severity word
    // and stays whole.
    if (severity > 0)
        line = line.mid(severity + 3);
    const QString suffix = QLatin1Char('(') + QString::fromLatin1(sqlState) + QLatin1Char(')');
    if (line.endsWith(suffix))
        line.chop(suffix.size());
    return line.trimmed();
}

} // namespace

// The default lock wait of 10 s gives 60 s, and 20 s gives 120 s. Staying well above the lock wait
// lets a blocked statement end as a lock wait given up, with its own message, before the statement
// bound cuts it.
int DatabaseWaits::StatementSeconds() const { return std::max(60, 6 * lockSeconds); }

DatabaseWaits DatabaseWaits::FromEnvironment(const QProcessEnvironment& environment)
{
    // Unset, not a number, 0 or 601 all give the fallback; a value out of range is not clamped to
    // the nearest limit.
    const auto seconds = [&](const char* name, int fallback) {
        bool ok = false;
        const int value = environment.value(QLatin1String(name)).trimmed().toInt(&ok);
        return ok && value >= 1 && value <= kMaxLockSeconds ? value : fallback;
    };
    DatabaseWaits waits;
    waits.lockSeconds = seconds("RIDODARA_DB_LOCK_TIMEOUT", kDefaultLockSeconds);
    waits.reconnectSeconds = seconds("RIDODARA_DB_RECONNECT_TIMEOUT", kDefaultReconnectSeconds);
    return waits;
}

// A statement cut by the time-out does not count as busy, since slowMessage opens with other
// words. Rewording busyMessage so that anything precedes kBusy would make this return false for
// real lock waits.
bool IsBusyMessage(const QString& message) { return message.startsWith(kBusy); }

QString SqliteDialect::Message(int code, const QString& text, const QString& file)
{
    // The space travels with the name, so the sentences below read correctly with or without a
    // file.
    const QString named = file.isEmpty() ? QString() : QLatin1Char(' ') + file;
    // SQLite keeps the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff
    // is 5, SQLITE_BUSY. Without the mask the extended codes would fall to the default and lose
    // their explanation.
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
    // The length has to be tested before the number: "57014" is a SQLSTATE made only of digits and
    // would otherwise be read as a SQLite result code. A code that is neither leaves the text as
    // it is.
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
    // The rows are read once from first to last, so the driver need not keep them for going back.
    q.setForwardOnly(true);
    if (!q.prepare(statement))
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
    q.addBindValue(value);
    if (!q.exec())
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    // next() returns false both at the end of the rows and on a failure. Checking the error first
    // keeps a read that broke off from being reported as a missing table or returned as a short
    // list.
    if (q.lastError().isValid())
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
    // Neither engine's look-up fails for an unknown table; it just finds no rows, so an empty list
    // is the sign that the table is missing.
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
    // to_regclass gives NULL for an unknown name, which matches no row, where a cast to regclass
    // would raise an error. Positive numbers leave out the system columns, and attisdropped those
    // that were dropped but still have a catalog row.
    return firstColumn(db,
                       QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = to_regclass(?)"
                                      " AND attnum > 0 AND NOT attisdropped ORDER BY attnum"),
                       table, table);
}

// Whatever kind comes in, a readable date-time leaves as text in kDateTimeFormat, so the values of
// one column share a form that sorts by time. One that cannot be read is returned untouched.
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
    // A value in UTC or with an offset is moved to local wall time before its zone is lost in the
    // text: 12:00 UTC is bound as 07:00 on a machine five hours behind.
    if (d.timeSpec() != Qt::LocalTime)
        d = d.toLocalTime();
    return d.toString(QString::fromLatin1(kDateTimeFormat));
}

// The declared type decides the conversion, not the kind of value that arrives. Text that does not
// read as a number is passed on as it is for the numeric types, so that a wrong entry is not
// stored as 0.
QVariant SqlDialect::Bind(TFieldType type, const QVariant& value) const
{
    // An invalid QVariant is what Qt binds as NULL, so a null of any kind becomes the same NULL
    // whatever the column type.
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
        // A date-time put in a text column takes the same form as in a date-time column, not Qt's
        // own conversion to text.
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
        // A truth value is bound as the number 1 or 0, the same on both engines.
        return value.toBool() ? 1 : 0;
    default:
        return value;
    }
}

std::unique_ptr<SqlDialect> SqlDialect::ForEngine(const QString& engine)
{
    // Case and surrounding spaces do not matter, and a blank engine means SQLite. The exception
    // quotes the name as it was given, not the normalised one.
    const QString e = engine.trimmed().toLower();
    if (e == QLatin1String("sqlite") || e.isEmpty())
        return std::make_unique<SqliteDialect>(LoadedDatabaseWaits::Current());
    if (e == QLatin1String("postgresql") || e == QLatin1String("postgres") || e == QLatin1String("pgsql"))
        return std::make_unique<PostgresDialect>(LoadedDatabaseWaits::Current(), LoadedDatabaseTls::Current());
    throw EDatabaseError(QStringLiteral("Motor de base de datos no soportado: '%1'. Use sqlite o postgresql.").arg(engine));
}

QString SqlDialect::BeginTransaction(QSqlDatabase& db) const
{
    return db.transaction() ? QString() : DatabaseMessage(db.lastError());
}

QString SqliteDialect::BeginTransaction(QSqlDatabase& db) const
{
    // Qt's own transaction() starts SQLite with a plain BEGIN, which takes the write lock only at
    // the first write. Two connections could then both read and decide before one of them is
    // refused.
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return {};
    return DatabaseMessage(q.lastError(), db.databaseName());
}

void SqliteDialect::SetLockWait(QSqlDatabase& db, int ms) const
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms)))
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
}

void SqliteDialect::Configure(QSqlDatabase& db, const ConnectionSettings& settings) const
{
    // Only the file is used of the settings. The wait is given to Qt in milliseconds, so the
    // default 10 s becomes 10000.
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

// Body of the connection's UPPER and LOWER, which AfterOpen registers; the template argument picks
// the direction. NULL gives NULL, as with the built-in functions.
template <bool upper>
void foldCase(sqlite3_context* context, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // The text must be asked for before its size: this call may convert the value to UTF-16, and
    // only then does the byte count describe it. "peña" gives 8 bytes, so 4 units.
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    const int bytes = sqlite3_value_bytes16(argv[0]);
    const QString folded = QStringView(text, bytes / int(sizeof(char16_t))).toString();
    const QString result = upper ? folded.toUpper() : folded.toLower();
    // SQLITE_TRANSIENT makes SQLite copy the text before this call returns; the string that holds
    // it is destroyed when the function ends.
    sqlite3_result_text16(context, result.utf16(), static_cast<int>(result.size() * sizeof(char16_t)),
                          SQLITE_TRANSIENT);
}

} // namespace

void SqliteDialect::AfterOpen(QSqlDatabase& db) const
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA schema_version")))
        throw EDatabaseError(DatabaseMessage(q.lastError(), db.databaseName()));
    // Ends the read so that no open statement stands in the way of the settings that follow.
    q.finish();
    // SQLite keeps this setting per connection, not in the file, so it is asked for on each open.
    q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    sqlite3* handle = SqliteHandle(db);
    // SQLITE_UTF16 has text delivered in the form foldCase reads. SQLITE_DETERMINISTIC promises
    // the same result for the same argument, which lets SQLite evaluate a constant call once per
    // statement, so foldCase must not come to depend on outside state.
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(handle, "UPPER", 1, flags, nullptr, foldCase<true>, nullptr, nullptr, nullptr)
            != SQLITE_OK
        || sqlite3_create_function_v2(handle, "LOWER", 1, flags, nullptr, foldCase<false>, nullptr, nullptr, nullptr)
               != SQLITE_OK)
        throw EDatabaseError(QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(handle))));
}

HostPort HostPort::Parse(const QString& hostPort)
{
    const QString text = hostPort.trimmed();
    const auto port = [&](const QString& digits) {
        bool ok = false;
        const int p = digits.toInt(&ok);
        // Port 0 is refused when written out, because in the result it means that none was given.
        // A colon with nothing after it, as in "db1:", is refused too.
        if (!ok || p <= 0 || p > 65535)
            throw EDatabaseError(QStringLiteral("Puerto no válido en el servidor '%1'.").arg(text));
        return p;
    };
    // Starts as the whole text without a port, which is the final result when neither branch below
    // applies.
    HostPort parsed{text, 0};
    if (text.startsWith(QLatin1Char('['))) {
        // [IPv6] or [IPv6]:port
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : text.mid(close + 1);
        // close is -1 without a closing bracket and 1 for "[]"; both are refused, and so is
        // anything but a port after the bracket, as in "[::1]x".
        if (close < 2 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))))
            throw EDatabaseError(QStringLiteral("Servidor no válido: '%1'; una dirección IPv6 va entre corchetes,"
                                                " [dirección]:puerto.")
                                     .arg(text));
        // In "[::1]:5433" the closing bracket is at 4, so the host is the 3 characters from 1,
        // "::1", and the rest is ":5433".
        parsed.host = text.mid(1, close - 1);
        if (!rest.isEmpty())
            parsed.port = port(rest.mid(1));
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
               colon >= 0 && text.count(QLatin1Char(':')) == 1) {
        parsed.port = port(text.mid(colon + 1));
        parsed.host = text.left(colon);
    }
    // Several colons without brackets: a bare IPv6 address, the default port.
    if (parsed.host.isEmpty())
        parsed.host = QStringLiteral("127.0.0.1");
    return parsed;
}

bool HostPort::OnThisMachine() const
{
    if (host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
        return true;   // a Unix socket's folder (or Linux's abstract name)
    return IsLoopbackHost(host);
}

QString HostPort::Name() const
{
    // A colon in the host can only be told from the one before the port by brackets: "::1" with
    // port 5433 is shown as "[::1]:5433".
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return port > 0 ? shown + QLatin1Char(':') + QString::number(port) : shown;
}

PgServers PgServers::Parse(const QString& text)
{
    PgServers parsed;
    const QStringList items = text.split(QLatin1Char(','));
    for (const QString& item : items) {
        // Blank text alone is one item and means the default server, so parsing never yields an
        // empty list. In a longer list, as in "a,,b", a blank item is refused instead of quietly
        // becoming 127.0.0.1.
        if (items.size() > 1 && item.trimmed().isEmpty())
            throw EDatabaseError(QStringLiteral("Falta un servidor en la lista '%1'.").arg(text));
        parsed.servers << HostPort::Parse(item);
    }
    return parsed;
}

QString PgServers::Hosts() const
{
    QStringList hosts;
    for (const HostPort& s : servers)
        hosts << s.host;
    return hosts.join(QLatin1Char(','));
}

// Entries line up with Hosts() one by one: "a:5433,b" gives "5433,", leaving b on the default
// port. Dropping the empty entry would leave a single port, which libpq applies to every host.
QString PgServers::Ports() const
{
    QStringList ports;
    bool any = false;
    for (const HostPort& s : servers) {
        ports << (s.port > 0 ? QString::number(s.port) : QString());   // empty: libpq's default for that one
        any = any || s.port > 0;
    }
    return any ? ports.join(QLatin1Char(',')) : QString();
}

bool PgServers::OnThisMachine() const
{
    // One server elsewhere is enough to make this false, since the connection has a single sslmode
    // for all the servers it tries.
    return std::all_of(servers.begin(), servers.end(), [](const HostPort& s) { return s.OnThisMachine(); });
}

QString PgServers::Names() const
{
    QStringList names;
    for (const HostPort& s : servers)
        names << s.Name();
    return names.join(QStringLiteral(", "));
}

namespace {

// Problem() offers every mode but the last as a relaxation, so verify-full must stay at the end.
const QStringList kSslModes{QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
                            QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

// A value inside libpq's connection string, which Qt passes on as it is
// (after turning every ';' into a space).
QString conninfoValue(QString value)
{
    // Backslashes are doubled first; done after the quotes, this would double the ones just added
    // before them.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace

QString DatabaseTls::Problem() const
{
    if (!kSslModes.contains(mode))
        return QStringLiteral("RIDODARA_DB_SSLMODE no es válido: '%1'. Déjelo sin definir (verify-full: conexión cifrada"
                              " y certificado comprobado) o, para relajarlo a sabiendas, use %2.")
            .arg(mode, kSslModes.mid(0, kSslModes.size() - 1).join(QStringLiteral(", ")));
    // Qt would turn the semicolon into a space inside the connection string, quoted or not, and
    // libpq would look for another file.
    if (caFile.contains(QLatin1Char(';')))
        return QStringLiteral("RIDODARA_DB_CAFILE no puede contener ';': '%1'.").arg(caFile);
    return {};
}

DatabaseTls DatabaseTls::FromEnvironment(const QProcessEnvironment& environment)
{
    DatabaseTls tls;
    // Blank counts as unset and keeps the strict default. The mode is lower-cased but not checked
    // here; Problem() judges it when a connection or a notice needs it.
    const QString mode = environment.value(QStringLiteral("RIDODARA_DB_SSLMODE")).trimmed().toLower();
    if (!mode.isEmpty())
        tls.mode = mode;
    const QString caFile = environment.value(QStringLiteral("RIDODARA_DB_CAFILE")).trimmed();
    if (!caFile.isEmpty())
        tls.caFile = caFile;
    return tls;
}

QString DatabaseTlsNotice(const ConnectionSettings& settings, const DatabaseTls& tls)
{
    // Nothing to warn of with SQLite or full verification. Invalid settings get no notice either,
    // because Configure refuses the connection to a remote server with its own message.
    if (settings.engine.trimmed().toLower() == QLatin1String("sqlite") || settings.engine.trimmed().isEmpty()
        || tls.Verified() || !tls.Problem().isEmpty())
        return {};
    PgServers servers;
    try {
        servers = PgServers::Parse(settings.hostPort);
    } catch (const EDatabaseError&) {
        return {};   // no connection is made: the load says why
    }
    if (servers.OnThisMachine())
        return {};
    // The last alternative covers allow and prefer, the only modes left: verify-full and unknown
    // names have returned above. A new mode in kSslModes would need its own words here.
    const QString what = tls.mode == QLatin1String("verify-ca")
                             ? QStringLiteral("se comprueba quién firmó el certificado del servidor, no que sea el suyo")
                         : tls.mode == QLatin1String("require")
                             ? QStringLiteral("la conexión va cifrada, pero el certificado del servidor no se comprueba")
                         : tls.mode == QLatin1String("disable")
                             ? QStringLiteral("la conexión va sin cifrar")
                             : QStringLiteral("la conexión puede ir sin cifrar y el certificado del servidor no se comprueba");
    return QStringLiteral("Atención: la conexión con la base de datos en %1 no está verificada (RIDODARA_DB_SSLMODE=%2):"
                          " %3.")
        .arg(servers.Names(), tls.mode, what);
}

void PostgresDialect::Configure(QSqlDatabase& db, const ConnectionSettings& settings) const
{
    const PgServers servers = PgServers::Parse(settings.hostPort);
    db.setHostName(servers.Hosts());
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    QStringList options{
        QStringLiteral("connect_timeout=10"),   // per server tried
        // Only the primary takes the module's writes: a standby is passed over.
        QStringLiteral("target_session_attrs=read-write"),
        // A server that went away without closing the connection is noticed
        // in seconds: idle, by keepalives (5 s, then 3 probes 2 s apart); with
        // a statement sent, by data left unacknowledged for 10 s.
        QStringLiteral("keepalives=1"), QStringLiteral("keepalives_idle=5"), QStringLiteral("keepalives_interval=2"),
        QStringLiteral("keepalives_count=3"), QStringLiteral("tcp_user_timeout=10000"),
    };
    // Without any port the option is left out altogether, so that libpq's default applies to all
    // the servers.
    const QString ports = servers.Ports();
    if (!ports.isEmpty())
        options << QStringLiteral("port=") + ports;
    // The TLS settings are not even checked for servers on this machine, so an invalid mode does
    // not stop a local connection.
    if (!servers.OnThisMachine()) {
        const QString problem = tls_.Problem();
        if (!problem.isEmpty())
            throw EDatabaseError(problem);
        options << QStringLiteral("sslmode=") + tls_.mode;
        // The CA file goes along only with the modes that verify. Given with require, libpq would
        // check the certificate against it too, which makes that mode stricter than the notice
        // says.
        if (tls_.mode.startsWith(QLatin1String("verify-")))
            options << QStringLiteral("sslrootcert=") + conninfoValue(tls_.caFile);
    }
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

QString SqlDialect::OpenFailure(const QSqlDatabase& db) const { return DatabaseMessage(db.lastError()); }

QString PostgresDialect::OpenFailure(const QSqlDatabase& db) const
{
    // Only the native text has libpq's line per server; when there is none, the failure arose in
    // Qt and its own words are used.
    const QString text = db.lastError().databaseText().trimmed();
    return text.isEmpty() ? DatabaseText(db.lastError()) : ConnectFailure(text);
}

QString PostgresDialect::ConnectFailure(const QString& libpqText) const
{
    // libpq: one "connection to server ... failed: reason" per server tried,
    // a reason's hints on the lines after it.
    static const QRegularExpression attempt(QString::fromLatin1(
        R"re(^connection to server (?:at "([^"]*)"(?: \([^)]*\))?, port (\d+)|on socket "([^"]*)") failed: (.*)$)re"));
    static const QRegularExpression otherName(QString::fromLatin1(
        R"re(server certificate for "([^"]*)"(?: \(and \d+ other names?\))? does not match host name "([^"]*)")re"));
    static const QRegularExpression missingFile(QString::fromLatin1(R"re(root certificate file "([^"]*)" does not exist)re"));

    // Tests run in order and the first match wins. They look for fragments of libpq's and the
    // server's English text, so any other wording falls through to the last line, which passes on
    // its first line unchanged.
    const auto reason = [&](const QString& text) -> QString {
        if (text.contains(QLatin1String("does not support SSL, but SSL was required")))
            return QStringLiteral("no acepta conexiones cifradas (TLS), que se exigen con un servidor de otro equipo");
        if (text.contains(QLatin1String("certificate verify failed")))
            return QStringLiteral("su certificado no lo firmó ninguna autoridad de confianza de %1").arg(tls_.caFile);
        if (const auto m = otherName.match(text); m.hasMatch())
            return QStringLiteral("su certificado es para «%1», no para «%2»").arg(m.captured(1), m.captured(2));
        if (const auto m = missingFile.match(text); m.hasMatch())
            return QStringLiteral("no existe el archivo de autoridades de confianza %1 (RIDODARA_DB_CAFILE)").arg(m.captured(1));
        if (text.contains(QLatin1String("session is read-only")) || text.contains(QLatin1String("hot standby")))
            return QStringLiteral("es un servidor en espera, de solo lectura");
        if (text.contains(QLatin1String("Connection refused")))
            return QStringLiteral("no acepta conexiones (detenido, o no escucha en ese puerto)");
        if (text.contains(QLatin1String("timeout expired")))
            return QStringLiteral("no respondió a tiempo");
        if (text.contains(QLatin1String("Network is unreachable")) || text.contains(QLatin1String("No route to host")))
            return QStringLiteral("no se alcanza por la red");
        if (text.contains(QLatin1String("could not translate host name")))
            return QStringLiteral("no se conoce ese nombre de servidor");
        return withoutFinalStop(text.section(QLatin1Char('\n'), 0, 0).trimmed());
    };

    QStringList failures;
    bool standby = false;
    QString current, server;
    // Closes the report on the server read so far. It does nothing before the first one, and
    // clearing server keeps a report from being added twice.
    const auto flush = [&] {
        if (server.isEmpty())
            return;
        const QString why = reason(current);
        // The standby is recognised by the Spanish words reason() gives it, so the two texts must
        // change together.
        standby = standby || why.startsWith(QLatin1String("es un servidor en espera"));
        failures << server + QStringLiteral(": ") + why;
        server.clear();
    };
    for (const QString& line : libpqText.split(QLatin1Char('\n'))) {
        const auto m = attempt.match(line.trimmed());
        if (!m.hasMatch()) {
            // Hints belong to the attempt above them and are kept, since reason() may find its
            // fragment there. Lines before the first attempt are dropped when current is set anew.
            current += QLatin1Char('\n') + line;
            continue;
        }
        flush();
        // Captures 1 and 2 are host and port, 3 a socket's path and 4 the reason. For example,
        // server at "db1", port 5433 with "Connection refused" is listed as db1:5433 with the
        // reason that it accepts no connections.
        server = m.captured(3).isEmpty() ? HostPort{m.captured(1), m.captured(2).toInt()}.Name() : m.captured(3);
        current = m.captured(4);
    }
    // No later attempt follows the last one to close it, so it is closed here.
    flush();
    // Text in a form the pattern does not know is shown whole, not lost.
    if (failures.isEmpty())
        return libpqText;
    if (failures.size() == 1)
        return QStringLiteral("servidor %1.").arg(failures.first());
    // One standby among the failures is enough for the heading to say that no server accepts
    // writes; the others still appear with their own reasons.
    return QStringLiteral("%1: %2.")
        .arg(standby ? QStringLiteral("ningún servidor acepta escrituras") : QStringLiteral("ningún servidor aceptó la conexión"),
             failures.join(QStringLiteral("; ")));
}

bool PostgresDialect::ConnectionAlive(const QSqlDatabase& db) const
{
    if (!db.isOpen())
        return false;
    const QVariant handle = db.driver()->handle();
    // With a handle of another type libpq cannot be asked, and the open state checked above is all
    // there is to go by.
    if (qstrcmp(handle.typeName(), "PGconn*") != 0)
        return true;
    // The variant holds the pointer itself, so its data is the address of a PGconn pointer and is
    // dereferenced once to reach the connection.
    auto* connection = *static_cast<PGconn* const*>(handle.data());
    // PQstatus reports what libpq already knows and sends nothing, so a connection cut while idle
    // still counts as alive until a call fails on it.
    return connection && PQstatus(connection) == CONNECTION_OK;
}

void PostgresDialect::SetLockWait(QSqlDatabase& db, int ms) const
{
    // 0 would mean no bound at all: the least the server takes instead.
    QSqlQuery q(db);
    // set_config takes the value as a parameter, which SET does not. The false makes it last for
    // the session and not just the current transaction.
    if (!q.prepare(QStringLiteral("SELECT set_config('lock_timeout', ?, false)")))
        throw EDatabaseError(DatabaseMessage(q.lastError()));
    // A wait of 0 ms is sent as "1ms", and 2500 as "2500ms".
    q.addBindValue(QStringLiteral("%1ms").arg(std::max(ms, 1)));
    if (!q.exec())
        throw EDatabaseError(DatabaseMessage(q.lastError()));
}

void PostgresDialect::AfterOpen(QSqlDatabase& db) const
{
    // A row or table another session holds would otherwise keep a decision
    // waiting as long as that session pleases. Date-times need nothing:
    // TIMESTAMP without zone, bound as wall-clock text and read back by the
    // driver as local time unchanged. The module's statements read and write
    // by key: parallel workers only delayed them (a window of the list
    // waited for their start while they read thousands of rows past it).
    QSqlQuery q(db);
    // All three settings go in one statement, so each open costs a single round trip and a failure
    // of any of them fails the open.
    if (!q.prepare(QStringLiteral("SELECT set_config('lock_timeout', ?, false), set_config('statement_timeout', ?, false),"
                                  " set_config('max_parallel_workers_per_gather', '0', false)")))
        throw EDatabaseError(DatabaseMessage(q.lastError()));
    // With the default waits the server gets "10s" for locks and "60s" for statements; the unit is
    // written out because a bare number would be read as milliseconds.
    q.addBindValue(QStringLiteral("%1s").arg(Waits().lockSeconds));
    q.addBindValue(QStringLiteral("%1s").arg(Waits().StatementSeconds()));
    if (!q.exec())
        throw EDatabaseError(DatabaseMessage(q.lastError()));
}

} // namespace rid
