/*
 * Starts an X server with a window manager, or a D-Bus session bus, as child processes, and
 * publishes their addresses in environment variables. Both constructors hand the daemon the write
 * end of a pipe, take the first line read back as proof that it runs, and only then set the
 * variables. A constructor that throws gets no destructor call, so its failure paths stop the
 * daemons already started themselves.
 */
#include "XSession.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace rid::test {

namespace {

// Starts a program whose end follows the test program's; extraFd stays open in it.
pid_t spawn(const std::vector<std::string>& argv, int extraFd = -1)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // This setting survives the exec, so it still holds once the daemon has replaced the
        // forked copy.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        // Without this the daemon would inherit the test program's descriptors, among them the
        // read end of its own pipe.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != extraFd)
                ::close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    return pid;
}

void stop(pid_t& pid)
{
    // A pid of -1 passed to kill would signal every process the user may signal, so an unstarted
    // or already stopped child ends here.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Reads what the child writes to the pipe until a line ends (Xvfb's -displayfd).
std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    // The 30 seconds count anew for each byte; end of file also ends the loop, and an empty result
    // means nothing came.
    while (poll(&p, 1, 30000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace

XSession::XSession(int width, int height)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                     "-noreset"},
                    pipeFds[1]);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now, so a server that dies at once gives end of file
    // instead of the full wait.
    const std::string number = readLine(pipeFds[0]);
    ::close(pipeFds[0]);
    if (number.empty()) {
        stop(server_);
        throw std::runtime_error("Xvfb did not start (package xvfb)");
    }
    display_ = QStringLiteral(":") + QString::fromStdString(number);
    // Set before openbox is spawned, which finds the display through the inherited environment.
    qputenv("DISPLAY", display_.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");

    // openbox runs its start-up command once it manages the screen.
    ready_ = QDir::tempPath() + QStringLiteral("/rid-openbox-ready-%1-%2").arg(getpid()).arg(QString::fromStdString(number));
    // A file left under the same name would make the wait below end before openbox is up.
    QFile::remove(ready_);
    windowManager_ = spawn({"openbox", "--sm-disable", "--startup", "touch " + ready_.toStdString()});
    // 300 rounds of 100 ms: at most about 30 seconds.
    for (int i = 0; i < 300 && !QFile::exists(ready_); ++i)
        usleep(100 * 1000);
    if (!QFile::exists(ready_)) {
        stop(windowManager_);
        stop(server_);
        throw std::runtime_error("openbox did not start (package openbox)");
    }
}

SessionBus::SessionBus()
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    daemon_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(pipeFds[1])},
                    pipeFds[1]);
    ::close(pipeFds[1]);
    const std::string address = readLine(pipeFds[0]);
    ::close(pipeFds[0]);
    if (address.empty()) {
        stop(daemon_);
        throw std::runtime_error("dbus-daemon did not start (package dbus)");
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address));
    // Qt's bridge joins an accessibility bus that is up; it does not start one.
    pid_t ask = spawn({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                       "org.a11y.Bus.GetAddress"});
    int status = 0;
    // With --print-reply dbus-send waits for the answer, so exit status 0 means the accessibility
    // bus replied.
    waitpid(ask, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        stop(daemon_);
        throw std::runtime_error("the accessibility bus did not start (package at-spi2-core)");
    }
    // A screen reader is not running: Qt would leave its bridge off.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
}

SessionBus::~SessionBus()
{
    // The accessibility bus the daemon started ends with it.
    stop(daemon_);
}

XSession::~XSession()
{
    // The window manager is a client of the server, so it goes first.
    stop(windowManager_);
    stop(server_);
    QFile::remove(ready_);
}

} // namespace rid::test
