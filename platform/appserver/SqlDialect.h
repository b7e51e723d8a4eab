#pragma once
// What differs between the database engines behind the application server:
// the Qt driver and how it is opened, column types of the schema, how values
// are bound and read back, and a few bits of statement text. One small class
// per engine; the server itself is written once against this interface.
#include "AppServer.h"
#include "EnvironmentSettings.h"

#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>
#include <utility>

namespace rid {

class PreparedQueries;

// How long the module's statements wait on the database. lockSeconds: for a
// lock another session holds (SQLite: another writer), from
// RIDODARA_DB_LOCK_TIMEOUT; reconnectSeconds: for a lost connection to open
// again (a standby being promoted), from RIDODARA_DB_RECONNECT_TIMEOUT; each
// whole seconds 1 to 600, unset or not valid the default, and counted once per
// user action. PostgreSQL also bounds every statement, well above what the
// longest list takes, so that a server that stopped answering does not keep
// the screen waiting without end.
struct DatabaseWaits {
    static constexpr int kDefaultLockSeconds = 10;
    static constexpr int kMaxLockSeconds = 600;
    static constexpr int kDefaultReconnectSeconds = 8;

    int lockSeconds = kDefaultLockSeconds;
    int reconnectSeconds = kDefaultReconnectSeconds;
    int StatementSeconds() const;   // six lock waits, at least a minute

    static DatabaseWaits FromEnvironment(const QProcessEnvironment& environment);
};

// The waits the module's load read (else the process's environment, at each
// connection made).
using LoadedDatabaseWaits = LoadedSettings<DatabaseWaits>;

// How a connection to a PostgreSQL server on another machine is secured.
// RIDODARA_DB_SSLMODE: one of libpq's sslmode names, verify-full when unset
// (TLS required, the certificate issued by a trusted CA for the very name or
// address the load gives); anything weaker is a relaxation the workstation
// shows. RIDODARA_DB_CAFILE: the CAs trusted for it instead of the system's
// bundle. A mode that is not one is kept and refuses the connection, with a
// message that names the variable. A server on this machine (loopback, Unix
// socket) is reached as libpq does by default.
struct DatabaseTls {
    static constexpr const char* kVerified = "verify-full";
    static constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

    QString mode = QString::fromLatin1(kVerified);
    QString caFile = QString::fromLatin1(kSystemCaFile);

    bool Verified() const { return mode == QLatin1String(kVerified); }
    // Why the settings cannot be used; empty when they can.
    QString Problem() const;

    static DatabaseTls FromEnvironment(const QProcessEnvironment& environment);
};

using LoadedDatabaseTls = LoadedSettings<DatabaseTls>;

class SqlDialect {
public:
    explicit SqlDialect(DatabaseWaits waits) : waits_(waits) {}
    virtual ~SqlDialect() = default;

    const DatabaseWaits& Waits() const { return waits_; }

    // Date-times travel to and from the database as local wall time in this
    // text form; SQLite stores exactly this text, so it also compares as text.
    static constexpr const char* kDateTimeFormat = "yyyy-MM-ddTHH:mm:ss.zzz";

    virtual QString Engine() const = 0;      // "sqlite" / "postgresql"
    virtual QString QtDriver() const = 0;    // "QSQLITE" / "QPSQL"

    // Applies the settings to a fresh connection (before open) and runs the
    // session set-up after it has opened.
    virtual void Configure(QSqlDatabase& db, const ConnectionSettings& settings) const = 0;
    virtual void AfterOpen(QSqlDatabase& db) const = 0;
    // Why the connection did not open, as the user reads it.
    virtual QString OpenFailure(const QSqlDatabase& db) const;

    // The engine's schema script (date-times: SQLite DATETIME columns holding
    // text in the form above, PostgreSQL TIMESTAMP; memo TEXT; BLOB: BLOB / BYTEA).
    virtual QString SchemaResource() const = 0;

    // Row lock added to a look-up whose row is about to be changed.
    virtual QString ForUpdate() const = 0;
    // What a read has seen of the request list's changes, as an expression
    // of its select list (ListChangeMark reads it).
    virtual QString ListChangeMark() const = 0;
    // Starts a transaction on the connection: empty when started, else the
    // database's reason.
    virtual QString BeginTransaction(QSqlDatabase& db) const;
    // Sets the session's wait for another session's lock; 0: hardly any (the
    // action gave up a lock wait already). EDatabaseError when it cannot.
    virtual void SetLockWait(QSqlDatabase& db, int ms) const = 0;
    // Whether the connection still reaches the database, as its last call left it.
    virtual bool ConnectionAlive(const QSqlDatabase& db) const { return db.isOpen(); }
    // Name under which the driver finds a table's columns.
    virtual QString CatalogName(const QString& table) const = 0;
    // A table's columns as the database spells them, asked of the engine
    // itself (Qt's record() says nothing when it could not look): "La tabla …
    // no existe en la base de datos." only when the engine knows no such
    // table, else EDatabaseError with DatabaseMessage (a busy or unreadable
    // file, a lock waited out, a lost connection).
    virtual QStringList Columns(QSqlDatabase& db, const QString& table) const = 0;

    // The runner of the open connection's queries, keeping their statements
    // prepared; it must go before the connection closes.
    virtual std::unique_ptr<PreparedQueries> Queries(const QSqlDatabase& db) const = 0;

    // A value as it is bound for a column or parameter of the given type.
    QVariant Bind(TFieldType type, const QVariant& value) const;
    // Date-time value as bound: the text form above.
    static QVariant BindDateTime(const QVariant& value);

    // Creates the dialect for ConnectionSettings::engine, with the loaded
    // waits; EDatabaseError when unknown.
    static std::unique_ptr<SqlDialect> ForEngine(const QString& engine);

private:
    DatabaseWaits waits_;
};

class SqliteDialect final : public SqlDialect {
public:
    explicit SqliteDialect(DatabaseWaits waits = {}) : SqlDialect(waits) {}
    QString Engine() const override { return QStringLiteral("sqlite"); }
    QString QtDriver() const override { return QStringLiteral("QSQLITE"); }
    // Waits for another writer at most the lock wait.
    void Configure(QSqlDatabase& db, const ConnectionSettings& settings) const override;
    // SQLite's own UPPER and LOWER change only ASCII letters; the connection
    // gets Unicode ones, so that "peña" and "PEÑA" compare equal upper-cased.
    // SQLite reads the file only at the first statement: it is read here, so
    // that a file that is no database fails the open, not a later look-up.
    void AfterOpen(QSqlDatabase& db) const override;
    QString SchemaResource() const override { return QStringLiteral(":/db/schema-sqlite.sql"); }
    // Reads through SQLite itself on the connection's handle.
    std::unique_ptr<PreparedQueries> Queries(const QSqlDatabase& db) const override;
    QString ForUpdate() const override { return {}; }   // SQLite locks the whole file on write
    QString ListChangeMark() const override
    {
        return QStringLiteral("(SELECT CAST(COALESCE(MAX(NUM_CAMB), 0) AS TEXT) FROM NM_TECAM)");
    }
    // Takes the write lock at the start (waiting at most the busy time-out), so
    // that what a transaction reads stays true until it commits.
    QString BeginTransaction(QSqlDatabase& db) const override;
    void SetLockWait(QSqlDatabase& db, int ms) const override;
    QString CatalogName(const QString& table) const override { return table; }
    QStringList Columns(QSqlDatabase& db, const QString& table) const override;

    // A failure as the user reads it, from SQLite's result code and text:
    // another writer's lock, a file that cannot be opened or read, or one that
    // cannot be written; any other as SQLite says it ("no such table" only
    // when there is none). file: the database's, when known.
    static QString Message(int code, const QString& text, const QString& file = {});
};

class PostgresDialect final : public SqlDialect {
public:
    explicit PostgresDialect(DatabaseWaits waits = {}, DatabaseTls tls = {}) : SqlDialect(waits), tls_(std::move(tls)) {}
    QString Engine() const override { return QStringLiteral("postgresql"); }
    QString QtDriver() const override { return QStringLiteral("QPSQL"); }
    // The servers of the load, tried in turn for the one that accepts writes
    // (a site's primary, whichever of its pair that is now); TCP keepalives and
    // a bound on unacknowledged data, so that a server that went away is
    // noticed in seconds; TLS as DatabaseTls says for a server on another
    // machine. EDatabaseError for a server list or TLS setting that is not valid.
    void Configure(QSqlDatabase& db, const ConnectionSettings& settings) const override;
    QString OpenFailure(const QSqlDatabase& db) const override;
    // The session's lock wait and statement bound, on every open (a
    // reconnection too).
    void AfterOpen(QSqlDatabase& db) const override;
    QString SchemaResource() const override { return QStringLiteral(":/db/schema-postgresql.sql"); }
    // Reads through libpq on the connection's handle, results in binary form.
    std::unique_ptr<PreparedQueries> Queries(const QSqlDatabase& db) const override;
    QString ForUpdate() const override { return QStringLiteral(" FOR UPDATE"); }
    QString ListChangeMark() const override { return QStringLiteral("pg_current_snapshot()::text"); }
    bool ConnectionAlive(const QSqlDatabase& db) const override;
    void SetLockWait(QSqlDatabase& db, int ms) const override;
    // Unquoted names are folded to lower case by the server.
    QString CatalogName(const QString& table) const override { return table.toLower(); }
    // Looked up as the statements name it, unquoted: by the search path, folded.
    QStringList Columns(QSqlDatabase& db, const QString& table) const override;

    // A failure as the user reads it, from its SQLSTATE and the server's text:
    // a lock wait given up and a statement cut by the time-out in the same
    // words as on SQLite; any other as the server says it.
    static QString Message(const QByteArray& sqlState, const QString& text);
    // Why no connection could be made, from libpq's text (one line per server
    // tried): each server named with its reason in Spanish, where libpq's is
    // one the user can act on (TLS refused, a certificate not trusted or of
    // another name, a server stopped, a standby); else libpq's own words.
    QString ConnectFailure(const QString& libpqText) const;

    const DatabaseTls& Tls() const { return tls_; }

private:
    DatabaseTls tls_;
};

// A PostgreSQL server as the load names it, host[:port]: the host
// (127.0.0.1 when empty; an IPv6 address in brackets when a port follows; a
// folder of Unix sockets by its path) and the port (0: the driver's default).
// EDatabaseError for a port that is not one.
struct HostPort {
    QString host;
    int port = 0;
    static HostPort Parse(const QString& hostPort);

    // Loopback (127/8, ::1, localhost) or a Unix socket: nothing crosses a network.
    bool OnThisMachine() const;
    // As messages name it: host:port, an IPv6 address in brackets.
    QString Name() const;
};

// The servers of the load's argument: one host[:port], or a comma-separated
// list of them (a primary and its standbys, in the order they are tried).
// EDatabaseError for an empty item or a bad port, naming it.
struct PgServers {
    QVector<HostPort> servers;
    static PgServers Parse(const QString& text);

    QString Hosts() const;   // libpq's host list
    QString Ports() const;   // libpq's port list; empty when no port is given
    bool OnThisMachine() const;
    QString Names() const;   // "a:p, b:q"
};

// What the workstation shows while the load's settings relax TLS for a
// server on another machine; empty when they do not.
QString DatabaseTlsNotice(const ConnectionSettings& settings, const DatabaseTls& tls = LoadedDatabaseTls::Current());

// A message of a lock wait given up, as either engine's Message gives it.
bool IsBusyMessage(const QString& message);

// The database's own text of a failure, else Qt's.
QString DatabaseText(const QSqlError& error);
// That text as the engine's Message gives it, the engine told by the error's
// code: PostgreSQL's SQLSTATE has five characters, SQLite's result codes are
// numbers below 10000. file: the SQLite file, when known.
QString DatabaseMessage(const QSqlError& error, const QString& file = {});

} // namespace rid
