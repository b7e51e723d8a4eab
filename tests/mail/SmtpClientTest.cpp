// SMTP client layer against a real SMTP server (aiosmtpd): what reaches the
// server, under which security, and what is refused before anything is sent.
#include "IdMessage.h"
#include "IdSMTP.h"
#include "IdSSLOpenSSL.h"
#include "Ports.h"
#include "SmtpServer.h"
#include "WaitHeartbeat.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using rid::test::SmtpServer;

namespace {

// A client set up as the mail module sets it up, against one server.
struct Client {
    // Leaving out the TLS layer is done by not assigning IOHandler: the SSL options are filled in
    // either way but are not used. Host and port come from the running server, so a test that
    // needs another target overwrites them after construction and before Connect.
    explicit Client(const SmtpServer& server, bool tls = true)
    {
        ssl.SSLOptions.Mode = TIdSSLMode::sslmClient;
        ssl.SSLOptions.Method = TIdSSLVersion::sslvTLSv1_2;
        ssl.SSLOptions.RootCertFile = SmtpServer::CaFile();
        smtp.Host = server.Host();
        smtp.Port = server.Port();
        smtp.Username = QStringLiteral("buzon@empresa.test");
        smtp.Password = QStringLiteral("Clave-Buzon-1");
        if (tls)
            smtp.IOHandler = &ssl;
    }
    // Declared before smtp because smtp holds its address in IOHandler. Members are destroyed in
    // reverse order, so smtp goes first and can still close its connection through a live handler.
    // For the same reason a copied Client would point at the original's ssl.
    TIdSSLIOHandlerSocketOpenSSL ssl;
    TIdSMTP smtp;
};

// Built anew on each call with the same content, so a test can send one copy and compare what
// arrived with another, or spoil its own copy without touching other tests.
TIdMessage sampleMessage()
{
    TIdMessage m;
    // Accented letters and a dash make header encoding necessary, and the length makes the encoded
    // header run over more than one line. The receiving side must still decode it to exactly this
    // text.
    m.Subject = QStringLiteral("Ratificación de subsidio familiar — solicitud 4711 aprobada con éxito y más texto para plegar");
    m.From.Address = QStringLiteral("buzon@empresa.test");
    // The comma matters: unquoted and unencoded in a From header it would split the name into two
    // addresses.
    m.From.Name = QStringLiteral("Nómina Ñandú, S.A.");
    // The blanks around both addresses are deliberate. The delivery test expects them gone from
    // the envelope and from the To header alike.
    m.Recipients.SetEMailAddresses(QStringLiteral("  ana@empresa.test , luis@empresa.test "));
    // Each piece is a trap for the transport: a bare \n, a \r\n and a bare \r as line ends, lines
    // starting with one and with two dots, which SMTP would shorten or take as the end of the data
    // if not escaped, and a run of 1500 characters, longer than a line may be.
    m.Body = QStringLiteral("Señora Ana:\n.Línea que empieza con punto\r\n") + QString(1500, u'x') +
             QStringLiteral("\r\n..dos puntos\rfin");
    return m;
}

TEST(SmtpClient, DeliversMessageUnderTlsWithEncodedHeaders)
{
    SmtpServer server;
    {
        Client c(server);
        c.smtp.Connect();
        EXPECT_TRUE(c.smtp.Connected());
        c.smtp.Send(sampleMessage());
        c.smtp.Disconnect();
        EXPECT_FALSE(c.smtp.Connected());
    }
    // The server works apart from the test, so its records are complete only once it is idle.
    // Reading messages or events for a whole conversation before this could miss the last of them.
    ASSERT_TRUE(server.WaitUntilIdle());
    const auto mails = server.Messages();
    // An assertion that stops the test, since the next line indexes the list.
    ASSERT_EQ(mails.size(), 1);
    const auto& m = mails[0];
    const TIdMessage sent = sampleMessage();
    EXPECT_EQ(m.subject, sent.Subject);
    EXPECT_EQ(m.fromName, sent.From.Name);
    EXPECT_EQ(m.fromAddress, "buzon@empresa.test");
    // The envelope sender given in MAIL FROM, checked apart from the From header above. The two
    // recipient lists below are likewise the envelope's and the header's.
    EXPECT_EQ(m.mailFrom, "buzon@empresa.test");
    EXPECT_EQ(m.rcptTos, QStringList({"ana@empresa.test", "luis@empresa.test"}));
    EXPECT_EQ(m.to, QStringList({"ana@empresa.test", "luis@empresa.test"}));
    EXPECT_EQ(m.contentType, "text/plain");
    EXPECT_EQ(m.charset, "utf-8");
    // Brings the received text to plain \n and drops one final line end, which the transfer adds
    // and the sample lacks. Only \r\n pairs are replaced, so a bare \r that the client failed to
    // normalise would survive and break the comparison.
    QString body = m.body;
    body.replace("\r\n", "\n");
    if (body.endsWith('\n'))
        body.chop(1);
    EXPECT_EQ(body, QStringLiteral("Señora Ana:\n.Línea que empieza con punto\n") + QString(1500, u'x') +
                        QStringLiteral("\n..dos puntos\nfin"));
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.login, "buzon@empresa.test");
    EXPECT_FALSE(m.date.isEmpty());
    EXPECT_TRUE(m.messageId.endsWith("@empresa.test>")) << m.messageId.toStdString();
    // SMTP line ends only, and every line within the protocol's limit.
    EXPECT_FALSE(QString::fromLatin1(m.raw).contains(QRegularExpression("[^\r]\n|\r[^\n]")));
    // Splitting at \n leaves each line its \r, so 999 is the 998 characters SMTP allows plus that
    // \r. The 1500-character run passes only if the client encoded it into shorter lines.
    for (const QByteArray& line : m.raw.split('\n'))
        EXPECT_LE(line.size(), 999);
    // Set-up and delivery share one connection and one login under TLS,
    // closed with QUIT.
    EXPECT_EQ(server.Events("connect").size(), 1);
    const auto auth = server.Events("auth");
    ASSERT_EQ(auth.size(), 1);
    EXPECT_TRUE(auth[0]["tls"].toBool() && auth[0]["ok"].toBool());
    EXPECT_EQ(server.Events("quit").size(), 1);
}

// The client gets no setting that asks for this mode. Its TLS options are the same as in the
// STARTTLS tests, and only the port number taken from the server differs.
TEST(SmtpClient, Port465IsTlsFromTheFirstByte)
{
    SmtpServer::Options o;
    o.implicitTls = true;
    o.port = 465;
    // Held by pointer because the constructor may throw, while the server must outlive the try
    // block when it does not. Ports below 1024 are often closed to ordinary users, hence the skip
    // instead of a failure.
    std::unique_ptr<SmtpServer> server;
    try {
        server = std::make_unique<SmtpServer>(o);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "port 465 is not available here: " << e.what();
    }
    Client c(*server);
    c.smtp.Connect();
    c.smtp.Send(sampleMessage());
    c.smtp.Disconnect();
    ASSERT_TRUE(server->WaitUntilIdle());
    ASSERT_EQ(server->Messages().size(), 1);
    EXPECT_TRUE(server->Messages()[0].tls);
    EXPECT_EQ(server->Events("connect").size(), 1);
    // With TLS up before the greeting there is nothing left to upgrade, so a STARTTLS here would
    // mean the client had treated 465 like an ordinary port.
    EXPECT_TRUE(server->Events("starttls").isEmpty());
    for (const auto& e : server->Events("auth"))
        EXPECT_TRUE(e["tls"].toBool());
}

// The Exchange switch decides the login mechanism.
struct MechanismCase {
    // Becomes the end of the test's name through the lambda that closes the table, so it must be
    // unique in the table and free of spaces and dashes.
    const char* name;
    bool announcedAuthOnly;
    QStringList excluded;      // mechanisms the server does not announce
    // Must not be null: the test reads its first character to tell the two outcomes apart.
    const char* mechanism;     // used, or "" when the login must fail
};

class SmtpLoginMechanism : public testing::TestWithParam<MechanismCase> {};

TEST_P(SmtpLoginMechanism, FollowsTheSwitch)
{
    const auto& p = GetParam();
    SmtpServer::Options o;
    o.excludedMechanisms = p.excluded;
    SmtpServer server(o);
    Client c(server);
    c.smtp.AnnouncedAuthOnly = p.announcedAuthOnly;
    if (*p.mechanism) {
        c.smtp.Connect();
        // The login is part of Connect, so it is already recorded here although no mail has been
        // sent.
        const auto auth = server.Events("auth");
        ASSERT_EQ(auth.size(), 1);
        EXPECT_EQ(auth[0]["mechanism"].toString(), p.mechanism);
    } else {
        EXPECT_THROW(c.smtp.Connect(), EIdSMTPError);
        // The client has to give up by itself. An AUTH attempt that the server turned down would
        // also raise, but would leave an event here.
        EXPECT_TRUE(server.Events("auth").isEmpty());
    }
}

// With the switch on, the client chooses among what is announced: PLAIN when both are there, LOGIN
// when PLAIN is excluded. With it off it wants LOGIN, even with PLAIN on offer, and does not fall
// back to PLAIN when LOGIN is missing.
INSTANTIATE_TEST_SUITE_P(Table, SmtpLoginMechanism, testing::Values(
    MechanismCase{"OnUsesAnnouncedPlain", true, {}, "PLAIN"},
    MechanismCase{"OnUsesLoginWhenOnlyLoginAnnounced", true, {"PLAIN"}, "LOGIN"},
    MechanismCase{"OffUsesLogin", false, {}, "LOGIN"},
    MechanismCase{"OffWithoutAnnouncedLoginFails", false, {"LOGIN"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Connection-phase failures: Connect raises, nothing is delivered and the
// password never reaches a server that is not verified.
struct ConnectCase {
    const char* name;
    SmtpServer::Certificate certificate;
    // Runs on the finished client just before Connect. May be empty, which the test checks first
    // because calling an empty std::function throws.
    std::function<void(Client&)> tweak;
    const char* message;       // part of the error text
    // True means the server must have seen an AUTH, false that it must have seen none.
    bool loginAttempted;
};

class SmtpConnectFailure : public testing::TestWithParam<ConnectCase> {};

TEST_P(SmtpConnectFailure, RaisesBeforeAnyMail)
{
    const auto& p = GetParam();
    SmtpServer::Options o;
    o.certificate = p.certificate;
    SmtpServer server(o);
    Client c(server);
    if (p.tweak)
        p.tweak(c);
    try {
        c.smtp.Connect();
        // FAIL leaves the test at once, so the checks after the try block run only when Connect
        // raised.
        FAIL() << "connected";
    } catch (const rid::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8(p.message))) << e.Message().toStdString();
        // Error texts reach the user, so the password must not appear in them.
        EXPECT_FALSE(e.Message().contains("Clave-Buzon-1"));
    }
    EXPECT_FALSE(c.smtp.Connected());
    // Callers may disconnect without knowing how far Connect got, so closing a client that never
    // connected must not raise.
    EXPECT_NO_THROW(c.smtp.Disconnect());
    ASSERT_TRUE(server.WaitUntilIdle());
    EXPECT_TRUE(server.Messages().isEmpty());
    EXPECT_TRUE(server.Events("mail").isEmpty());
    EXPECT_EQ(server.Events("auth").isEmpty(), !p.loginAttempted);
}

// Rows alter either the server's certificate or one client setting. SystemStoreDoesNotTrustTestCa
// keeps the certificate that succeeds elsewhere and only removes the root file. LoginRefused is
// the one row with a login attempt, because there the server has been verified before the password
// is turned down.
INSTANTIATE_TEST_SUITE_P(Table, SmtpConnectFailure, testing::Values(
    ConnectCase{"ConnectionRefused", SmtpServer::Certificate::Trusted,
                [](Client& c) { c.smtp.Port = rid::test::ClosedPort(); c.smtp.Host = "127.0.0.1"; },
                "No se pudo conectar con el servidor de correo", false},
    ConnectCase{"PortZero", SmtpServer::Certificate::Trusted, [](Client& c) { c.smtp.Port = 0; },
                "No se pudo conectar con el servidor de correo", false},
    ConnectCase{"UntrustedCertificate", SmtpServer::Certificate::SelfSigned, nullptr,
                "no es de confianza", false},
    ConnectCase{"SystemStoreDoesNotTrustTestCa", SmtpServer::Certificate::Trusted,
                [](Client& c) { c.ssl.SSLOptions.RootCertFile.clear(); }, "no es de confianza", false},
    ConnectCase{"CertificateForAnotherName", SmtpServer::Certificate::OtherName, nullptr,
                "no es de confianza o no corresponde a su nombre", false},
    // From the trusted authority, refused for their dates only: named so.
    ConnectCase{"ExpiredCertificate", SmtpServer::Certificate::Expired, nullptr, "está vencido", false},
    ConnectCase{"NotYetValidCertificate", SmtpServer::Certificate::NotYetValid, nullptr, "todavía no es válido",
                false},
    ConnectCase{"NoStartTlsOffered", SmtpServer::Certificate::None, nullptr, "STARTTLS", false},
    ConnectCase{"LoginRefused", SmtpServer::Certificate::Trusted,
                [](Client& c) { c.smtp.Password = "otra"; }, "rechazó el inicio de sesión", true},
    ConnectCase{"TlsLayerNotAClient", SmtpServer::Certificate::Trusted,
                [](Client& c) { c.ssl.SSLOptions.Mode = TIdSSLMode::sslmUnassigned; }, "cliente", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmtpClient, WithoutTlsLayerStaysPlainAndNeverLogsIn)
{
    // The server announces AUTH only under TLS and wants it before MAIL.
    SmtpServer server;
    Client c(server, false);
    c.smtp.Connect();
    // Connect accepts a server that offers no login even though a user name is set; the refusal
    // comes up only when the mail is sent.
    EXPECT_THROW(c.smtp.Send(sampleMessage()), EIdSMTPError);
    c.smtp.Disconnect();
    ASSERT_TRUE(server.WaitUntilIdle());
    EXPECT_TRUE(server.Events("starttls").isEmpty());
    EXPECT_TRUE(server.Events("auth").isEmpty());
    EXPECT_TRUE(server.Messages().isEmpty());
}

TEST(SmtpClient, RefusedRecipientFailsTheSendAndClosesEverything)
{
    SmtpServer::Options o;
    // The second of the sample's two recipients, so the first has been given to the server when
    // the refusal comes. The send must then fail as a whole, without delivering to the first
    // alone.
    o.refusedRecipients = {"luis@empresa.test"};
    SmtpServer server(o);
    {
        Client c(server);
        c.smtp.Connect();
        EXPECT_THROW(c.smtp.Send(sampleMessage()), EIdSMTPError);
        c.smtp.Disconnect();
    }
    ASSERT_TRUE(server.WaitUntilIdle());
    EXPECT_TRUE(server.Messages().isEmpty());
    EXPECT_EQ(server.Events("connect").size(), 1);
    // A refused recipient leaves the conversation in order, so Disconnect still ends it with a
    // QUIT.
    EXPECT_EQ(server.Events("quit").size(), 1);
}

// Text that would add headers or SMTP commands is refused before the mail
// transaction starts, also when it reached the message without the address
// parser (which refuses it as well).
struct InjectionCase {
    const char* name;
    // Changes one thing in an otherwise valid message, so the refusal can only come from that
    // change.
    std::function<void(TIdMessage&)> spoil;
};

class SmtpInjection : public testing::TestWithParam<InjectionCase> {};

TEST_P(SmtpInjection, NothingReachesTheServer)
{
    SmtpServer server;
    Client c(server);
    // Connecting with a good set-up first means the exception below comes from Send and its check
    // of the message, not from the connection.
    c.smtp.Connect();
    TIdMessage m = sampleMessage();
    GetParam().spoil(m);
    EXPECT_THROW(c.smtp.Send(m), rid::Exception);
    c.smtp.Disconnect();
    ASSERT_TRUE(server.WaitUntilIdle());
    EXPECT_EQ(server.Events("connect").size(), 1);   // and no second connection
    EXPECT_TRUE(server.Events("mail").isEmpty());
    EXPECT_TRUE(server.Messages().isEmpty());
}

// A line end would start a new command or header, and a closing angle bracket would end the
// address early and turn the rest into MAIL parameters. NUL is appended as QChar(0) because a
// literal would stop at it. RecipientCr adds a good address after the bad one: the mail must be
// refused whole. NoRecipients injects nothing but must be stopped at the same point.
INSTANTIATE_TEST_SUITE_P(Table, SmtpInjection, testing::Values(
    InjectionCase{"SenderCrLf", [](TIdMessage& m) { m.From.Address = "buzon@empresa.test\r\nRCPT TO:<x@otro.example>"; }},
    InjectionCase{"SenderLf", [](TIdMessage& m) { m.From.Address = "buzon@empresa.test\nDATA"; }},
    InjectionCase{"SenderNul", [](TIdMessage& m) { m.From.Address = QString("buzon@empresa.test") + QChar(0) + "x"; }},
    InjectionCase{"SenderAngle", [](TIdMessage& m) { m.From.Address = "buzon@empresa.test> SIZE=1"; }},
    InjectionCase{"RecipientCrLf", [](TIdMessage& m) { m.Recipients.Clear(); m.Recipients.Add({"ana@empresa.test\r\nDATA", {}}); }},
    InjectionCase{"RecipientCr", [](TIdMessage& m) { m.Recipients.Clear(); m.Recipients.Add({"ana@empresa.test\rQUIT", {}}); m.Recipients.Add({"luis@empresa.test", {}}); }},
    InjectionCase{"RecipientNul", [](TIdMessage& m) { m.Recipients.Clear(); m.Recipients.Add({QString("ana@empresa.test") + QChar(0) + "x", {}}); }},
    InjectionCase{"NameCrLf", [](TIdMessage& m) { m.From.Name = "Nómina\r\nBcc: x@otro.example"; }},
    InjectionCase{"NameNul", [](TIdMessage& m) { m.From.Name = QString("Nómina") + QChar(0); }},
    InjectionCase{"SubjectLf", [](TIdMessage& m) { m.Subject = "Aprobada\nBcc: x@otro.example"; }},
    InjectionCase{"NoRecipients", [](TIdMessage& m) { m.Recipients.Clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Addresses longer than RFC 5321 allows are refused before MAIL FROM, with
// the limit named; those at the limit go.
struct LengthCase {
    const char* name;
    QString address;
    const char* refusal;   // nullptr: delivered
};

class SmtpAddressLength : public testing::TestWithParam<LengthCase> {};

TEST_P(SmtpAddressLength, IsRefusedBeforeSendingOnlyPastTheLimit)
{
    SmtpServer::Options o;
    // No TLS and no login, so the plain client can deliver here and the address length alone
    // decides the result.
    o.certificate = SmtpServer::Certificate::None;
    o.requireAuth = false;
    SmtpServer server(o);
    Client c(server, false);
    c.smtp.Connect();
    TIdMessage m = sampleMessage();
    m.Recipients.Clear();
    // Added directly, without the address parser, so the limit is enforced by Send itself.
    m.Recipients.Add({GetParam().address, {}});
    if (GetParam().refusal) {
        try {
            c.smtp.Send(m);
            // Records the failure and goes on, unlike FAIL, so the connection is still closed and
            // the server's counts are still checked.
            ADD_FAILURE() << "sent";
        } catch (const EIdMessageRefused& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(GetParam().refusal))) << e.Message().toStdString();
        }
    } else {
        c.smtp.Send(m);
    }
    c.smtp.Disconnect();
    ASSERT_TRUE(server.WaitUntilIdle());
    EXPECT_EQ(server.Events("mail").size(), GetParam().refusal ? 0 : 1);
    EXPECT_EQ(server.Messages().size(), GetParam().refusal ? 0 : 1);
}

// Pairs on either side of each limit: 64 characters before the at sign go and 65 do not; a domain
// label of 63 goes and one of 64 does not. The last row puts the long label between two short
// ones, so checking only the first or last label would not be enough.
INSTANTIATE_TEST_SUITE_P(Table, SmtpAddressLength, testing::Values(
    LengthCase{"LocalPartOf64", QString(64, u'a') + "@empresa.test", nullptr},
    LengthCase{"LocalPartOf65", QString(65, u'a') + "@empresa.test", "más de 64 caracteres antes de la arroba"},
    LengthCase{"LocalPartOf500", QString(500, u'a') + "@empresa.test", "más de 64 caracteres antes de la arroba"},
    LengthCase{"LabelOf63", "ana@" + QString(63, u'd') + ".test", nullptr},
    LengthCase{"LabelOf64", "ana@" + QString(64, u'd') + ".test", "de más de 63 caracteres"},
    LengthCase{"LabelOf64InTheMiddle", "ana@correo." + QString(64, u'd') + ".test", "de más de 63 caracteres"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server keeps the whole message (or not) and the connection drops before
// its answer: the sender cannot know whether it went, and is told so, never
// that it failed.
class SmtpDropAfterData : public testing::TestWithParam<SmtpServer::Options::AfterData> {};

TEST_P(SmtpDropAfterData, IsAnUnconfirmedSendNotAFailure)
{
    SmtpServer::Options o;
    o.afterData = GetParam();
    SmtpServer server(o);
    Client c(server);
    c.smtp.Connect();
    try {
        c.smtp.Send(sampleMessage());
        ADD_FAILURE() << "the send was taken as accepted";
    } catch (const EIdSendUnconfirmed& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("recibió el mensaje completo"))) << e.Message().toStdString();
    }
    c.smtp.Disconnect();
    ASSERT_TRUE(server.WaitUntilIdle());
    // A single drop also shows that the client did not send the message again over a new
    // connection.
    EXPECT_EQ(server.Events("dropped").size(), 1);
    // The server's side differs, one message or none, while the client's error is the same in both
    // cases.
    EXPECT_EQ(server.Messages().size(), GetParam() == SmtpServer::Options::AfterData::DropKeeping ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SmtpDropAfterData,
                         testing::Values(SmtpServer::Options::AfterData::DropKeeping,
                                         SmtpServer::Options::AfterData::DropDiscarding),
                         [](const auto& info) {
                             // The parameter is a bare enum value without a name field, so the
                             // test's name is derived from the value.
                             return std::string(info.param == SmtpServer::Options::AfterData::DropKeeping
                                                    ? "MessageKept"
                                                    : "MessageDiscarded");
                         });

} // namespace

namespace {

// A server that takes connections (the system completes them) and never says
// a word: a listening socket nobody accepts on.
using MuteServer = rid::test::ListeningSocket;

// Rounds down to whole seconds: 1999 ms gives 1, and a limit of less than 10 admits up to 9999 ms.
// An exception from the callable passes through, so callers catch theirs inside it.
qint64 secondsOf(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.elapsed() / 1000;
}

} // namespace

// A mute server ends the wait with the time-out, well before the minutes a
// person would give up after; the next attempt, on a server that answers,
// goes through.
TEST(SmtpTimeOut, MuteServerEndsTheConnectWithTheTimeOut)
{
    MuteServer mute;
    SmtpServer server;
    // Built against the working server and then pointed at the mute one, so account and TLS
    // settings are ready for the second attempt.
    Client c(server);
    c.smtp.Host = QStringLiteral("127.0.0.1");
    c.smtp.Port = mute.Port();
    c.smtp.ConnectTimeout = 1000;
    c.smtp.ReadTimeout = 1000;
    const qint64 waited = secondsOf([&] {
        try {
            c.smtp.Connect();
            ADD_FAILURE() << "connected to a mute server";
        } catch (const EIdSMTPError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Tiempo de espera agotado"))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("127.0.0.1:%1").arg(mute.Port()))) << e.Message().toStdString();
        }
    });
    EXPECT_LT(waited, 10);
    EXPECT_FALSE(c.smtp.Connected());

    // The same client object is used again on purpose: a Connect that timed out must leave nothing
    // behind that spoils the next one. The one-second limits still apply.
    c.smtp.Host = server.Host();
    c.smtp.Port = server.Port();
    c.smtp.Connect();
    c.smtp.Send(sampleMessage());
    c.smtp.Disconnect();
    ASSERT_TRUE(server.WaitUntilIdle());
    EXPECT_EQ(server.Messages().size(), 1);
}

// A server that hangs between the set-up and the message: the send ends with
// the read time-out; once the server is back, the next mail is delivered.
TEST(SmtpTimeOut, ServerHungAfterTheSetUpEndsTheSendWithTheTimeOut)
{
    SmtpServer server;
    {
        Client c(server);
        c.smtp.ReadTimeout = 2000;
        c.smtp.Connect();
        // Frozen only after Connect has returned, so greeting, TLS and login are done and the wait
        // falls inside Send.
        server.Freeze();
        // The screen keeps its wait panel painted meanwhile.
        int beats = 0;
        // Declared after the counter it refers to, so it is destroyed first. It must be in place
        // before Send, as it is called during that wait.
        const rid::ScopedWaitHeartbeat heartbeat([&beats] { ++beats; });
        const qint64 waited = secondsOf([&] {
            try {
                c.smtp.Send(sampleMessage());
                ADD_FAILURE() << "sent to a hung server";
            } catch (const EIdReadTimeout& e) {
                // The text gives the read time-out in seconds: 2000 ms appears as 2 s.
                EXPECT_EQ(e.Message(), QStringLiteral("Tiempo de espera agotado: el servidor de correo %1:%2 no respondió en 2 s.")
                                           .arg(server.Host())
                                           .arg(server.Port()));
            }
        });
        EXPECT_LT(waited, 10);
        EXPECT_GE(beats, 1);
        // Closed while the server is still frozen, so Disconnect has to cope with a peer that does
        // not answer. Thawing first would hide that.
        c.smtp.Disconnect();
        server.Thaw();
    }
    Client again(server);
    again.smtp.Connect();
    again.smtp.Send(sampleMessage());
    again.smtp.Disconnect();
    ASSERT_TRUE(server.WaitUntilIdle());
    // Exactly one: the mail whose send timed out must not turn up late once the server runs again.
    EXPECT_EQ(server.Messages().size(), 1);
}

// Once the message is accepted nothing hangs on the QUIT: a server mute after
// it costs a second, not the read time-out.
TEST(SmtpTimeOut, MuteAfterQuitDoesNotHoldTheAcceptedMail)
{
    SmtpServer::Options o;
    o.muteAfterQuit = true;
    SmtpServer server(o);
    Client c(server);
    // Set well above the 10-second limit checked below, so the test passes only if Disconnect uses
    // a shorter wait of its own.
    c.smtp.ReadTimeout = 20000;
    c.smtp.Connect();
    c.smtp.Send(sampleMessage());
    const qint64 waited = secondsOf([&] { c.smtp.Disconnect(); });
    EXPECT_LT(waited, 10) << "the QUIT waited for the read time-out";
    EXPECT_FALSE(c.smtp.Connected());
    ASSERT_TRUE(server.WaitUntilIdle());
    EXPECT_EQ(server.Messages().size(), 1);
    EXPECT_EQ(server.Events("quit").size(), 1);
}

// A server given as a bare IPv6 address, as the settings file may name it.
TEST(SmtpClient, BareIpv6ServerAddressWorks)
{
    SmtpServer::Options o;
    o.listen = QStringLiteral("::1");
    o.certificate = SmtpServer::Certificate::None;
    o.requireAuth = false;
    SmtpServer server(o);
    Client c(server, false);
    // Given without brackets or port. The colons belong to the address and must not be taken for a
    // separator before a port number.
    c.smtp.Host = QStringLiteral("::1");
    c.smtp.Connect();
    c.smtp.Send(sampleMessage());
    c.smtp.Disconnect();
    ASSERT_TRUE(server.WaitUntilIdle());
    EXPECT_EQ(server.Messages().size(), 1);
}
