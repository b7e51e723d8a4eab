/*
 * Runs the SMTP server script as a child process for one test and gives the test what that server
 * saw. The constructor turns the options into command-line arguments, starts the script and takes
 * the port from what it prints. After that the two sides meet in the spool folder: mails and
 * events are read from files there, afresh on each call, so a test should wait for the connections
 * to close before it counts them. The certificates come from a test CA made with openssl on first
 * use and shared by the servers of the program.
 */
#include "SmtpServer.h"

#include "StopProcess.h"

#include <csignal>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QElapsedTimer>
#include <stdexcept>

namespace rid::test {

namespace {

QString scriptPath() { return QStringLiteral(RID_SMTP_SERVER_SCRIPT); }

// Output and errors are merged so that the exception can quote what the tool said. A tool still
// running after 30 s counts as failed, and the QProcess destructor kills it.
void run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error((program + ' ' + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAll())).toStdString());
}

// CA, certificates and keys made once per test program with the openssl tool.
class Certificates {
public:
    // The CA comes first because leaf() and dated() sign with ca.pem and ca.key. File names are
    // relative: they resolve through the working folder given to run().
    Certificates()
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder for certificates");
        const QString d = dir_.path();
        // Without -nodes openssl would ask for a pass phrase for the key, and nobody is there to
        // type it.
        const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        run("openssl", QStringList{"req", "-x509"} + key +
                           QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=RIdOdara Test CA"},
            d);
        leaf("trusted", "DNS:localhost,IP:127.0.0.1");
        leaf("other", "DNS:otro.example");
        // The times read year, month, day, hour, minute, second in UTC: this one is valid from 1
        // to 2 January 2020.
        dated("expired", "20200101000000Z", "20200102000000Z");
        dated("notyet", "20990101000000Z", "20990102000000Z");
        // It carries the same names as the trusted one, so a client can object only to its issuer.
        run("openssl", QStringList{"req", "-x509"} + key +
                           QStringList{"-keyout", "selfsigned.key", "-out", "selfsigned.pem", "-days", "2",
                                       "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
            d);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    // Makes a key and a signing request, then has the CA sign it. The subject is just the file's
    // name, so a match with the host rests on the subjectAltName in the extensions file.
    void leaf(const QString& name, const QString& san)
    {
        const QString d = dir_.path();
        QFile ext(dir_.filePath(name + ".ext"));
        if (!ext.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write certificate extensions");
        ext.write(("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n").toUtf8());
        ext.close();
        run("openssl", {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name},
            d);
        run("openssl", {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
            d);
    }
    // Issued by the CA for this machine, valid only between the two times.
    void dated(const QString& name, const QString& from, const QString& to)
    {
        // The "ca" command takes explicit start and end dates, where the x509 call in leaf()
        // counts its days from now. In exchange it needs a settings file, an index and a serial,
        // kept apart for each name.
        const QString d = dir_.path();
        QFile conf(dir_.filePath(name + ".cnf"));
        QFile index(dir_.filePath(name + ".index"));
        if (!conf.open(QIODevice::WriteOnly) || !index.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the CA's settings");
        conf.write(("[ca]\ndefault_ca = d\n[d]\ndatabase = " + name + ".index\nnew_certs_dir = .\nserial = " + name
                    + ".serial\ndefault_md = sha256\npolicy = p\nunique_subject = no\n"
                      "[p]\ncommonName = supplied\n[x]\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n"
                      "basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n")
                       .toUtf8());
        conf.close();
        // Opening the index for writing was enough: "openssl ca" wants the file to exist, and an
        // empty one means nothing issued yet.
        index.close();
        QFile serial(dir_.filePath(name + ".serial"));
        if (!serial.open(QIODevice::WriteOnly) || serial.write("1000\n") != 5)
            throw std::runtime_error("cannot write the CA's serial");
        serial.close();
        run("openssl", {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=localhost"},
            d);
        // -batch signs without asking for confirmation, and the section "x" of the settings
        // supplies the extensions.
        run("openssl", {"ca", "-batch", "-notext", "-config", name + ".cnf", "-extensions", "x", "-cert", "ca.pem",
                        "-keyfile", "ca.key", "-in", name + ".csr", "-out", name + ".pem", "-startdate", from,
                        "-enddate", to},
            d);
    }
    QTemporaryDir dir_;
};

// Built by the first server or CaFile() call and kept until the program ends, so the paths handed
// out stay good. If the constructor throws, the next call tries again.
const Certificates& certificates()
{
    static const Certificates c;
    return c;
}

// A file that cannot be read or parsed gives an empty object, whose fields then read as empty
// strings, false or empty lists.
QJsonObject readJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const auto& item : v.toArray())
        out << item.toString();
    return out;
}

} // namespace

SmtpServer::SmtpServer() : SmtpServer(Options{}) {}

// Returns only once the script has printed its port. On failure it must end the process itself, as
// the destructor does not run for a constructor that throws.
SmtpServer::SmtpServer(const Options& o)
{
    if (!spool_.isValid())
        throw std::runtime_error("no temporary folder for the SMTP spool");
    QStringList args{scriptPath(), "--spool", spool_.path(), "--user", o.user, "--password", o.password};
    const auto& c = certificates();
    // The name picks a pair of files: Expired gives expired.pem and expired.key. None gives a null
    // name, and no certificate is passed.
    const char* name = o.certificate == Certificate::Trusted      ? "trusted"
                       : o.certificate == Certificate::SelfSigned ? "selfsigned"
                       : o.certificate == Certificate::OtherName  ? "other"
                       : o.certificate == Certificate::Expired    ? "expired"
                       : o.certificate == Certificate::NotYetValid ? "notyet"
                                                                  : nullptr;
    if (name)
        args << "--cert" << c.path(QString::fromLatin1(name) + ".pem") << "--key" << c.path(QString::fromLatin1(name) + ".key");
    for (const auto& r : o.refusedRecipients)
        args << "--refuse" << r;
    for (const auto& m : o.excludedMechanisms)
        args << "--exclude-mech" << m;
    if (!o.requireAuth)
        args << "--no-auth";
    if (o.implicitTls)
        args << "--implicit-tls";
    if (o.afterData != Options::AfterData::Answer)
        args << "--drop-after-data" << (o.afterData == Options::AfterData::DropKeeping ? "keep" : "discard");
    if (o.muteAfterQuit)
        args << "--mute-after-quit";
    // Port 0 is left out of the arguments. Either way port_ is set from what the server reports.
    if (o.port)
        args << "--port" << QString::number(o.port);
    args << "--listen" << o.listen;
    // Errors go to a file of their own, so they cannot mix with the port line on standard output
    // and can be quoted if the start fails.
    process_.setStandardErrorFile(QDir(spool_.path()).filePath(QStringLiteral("server.log")));
    // Debian's own interpreter: it is the one that has python3-aiosmtpd.
    process_.start(QStringLiteral("/usr/bin/python3"), args);
    QByteArray line;
    QElapsedTimer t;
    t.start();
    // Waits in steps of 200 ms for a whole line, and gives up after 15 s or as soon as the process
    // has ended or could not start.
    while (!line.contains('\n') && t.elapsed() < 15000 && process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(200);
        line += process_.readAllStandardOutput();
    }
    bool ok = false;
    // The whole output must be one number: "40123\n" gives 40123. Empty output, from a time-out or
    // an early end, leaves ok false.
    port_ = line.trimmed().toUShort(&ok);
    if (!ok) {
        process_.kill();
        process_.waitForFinished(5000);
        QFile log(QDir(spool_.path()).filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        throw std::runtime_error("SMTP test server did not start: " + log.readAll().toStdString());
    }
}

void SmtpServer::Freeze() { ridtest::StopWholly(process_.processId()); }

// SIGCONT changes nothing for a process that is not stopped, so the destructor can send it without
// knowing whether Freeze() was called.
void SmtpServer::Thaw() { ::kill(pid_t(process_.processId()), SIGCONT); }

SmtpServer::~SmtpServer()
{
    // A stopped process does not act on SIGTERM until it is continued; without this, terminate()
    // would use up its 5 s and the kill would follow.
    Thaw();
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString SmtpServer::CaFile() { return certificates().path(QStringLiteral("ca.pem")); }

QVector<ReceivedMail> SmtpServer::Messages() const
{
    QVector<ReceivedMail> out;
    const QDir dir(spool_.path());
    // Sorted by file name, so repeated calls give the same order.
    for (const QString& file : dir.entryList({"mail-*.json"}, QDir::Files, QDir::Name)) {
        const QJsonObject j = readJson(dir.filePath(file));
        ReceivedMail m;
        m.mailFrom = j["mail_from"].toString();
        m.rcptTos = strings(j["rcpt_tos"]);
        m.tls = j["tls"].toBool();
        m.login = j["login"].toString();
        m.subject = j["subject"].toString();
        m.fromName = j["from_name"].toString();
        m.fromAddress = j["from_address"].toString();
        m.to = strings(j["to"]);
        m.date = j["date"].toString();
        m.messageId = j["message_id"].toString();
        m.contentType = j["content_type"].toString();
        m.charset = j["charset"].toString();
        m.body = j["body"].toString();
        // The raw message travels as base64 because JSON strings cannot hold arbitrary bytes.
        m.raw = QByteArray::fromBase64(j["raw"].toString().toLatin1());
        out << m;
    }
    return out;
}

QVector<QJsonObject> SmtpServer::Events() const
{
    QVector<QJsonObject> out;
    QFile f(QDir(spool_.path()).filePath(QStringLiteral("events.jsonl")));
    // No file yet means no events, not an error.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Text that ends in a newline leaves an empty last piece after the split, which is skipped.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

QVector<QJsonObject> SmtpServer::Events(const QString& kind) const
{
    QVector<QJsonObject> out;
    for (const auto& e : Events())
        if (e["event"].toString() == kind)
            out << e;
    return out;
}

// Three "connect" and two "disconnect" events give 1.
int SmtpServer::OpenConnections() const { return int(Events("connect").size() - Events("disconnect").size()); }

// Looks every 20 ms, and at least once even with a time-out of 0. It also returns true when no
// client has connected yet, so call it after the sending, not before.
bool SmtpServer::WaitUntilIdle(int timeoutMs) const
{
    QElapsedTimer t;
    t.start();
    while (OpenConnections() > 0) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace rid::test
