#pragma once
// A small HTTP peer on loopback that answers as a hostile or broken
// integration server would: each connection is handed, once its request head
// is in, to a script that writes what it likes, as slowly as it likes.
#include "Ports.h"

#include <QByteArray>
#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ridtest {

class HostilePeer {
public:
    // Writes to the connection; false once the client has gone.
    class Wire {
    public:
        explicit Wire(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        bool Send(const QByteArray& bytes)
        {
            if (stopping_)
                return false;
            const bool whole = ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
            if (whole)
                sent_ += bytes.size();
            return whole;
        }
        // Sleeps, false when the peer stops meanwhile.
        bool Pause(int ms)
        {
            for (int waited = 0; waited < ms && !stopping_; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return !stopping_;
        }
        qint64 Sent() const { return sent_; }

    private:
        int fd_;
        const std::atomic<bool>& stopping_;
        qint64 sent_ = 0;
    };
    using Script = std::function<void(Wire& wire, const QByteArray& head)>;

    explicit HostilePeer(Script script) : script_(std::move(script))
    {
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~HostilePeer()
    {
        stopping_ = true;
        listener_.Shutdown();
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : served_)
            t.join();
        for (int fd : open_)
            ::close(fd);
    }
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/integracion").arg(listener_.Port()); }
    // Bytes written to all connections so far.
    qint64 Sent() const { return sent_; }

private:
    void acceptLoop()
    {
        while (!stopping_) {
            pollfd p{listener_.Descriptor(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(listener_.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            served_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n") && !stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, n);
        }
        Wire wire(fd, stopping_);
        if (head.contains("\r\n\r\n"))
            script_(wire, head);
        sent_ += wire.Sent();
        std::lock_guard lock(mutex_);
        ::shutdown(fd, SHUT_RDWR);
    }

    Script script_;
    rid::test::ListeningSocket listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> sent_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;  // closed with the peer
    std::vector<std::thread> served_;
};

} // namespace ridtest
