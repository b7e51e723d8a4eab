// The PostgreSQL servers as the load names them: the argument's forms, a
// primary and its standby tried for the one that accepts writes (also after a
// failover, on a connection opened again), and TLS to a server on another
// machine: required and verified unless a setting relaxes it, never asked of
// one on this machine.
#include "AppServer.h"
#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "ScopedConnection.h"
#include "SqlDialect.h"
#include "TestSupport.h"

#include <QProcessEnvironment>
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

// A standby with fewer sessions than its primary would refuse to start: it
// takes the primary's settings, and serves as many once promoted.
TEST(PgServersTest, APairForManySessionsStartsAndItsPromotedStandbyTakesAsMany)
{
    test::PgCluster pair(test::PgCluster::Options{.standby = true, .connections = 150});
    const test::UsingPgCluster inThePair(pair);
    const ConnectionSettings module = test::TestDatabases::Fresh(QStringLiteral("postgresql"), /*withDemo=*/false);
    pair.FailOver();
    const auto server = CreateAppServer(module);
    EXPECT_EQ(fetchOne(*server, QStringLiteral("SELECT current_setting('max_connections') AS P")), QStringLiteral("150"));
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

// Another machine's addresses, in the test's own network namespace.
const QString kServer = QStringLiteral("198.18.0.1");      // in the TLS server's certificate
const QString kOtherName = QStringLiteral("198.18.0.2");   // the same server, by an address its certificate lacks
const QString kPlain = QStringLiteral("198.18.0.3");       // a server without TLS

struct TlsCase {
    const char* name;
    const QString* address;   // nullptr: 127.0.0.1
    bool plainServer;
    const char* mode;         // RIDODARA_DB_SSLMODE; nullptr: unset
    enum class Ca { Test, Other, System } ca;
    // "cifrada" / "sin cifrar": opened so; else the message, after "No fue
    // posible conectarse con la base de datos rid: " when it names the server
    // ({server}; {ca}: the CA file).
    const char* outcome;
    bool notice;              // the workstation says the connection is relaxed
};

const TlsCase kTlsCases[] = {
    {"Verified", &kServer, false, nullptr, TlsCase::Ca::Test, "cifrada", false},
    {"CaNotTrusted", &kServer, false, nullptr, TlsCase::Ca::Other,
     "servidor {server}: su certificado no lo firmó ninguna autoridad de confianza de {ca}.", false},
    {"TestCaNotInTheSystemBundle", &kServer, false, nullptr, TlsCase::Ca::System,
     "servidor {server}: su certificado no lo firmó ninguna autoridad de confianza de {ca}.", false},
    {"NameNotInTheCertificate", &kOtherName, false, nullptr, TlsCase::Ca::Test,
     "servidor {server}: su certificado es para «198.18.0.1», no para «198.18.0.2».", false},
    {"ServerWithoutTls", &kPlain, true, nullptr, TlsCase::Ca::Test,
     "servidor {server}: no acepta conexiones cifradas (TLS), que se exigen con un servidor de otro equipo.", false},
    {"LoopbackWithoutTls", nullptr, true, nullptr, TlsCase::Ca::Test, "sin cifrar", false},
    {"LoopbackWithTlsNotChecked", nullptr, false, nullptr, TlsCase::Ca::Other, "cifrada", false},
    {"RelaxedToAnyCertificate", &kOtherName, false, "require", TlsCase::Ca::Other, "cifrada", true},
    {"RelaxedToPlain", &kPlain, true, "prefer", TlsCase::Ca::Test, "sin cifrar", true},
    {"ModeThatIsNotOne", &kServer, false, "verificar", TlsCase::Ca::Test,
     "RIDODARA_DB_SSLMODE no es válido: 'verificar'. Déjelo sin definir (verify-full: conexión cifrada y certificado"
     " comprobado) o, para relajarlo a sabiendas, use disable, allow, prefer, require, verify-ca.", false},
};

// How the connection went: "cifrada", "sin cifrar", or the message.
struct TlsOpener {
    const char* name;
    std::function<QString(const ConnectionSettings&, const DatabaseTls&)> open;
};

const QString kEncrypted = QStringLiteral("SELECT CASE WHEN ssl THEN 'cifrada' ELSE 'sin cifrar' END AS C"
                                          " FROM pg_stat_ssl WHERE pid = pg_backend_pid()");

const TlsOpener kTlsOpeners[] = {
    {"Connection",
     [](const ConnectionSettings& s, const DatabaseTls& tls) {
         const PostgresDialect dialect({}, tls);
         try {
             ScopedConnection connection(dialect, s);
             connection.Open();
             QSqlQuery q(connection.Database());
             return q.exec(kEncrypted) && q.next() ? q.value(0).toString() : QStringLiteral("<sin respuesta>");
         } catch (const EDatabaseError& e) {
             return e.Message();
         }
     }},
    // As the module's load reads the settings.
    {"Server",
     [](const ConnectionSettings& s, const DatabaseTls& tls) {
         LoadedDatabaseTls::Use(tls);
         QString outcome;
         try {
             outcome = fetchOne(*CreateAppServer(s), kEncrypted);
         } catch (const EDatabaseError& e) {
             outcome = e.Message();
         }
         LoadedDatabaseTls::Forget();
         return outcome;
     }},
};

TEST(PgServersTest, AnotherMachinesServerIsReachedOnlyVerifiedUnlessRelaxedAndThisMachinesAsBefore)
{
    if (!test::InOwnNetwork({kServer, kOtherName, kPlain}))
        return;
    const test::TestCa ca, otherCa;
    const test::TestCa::Issued issued = ca.Issue(QStringLiteral("servidor"), QStringLiteral("IP:") + kServer);
    test::PgCluster withTls(test::PgCluster::Options{.addresses = {kServer, kOtherName},
                                                     .certificate = issued.certificate,
                                                     .key = issued.key});
    test::PgCluster plain(test::PgCluster::Options{.addresses = {kPlain}});
    // The module's server object checks the schema at once: both databases hold one.
    for (const test::PgCluster* cluster : {&withTls, &plain})
        RunScript(cluster->Settings(), SchemaScript(QStringLiteral("postgresql")));

    for (const TlsCase& c : kTlsCases) {
        const test::PgCluster& cluster = c.plainServer ? plain : withTls;
        const ConnectionSettings settings = cluster.At(c.address ? *c.address : QStringLiteral("127.0.0.1"));
        QProcessEnvironment environment;
        if (c.mode)
            environment.insert(QStringLiteral("RIDODARA_DB_SSLMODE"), QString::fromLatin1(c.mode));
        if (c.ca != TlsCase::Ca::System)
            environment.insert(QStringLiteral("RIDODARA_DB_CAFILE"), c.ca == TlsCase::Ca::Test ? ca.CaFile() : otherCa.CaFile());
        const DatabaseTls tls = DatabaseTls::FromEnvironment(environment);
        QString expected = QString::fromUtf8(c.outcome);
        if (expected.contains(QLatin1String("{server}")))
            expected = QStringLiteral("No fue posible conectarse con la base de datos rid: ")
                       + expected.replace(QLatin1String("{server}"), settings.hostPort)
                             .replace(QLatin1String("{ca}"), tls.caFile);
        for (const TlsOpener& opener : kTlsOpeners) {
            SCOPED_TRACE(std::string(c.name) + " / " + opener.name);
            EXPECT_EQ(opener.open(settings, tls), expected);
        }
        SCOPED_TRACE(c.name);
        const QString notice = DatabaseTlsNotice(settings, tls);
        EXPECT_EQ(!notice.isEmpty(), c.notice) << notice.toStdString();
        if (c.notice) {
            EXPECT_TRUE(notice.contains(settings.hostPort) && notice.contains(QLatin1String(c.mode)))
                << notice.toStdString();
        }
    }
}

} // namespace
} // namespace rid
