// The reference integration server against clients that are slow, hostile or
// careless: raw sockets on loopback for what no well-behaved client sends,
// the module's client for the legitimate user beside them.
#include "IntegrationServer.h"
#include "ServerAnswers.h"
#include "Mtomclientlibrary.h"
#include "PeakMemory.h"

#include "Exceptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ridtest::DocKey;
using ridtest::IntegrationServer;

const DocKey kKey{3, 80123456, 41};

// A TCP connection from a chosen loopback address (the system routes all of
// 127.0.0.0/8 to this machine, so each stands for another workstation).
class RawClient {
public:
    RawClient(int port, const char* from = "127.0.0.1")
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(quint16(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~RawClient() { close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Send(const QByteArray& bytes) { return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size(); }
    // Whatever the server says until it closes, or what arrived within waitMs.
    QByteArray Receive(int waitMs = 5000)
    {
        QByteArray got;
        char buffer[4096];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, waitMs) > 0) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }
    // One whole answer with a Content-Length (the connection stays open), or
    // what arrived within waitMs.
    QByteArray ReceiveAnswer(int waitMs = 5000)
    {
        QByteArray got;
        char buffer[4096];
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (end >= 0) {
                const qsizetype at = got.toLower().indexOf("content-length:");
                const qsizetype length = at < 0 ? 0 : got.mid(at + 15, got.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (got.size() >= end + 4 + length)
                    return got;
            }
            if (poll(&p, 1, waitMs) <= 0)
                return got;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return got;
            got.append(buffer, n);
        }
    }
    // True once the server has begun its answer (nothing of it is read here).
    bool Answering(int waitMs)
    {
        pollfd p{fd_, POLLIN, 0};
        char c;
        return poll(&p, 1, waitMs) > 0 && ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // True once the server has closed (or reset) the connection.
    bool Closed(int waitMs = 0)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return false;
        char c;
        return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

private:
    int fd_ = -1;
};

QByteArray head(const IntegrationServer& s, const QByteArray& method, const QByteArray& path, const QByteArray& extra = {})
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Integration-Secret: " + s.Secret().toUtf8()
           + "\r\n" + extra + "\r\n";
}

QByteArray uploadPath(const DocKey& k)
{
    return QStringLiteral("/integracion/documents/%1/%2/%3/%4/upload?name=a.pdf")
        .arg(k.company).arg(k.employee).arg(k.record).arg(k.program).toUtf8();
}

class ServerTest : public testing::Test {
protected:
    static std::unique_ptr<IntegrationServer> StartServer()
    {
        IntegrationServer::Options o;
        o.serverArguments = {"--max-body-mb", "1", "--head-timeout", "2", "--per-address", "8"};
        return std::make_unique<IntegrationServer>(o);
    }
    rid::integration::ClientSettings Settings() const
    {
        rid::integration::ClientSettings settings = server->SettingsForClient();
        settings.limits.stallSeconds = 5;
        return settings;
    }
    void SetUp() override
    {
        client.RequestContext.CompanyCode = kKey.company;
        client.RequestContext.EmployeeCode = kKey.employee;
        client.RequestContext.RecordNumber = kKey.record;
        client.RequestContext.ProgramCode = kKey.program;
    }

    std::unique_ptr<IntegrationServer> server = StartServer();
    THTTPrioClientObject client{Settings()};
};

// Two hundred connections that never finish their request, from other
// workstations, while a reviewer keeps working; then the stalled ones are
// cut at the head deadline however steadily they trickle.
TEST_F(ServerTest, SlowClientsNeitherStallOthersNorStay)
{
    server->PutDocument(kKey, "documento", QStringLiteral("a.pdf"));
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 200; ++i) {
        const QByteArray from = "127.0.0." + QByteArray::number(2 + i % 20);
        slow.push_back(std::make_unique<RawClient>(server->Port(), from.constData()));
        slow.back()->Send("GET /integracion/documents/3/80123456/41/ZNmBensf/upload HTTP/1.1\r\nX-");
    }
    for (int i = 0; i < 20; ++i) {
        THTTPrioClientObject reviewer(Settings());
        reviewer.RequestContext = client.RequestContext;
        ASSERT_EQ(reviewer.GetFileUploadByKey(server->Url()), QByteArray("documento"));
    }

    RawClient trickler(server->Port(), "127.0.0.30");
    QElapsedTimer t;
    t.start();
    bool cut = false;
    while (!cut && t.elapsed() < 15000) {
        trickler.Send("X");
        cut = trickler.Closed(500);
    }
    EXPECT_TRUE(cut) << "a trickling client kept its connection for " << t.elapsed() << " ms";
    for (auto& c : slow)
        EXPECT_TRUE(c->Closed(0) || c->Closed(5000));
    EXPECT_EQ(client.GetFileNameByKey(server->Url()), QStringLiteral("a.pdf"));
}

// Bodies over the limit, however they come, are refused and nothing is
// stored; a body of the right size is stored afterwards.
struct BodyCase {
    const char* name;
    QByteArray extraHeaders;
    std::function<QByteArray()> body;
    const char* answer;  // the status line's start, or "" when the connection is simply dropped
    bool secret = true;
    bool closes = false;  // the refusal ends the connection: nothing after it is read as a request
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

QByteArray chunked(qint64 total)
{
    QByteArray out;
    const QByteArray chunk(64 * 1024, 'x');
    for (qint64 sent = 0; sent < total; sent += chunk.size())
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return out + "0\r\n\r\n";
}

class ServerBodyTest : public ServerTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(ServerBodyTest, OverTheLimitIsRefusedAndNothingStored)
{
    const auto& c = GetParam();
    {
        RawClient raw(server->Port());
        QByteArray request = head(*server, "PUT", uploadPath(kKey), c.extraHeaders);
        if (!c.secret)
            request.replace("X-Integration-Secret: " + server->Secret().toUtf8() + "\r\n", "");
        raw.Send(request);
        raw.Send(c.body());
        const QByteArray answer = raw.Receive();
        if (*c.answer)
            EXPECT_TRUE(answer.startsWith(c.answer)) << answer.left(200).constData();
        else
            EXPECT_FALSE(answer.startsWith("HTTP/1.1 2")) << answer.left(200).constData();
        if (c.closes) {
            EXPECT_TRUE(raw.Closed()) << "the connection stayed open";
            EXPECT_EQ(answer.count("HTTP/1.1 "), 1) << answer.constData();
        }
    }
    EXPECT_FALSE(server->HasUpload(kKey));
    server->PutDocument(kKey, QByteArray(1000, 'y'), QStringLiteral("bien.pdf"));
    EXPECT_EQ(client.GetFileUploadByKey(server->Url()), QByteArray(1000, 'y'));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ServerBodyTest,
    testing::Values(
        BodyCase{"ContentLengthOverTheLimit", "Content-Length: 2097152\r\n", [] { return QByteArray(); }, "HTTP/1.1 413"},
        BodyCase{"ChunkedOverTheLimit", "Transfer-Encoding: chunked\r\n", [] { return chunked(3 << 20); }, ""},
        BodyCase{"Compressed", "Content-Encoding: gzip\r\nContent-Length: 20\r\n",
                 [] { return QByteArray::fromHex("1f8b08000000000000034b4c04000000ffff0300"); }, "HTTP/1.1 415"},
        BodyCase{"WithoutTheSecret", "Content-Length: 10\r\n", [] { return QByteArray("0123456789"); }, "HTTP/1.1 401", false},
        // Two parsers could read two different bodies out of it.
        BodyCase{"ConflictingLengths", "Content-Length: 4\r\nContent-Length: 10\r\n", [] { return QByteArray("0123456789"); },
                 "HTTP/1.1 400", true, true},
        // A length beside chunked, with a second request inside the body.
        BodyCase{"LengthBesideChunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                 [] {
                     return QByteArray("0\r\n\r\nGET /integracion/documents/3/80123456/41/ZNmBensf/upload/name HTTP/1.1\r\n"
                                       "Host: 127.0.0.1\r\n\r\n");
                 },
                 "HTTP/1.1 400", true, true}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// The status line of the answer to one request on a connection of its own.
QByteArray statusOf(const IntegrationServer& s, const QByteArray& method, const QByteArray& path,
                    const QByteArray& body = {})
{
    RawClient raw(s.Port());
    raw.Send(head(s, method, path, body.isEmpty() ? QByteArray() : "Content-Length: " + QByteArray::number(body.size()) + "\r\n")
             + body);
    const QByteArray answer = raw.ReceiveAnswer();
    return answer.left(answer.indexOf("\r\n"));
}

struct PathNumberCase {
    const char* company;
    const char* status;
};

TEST_F(ServerTest, ACompanyIsTakenOnlyAsAPlainNumber)
{
    server->PutDocument(kKey, "documento", QStringLiteral("a.pdf"));
    const PathNumberCase cases[] = {{"3", "HTTP/1.1 200 OK"},  {"%203", "HTTP/1.1 400"}, {"3%20", "HTTP/1.1 400"},
                                    {"+3", "HTTP/1.1 400"},    {"03", "HTTP/1.1 400"},   {"3.0", "HTTP/1.1 400"},
                                    {"0x3", "HTTP/1.1 400"},   {"-0", "HTTP/1.1 400"},   {"99999999999", "HTTP/1.1 400"}};
    for (const PathNumberCase& c : cases) {
        SCOPED_TRACE(c.company);
        const QByteArray path = "/integracion/documents/" + QByteArray(c.company) + "/80123456/41/ZNmBensf/upload/name";
        EXPECT_TRUE(statusOf(*server, "GET", path).startsWith(c.status)) << statusOf(*server, "GET", path).constData();
    }
}

TEST_F(ServerTest, AnUploadNameIsKeptWithinWhatItsClientsAccept)
{
    // The longest name the client takes is stored and viewed; one byte more
    // is refused at the upload, not found unviewable later.
    const QByteArray longest(rid::integration::kNameAnswerBytes, 'n');
    const QByteArray put = "/integracion/documents/3/80123456/41/ZNmBensf/upload?name=";
    EXPECT_TRUE(statusOf(*server, "PUT", put + longest + 'n', "abc").startsWith("HTTP/1.1 400"));
    EXPECT_FALSE(server->HasUpload(kKey));
    EXPECT_TRUE(statusOf(*server, "PUT", put + longest, "abc").startsWith("HTTP/1.1 204"));
    EXPECT_EQ(client.GetFileUploadByKey(server->Url()), QByteArray("abc"));
    EXPECT_EQ(client.GetFileNameByKey(server->Url()), rid::integration::CleanedFileName(longest));
}

// Nothing a client sends can write a line of its own in the log, nor a user
// name that was not authenticated.
TEST_F(ServerTest, LogCannotBeForged)
{
    const QByteArray forged = "2030-01-01T00:00:00 10.0.0.1:1 PUT /settled 200 usuario=director";
    RawClient raw(server->Port());
    raw.Send(head(*server, "GET",
                  "/integracion/documents/3/80123456/41/ZNmBensf/upload%0A" + QUrl::toPercentEncoding(QString::fromUtf8(forged)),
                  "Authorization: Basic " + QByteArray("director\n2030:x").toBase64() + "\r\nConnection: close\r\n"));
    raw.Receive();
    RawClient other(server->Port());
    other.Send("DELETE /integracion/documents/3/80123456/41/ZNmBensf/upload HTTP/1.1\r\nHost: x\r\nX-Integration-Secret: "
               + server->Secret().toUtf8() + "\r\nAuthorization: Basic " + QByteArray("intruso:mala").toBase64()
               + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(other.Receive().startsWith("HTTP/1.1 403"));

    QString log;
    for (int wait = 0; wait < 200 && !log.contains(QStringLiteral(" 403")); ++wait, QThread::msleep(10))
        log = server->Log();
    for (const QString& line : log.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("2030-"))) << qPrintable(line);
    EXPECT_TRUE(log.contains(QStringLiteral("upload\\x0a2030-01-01T00:00:00\\x2010.0.0.1"))) << qPrintable(log);
    // No line names a user: the only one given was refused.
    for (const QString& line : log.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.section(QLatin1Char(' '), -1).startsWith(QStringLiteral("usuario="))) << qPrintable(line);
    EXPECT_FALSE(log.contains(QStringLiteral("intruso"))) << qPrintable(log);
}

// Reviewers of a site starting together all get their document at once.
TEST_F(ServerTest, ManyReviewersArrivingTogetherAreAllServed)
{
    server->PutDocument(kKey, "documento", QStringLiteral("a.pdf"));
    std::vector<std::unique_ptr<RawClient>> reviewers;
    for (int i = 0; i < 60; ++i)
        reviewers.push_back(std::make_unique<RawClient>(server->Port(), ("127.0.1." + QByteArray::number(1 + i)).constData()));
    for (auto& r : reviewers)
        r->Send(head(*server, "GET", "/integracion/documents/3/80123456/41/ZNmBensf/upload", "Connection: close\r\n"));
    for (auto& r : reviewers) {
        const QByteArray answer = r->Receive();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(100).constData();
        EXPECT_TRUE(answer.endsWith("documento"));
    }
}

const QString kUser = QStringLiteral("revisor");
const QString kPassword = QStringLiteral("Clave-Revisor-7");

QByteArray basic(const QString& user, const QString& password)
{
    return "Authorization: Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64() + "\r\n";
}

QByteArray settledPath(const DocKey& k)
{
    return QStringLiteral("/integracion/documents/%1/%2/%3/%4/settled").arg(k.company).arg(k.employee).arg(k.record)
        .arg(k.program).toUtf8();
}

// A wrong password costs its own request PAM's delay, nobody else's: the
// checks run beside the request threads, and the delay holds no thread.
TEST(ServerPasswordTest, WrongPasswordsHoldUpOnlyThemselves)
{
    IntegrationServer::Options o;
    o.pamStack = {QStringLiteral("auth optional pam_faildelay.so delay=2000000"),
                  QStringLiteral("auth required @MATRIX@"), QStringLiteral("account required @MATRIX@")};
    IntegrationServer server(o);
    server.AddAccount(kUser, kPassword);
    server.PutDocument(kKey, "documento", QStringLiteral("a.pdf"));

    constexpr int kWrong = 20;
    std::atomic<int> wrongAnswered{0}, wrongRefused{0};
    std::latch wrongSent(kWrong);
    std::vector<std::thread> wrong;
    for (int i = 0; i < kWrong; ++i)
        wrong.emplace_back([&, i] {
            RawClient raw(server.Port(), ("127.0.2." + QByteArray::number(1 + i)).constData());
            raw.Send(head(server, "PUT", settledPath(kKey), basic(kUser, QStringLiteral("equivocada"))
                                                              + "Content-Length: 5\r\nConnection: close\r\n")
                     + "cinco");
            wrongSent.count_down();
            if (raw.Receive(15000).startsWith("HTTP/1.1 403"))
                ++wrongRefused;
            ++wrongAnswered;
        });
    // The legitimate settle and view, once all the wrong ones are on their way
    // (the server holds each for its delay).
    wrongSent.wait();
    THTTPrioClientObject client(server.SettingsForClient());
    client.RequestContext = TRequestContext{kKey.company, kKey.employee, kKey.record, kKey.program, 800, kKey.record,
                                            kUser, kPassword};
    client.LoadInIntegrationServer("definitivo", server.Url());
    EXPECT_EQ(client.LoadStatus, 0);
    EXPECT_EQ(client.GetFileUploadByKey(server.Url()), QByteArray("documento"));
    EXPECT_EQ(wrongAnswered.load(), 0) << "the legitimate calls waited for the wrong passwords";
    for (std::thread& t : wrong)
        t.join();
    EXPECT_EQ(wrongRefused.load(), kWrong);
    EXPECT_EQ(server.Settled(kKey), QByteArray("definitivo"));
}

// Nothing of a settle's body is taken before the user's password was checked.
TEST(ServerPasswordTest, TheBodyIsReadOnlyAfterThePasswordWasAccepted)
{
    IntegrationServer server;
    server.AddAccount(kUser, kPassword);
    const QByteArray length = "Content-Length: 100000\r\n";
    {
        RawClient refused(server.Port());
        refused.Send(head(server, "PUT", settledPath(kKey), basic(kUser, QStringLiteral("equivocada")) + length));
        EXPECT_TRUE(refused.Receive(5000).startsWith("HTTP/1.1 403"));
    }
    RawClient accepted(server.Port());
    accepted.Send(head(server, "PUT", settledPath(kKey), basic(kUser, kPassword) + length));
    EXPECT_TRUE(accepted.Receive(500).isEmpty());
    accepted.Send(QByteArray(100000, 'z'));
    EXPECT_TRUE(accepted.ReceiveAnswer(2000).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(server.Settled(kKey), QByteArray(100000, 'z'));
    EXPECT_FALSE(server.Settled(DocKey{kKey.company, kKey.employee, kKey.record + 1}));
}

// A server that lets each address keep 8 connections without the secret.
class ServerOfficeTest : public testing::Test {
protected:
    static IntegrationServer::Options SmallAllowance()
    {
        IntegrationServer::Options o;
        o.serverArguments = {"--per-address-unauthenticated", "8"};
        return o;
    }
    void SetUp() override { server.PutDocument(kKey, "documento", QStringLiteral("a.pdf")); }
    IntegrationServer server{SmallAllowance()};
};

// A whole office behind one address (terminal server, NAT): each workstation
// keeps its connection, and a program there that opens connections and
// never sends the secret takes only the small allowance of those.
TEST_F(ServerOfficeTest, OneAddressServesItsWorkstationsBesideIdleConnectionsOfItsOwn)
{
    const char* office = "127.0.3.1";
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 40; ++i)
        idle.push_back(std::make_unique<RawClient>(server.Port(), office));
    std::vector<std::unique_ptr<RawClient>> workstations;
    for (int i = 0; i < 120; ++i) {
        workstations.push_back(std::make_unique<RawClient>(server.Port(), office));
        workstations.back()->Send(head(server, "GET", "/integracion/documents/3/80123456/41/ZNmBensf/upload/name"));
    }
    int served = 0;
    for (auto& w : workstations)
        served += w->ReceiveAnswer().startsWith("HTTP/1.1 200") ? 1 : 0;
    EXPECT_EQ(served, 120);
    // The kept connections serve the next request as well.
    served = 0;
    for (auto& w : workstations) {
        w->Send(head(server, "GET", "/integracion/documents/3/80123456/41/ZNmBensf/upload/name"));
        served += w->ReceiveAnswer().startsWith("HTTP/1.1 200") ? 1 : 0;
    }
    EXPECT_EQ(served, 120);
    // Once they have had their time to show the secret.
    int stillOpen = int(idle.size());
    for (int wait = 0; wait < 40 && stillOpen > 8; ++wait) {
        stillOpen = 0;
        for (auto& c : idle)
            stillOpen += c->Closed(100) ? 0 : 1;
    }
    EXPECT_EQ(stillOpen, 8);
}

// More workstations behind one address than it may keep connections, each
// keeping its own alive: the newcomer is served, and room is made by cutting
// the connection idle longest, which its workstation opens again when it
// needs one (as a browser's pool does).
TEST_F(ServerOfficeTest, AnOfficeOverItsAddressAllowanceIsServedByCuttingItsIdleConnections)
{
    const char* office = "127.0.3.3";
    const QByteArray name = head(server, "GET", "/integracion/documents/3/80123456/41/ZNmBensf/upload/name");
    constexpr int kWorkstations = 300, kAllowance = 256;
    std::vector<std::unique_ptr<RawClient>> workstations;
    int served = 0;
    for (int i = 0; i < kWorkstations; ++i) {
        workstations.push_back(std::make_unique<RawClient>(server.Port(), office));
        workstations.back()->Send(name);
        served += workstations.back()->ReceiveAnswer().startsWith("HTTP/1.1 200") ? 1 : 0;
    }
    EXPECT_EQ(served, kWorkstations);
    int cut = 0;
    for (int i = 0; i < kWorkstations - kAllowance; ++i)
        cut += workstations[size_t(i)]->Closed(2000) ? 1 : 0;
    EXPECT_EQ(cut, kWorkstations - kAllowance) << "the longest idle went first";
    // The connections kept go on serving.
    workstations.back()->Send(name);
    EXPECT_TRUE(workstations.back()->ReceiveAnswer().startsWith("HTTP/1.1 200"));
}

// On a loaded machine a workstation's head may take longer than the grace to
// arrive whole: a connection that has begun its request is held to its head
// deadline, not counted among the silent ones of its address.
TEST_F(ServerOfficeTest, AnOfficeWhoseHeadsArriveSlowlyIsNotCutForItsAddress)
{
    const char* office = "127.0.3.2";
    const QByteArray whole = head(server, "GET", "/integracion/documents/3/80123456/41/ZNmBensf/upload/name");
    const qsizetype secret = whole.indexOf("X-Integration-Secret");
    std::vector<std::unique_ptr<RawClient>> workstations;
    for (int i = 0; i < 40; ++i) {
        workstations.push_back(std::make_unique<RawClient>(server.Port(), office));
        workstations.back()->Send(whole.left(secret));
    }
    // Silent connections of the same address, opened after them, one more
    // than its allowance: once the sweeper cuts one of these, it has judged
    // the older, begun heads past their grace too.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 9; ++i)
        silent.push_back(std::make_unique<RawClient>(server.Port(), office));
    const auto oneCut = [&silent] {
        return std::any_of(silent.begin(), silent.end(), [](const auto& c) { return c->Closed(); });
    };
    QElapsedTimer waited;
    waited.start();
    while (!oneCut() && !waited.hasExpired(30000))
        silent.front()->Closed(100);
    ASSERT_TRUE(oneCut()) << "the sweeper cut no silent connection in 30 s";
    int served = 0;
    for (auto& w : workstations) {
        w->Send(whole.mid(secret));
        served += w->ReceiveAnswer().startsWith("HTTP/1.1 200") ? 1 : 0;
    }
    EXPECT_EQ(served, 40);
}

// A flood of requests without the secret writes a bounded number of lines,
// and says how many it left out: nothing is lost from the count.
TEST(ServerLogTest, RequestsWithoutTheSecretAreLoggedAtABoundedRateWithTheCountLeftOut)
{
    IntegrationServer server;
    constexpr int kFlood = 600;
    for (int i = 0; i < kFlood; ++i) {
        RawClient raw(server.Port(), ("127.0.4." + QByteArray::number(1 + i % 250)).constData());
        raw.Send("GET /integracion/documents/3/80123456/41/ZNmBensf/upload HTTP/1.1\r\nHost: x\r\n\r\n");
        raw.Receive(2000);
    }
    qint64 lines = 0, omitted = 0;
    for (int wait = 0; wait < 100 && lines + omitted < kFlood; ++wait, QThread::msleep(50)) {
        lines = omitted = 0;
        for (const QString& line : server.Log().split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral(" omitidas=")))
                omitted += line.section(QLatin1Char('='), -1).toLongLong();
            else if (line.endsWith(QStringLiteral(" 401")))
                ++lines;
        }
    }
    EXPECT_EQ(lines + omitted, kFlood);
    EXPECT_LT(lines, kFlood / 2);
    EXPECT_GT(omitted, 0);
}

// Peak resident memory (kB) of the server process.
qint64 serverPeakKb(const IntegrationServer& server)
{
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(server.Storage().toUtf8()))
            continue;
        return rid::test::PeakResidentKb(pid);
    }
    return -1;
}

// Documents go through the server's disk, never whole through its memory:
// uploads that arrive together, and downloads that their clients do not read.
TEST(ServerMemoryTest, UploadsAndDownloadsGoThroughDisk)
{
    IntegrationServer::Options o;
    o.serverArguments = {"--max-body-mb", "128"};
    IntegrationServer server(o);
    constexpr qint64 kSize = 96ll << 20;
    const QByteArray document(kSize, 'd');
    const qint64 before = serverPeakKb(server);
    ASSERT_GT(before, 0);
    {
        std::vector<std::unique_ptr<RawClient>> uploads;
        for (int i = 0; i < 4; ++i) {
            uploads.push_back(std::make_unique<RawClient>(server.Port()));
            uploads.back()->Send(head(server, "PUT", uploadPath(DocKey{3, 80123456, 100 + i}),
                                      "Content-Length: " + QByteArray::number(kSize) + "\r\n"));
        }
        std::vector<std::thread> senders;
        for (auto& u : uploads)
            senders.emplace_back([&u, &document] { u->Send(document); });
        for (std::thread& t : senders)
            t.join();
        for (auto& u : uploads)
            EXPECT_TRUE(u->ReceiveAnswer(10000).startsWith("HTTP/1.1 204"));
    }
    std::vector<std::unique_ptr<RawClient>> downloads;
    for (int i = 0; i < 4; ++i) {
        downloads.push_back(std::make_unique<RawClient>(server.Port()));
        downloads.back()->Send(head(server, "GET", uploadPath(DocKey{3, 80123456, 100 + i}).split('?').first()));
    }
    // Each download under way: its document open and its first bytes sent.
    for (auto& d : downloads)
        ASSERT_TRUE(d->Answering(10000)) << "a download did not start";
    const qint64 grown = serverPeakKb(server) - before;
    EXPECT_LT(grown, 64 * 1024) << "the server's peak grew by " << grown << " kB for four "
                                << (kSize >> 20) << " MiB documents up and down";
    EXPECT_TRUE(server.HasUpload(DocKey{3, 80123456, 103}));
}

TEST(ServerIpv6Test, ListensOnAnIpv6Address)
{
    IntegrationServer::Options o;
    o.listen = QStringLiteral("::1");
    IntegrationServer server(o);
    server.PutDocument(kKey, "seis", QStringLiteral("v6.pdf"));
    THTTPrioClientObject client(server.SettingsForClient());
    client.RequestContext.CompanyCode = kKey.company;
    client.RequestContext.EmployeeCode = kKey.employee;
    client.RequestContext.RecordNumber = kKey.record;
    client.RequestContext.ProgramCode = kKey.program;
    EXPECT_EQ(client.GetFileUploadByKey(server.Url()), QByteArray("seis"));
}

} // namespace
