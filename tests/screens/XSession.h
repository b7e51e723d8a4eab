#pragma once
// A real X display for the tests that need a window manager: Xvfb on a free
// display number and openbox on it, both ended with the object (and with the
// test program, should it die first). Start it before QApplication exists;
// it sets DISPLAY and the xcb platform for the process.
#include <QString>
#include <sys/types.h>

namespace rid::test {

class XSession {
public:
    // Raises std::runtime_error when the server or the window manager does not start.
    XSession(int width, int height);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const QString& Display() const { return display_; }

private:
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    QString display_;
    QString ready_;
};

// A D-Bus session bus of the test program's own, on which the accessibility
// bus starts when asked for (at-spi2-core); Qt's bridge is on from the start.
// Start it before QApplication exists; it sets DBUS_SESSION_BUS_ADDRESS.
class SessionBus {
public:
    // Raises std::runtime_error when dbus-daemon does not start (package dbus).
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

private:
    pid_t daemon_ = -1;
};

} // namespace rid::test
