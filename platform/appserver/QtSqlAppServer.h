#pragma once
// The application server over Qt SQL: one named connection per server object,
// on which every provider, statement and transaction of its clients runs.
#include "AppServer.h"
#include "DecisionOwner.h"
#include "PreparedQueries.h"
#include "ScopedConnection.h"
#include "SqlDialect.h"
#include "SqlText.h"
#include "StatementCache.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>

namespace rid {

// Not final: a test may watch its calls from a class of its own.
class QtSqlAppServer : public AppServer {
public:
    explicit QtSqlAppServer(const ConnectionSettings& settings);
    ~QtSqlAppServer() override;
    QtSqlAppServer(const QtSqlAppServer&) = delete;
    QtSqlAppServer& operator=(const QtSqlAppServer&) = delete;

    ProviderResult Fetch(const QString& provider, const QString& commandText,
                         const QVector<ProviderParam>& params) override;
    std::unique_ptr<RowCursor> FetchFirst(const QString& provider, const QString& commandText,
                                          const QVector<ProviderParam>& params, qsizetype rows,
                                          ProviderResult& first) override;
    void ApplyUpdate(const UpdateRequest& request) override;
    QVariant Invoke(const QString& method, QVariantList& args) override;

    const SqlDialect& Dialect() const { return *dialect_; }
    // Statements kept prepared for the providers (bounded).
    qsizetype KeptStatements() const { return queries_->Kept(); }
    // The connection every call runs on, for measuring what it does.
    QSqlDatabase Database() const { return database(); }
    // What the providers' reads (Fetch) cost so far: calls and rows returned.
    struct ReadCounts {
        qint64 calls = 0;
        qint64 rows = 0;
    };
    ReadCounts Reads() const { return reads_; }

private:
    // Column names of a table, upper case → as the database spells them.
    using TableColumns = QHash<QString, QString>;

    QSqlDatabase database() const;
    // Opens the connection and its session set-up: empty, or why it failed.
    QString openConnection(QSqlDatabase& db);
    QString unreachable(const QString& reason) const;
    // A connection found dead is opened again at the next call outside a
    // transaction, on whichever server accepts writes then, tried for the
    // user action's reconnect window; inside one the work is gone, and the
    // call fails.
    void checkConnection();
    // A lock wait given up is the whole action's (UserAction).
    void noteIfBusy(const QString& message);
    void keepLockWaitOfAction();
    // After a failure: true (and the message set) when the connection is gone.
    bool noteIfLost();
    template <typename Work> auto guarded(Work&& work);
    ProviderResult fetch(const QString& provider, const QString& commandText, const QVector<ProviderParam>& params);
    // The provider's statement as the engine runs it, and its bound values.
    std::pair<QString, QVariantList> call(const QString& provider, const QString& commandText,
                                          const QVector<ProviderParam>& params);
    std::unique_ptr<RowCursor> listCursor(const QString& text, const QVariantList& values, qsizetype rows,
                                          ProviderResult& first);
    void dropListConnection();
    void applyUpdate(const UpdateRequest& request);
    const TableColumns& columnsOf(const QString& table);
    QVariant ejecutarSql(QVariantList& args);
    QVariant execRemoteFunction(QVariantList& args);
    QVariant manageTransaction(int code, QString& error);
    QVariant decisionOwner(const QVariantList& codes, QString& error);

    std::unique_ptr<SqlDialect> dialect_;
    ConnectionSettings settings_;   // to open the connection again; the password goes nowhere else
    ScopedConnection connection_;
    std::unique_ptr<PreparedQueries> queries_;
    StatementCache<PositionalStatement> positional_{PreparedQueries::kCapacity};
    QHash<QString, TableColumns> tables_;
    bool inTransaction_ = false;
    bool lost_ = false;
    bool reopening_ = false;   // a call made while the wait panel beats meets the reopening under way
    QString lostMessage_;
    QString reopenFailure_;     // why the last reopening failed
    bool lockWaitCut_ = false;  // the session's lock wait made nil for the action
    std::unique_ptr<DecisionOwner> owner_;
    ReadCounts reads_;
    // PostgreSQL: a list read in packets keeps its statement under way, read
    // as far as the dataset asked, on a connection of the lists' own, so that
    // decisions and look-ups go on on the main one meanwhile. Opened at the
    // first such list.
    std::unique_ptr<ScopedConnection> listConnection_;
    std::unique_ptr<PreparedQueries> listQueries_;
};

} // namespace rid
