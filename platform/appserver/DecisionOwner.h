#pragma once
// Who is finishing a request's decision: one process at a time holds a
// request's turn, and the turn goes with that process however it ends (also
// killed), so that another may take the decision over only then.
//   PostgreSQL: a session advisory lock of the server connection.
//   SQLite: an open-file-description lock on one byte of a file beside the
//   database, released by the kernel when the process ends.
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace rid {

class DecisionOwner {
public:
    virtual ~DecisionOwner() = default;
    // True when this server object holds the turn (now or already); false when another does.
    virtual bool Take(int company, int caseNo) = 0;
    virtual void Release(int company, int caseNo) = 0;
    // The connection was opened anew: turns tied to the old one are gone.
    virtual void ConnectionReopened() {}

    // PostgreSQL ("postgresql") or SQLite (a database file).
    static std::unique_ptr<DecisionOwner> ForEngine(const QString& engine, const QString& database,
                                                    std::function<QSqlDatabase()> connection);

protected:
    using Key = std::pair<int, int>;
    std::set<Key> held_;
};

} // namespace rid
