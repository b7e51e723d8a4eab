// A test program that fails on purpose, run by TestProgramTest: its failures
// must end it at once with exit 1 and be told again in the recap.
#include <QSettings>
#include <QTextStream>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(Probe, FailsOnPurpose)
{
    EXPECT_EQ(1, 2) << "a failure on purpose";
}

class ProbeSetUp : public testing::Test {
protected:
    static void SetUpTestSuite() { ADD_FAILURE() << "the suite's set-up failed on purpose"; }
};

TEST_F(ProbeSetUp, RunsAfterIt) {}

// Where the screen's remembered view would go: the program's own folder.
TEST(ProbeSettings, WritesTheScreensFile)
{
    QSettings screen(QStringLiteral("RIdOdara"), QStringLiteral("ZNmTeben"));
    screen.setValue(QStringLiteral("vista"), QStringLiteral("Decididas"));
    screen.sync();
    ASSERT_EQ(screen.status(), QSettings::NoError);
    std::printf("settings file: %s\n", qPrintable(screen.fileName()));
}

} // namespace
