#pragma once
// The HTTP(S) side of the reference integration server, on GNU
// libmicrohttpd: an event loop (a few threads, each polling many
// connections), so a slow client holds a socket, never a worker. Every
// connection is bounded in time and every request in size, and no body is
// read from a client that has not shown the deployment's secret.
#include "Service.h"

#include <QByteArray>
#include <QString>
#include <memory>

struct ServerLimits {
    int headSeconds = 10;            // a whole request head, from the connection or the previous answer
    int bodySeconds = 120;           // the whole body, once the head is in
    int idleSeconds = 10;            // without a byte either way
    unsigned perAddress = 32;        // open connections from one client address
    unsigned connections = 2048;     // open connections in all
    unsigned backlog = 1024;         // connections waiting to be taken (reviewers arriving together)
    unsigned threads = 4;
    qint64 maxBodyBytes = 256ll << 20;
};

struct TlsFiles {
    QByteArray certificatePem, keyPem;
};

class HttpServer {
public:
    HttpServer(const Service& service, const ServerLimits& limits);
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
