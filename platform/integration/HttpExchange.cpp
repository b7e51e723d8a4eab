#include "HttpExchange.h"

#include "WaitHeartbeat.h"

#include <curl/curl.h>

#include <exception>

namespace rid::integration {

namespace {

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void ensureGlobalInit()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!done)
        throw TransportError(QStringLiteral("no se pudo iniciar la biblioteca de comunicaciones"));
}

QString mebibytes(qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

// Where the body goes while it arrives. Errors cannot cross libcurl: they
// are kept and the transfer is stopped.
struct Transfer {
    CURL* handle = nullptr;
    HttpReply* reply = nullptr;
    const BodySink* sink = nullptr;
    qint64 maxBytes = 0;
    std::exception_ptr error;
};

size_t receive(char* data, size_t size, size_t count, void* target)
{
    auto& t = *static_cast<Transfer*>(target);
    const size_t n = size * count;
    try {
        t.reply->bodySize += qint64(n);
        if (t.reply->bodySize > t.maxBytes)
            throw TransportError(QStringLiteral("la respuesta supera el tamaño máximo de %1 MiB "
                                                "(RIDODARA_INTEGRATION_MAX_MB)")
                                     .arg(mebibytes(t.maxBytes)));
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        if (*t.sink && status >= 200 && status <= 299)
            (*t.sink)(data, n);
        else
            t.reply->body.append(data, qsizetype(n));
    } catch (...) {
        t.error = std::current_exception();
        return 0;
    }
    return n;
}

// Called by libcurl while it waits or transfers (at least about once a second).
int beat(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    WaitHeartbeat();
    return 0;
}

QString describe(CURLcode code, CURL* h, const HttpLimits& limits)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("no se encontró el servidor");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("no se pudo conectar");
    case CURLE_OPERATION_TIMEDOUT: {
        // Until the request could be sent, the connection was not open.
        curl_off_t sent = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sent);
        return sent == 0 ? QStringLiteral("tiempo de espera agotado: no se pudo conectar en %1 s").arg(limits.connectSeconds)
                         : QStringLiteral("tiempo de espera agotado: el servidor no respondió en %1 s").arg(limits.stallSeconds);
    }
    case CURLE_FILESIZE_EXCEEDED:
        return QStringLiteral("la respuesta supera el tamaño máximo de %1 MiB (RIDODARA_INTEGRATION_MAX_MB)")
            .arg(mebibytes(limits.maxBodyBytes));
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
    std::unique_ptr<CURL, CurlDeleter> curl;
};

HttpConnection::HttpConnection(const HttpLimits& limits) : limits_(limits), handle_(std::make_unique<Handle>())
{
    ensureGlobalInit();
    handle_->curl.reset(curl_easy_init());
    if (!handle_->curl)
        throw TransportError(QStringLiteral("no se pudo preparar la conexión"));
}

HttpConnection::~HttpConnection() = default;

HttpReply HttpConnection::Perform(const HttpRequest& request, const BodySink& sink)
{
    CURL* h = handle_->curl.get();
    // Every option afresh; the open connection stays in the handle's cache.
    curl_easy_reset(h);

    const QByteArray url = request.url.toUtf8();
    const QByteArray user = request.user.toUtf8();
    const QByteArray password = request.password.toUtf8();
    const QByteArray caFile = request.caFile.toLocal8Bit();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    HttpReply reply;
    Transfer transfer{h, &reply, &sink, limits_.maxBodyBytes, nullptr};

    std::unique_ptr<curl_slist, CurlDeleter> headers;
    auto addHeader = [&headers](const QByteArray& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.constData());
        if (!next)
            throw TransportError(QStringLiteral("no se pudo preparar la solicitud"));
        (void)headers.release();
        headers.reset(next);
    };
    for (const QByteArray& line : request.headers)
        addHeader(line);
    addHeader("Expect:");

    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(limits_.connectSeconds));
    // A stalled transfer ends; a large document that keeps arriving may take its time.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(limits_.stallSeconds));
    // Refused at once when the announced length is over the cap; the bytes
    // that arrive are counted as well (chunked answers announce none).
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits_.maxBodyBytes));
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
    if (transfer.error)
        std::rethrow_exception(transfer.error);
    if (code != CURLE_OK) {
        QString text = describe(code, h, limits_);
        if (code != CURLE_OPERATION_TIMEDOUT && code != CURLE_FILESIZE_EXCEEDED)
            text += QStringLiteral(" (") + (errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed()
                                                           : QString::fromUtf8(curl_easy_strerror(code)))
                    + QLatin1Char(')');
        throw TransportError(text);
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

} // namespace rid::integration
