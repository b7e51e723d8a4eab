// Figures of the reference integration server under pressure, printed next
// to their targets (never a timed test; scripts/probe-integration.sh runs
// it): a reviewer's view and settle alone, beside thousands of slow
// connections from many addresses, beside wrong-password settles, and a
// whole office of workstations behind one address.
//   integration_probe [--slow N] [--addresses M] [--wrong W] [--workstations S] [--seconds T]
#include "IntegrationServer.h"
#include "Mtomclientlibrary.h"

#include "Exceptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ridtest::DocKey;
using ridtest::IntegrationServer;

// The account main registers on the server and that view and settle present, so both sides change
// together.
const QString kUser = QStringLiteral("revisor");
const QString kPassword = QStringLiteral("Clave-Revisor-7");
constexpr qint64 kTargetMs = 1000;

// Takes the argument after the first occurrence of name. The fallback applies when the name is
// absent or is the last argument. A value that is no number becomes 0, not the fallback.
int option(const QStringList& args, const QString& name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

// Durations of one phase. Failed rounds are in ms as well, so ms.size() counts attempts, not
// successes.
struct Figures {
    std::vector<qint64> ms;
    int failures = 0;
    qint64 At(double share) const
    {
        if (ms.empty())
            return -1;
        std::vector<qint64> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // The index is the share of the count, cut to a whole number: with 100 rounds, 0.95 gives
        // index 95, the 96th shortest. The min keeps a share of 1.0 inside the vector.
        return sorted[std::min(sorted.size() - 1, size_t(share * double(sorted.size())))];
    }
};

// Set by print once a targeted phase fails and never cleared; main turns it into the exit code.
bool missed = false;

void print(const char* what, const Figures& f, bool targeted)
{
    // A phase without a target cannot fail the run. One with a target needs both a p95 strictly
    // under the limit and no failure at all, so a single failed round is enough to miss it.
    const bool ok = !targeted || (f.At(0.95) < kTargetMs && f.failures == 0);
    missed = missed || !ok;
    std::printf("%-58s n=%-5zu p50 %5lld ms  p95 %5lld ms  fallos %d%s\n", what, f.ms.size(), qlonglong(f.At(0.5)),
                qlonglong(f.At(0.95)), f.failures, targeted ? (ok ? "  (objetivo p95 < 1 s: cumplido)" : "  target missed") : "");
    std::fflush(stdout);
}

// A reviewer's view (a new client, as the form makes one) and settle.
void view(const IntegrationServer& server, const DocKey& key)
{
    THTTPrioClientObject client(server.SettingsForClient());
    client.RequestContext = TRequestContext{key.company, key.employee, key.record, key.program, 800, key.record, kUser, kPassword};
    // An empty document or name counts as a failure; the name is not asked for when the document
    // came back empty.
    if (client.GetFileUploadByKey(server.Url()).isEmpty() || client.GetFileNameByKey(server.Url()).isEmpty())
        throw rid::Exception(QStringLiteral("sin documento"));
}

void settle(const IntegrationServer& server, const DocKey& key, const QString& password = kPassword)
{
    THTTPrioClientObject client(server.SettingsForClient());
    client.RequestContext = TRequestContext{key.company, key.employee, key.record, key.program, 800, key.record, kUser, password};
    client.LoadInIntegrationServer("definitivo", server.Url());
    // A refused load shows in LoadStatus, so it is turned into an exception for measure and the
    // worker threads to count.
    if (client.LoadStatus != 0)
        throw rid::Exception(QStringLiteral("no cargado"));
}

// Runs the rounds one after another on the calling thread. The round number goes to work so that
// it can pick a fresh record each time.
Figures measure(int rounds, const std::function<void(int)>& work)
{
    Figures f;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        try {
            work(i);
        } catch (const std::exception& e) {
            // Only the first failure is printed, so a phase that fails throughout doesn't bury the
            // figures.
            ++f.failures;
            if (f.failures == 1)
                std::printf("  primer fallo: %s\n", qPrintable(rid::MessageOf(e)));
        }
        f.ms.push_back(t.elapsed());
    }
    return f;
}

// Connections that trickle a request head a byte a second and open again
// when cut, from `addresses` loopback addresses.
class SlowCrowd {
public:
    SlowCrowd(int port, int connections, int addresses) : port_(port)
    {
        for (int i = 0; i < connections; ++i)
            fds_.push_back({-1, QByteArray("127.0.10.") + QByteArray::number(1 + i % addresses)});
        // Started last, because run walks fds_ without a lock.
        thread_ = std::thread([this] { run(); });
    }
    ~SlowCrowd()
    {
        // The thread must have ended before the descriptors are closed, since run uses and
        // replaces them.
        stop_ = true;
        thread_.join();
        for (auto& c : fds_)
            if (c.fd >= 0)
                ::close(c.fd);
    }
    // The count from the last finished pass over the crowd, 0 before the first one.
    int Open() const { return open_; }

private:
    struct Slow {
        // -1 while there is no socket; the next pass of run then opens one.
        int fd;
        QByteArray from;
    };
    void connect(Slow& c)
    {
        // Non-blocking, so one slow handshake can't hold up the rest of the crowd. The result of
        // ::connect is not looked at: a failed attempt shows up in the recv or send of run.
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{}, server{};
        local.sin_family = server.sin_family = AF_INET;
        inet_pton(AF_INET, c.from.constData(), &local.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        server.sin_port = htons(quint16(port_));
        if (::bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(c.fd);
            c.fd = -1;
            return;
        }
        ::connect(c.fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    }
    void run()
    {
        // No blank line ends this head, so the request never completes. Once step passes the end,
        // the last byte, a space, is sent again and again and the header value just grows.
        const QByteArray head = "GET /integracion/documents/3/80123456/41/ZNmBensf/upload HTTP/1.1\r\nX-Relleno: ";
        int step = 0;
        while (!stop_) {
            int open = 0;
            for (Slow& c : fds_) {
                if (c.fd < 0)
                    connect(c);
                if (c.fd < 0)
                    continue;
                char probe;
                // Peeks without waiting: 0 means the server closed, while EAGAIN or ENOTCONN means
                // merely quiet or still connecting. If an unread answer hides the close, the send
                // below finds it.
                const ssize_t got = ::recv(c.fd, &probe, 1, MSG_DONTWAIT | MSG_PEEK);
                const bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
                const bool refused = !closed
                                     && ::send(c.fd, head.constData() + std::min<int>(step, int(head.size()) - 1), 1,
                                               MSG_NOSIGNAL | MSG_DONTWAIT) < 0
                                     && errno != EAGAIN && errno != ENOTCONN;
                if (closed || refused) {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                // Connections whose handshake is still pending are counted too.
                ++open;
            }
            open_ = open;
            ++step;
            // One pass a second, in short sleeps so that the destructor waits little.
            for (int i = 0; i < 10 && !stop_; ++i)
                QThread::msleep(100);
        }
    }

    int port_;
    std::vector<Slow> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int slow = option(args, QStringLiteral("--slow"), 2500);
    const int addresses = option(args, QStringLiteral("--addresses"), 80);
    const int wrong = option(args, QStringLiteral("--wrong"), 20);
    const int workstations = option(args, QStringLiteral("--workstations"), 100);
    const int seconds = option(args, QStringLiteral("--seconds"), 20);

    IntegrationServer::Options o;
    // The delay is in microseconds: a failed password costs 2 s.
    o.pamStack = {QStringLiteral("auth optional pam_faildelay.so delay=2000000"),
                  QStringLiteral("auth required @MATRIX@"), QStringLiteral("account required @MATRIX@")};
    IntegrationServer server(o);
    server.AddAccount(kUser, kPassword);
    const DocKey key{3, 80123456, 41};
    server.PutDocument(key, QByteArray(64 * 1024, 'd'), QStringLiteral("solicitud.pdf"));

    // The two phases alone are a baseline and carry no target.
    print("vista, sola", measure(100, [&](int) { view(server, key); }), false);
    // Each phase settles records in a range of its own, here 1000 to 1099, so no round meets a
    // record settled by an earlier phase.
    print("carga, sola", measure(100, [&](int i) { settle(server, DocKey{3, 80123456, 1000 + i}); }), false);

    {
        SlowCrowd crowd(server.Port(), slow, addresses);
        // Leaves time for a few passes, so the crowd is in place before the timing starts.
        QThread::sleep(3);
        std::printf("%d conexiones lentas abiertas desde %d direcciones (de %d intentadas)\n", crowd.Open(), addresses, slow);
        const QByteArray label = QStringLiteral("vista, con %1 conexiones lentas de %2 direcciones").arg(slow).arg(addresses).toUtf8();
        print(label.constData(), measure(200, [&](int) { view(server, key); }), true);
    }

    {
        std::atomic<bool> stop{false};
        std::atomic<int> refused{0};
        std::vector<std::thread> attackers;
        for (int i = 0; i < wrong; ++i)
            attackers.emplace_back([&, i] {
                while (!stop) {
                    try {
                        settle(server, DocKey{3, 80123456, 5000 + i}, QStringLiteral("equivocada"));
                    } catch (const std::exception&) {
                        ++refused;
                    }
                }
            });
        // Lets the wrong passwords reach the server before the legitimate settles are timed.
        QThread::msleep(500);
        const QByteArray label = QStringLiteral("carga, con %1 cargas de contraseña errónea a la vez").arg(wrong).toUtf8();
        print(label.constData(), measure(100, [&](int i) { settle(server, DocKey{3, 80123456, 2000 + i}); }), true);
        const QByteArray viewLabel = QStringLiteral("vista, con %1 cargas de contraseña errónea a la vez").arg(wrong).toUtf8();
        print(viewLabel.constData(), measure(100, [&](int) { view(server, key); }), true);
        // Each thread looks at this only between settles, so the join may last as long as a
        // refusal under way.
        stop = true;
        for (std::thread& t : attackers)
            t.join();
        std::printf("  cargas con contraseña errónea rechazadas: %d\n", refused.load());
    }

    {
        // Each workstation views and settles its own requests, as a reviewer does.
        std::atomic<bool> stop{false};
        std::mutex mutex;
        Figures all;
        std::vector<std::thread> office;
        for (int w = 0; w < workstations; ++w)
            office.emplace_back([&, w] {
                // Figures are gathered per thread and merged once at the end, which keeps the lock
                // out of the timed rounds.
                Figures mine;
                for (int round = 0; !stop; ++round) {
                    QElapsedTimer t;
                    t.start();
                    try {
                        view(server, key);
                        // Gives each workstation a block of 1000 records: round 5 of workstation 2
                        // settles 12005. With the 200 ms pause, a block lasts at least 200
                        // seconds.
                        settle(server, DocKey{3, 80123456, 10000 + w * 1000 + round});
                    } catch (const std::exception& e) {
                        ++mine.failures;
                        if (mine.failures == 1)
                            std::printf("  fallo en la estación %d: %s\n", w, qPrintable(rid::MessageOf(e)));
                    }
                    mine.ms.push_back(t.elapsed());
                    // The pause comes after the elapsed time is stored, so it isn't part of the
                    // figures.
                    QThread::msleep(200);
                }
                std::lock_guard lock(mutex);
                all.ms.insert(all.ms.end(), mine.ms.begin(), mine.ms.end());
                all.failures += mine.failures;
            });
        QThread::sleep(unsigned(seconds));
        stop = true;
        for (std::thread& t : office)
            t.join();
        const QByteArray label = QStringLiteral("decisión (vista y carga), %1 estaciones de una dirección").arg(workstations).toUtf8();
        // Read without the lock, as every workstation has been joined.
        print(label.constData(), all, true);
    }
    return missed ? 1 : 0;
}
