#pragma once
// HTTP(S) requests over libcurl. HTTPS is always verified: TLS 1.2 or later,
// the peer's chain against the trusted CAs and its host name. Every wait is
// bounded: connecting, and the whole exchange by its deadline.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

namespace rid::integration {

// When a piece of work (a view, a settle) must be done, and how many seconds
// it was given, for the message when it runs out.
struct WorkDeadline {
    QDeadlineTimer timer = QDeadlineTimer(QDeadlineTimer::Forever);
    int seconds = 0;

    static WorkDeadline In(int seconds) { return {QDeadlineTimer(qint64(seconds) * 1000), seconds}; }
};

struct HttpRequest {
    QByteArray method = "GET";
    QString url;                 // without user information
    QList<QByteArray> headers;   // "Name: value"
    QByteArray body;             // sent for PUT
    QString user, password;      // HTTP basic authentication when user is not empty
    QString caFile;              // trusted CAs instead of the system's, when set
    bool direct = false;         // bypass any proxy (loopback peers)
    // Forever: only a stretch of the limits' stallSeconds without progress
    // ends the exchange.
    WorkDeadline deadline;
    // Largest 2xx body kept in the reply (without a sink); 0: the limits' maxBodyBytes.
    qint64 maxReplyBytes = 0;
};

struct HttpReply {
    long status = 0;
    QByteArray body;             // empty when a sink took a 2xx body
    QByteArray contentType;
    qint64 bodySize = 0;         // bytes of the body received
};

// What is read of an answer that is not 2xx: enough for the explanation
// shown, never the whole of a large body.
constexpr qint64 kErrorBodyBytes = 4096;

struct HttpLimits {
    int connectSeconds = 10;
    int stallSeconds = 30;       // a whole view or settle (the client); without progress (no deadline)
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

// The user ended the wait (RequestWaitCancel): the transfer was abandoned,
// its connection closed.
class TransferCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "transfer cancelled"; }
};

// Takes the body of a 2xx answer piece by piece as it arrives; may raise,
// which ends the transfer and leaves Perform with that error.
using BodySink = std::function<void(const char* data, size_t size)>;

// Requests on the workstation's kept connection: one libcurl handle for the
// whole process, whose one cached connection consecutive clients reuse, so a
// workstation holds at most one connection to the server while idle. A
// request made while another thread holds it goes on a handle of this
// object's own.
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

// One request on the kept connection (or one of its own).
HttpReply Perform(const HttpRequest& request);

// Closes the workstation's kept connection (the next request opens one).
void CloseKeptConnection();

} // namespace rid::integration
