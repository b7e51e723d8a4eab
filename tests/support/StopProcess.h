// Stopping a peer's process for a test of a hung server.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace ridtest {

// Every thread of the process stopped ("T" in its stat line).
inline bool AllThreadsStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return false;
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype afterName = line.lastIndexOf(')');
        if (afterName < 0 || line.mid(afterName + 2, 1) != "T")
            return false;
    }
    return true;
}

// SIGSTOP, and back once it has taken effect: a stop signal is taken by one
// of the process's threads when that thread next runs, so on a loaded machine
// the process can still answer a request for a while after kill() returned.
inline void StopWholly(qint64 pid)
{
    ::kill(pid_t(pid), SIGSTOP);
    QElapsedTimer waited;
    waited.start();
    while (!AllThreadsStopped(pid) && !waited.hasExpired(10000))
        QThread::msleep(1);
}

} // namespace ridtest
