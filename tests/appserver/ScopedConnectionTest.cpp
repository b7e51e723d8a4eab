// A connection that cannot be set up or opened leaves nothing registered with
// Qt, whichever part opened it; the user's next attempt with the right
// settings then works.
#include "AppServer.h"
#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "ScopedConnection.h"
#include "TestSupport.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace rid {
namespace {

// Pairs one way of damaging settings with the start of the message it must give. The engine
// decides which database is prepared first, and spoil then edits a copy of its settings, so the
// working ones stay available for the second attempt.
struct Fault {
    const char* name = "";
    const char* engine = "sqlite";   // of the right settings, which the fault then spoils
    std::function<void(ConnectionSettings&)> spoil = {};
    const char* message = "";        // the start of the message
};

const Fault kFaults[] = {
    {.name = "PortThatIsNotOne",
     .engine = "postgresql",
     .spoil = [](ConnectionSettings& s) { s.hostPort = QStringLiteral("127.0.0.1:cinco"); },
     .message = "Puerto no válido en el servidor '127.0.0.1:cinco'."},
    {.name = "DatabaseThatCannotBeOpened",
     .spoil = [](ConnectionSettings& s) { s.database = QStringLiteral("/no/existe/la/carpeta/base.sqlite"); },
     .message = "No fue posible conectarse con la base de datos /no/existe/la/carpeta/base.sqlite"},
    // Not "la tabla no existe" at the first look-up: the open says so.
    {.name = "FileThatIsNoDatabase",
     .spoil =
         [](ConnectionSettings& s) {
             // The new name leaves the fresh database untouched. 4096 bytes of 'x' carry no SQLite
             // header, so the file exists and can be opened but is not a database.
             s.database += QStringLiteral(".texto");
             QFile file(s.database);
             // The test calls spoil outside its try block, so a file that could not be written
             // fails the test by itself and is never taken for the expected refusal.
             if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, 'x')) != 4096)
                 throw std::runtime_error("no se pudo escribir el archivo de prueba");
         },
     .message = "No se puede leer la base de datos "},
    {.name = "WrongPassword",
     .engine = "postgresql",
     .spoil = [](ConnectionSettings& s) { s.password = QStringLiteral("otra-clave"); },
     .message = "No fue posible conectarse con la base de datos"},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

struct Opener {
    const char* name;
    std::function<void(const ConnectionSettings&)> open;
};

// The openers all read GN_EMPRE, so an attempt that succeeds has reached a usable schema and not
// merely an open connection.
const Opener kOpeners[] = {
    {"Connection",
     [](const ConnectionSettings& s) {
         // The query is declared after the connection and therefore destroyed first, also when an
         // exception leaves the lambda. Qt wants no query alive when its connection is removed.
         ScopedConnection connection(s);
         connection.Open();
         QSqlQuery q(connection.Database());
         if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")))
             throw EDatabaseError(QStringLiteral("la consulta falló"));
     }},
    {"Server",
     [](const ConnectionSettings& s) {
         const auto server = CreateAppServer(s);
         server->Fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COUNT(*) AS N FROM GN_EMPRE"), {});
     }},
    {"Setup", [](const ConnectionSettings& s) { RunScript(s, QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")); }},
};

void PrintTo(const Opener& o, std::ostream* os) { *os << o.name; }

// Combine pairs four faults with three openers, which gives twelve cases, each on its own fresh
// database.
class ConnectionFault : public testing::TestWithParam<std::tuple<Fault, Opener>> {};

TEST_P(ConnectionFault, LeavesNothingRegisteredAndTheRetryWorks)
{
    const auto& [fault, opener] = GetParam();
    const ConnectionSettings right = test::TestDatabases::Fresh(QString::fromLatin1(fault.engine));
    ConnectionSettings wrong = right;
    fault.spoil(wrong);
    // Taken after Fresh has run, so any connection registered by then belongs to the baseline and
    // is not blamed on the opener.
    const QStringList before = QSqlDatabase::connectionNames();

    try {
        opener.open(wrong);
        // FAIL returns from the test at once, so the retry below runs only after a refusal.
        FAIL() << "the spoilt settings must not open";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(fault.message))) << e.Message().toStdString();
    }
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);

    EXPECT_NO_THROW(opener.open(right));
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, ConnectionFault,
                         testing::Combine(testing::ValuesIn(kFaults), testing::ValuesIn(kOpeners)),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, as in WrongPassword_Server.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
} // namespace rid
