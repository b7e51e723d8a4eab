// Creating a database with ridodara-mkdb: schema and demo data on each
// engine, a second run replaces what was there only when told to, the
// password comes only from the environment; an older database is brought to
// the current version in one transaction, or left as it was.
#include "AppServer.h"
#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "SchemaCheck.h"
#include "ScopedConnection.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace rid {
namespace {

// Runs the database set-up tool as a child process against a PostgreSQL or SQLite database and
// judges it by exit code, printed text and what the database then holds. Upgrade tests start from
// a current demo database, take it back with makeOlder, run mkdb, and compare snapshot and rows
// results from before and after. Those two read through firstValue on a plain connection, which
// works for versions the module refuses to load; count and columns go through a loaded server. The
// last test calls CreateDatabase in this process and checks file permissions.
int count(AppServer& server, const QString& table)
{
    const ProviderResult r = server.Fetch(QStringLiteral("DtsPTemporal"),
                                          QStringLiteral("SELECT COUNT(*) AS N FROM %1").arg(table), {});
    // A result without rows reads as 0, since value() hands back a default instead of indexing out
    // of range.
    return r.rows.value(0).value(0).toInt();
}

// The parameter is the engine's name, which the tests pass to TestDatabases and compare with
// "postgresql" where the engines differ.
class MkdbTest : public ::testing::TestWithParam<QString> {
protected:
    // Runs the tool for the settings; the password travels in RID_TEST_PGPASS.
    int mkdb(const ConnectionSettings& s, const QStringList& options, QString* output = nullptr)
    {
        QStringList args{QStringLiteral("--engine"), s.engine, QStringLiteral("--database"), s.database};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the PostgreSQL run gets host, user and password. The command line carries the
        // variable's name, while the value goes into the child's own copy of the environment, so
        // this process's environment stays as it was.
        if (s.engine == QLatin1String("postgresql")) {
            args << QStringLiteral("--host") << s.hostPort << QStringLiteral("--user") << s.user
                 << QStringLiteral("--password-env") << QStringLiteral("RID_TEST_PGPASS");
            env.insert(QStringLiteral("RID_TEST_PGPASS"), s.password);
        }
        // The mode under test (--demo, --replace, --upgrade or none) comes after the connection
        // arguments.
        args << options;
        QProcess p;
        p.setProcessEnvironment(env);
        // Errors and normal messages arrive in one stream, so a test can look for a text without
        // knowing which channel it was written to.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(RID_MKDB), args);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning int can't do. The limit is 60 seconds.
        EXPECT_TRUE(p.waitForFinished(60000));
        if (output)
            *output = QString::fromUtf8(p.readAll());
        return p.exitCode();
    }
};

TEST_P(MkdbTest, CreatesAFreshDatabaseWithOrWithoutDemoData)
{
    const ConnectionSettings s = test::TestDatabases::Unused(GetParam());
    QString output;
    ASSERT_EQ(mkdb(s, {QStringLiteral("--demo")}, &output), 0) << output.toStdString();
    {
        // The block ends the server's life before the next run replaces the database beneath it.
        const auto server = CreateAppServer(s);
        EXPECT_EQ(count(*server, QStringLiteral("NM_TEBEN")), 17);
        EXPECT_EQ(count(*server, QStringLiteral("GN_USUAR")), 3);
    }
    ASSERT_EQ(mkdb(s, {QStringLiteral("--replace")}, &output), 0) << output.toStdString();
    {
        const auto server = CreateAppServer(s);
        // Without --demo the replacement has the tables but no rows: the 17 requests of the first
        // run must be gone, and the query still has to find the table.
        EXPECT_EQ(count(*server, QStringLiteral("NM_TEBEN")), 0);
        EXPECT_EQ(count(*server, QStringLiteral("WF_NHTAR")), 0);
    }
    if (GetParam() == QLatin1String("postgresql")) {
        // The text is that of the latest run, the --replace one, because each call of mkdb
        // overwrites output.
        EXPECT_FALSE(output.contains(s.password));
        ConnectionSettings wrong = s;
        wrong.password = QStringLiteral("no-es-la-clave");
        // This needs a PostgreSQL server that really checks passwords; one that lets local users
        // in without asking would make the run succeed and the test fail.
        EXPECT_NE(mkdb(wrong, {QStringLiteral("--replace")}, &output), 0);
        EXPECT_FALSE(output.contains(QStringLiteral("no-es-la-clave")));
    }
}

// The columns of a table as the server hands them out.
QStringList columns(AppServer& server, const QString& table)
{
    // The condition matches no row, so the names come back without any data.
    return server.Fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(table), {})
        .columns;
}

// Gives the first column of the first row as text. A failed statement and a result without rows
// both give "(error)", while an SQL NULL gives an empty string.
QString firstValue(const ConnectionSettings& s, const QString& statement)
{
    ScopedConnection connection(s, QStringLiteral("rid_test_snapshot"));
    connection.Open(ScopedConnection::Session::Plain);
    // Declared after the connection so that it is destroyed first; a Qt query must not outlive the
    // connection it runs on.
    QSqlQuery q(connection.Database());
    if (q.exec(statement) && q.next())
        return q.value(0).toString();
    return QStringLiteral("(error)");
}

// A current database taken back to an older version's objects (`objects`)
// with another version recorded: what the later steps add is removed.
void makeOlder(const ConnectionSettings& s, int objects, int recorded)
{
    const bool pg = s.engine == QLatin1String("postgresql");
    // On SQLite the names of the triggers to drop are read while the script is being put together,
    // before any of it runs. They come back as one string, "DROP TRIGGER a;DROP TRIGGER b", which
    // is split into separate statements.
    QStringList script;
    // Version 4's change log: the triggers of that version in place of the current ones.
    if (pg && objects == 4)
        script << QStringLiteral("DROP FUNCTION RID_TG_COLA CASCADE")
               << QStringLiteral("CREATE FUNCTION RID_TG_NM_TEBEN_COLA() RETURNS trigger LANGUAGE plpgsql AS"
                                 " $$ BEGIN RETURN NEW; END $$")
               << QStringLiteral("CREATE TRIGGER TG_NM_TEBEN_COLA AFTER INSERT OR UPDATE OR DELETE ON NM_TEBEN"
                                 " FOR EACH ROW EXECUTE FUNCTION RID_TG_NM_TEBEN_COLA()");
    else if (objects == 4)
        script << firstValue(s, QStringLiteral("SELECT group_concat('DROP TRIGGER ' || name, ';') FROM sqlite_master"
                                               " WHERE type = 'trigger' AND name LIKE 'TG_%_COLA_%'"))
                      .split(u';')
               << QStringLiteral("DROP VIEW RID_COLA_SOLICITUD")
               << QStringLiteral("CREATE TRIGGER TG_NM_TEBEN_COLA_M AFTER UPDATE ON NM_TEBEN BEGIN"
                                 " INSERT INTO NM_TECAM (COD_EMPR, RMT_TEBE, DIF_SOLI, DIF_TRAM, DIF_CORR)"
                                 " VALUES (NEW.COD_EMPR, NEW.RMT_TEBE, 0, 0, 0); END");
    // From here the blocks add up: the lower the version, the more of them apply. With objects = 4
    // only these five indexes go; with objects = 1 the later blocks also take the two other
    // indexes, NM_TENOT and three columns of NM_TEDEC.
    if (objects < 5)
        script << QStringLiteral("DROP INDEX IX_NM_TEBEN_EMPLEADO") << QStringLiteral("DROP INDEX IX_NM_TEBEN_FAMILIAR")
               << QStringLiteral("DROP INDEX IX_NM_TEBEN_INICIAL") << QStringLiteral("DROP INDEX IX_NM_TEBEN_FINAL")
               << QStringLiteral("DROP INDEX IX_NM_TEBEN_NOVEDAD");
    // CASCADE is needed below because PostgreSQL refuses to drop a function that a trigger still
    // uses; the triggers go with their functions.
    if (pg && objects == 3)
        script << QStringLiteral("DROP FUNCTION RID_HORA_SERVIDOR");
    else if (pg && objects < 3)
        script << QStringLiteral("DROP FUNCTION RID_TG_NM_TEBEN, RID_TG_WF_NHTAR, RID_TG_WF_NHTAR_DECISION, RID_TG_NM_BENSF,"
                                 " RID_TG_BI_FAMIL, RID_TG_NM_TEDEC, RID_TG_NM_TENOT, RID_REGLAS_APLICAN,"
                                 " RID_EXIGIR_RESPONSABLE, RID_RESPONSABLE, RID_EMPLEADO_SESION, RID_EXIGIR_USUARIO,"
                                 " RID_SIN_SECRETO CASCADE")
               << QStringLiteral("DROP POLICY PO_GN_USUAR_PROPIO ON GN_USUAR")
               << QStringLiteral("ALTER TABLE GN_USUAR DISABLE ROW LEVEL SECURITY");
    if (objects < 3)
        script << QStringLiteral("DROP INDEX IX_NM_TEBEN_ESTADO") << QStringLiteral("DROP INDEX IX_NM_TEDEC_CORR");
    if (objects < 2)
        script << QStringLiteral("DROP TABLE NM_TENOT") << QStringLiteral("ALTER TABLE NM_TEDEC DROP COLUMN NUM_INTE")
               << QStringLiteral("ALTER TABLE NM_TEDEC DROP COLUMN ERR_CORR")
               << QStringLiteral("ALTER TABLE NM_TEDEC DROP COLUMN FEC_CORR");
    // Comes last, when the tables have their old shape. The INSERT names no column that a later
    // version adds, so the same statement works for every value of objects. Its IND_CORR of 'F' is
    // what the upgrade test later expects to find as a mail still owed.
    script << QStringLiteral("UPDATE RID_VERSI SET VER_ESQU = %1").arg(recorded)
           << QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU,"
                             " IND_CORR) VALUES ('RRHH01', '2026-02-02T10:00:00.000', 'A', 1, 1003, 'A', 'S', 'F')");
    RunStatements(s, script);
}

// What an upgrade must not lose or half-change, read with the set-up's own
// connection (the module refuses to load a database of another version).
struct Snapshot {
    // All are texts from firstValue, so the engines' different result types play no part in the
    // comparison.
    QString version, requests, decisions, tedecColumns, indexes, triggers;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const ConnectionSettings& s)
{
    const bool pg = s.engine == QLatin1String("postgresql");
    // The values follow the order of the members. Dropped columns stay in pg_attribute, hence the
    // attisdropped filter. On PostgreSQL each trigger is listed with its function, so one that
    // kept its name but still runs an older function counts as a difference.
    return {firstValue(s, QStringLiteral("SELECT MAX(VER_ESQU) FROM RID_VERSI")),
            firstValue(s, QStringLiteral("SELECT COUNT(*) FROM NM_TEBEN")),
            firstValue(s, QStringLiteral("SELECT COUNT(*) FROM NM_TEDEC")),
            firstValue(s, pg ? QStringLiteral("SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute"
                                              " WHERE attrelid = 'nm_tedec'::regclass AND attnum > 0 AND NOT attisdropped")
                             : QStringLiteral("SELECT group_concat(name) FROM pragma_table_info('NM_TEDEC')")),
            firstValue(s, pg ? QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'public'")
                             : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'")),
            firstValue(s, pg ? QStringLiteral("SELECT string_agg(tgname || ' ' || tgfoid::regproc::text, ',' ORDER BY tgname)"
                                              " FROM pg_trigger WHERE NOT tgisinternal")
                             : QStringLiteral("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master"
                                              " WHERE type = 'trigger' ORDER BY name)"))};
}

// Every row of the request's tables (on SQLite their counts): what an
// upgrade keeps. Of the decisions, the columns of the first version.
QString rows(const ConnectionSettings& s)
{
    const bool pg = s.engine == QLatin1String("postgresql");
    // NM_TEDEC is spelled out because an upgrade from version 1 adds columns to it; with t.* the
    // text would differ even if every decision had been kept.
    const struct { const char* table; const char* columns; } tables[] = {
        {"NM_TEBEN", "t.*"}, {"WF_NHTAR", "t.*"}, {"NM_BENSF", "t.*"}, {"BI_FAMIL", "t.*"}, {"GN_USUAR", "t.*"},
        {"GN_LOGFI", "t.*"},
        {"NM_TEDEC", "t.ACT_USUA, t.ACT_HORA, t.ACT_ESTA, t.COD_EMPR, t.CAS_CONT, t.TIP_DECI, t.IND_DOCU, t.IND_CORR"},
    };
    QStringList all;
    // Rows are sorted by their own text, so a change in physical order doesn't count as a change
    // in data. Both uses of %2 receive the column list.
    for (const auto& t : tables)
        all << firstValue(s, pg ? QStringLiteral("SELECT string_agg(ROW(%2)::text, '|' ORDER BY ROW(%2)::text) FROM %1 t")
                                      .arg(QLatin1String(t.table), QLatin1String(t.columns))
                                : QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(t.table)));
    return all.join(u'\n');
}

TEST_P(MkdbTest, AnOlderDatabaseIsBroughtToTheCurrentSchemaKeepingItsDecisions)
{
    const ConnectionSettings current = test::TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
    // The reference for the comparison: a database created at the current version, never upgraded.
    const auto now = CreateAppServer(current);
    // Versions 1 to 4, and one made by the scripts between two of them
    // (version 2's tables with version 1 recorded), each with the demo's rows.
    const struct { int objects, recorded; } cases[] = {{1, 1}, {2, 2}, {2, 1}, {3, 3}, {4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "objetos " << c.objects << ", versión " << c.recorded);
        // Each case needs its own database, since makeOlder changes it for good.
        const ConnectionSettings old = test::TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
        makeOlder(old, c.objects, c.recorded);
        const QString rowsBefore = rows(old);
        QString output;
        ASSERT_EQ(mkdb(old, {QStringLiteral("--upgrade")}, &output), 0) << output.toStdString();
        EXPECT_EQ(rows(old), rowsBefore);
        // The message names the recorded version, not the one the objects belong to: the case {2,
        // 1} must report 1, although version 2's tables are already there.
        EXPECT_TRUE(output.contains(QStringLiteral("actualizada de la versión %1 a la %2").arg(c.recorded).arg(kSchemaVersion)))
            << output.toStdString();

        const auto upgraded = CreateAppServer(old);   // the load's check passes
        for (const char* table : {"NM_TEDEC", "NM_TENOT", "RID_VERSI"}) {
            SCOPED_TRACE(table);
            // The order of the names counts too, so an upgraded table must list its columns just
            // as a newly created one does.
            EXPECT_EQ(columns(*upgraded, QString::fromLatin1(table)), columns(*now, QString::fromLatin1(table)));
        }
        Snapshot expected = snapshot(current);
        // The demo brings no decisions; the one here is the row makeOlder inserted. Everything
        // else must equal the current database.
        expected.decisions = QStringLiteral("1");
        EXPECT_EQ(snapshot(old), expected);
        // The decision's failed mail is owed, with no attempt counted yet.
        const ProviderResult owed = upgraded->Fetch(QStringLiteral("DtsPNmTedecP"), {},
                                                    {{QStringLiteral("P_COD_EMPR"), TFieldType::ftSmallint, 1}});
        ASSERT_EQ(owed.rows.size(), 1);
        EXPECT_EQ(owed.rows[0].value(0).toInt(), 1003);
        EXPECT_EQ(owed.rows[0].value(2).toInt(), 0);
        if (GetParam() == QLatin1String("postgresql")) {
            // PostgreSQL folds unquoted names to lower case, hence the pattern. For versions 1 and
            // 2 the functions were dropped with CASCADE, so the upgrade has to bring the rule
            // triggers back.
            EXPECT_EQ(firstValue(old, QStringLiteral("SELECT COUNT(*) FROM pg_trigger WHERE tgname LIKE 'tg_%_reglas'")),
                      QStringLiteral("6"));
        }

        // A second upgrade has nothing to do and must count as success, not as an error.
        ASSERT_EQ(mkdb(old, {QStringLiteral("--upgrade")}, &output), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("ya tenía la versión %1").arg(kSchemaVersion))) << output.toStdString();
    }
}

TEST_P(MkdbTest, AnUpgradeLeftHalfDoneOrFailingMidwayLeavesTheDatabaseAsItWas)
{
    const bool pg = GetParam() == QLatin1String("postgresql");
    // Version 2 recorded over version 1's tables (a script run without
    // stopping at its first error), the current version over the tables of
    // the one before, and a version 1 database whose last step fails (a rule
    // of the site's refuses the new version's number).
    const struct {
        const char* name;
        int objects, recorded;
        // Only tested for null: it says whether the veto is installed, and its text is not used.
        const char* obstacle;
        // A fragment the tool's output must contain, so that the run fails for the expected reason
        // and not for some other one.
        const char* says;
        bool refusedAtLoad = true;   // the load checks the recorded version alone
    } cases[] = {
        {"a medias", 1, 2, nullptr, "quedó a medias"},
        {"a medias, la última", 4, 5, nullptr, "IX_NM_TEBEN_EMPLEADO", false},
        {"falla", 1, 1, "veto", "veto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionSettings s = test::TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
        makeOlder(s, c.objects, c.recorded);
        // The veto lets the versions 1 and 2 pass and refuses 3, so the upgrade starts normally
        // and breaks on the way. PostgreSQL accepts the constraint because the recorded 1 already
        // meets it.
        if (c.obstacle)
            RunStatements(s, {pg ? QStringLiteral("ALTER TABLE RID_VERSI ADD CONSTRAINT veto CHECK (VER_ESQU < 3)")
                                 : QStringLiteral("CREATE TRIGGER ZZ_VETO BEFORE UPDATE ON RID_VERSI WHEN"
                                                  " NEW.VER_ESQU = 3 BEGIN SELECT RAISE(ABORT, 'veto'); END")});
        // Taken once the veto is in place, since on SQLite it is itself a trigger and appears in
        // the list.
        const Snapshot before = snapshot(s);
        QString output;
        EXPECT_EQ(mkdb(s, {QStringLiteral("--upgrade")}, &output), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QString::fromUtf8(c.says))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("no se cambió nada"), Qt::CaseInsensitive)) << output.toStdString();
        EXPECT_EQ(snapshot(s), before);
        // Shows that the snapshot really read the database: two snapshots holding "(error)" would
        // also be equal.
        EXPECT_EQ(before.requests, QStringLiteral("17"));
        if (c.refusedAtLoad) {
            // The recorded versions 1 and 2 are not the current one, so the load throws. The case
            // that records 5 is left out, because its number alone looks right.
            EXPECT_THROW(CreateAppServer(s), EDatabaseError);
        }
    }
}

TEST_P(MkdbTest, AnExistingDatabaseIsReplacedOnlyWhenToldTo)
{
    const ConnectionSettings s = test::TestDatabases::Unused(GetParam());
    QString output;
    ASSERT_EQ(mkdb(s, {QStringLiteral("--demo")}, &output), 0) << output.toStdString();
    RunScript(s, QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU,"
                                " IND_CORR) VALUES ('RRHH01', '2026-02-02T10:00:00.000', 'A', 1, 1003, 'A', 'S', 'S')"));
    // The single decision added above is the 1 in the expected message; the 17 are the demo's
    // requests.
    const Snapshot before = snapshot(s);
    // Neither a plain run nor --demo counts as leave to replace. Both must stop with exit code 1,
    // name --replace as the way to do it, and leave the same snapshot.
    for (const QStringList& options : {QStringList{}, QStringList{QStringLiteral("--demo")}}) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        EXPECT_EQ(mkdb(s, options, &output), 1);
        EXPECT_TRUE(output.contains(QStringLiteral("ya existe (17 solicitudes, 1 decisiones registradas)")))
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("--replace"))) << output.toStdString();
        EXPECT_EQ(snapshot(s), before);
    }
}

// The TEST_P bodies above run only through an instantiation, which supplies the engine names that
// GetParam() returns.
RID_INSTANTIATE_FOR_ENGINES(MkdbTest);

// The SQLite file holds every user's mailbox password: it and a folder made
// for it are their user's alone, whatever the umask.
TEST(SqliteFile, IsCreatedPrivateToItsUser)
{
    const test::TempDir dir;
    ConnectionSettings s;
    s.engine = QStringLiteral("sqlite");
    // Neither folder exists yet in the new temporary directory, so creating the database has to
    // make them as well.
    s.database = dir.File(QStringLiteral("nueva/carpeta/ridodara.db"));
    // With a umask of 0 the system takes no permission bits away, so the test sees exactly the
    // modes the code asks for. The mask belongs to the whole process, which is why the old one is
    // put back right after the call.
    const mode_t before = ::umask(0);
    CreateDatabase(s, /*withDemo=*/true);
    ::umask(before);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    for (const QString& path : {s.database, dir.File(QStringLiteral("nueva/carpeta"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(QFileInfo(path).permissions() & others, QFile::Permissions());
        // Guards the check above, which a path without any permissions would also pass.
        EXPECT_TRUE(QFileInfo(path).permissions() & QFile::WriteOwner);
    }
}

} // namespace
} // namespace rid
