#include "ChildProcess.h"

#include <QProcessEnvironment>

namespace ridtest {

ChildProcess::ChildProcess(const QString& program, const QStringList& arguments,
                           const QMap<QString, QString>& environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    process_.setProcessEnvironment(env);
    // Only standard output is captured; errors go to the test's own stderr and cannot be mistaken
    // for the ready line.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, arguments);
}

ChildProcess::~ChildProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool ChildProcess::Ready(const QByteArray& readyLine, int timeoutMs)
{
    // The timeout applies to each wait, so output arriving without a line end starts it again.
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(timeoutMs))
            return false;
    return process_.readLine().trimmed() == readyLine;
}

void ChildProcess::Start()
{
    process_.write("\n");
    // Written now: a write waits in QProcess's buffer until its event loop runs.
    process_.waitForBytesWritten(5000);
}

void ChildProcess::Kill()
{
    process_.kill();
    process_.waitForFinished(5000);
}

QString ChildProcess::Output(int timeoutMs)
{
    // An end the event loop has already seen makes waitForFinished answer
    // false at once: that child ended, with its output read.
    if (Running() && !process_.waitForFinished(timeoutMs))
        return {};
    return QString::fromUtf8(process_.readAll()).trimmed();
}

QString ChildProcess::Ending() const
{
    if (Running())
        return QStringLiteral("still running");
    if (process_.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crashed");
    return QStringLiteral("exit code %1").arg(process_.exitCode());
}

} // namespace ridtest
