#pragma once
// The HTTP(S) side of the reference integration server, on GNU
// libmicrohttpd: an event loop (a few threads, each polling many
// connections), so a slow client holds a socket, never a worker. Every
// connection is bounded in time and every request in size, no body is read
// from a client that has not shown the deployment's secret, nor of a
// settling operation before the user's password was checked. Password
// checks run on threads of their own (PasswordChecks), never on the loop's.
//
// Connections that have not shown the secret yet are held to a small
// allowance, per address and in all; when one more arrives over it, the
// oldest such connection is cut (its peer, if it was slow on purpose, has
// had the longest). Once a connection shows the secret it counts against
// the larger allowance of its address, so an office behind one address
// (terminal server, NAT) is not refused while one address still cannot take
// every connection: when that allowance is full, the address's connection
// kept alive longest without a request is cut to make room, as a browser's
// pool expects, and a new one is refused only when none is idle.
#include "PamCheck.h"
#include "Service.h"

#include <QByteArray>
#include <QString>
#include <memory>

struct ServerLimits {
    int headSeconds = 10;                 // a whole request head, from the connection or the previous answer
    int bodySeconds = 120;                // the whole body, once the head is in
    int idleSeconds = 10;                 // without a byte either way
    unsigned perAddress = 256;            // open connections from one client address
    unsigned perAddressUnauthenticated = 32;  // of them, ones that have not shown the secret
    unsigned connections = 2048;          // open connections in all
    unsigned unauthenticated = 512;       // of them, ones that have not shown the secret
    unsigned backlog = 1024;              // connections waiting to be taken (reviewers arriving together)
    unsigned threads = 4;
    unsigned passwordThreads = 16;        // password checks at once
    qint64 maxBodyBytes = 256ll << 20;
    double unauthenticatedLogLinesPerSecond = 20;  // lines of requests without the secret
    double unauthenticatedLogBurst = 100;

    // The connection allowances that fit in this many file descriptors (the
    // process's limit), leaving room for documents, PAM and the log.
    void SizeFor(quint64 descriptors);
};

struct TlsFiles {
    QByteArray certificatePem, keyPem;
};

class HttpServer {
public:
    HttpServer(const Service& service, PasswordChecks::Check checkPassword, const ServerLimits& limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on the address (IPv4 or IPv6) and port (0: a free one); the
    // port in use. HTTPS only when tls is given (TLS 1.2 or later).
    int Start(const QString& address, int port, const TlsFiles* tls);
    void Stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};
