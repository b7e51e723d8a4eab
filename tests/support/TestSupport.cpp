#include "TestSupport.h"

#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "ScopedConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace rid::test {

namespace {

const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
const QString kAdmin = QStringLiteral("rid_admin");

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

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
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const pid_t pid = owner.readAll().trimmed().toInt(&ok);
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
        p.waitForFinished(30000);
        removeTree(root);
    }
}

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

quint16 FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        fail(QStringLiteral("socket() falló"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        fail(QStringLiteral("No se encontró un puerto libre en 127.0.0.1"));
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

PgCluster::PgCluster()
{
    if (!QFile::exists(kPgBin + QStringLiteral("initdb")))
        fail(QStringLiteral("PostgreSQL 15 no está instalado (%1initdb); ejecute setup.sh").arg(kPgBin));

    asPostgres_ = ::geteuid() == 0;
    reapOrphanClusters(asPostgres_);

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/rid-pg-XXXXXX"));
    if (!dir.isValid())
        fail(QStringLiteral("No se pudo crear la carpeta del servidor PostgreSQL"));
    dir.setAutoRemove(false);
    root_ = dir.path();
    data_ = root_ + QStringLiteral("/data");

    try {
        {
            QFile owner(root_ + QStringLiteral("/owner.pid"));
            if (owner.open(QIODevice::WriteOnly))
                owner.write(QByteArray::number(::getpid()));
        }
        // PostgreSQL refuses to run as root: the folder and the server then belong to "postgres".
        if (asPostgres_) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw)
                fail(QStringLiteral("No existe la cuenta postgres para ejecutar el servidor"));
            if (::chown(QFile::encodeName(root_).constData(), pw->pw_uid, pw->pw_gid) != 0)
                fail(QStringLiteral("No se pudo entregar la carpeta %1 a postgres").arg(root_));
        }
        run({kPgBin + QStringLiteral("initdb"), QStringLiteral("-D"), data_, QStringLiteral("-U"), kAdmin,
             QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
             QStringLiteral("--lc-ctype=C.UTF-8"), QStringLiteral("--no-sync"),
             QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256")});

        // A port found free may be taken before the server binds it: try a few.
        for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
            port_ = FreePort();
            options_ = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                      "-c synchronous_commit=off -c full_page_writes=off")
                           .arg(port_)
                           .arg(root_);
            try {
                run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-l"),
                     root_ + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                     QStringLiteral("60"), QStringLiteral("-o"), options_, QStringLiteral("start")});
                started_ = true;
            } catch (const std::runtime_error&) {
                if (attempt == 4)
                    throw;
            }
        }

        role_ = QStringLiteral("rid");
        password_ = randomSecret();
        QString error;
        try {
            rid::ConnectionSettings settings;
            settings.engine = QStringLiteral("postgresql");
            settings.database = QStringLiteral("postgres");
            // The server's socket folder: local connections are trusted.
            settings.hostPort = QStringLiteral("%1:%2").arg(root_).arg(port_);
            settings.user = kAdmin;
            rid::ScopedConnection admin(settings, QStringLiteral("rid_pg_admin"));
            admin.Open(rid::ScopedConnection::Session::Plain);
            QSqlQuery q(admin.Database());
            // The password is random hex, so writing it into the statement is safe.
            // CREATEROLE: the module is signed in by user codes of their own.
            for (const QString& s : {QStringLiteral("CREATE ROLE %1 LOGIN CREATEDB CREATEROLE PASSWORD '%2'").arg(role_, password_),
                                     QStringLiteral("CREATE DATABASE %1 OWNER %1").arg(role_)})
                if (error.isEmpty() && !q.exec(s))
                    error = q.lastError().text();
        } catch (const rid::Exception& e) {
            error = e.Message();
        }
        if (!error.isEmpty())
            fail(QStringLiteral("No se pudo preparar el servidor PostgreSQL: %1").arg(error));
    } catch (...) {
        if (started_)
            try {
                run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-m"),
                     QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
            } catch (...) {
            }
        removeTree(root_);
        throw;
    }
}

PgCluster::~PgCluster()
{
    if (started_) {
        try {
            run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-m"),
                 QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
        } catch (const std::exception& e) {
            fprintf(stderr, "%s\n", e.what());
        }
    }
    removeTree(root_);
}

void PgCluster::Restart()
{
    run({kPgBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-l"),
         root_ + QStringLiteral("/server.log"), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
         QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options_, QStringLiteral("restart")});
}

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
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QString log;
        QFile f(root_ + QStringLiteral("/server.log"));
        if (f.open(QIODevice::ReadOnly))
            log = QString::fromUtf8(f.readAll().right(2000));
        p.kill();
        p.waitForFinished(5000);
        fail(QStringLiteral("Falló %1 %2:\n%3\n%4")
                 .arg(program, args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAll()), log));
    }
}

ConnectionSettings PgCluster::Settings() const { return Settings(role_); }

ConnectionSettings PgCluster::Settings(const QString& database) const
{
    ConnectionSettings s;
    s.engine = QStringLiteral("postgresql");
    s.database = database;
    s.hostPort = QStringLiteral("127.0.0.1:%1").arg(port_);
    s.user = role_;
    s.password = password_;
    return s;
}

PgCluster& PgCluster::Shared()
{
    // Owned by a test environment: gtest stops it at the end of the run.
    static auto* environment = static_cast<PgEnvironment*>(::testing::AddGlobalTestEnvironment(new PgEnvironment));
    if (!environment->cluster)
        environment->cluster = std::make_unique<PgCluster>();
    return *environment->cluster;
}

namespace {

int nextDatabaseNumber()
{
    static int n = 0;
    return ++n;
}

const TempDir& sqliteFolder()
{
    static TempDir dir;
    return dir;
}

} // namespace

ConnectionSettings TestDatabases::Unused(const QString& engine)
{
    const int n = nextDatabaseNumber();
    if (engine == QLatin1String("postgresql"))
        return PgCluster::Shared().Settings(QStringLiteral("rid_t%1_%2").arg(::getpid()).arg(n));
    ConnectionSettings s;
    s.engine = QStringLiteral("sqlite");
    s.database = sqliteFolder().File(QStringLiteral("db%1.sqlite").arg(n));
    return s;
}

ConnectionSettings TestDatabases::Fresh(const QString& engine, bool withDemo)
{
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
    return ::testing::ValuesIn(std::vector<QString>{QStringLiteral("sqlite"), QStringLiteral("postgresql")});
}

std::string EngineName(const ::testing::TestParamInfo<QString>& info) { return info.param.toStdString(); }

} // namespace rid::test
