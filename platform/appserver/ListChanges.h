#pragma once
// The request list's changes made by any session, as they commit, for a
// screen that follows them. PostgreSQL tells them on the server object's own
// connection (LISTEN RID_COLA, the rules' triggers); SQLite is asked about
// twice a second whether its file changed (PRAGMA data_version) and then for
// the rows of NM_TECAM after the last one read. Runs on the UI thread, by a
// timer of its own.
#include "AppServer.h"

#include <QObject>
#include <QTimer>
#include <QVector>
#include <functional>
#include <memory>

namespace rid {

class QtSqlAppServer;

// How many requests of a company the list lists, how many of them are in
// process and how many have a notification owed; a change carries what it
// moves them by.
struct ListCounts {
    qint64 solicitudes = 0;
    qint64 enTramite = 0;
    qint64 correos = 0;
    bool operator==(const ListCounts&) const = default;
    ListCounts& operator+=(const ListCounts& o)
    {
        solicitudes += o.solicitudes;
        enTramite += o.enTramite;
        correos += o.correos;
        return *this;
    }
};

// One request changed (with its case), and how the change moves its company's counts.
struct ListChange {
    int empresa = 0;
    int rmtTebe = 0;
    int casCont = 0;
    ListCounts counts;
};

class ListChanges : public QObject {
    Q_OBJECT
public:
    // The server is asked for at every reading: one put in its place (a
    // connection opened again) is followed from then on, and what came
    // meanwhile is told as lost(). Null for a server that is not over a
    // database of its own.
    using CurrentServer = std::function<AppServer*()>;
    static std::unique_ptr<ListChanges> Follow(const CurrentServer& server);
    ~ListChanges() override;

    // From now on: what committed before is not told.
    virtual void Start() = 0;
    // Reads what has come now (the timer does so too). Raises nothing: a
    // failure to read is told as lost().
    virtual void Poll() = 0;

signals:
    void changed(const QVector<rid::ListChange>& changes);
    // Changes may have been missed (the connection was opened again, or the
    // log moved on past the last one read): what depends on them is read anew.
    void lost();

protected:
    ListChanges(CurrentServer server, int intervalMs);
    virtual void onTimer() = 0;
    // The server over a database now; null while there is none.
    QtSqlAppServer* server() const;
    QTimer timer_;

private:
    CurrentServer server_;
};

} // namespace rid
