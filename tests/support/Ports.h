#pragma once
// Loopback ports and listening sockets for the tests' own servers and peers,
// and ports where nothing listens.
#include <QtGlobal>

namespace rid::test {

// A TCP port on 127.0.0.1 that was free when asked (bind to port 0).
// Raises std::runtime_error when none can be had.
quint16 FreePort();

// A port on 127.0.0.1 where nobody listens: a connection there is refused.
// The system handed it out and it was closed again, so it is free as well.
inline quint16 ClosedPort() { return FreePort(); }

// A TCP socket listening at a port the system chose, on 127.0.0.1 or, when
// asked, on every address; closed when it goes. Until a test accepts on it,
// the system completes connections and nobody says a word. Raises
// std::runtime_error when it cannot listen.
class ListeningSocket {
public:
    explicit ListeningSocket(int backlog = 16, bool everyAddress = false);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int Descriptor() const { return fd_; }
    quint16 Port() const { return port_; }
    // Wakes a thread that waits to accept on it (the accept fails from then on).
    void Shutdown() const;

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

} // namespace rid::test
