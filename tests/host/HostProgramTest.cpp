// The host program as the main job runs it, without a display.
#include "TestDatabase.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the host program to its end and returns its exit code, or -1 if it crashed. Both output
// channels are merged, so error messages and help text can be looked for in the same string.
int RunHost(const QStringList& arguments, QString* output = nullptr)
{
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(RIDODARA_HOST), arguments);
    EXPECT_TRUE(host.waitForFinished(60000)) << "ridodara-host did not finish";
    if (output)
        *output = QString::fromLocal8Bit(host.readAll());
    return host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
}

TEST(HostProgram, ScreenshotOfTheEmbeddedModuleWindow)
{
    TestDatabase db;
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    QString output;
    // Runs once with --wide and once without; the null entry stands for no extra argument.
    for (const char* load : std::initializer_list<const char*>{"--wide", nullptr}) {
        QStringList args{"--database", db.path(), "--user", "RRHH01", "--company", "1", "--screenshot", shot};
        if (load)
            args << QString::fromLatin1(load);
        ASSERT_EQ(RunHost(args, &output), 0) << output.toStdString();
        const QImage image(shot);
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 200);
        // Removed so that the second round cannot pass on the picture left by the first.
        QFile::remove(shot);
    }
}

TEST(HostProgram, FailuresExitNonZero)
{
    QString output;
    EXPECT_NE(RunHost({"--module", "/nonexistent/libRIdOdara.so", "--screenshot", "/dev/null"}, &output), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("No se pudo cargar el módulo"))) << output.toStdString();
    // Needs this variable to be unset in the environment of the test run, which the host process
    // inherits.
    EXPECT_NE(RunHost({"--password-env", "RIDODARA_TEST_UNSET_VARIABLE", "--screenshot", "/dev/null"}, &output), 0);
    EXPECT_EQ(RunHost({"--help"}, &output), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("--password-env"))) << output.toStdString();
}

} // namespace
