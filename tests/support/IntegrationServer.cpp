/*
 * Runs the integration server binary as a child process and gives tests control over it. The
 * constructor prepares the folder, the PAM service and, for HTTPS, a certificate, then calls
 * Start, which learns the port from the server's first output line. Documents and the refusal
 * switch go through further runs of the same binary, while results are read straight from the
 * files under the storage folder. Secret, port and storage stay the same across Stop and Start, so
 * clients set up earlier still fit after a restart.
 */
#include "IntegrationServer.h"

#include "StopProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <stdexcept>

#include <fcntl.h>
#include <csignal>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ridtest {

namespace {

std::runtime_error error(const QString& text) { return std::runtime_error(text.toStdString()); }

QString randomSecret()
{
    // 24 bytes are filled as six 32-bit words and give 48 hex digits; the size must stay a
    // multiple of 4.
    QByteArray bytes(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

QProcessEnvironment clientEnvironment(const QString& secret, const QString& caFile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inherited settings are dropped or replaced, so that the machine's own environment cannot
    // decide which secret or certificate is used.
    env.remove(QStringLiteral("RIDODARA_INTEGRATION_SECRET_FILE"));
    env.insert(QStringLiteral("RIDODARA_INTEGRATION_SECRET"), secret);
    if (caFile.isEmpty())
        env.remove(QStringLiteral("RIDODARA_INTEGRATION_CAFILE"));
    else
        env.insert(QStringLiteral("RIDODARA_INTEGRATION_CAFILE"), caFile);
    return env;
}

// Without a /tmp of their own, pam_wrapper processes must not start together
// (PamWrapper.h): the server starts holding the shared lock, unless this
// process itself runs under pam_wrapper and so under its parent's hold of it.
class PamStartLock {
public:
    PamStartLock()
    {
        if (PamWrapper::Active() || PrivateTmp::Possible())
            return;
        // Close-on-exec keeps the lock out of the server; an inherited copy would hold it for as
        // long as the server runs.
        fd_ = open("/tmp/rid-pam-wrapper.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
            throw error(QStringLiteral("cannot take the pam_wrapper lock"));
    }
    ~PamStartLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    PamStartLock(const PamStartLock&) = delete;
    PamStartLock& operator=(const PamStartLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

IntegrationServer::IntegrationServer() : IntegrationServer(Options{}) {}

// tmp_ is built from the paths of dir_ and pam_, so both must stay declared before it in the
// class.
IntegrationServer::IntegrationServer(const Options& options)
    : options_(options),
      dir_(QDir::tempPath() + QStringLiteral("/rid-integration-XXXXXX")),
      tmp_({dir_.path(), pam_.Folder()}),
      secret_(randomSecret())
{
    if (!dir_.isValid())
        throw error(QStringLiteral("cannot create the integration server's folder"));
    if (options_.pamStack.isEmpty())
        pam_.AddMatrixService(kPamService);
    else
        pam_.AddService(kPamService, options_.pamStack);
    // The certificate is self-signed, so the one file serves both as the server's certificate and
    // as the CA that clients trust.
    if (options_.https) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), dir_.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), CaFile(),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=ridodara-test"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + options_.certAltName});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            throw error(QStringLiteral("openssl could not make the test certificate"));
    }
    // Appending keeps the log of earlier runs when the server is started again.
    process_.setStandardErrorFile(dir_.filePath(QStringLiteral("server.log")), QIODevice::Append);
    // The server goes with the test program, however that ends.
    process_.setChildProcessModifier([this] {
        // Runs in the child between fork and exec, so neither the death signal nor the change of
        // /tmp touches the test program.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        tmp_.Enter();
    });
    Start();
}

IntegrationServer::~IntegrationServer() { Stop(); }

void IntegrationServer::AddAccount(const QString& user, const QString& password)
{
    pam_.AddAccount(user, password, kPamService);
}

QString IntegrationServer::Url() const
{
    const QString host = options_.listen.contains(QLatin1Char(':')) ? QLatin1Char('[') + options_.listen + QLatin1Char(']')
                                                                    : options_.listen;
    return QStringLiteral("%1://%2:%3/integracion")
        .arg(options_.https ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(port_);
}

QString IntegrationServer::CaFile() const { return options_.https ? dir_.filePath(QStringLiteral("cert.pem")) : QString(); }

rid::integration::ClientSettings IntegrationServer::SettingsForClient() const
{
    return rid::integration::ClientSettings::For(secret_, CaFile());
}

QString IntegrationServer::Storage() const { return dir_.filePath(QStringLiteral("storage")); }

QString IntegrationServer::Binary() { return QStringLiteral(RID_INTEGRATION_SERVER); }

void IntegrationServer::Start()
{
    if (Running())
        return;
    QProcessEnvironment env = clientEnvironment(secret_, QString());
    for (const auto& [name, value] : pam_.Environment())
        env.insert(name, value);
    process_.setProcessEnvironment(env);
    // On the first start port_ is 0, which lets the system choose a free port; later starts pass
    // the number learned then.
    QStringList args{QStringLiteral("serve"), QStringLiteral("--storage"), Storage(), QStringLiteral("--listen"),
                     options_.listen, QStringLiteral("--port"), QString::number(port_),
                     QStringLiteral("--pam-service"), kPamService};
    args << options_.serverArguments;
    if (options_.https)
        args << QStringLiteral("--cert") << CaFile() << QStringLiteral("--key") << dir_.filePath(QStringLiteral("key.pem"));
    // Held until Start returns, and so past the LISTENING line: another process wanting the lock
    // waits until this server is up or has failed.
    PamStartLock lock;
    process_.start(Binary(), args);
    if (!process_.waitForStarted(10000))
        throw error(QStringLiteral("cannot start ") + Binary());
    QByteArray line;
    // The line may arrive in pieces; 10 seconds without output, or the server's end, stops the
    // loop.
    while (!line.endsWith('\n') && process_.waitForReadyRead(10000))
        line += process_.readLine();
    if (!line.startsWith("LISTENING ")) {
        Stop();
        throw error(QStringLiteral("the integration server did not start: ") + Log());
    }
    // "LISTENING " is 10 characters long, so "LISTENING 40123" leaves 40123.
    port_ = line.mid(10).trimmed().toInt();
}

void IntegrationServer::Freeze()
{
    if (!Running())
        return;
    StopWholly(process_.processId());
}

void IntegrationServer::Thaw()
{
    if (Running())
        ::kill(pid_t(process_.processId()), SIGCONT);
}

void IntegrationServer::Stop()
{
    // Compared with NotRunning instead of using Running(), so that a process still starting is
    // stopped too.
    if (process_.state() == QProcess::NotRunning)
        return;
    // A frozen process would not act on SIGTERM until continued, and the wait below would run out.
    Thaw();
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool IntegrationServer::Running() const { return process_.state() == QProcess::Running; }

// Runs the binary as a command-line tool and waits for it, so its effect is in place on return. It
// gets the secret and CA but no PAM variables; its merged output becomes the error text.
void IntegrationServer::run(const QStringList& arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(clientEnvironment(secret_, CaFile()));
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(Binary(), arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        throw error(QStringLiteral("ridodara-integration-server %1 failed: %2")
                        .arg(arguments.value(0), QString::fromUtf8(tool.readAll())));
}

void IntegrationServer::PutDocument(const DocKey& key, const QByteArray& bytes, const QString& fileName)
{
    // The file is removed when this method returns, which is late enough because run waits for the
    // tool to end.
    QTemporaryFile file(dir_.filePath(QStringLiteral("put-XXXXXX")));
    // Flushed because another process reads the file by name and cannot see what is still in this
    // one's buffer.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        throw error(QStringLiteral("cannot write the document to put"));
    run({QStringLiteral("put"), QStringLiteral("--url"), Url(), QStringLiteral("--company"), QString::number(key.company),
         QStringLiteral("--employee"), QString::number(key.employee), QStringLiteral("--record"),
         QString::number(key.record), QStringLiteral("--program"), key.program, QStringLiteral("--name-encoded"),
         QString::fromLatin1(fileName.toUtf8().toPercentEncoding()),
         file.fileName()});
}

// Takes the storage folder instead of the URL, unlike put.
void IntegrationServer::SetRefuseLoads(bool refused)
{
    run({QStringLiteral("refuse-loads"), QStringLiteral("--storage"), Storage(),
         refused ? QStringLiteral("on") : QStringLiteral("off")});
}

QString IntegrationServer::keyFolder(const DocKey& key) const
{
    // Company 1, employee 20, record 3 and the default program give 1/20/3/ZNmBensf under the
    // storage folder.
    return QStringLiteral("%1/%2/%3/%4/%5").arg(Storage()).arg(key.company).arg(key.employee).arg(key.record).arg(key.program);
}

bool IntegrationServer::HasUpload(const DocKey& key) const
{
    return QFile::exists(keyFolder(key) + QStringLiteral("/upload.bin"));
}

std::optional<QByteArray> IntegrationServer::Settled(const DocKey& key) const
{
    QFile file(keyFolder(key) + QStringLiteral("/settled.bin"));
    // No file gives nullopt, which keeps "not settled" apart from a settled document of zero
    // bytes.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QJsonObject IntegrationServer::SettledInfo(const DocKey& key) const
{
    QFile file(keyFolder(key) + QStringLiteral("/settled.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Content that is not a JSON object also gives an empty object, just as a missing file does.
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString IntegrationServer::Log() const
{
    QFile file(dir_.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace ridtest
