#pragma once
// A small SMTP peer on this machine that behaves as told: it may never
// greet, or go mute after EHLO, after the message's final dot or after QUIT;
// offer SMTPUTF8; ask for a login. It writes down every command it got, so
// a test sees what the client sent and what it never sent.
#include "Ports.h"

#include <QByteArray>
#include <QList>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ridtest {

class ScriptedSmtp {
public:
    enum class Mute { Never, BeforeGreeting, AfterEhlo, AfterFinalDot, AfterQuit };
    struct Options {
        Mute mute = Mute::Never;
        bool smtpUtf8 = false;
        bool requireLogin = false;   // AUTH PLAIN offered, MAIL refused with 530 before it
        bool anyAddress = false;     // listen on every address, not only 127.0.0.1
    };

    explicit ScriptedSmtp(const Options& options) : options_(options), listener_(8, options.anyAddress)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedSmtp()
    {
        stopping_ = true;
        thread_.join();
    }
    ScriptedSmtp(const ScriptedSmtp&) = delete;
    ScriptedSmtp& operator=(const ScriptedSmtp&) = delete;

    quint16 Port() const { return listener_.Port(); }
    // Each command line as received (without CR LF); the message after DATA as "DATA:" + its bytes.
    QList<QByteArray> Commands() const
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    bool Got(const QByteArray& start) const
    {
        for (const QByteArray& c : Commands())
            if (c.startsWith(start))
                return true;
        return false;
    }

private:
    void run()
    {
        while (!stopping_) {
            pollfd p{listener_.Descriptor(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                converse(fd);
                ::close(fd);
            }
        }
    }
    // A line, or empty once the client has gone or the peer stops.
    QByteArray line(int fd, QByteArray& pending)
    {
        while (!pending.contains("\r\n")) {
            pollfd p{fd, POLLIN, 0};
            if (stopping_)
                return {};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            pending.append(buffer, n);
        }
        const qsizetype end = pending.indexOf("\r\n");
        const QByteArray got = pending.left(end);
        pending.remove(0, end + 2);
        return got.isEmpty() ? QByteArray(" ") : got;
    }
    void say(int fd, const QByteArray& text) { ::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL); }
    // Answers nothing from now on, but still writes down what arrives.
    void mute(int fd, QByteArray& pending)
    {
        for (QByteArray command = line(fd, pending); !command.isEmpty(); command = line(fd, pending))
            record(command);
    }
    void record(const QByteArray& command)
    {
        std::lock_guard lock(mutex_);
        commands_ << command;
    }
    void converse(int fd)
    {
        QByteArray pending;
        if (options_.mute == Mute::BeforeGreeting)
            return mute(fd, pending);
        say(fd, "220 prueba ESMTP\r\n");
        bool loggedIn = false;
        for (QByteArray command = line(fd, pending); !command.isEmpty(); command = line(fd, pending)) {
            record(command);
            const QByteArray verb = command.left(4).toUpper();
            if (verb == "EHLO") {
                if (options_.mute == Mute::AfterEhlo)
                    return mute(fd, pending);
                say(fd, QByteArray("250-prueba\r\n") + (options_.smtpUtf8 ? "250-SMTPUTF8\r\n" : "")
                            + (options_.requireLogin ? "250-AUTH PLAIN\r\n" : "") + "250 8BITMIME\r\n");
            } else if (verb == "AUTH") {
                loggedIn = true;
                say(fd, "235 2.7.0 Aceptado\r\n");
            } else if (verb == "MAIL") {
                say(fd, options_.requireLogin && !loggedIn ? "530 5.7.0 Authentication required\r\n" : "250 OK\r\n");
            } else if (verb == "RCPT" || verb == "NOOP" || verb == "RSET") {
                say(fd, "250 OK\r\n");
            } else if (verb == "DATA") {
                say(fd, "354 Adelante\r\n");
                while (!pending.contains("\r\n.\r\n")) {
                    pollfd p{fd, POLLIN, 0};
                    if (stopping_ || ::poll(&p, 1, 50) < 0)
                        return;
                    char buffer[4096];
                    const ssize_t n = p.revents ? ::recv(fd, buffer, sizeof buffer, 0) : 0;
                    if (p.revents && n <= 0)
                        return;
                    pending.append(buffer, n > 0 ? n : 0);
                }
                const qsizetype end = pending.indexOf("\r\n.\r\n");
                record("DATA:" + pending.left(end));
                pending.remove(0, end + 5);
                if (options_.mute == Mute::AfterFinalDot)
                    return mute(fd, pending);
                say(fd, "250 Recibido\r\n");
            } else if (verb == "QUIT") {
                if (options_.mute == Mute::AfterQuit)
                    return mute(fd, pending);
                say(fd, "221 Adiós\r\n");
                return;
            } else {
                say(fd, "502 No\r\n");
            }
        }
    }

    Options options_;
    rid::test::ListeningSocket listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    QList<QByteArray> commands_;
};

} // namespace ridtest
