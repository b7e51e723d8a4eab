#pragma once
// Shared fixtures of the test binaries: temporary folders, free loopback
// ports, a throw-away PostgreSQL 15 server, and fresh databases per engine.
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
// row starts the binary's one cluster at first use; it is stopped at the end
// of the test run.
#include "AppServer.h"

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

// A TCP port on 127.0.0.1 that was free when asked (bind to port 0).
quint16 FreePort();

// A PostgreSQL 15 server of its own (initdb + pg_ctl from
// /usr/lib/postgresql/15/bin) in a temporary folder, listening on 127.0.0.1
// at a free port. When run as root it runs as the "postgres" account (the
// folder then belongs to it). It has a login role with a random password and
// the CREATEDB privilege, and a database of that role. Collation is "C",
// character classes Unicode (C.UTF-8: UPPER('ñ') is 'Ñ'). The destructor stops
// the server and removes the folder. Raises std::runtime_error on failure.
class PgCluster {
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Login role's settings for its database ("rid"), engine "postgresql".
    ConnectionSettings Settings() const;
    // The same role on another database of the cluster.
    ConnectionSettings Settings(const QString& database) const;
    quint16 Port() const { return port_; }
    // Stops the server as a shutdown does (-m fast: every session ended, its
    // open transaction rolled back) and starts it again on the same port with
    // the same options; returns once it accepts connections. Clients see their
    // connections broken and must connect anew.
    void Restart();

    // The one cluster of the test binary, started at first use and stopped
    // when the program ends.
    static PgCluster& Shared();

private:
    void run(const QStringList& command) const;
    QString root_;
    QString data_;
    quint16 port_ = 0;
    QString options_;   // the server's command-line options, kept for a restart
    QString role_;
    QString password_;
    bool started_ = false;
    bool asPostgres_ = false;
};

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
