/*
 * Runs a Python HTTP proxy as a child process and steers it through a rule file in a temporary
 * directory. The constructor starts the child and reads its port from its standard output. Later
 * calls only replace the rule file or read the log beside it.
 */
#include "FaultProxy.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <stdexcept>

namespace ride2e {

namespace {

QString scriptPath()
{
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("http_fault_proxy.py"));
}

// Written aside and renamed, so a reader never meets half a rule. The old file goes first because
// QFile::rename does not overwrite.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the proxy's rule");
    file.close();
    QFile::remove(path);
    if (!QFile::rename(file.fileName(), path))
        throw std::runtime_error("cannot write the proxy's rule");
}

} // namespace

FaultProxy::FaultProxy(const QString& upstream)
{
    Clear();
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), {scriptPath(), upstream, dir_.File(QStringLiteral("rule"))});
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("cannot start the fault proxy");
    QByteArray line;
    // The line may come in pieces; ten seconds without output, or the child's exit, ends the wait.
    while (!line.endsWith('\n') && process_.waitForReadyRead(10000))
        line += process_.readLine();
    if (!line.startsWith("LISTENING "))
        throw std::runtime_error("the fault proxy did not start");
    QUrl url(upstream);
    // "LISTENING 40123" gives port 40123; the upstream's host and path stay.
    url.setPort(line.mid(10).trimmed().toInt());
    url_ = url.toString();
}

FaultProxy::~FaultProxy()
{
    // Closing its input comes first; a child still running after five seconds is killed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void FaultProxy::Set(const HttpFault& fault)
{
    const QJsonObject rule{{QStringLiteral("method"), fault.method}, {QStringLiteral("suffix"), fault.suffix},
                           {QStringLiteral("mode"), fault.mode},     {QStringLiteral("count"), fault.count},
                           {QStringLiteral("seconds"), fault.seconds}, {QStringLiteral("id"), ++serial_}};
    writeFile(dir_.File(QStringLiteral("rule")), QJsonDocument(rule).toJson(QJsonDocument::Compact));
}

void FaultProxy::Clear() { writeFile(dir_.File(QStringLiteral("rule")), "{}"); }

QStringList FaultProxy::Faulted() const
{
    // No log yet counts as nothing faulted.
    QFile log(dir_.File(QStringLiteral("rule.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace ride2e
