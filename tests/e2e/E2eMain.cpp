// Runs the decision tests under pam_wrapper with the demo user's OS account.
#include "DecisionEnv.h"
#include "PamWrapper.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!ridtest::PamWrapper::Active()) {
        ridtest::PamWrapper pam;
        pam.AddAccount(ride2e::kWindowsUser, ride2e::kWindowsPassword, ride2e::kPamService);
        pam.AddMatrixService(ride2e::kPamService);
        // The turn on the pam_wrapper lock is held only until the re-run has set
        // pam_wrapper up, so other programs do not wait for all of these tests.
        return ridtest::RunUnderPamWrapper(argc, argv, pam, ridtest::PamTurn::UntilSetUp);
    }
    // pam_wrapper is set up by now: the next program may start.
    ridtest::EndPamTurn();
    // The preload is for this process only: the peers it starts (PostgreSQL
    // through runuser, aiosmtpd, the integration server with its own set-up)
    // must not run under it.
    ride2e::PamPreload() = qgetenv("LD_PRELOAD");
    qunsetenv("LD_PRELOAD");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--reviewer")
        return ride2e::RunReviewer(app.arguments().mid(2));
    if (argc > 1 && QByteArray(argv[1]) == "--holder")
        return ride2e::RunHolder(app.arguments().mid(2));
    if (argc > 1 && QByteArray(argv[1]) == "--resender")
        return ride2e::RunResender(app.arguments().mid(2));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
