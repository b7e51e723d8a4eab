// Test entry of the programs without widgets: a core application for Qt's
// process, file and SQL classes, then every test.
#include "TestProgram.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    QCoreApplication app(argc, argv);
    return rid::test::RunAllTests(argc, argv);
}
