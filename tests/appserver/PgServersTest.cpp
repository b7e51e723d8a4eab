// The PostgreSQL servers as the load names them: the argument's forms, a
// primary and its standby tried for the one that accepts writes (also after a
// failover, on a connection opened again), and TLS to a server on another
// machine: required and verified unless a setting relaxes it, never asked of
// one on this machine.
#include "AppServer.h"
#include "Exceptions.h"
#include "ScopedConnection.h"
#include "SqlDialect.h"
#include "TestSupport.h"

#include <QSqlQuery>
#include <gtest/gtest.h>

#include <functional>

namespace rid {
namespace {

struct ArgumentCase {
    const char* text;
    const char* hosts;     // libpq's host list; nullptr: refused with `message`
    const char* ports;
    bool onThisMachine;
    const char* message = "";
};

const ArgumentCase kArguments[] = {
    {"", "127.0.0.1", "", true},
    {"db1", "db1", "", false},
    {"db1:5433", "db1", "5433", false},
    {":5433", "127.0.0.1", "5433", true},
    {"localhost:5432", "localhost", "5432", true},
    {"127.0.0.2", "127.0.0.2", "", true},
    {"[::1]:5433", "::1", "5433", true},
    {"[::1]", "::1", "", true},
    {"::1", "::1", "", true},   // bare IPv6: the default port
    {"[::ffff:127.0.0.1]:5432", "::ffff:127.0.0.1", "5432", true},
    {"198.18.0.1:5432", "198.18.0.1", "5432", false},
    {"/var/run/postgresql", "/var/run/postgresql", "", true},
    {"/tmp/rid-pg-x:5433", "/tmp/rid-pg-x", "5433", true},
    {"db1:5432,db2:5433", "db1,db2", "5432,5433", false},
    {"db1,db2:5433", "db1,db2", ",5433", false},
    {" db1:5432 , [2001:db8::7]:5433 ", "db1,2001:db8::7", "5432,5433", false},
    {"127.0.0.1:5432,db2:5432", "127.0.0.1,db2", "5432,5432", false},
    {"db1:cinco", nullptr, nullptr, false, "Puerto no válido en el servidor 'db1:cinco'."},
    {"db1:0", nullptr, nullptr, false, "Puerto no válido en el servidor 'db1:0'."},
    {"db1:65536", nullptr, nullptr, false, "Puerto no válido en el servidor 'db1:65536'."},
    {"db1:", nullptr, nullptr, false, "Puerto no válido en el servidor 'db1:'."},
    {"[::1]:", nullptr, nullptr, false, "Puerto no válido en el servidor '[::1]:'."},
    {"db1:5432,db2:x", nullptr, nullptr, false, "Puerto no válido en el servidor 'db2:x'."},
    {"db1:5432,,db2", nullptr, nullptr, false, "Falta un servidor en la lista 'db1:5432,,db2'."},
    {"[::1", nullptr, nullptr, false,
     "Servidor no válido: '[::1'; una dirección IPv6 va entre corchetes, [dirección]:puerto."},
    {"[::1]5432", nullptr, nullptr, false,
     "Servidor no válido: '[::1]5432'; una dirección IPv6 va entre corchetes, [dirección]:puerto."},
};

TEST(PgServersTest, TheArgumentTakesOneServerOrAListInEveryForm)
{
    for (const ArgumentCase& c : kArguments) {
        SCOPED_TRACE(c.text);
        try {
            const PgServers servers = PgServers::Parse(QString::fromUtf8(c.text));
            ASSERT_NE(c.hosts, nullptr) << "taken";
            EXPECT_EQ(servers.Hosts(), QString::fromUtf8(c.hosts));
            EXPECT_EQ(servers.Ports(), QString::fromUtf8(c.ports));
            EXPECT_EQ(servers.OnThisMachine(), c.onThisMachine);
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(c.hosts, nullptr) << "refused: " << e.Message().toStdString();
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
    }
}

QString fetchOne(AppServer& server, const QString& statement)
{
    const ProviderResult r = server.Fetch(QStringLiteral("DtsPTemporal"), statement, {});
    return r.rows.size() == 1 ? r.rows[0][0].toString() : QStringLiteral("<%1 rows>").arg(r.rows.size());
}

// A write: empty, or the database's message.
QString renameCompany(AppServer& server, const QString& name)
{
    QVariantList args{QVariant(QVariantList{QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = :P_NOM WHERE COD_EMPR = 1"), name}),
                      QVariantList(), QString()};
    server.Invoke(QStringLiteral("EjecutarSQL"), args);
    return args[2].toString();
}

// The message of a connection that does not open, or empty.
QString openFailure(const ConnectionSettings& settings)
{
    try {
        CreateAppServer(settings);
        return {};
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
}

TEST(PgServersTest, APairIsWorkedOnItsPrimaryAndAfterAFailoverOnThePromotedStandby)
{
    test::PgCluster pair(test::PgCluster::Options{.standby = true});
    const ConnectionSettings settings = pair.Settings();
    const QStringList servers = settings.hostPort.split(u',');
    ASSERT_EQ(servers.size(), 2);
    const QString primaryPort = servers[0].section(u':', 1), standbyPort = servers[1].section(u':', 1);

    // The standby alone is no server for the module; nor is a list of it and a stopped one.
    ConnectionSettings standbyOnly = settings;
    standbyOnly.hostPort = servers[1];
    EXPECT_EQ(openFailure(standbyOnly),
              QStringLiteral("No fue posible conectarse con la base de datos rid: servidor %1: es un servidor en espera,"
                             " de solo lectura.")
                  .arg(servers[1]));
    ConnectionSettings noneWrites = settings;
    const QString stopped = QStringLiteral("127.0.0.1:%1").arg(test::FreePort());
    noneWrites.hostPort = stopped + u',' + servers[1];
    EXPECT_EQ(openFailure(noneWrites),
              QStringLiteral("No fue posible conectarse con la base de datos rid: ningún servidor acepta escrituras:"
                             " %1: no acepta conexiones (detenido, o no escucha en ese puerto); %2: es un servidor en"
                             " espera, de solo lectura.")
                  .arg(stopped, servers[1]));

    // The module's database, made in the pair.
    const test::UsingPgCluster inThePair(pair);
    const ConnectionSettings module = test::TestDatabases::Fresh(QStringLiteral("postgresql"), /*withDemo=*/true);
    const auto server = CreateAppServer(module);
    EXPECT_EQ(fetchOne(*server, QStringLiteral("SELECT inet_server_port() AS P")), primaryPort);
    ASSERT_EQ(renameCompany(*server, QStringLiteral("antes")), QString());

    pair.FailOver();
    // The next call finds its connection gone and opens it on the new primary,
    // which has what the old one committed and takes writes.
    EXPECT_EQ(fetchOne(*server, QStringLiteral("SELECT inet_server_port() AS P")), standbyPort);
    EXPECT_EQ(fetchOne(*server, QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1")), QStringLiteral("antes"));
    EXPECT_EQ(renameCompany(*server, QStringLiteral("después")), QString());
    EXPECT_EQ(fetchOne(*server, QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1")), QStringLiteral("después"));
}

} // namespace
} // namespace rid
