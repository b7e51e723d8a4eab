/*
 * Lets the kernel choose TCP ports by binding to port 0 and reading the number back; FreePort
 * closes its socket before returning, so that number is not reserved, while ListeningSocket keeps
 * and owns its descriptor until destruction.
 */
#include "Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace rid::test {

quint16 FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket() falló");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
                       && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    // Checked after the close, so that the descriptor is released on the failure path too.
    if (!bound)
        throw std::runtime_error("No se encontró un puerto libre en 127.0.0.1");
    return ntohs(addr.sin_port);
}

ListeningSocket::ListeningSocket(int backlog, bool everyAddress)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(everyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0
        || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run when a constructor throws, so an opened descriptor is
        // released here; a negative one means socket() itself failed.
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
}

ListeningSocket::~ListeningSocket() { ::close(fd_); }

void ListeningSocket::Shutdown() const { ::shutdown(fd_, SHUT_RDWR); }

} // namespace rid::test
