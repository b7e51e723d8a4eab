#pragma once
// The remote application server as the client datasets and the module reach
// it: named providers, row updates, and the late-bound methods EjecutarSQL
// and ExecRemoteFunction. One server object holds one database connection;
// every provider, statement and transaction of the module runs on it.
#include "ResultRows.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>

namespace rid {

// Kinds of values the datasets carry (also the declared parameter types).
enum class TFieldType { ftUnknown, ftString, ftFixedChar, ftSmallint, ftInteger, ftWord, ftFloat,
                        ftDateTime, ftMemo, ftBlob };

struct ProviderParam {
    QString name;       // e.g. "P_COD_EMPR"
    TFieldType type;    // declared type: the server binds the value with it
    QVariant value;     // null QVariant() for a null value
};

// What a provider returns: column names as the database gives them
// (PostgreSQL in lower case) and the rows, kept compactly and read as values:
// text QString, integers qlonglong, doubles double, date-times a local
// QDateTime on both engines, BLOBs QByteArray, null an invalid QVariant.
struct ProviderResult {
    QStringList columns;
    ResultRows rows;
};

// One column of a row sent back by Post.
struct UpdateColumn {
    QString name;
    TFieldType type;
    QVariant newValue;   // value to write (insert, or changed column of an update)
    QVariant oldValue;   // raw value as fetched (update only)
    bool modified;       // written by an update only when true
    bool inKey;          // pfInKey: locates the row
    bool inWhere;        // pfInWhere: checked against oldValue when the dataset has no key
};

struct UpdateRequest {
    enum class Kind { Insert, Update } kind;
    QString provider;
    QString mainTable;            // SMainTable of the dataset
    // The dataset's data columns; calculated ones never, except a calculated key
    // column, sent with modified=false and its fetched value only to locate the row.
    QVector<UpdateColumn> columns;
};

// The rows of one statement handed over a packet at a time, in the order the
// engine gives them.
class RowCursor {
public:
    enum class Outcome {
        More,      // rows remain
        End,       // every row has been handed over; nothing of the server is held
        Changed,   // the data changed since the rows before: read the list again from its start
    };
    virtual ~RowCursor() = default;
    // Appends up to `rows` further rows (every remaining one when negative) to
    // `into`, which holds the rows handed over before. Raises EDatabaseError.
    virtual Outcome FetchInto(ResultRows& into, qsizetype rows) = 0;
    // True while it keeps something of the server between packets (a
    // statement not read to its end): the rest is best taken soon, between
    // events.
    virtual bool HoldsServer() const = 0;
};

class AppServer {
public:
    virtual ~AppServer() = default;

    // Runs a provider. commandText is the client's statement for "DtsPNmTeben"
    // and the ad-hoc statement of "DtsPTemporal"; others ignore it. Raises
    // EDatabaseError with the database's message on failure.
    virtual ProviderResult Fetch(const QString& provider, const QString& commandText,
                                 const QVector<ProviderParam>& params) = 0;

    // Runs a provider as Fetch does, but reads only its first `rows` rows into
    // `first` (columns included); the cursor hands over the rest, and is null
    // when `first` already holds every row. A server that cannot read in
    // packets reads all of them.
    virtual std::unique_ptr<RowCursor> FetchFirst(const QString& provider, const QString& commandText,
                                                  const QVector<ProviderParam>& params, qsizetype rows,
                                                  ProviderResult& first)
    {
        Q_UNUSED(rows);
        first = Fetch(provider, commandText, params);
        return nullptr;
    }

    // Applies one posted row to the main table: only the columns that belong to
    // it, values bound. An update locates the row by its key columns, or by the
    // original values of its where-columns, and fails with EDatabaseError when
    // no row matches (changed or removed by another user).
    virtual void ApplyUpdate(const UpdateRequest& request) = 0;

    // Late-bound call by name with positional by-reference arguments:
    // "EjecutarSQL" (statement array, empty array, error text) and
    // "ExecRemoteFunction" ("DBManageTransaction", code array, empty array, error text).
    virtual QVariant Invoke(const QString& method, QVariantList& args) = 0;
};

// Connection settings from the load arguments.
struct ConnectionSettings {
    QString engine;    // "sqlite" or "postgresql"
    QString database;  // SQLite file path, or PostgreSQL database name
    QString hostPort;  // PostgreSQL host[:port]; empty for SQLite
    QString user;      // PostgreSQL login
    QString password;  // never logged or shown
};

// Opens a server object over Qt SQL. Raises EDatabaseError when the database
// cannot be opened.
std::unique_ptr<AppServer> CreateAppServer(const ConnectionSettings& settings);

} // namespace rid
