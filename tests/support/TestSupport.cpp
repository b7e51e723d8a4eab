/*
 * Supplies tests with throwaway databases, certificates and network namespaces. A PgCluster either
 * starts its own PostgreSQL server in a temporary folder, with a standby if asked, or attaches to
 * one that another program left running with SaveAndKeep(). Who started the server decides the
 * clean-up: an owner stops it and removes the folder, while an attached program drops just the
 * databases it reserved. TestDatabases picks the cluster (the one set by UsingPgCluster, else the
 * shared one) and gives out names unique to the process. New PostgreSQL databases are copies of
 * templates built once per cluster.
 */
#include "TestSupport.h"

#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "ScopedConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace rid::test {

namespace {

const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
// The superuser that initdb creates. It has no password, so it signs in through the server's
// socket folder, where local connections are trusted.
const QString kAdmin = QStringLiteral("rid_admin");
// Names the environment variable that holds the path of the file written by SaveAndKeep();
// Shared() reads it.
const char* const kRunCluster = "RIDODARA_TEST_PG_CLUSTER";

// Failures leave here as std::runtime_error, the type that the retry loops and Attach() catch.
[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// Six 32-bit numbers, each padded to 8 hex digits, make 48 characters: 0x1f is added as
// "0000001f".
QString randomSecret()
{
    QString s;
    for (int i = 0; i < 6; ++i)
        s += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, QLatin1Char('0'));
    return s;
}

// Removes the folder of a cluster that failed half-way or has been stopped.
void removeTree(const QString& path)
{
    // QDir takes an empty path for the working folder, which must not be deleted. StopSaved()
    // relies on this check when it clears root_.
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

// Clusters whose test program died without stopping them (killed on a
// time-out, crashed): stopped and removed by the next program that starts one.
void reapOrphanClusters(bool asPostgres)
{
    const QDir tmp(QDir::tempPath());
    for (const QString& name : tmp.entryList({QStringLiteral("rid-pg-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString root = tmp.filePath(name);
        QFile owner(root + QStringLiteral("/owner.pid"));
        // A folder without a readable owner.pid may be one that another program is just creating,
        // so it is left alone.
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const pid_t pid = owner.readAll().trimmed().toInt(&ok);
        // Signal 0 only asks whether the process exists. Success means it is alive, and EPERM that
        // it is alive under another account; ESRCH alone proves it gone.
        if (!ok || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        QStringList args{kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), root + QStringLiteral("/data"),
                         QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")};
        QString program = args.takeFirst();
        if (asPostgres) {
            args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args;
            program = QStringLiteral("runuser");
        }
        QProcess p;
        p.setWorkingDirectory(QDir::tempPath());
        p.start(program, args);
        // The result is not looked at: pg_ctl also fails when the server died along with its
        // program, and then only the folder is left to remove.
        p.waitForFinished(30000);
        removeTree(root);
    }
}

// Runs a tool to its end: std::runtime_error with what it said when it fails.
void runTool(const QString& program, const QStringList& args, const QString& dir = {})
{
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("Falló %1 %2: %3").arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll())));
}

// The account that owns and runs a cluster started by root.
const passwd& postgresAccount()
{
    // getpwnam() returns storage of the C library that a later look-up may overwrite, so callers
    // use the fields at once and do not keep the reference.
    const passwd* pw = ::getpwnam("postgres");
    if (!pw)
        fail(QStringLiteral("No existe la cuenta postgres para ejecutar el servidor"));
    return *pw;
}

// A file of the server's own (its key must be private to it).
void handOver(const QString& from, const QString& to, bool asPostgres)
{
    // QFile::copy() does not overwrite, so an existing file has to go first.
    QFile::remove(to);
    if (!QFile::copy(from, to) || !QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner))
        fail(QStringLiteral("No se pudo copiar %1 en %2").arg(from, to));
    // A copy made by root belongs to root, and with access for its owner alone the server, running
    // as postgres, could not read it.
    if (asPostgres && ::chown(QFile::encodeName(to).constData(), postgresAccount().pw_uid, postgresAccount().pw_gid) != 0)
        fail(QStringLiteral("No se pudo entregar %1 a postgres").arg(to));
}

// Creates the file when it is missing and otherwise keeps what is there: the rules initdb wrote to
// pg_hba.conf stay in force. A short write counts as a failure.
void appendTo(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::Append) || f.write(text) != text.size())
        fail(QStringLiteral("No se pudo escribir en %1").arg(path));
}

// InOwnNetwork() sets this variable for the child it starts. Its presence tells the program that
// it is already inside the namespace.
const char* const kOwnNetwork = "RID_TEST_OWN_NETWORK";

// Not owned. While it is null, TestDatabases uses PgCluster::Shared().
PgCluster* usedCluster = nullptr;   // UsingPgCluster's

// Ends the shared cluster in TearDown(), which gtest calls within RUN_ALL_TESTS. The application
// object still exists then, and the PgCluster destructor needs it to drop databases through Qt.
class PgEnvironment : public ::testing::Environment {
public:
    std::unique_ptr<PgCluster> cluster;
    void TearDown() override { cluster.reset(); }
};

} // namespace

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/rid-test-XXXXXX"))
{
    if (!dir_.isValid())
        fail(QStringLiteral("No se pudo crear una carpeta temporal: %1").arg(dir_.errorString()));
    path_ = dir_.path();
}

// Makes a CA valid for two days, with a key that has no pass phrase so that openssl does not
// prompt. Issue() signs with the two files left here.
TestCa::TestCa()
{
    runTool(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=RIdOdara Test CA")},
            dir_.Path());
}

TestCa::Issued TestCa::Issue(const QString& name, const QString& subjectAltNames) const
{
    appendTo(dir_.File(name + QStringLiteral(".ext")),
             ("subjectAltName=" + subjectAltNames + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n").toUtf8());
    runTool(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
             QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
            dir_.Path());
    runTool(QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
             QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), name + QStringLiteral(".pem"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), name + QStringLiteral(".ext")},
            dir_.Path());
    return {dir_.File(name + QStringLiteral(".pem")), dir_.File(name + QStringLiteral(".key"))};
}

// Works in a fixed order: folder, owner mark, initdb, settings, start, role and database, standby.
// From the moment the folder exists everything runs inside the try block, because the destructor
// does not run when a constructor throws.
PgCluster::PgCluster(const Options& options)
{
    if (!QFile::exists(kPgBin + QStringLiteral("initdb")))
        fail(QStringLiteral("PostgreSQL 15 no está instalado (%1initdb); ejecute setup.sh").arg(kPgBin));

    // As root, run() passes each server tool through runuser to the postgres account.
    asPostgres_ = ::geteuid() == 0;
    reapOrphanClusters(asPostgres_);

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/rid-pg-XXXXXX"));
    if (!dir.isValid())
        fail(QStringLiteral("No se pudo crear la carpeta del servidor PostgreSQL"));
    // The local QTemporaryDir would delete the folder at the end of the constructor. From here on
    // the catch block or the destructor removes it.
    dir.setAutoRemove(false);
    root_ = dir.path();
    data_ = root_ + QStringLiteral("/data");

    try {
        {
            // Written before the server exists, so that a program killed at any later point leaves
            // a folder that reapOrphanClusters() can recognise.
            QFile owner(root_ + QStringLiteral("/owner.pid"));
            if (owner.open(QIODevice::WriteOnly))
                owner.write(QByteArray::number(::getpid()));
        }
        // PostgreSQL refuses to run as root: the folder and the server then belong to "postgres".
        if (asPostgres_) {
            const passwd& pw = postgresAccount();
            if (::chown(QFile::encodeName(root_).constData(), pw.pw_uid, pw.pw_gid) != 0)
                fail(QStringLiteral("No se pudo entregar la carpeta %1 a postgres").arg(root_));
        }
        // Connections through the socket need no password, while those over TCP must give one.
        // --no-sync skips flushing to disk, as the data is thrown away afterwards.
        run({kPgBin + QStringLiteral("initdb"), QStringLiteral("-D"), data_, QStringLiteral("-U"), kAdmin,
             QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
             QStringLiteral("--lc-ctype=C.UTF-8"), QStringLiteral("--no-sync"),
             QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256")});
        settings_ = QStringLiteral(" -c listen_addresses=%1 -c fsync=off -c full_page_writes=off")
                        .arg((QStringList{QStringLiteral("127.0.0.1")} + options.addresses).join(QLatin1Char(',')));
        // The rules from initdb admit TCP clients from the loopback addresses it lists; a client
        // coming from another address needs a line of its own, and /32 matches exactly that
        // address.
        for (const QString& address : options.addresses)
            appendTo(data_ + QStringLiteral("/pg_hba.conf"),
                     QStringLiteral("host all all %1/32 scram-sha-256\n").arg(address).toLatin1());
        // server.crt and server.key in the data folder are the names PostgreSQL looks for by
        // default, so ssl=on is the only setting needed.
        if (!options.certificate.isEmpty()) {
            handOver(options.certificate, data_ + QStringLiteral("/server.crt"), asPostgres_);
            handOver(options.key, data_ + QStringLiteral("/server.key"), asPostgres_);
            settings_ += QStringLiteral(" -c ssl=on");
        }
        // A pair keeps what it commits on both servers: commits wait for the
        // standby (synchronous_standby_names, set once it runs).
        if (!options.standby)
            settings_ += QStringLiteral(" -c synchronous_commit=off");
        // A standby refuses to start with fewer connections than its primary.
        settings_ += QStringLiteral(" -c max_connections=%1").arg(options.connections);

        // A port found free may be taken before the server binds it: try a few.
        for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
            port_ = FreePort();
            // Stored for Restart() and Start(), which thereby keep the same port and settings that
            // were already given out.
            options_ = QStringLiteral("-p %1 -k %2%3").arg(port_).arg(root_, settings_);
            try {
                // -w returns once the server accepts connections, at most 60 s later, so the
                // statements below can follow at once.
                run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-l"),
                     root_ + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                     QStringLiteral("60"), QStringLiteral("-o"), options_, QStringLiteral("start")});
                started_ = true;
            } catch (const std::runtime_error&) {
                // The fifth failure goes out with the tool's message; the earlier ones lead to
                // another port.
                if (attempt == 4)
                    throw;
            }
        }

        role_ = QStringLiteral("rid");
        password_ = randomSecret();
        // The password is random hex, so writing it into the statement is safe.
        // CREATEROLE: the module is signed in by user codes of their own.
        administer({QStringLiteral("CREATE ROLE %1 LOGIN CREATEDB CREATEROLE PASSWORD '%2'").arg(role_, password_),
                    QStringLiteral("CREATE DATABASE %1 OWNER %1").arg(role_)});
        // Comes last so that the copy already contains the role and its database.
        if (options.standby)
            addStandby();
    } catch (...) {
        // Stops only what did start: standbyData_ is filled after the standby's start, and the
        // primary counts only with started_ set. Errors in stopping are swallowed so that the
        // first failure is the one reported.
        for (const QString& data : {standbyData_, primaryStopped_ || !started_ ? QString() : data_})
            if (!data.isEmpty())
                try {
                    run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-m"),
                         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
                } catch (...) {
                }
        removeTree(root_);
        throw;
    }
}

namespace {

// Statements one by one on a connection of their own (CREATE DATABASE cannot
// run in a transaction); the first failure ends them.
void runStatements(const ConnectionSettings& settings, const QStringList& statements)
{
    // The text is kept until the connection has gone out of scope and raised after that, so a
    // failed statement and a rid::Exception both reach the caller as std::runtime_error.
    QString error;
    try {
        rid::ScopedConnection connection(settings, QStringLiteral("rid_pg_admin"));
        connection.Open(rid::ScopedConnection::Session::Plain);
        QSqlQuery q(connection.Database());
        for (const QString& s : statements)
            if (error.isEmpty() && !q.exec(s))
                error = q.lastError().text();
    } catch (const rid::Exception& e) {
        error = e.Message();
    }
    if (!error.isEmpty())
        fail(QStringLiteral("No se pudo preparar el servidor PostgreSQL: %1").arg(error));
}

} // namespace

// Runs statements as the superuser in the "postgres" database. The host part is a folder path,
// which makes the client use the socket there instead of TCP.
void PgCluster::administer(const QStringList& statements) const
{
    rid::ConnectionSettings settings;
    settings.engine = QStringLiteral("postgresql");
    settings.database = QStringLiteral("postgres");
    // The server's socket folder: local connections are trusted.
    settings.hostPort = QStringLiteral("%1:%2").arg(root_).arg(port_);
    settings.user = kAdmin;
    runStatements(settings, statements);
}

// Copies the running primary into a second data folder and starts it as a standby on a port of its
// own. The copy brings along the access rules, the certificate files, the role and its database.
void PgCluster::addStandby()
{
    const QString data = root_ + QStringLiteral("/standby");
    // -R: it follows the primary through the socket, as the administrator.
    run({kPgBin + QStringLiteral("pg_basebackup"), QStringLiteral("-D"), data, QStringLiteral("-h"), root_,
         QStringLiteral("-p"), QString::number(port_), QStringLiteral("-U"), kAdmin, QStringLiteral("-X"),
         QStringLiteral("stream"), QStringLiteral("-R"), QStringLiteral("-c"), QStringLiteral("fast"),
         QStringLiteral("--no-sync")});
    for (int attempt = 0; attempt < 5 && standbyData_.isEmpty(); ++attempt) {
        standbyPort_ = FreePort();
        try {
            run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-l"),
                 root_ + QStringLiteral("/standby.log"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                 QStringLiteral("-o"),
                 QStringLiteral("-p %1 -k %2%3").arg(standbyPort_).arg(root_, settings_),
                 QStringLiteral("start")});
            // Set only after a successful start. A non-empty value is the sign that a standby
            // runs, on which the loop above, Settings(), FailOver() and the destructor depend.
            standbyData_ = data;
        } catch (const std::runtime_error&) {
            if (attempt == 4)
                throw;
        }
    }
    // Set on the primary only after the copy: the promoted standby waits for none.
    administer({QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '*'"), QStringLiteral("SELECT pg_reload_conf()")});
}

// Turns the standby into the main server for good; the old primary stays down.
void PgCluster::FailOver()
{
    requireOwned("cambiar al servidor en espera");
    if (standbyData_.isEmpty())
        fail(QStringLiteral("El servidor PostgreSQL no tiene un servidor en espera"));
    // "immediate" stops without a clean shutdown, as when a server is lost. What was committed is
    // on the standby because commits waited for it.
    run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("immediate"),
         QStringLiteral("-w"), QStringLiteral("stop")});
    // Keeps the destructor from trying to stop the primary a second time.
    primaryStopped_ = true;
    run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), standbyData_, QStringLiteral("-w"), QStringLiteral("-t"),
         QStringLiteral("60"), QStringLiteral("promote")});
}

// Has three endings: an attached cluster loses this program's databases, a kept one is left
// untouched, and an owned one is stopped and deleted. Errors are printed, since a destructor must
// not throw.
PgCluster::~PgCluster()
{
    if (attached_) {
        // The run's cluster stays; what this program made in it goes. After
        // the application (a program that is no gtest one, at its exit) Qt has
        // no driver left: they go with the cluster.
        if (!QCoreApplication::instance())
            return;
        QStringList drops{QStringLiteral("SET client_min_messages = warning")};
        // IF EXISTS covers names that were reserved but never created, and FORCE ends sessions a
        // test left open, which would otherwise block the drop.
        for (const QString& database : reserved_)
            drops << QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(database);
        try {
            runStatements(Settings(QStringLiteral("postgres")), drops);
        } catch (const std::exception& e) {
            fprintf(stderr, "%s\n", e.what());
        }
        return;
    }
    // True after SaveAndKeep(), and also when Attach() gives up on a server that does not answer:
    // neither is to be stopped here.
    if (kept_)
        return;
    // Each server is stopped in a try of its own, so a failure with the standby does not leave the
    // primary running.
    for (const QString& data : {standbyData_, started_ && !primaryStopped_ ? data_ : QString()}) {
        if (data.isEmpty())
            continue;
        try {
            run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-m"),
                 QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
        } catch (const std::exception& e) {
            fprintf(stderr, "%s\n", e.what());
        }
    }
    removeTree(root_);
}

// Called first by the operations that would disturb other programs on a shared server. The text
// completes the message, as "reiniciarlo" does for Restart().
void PgCluster::requireOwned(const char* what) const
{
    if (attached_)
        fail(QStringLiteral("El servidor PostgreSQL de la ejecución de pruebas es compartido: %1 necesita un servidor "
                            "propio (PgCluster con UsingPgCluster)")
                 .arg(QString::fromLatin1(what)));
}

// A fast stop ends open sessions but shuts down cleanly, so the databases survive. Clients have to
// connect again, on the same port.
void PgCluster::Restart()
{
    requireOwned("reiniciarlo");
    run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-l"),
         root_ + QStringLiteral("/server.log"), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
         QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options_, QStringLiteral("restart")});
}

void PgCluster::Stop()
{
    requireOwned("detenerlo");
    run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("fast"),
         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("stop")});
    // Reached only when the stop succeeded; after a failed one the destructor still tries.
    primaryStopped_ = true;
}

// Unlike the constructor it tries no other port: if the old one was taken in the meantime, the
// start fails, because settings already given out name that port.
void PgCluster::Start()
{
    requireOwned("iniciarlo");
    run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-l"),
         root_ + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
         QStringLiteral("-o"), options_, QStringLiteral("start")});
    // Makes the destructor responsible for stopping the primary again.
    primaryStopped_ = false;
}

// The first item is the program and the rest its arguments. As root, "pg_ctl -D x" becomes
// "runuser -u postgres -- pg_ctl -D x".
void PgCluster::run(const QStringList& command) const
{
    QStringList args = command;
    QString program = args.takeFirst();
    if (asPostgres_) {
        args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args;
        program = QStringLiteral("runuser");
    }
    QProcess p;
    p.setWorkingDirectory(root_);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Longer than the 60 s given to pg_ctl, so that pg_ctl reports its own time-out before this
    // one cuts it off.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QString log;
        // pg_ctl says little about why a server did not start, so the last 2000 bytes of the
        // server's log go into the message too.
        QFile f(root_ + QStringLiteral("/server.log"));
        if (f.open(QIODevice::ReadOnly))
            log = QString::fromUtf8(f.readAll().right(2000));
        // Matters after a time-out, when the tool is still running; its output is read once it has
        // ended.
        p.kill();
        p.waitForFinished(5000);
        fail(QStringLiteral("Falló %1 %2:\n%3\n%4")
                 .arg(program, args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAll()), log));
    }
}

// The constructor gave the database the same name as the role.
ConnectionSettings PgCluster::Settings() const { return Settings(role_); }

ConnectionSettings PgCluster::Settings(const QString& database) const
{
    ConnectionSettings s;
    s.engine = QStringLiteral("postgresql");
    s.database = database;
    s.hostPort = QStringLiteral("127.0.0.1:%1").arg(port_);
    if (!standbyData_.isEmpty())
        s.hostPort += QStringLiteral(",127.0.0.1:%1").arg(standbyPort_);
    s.user = role_;
    s.password = password_;
    return s;
}

ConnectionSettings PgCluster::At(const QString& address) const
{
    ConnectionSettings s = Settings();
    s.hostPort = QStringLiteral("%1:%2").arg(address).arg(port_);
    return s;
}

// The previous cluster is remembered and put back by the destructor, so these objects can be
// nested as long as they end in reverse order.
UsingPgCluster::UsingPgCluster(PgCluster& cluster) : before_(std::exchange(usedCluster, &cluster)) {}

UsingPgCluster::~UsingPgCluster() { usedCluster = before_; }

// Is passed twice by the same test. The first time it runs that test alone in a child program with
// its own network, reports the child's result and returns false, so the caller must return. In the
// child the variable is set, the addresses are added and true lets the test body go on.
bool InOwnNetwork(const QStringList& addresses)
{
    if (qEnvironmentVariableIsSet(kOwnNetwork)) {
        runTool(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
        for (const QString& address : addresses)
            runTool(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"), address + QStringLiteral("/32"),
                                           QStringLiteral("dev"), QStringLiteral("lo")});
        return true;
    }
    // There is a current test only while one runs, so this must be called from a test, not from
    // main.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(test->name());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOwnNetwork), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The link is resolved here, in the parent. Passed on as it is, /proc/self/exe would mean
    // unshare itself by the time it is opened.
    child.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("--"),
                                            QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                                            QStringLiteral("--gtest_filter=") + name});
    const bool ended = child.waitForFinished(200000);
    if (!ended)
        child.kill();
    child.waitForFinished(5000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    // Exit code 0 is not enough: a filter that matches nothing, or a test that is skipped, also
    // ends with 0. The output must say that one test passed.
    EXPECT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                && output.contains(QStringLiteral("[  PASSED  ] 1 test")))
        << "in a network namespace of its own:\n" << output.toStdString();
    return false;
}

PgCluster& PgCluster::Shared()
{
    // Owned by a test environment: gtest stops it (or drops this program's
    // databases in the run's cluster) at the end of the run. Inside a network
    // namespace of its own (InOwnNetwork) the run's loopback is out of reach.
    static auto* environment = static_cast<PgEnvironment*>(::testing::AddGlobalTestEnvironment(new PgEnvironment));
    // Checked on each call rather than once, so a request after TearDown() has emptied it gets a
    // new cluster.
    if (!environment->cluster) {
        const QString saved = qEnvironmentVariable(kRunCluster);
        if (!saved.isEmpty() && !qEnvironmentVariableIsSet(kOwnNetwork))
            environment->cluster = Attach(saved);
        // Attach() gives null when the file is missing or the server does not answer, and the
        // program then starts its own.
        if (!environment->cluster)
            environment->cluster = std::make_unique<PgCluster>(Options{});
    }
    return *environment->cluster;
}

namespace {

const QString kTemplate = QStringLiteral("rid_template");
const QString kDemoTemplate = QStringLiteral("rid_template_demo");

} // namespace

// Runs CreateDatabase twice per cluster, with and without the demo data; after that NewDatabase()
// only copies files on the server.
void PgCluster::prepareTemplates()
{
    try {
        CreateDatabase(Settings(kTemplate), /*withDemo=*/false);
        CreateDatabase(Settings(kDemoTemplate), /*withDemo=*/true);
    } catch (const Exception& e) {
        fail(e.Message());
    }
    // Nobody may connect to them: a copy needs its template without sessions.
    runStatements(Settings(QStringLiteral("postgres")),
                  {QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS false").arg(kTemplate),
                   QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS false").arg(kDemoTemplate)});
    templatesReady_ = true;
}

// Creates nothing. It notes the name, once, so that the destructor of an attached cluster can drop
// the database if the test makes it.
ConnectionSettings PgCluster::Reserve(const QString& database)
{
    if (!reserved_.contains(database))
        reserved_ << database;
    return Settings(database);
}

ConnectionSettings PgCluster::NewDatabase(const QString& database, bool withDemo)
{
    if (!templatesReady_)
        prepareTemplates();
    const ConnectionSettings s = Reserve(database);
    // Connected to "postgres", because a session cannot drop the database it is in. A database
    // left under the same name is dropped first, so the result is always a plain copy of the
    // template.
    runStatements(Settings(QStringLiteral("postgres")),
                  {QStringLiteral("SET client_min_messages = warning"),
                   QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(database),
                   QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE %2").arg(database, withDemo ? kDemoTemplate : kTemplate)});
    return s;
}

// Leaves the server running for other programs and writes down how to reach it. This object can be
// destroyed afterwards without stopping it.
void PgCluster::SaveAndKeep(const QString& file)
{
    requireOwned("guardarlo");
    if (!standbyData_.isEmpty())
        fail(QStringLiteral("Un par con servidor en espera no se comparte"));
    // Attach() takes the templates as ready, so they must exist before the file is written.
    // Programs sharing the server would otherwise each try to create them under the same names.
    if (!templatesReady_)
        prepareTemplates();
    // Stopped and removed by the next program that starts a cluster once the
    // test run (this program's parent) is gone without stopping it.
    {
        QFile owner(root_ + QStringLiteral("/owner.pid"));
        if (!owner.open(QIODevice::WriteOnly | QIODevice::Truncate) || owner.write(QByteArray::number(::getppid())) <= 0)
            fail(QStringLiteral("No se pudo escribir %1").arg(owner.fileName()));
    }
    QSettings saved(file, QSettings::IniFormat);
    saved.clear();
    saved.setValue(QStringLiteral("root"), root_);
    saved.setValue(QStringLiteral("port"), port_);
    saved.setValue(QStringLiteral("role"), role_);
    saved.setValue(QStringLiteral("password"), password_);
    saved.setValue(QStringLiteral("postgres"), asPostgres_);
    // Writes the file now, so that status() can tell a failure while the cluster can still be
    // cleaned up.
    saved.sync();
    if (saved.status() != QSettings::NoError)
        fail(QStringLiteral("No se pudo escribir %1").arg(file));
    // The file contains the role's password, so access is limited to its owner.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    // Set last: if a step above throws, the destructor still stops the server and removes the
    // folder.
    kept_ = true;
}

// Builds the object from the saved values instead of starting a server. Null means there is
// nothing usable and the caller has to start its own.
std::unique_ptr<PgCluster> PgCluster::Attach(const QString& file)
{
    if (!QFile::exists(file))
        return nullptr;
    const QSettings saved(file, QSettings::IniFormat);
    std::unique_ptr<PgCluster> cluster(new PgCluster);
    cluster->root_ = saved.value(QStringLiteral("root")).toString();
    cluster->data_ = cluster->root_ + QStringLiteral("/data");
    cluster->port_ = quint16(saved.value(QStringLiteral("port")).toUInt());
    cluster->role_ = saved.value(QStringLiteral("role")).toString();
    cluster->password_ = saved.value(QStringLiteral("password")).toString();
    cluster->asPostgres_ = saved.value(QStringLiteral("postgres")).toBool();
    cluster->started_ = true;
    cluster->templatesReady_ = true;
    cluster->kept_ = true;   // not this program's to stop
    try {
        // The file can outlive its server, so one trivial statement proves that somebody answers
        // with this role and password.
        runStatements(cluster->Settings(QStringLiteral("postgres")), {QStringLiteral("SELECT 1")});
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "The test run's PostgreSQL server (%s) does not answer; this program starts one of its own: %s\n",
                qPrintable(file), e.what());
        return nullptr;
    }
    // Only now does the destructor drop databases; had the trial failed, kept_ alone would have
    // made it do nothing.
    cluster->attached_ = true;
    return cluster;
}

// Fills an object with just what the destructor needs and lets it do the work. attached_ and kept_
// are not set, so the cluster is treated as owned.
void PgCluster::StopSaved(const QString& file)
{
    if (!QFile::exists(file))
        return;
    std::unique_ptr<PgCluster> cluster(new PgCluster);
    {
        const QSettings saved(file, QSettings::IniFormat);
        cluster->root_ = saved.value(QStringLiteral("root")).toString();
        cluster->data_ = cluster->root_ + QStringLiteral("/data");
        cluster->asPostgres_ = saved.value(QStringLiteral("postgres")).toBool();
    }
    // PostgreSQL keeps postmaster.pid in the data folder while it runs. Without that file pg_ctl
    // is not called and only the folder is removed.
    cluster->started_ = !cluster->root_.isEmpty() && QFile::exists(cluster->data_ + QStringLiteral("/postmaster.pid"));
    // With the folder already gone, the empty path makes removeTree() do nothing.
    if (!cluster->root_.isEmpty() && !QFile::exists(cluster->root_))
        cluster->root_.clear();
    QFile::remove(file);
    // The destructor stops it and removes its folder.
}

namespace {

// Counts 1, 2, 3 within this process. Together with the process id it keeps names apart between
// programs on one server.
int nextDatabaseNumber()
{
    static int n = 0;
    return ++n;
}

// One folder for the whole program, made when the first SQLite database is asked for.
const TempDir& sqliteFolder()
{
    static TempDir dir;
    return dir;
}

} // namespace

// Gives settings for a database that does not exist yet, such as rid_t4711_1 for process 4711. An
// engine other than "postgresql" gets a SQLite file name.
ConnectionSettings TestDatabases::Unused(const QString& engine)
{
    const int n = nextDatabaseNumber();
    if (engine == QLatin1String("postgresql"))
        return (usedCluster ? *usedCluster : PgCluster::Shared()).Reserve(QStringLiteral("rid_t%1_%2").arg(::getpid()).arg(n));
    ConnectionSettings s;
    s.engine = QStringLiteral("sqlite");
    s.database = sqliteFolder().File(QStringLiteral("db%1.sqlite").arg(n));
    return s;
}

// On PostgreSQL the database is a copy of a template; on SQLite it is built from scratch each
// time.
ConnectionSettings TestDatabases::Fresh(const QString& engine, bool withDemo)
{
    if (engine == QLatin1String("postgresql"))
        return (usedCluster ? *usedCluster : PgCluster::Shared())
            .NewDatabase(QStringLiteral("rid_t%1_%2").arg(::getpid()).arg(nextDatabaseNumber()), withDemo);
    ConnectionSettings s = Unused(engine);
    try {
        CreateDatabase(s, withDemo);
    } catch (const Exception& e) {
        fail(e.Message());
    }
    return s;
}

::testing::internal::ParamGenerator<QString> Engines()
{
    // The same strings that TestDatabases expects, so a test can pass its parameter straight on.
    return ::testing::ValuesIn(std::vector<QString>{QStringLiteral("sqlite"), QStringLiteral("postgresql")});
}

// gtest accepts only letters, digits and underscores in these names, which both engines satisfy; a
// new engine's name must too.
std::string EngineName(const ::testing::TestParamInfo<QString>& info) { return info.param.toStdString(); }

} // namespace rid::test
