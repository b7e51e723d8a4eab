#pragma once
// One HTTP(S) request over libcurl. HTTPS is always verified: TLS 1.2 or
// later, the peer's chain against the trusted CAs and its host name.
#include <QByteArray>
#include <QList>
#include <QString>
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
    QByteArray body;
    QByteArray contentType;
};

// A request that did not get any HTTP answer; what() is not used, Detail()
// is a Spanish description followed by libcurl's own.
class TransportError : public std::exception {
public:
    explicit TransportError(QString detail) : detail_(std::move(detail)) {}
    const QString& Detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return "transport error"; }

private:
    QString detail_;
};

HttpReply Perform(const HttpRequest& request);

} // namespace rid::integration
