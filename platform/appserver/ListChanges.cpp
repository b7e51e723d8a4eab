/*
 * Watches a database for changes to the request list and reports them through the signals
 * changed() and lost(). Follow() picks a follower by the server's engine; after Start(), a timer
 * and Poll() lead to the same read, which asks for the current server each time. The SQLite
 * follower keeps a position in a numbered log, while the PostgreSQL one keeps the session it
 * listens on. When that position or session stops being valid, the follower takes a new one and
 * emits lost() instead of guessing what was missed. ListChangeMark tells separately whether a read
 * already included a given change.
 */
#include "ListChanges.h"

#include "Exceptions.h"
#include "QtSqlAppServer.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <cstring>

#include <libpq-fe.h>

namespace rid {

namespace {

// SQLite: the log NM_TECAM, read once the file changed. Asked twice a
// second: a change waits half of that on average, and the question costs
// next to nothing while the file is unchanged.
class SqliteListChanges final : public ListChanges {
public:
    explicit SqliteListChanges(CurrentServer server) : ListChanges(std::move(server), 500) {}

    void Start() override
    {
        try {
            QtSqlAppServer* now = server();
            if (!now)
                throw EDatabaseError(QStringLiteral("Sin conexión."));
            QSqlDatabase db = now->Database();
            last_ = scalar(db, QStringLiteral("SELECT COALESCE(MAX(NUM_CAMB), 0) FROM NM_TECAM"));
            version_ = scalar(db, QStringLiteral("PRAGMA data_version"));
            followed_ = now;
        } catch (const EDatabaseError&) {
            // With no known position, the first read that succeeds takes one and emits lost(), so
            // a failed start is made good by the timer.
            last_ = -1;
        }
        timer_.start();
    }

    void Poll() override { read(true); }

private:
    static qint64 scalar(const QSqlDatabase& db, const QString& sql)
    {
        QSqlQuery q(db);
        if (!q.exec(sql) || !q.next())
            throw EDatabaseError(QStringLiteral("No se pudieron leer los cambios de la lista."));
        return q.value(0).toLongLong();
    }

    void onTimer() override { read(false); }

    void read(bool always)
    {
        QVector<ListChange> changes;
        try {
            QtSqlAppServer* now = server();
            if (!now)
                return;
            // A data_version value only means something compared with earlier ones from the same
            // connection, so a different server object invalidates what was remembered. Setting
            // last_ to -1 also gets this read past the unchanged-version return below.
            if (now != followed_) {
                followed_ = now;
                last_ = -1;   // where the log stands is read on this connection
            }
            QSqlDatabase db = now->Database();
            // Another connection's commit changes the file's version; this
            // connection's own changes are read when asked (always).
            const qint64 version = scalar(db, QStringLiteral("PRAGMA data_version"));
            if (!always && version == version_ && last_ >= 0)
                return;
            // Stored before the log is read: a commit from elsewhere landing in between gives
            // another version at the next tick, which at worst costs a read that finds no rows.
            version_ = version;
            if (last_ < 0) {
                last_ = scalar(db, QStringLiteral("SELECT COALESCE(MAX(NUM_CAMB), 0) FROM NM_TECAM"));
                emit lost();
                return;
            }
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT NUM_CAMB, COD_EMPR, RMT_TEBE, CAS_CONT, DIF_SOLI, DIF_TRAM, DIF_CORR FROM NM_TECAM"
                                     " WHERE NUM_CAMB > ? ORDER BY NUM_CAMB"));
            q.addBindValue(last_);
            if (!q.exec())
                throw EDatabaseError(QStringLiteral("No se pudieron leer los cambios de la lista."));
            bool passed = false;
            while (q.next()) {
                const qint64 number = q.value(0).toLongLong();
                // Only the first row is compared with the old position. With last_ at 40, a first
                // row numbered 41 follows on, but 43 means 41 and 42 are not in the log, so lost()
                // is emitted in place of the rows. The loop still runs to the end, leaving last_
                // at the newest row so the next read continues from there.
                passed = passed || (changes.isEmpty() && number > last_ + 1);
                last_ = number;
                changes.push_back({q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(), {q.value(4).toLongLong(),
                                   q.value(5).toLongLong(), q.value(6).toLongLong()}, number});
            }
            if (passed) {
                emit lost();
                return;
            }
        } catch (const EDatabaseError&) {
            // Rows gathered before the failure are dropped; the next successful read emits lost(),
            // which covers them.
            last_ = -1;
            return;
        }
        if (!changes.isEmpty())
            emit changed(changes);
    }

    QtSqlAppServer* followed_ = nullptr;
    qint64 last_ = -1;   // -1: where the log stands is not known
    qint64 version_ = -1;
};

// PostgreSQL: the notifications of the rules' triggers, taken from the
// connection's input without a round trip.
class PgListChanges final : public ListChanges {
public:
    explicit PgListChanges(CurrentServer server) : ListChanges(std::move(server), 200) {}

    void Start() override
    {
        // The result can be ignored: on failure listening_ stays null, so each read tries again
        // and emits lost() once it succeeds.
        listen();
        timer_.start();
    }

    void Poll() override { read(); }

private:
    void onTimer() override { read(); }

    PGconn* handle() const
    {
        QtSqlAppServer* now = server();
        if (!now)
            return nullptr;
        const QSqlDatabase db = now->Database();
        const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
        // The variant's type name is checked first because the cast below reads its storage as a
        // PGconn pointer without any check of its own.
        if (!h.isValid()
            || (std::strcmp(h.typeName(), "PGconn*") != 0 && std::strcmp(h.typeName(), "pg_conn*") != 0))
            return nullptr;
        return *static_cast<PGconn* const*>(h.constData());
    }

    bool listen()
    {
        PGconn* conn = handle();
        // Cleared before trying, so that a failure leaves no session that read() could take for a
        // valid one.
        listening_ = nullptr;
        if (!conn || PQstatus(conn) != CONNECTION_OK)
            return false;
        PGresult* r = PQexec(conn, "LISTEN rid_cola");
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (ok) {
            listening_ = conn;
            listeningPid_ = PQbackendPID(conn);
        }
        return ok;
    }

    void read()
    {
        PGconn* conn = handle();
        if (!conn)
            return;
        // Another session (a connection opened again may sit where the old one was).
        if (conn != listening_ || PQstatus(conn) != CONNECTION_OK || PQbackendPID(conn) != listeningPid_) {
            // A connection opened again listens from now: what came meanwhile is lost.
            if (listen())
                emit lost();
            return;
        }
        // PQnotifies only returns what has already been taken from the socket, so the input is
        // consumed first; this does not wait for data.
        PQconsumeInput(conn);
        QVector<ListChange> changes;
        while (PGnotify* n = PQnotifies(conn)) {
            // The payload is seven numbers separated by spaces: "1 20 300 0 1 -1 5001" is company
            // 1, RMT_TEBE 20, case 300, count moves 0, +1 and -1, and transaction 5001. A payload
            // with another number of fields is skipped.
            const QList<QByteArray> f = QByteArray(n->extra).split(' ');
            if (f.size() == 7)
                changes.push_back({f[0].toInt(), f[1].toInt(), f[2].toInt(), {f[3].toLongLong(), f[4].toLongLong(),
                                   f[5].toLongLong()}, f[6].toLongLong()});
            PQfreemem(n);
        }
        if (!changes.isEmpty())
            emit changed(changes);
    }

    PGconn* listening_ = nullptr;
    int listeningPid_ = 0;
};

} // namespace

ListChangeMark::ListChangeMark(const QString& text)
{
    const QStringList parts = text.split(u':');
    // A log number such as "42" has one part, a snapshot such as "100:105:101,103" has three. With
    // nothing running, "100:100:" still splits into three, and SkipEmptyParts keeps the empty list
    // from adding a transaction 0.
    snapshot_ = parts.size() == 3;
    xmin_ = parts.value(0).toLongLong();
    if (!snapshot_)
        return;
    xmax_ = parts[1].toLongLong();
    for (const QString& xid : parts[2].split(u',', Qt::SkipEmptyParts))
        running_.push_back(xid.toLongLong());
}

bool ListChangeMark::Includes(const ListChange& change) const
{
    if (!snapshot_)
        return change.number <= xmin_;
    // For "100:105:101,103", 99 is in for being below xmin and 102 for having ended before the
    // snapshot; 103 was still running and 105 had not begun, so both are out.
    return change.number < xmin_ || (change.number < xmax_ && !running_.contains(change.number));
}

ListChanges::ListChanges(CurrentServer server, int intervalMs) : server_(std::move(server))
{
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { onTimer(); });
}

ListChanges::~ListChanges() = default;

QtSqlAppServer* ListChanges::server() const { return dynamic_cast<QtSqlAppServer*>(server_()); }

std::unique_ptr<ListChanges> ListChanges::Follow(const CurrentServer& server)
{
    auto* sql = dynamic_cast<QtSqlAppServer*>(server());
    if (!sql)
        return nullptr;
    if (sql->Dialect().Engine() == QLatin1String("postgresql"))
        return std::make_unique<PgListChanges>(server);
    return std::make_unique<SqliteListChanges>(server);
}

} // namespace rid
