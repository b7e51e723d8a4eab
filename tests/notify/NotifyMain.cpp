// Runs the re-send tests under pam_wrapper with the demo user's OS account.
#include "DecisionEnv.h"
#include "TestProgram.h"

int main(int argc, char** argv)
{
    return ride2e::MainUnderDemoAccount(argc, argv, [](int argc, char** argv) {
        return rid::test::RunAllTests(argc, argv);
    });
}
