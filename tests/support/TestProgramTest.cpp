// What every test program's main does, seen from outside: a failing case
// ends the program within seconds, exit 1, with its message in the recap;
// the settings it writes go to a folder of its own that goes with it.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ProbeRun {
    bool ended = false;
    int exitCode = -1;
    QString output;
};

// Long enough for a loaded machine; a program that hangs is told in seconds, not at ctest's time-out.
constexpr int kSecondsToEnd = 30;

ProbeRun RunProbe(const QString& filter, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(RID_TEST_PROGRAM_PROBE), {QStringLiteral("--gtest_filter=") + filter});
    ProbeRun run;
    run.ended = probe.waitForFinished(kSecondsToEnd * 1000);
    if (!run.ended) {
        probe.kill();
        probe.waitForFinished();
    }
    run.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    run.output = QString::fromLocal8Bit(probe.readAll());
    return run;
}

struct FailingCase {
    const char* name;
    const char* filter;
    const char* recapLine;   // the recap's line that names it
    const char* message;
};

void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.name; }

class AFailingCase : public testing::TestWithParam<FailingCase> {};

TEST_P(AFailingCase, EndsTheProgramWithItsMessageInTheRecap)
{
    const ProbeRun run = RunProbe(QString::fromLatin1(GetParam().filter));
    ASSERT_TRUE(run.ended) << "still running after " << kSecondsToEnd << " s:\n" << qPrintable(run.output);
    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.output);
    const qsizetype recap = run.output.indexOf(QLatin1String("[ recap ] 1 failure(s):"));
    ASSERT_GE(recap, 0) << qPrintable(run.output);
    const QString told = run.output.mid(recap);
    EXPECT_TRUE(told.contains(QLatin1String("[ recap ] ") + QLatin1String(GetParam().recapLine))) << qPrintable(told);
    EXPECT_TRUE(told.contains(QLatin1String(GetParam().message))) << qPrintable(told);
}

INSTANTIATE_TEST_SUITE_P(TestProgram, AFailingCase,
                         testing::Values(FailingCase{"InATest", "Probe.FailsOnPurpose", "Probe.FailsOnPurpose at ",
                                                     "a failure on purpose"},
                                         FailingCase{"InASuitesSetUp", "ProbeSetUp.*", "ProbeSetUp.(set-up) at ",
                                                     "the suite's set-up failed on purpose"}),
                         [](const testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

// Run as an account with no settings folder set: the screen's file must land
// in the program's own folder, gone when it ends, and the account's stays as it was.
TEST(TestProgram, KeepsItsSettingsOutOfTheAccountsConfig)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("RIDODARA_TEST_CONFIG_HOME"));
    const ProbeRun run = RunProbe(QStringLiteral("ProbeSettings.*"), env);
    ASSERT_TRUE(run.ended) << qPrintable(run.output);
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.output);
    const QRegularExpressionMatch written = QRegularExpression(QStringLiteral("settings file: (\\S+)")).match(run.output);
    ASSERT_TRUE(written.hasMatch()) << qPrintable(run.output);
    const QString file = written.captured(1);
    EXPECT_FALSE(file.startsWith(home.path())) << qPrintable(file);
    EXPECT_FALSE(QFileInfo::exists(file)) << "left behind: " << qPrintable(file);
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << "the account's folder was written";
}

} // namespace
