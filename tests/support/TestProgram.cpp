#include "TestProgram.h"

#include "FailureRecap.h"

#include <QDir>
#include <gtest/gtest.h>

namespace rid::test {

namespace {

// Set beside XDG_CONFIG_HOME by the process that made the folder.
constexpr char kOwnFolderMark[] = "RIDODARA_TEST_CONFIG_HOME";

} // namespace

OwnConfigFolder::OwnConfigFolder()
{
    const QByteArray inherited = qgetenv("XDG_CONFIG_HOME");
    // A child under a private /tmp does not see its parent's folder: it makes its own.
    if (!inherited.isEmpty() && inherited == qgetenv(kOwnFolderMark) && QDir(QString::fromLocal8Bit(inherited)).exists())
        return;
    folder_.emplace(QDir::tempPath() + QStringLiteral("/ridodara-config.XXXXXX"));
    if (!folder_->isValid())
        qFatal("No se pudo crear la carpeta de ajustes de la prueba: %s", qPrintable(folder_->errorString()));
    const QByteArray path = QFile::encodeName(folder_->path());
    qputenv("XDG_CONFIG_HOME", path);
    qputenv(kOwnFolderMark, path);
}

int RunAllTests(int& argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    RecapFailuresAtTheEnd();
    return RUN_ALL_TESTS();
}

} // namespace rid::test
