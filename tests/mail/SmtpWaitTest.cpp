// The SMTP client against servers that go mute at each step, or that cannot
// take what is asked of them: every wait ends within its setting (QUIT
// included) and names the time-out that ran out; a message that would leave
// the client malformed, or a password that would travel in clear, is refused
// before anything of the message is sent.
#include "IdMessage.h"
#include "IdSMTP.h"
#include "ScriptedSmtp.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <functional>

using ridtest::ScriptedSmtp;

namespace {

TIdMessage message(const QString& to = QStringLiteral("ana@empresa.test"))
{
    TIdMessage m;
    m.Subject = QStringLiteral("Subsidio aprobado");
    m.From = {QStringLiteral("buzon@empresa.test"), QStringLiteral("Nómina")};
    m.Recipients.Add({to, QStringLiteral("Ana")});
    m.Body = QStringLiteral("Hola.");
    return m;
}

enum class Step { Connect, Send };

struct WaitCase {
    const char* name;
    ScriptedSmtp::Mute mute;
    int connectSeconds, readSeconds;
    Step failsAt;
    const char* expected;  // the message's end
    int boundSeconds;      // the setting that must bound the whole wait
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class SmtpWaitTest : public testing::TestWithParam<WaitCase> {};

TEST_P(SmtpWaitTest, EndsWithinItsSettingNamingIt)
{
    const WaitCase& c = GetParam();
    ScriptedSmtp peer({.mute = c.mute});
    TIdSMTP smtp;
    smtp.Host = QStringLiteral("127.0.0.1");
    smtp.Port = peer.Port();
    smtp.ConnectTimeout = c.connectSeconds * 1000;
    smtp.ReadTimeout = c.readSeconds * 1000;
    QString error;
    QElapsedTimer took;
    took.start();
    try {
        smtp.Connect();
        EXPECT_EQ(c.failsAt, Step::Send) << "connected to a server mute at the set-up";
        smtp.Send(message());
        ADD_FAILURE() << "sent to a server mute after the message";
    } catch (const EIdSMTPError& e) {
        error = e.Message();
    }
    smtp.Disconnect();
    const qint64 elapsed = took.elapsed();
    EXPECT_TRUE(error.endsWith(QString::fromUtf8(c.expected))) << qPrintable(error);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Tiempo de espera agotado: "))) << qPrintable(error);
    EXPECT_LE(elapsed, (c.boundSeconds + 1) * 1000) << "the whole wait, QUIT included, took " << elapsed << " ms";
    // A conversation that failed is not ended with a QUIT waited for.
    EXPECT_FALSE(peer.Got("QUIT"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmtpWaitTest,
    testing::Values(
        WaitCase{"NoGreetingWithinTheConnectTimeOut", ScriptedSmtp::Mute::BeforeGreeting, 1, 5, Step::Connect,
                 "no completó la conexión en 1 s.", 1},
        WaitCase{"NoGreetingWithinTheReadTimeOut", ScriptedSmtp::Mute::BeforeGreeting, 5, 1, Step::Connect,
                 "no respondió en 1 s.", 1},
        WaitCase{"MuteAfterEhlo", ScriptedSmtp::Mute::AfterEhlo, 5, 1, Step::Connect, "no respondió en 1 s.", 1},
        WaitCase{"MuteAfterTheFinalDot", ScriptedSmtp::Mute::AfterFinalDot, 5, 1, Step::Send, "no respondió en 1 s.", 1}),
    [](const testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// A delivered mail whose server does not answer the QUIT: the close waits
// no longer than the read time-out.
TEST(SmtpWaitQuit, AnUnansweredQuitIsWaitedForOnlyTheReadTimeOut)
{
    ScriptedSmtp peer({.mute = ScriptedSmtp::Mute::AfterQuit});
    TIdSMTP smtp;
    smtp.Host = QStringLiteral("127.0.0.1");
    smtp.Port = peer.Port();
    smtp.ConnectTimeout = 5000;
    smtp.ReadTimeout = 2000;
    smtp.Connect();
    smtp.Send(message());
    QElapsedTimer took;
    took.start();
    smtp.Disconnect();
    EXPECT_LE(took.elapsed(), 3000);
    EXPECT_TRUE(peer.Got("QUIT"));
}

struct AddressCase {
    const char* name;
    QString to;
    bool smtpUtf8;
    // Empty: refused with a message holding `refusal`, nothing of the mail sent.
    QByteArray rcpt;
    const char* refusal = "";
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class SmtpAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(SmtpAddressTest, GoesAsTheServerCanTakeItOrNotAtAll)
{
    const AddressCase& c = GetParam();
    ScriptedSmtp peer({.smtpUtf8 = c.smtpUtf8});
    TIdSMTP smtp;
    smtp.Host = QStringLiteral("127.0.0.1");
    smtp.Port = peer.Port();
    smtp.Connect();
    if (c.rcpt.isEmpty()) {
        try {
            smtp.Send(message(c.to));
            ADD_FAILURE() << "sent";
        } catch (const EIdMessageRefused& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.refusal))) << qPrintable(e.Message());
            EXPECT_TRUE(e.Message().endsWith(QStringLiteral("No se envió el correo."))) << qPrintable(e.Message());
        }
        smtp.Disconnect();
        EXPECT_FALSE(peer.Got("MAIL"));
        EXPECT_FALSE(peer.Got("DATA"));
        return;
    }
    smtp.Send(message(c.to));
    smtp.Disconnect();
    EXPECT_TRUE(peer.Got("RCPT TO:<" + c.rcpt + ">")) << qPrintable(QString::fromUtf8(peer.Commands().join('\n')));
    for (const QByteArray& command : peer.Commands()) {
        if (command.startsWith("MAIL FROM:")) {
            EXPECT_EQ(command.endsWith(" SMTPUTF8"), c.smtpUtf8) << command.constData();
        }
        if (!command.startsWith("DATA:"))
            continue;
        // The header says the recipient as the envelope does; lines within the limit.
        EXPECT_TRUE(command.contains("<" + c.rcpt + ">")) << command.constData();
        for (const QByteArray& line : command.split('\n'))
            EXPECT_LE(line.size(), 999);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmtpAddressTest,
    testing::Values(
        AddressCase{"IdnDomainInAsciiEverywhere", QStringLiteral("ana@ñandú.example"), false, "ana@xn--and-6ma2c.example"},
        AddressCase{"Utf8LocalPartWithoutSmtpUtf8", QStringLiteral("josé@empresa.test"), false, {}, "SMTPUTF8"},
        AddressCase{"Utf8LocalPartWithSmtpUtf8", QStringLiteral("josé@empresa.test"), true, "jos\xc3\xa9@empresa.test"},
        AddressCase{"AddressLongerThanAHeaderLine",
                    QStringLiteral("ana@") + (QString(60, u'd') + QLatin1Char('.')).repeated(20) + QStringLiteral("test"),
                    false, {},
                    "más de 998 caracteres"}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

// An address of this machine that is not a loopback one, if it has any.
QString otherAddressOfThisMachine()
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return {};
    QString found;
    for (ifaddrs* a = all; a && found.isEmpty(); a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) {
                char text[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
                found = QString::fromLatin1(text);
            }
        }
    freeifaddrs(all);
    return found;
}

// Without TLS the mailbox password never goes to another machine: a server
// that takes mail without a login gets it without one; one that asks for a
// login gets none, and the user is told why.
TEST(SmtpPlainLogin, NoPasswordInClearToAnotherMachine)
{
    const QString host = otherAddressOfThisMachine();
    if (host.isEmpty())
        GTEST_SKIP() << "this machine has no address but loopback ones";
    for (const bool requireLogin : {false, true}) {
        SCOPED_TRACE(requireLogin ? "login required" : "no login required");
        ScriptedSmtp peer({.requireLogin = requireLogin, .anyAddress = true});
        TIdSMTP smtp;
        smtp.Host = host;
        smtp.Port = peer.Port();
        smtp.Username = QStringLiteral("buzon@empresa.test");
        smtp.Password = QStringLiteral("Clave-Buzon-1");
        smtp.Connect();
        if (requireLogin) {
            try {
                smtp.Send(message());
                ADD_FAILURE() << "sent without the login the server asks for";
            } catch (const EIdMessageRefused& e) {
                EXPECT_TRUE(e.Message().contains(QStringLiteral("no se envía sin cifrar"))) << qPrintable(e.Message());
                EXPECT_TRUE(e.Message().contains(QStringLiteral("USEASSL=S"))) << qPrintable(e.Message());
            }
        } else {
            smtp.Send(message());
        }
        smtp.Disconnect();
        EXPECT_FALSE(peer.Got("AUTH"));
        for (const QByteArray& command : peer.Commands())
            EXPECT_FALSE(command.contains("Clave-Buzon-1") || command.contains(QByteArray("Clave-Buzon-1").toBase64()));
        EXPECT_EQ(peer.Got("DATA:"), !requireLogin);
    }
}

} // namespace
