#pragma once
// HTTP(S) requests over libcurl. HTTPS is always verified: TLS 1.2 or later,
// the peer's chain against the trusted CAs and its host name. Every wait is
// bounded: connecting, and any stretch without progress once connected.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

namespace rid::integration {

struct HttpRequest {
    QByteArray method = "GET";
    QString url;                 // without user information
    QList<QByteArray> headers;   // "Name: value"
    QByteArray body;             // sent for PUT
    QString user, password;      // HTTP basic authentication when user is not empty
    QString caFile;              // trusted CAs instead of the system's, when set
    bool direct = false;         // bypass any proxy (loopback peers)
};

struct HttpReply {
    long status = 0;
    QByteArray body;             // empty when a sink took a 2xx body
    QByteArray contentType;
    qint64 bodySize = 0;         // bytes of the body received
};

struct HttpLimits {
    int connectSeconds = 10;
    int stallSeconds = 30;       // without a byte in either direction
    qint64 maxBodyBytes = 256ll << 20;
};

// A request that did not get a whole HTTP answer; what() is not used,
// Detail() is a Spanish description, for a transport failure followed by
// libcurl's own.
class TransportError : public std::exception {
public:
    explicit TransportError(QString detail) : detail_(std::move(detail)) {}
    const QString& Detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return "transport error"; }

private:
    QString detail_;
};

// Takes the body of a 2xx answer piece by piece as it arrives; may raise,
// which ends the transfer and leaves Perform with that error.
using BodySink = std::function<void(const char* data, size_t size)>;

// One libcurl handle whose connection is kept between requests to the same
// server, so that the calls of one piece of work share a connection.
class HttpConnection {
public:
    explicit HttpConnection(const HttpLimits& limits = {});
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    const HttpLimits& Limits() const { return limits_; }
    // A body over Limits().maxBodyBytes is refused (TransportError). With a
    // sink, a 2xx body goes to the sink instead of the reply.
    HttpReply Perform(const HttpRequest& request, const BodySink& sink = {});

private:
    struct Handle;
    HttpLimits limits_;
    std::unique_ptr<Handle> handle_;
};

// One request on a connection of its own.
HttpReply Perform(const HttpRequest& request);

} // namespace rid::integration
