#include "HttpServer.h"

#include "Exceptions.h"
#include "RequestLog.h"

#include <QDateTime>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// One TCP connection: the moment by which it must have done its current
// part (sent a request head, or a body), else it is cut; and whether it has
// shown the secret.
struct Connection {
    int fd = -1;
    Clock::time_point deadline;
    Clock::time_point opened = Clock::now();
    std::string address;  // the client's address without the port
    bool authenticated = false;
    bool asking = false;  // its request line has arrived: it is no silent one
    bool between = false;  // kept alive after an answer, until its next request line
    // When its last answer was queued, before any of it was sent: the order in
    // which its clients had their answers. The library's word that an answer
    // is done comes later, on the connection's own thread, so a client that
    // read its answer and opened another connection may be served on
    // another thread and noted done first.
    Clock::time_point answeredAt;
    bool cut = false;     // shut down here (deadline or room for others)
    std::list<Connection*>::iterator waiting;  // in the list of unauthenticated ones, while it is
};

// How long a new connection has to show the secret before it counts
// against its address's allowance of connections without it.
constexpr auto kUnauthenticatedGrace = std::chrono::seconds(2);

// A connection that has sent nothing of a request yet: neither a request
// line that the library read nor bytes waiting to be read. One that has
// begun is held to its head deadline instead; on a loaded machine a whole
// office's requests can take longer than the grace to be read.
bool NothingWaiting(const Connection& c)
{
    char byte = 0;
    return ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

bool Silent(const Connection& c) { return !c.asking && NothingWaiting(c); }

// One request being received.
struct Exchange {
    enum class Password { NotNeeded, Checking, Accepted, Refused };
    ServiceRequest request;
    qint64 received = 0;
    Password password = Password::NotNeeded;
    bool resumed = false;
};

// The client's address, and with its port for the log.
std::pair<std::string, QString> peerOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "?";
    if (!info || !info->client_addr)
        return {"?", QStringLiteral("?")};
    if (info->client_addr->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return {text, QStringLiteral("[%1]:%2").arg(QString::fromLatin1(text)).arg(ntohs(a->sin6_port))};
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return {text, QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(a->sin_port))};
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

// Every Content-Length the head gives: more than one value is a request
// that two parsers could read differently.
MHD_Result collectLength(void* target, MHD_ValueKind, const char* key, const char* value)
{
    if (key && value && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
        static_cast<std::set<QByteArray>*>(target)->insert(QByteArray(value).trimmed());
    return MHD_YES;
}

// A body whose end two parsers could place differently (two lengths, or a
// length beside a transfer coding): what follows it on the connection could
// be read as another request, so the connection ends with the refusal.
bool ambiguousFraming(MHD_Connection* connection)
{
    std::set<QByteArray> lengths;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectLength, &lengths);
    return lengths.size() > 1
           || (!lengths.empty() && valueOf(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING));
}

Connection* connectionOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

} // namespace

void ServerLimits::SizeFor(quint64 descriptors)
{
    // Documents being sent or received, PAM, the log, libraries: a margin
    // of descriptors that connections never take.
    constexpr quint64 reserved = 256;
    const quint64 usable = descriptors > reserved + 64 ? descriptors - reserved : 64;
    connections = unsigned(std::min<quint64>(usable, 65536));
    // Those without the secret may take a quarter: the rest stays for
    // workstations that show it.
    unauthenticated = std::max(32u, connections / 4);
    perAddress = std::min(perAddress, connections);
    perAddressUnauthenticated = std::min(perAddressUnauthenticated, unauthenticated);
}

struct HttpServer::State {
    const Service& service;
    ServerLimits limits;
    MHD_Daemon* daemon = nullptr;

    std::mutex mutex;
    std::set<Connection*> open;
    std::unordered_map<std::string, unsigned> openOf;  // per address, not cut
    std::list<Connection*> unauthenticated;  // oldest first
    std::unordered_map<std::string, unsigned> unauthenticatedOf;  // per address
    std::multimap<Clock::time_point, std::function<void()>> timers;  // run by the sweeper
    std::condition_variable wake;
    bool stopping = false;
    std::thread sweeper;
    LogThrottle throttle;
    std::unique_ptr<PasswordChecks> checks;

    State(const Service& s, PasswordChecks::Check check, const ServerLimits& l)
        : service(s), limits(l), throttle(l.unauthenticatedLogLinesPerSecond, l.unauthenticatedLogBurst),
          checks(std::make_unique<PasswordChecks>(std::move(check), l.passwordThreads))
    {
    }

    // Caller holds the mutex.
    void leaveWaiting(Connection* c)
    {
        if (c->authenticated || c->cut)
            return;
        unauthenticated.erase(c->waiting);
        if (--unauthenticatedOf[c->address] == 0)
            unauthenticatedOf.erase(c->address);
    }
    void cut(Connection* c)
    {
        if (c->cut)
            return;
        leaveWaiting(c);
        leaveAddress(c);
        c->cut = true;
        // The event loop then sees the connection end and closes it.
        ::shutdown(c->fd, SHUT_RDWR);
    }

    // Caller holds the mutex.
    void leaveAddress(Connection* c)
    {
        if (c->cut)
            return;
        if (--openOf[c->address] == 0)
            openOf.erase(c->address);
    }

    // The address's connection kept alive between requests whose last answer
    // went longest ago, if any.
    // Caller holds the mutex.
    Connection* longestIdleOf(const std::string& address) const
    {
        Connection* found = nullptr;
        for (Connection* c : open)
            if (!c->cut && c->between && c->address == address && NothingWaiting(*c)
                && (!found || c->answeredAt < found->answeredAt))
                found = c;
        return found;
    }

    // A new connection, not authenticated yet: when those are all taken,
    // room is made by cutting the oldest. When its address has its
    // allowance open already, the connection of the address kept alive
    // longest without a request goes (a browser's pool opens another one
    // when it needs it); only when none is idle is the new one refused.
    void opened(Connection* c)
    {
        std::lock_guard lock(mutex);
        open.insert(c);
        while (unauthenticated.size() >= limits.unauthenticated && !unauthenticated.empty())
            cut(unauthenticated.front());
        c->waiting = unauthenticated.insert(unauthenticated.end(), c);
        ++unauthenticatedOf[c->address];
        if (++openOf[c->address] > limits.perAddress) {
            Connection* idle = longestIdleOf(c->address);
            cut(idle ? idle : c);
        }
    }

    // Each address keeps at most its allowance of connections that had time
    // to show the secret and sent nothing; the oldest go. Those younger than the
    // grace are let be, so that a whole office arriving at once (each
    // workstation sends its head a moment after it connects) is not cut.
    void cutUnauthenticatedOverTheirAddressAllowance(Clock::time_point now)
    {
        std::unordered_map<std::string, unsigned> overdue;
        std::vector<Connection*> silent;
        for (Connection* c : unauthenticated)
            if (c->opened + kUnauthenticatedGrace < now && Silent(*c)) {
                ++overdue[c->address];
                silent.push_back(c);
            }
        for (Connection* c : silent) {   // oldest first, as in the list
            unsigned& count = overdue[c->address];
            if (count > limits.perAddressUnauthenticated) {
                --count;
                cut(c);
            }
        }
    }

    void closed(Connection* c)
    {
        std::lock_guard lock(mutex);
        leaveWaiting(c);
        leaveAddress(c);
        open.erase(c);
    }

    // A change to a connection's state, under the lock; a connection the server no longer knows is left.
    template <typename Change>
    void update(MHD_Connection* connection, Change&& change)
    {
        Connection* c = connectionOf(connection);
        if (!c)
            return;
        std::lock_guard lock(mutex);
        change(*c);
    }

    void asking(MHD_Connection* connection)
    {
        update(connection, [&](Connection& c) {
            c.asking = true;
            c.between = false;
        });
    }

    // An answer went and the connection is kept for the next request.
    void answered(MHD_Connection* connection)
    {
        update(connection, [&](Connection& c) {
            c.deadline = Clock::now() + std::chrono::seconds(limits.headSeconds);
            c.between = true;
        });
    }

    void answering(MHD_Connection* connection)
    {
        update(connection, [&](Connection& c) {
            c.answeredAt = Clock::now();
        });
    }

    void authenticated(MHD_Connection* connection)
    {
        update(connection, [&](Connection& c) {
            leaveWaiting(&c);
            c.authenticated = true;
        });
    }

    void setDeadline(MHD_Connection* connection, int seconds)
    {
        update(connection, [&](Connection& c) {
            c.deadline = Clock::now() + std::chrono::seconds(seconds);
        });
    }

    void after(std::chrono::microseconds delay, std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex);
            timers.emplace(Clock::now() + delay, std::move(task));
        }
        wake.notify_all();
    }

    // Cuts the connections past their deadline (a trickling client keeps no
    // connection longer than that, however steadily it trickles), runs the
    // timers that are due and says how many log lines were left out.
    void sweep()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const auto tick = Clock::now() + std::chrono::milliseconds(250);
            wake.wait_until(lock, timers.empty() ? tick : std::min(tick, timers.begin()->first));
            const auto now = Clock::now();
            for (Connection* c : open)
                if (!c->cut && c->deadline < now)
                    cut(c);
            cutUnauthenticatedOverTheirAddressAllowance(now);
            std::vector<std::function<void()>> due;
            while (!timers.empty() && timers.begin()->first <= now) {
                due.push_back(std::move(timers.begin()->second));
                timers.erase(timers.begin());
            }
            const quint64 omitted = throttle.TakeOmitted(now);
            lock.unlock();
            for (auto& task : due)
                task();
            if (omitted > 0)
                write(OmittedLine(QDateTime::currentDateTime().toString(Qt::ISODate), omitted));
            lock.lock();
        }
    }

    static void write(const QByteArray& line)
    {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }

    void log(MHD_Connection* connection, const QByteArray& method, const QByteArray& path, int status,
             const QString& user, bool withSecret = true)
    {
        const QString time = QDateTime::currentDateTime().toString(Qt::ISODate);
        if (!withSecret) {
            quint64 omitted = 0;
            {
                std::lock_guard lock(mutex);
                if (!throttle.Admit(Clock::now(), &omitted))
                    return;
            }
            if (omitted > 0)
                write(OmittedLine(time, omitted));
        }
        write(LogLine(time, peerOf(connection).second, method, path, status, user));
    }

    enum class Closing { No, Yes };

    MHD_Result reply(MHD_Connection* connection, const QByteArray& method, const QByteArray& path,
                     const ServiceReply& answer, bool withSecret = true, Closing closing = Closing::No)
    {
        MHD_Response* response = nullptr;
        if (answer.document) {
            // Sent from the file as the connection takes it; the library closes its copy.
            const int fd = ::dup(answer.document->handle());
            if (fd >= 0 && !(response = MHD_create_response_from_fd64(quint64(answer.document->size()), fd)))
                ::close(fd);
        } else {
            response = MHD_create_response_from_buffer(size_t(answer.body.size()), const_cast<char*>(answer.body.constData()),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (!response)
            return MHD_NO;
        if (!answer.contentType.isEmpty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.constData());
        if (answer.askForCredentials)
            MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                    "Basic realm=\"ridodara\", charset=\"UTF-8\"");
        // A client without the secret gets one answer per connection.
        if (!withSecret || closing == Closing::Yes)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        answering(connection);
        const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
        MHD_destroy_response(response);
        log(connection, method, path, answer.status, answer.user, withSecret);
        return queued;
    }

    // The password is checked on the checks' threads while the connection
    // waits, suspended (the loop goes on with the others); a wrong one is
    // said after the delay PAM asks for, with no thread held meanwhile.
    void checkPassword(MHD_Connection* connection, Exchange* exchange, const Credentials& who)
    {
        exchange->password = Exchange::Password::Checking;
        MHD_suspend_connection(connection);
        checks->Ask(who.user, who.password, [this, connection, exchange](PasswordVerdict verdict) {
            const auto resume = [connection, exchange, accepted = verdict.accepted] {
                exchange->password = accepted ? Exchange::Password::Accepted : Exchange::Password::Refused;
                exchange->resumed = true;
                MHD_resume_connection(connection);
            };
            if (verdict.delay.count() > 0)
                after(verdict.delay, resume);
            else
                resume();
        });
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
                             Service::Text(401, QStringLiteral("Secreto del servidor de integración no válido.")), false);
            authenticated(connection);
            const QByteArray encoding = headerOf(connection, MHD_HTTP_HEADER_CONTENT_ENCODING).trimmed().toLower();
            if (!encoding.isEmpty() && encoding != "identity")
                return reply(connection, m, path,
                             Service::Text(415, QStringLiteral("No se aceptan cuerpos comprimidos.")));
            if (ambiguousFraming(connection))
                return reply(connection, m, path,
                             Service::Text(400, QStringLiteral("La solicitud da más de una longitud (Content-Length, "
                                                               "o Content-Length y Transfer-Encoding).")),
                             true, Closing::Yes);
            bool ok = false;
            const qint64 announced = headerOf(connection, MHD_HTTP_HEADER_CONTENT_LENGTH).toLongLong(&ok);
            if (ok && announced > limits.maxBodyBytes)
                return reply(connection, m, path,
                             Service::Text(413, QStringLiteral("El documento supera el tamaño máximo de %1 MiB.")
                                                    .arg(limits.maxBodyBytes >> 20)));
            if (!Service::Known(m, path)) {
                ServiceRequest unknown;
                unknown.method = m;
                unknown.path = path;
                return reply(connection, m, path, service.Handle(unknown));
            }
            std::optional<Credentials> who;
            if (Service::Settling(m, path)) {
                // Nobody's body is read before the user's password was accepted.
                who = Service::BasicCredentials(headerOf(connection, MHD_HTTP_HEADER_AUTHORIZATION));
                if (!who)
                    return reply(connection, m, path, Service::NoCredentials());
            }
            exchange = new Exchange;
            exchange->request.method = m;
            exchange->request.path = path;
            *context = exchange;
            if (who)
                checkPassword(connection, exchange, *who);
            return MHD_YES;
        }
        ServiceRequest& request = exchange->request;
        if (exchange->password == Exchange::Password::Refused)
            return reply(connection, request.method, request.path, Service::CredentialsRefused());
        // Resumed after the password check, the library calls again as at
        // the head, before any of the body.
        if (std::exchange(exchange->resumed, false) && *uploadSize == 0)
            return MHD_YES;
        if (*uploadSize > 0) {
            exchange->received += qint64(*uploadSize);
            if (exchange->received > limits.maxBodyBytes) {
                // Mid-body no answer can be queued: the connection is dropped.
                log(connection, request.method, request.path, 413, {});
                return MHD_NO;
            }
            try {
                if (!request.body)
                    request.body = service.Store().NewBody();
                request.body->Write(upload, *uploadSize);
            } catch (const std::exception&) {
                log(connection, request.method, request.path, 500, {});
                return MHD_NO;
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        request.name = valueOf(connection, MHD_GET_ARGUMENT_KIND, "name");
        request.authorization = headerOf(connection, MHD_HTTP_HEADER_AUTHORIZATION);
        request.flowCode = headerOf(connection, "X-Flow-Code");
        request.caseNumber = headerOf(connection, "X-Case-Number");
        if (exchange->password == Exchange::Password::Accepted)
            request.passwordAccepted = true;
        ServiceReply answer;
        try {
            answer = service.Handle(request);
        } catch (const std::exception& e) {
            answer = Service::Text(500, rid::MessageOf(e));
        }
        request.body.reset();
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
    static_cast<HttpServer::State*>(cls)->answered(connection);
}

// Called as soon as a request line is read, long before the head is whole.
// The request's own context starts empty, as the access handler expects.
void* onRequestLine(void* cls, const char*, MHD_Connection* connection)
{
    static_cast<HttpServer::State*>(cls)->asking(connection);
    return nullptr;
}

void onConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto* state = static_cast<HttpServer::State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* c = new Connection;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = info ? info->connect_fd : -1;
        c->deadline = Clock::now() + std::chrono::seconds(state->limits.headSeconds);
        c->address = peerOf(connection).first;
        *socketContext = c;
        state->opened(c);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext) {
        auto* c = static_cast<Connection*>(*socketContext);
        state->closed(c);
        delete c;
        *socketContext = nullptr;
    }
}

// libmicrohttpd's own complaints (bad requests, resource limits) are not
// request lines: they are dropped rather than mixed into the log.
void onLibraryMessage(void*, const char*, va_list) {}

} // namespace

HttpServer::HttpServer(const Service& service, PasswordChecks::Check checkPassword, const ServerLimits& limits)
    : state_(std::make_unique<State>(service, std::move(checkPassword), limits))
{
}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Start(const QString& address, int port, const TlsFiles* tls)
{
    sockaddr_storage where{};
    const QByteArray host = address.toLatin1();
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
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
        MHD_OPTION_CONNECTION_LIMIT, l.connections,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, l.backlog,
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, state_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, state_.get(),
        MHD_OPTION_URI_LOG_CALLBACK, &onRequestLine, state_.get(),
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
    // No connection may stay suspended: the checks asked for end, and their
    // delays are cut short.
    state_->checks.reset();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->sweeper.joinable())
        state_->sweeper.join();
    for (auto& [when, task] : state_->timers)
        task();
    state_->timers.clear();
    MHD_stop_daemon(state_->daemon);
    state_->daemon = nullptr;
}
