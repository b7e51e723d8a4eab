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

// A company's counts of what the list lists ("Todas", "En trámite", "Correo
// pendiente"), or how a change moves them.
struct ListCounts {
    qint64 Solicitudes = 0;
    qint64 EnTramite = 0;
    qint64 CorreosPendientes = 0;
    bool operator==(const ListCounts&) const = default;
    ListCounts& operator+=(const ListCounts& o)
    {
        Solicitudes += o.Solicitudes;
        EnTramite += o.EnTramite;
        CorreosPendientes += o.CorreosPendientes;
        return *this;
    }
};

// One request changed (with its case), and how the change moves its company's counts.
struct ListChange {
    int empresa = 0;
    int rmtTebe = 0;
    int casCont = 0;
    ListCounts counts;
    qint64 number = 0;   // SQLite: its place in the log; PostgreSQL: its transaction's id
};

// What a read saw of the changes (the list's counts read it with them):
// SQLite, the number of the last change logged; PostgreSQL, the read's
// snapshot ("xmin:xmax:xip,…"). A change it includes is in what was read.
class ListChangeMark {
public:
    explicit ListChangeMark(const QString& text);
    bool Includes(const ListChange& change) const;

private:
    qint64 xmin_ = 0;   // SQLite: the last number; everything up to it is in
    qint64 xmax_ = 0;   // PostgreSQL: from here on, nothing is in
    QVector<qint64> running_;   // PostgreSQL: below xmax, still running then
    bool snapshot_ = false;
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
