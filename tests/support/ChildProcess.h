#pragma once
// A helper process of a test that works in step with others: started with its
// arguments and extra environment, it says a line ("listo") when ready, waits
// for one line on its input (the common start signal) and ends with a line of
// its own. Killed if still running when this goes.
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ridtest {

class ChildProcess {
public:
    ChildProcess(const QString& program, const QStringList& arguments, const QMap<QString, QString>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for its first line; true when it is the ready line.
    bool Ready(const QByteArray& readyLine = QByteArrayLiteral("listo"), int timeoutMs = 60000);
    // The start signal: one line, written at once (not left in a buffer).
    void Start();
    // Ends it at once (SIGKILL), as a crash or kill -9 would.
    void Kill();
    // Whether the test process has not yet seen it end.
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    // How it ended, for a failure's message: "exit code N", "crashed", "still running".
    QString Ending() const;
    // What it wrote after the ready line, trimmed, once it has ended; empty
    // when it did not end in time.
    QString Output(int timeoutMs = 240000);

private:
    QProcess process_;
};

} // namespace ridtest
