#pragma once
// Runs the queries of one open connection, each statement prepared once by its
// text and kept (bounded) for the next run: a provider read again and again
// costs its execution only. SQLite goes through SQLite itself on the
// connection's handle, PostgreSQL through libpq on the connection's handle.
#include "AppServer.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <memory>

struct sqlite3;

namespace rid {

class PreparedQueries {
public:
    static constexpr qsizetype kCapacity = 64;

    virtual ~PreparedQueries() = default;

    // Runs a query whose parameters are '?' marks with the bound values and
    // returns its columns and rows (see ProviderResult).
    // Raises EDatabaseError with the database's message.
    virtual ProviderResult Select(const QString& text, const QVariantList& values) = 0;

    // Runs the query for its first `rows` rows (see AppServer::FetchFirst);
    // null when they were all. A cursor outliving Clear or this object fails
    // its next fetch instead of touching the connection.
    virtual std::unique_ptr<RowCursor> Cursor(const QString& text, const QVariantList& values, qsizetype rows,
                                              ProviderResult& first) = 0;
    // Runs any other statement the same way, kept prepared as well (on
    // PostgreSQL one round trip once prepared); rows it returns are dropped.
    // Returns the rows it changed. Raises as Select does.
    virtual qint64 Execute(const QString& text, const QVariantList& values) = 0;

    // Lets every kept statement go: before the connection closes, and after
    // this connection changed the schema.
    virtual void Clear() = 0;

    virtual qsizetype Kept() const = 0;
};

// Reads through SQLite itself: the Qt driver's per-value copies cost more than
// the statement, and DATETIME columns (text in the dialect's form) are known
// by their declared type.
std::unique_ptr<PreparedQueries> SqlitePreparedQueries(const QSqlDatabase& db, qsizetype capacity);
// Reads through libpq with results in binary form: numbers and date-times
// arrive as the server keeps them, with no text to parse. Statements are
// prepared on the server, keyed by their text and the kinds of the values.
std::unique_ptr<PreparedQueries> PgPreparedQueries(const QSqlDatabase& db, qsizetype capacity);
// Said once on a PostgreSQL connection that serves lists, as for a cursor:
// plans that give their first rows soon (no hash join built over a whole
// table, no compiling before the first row).
inline constexpr char kPgListSessionSettings[] = "SET enable_hashjoin = off; SET jit = off";

// The SQLite handle of an open QSQLITE connection; EDatabaseError when closed.
sqlite3* SqliteHandle(const QSqlDatabase& db);

} // namespace rid
