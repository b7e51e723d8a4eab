// The integration-server client against servers that trickle, lie, never end
// or send what no server should: each wait ends within its setting, what is
// kept in memory stays small, and nothing is left in the documents folder.
#include "HostilePeer.h"
#include "IntegracionFolder.h"
#include "Mtomclientlibrary.h"
#include "ServerAnswers.h"

#include "Exceptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>

namespace {

using ridtest::HostilePeer;

// Runs the client against scripted peers and checks what the caller is left with: a message, a
// bounded wait and an empty folder. Each HostileCase pairs a script, played by HostilePeer, with
// the work to try and a fragment of the expected message, and the parameterized test runs them one
// by one. The settings shrink the limits to one second and 1 MiB so that the cases end fast. Later
// tests cover the cleaning of names and messages that a server supplies, and the removal of
// partial files left in the folder.
constexpr int kTimeoutSeconds = 1;

// The secret must not be empty: the client refuses to call with none configured, and the scripts
// would never be reached.
rid::integration::ClientSettings hostileSettings()
{
    rid::integration::ClientSettings settings = rid::integration::ClientSettings::For(QStringLiteral("secreto"));
    settings.limits.stallSeconds = kTimeoutSeconds;
    settings.limits.connectSeconds = kTimeoutSeconds;
    // 1 << 20 is 1048576 bytes, the "1 MiB" of the message expected for the endless document.
    // Names and load answers are held to smaller limits, 4096 and 65536 bytes, which this setting
    // doesn't raise.
    settings.limits.maxBodyBytes = 1 << 20;
    return settings;
}

void fillContext(THTTPrioClientObject& client)
{
    // The values go in by position, so their order must follow the members of TRequestContext. 41
    // stands twice: once as the record number and once as the case number.
    client.RequestContext = TRequestContext{3, 80123456, 41, QStringLiteral("ZNmBensf"), 800, 41,
                                            QStringLiteral("revisor"), QStringLiteral("Clave-Revisor-7")};
}

QStringList entries(const QString& folder)
{
    // Hidden is needed because files being received have names that start with a dot; without it a
    // leftover would go unseen and the checks for an empty folder would pass wrongly.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Tells the request for the name from the one for the document. The space after "name" is the one
// that ends the request's path, so a longer path doesn't match.
bool isName(const QByteArray& head) { return head.startsWith("GET ") && head.contains("/upload/name "); }

QByteArray answer(const QByteArray& status, const QByteArray& type, const QByteArray& body)
{
    // The length is taken from the body, so this answer is always consistent: "%PDF-1.4" goes out
    // with Content-Length 8. Scripts that lie about the length write their head by hand.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Trickles the bytes, one every `everyMs`, until they end or the client goes.
void trickle(HostilePeer::Wire& wire, const QByteArray& bytes, int everyMs)
{
    // Stopping at the first failed Send or Pause matters: 1000 bytes at 500 ms would otherwise
    // keep the peer busy for over eight minutes after the client has given up.
    for (char c : bytes)
        if (!wire.Send(QByteArray(1, c)) || !wire.Pause(everyMs))
            return;
}

// View fetches the document and then its name, two requests; Load makes the single load call.
enum class Work { View, Load };

// The name becomes the end of the test's name, so it may hold only letters, digits and
// underscores. The script gets the head of the request, which lets one script answer the document
// and the name differently.
struct HostileCase {
    const char* name;
    Work work;
    HostilePeer::Script script;
    const char* expected;  // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostileCase; without it a failing case would be printed as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class ClientHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(ClientHostileTest, EndsWithinItsTimeOutSayingWhyAndLeavesNothing)
{
    const HostileCase& c = GetParam();
    HostilePeer peer(c.script);
    QTemporaryDir dir;
    // The folder is one level below the temporary directory so that both places can be checked:
    // nothing left inside it, and nothing dropped beside it.
    const QString folderPath = dir.filePath(QStringLiteral("Integracion"));
    const rid::PrivateFolder folder = rid::PrivateFolder::Open(folderPath);
    THTTPrioClientObject client(hostileSettings());
    fillContext(client);

    QString message;
    QElapsedTimer took;
    took.start();
    try {
        if (c.work == Work::View) {
            // The document lives only inside the try block, so it is destroyed before the folder
            // is listed. That matters when the document arrives whole and the name then fails, as
            // in EndlessName.
            rid::IncomingFile document = client.GetFileUploadIntoFolder(peer.Url(), folder);
            client.GetFileNameByKey(peer.Url());
        } else {
            client.LoadInIntegrationServer("definitivo", peer.Url());
        }
        // Reached only if the calls return normally. It records the failure without leaving the
        // test, so the checks below still run.
        ADD_FAILURE() << "no error";
    } catch (const rid::Exception& e) {
        message = e.Message();
    }
    // Read before the checks so that their own time doesn't count. The bound of 2000 ms is the
    // one-second limit plus a second of slack, and it covers both calls of a view.
    const qint64 elapsed = took.elapsed();
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.expected))) << qPrintable(message);
    // Keeps text sent by the server from filling the message; HugeErrorExplanation is the case
    // that would.
    EXPECT_LT(message.size(), 600) << qPrintable(message.left(600));
    EXPECT_LE(elapsed, (kTimeoutSeconds + 1) * 1000) << "the client waited " << elapsed << " ms";
    EXPECT_TRUE(entries(folderPath).isEmpty()) << qPrintable(entries(folderPath).join(' '));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Integracion")});
    // Whatever the peer sent, the client stopped taking it early.
    EXPECT_LT(peer.Sent(), 32ll << 20);
}

// The last argument names each test after its case, so one can be run alone with a filter that
// ends in, say, "/Mute".
INSTANTIATE_TEST_SUITE_P(
    Peers, ClientHostileTest,
    testing::Values(
        HostileCase{"DocumentTrickledAByteEveryHalfSecond", Work::View,
                    [](HostilePeer::Wire& w, const QByteArray&) {
                        // Each gap of 500 ms is shorter than the one-second limit, so a timer
                        // restarted by each byte would never fire. Only a limit on the whole
                        // answer ends this before its 500 seconds are up.
                        w.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\n");
                        trickle(w, QByteArray(1000, 'x'), 500);
                    },
                    "tiempo de espera agotado: el servidor no terminó de responder en 1 s"},
        HostileCase{"HeadTrickled", Work::View,
                    [](HostilePeer::Wire& w, const QByteArray&) {
                        // The head and body are 39 bytes, about 16 seconds at this pace, so the
                        // limit has to hold while the head is still coming in.
                        trickle(w, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 400);
                    },
                    "tiempo de espera agotado"},
        HostileCase{"Mute", Work::View, [](HostilePeer::Wire& w, const QByteArray&) { w.Pause(60000); },
                    "tiempo de espera agotado: el servidor no respondió en 1 s"},
        HostileCase{"LengthThatLies", Work::View,
                    [](HostilePeer::Wire& w, const QByteArray&) {
                        // Declares 100 bytes and sends 10. The pause then keeps the script from
                        // ending, so the client must give up on the missing 90 by time.
                        w.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
                        w.Pause(60000);
                    },
                    "tiempo de espera agotado: el servidor no terminó de responder en 1 s"},
        HostileCase{"EndlessDocument", Work::View,
                    [](HostilePeer::Wire& w, const QByteArray&) {
                        w.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                        // Chunk sizes are hexadecimal, so "10000" announces the 0x10000 (65536)
                        // bytes that follow. No length is declared and no final empty chunk comes,
                        // so the client has to count: sixteen chunks are exactly 1 MiB and the
                        // next one passes it.
                        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
                        while (w.Send(chunk)) {
                        }
                    },
                    "supera el tamaño máximo de 1 MiB"},
        HostileCase{"HugeErrorExplanation", Work::View,
                    [](HostilePeer::Wire& w, const QByteArray&) {
                        // Declares 200 MiB, far above the limit, yet the expected message is the
                        // HTTP 500 with the start of its text, not a complaint about size: the
                        // explanation is cut, and the status still reaches the user.
                        w.Send("HTTP/1.1 500 Error\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                               "209715200\r\n\r\n");
                        const QByteArray text = QByteArray("Fallo interno. ").repeated(4096);
                        while (w.Send(text)) {
                        }
                    },
                    "el servidor respondió HTTP 500: Fallo interno. Fallo interno."},
        HostileCase{"EndlessName", Work::View,
                    [](HostilePeer::Wire& w, const QByteArray& head) {
                        // The document gets a good answer so that the client goes on to ask for
                        // the name, which is where this case misbehaves.
                        if (!isName(head)) {
                            w.Send(answer("200 OK", "application/octet-stream", "%PDF-1.4"));
                            return;
                        }
                        w.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
                        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'n') + "\r\n";
                        while (w.Send(chunk)) {
                        }
                    },
                    "supera el tamaño máximo de 4096 bytes"},
        HostileCase{"NameOfEightMebibytes", Work::View,
                    [](HostilePeer::Wire& w, const QByteArray& head) {
                        // Here the length is declared honestly, 8388608 bytes. It is above the 1
                        // MiB limit too, but the message must give the name's own limit of 4096.
                        w.Send(isName(head) ? answer("200 OK", "text/plain", QByteArray(8 << 20, 'n'))
                                            : answer("200 OK", "application/octet-stream", "%PDF-1.4"));
                    },
                    "supera el tamaño máximo de 4096 bytes"},
        // Two parsers would end it at different places: no answer.
        HostileCase{"TwoDifferentLengths", Work::View,
                    [](HostilePeer::Wire& w, const QByteArray&) {
                        // The body fits either length: 4 ends at "%PDF", 12 takes in the two line
                        // breaks at the end. The refusal therefore has to come from the head and
                        // not from missing bytes.
                        w.Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 4\r\n"
                               "Content-Length: 12\r\n\r\n%PDF-1.4\r\n\r\n");
                        w.Pause(60000);
                    },
                    "la respuesta del servidor da dos longitudes distintas (Content-Length)"},
        HostileCase{"LoadAnswerTrickled", Work::Load,
                    [](HostilePeer::Wire& w, const QByteArray&) {
                        // The answer would mean a successful load if it were waited for, but its
                        // 99 bytes take about 30 seconds.
                        trickle(w, answer("200 OK", "application/json", R"({"status": 0, "message": ""})"), 300);
                    },
                    "tiempo de espera agotado"},
        HostileCase{"EndlessLoadAnswer", Work::Load,
                    [](HostilePeer::Wire& w, const QByteArray&) {
                        w.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
                        // Spaces are valid before a JSON value, so the content alone never shows
                        // an error. The first chunk fills the 65536 bytes exactly and the second
                        // exceeds them.
                        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";
                        while (w.Send(chunk)) {
                        }
                    },
                    "supera el tamaño máximo de 65536 bytes"}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// A name a server gives is what the user sees and what the file is called:
// it cannot read as another name, nor be longer than a file name may be.
TEST(ClientNameTest, DisguisesAreDroppedAndLongNamesShortenedKeepingTheExtension)
{
    struct Case {
        QByteArray given;
        QString expected;
    };
    const QString longStem(400, u'a');
    const QString longWide = QString(200, u'ñ');  // two bytes each in UTF-8
    // Some literals are split after an escape because a following f, b or c would be read as
    // another hexadecimal digit. The long names end at 255 bytes: 251 + 4 for ".pdf", and 125 × 2
    // + 5 for ".docx". The folder part before the last backslash isn't counted.
    for (const Case& c : {
             Case{"Registro civil.pdf", QStringLiteral("Registro civil.pdf")},
             // "factura" + RIGHT-TO-LEFT OVERRIDE + "fdp.exe" shows as "facturaexe.pdf".
             Case{"factura\xe2\x80\xae" "fdp.exe", QStringLiteral("facturafdp.exe")},
             Case{"a\xe2\x81\xa6" "b\xe2\x81\xa9\xe2\x80\x8f" "c\xef\xbb\xbf.pdf", QStringLiteral("abc.pdf")},
             Case{(longStem + QStringLiteral(".pdf")).toUtf8(), QString(251, u'a') + QStringLiteral(".pdf")},
             Case{(QStringLiteral("C:\\Docs\\") + longWide + QStringLiteral(".docx")).toUtf8(),
                  QStringLiteral("C:\\Docs\\") + QString(125, u'ñ') + QStringLiteral(".docx")},
             // Control characters stay, so that the name is refused where it is used.
             Case{QByteArray("a\nb.pdf"), QStringLiteral("a\nb.pdf")},
             Case{QByteArray("a\0b.pdf", 7), QString::fromUtf8("a\0b.pdf", 7)},
         }) {
        const QString cleaned = rid::integration::CleanedFileName(c.given);
        EXPECT_EQ(cleaned, c.expected) << c.given.left(80).constData();
        // Measures the part after the last backslash, or the whole name if there is none, in UTF-8
        // bytes and not in characters: 125 ñ count as 250.
        EXPECT_LE(cleaned.section(QLatin1Char('\\'), -1).toUtf8().size(), rid::integration::kNameComponentBytes);
    }
}

TEST(ClientNameTest, TheViewGetsTheCleanedName)
{
    HostilePeer peer([](HostilePeer::Wire& w, const QByteArray& head) {
        // The right-to-left override must be gone from the name the caller gets, so that the real
        // ending, ".sh", is the one shown.
        w.Send(isName(head) ? answer("200 OK", "text/plain; charset=utf-8", "informe\xe2\x80\xae" "fdp.sh")
                            : answer("200 OK", "application/octet-stream", "%PDF-1.4"));
    });
    QTemporaryDir dir;
    const rid::PrivateFolder folder = rid::PrivateFolder::Open(dir.path());
    THTTPrioClientObject client(hostileSettings());
    fillContext(client);
    rid::IncomingFile document = client.GetFileUploadIntoFolder(peer.Url(), folder);
    EXPECT_EQ(document.Size(), 8);
    EXPECT_EQ(client.GetFileNameByKey(peer.Url()), QStringLiteral("informefdp.sh"));
}

// What the server says is shown: bounded, on one line, nothing that reorders it.
TEST(ClientMessageTest, ExplanationsAndLoadMessagesAreShortAndPlain)
{
    // The line break becomes one space, and so does the override, hence the space before the x. In
    // file names the override is dropped with nothing in its place.
    const QString reason = rid::integration::ServerReason(
        "text/plain; charset=utf-8", "Clave\r\nrechazada\xe2\x80\xae" + QByteArray(10000, 'x'));
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Clave rechazada x"))) << qPrintable(reason);
    EXPECT_GE(reason.size(), rid::integration::kReasonCharacters - 1);
    EXPECT_LE(reason.size(), rid::integration::kReasonCharacters);
    // An HTML explanation gives an empty reason, so markup never reaches the message.
    EXPECT_TRUE(rid::integration::ServerReason("text/html", "<h1>Error</h1>").isEmpty());

    // In the raw string \n is a JSON escape, which becomes a line break only when parsed; the
    // message must still come out on one line.
    const auto load = rid::integration::ParseLoadAnswer(
        R"({"status": 1, "message": "No se acepta\n)" + QByteArray(5000, 'y') + R"("})");
    ASSERT_TRUE(load);
    EXPECT_EQ(load->status, 1);
    EXPECT_TRUE(load->message.startsWith(QStringLiteral("No se acepta y")));
    EXPECT_LE(load->message.size(), rid::integration::kReasonCharacters);
    // A fraction must not be truncated to 0, which would read as a successful load; it gives -1. A
    // status of another type, or an answer that isn't an object, gives no result at all.
    EXPECT_EQ(rid::integration::ParseLoadAnswer(R"({"status": 0.5})")->status, -1);
    EXPECT_FALSE(rid::integration::ParseLoadAnswer(R"({"status": "0"})"));
    EXPECT_FALSE(rid::integration::ParseLoadAnswer("[0]"));
}

// A file a killed process was receiving into goes at the next view; one still
// being received (held by a live transfer) stays.
TEST(ClientFolderTest, PartialFilesOfEndedProcessesGoAtTheNextView)
{
    // A 404 is no error for a view: it gives an empty document. The clean-up can thus be watched
    // without a new document arriving.
    HostilePeer peer([](HostilePeer::Wire& w, const QByteArray&) { w.Send(answer("404 Not Found", "text/plain", "No hay.")); });
    QTemporaryDir dir;
    const rid::PrivateFolder folder = rid::PrivateFolder::Open(dir.path());
    QFile left(dir.filePath(QStringLiteral(".recibiendo-abandonado")));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("mitad de un documento");
    // Closed, so nothing holds the file any longer, as after its process has ended.
    left.close();
    QFile kept(dir.filePath(QStringLiteral("documento.pdf")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // Must be a named object: a temporary would be destroyed at once, and its file would not be
    // there during the view below.
    const rid::IncomingFile receiving(folder);  // another view, still at work
    ASSERT_EQ(entries(dir.path()).size(), 3);

    THTTPrioClientObject client(hostileSettings());
    fillContext(client);
    // The returned file is a temporary that ends with this statement, so it isn't in the listing
    // that follows. Two entries remain: the finished document and the one held by receiving.
    EXPECT_EQ(client.GetFileUploadIntoFolder(peer.Url(), folder).Size(), 0);
    const QStringList after = entries(dir.path());
    EXPECT_EQ(after.size(), 2) << qPrintable(after.join(' '));
    EXPECT_TRUE(after.contains(QStringLiteral("documento.pdf")));
    EXPECT_FALSE(after.contains(QStringLiteral(".recibiendo-abandonado")));
}

} // namespace
