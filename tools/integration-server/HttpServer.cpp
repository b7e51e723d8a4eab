#include "HttpServer.h"

#include "Exceptions.h"
#include "RequestLog.h"

#include <QDateTime>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// One TCP connection: the moment by which it must have done its current
// part (sent a request head, or a body), else it is cut.
struct Connection {
    int fd = -1;
    Clock::time_point deadline;
    QString peer;
};

// One request being received.
struct Exchange {
    ServiceRequest request;
    qint64 received = 0;
};

QString peerOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "?";
    if (!info || !info->client_addr)
        return QStringLiteral("?");
    if (info->client_addr->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(text)).arg(ntohs(a->sin6_port));
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(a->sin_port));
}

std::optional<QByteArray> valueOf(MHD_Connection* connection, MHD_ValueKind kind, const char* name)
{
    const char* value = nullptr;
    size_t size = 0;
    if (MHD_lookup_connection_value_n(connection, kind, name, strlen(name), &value, &size) != MHD_YES)
        return std::nullopt;
    return value ? QByteArray(value, qsizetype(size)) : QByteArray();
}

QByteArray headerOf(MHD_Connection* connection, const char* name)
{
    return valueOf(connection, MHD_HEADER_KIND, name).value_or(QByteArray());
}

} // namespace

struct HttpServer::State {
    const Service& service;
    ServerLimits limits;
    MHD_Daemon* daemon = nullptr;

    std::mutex mutex;
    std::set<Connection*> open;
    std::condition_variable wake;
    bool stopping = false;
    std::thread sweeper;

    State(const Service& s, const ServerLimits& l) : service(s), limits(l) {}

    void setDeadline(MHD_Connection* connection, int seconds)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (!info || !info->socket_context)
            return;
        std::lock_guard lock(mutex);
        static_cast<Connection*>(info->socket_context)->deadline = Clock::now() + std::chrono::seconds(seconds);
    }

    // Cuts the connections past their deadline: the event loop then sees
    // them end and closes them. A trickling client keeps no connection
    // longer than its deadline, however steadily it trickles.
    void sweep()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(250));
            const auto now = Clock::now();
            for (Connection* c : open)
                if (c->fd >= 0 && c->deadline < now) {
                    ::shutdown(c->fd, SHUT_RDWR);
                    c->fd = -1;
                }
        }
    }

    void log(MHD_Connection* connection, const QByteArray& method, const QByteArray& path, int status,
             const QString& user)
    {
        const QByteArray line = LogLine(QDateTime::currentDateTime().toString(Qt::ISODate), peerOf(connection), method,
                                        path, status, user);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }

    MHD_Result reply(MHD_Connection* connection, const QByteArray& method, const QByteArray& path,
                     const ServiceReply& answer)
    {
        MHD_Response* response = MHD_create_response_from_buffer(size_t(answer.body.size()),
                                                                 const_cast<char*>(answer.body.constData()),
                                                                 MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        if (!answer.contentType.isEmpty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.constData());
        if (answer.askForCredentials)
            MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                    "Basic realm=\"ridodara\", charset=\"UTF-8\"");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
        MHD_destroy_response(response);
        log(connection, method, path, answer.status, answer.user);
        return queued;
    }

    MHD_Result access(MHD_Connection* connection, const char* url, const char* method, const char* upload,
                      size_t* uploadSize, void** context)
    {
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange) {
            // The head is in: from now on the body's deadline.
            setDeadline(connection, limits.bodySeconds);
            const QByteArray m(method), path(url);
            if (!service.SecretAccepted(headerOf(connection, "X-Integration-Secret")))
                return reply(connection, m, path,
                             Service::Text(401, QStringLiteral("Secreto del servidor de integración no válido.")));
            const QByteArray encoding = headerOf(connection, MHD_HTTP_HEADER_CONTENT_ENCODING).trimmed().toLower();
            if (!encoding.isEmpty() && encoding != "identity")
                return reply(connection, m, path,
                             Service::Text(415, QStringLiteral("No se aceptan cuerpos comprimidos.")));
            bool ok = false;
            const qint64 announced = headerOf(connection, MHD_HTTP_HEADER_CONTENT_LENGTH).toLongLong(&ok);
            if (ok && announced > limits.maxBodyBytes)
                return reply(connection, m, path,
                             Service::Text(413, QStringLiteral("El documento supera el tamaño máximo de %1 MiB.")
                                                    .arg(limits.maxBodyBytes >> 20)));
            if (!Service::Known(m, path))
                return reply(connection, m, path, service.Handle(ServiceRequest{m, path, {}, {}, {}, {}, {}}));
            exchange = new Exchange;
            exchange->request.method = m;
            exchange->request.path = path;
            *context = exchange;
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            exchange->received += qint64(*uploadSize);
            if (exchange->received > limits.maxBodyBytes) {
                // Mid-body no answer can be queued: the connection is dropped.
                log(connection, exchange->request.method, exchange->request.path, 413, {});
                return MHD_NO;
            }
            exchange->request.body.append(upload, qsizetype(*uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        ServiceRequest& request = exchange->request;
        request.name = valueOf(connection, MHD_GET_ARGUMENT_KIND, "name");
        request.authorization = headerOf(connection, MHD_HTTP_HEADER_AUTHORIZATION);
        request.flowCode = headerOf(connection, "X-Flow-Code");
        request.caseNumber = headerOf(connection, "X-Case-Number");
        ServiceReply answer;
        try {
            answer = service.Handle(request);
        } catch (const std::exception& e) {
            answer = Service::Text(500, rid::MessageOf(e));
        }
        request.body.clear();
        return reply(connection, request.method, request.path, answer);
    }
};

namespace {

MHD_Result onAccess(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                    const char* upload, size_t* uploadSize, void** context)
{
    return static_cast<HttpServer::State*>(cls)->access(connection, url, method, upload, uploadSize, context);
}

void onCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
{
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
    // The next request on a kept-alive connection has its own head deadline.
    auto* state = static_cast<HttpServer::State*>(cls);
    state->setDeadline(connection, state->limits.headSeconds);
}

void onConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto* state = static_cast<HttpServer::State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* c = new Connection;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = info ? info->connect_fd : -1;
        c->deadline = Clock::now() + std::chrono::seconds(state->limits.headSeconds);
        std::lock_guard lock(state->mutex);
        state->open.insert(c);
        *socketContext = c;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext) {
        auto* c = static_cast<Connection*>(*socketContext);
        {
            std::lock_guard lock(state->mutex);
            state->open.erase(c);
        }
        delete c;
        *socketContext = nullptr;
    }
}

// libmicrohttpd's own complaints (bad requests, resource limits) are not
// request lines: they are dropped rather than mixed into the log.
void onLibraryMessage(void*, const char*, va_list) {}

} // namespace

HttpServer::HttpServer(const Service& service, const ServerLimits& limits)
    : state_(std::make_unique<State>(service, limits))
{
}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Start(const QString& address, int port, const TlsFiles* tls)
{
    sockaddr_storage where{};
    const QByteArray host = address.toLatin1();
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(port));
    } else if (inet_pton(AF_INET6, host.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        flags |= MHD_USE_IPv6;
    } else {
        throw rid::Exception(QStringLiteral("La dirección de escucha %1 no es una dirección IP.").arg(address));
    }
    if (tls)
        flags |= MHD_USE_TLS;

    const ServerLimits& l = state_->limits;
    MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_CERT, 0, tls ? const_cast<char*>(tls->certificatePem.constData()) : nullptr},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, tls ? const_cast<char*>(tls->keyPem.constData()) : nullptr},
        {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")},
        {MHD_OPTION_END, 0, nullptr},
    };
    MHD_OptionItem noOptions[] = {{MHD_OPTION_END, 0, nullptr}};
    state_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &onAccess, state_.get(),
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&where),
        MHD_OPTION_THREAD_POOL_SIZE, l.threads,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(l.idleSeconds),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, l.perAddress,
        MHD_OPTION_CONNECTION_LIMIT, l.connections,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, l.backlog,
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, state_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, state_.get(),
        MHD_OPTION_EXTERNAL_LOGGER, &onLibraryMessage, nullptr,
        MHD_OPTION_ARRAY, tls ? tlsOptions : noOptions,
        MHD_OPTION_END);
    if (!state_->daemon)
        throw rid::Exception(tls ? QStringLiteral("No se pudo escuchar en %1:%2 con el certificado y la clave dados.")
                                       .arg(address)
                                       .arg(port)
                                 : QStringLiteral("No se pudo escuchar en %1:%2.").arg(address).arg(port));
    state_->sweeper = std::thread([state = state_.get()] { state->sweep(); });
    const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? int(info->port) : port;
}

void HttpServer::Stop()
{
    if (!state_->daemon)
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->sweeper.joinable())
        state_->sweeper.join();
    MHD_stop_daemon(state_->daemon);
    state_->daemon = nullptr;
}
