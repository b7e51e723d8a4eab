#pragma once
// A transaction that lasts as long as its scope: begun when made, stored only
// by an explicit commit(), undone when the scope is left without one.
#include "AppServer.h"

#include <QSqlDatabase>
#include <QString>

namespace rid {

class SqlDialect;

// What a scoped transaction is run through.
class TransactionControl {
public:
    virtual ~TransactionControl() = default;
    virtual void Begin() = 0;       // raises EDatabaseError with the reason when refused
    virtual QString Commit() = 0;   // empty when stored; else the reason, and nothing stays
    virtual void Rollback() = 0;
};

class ScopedTransaction {
public:
    explicit ScopedTransaction(TransactionControl& control);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    // True when the database stored the work; otherwise Error() says why.
    [[nodiscard]] bool commit();
    // Undoes now; an error of the undo itself reaches the caller.
    void rollback();
    const QString& Error() const { return error_; }

private:
    TransactionControl& control_;
    bool open_ = false;
    QString error_;
};

// The application server's "DBManageTransaction": 0 starts, 1 confirms, 2 undoes.
class ServerTransactionControl final : public TransactionControl {
public:
    explicit ServerTransactionControl(AppServer& server) : server_(server) {}
    void Begin() override;
    QString Commit() override;
    void Rollback() override;

private:
    AppServer& server_;
};

// A Qt SQL connection's own transaction, started the engine's way.
class SqlTransactionControl final : public TransactionControl {
public:
    SqlTransactionControl(QSqlDatabase db, const SqlDialect& dialect) : db_(std::move(db)), dialect_(dialect) {}
    void Begin() override;
    QString Commit() override;
    void Rollback() override;

private:
    QSqlDatabase db_;
    const SqlDialect& dialect_;
};

} // namespace rid
