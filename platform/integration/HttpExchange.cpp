#include "HttpExchange.h"

#include "CurlHandles.h"
#include "WaitHeartbeat.h"

#include <exception>
#include <mutex>
#include <optional>

namespace rid::integration {

namespace {

using curl::Easy;

// libcurl started, in the integration client's words when it could not be.
void ensureStarted()
{
    if (curl::Start() != CURLE_OK)
        throw TransportError(QStringLiteral("no se pudo iniciar la biblioteca de comunicaciones"));
}

Easy newEasy()
{
    ensureStarted();
    Easy h = curl::NewEasy();
    if (!h)
        throw TransportError(QStringLiteral("no se pudo preparar la conexión"));
    return h;
}

// The workstation's kept connection. Destroyed with the process (or the
// module), which closes it.
struct KeptHandle {
    std::mutex mutex;
    Easy curl;
};

KeptHandle& kept()
{
    static KeptHandle handle;
    return handle;
}

// A kept connection older than this is not reused but replaced: the server
// ends idle connections itself after its head time-out (10 s by default),
// and a request sent just as it does so would be lost.
constexpr long kMaxConnectionAgeSeconds = 8;

QString mebibytes(qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

QString tooLarge(qint64 cap, bool document)
{
    return document ? QStringLiteral("la respuesta supera el tamaño máximo de %1 MiB (RIDODARA_INTEGRATION_MAX_MB)")
                          .arg(mebibytes(cap))
                    : QStringLiteral("la respuesta supera el tamaño máximo de %1 bytes").arg(cap);
}

// Where the body goes while it arrives. Errors cannot cross libcurl: they
// are kept and the transfer is stopped.
struct Transfer {
    CURL* handle = nullptr;
    HttpReply* reply = nullptr;
    const BodySink* sink = nullptr;
    qint64 maxBytes = 0;     // of a 2xx body
    bool document = true;    // maxBytes is the documents' setting
    bool cut = false;        // an error body was read as far as needed
    std::optional<QByteArray> length;   // the Content-Length of the answer being read
    std::exception_ptr error;
};

size_t receive(char* data, size_t size, size_t count, void* target)
{
    auto& t = *static_cast<Transfer*>(target);
    const size_t n = size * count;
    try {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        t.reply->bodySize += qint64(n);
        if (status < 200 || status > 299) {
            // Only the start of an explanation is shown: the rest is not read.
            const qint64 room = kErrorBodyBytes - t.reply->body.size();
            t.reply->body.append(data, qsizetype(std::min<qint64>(room, qint64(n))));
            if (qint64(n) > room) {
                t.cut = true;
                return 0;
            }
            return n;
        }
        if (t.reply->bodySize > t.maxBytes)
            throw TransportError(tooLarge(t.maxBytes, t.document));
        if (*t.sink)
            (*t.sink)(data, n);
        else
            t.reply->body.append(data, qsizetype(n));
    } catch (...) {
        t.error = std::current_exception();
        return 0;
    }
    return n;
}

// At the end of each answer's head: a 2xx document announced over the cap is
// refused before a byte of it is read (an error's explanation is read only
// in part anyway, see receive).
size_t headerLine(char* data, size_t size, size_t count, void* target)
{
    auto& t = *static_cast<Transfer*>(target);
    const size_t n = size * count;
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(n));
    if (line.startsWith("HTTP/")) {
        t.length.reset();   // a new answer (after a 100 or an authentication request)
        return n;
    }
    if (line.size() > 15 && line.first(15).compare("content-length:", Qt::CaseInsensitive) == 0) {
        // An answer two parsers could end at different places is no answer.
        const QByteArray value = line.mid(15).trimmed();
        if (t.length && *t.length != value) {
            t.error = std::make_exception_ptr(
                TransportError(QStringLiteral("la respuesta del servidor da dos longitudes distintas (Content-Length)")));
            return 0;
        }
        t.length = value;
        return n;
    }
    if (n > 2 || (n == 2 && (data[0] != '\r' || data[1] != '\n')) || (n == 1 && data[0] != '\n'))
        return n;
    long status = 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (status >= 200 && status <= 299 && announced > t.maxBytes) {
        t.error = std::make_exception_ptr(TransportError(tooLarge(t.maxBytes, t.document)));
        return 0;
    }
    return n;
}

// Called by libcurl while it waits or transfers (at least about once a
// second); non-zero abandons the transfer.
int beat(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    WaitHeartbeat();
    return WaitCancelRequested() ? 1 : 0;
}

// Which wait ran out: connecting, the piece of work's deadline, or (without
// one) a stretch without progress.
QString timedOut(CURL* h, const HttpLimits& limits, const WorkDeadline& deadline, qint64 leftAtStartMs)
{
    curl_off_t sent = 0, firstByte = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sent);
    curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    const bool bounded = !deadline.timer.isForever();
    // Until the request could be sent, the connection was not open.
    if (sent == 0 && (!bounded || qint64(limits.connectSeconds) * 1000 <= leftAtStartMs))
        return QStringLiteral("tiempo de espera agotado: no se pudo conectar en %1 s").arg(limits.connectSeconds);
    const int seconds = bounded ? deadline.seconds : limits.stallSeconds;
    if (bounded && firstByte != 0)
        return QStringLiteral("tiempo de espera agotado: el servidor no terminó de responder en %1 s").arg(seconds);
    return QStringLiteral("tiempo de espera agotado: el servidor no respondió en %1 s").arg(seconds);
}

QString describe(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("no se encontró el servidor");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("no se pudo conectar");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QStringLiteral("no se pudo establecer una conexión segura verificada");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("la dirección no es válida");
    default:
        return QStringLiteral("falló la comunicación");
    }
}

} // namespace

struct HttpConnection::Handle {
    Easy own;  // made only when the kept one is in use on another thread
};

HttpConnection::HttpConnection(const HttpLimits& limits) : limits_(limits), handle_(std::make_unique<Handle>())
{
    ensureStarted();
}

HttpConnection::~HttpConnection() = default;

HttpReply HttpConnection::Perform(const HttpRequest& request, const BodySink& sink)
{
    KeptHandle& shared = kept();
    std::unique_lock lock(shared.mutex, std::try_to_lock);
    Easy& easy = lock.owns_lock() ? shared.curl : handle_->own;
    if (!easy)
        easy = newEasy();
    CURL* h = easy.get();
    // Every option afresh; the open connection stays in the handle's cache.
    curl_easy_reset(h);

    const QByteArray url = request.url.toUtf8();
    const QByteArray user = request.user.toUtf8();
    const QByteArray password = request.password.toUtf8();
    const QByteArray caFile = request.caFile.toLocal8Bit();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    HttpReply reply;
    const bool document = request.maxReplyBytes <= 0 || bool(sink);
    const qint64 maxBytes = document ? limits_.maxBodyBytes : request.maxReplyBytes;
    Transfer transfer{h, &reply, &sink, maxBytes, document, false, std::nullopt, nullptr};

    curl::Slist headers;
    auto addHeader = [&headers](const QByteArray& line) {
        if (!curl::Append(headers, line))
            throw TransportError(QStringLiteral("no se pudo preparar la solicitud"));
    };
    for (const QByteArray& line : request.headers)
        addHeader(line);
    addHeader("Expect:");

    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxConnectionAgeSeconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(limits_.connectSeconds));
    const qint64 leftAtStart = request.deadline.timer.isForever() ? -1 : request.deadline.timer.remainingTime();
    if (leftAtStart == 0)
        throw TransportError(timedOut(h, limits_, request.deadline, 0));
    if (leftAtStart > 0) {
        // The whole exchange, however steadily the server trickles.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(leftAtStart));
    } else {
        // A stalled transfer ends; a large document that keeps arriving may take its time.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(limits_.stallSeconds));
    }
    // Refused at once when the announced length is over the cap; the bytes
    // that arrive are counted as well (chunked answers announce none).
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &headerLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    if (request.direct)
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (!user.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }
    if (request.method == "PUT") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.constData());
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &beat);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(h);
    // The handle must not keep pointers to this call's buffers and lists.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    if (transfer.error)
        std::rethrow_exception(transfer.error);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw TransferCancelled();
    // An error answer read as far as its explanation is a whole answer here
    // (libcurl closes the connection it left unread).
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.cut)) {
        if (code == CURLE_OPERATION_TIMEDOUT)
            throw TransportError(timedOut(h, limits_, request.deadline, leftAtStart));
        throw TransportError(describe(code) + QStringLiteral(" (")
                             + (errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed()
                                               : QString::fromUtf8(curl_easy_strerror(code)))
                             + QLatin1Char(')'));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* contentType = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        reply.contentType = contentType;
    return reply;
}

HttpReply Perform(const HttpRequest& request)
{
    HttpConnection connection;
    return connection.Perform(request);
}

void CloseKeptConnection()
{
    KeptHandle& shared = kept();
    std::lock_guard lock(shared.mutex);
    shared.curl.reset();
}

} // namespace rid::integration
