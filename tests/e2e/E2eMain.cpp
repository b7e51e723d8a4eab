// Runs the decision tests under pam_wrapper with the demo user's OS account.
#include "DecisionEnv.h"
#include "TestProgram.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    return ride2e::MainUnderDemoAccount(argc, argv, [](int argc, char** argv) {
        // Drops the program's name and the role switch, so that in "--reviewer ENGINE DATABASE
        // ..." the role's function gets ENGINE as its first argument.
        const QStringList rest = QCoreApplication::arguments().mid(2);
        if (argc > 1 && QByteArray(argv[1]) == "--reviewer")
            return ride2e::RunReviewer(rest);
        if (argc > 1 && QByteArray(argv[1]) == "--holder")
            return ride2e::RunHolder(rest);
        if (argc > 1 && QByteArray(argv[1]) == "--resender")
            return ride2e::RunResender(rest);
        // Without a role switch the process is the test run itself.
        return rid::test::RunAllTests(argc, argv);
    });
}
