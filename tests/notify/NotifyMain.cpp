// Runs the re-send tests under pam_wrapper with the demo user's OS account.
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
        return ridtest::RunUnderPamWrapper(argc, argv, pam, ridtest::PamTurn::UntilSetUp);
    }
    ridtest::EndPamTurn();
    // Only this process runs under the preload: not its peers, nor the command.
    ride2e::PamPreload() = qgetenv("LD_PRELOAD");
    qunsetenv("LD_PRELOAD");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
