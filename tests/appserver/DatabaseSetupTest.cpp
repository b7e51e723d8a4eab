// Creating a database with ridodara-mkdb: schema and demo data on each
// engine, a second run replaces what was there, the password comes only from
// the environment.
#include "AppServer.h"
#include "TestSupport.h"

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

RID_INSTANTIATE_FOR_ENGINES(MkdbTest);

} // namespace
} // namespace rid
