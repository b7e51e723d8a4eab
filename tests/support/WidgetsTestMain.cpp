// Test entry of the widget tests: one application object on the offscreen
// platform unless another is named, as the host makes it, then every test.
#include "TestProgram.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return rid::test::RunAllTests(argc, argv);
}
