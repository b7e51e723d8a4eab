// Runs the decision tests under pam_wrapper with the demo user's OS account.
#include "DecisionEnv.h"
#include "PamWrapper.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kLockFd = "RIDE2E_PAM_LOCK_FD";

// As ridtest::RunUnderPamWrapper, but the turn on the pam_wrapper lock
// (tests/support/PamWrapper.h) is held only until the re-run has set
// pam_wrapper up: the re-run inherits the lock and lets it go first thing in
// main, so other programs' turns do not wait for all of these tests.
int RunUnderPamWrapperDuringStart(char** argv, const ridtest::PamWrapper& pam)
{
    const int lock = open("/tmp/rid-pam-wrapper.lock", O_RDONLY | O_CREAT, 0666);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        std::perror("pam_wrapper lock");
        return 1;
    }
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        for (const auto& [name, value] : pam.Environment())
            setenv(name.toLocal8Bit().constData(), value.toLocal8Bit().constData(), 1);
        setenv(kLockFd, QByteArray::number(lock).constData(), 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        _exit(127);
    }
    close(lock);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) {
            std::perror("waitpid");
            return 1;
        }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ridtest::PamWrapper::Active()) {
        ridtest::PamWrapper pam;
        pam.AddAccount(ride2e::kWindowsUser, ride2e::kWindowsPassword, ride2e::kPamService);
        pam.AddMatrixService(ride2e::kPamService);
        return RunUnderPamWrapperDuringStart(argv, pam);
    }
    // pam_wrapper is set up by now: the next program may start.
    if (const char* fd = std::getenv(kLockFd)) {
        close(std::atoi(fd));
        unsetenv(kLockFd);
    }
    // The preload is for this process only: the peers it starts (PostgreSQL
    // through runuser, aiosmtpd, the integration server with its own set-up)
    // must not run under it.
    qunsetenv("LD_PRELOAD");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
