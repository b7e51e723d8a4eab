#pragma once
// Shared fixtures of the test binaries: temporary folders, free loopback
// ports, a throw-away PostgreSQL 15 server (with TLS, or a streaming standby,
// when asked), a CA of the test's own, a network namespace for addresses that
// are not loopback, and fresh databases per engine.
//
// Typical use (one test body, one row per engine):
//
//   class MyTest : public ::testing::TestWithParam<QString> {};
//   TEST_P(MyTest, Works) {
//       rid::ConnectionSettings s = rid::test::TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
//       auto server = rid::CreateAppServer(s);
//       ...
//   }
//   RID_INSTANTIATE_FOR_ENGINES(MyTest);
//
// Link rid_testsupport (it brings rid_appserver and GTest). The PostgreSQL
// row makes its databases in the test run's one cluster (ctest starts it
// first: RIDODARA_TEST_PG_CLUSTER names its file); a program run on its own
// starts a cluster of its own at first use, stopped when the program ends.
#include "AppServer.h"
#include "Ports.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace rid::test {

// A temporary folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    const QString& Path() const { return path_; }
    QString File(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    QTemporaryDir dir_;
    QString path_;
};

// A CA of the test's own, and server certificates it issues (the openssl
// tool, EC keys, valid two days), in a temporary folder that goes with it.
// Raises std::runtime_error on failure.
class TestCa {
public:
    TestCa();
    QString CaFile() const { return dir_.File(QStringLiteral("ca.pem")); }
    struct Issued {
        QString certificate, key;   // PEM files
    };
    // A server certificate for the subject alternative names ("IP:198.18.0.1,DNS:db1").
    Issued Issue(const QString& name, const QString& subjectAltNames) const;

private:
    TempDir dir_;
};

// A PostgreSQL 15 server of its own (initdb + pg_ctl from
// /usr/lib/postgresql/15/bin) in a temporary folder, listening on 127.0.0.1
// at a free port. When run as root it runs as the "postgres" account (the
// folder then belongs to it). It has a login role with a random password and
// the CREATEDB privilege, and a database of that role. Collation is "C",
// character classes Unicode (C.UTF-8: UPPER('ñ') is 'Ñ'). The destructor stops
// the server (and its standby) and removes the folder. Raises
// std::runtime_error on failure.
//
// The test run's cluster is started by one program (PgRunCluster.cpp), saved
// to a file and kept running; the test programs attach to it and share it,
// each test in databases of its own, so that none may restart or stop it.
class PgCluster {
public:
    struct Options {
        // Where it listens besides 127.0.0.1 (addresses of a test network
        // namespace: InOwnNetwork), the login role let in from each.
        QStringList addresses = {};
        // PEM certificate and key: TLS on with them (ssl=on).
        QString certificate = {}, key = {};
        // A streaming standby made with pg_basebackup, on a port of its own,
        // hot (read-only sessions only); commits wait for it (synchronous
        // replication), so that what a client saw committed survives a
        // failover.
        bool standby = false;
        // Sessions it takes at once (the test run's cluster serves every
        // test program at once).
        int connections = 100;
    };
    explicit PgCluster(const Options& options);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Login role's settings for its database ("rid"), engine "postgresql";
    // with a standby, both servers listed, the primary first, as a site's
    // workstations name their pair.
    ConnectionSettings Settings() const;
    // The same role on another database of the cluster.
    ConnectionSettings Settings(const QString& database) const;
    // Its database reached at one of its addresses.
    ConnectionSettings At(const QString& address) const;
    quint16 Port() const { return port_; }
    // Stops the server as a shutdown does (-m fast: every session ended, its
    // open transaction rolled back) and starts it again on the same port with
    // the same options; returns once it accepts connections. Clients see their
    // connections broken and must connect anew.
    void Restart();
    // Restart in two halves: the server stopped the same way (until Start, or
    // the end of the object), and started again on its port.
    void Stop();
    void Start();

    // The primary goes away at once, as a machine that died (-m immediate:
    // every session cut), and the standby is promoted; returns once it
    // accepts writes.
    void FailOver();

    // A new database of the login role (dropped first if it exists) with the
    // schema, and the demo data when asked: a copy of a template database,
    // made at the first call, so that each costs a copy, not a schema load.
    ConnectionSettings NewDatabase(const QString& database, bool withDemo);
    // The cluster of the test run when RIDODARA_TEST_PG_CLUSTER names a
    // cluster that answers, else one of this program's own; started at first
    // use, stopped (or, attached, its databases dropped) when the program ends.
    static PgCluster& Shared();

    // For the test run's cluster: writes what attaching needs into `file`;
    // from then on the server outlives this object (the test run owns it).
    void SaveAndKeep(const QString& file);
    // The saved cluster, when the file names one that answers; else nullptr.
    static std::unique_ptr<PgCluster> Attach(const QString& file);
    // Stops the saved cluster and removes its folder and the file; nothing
    // when there is no file.
    static void StopSaved(const QString& file);

    // Names a database for NewDatabase or a test of its own creation; an
    // attached cluster drops the databases it named when it goes.
    ConnectionSettings Reserve(const QString& database);

private:
    PgCluster() = default;   // for Attach
    void run(const QStringList& command) const;
    void requireOwned(const char* what) const;
    // Statements run as the administrator on the server's socket.
    void administer(const QStringList& statements) const;
    void addStandby();
    void prepareTemplates();
    bool attached_ = false;   // someone else's: never stopped from here
    bool kept_ = false;       // saved for the test run: outlives this object
    bool templatesReady_ = false;
    QStringList reserved_;
    QString root_;
    QString data_;
    quint16 port_ = 0;
    QString settings_;  // its -c settings (addresses, durability, connections, TLS): the standby's too
    QString options_;   // the server's command-line options, kept for a restart
    QString role_;
    QString password_;
    bool started_ = false;
    bool asPostgres_ = false;
    QString standbyData_;   // empty: none started
    quint16 standbyPort_ = 0;
    bool primaryStopped_ = false;
};

// While it lives, TestDatabases makes its PostgreSQL databases in this
// cluster instead of the binary's shared one.
class UsingPgCluster {
public:
    explicit UsingPgCluster(PgCluster& cluster);
    ~UsingPgCluster();
    UsingPgCluster(const UsingPgCluster&) = delete;
    UsingPgCluster& operator=(const UsingPgCluster&) = delete;

private:
    PgCluster* before_;
};

// For a test that needs servers at addresses that are not loopback, without
// any traffic leaving this machine: the running test is run again in a child
// of this program inside a network namespace of its own (unshare -n), whose
// loopback interface is up and carries the addresses (198.18.0.0/15, the
// range set aside for such tests). In this process: waits for the child,
// reports its outcome as the test's own and returns false (the test then
// returns). In the child: returns true, and the test goes on there.
bool InOwnNetwork(const QStringList& addresses);

// Fresh databases with the schema loaded (and optionally the demo data):
// SQLite, a new file in a folder of the test binary; PostgreSQL, a new
// database in the shared cluster. Each call returns a database nobody else uses.
class TestDatabases {
public:
    static ConnectionSettings Fresh(const QString& engine, bool withDemo = false);
    // Only the settings of a new, not yet created database (for tests of the creation itself).
    static ConnectionSettings Unused(const QString& engine);
};

// The engines every engine-dependent test runs on, and a readable row name.
::testing::internal::ParamGenerator<QString> Engines();
std::string EngineName(const ::testing::TestParamInfo<QString>& info);

} // namespace rid::test

// gtest prints QString parameters through this.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }
QT_END_NAMESPACE

#define RID_INSTANTIATE_FOR_ENGINES(Suite) \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::rid::test::Engines(), ::rid::test::EngineName)

// For cases of what only a server has (connections to lose, a restart, a
// standby): the PostgreSQL row alone.
#define RID_INSTANTIATE_FOR_POSTGRESQL(Suite) \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values(QStringLiteral("postgresql")), ::rid::test::EngineName)
