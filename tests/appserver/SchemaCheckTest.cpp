// The load's check of its database: a database of another schema version, or
// without one, is refused as the module connects, saying the version found,
// the one needed and what to run, and nothing in it changes.
#include "AppServer.h"
#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "SqlText.h"
#include "ScopedConnection.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace rid {
namespace {

// The parameter is the engine's name, as TestDatabases::Fresh and fingerprint take it. The fixture
// holds no database of its own: the test makes a new one for each case, so a version changed or a
// table dropped in one case cannot reach the next.
class SchemaCheckTest : public ::testing::TestWithParam<QString> {};

// The SQLite file's bytes, or (PostgreSQL) what the set-up reads of it.
QByteArray fingerprint(const ConnectionSettings& s)
{
    // SQLite keeps tables, indexes and the version row in one file, so a hash of its bytes shows a
    // change to any of them without naming tables.
    if (s.engine == QLatin1String("sqlite")) {
        QFile f(s.database);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    // What a load could have written to: the rows of the tables it writes.
    QByteArray out;
    ScopedConnection connection(s, QStringLiteral("rid_test_fingerprint"));
    connection.Open(ScopedConnection::Session::Plain);
    QSqlQuery q(connection.Database());
    for (const char* table : {"NM_TEBEN", "NM_TEDEC", "NM_TENOT", "WF_NHTAR", "NM_BENSF", "BI_FAMIL"}) {
        // Inserting or deleting rows shows in the count. An UPDATE leaves the count alone but
        // writes a new row version with another xmin, the id of the transaction that wrote it. The
        // cast to text gives MAX a type it can order. Three rows whose greatest xmin is 742 add
        // "3/742;", and an empty table adds "0/;", as its MAX is null.
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*), MAX(xmin::text) FROM %1").arg(QLatin1String(table))));
        if (q.next())
            out += q.value(0).toString().toUtf8() + '/' + q.value(1).toString().toUtf8() + ';';
    }
    return out;
}

TEST_P(SchemaCheckTest, ADatabaseOfAnotherVersionIsRefusedAtTheLoad)
{
    // Every fragment in `says` must appear in the message. Versions below 5 must name the upgrade
    // command; version 6 must be called newer instead. The numbers are written out, so a change of
    // schema version means editing these rows.
    const struct {
        const char* name;
        const char* change;
        std::vector<const char*> says;
    } cases[] = {
        {"versión 1", "UPDATE RID_VERSI SET VER_ESQU = 1",
         {"tiene la versión 1 del esquema", "necesita la versión 5", "«ridodara-mkdb --upgrade»"}},
        {"versión 2", "UPDATE RID_VERSI SET VER_ESQU = 2",
         {"tiene la versión 2 del esquema", "necesita la versión 5", "«ridodara-mkdb --upgrade»"}},
        {"versión 3", "UPDATE RID_VERSI SET VER_ESQU = 3",
         {"tiene la versión 3 del esquema", "necesita la versión 5", "«ridodara-mkdb --upgrade»"}},
        {"versión 4", "UPDATE RID_VERSI SET VER_ESQU = 4",
         {"tiene la versión 4 del esquema", "necesita la versión 5", "«ridodara-mkdb --upgrade»"}},
        {"versión 6", "UPDATE RID_VERSI SET VER_ESQU = 6", {"tiene la versión 6 del esquema", "más nueva", "versión 5"}},
        {"sin versión", "DROP TABLE RID_VERSI", {"no tiene versión de esquema", "RID_VERSI", "versión 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionSettings s = test::TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
        RunScript(s, QString::fromLatin1(c.change));
        // Taken after the change and before the load, so a difference at the end of the case comes
        // from the refused load and not from the case's own statement.
        const QByteArray before = fingerprint(s);
        try {
            CreateAppServer(s);
            // This records a failure without leaving the test, so the fingerprints are still
            // compared when a load is wrongly accepted.
            ADD_FAILURE() << "La base se aceptó";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(s.database)) << e.Message().toStdString();
            for (const char* text : c.says)
                EXPECT_TRUE(e.Message().contains(QString::fromUtf8(text))) << e.Message().toStdString();
        }
        EXPECT_EQ(fingerprint(s), before);
    }
    // The current version loads.
    EXPECT_NO_THROW(CreateAppServer(test::TestDatabases::Fresh(GetParam(), /*withDemo=*/false)));
}

RID_INSTANTIATE_FOR_ENGINES(SchemaCheckTest);

// A PostgreSQL function's body is one statement of a script, whatever it holds.
TEST(SplitScript, KeepsDollarQuotedAndTriggerBodiesWhole)
{
    // Statements come back without their closing semicolon, and a last one needs none. In the
    // second row the semicolon after RETURN 1 lies between the $$ marks, so only the one after
    // them cuts. $1 and a$b open no quoted body. A comment inside a body stays, while the one
    // after the lower-case trigger's end is dropped.
    const struct {
        const char* script;
        std::vector<const char*> statements;
    } cases[] = {
        {"SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {"CREATE FUNCTION F() RETURNS int AS $$ BEGIN RETURN 1; END $$; SELECT 2",
         {"CREATE FUNCTION F() RETURNS int AS $$ BEGIN RETURN 1; END $$", "SELECT 2"}},
        {"DO $cuerpo$ BEGIN PERFORM ';'; -- no es fin\n END $cuerpo$;",
         {"DO $cuerpo$ BEGIN PERFORM ';'; -- no es fin\n END $cuerpo$"}},
        {"SELECT $1, a$b; SELECT 3", {"SELECT $1, a$b", "SELECT 3"}},
        {"CREATE TRIGGER T AFTER INSERT ON X BEGIN INSERT INTO Y VALUES (1); DELETE FROM Y; END; SELECT 4",
         {"CREATE TRIGGER T AFTER INSERT ON X BEGIN INSERT INTO Y VALUES (1); DELETE FROM Y; END", "SELECT 4"}},
        {"create trigger T after delete on X begin select ';'; end -- fin\n; SELECT 5",
         {"create trigger T after delete on X begin select ';'; end", "SELECT 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        QStringList expected;
        for (const char* s : c.statements)
            expected << QString::fromUtf8(s);
        EXPECT_EQ(SplitScript(QString::fromUtf8(c.script)), expected);
    }
}

} // namespace
} // namespace rid
