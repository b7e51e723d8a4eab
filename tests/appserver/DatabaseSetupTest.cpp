// Creating a database with ridodara-mkdb: schema and demo data on each
// engine, a second run replaces what was there, the password comes only from
// the environment.
#include "AppServer.h"
#include "DatabaseSetup.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace rid {
namespace {

int count(AppServer& server, const QString& table)
{
    const ProviderResult r = server.Fetch(QStringLiteral("DtsPTemporal"),
                                          QStringLiteral("SELECT COUNT(*) AS N FROM %1").arg(table), {});
    return r.rows.value(0).value(0).toInt();
}

class MkdbTest : public ::testing::TestWithParam<QString> {
protected:
    // Runs the tool for the settings; the password travels in RID_TEST_PGPASS.
    int mkdb(const ConnectionSettings& s, bool demo, QString* output = nullptr)
    {
        QStringList args{QStringLiteral("--engine"), s.engine, QStringLiteral("--database"), s.database};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (s.engine == QLatin1String("postgresql")) {
            args << QStringLiteral("--host") << s.hostPort << QStringLiteral("--user") << s.user
                 << QStringLiteral("--password-env") << QStringLiteral("RID_TEST_PGPASS");
            env.insert(QStringLiteral("RID_TEST_PGPASS"), s.password);
        }
        if (demo)
            args << QStringLiteral("--demo");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(RID_MKDB), args);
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
    ASSERT_EQ(mkdb(s, true, &output), 0) << output.toStdString();
    {
        const auto server = CreateAppServer(s);
        EXPECT_EQ(count(*server, QStringLiteral("NM_TEBEN")), 17);
        EXPECT_EQ(count(*server, QStringLiteral("GN_USUAR")), 3);
    }
    ASSERT_EQ(mkdb(s, false, &output), 0) << output.toStdString();
    {
        const auto server = CreateAppServer(s);
        EXPECT_EQ(count(*server, QStringLiteral("NM_TEBEN")), 0);
        EXPECT_EQ(count(*server, QStringLiteral("WF_NHTAR")), 0);
    }
    if (GetParam() == QLatin1String("postgresql")) {
        EXPECT_FALSE(output.contains(s.password));
        ConnectionSettings wrong = s;
        wrong.password = QStringLiteral("no-es-la-clave");
        EXPECT_NE(mkdb(wrong, false, &output), 0);
        EXPECT_FALSE(output.contains(QStringLiteral("no-es-la-clave")));
    }
}

// The columns of a table as the server hands them out.
QStringList columns(AppServer& server, const QString& table)
{
    return server.Fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(table), {})
        .columns;
}

TEST_P(MkdbTest, AVersionOneDatabaseIsBroughtToTheCurrentSchemaKeepingItsDecisions)
{
    const ConnectionSettings current = test::TestDatabases::Fresh(GetParam(), /*withDemo=*/false);
    // Version 1, with a decision recorded: no attempts kept, no table of them.
    const ConnectionSettings old = test::TestDatabases::Fresh(GetParam(), /*withDemo=*/false);
    RunScript(old, QStringLiteral("DROP TABLE NM_TENOT;"
                                  "ALTER TABLE NM_TEDEC DROP COLUMN NUM_INTE;"
                                  "ALTER TABLE NM_TEDEC DROP COLUMN ERR_CORR;"
                                  "ALTER TABLE NM_TEDEC DROP COLUMN FEC_CORR;"
                                  "UPDATE RID_VERSI SET VER_ESQU = 1;"
                                  "INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI,"
                                  " IND_DOCU, IND_CORR) VALUES ('RRHH01', '2026-02-02T10:00:00.000', 'A', 1, 1003, 'A',"
                                  " 'S', 'F')"));
    QFile upgrade(QStringLiteral(RID_SOURCE_DIR "/db/upgrade-2-%1.sql").arg(GetParam()));
    ASSERT_TRUE(upgrade.open(QIODevice::ReadOnly));
    RunScript(old, QString::fromUtf8(upgrade.readAll()));

    const auto now = CreateAppServer(current);
    const auto upgraded = CreateAppServer(old);
    for (const char* table : {"NM_TEDEC", "NM_TENOT", "RID_VERSI"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(columns(*upgraded, QString::fromLatin1(table)), columns(*now, QString::fromLatin1(table)));
    }
    const auto version = [](AppServer& s) {
        return s.Fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT VER_ESQU FROM RID_VERSI"), {})
            .rows.value(0).value(0).toInt();
    };
    EXPECT_EQ(version(*upgraded), version(*now));
    EXPECT_EQ(version(*upgraded), 2);
    // The decision's failed mail is owed, with no attempt counted yet.
    const ProviderResult owed = upgraded->Fetch(QStringLiteral("DtsPNmTedecP"), {},
                                                {{QStringLiteral("P_COD_EMPR"), TFieldType::ftSmallint, 1}});
    ASSERT_EQ(owed.rows.size(), 1);
    EXPECT_EQ(owed.rows[0].value(0).toInt(), 1003);
    EXPECT_EQ(owed.rows[0].value(2).toInt(), 0);
}

RID_INSTANTIATE_FOR_ENGINES(MkdbTest);

} // namespace
} // namespace rid
