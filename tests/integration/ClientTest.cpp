// The integration-server client against the reference server on loopback.
#include "IntegrationServer.h"
#include "IntegracionFolder.h"
#include "Mtomclientlibrary.h"

#include "Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <optional>

namespace {

using ridtest::DocKey;
using ridtest::IntegrationServer;

// Exercises the client's calls end to end against a real server process object, then its file and
// folder helpers on temporary directories. ClientTest owns one server per suite and gives each
// test a fresh client; a test fills in the key, and the user where the call needs one, before
// calling. ClientFailureTest reuses that fixture to run a table of failures, each of which must
// surface as a rid::Exception. The HTTPS test starts its own servers, since each case needs
// another certificate.
const QString kUser = QStringLiteral("revisor");
// Also searched for in messages and in the server's log, so it has to be a text that wouldn't turn
// up there by chance.
const QString kPassword = QStringLiteral("Clave-Revisor-7");
const DocKey kKey{3, 80123456, 41};

// Returns the message of the rid::Exception that the call must throw. If none is thrown it records
// a failure and returns an empty text; an exception of another type passes through to GoogleTest.
QString messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const rid::Exception& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no rid::Exception";
    return {};
}

// Sets only what identifies the document, which is enough to fetch it; loads and deletes also need
// fillUser.
void fillKey(THTTPrioClientObject& client, const DocKey& key)
{
    client.RequestContext.CompanyCode = key.company;
    client.RequestContext.EmployeeCode = key.employee;
    client.RequestContext.RecordNumber = key.record;
    client.RequestContext.ProgramCode = key.program;
}

// Call it after fillKey: the case number is copied from the record number already in the context,
// and would otherwise keep an earlier value.
void fillUser(THTTPrioClientObject& client, const QString& password = kPassword)
{
    client.RequestContext.FlowCode = 800;
    client.RequestContext.CaseNumber = client.RequestContext.RecordNumber;
    client.RequestContext.WindowsUser = kUser;
    client.RequestContext.WindowsPassword = password;
}

// The client is a member built from the server's settings, so it is created after SetUpTestSuite
// but before SetUp; the server object must exist by then.
class ClientTest : public testing::Test {
protected:
    // Runs once for each suite, so ClientFailureTest, which inherits it, gets a server of its own
    // through the same static pointer.
    static void SetUpTestSuite()
    {
        server = new IntegrationServer;
        server->AddAccount(kUser, kPassword);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // Repeated for each test because a test may leave the server stopped, as ServerDown does,
        // or refusing loads.
        server->Start();
        server->SetRefuseLoads(false);
        fillKey(client, kKey);
    }

    static IntegrationServer* server;
    THTTPrioClientObject client{server->SettingsForClient()};
};

IntegrationServer* ClientTest::server = nullptr;

TEST_F(ClientTest, FetchesTheUploadedDocumentAndItsNameAsTwoCalls)
{
    static const char kBytes[] = "%PDF-1.4\n\0\xff binary";
    // The document holds a zero byte and a 0xff, so it shows that the bytes travel untouched. The
    // size is passed because the text would otherwise end at the zero; the - 1 leaves out the
    // literal's own terminator.
    const QByteArray pdf(kBytes, sizeof kBytes - 1);
    server->PutDocument(kKey, pdf, QStringLiteral("Registro civil ñandú.pdf"));

    EXPECT_EQ(client.GetFileUploadByKey(server->Url()), pdf);
    // The address is given with a final slash here and without one above; both must reach the same
    // document.
    EXPECT_EQ(client.GetFileNameByKey(server->Url() + QLatin1Char('/')), QStringLiteral("Registro civil ñandú.pdf"));

    // The next record, 42, has no upload. That is an ordinary result, empty bytes and an empty
    // name, and not an exception.
    THTTPrioClientObject other(server->SettingsForClient());
    fillKey(other, DocKey{kKey.company, kKey.employee, kKey.record + 1});
    EXPECT_TRUE(other.GetFileUploadByKey(server->Url()).isEmpty());
    EXPECT_TRUE(other.GetFileNameByKey(server->Url()).isEmpty());
}

TEST_F(ClientTest, LoadSettlesOnBehalfOfTheUserThenDeleteRemovesTheUpload)
{
    server->PutDocument(kKey, "subido", QStringLiteral("a.pdf"));
    fillUser(client);
    // Checked beforehand so that the 0 seen after the load can only have been set by it.
    EXPECT_EQ(client.LoadStatus, THTTPrioClientObject::NotLoaded);

    client.LoadInIntegrationServer("definitivo", server->Url());
    EXPECT_EQ(client.LoadStatus, 0);
    // What is settled is the bytes passed to the load, not the "subido" that was uploaded.
    EXPECT_EQ(server->Settled(kKey), QByteArray("definitivo"));
    const QJsonObject info = server->SettledInfo(kKey);
    EXPECT_EQ(info.value(QStringLiteral("user")).toString(), kUser);
    EXPECT_EQ(info.value(QStringLiteral("flowCode")).toInt(), 800);
    // The case number equals the record number, 41, because fillUser copies it.
    EXPECT_EQ(info.value(QStringLiteral("caseNumber")).toInt(), kKey.record);

    // A load leaves the upload in place; removing it takes the separate delete.
    EXPECT_TRUE(server->HasUpload(kKey));
    client.DeleteFileByKey(server->Url());
    EXPECT_FALSE(server->HasUpload(kKey));
    EXPECT_TRUE(client.GetFileUploadByKey(server->Url()).isEmpty());

    // The server keeps its storage to itself.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The mask keeps just the group and other bits, so one of them being set is enough to fail.
    EXPECT_FALSE(QFile(server->Storage()).permissions() & others);
    EXPECT_FALSE(QFile(QStringLiteral("%1/%2/%3/%4/ZNmBensf/settled.bin").arg(server->Storage()).arg(kKey.company)
                       .arg(kKey.employee).arg(kKey.record)).permissions() & others);

    const QString log = server->Log();
    // Shows that the load was logged, which gives the two checks below something to search.
    EXPECT_TRUE(log.contains(QStringLiteral("/settled")));
    EXPECT_FALSE(log.contains(kPassword));
    EXPECT_FALSE(log.contains(server->Secret()));
}

// What a caller whose load or delete ended without an answer goes on from.
TEST_F(ClientTest, StateTellsWhichOfTheKeysDocumentsTheServerHolds)
{
    using State = std::pair<bool, bool>;   // upload, settled
    // Asks the server anew at each call and pairs both flags, so that one comparison covers the
    // whole state.
    const auto state = [this] {
        const auto s = client.GetDocumentState(server->Url());
        return State{s.Upload, s.Settled};
    };
    EXPECT_EQ(state(), State(false, false));
    server->PutDocument(kKey, "subido", QStringLiteral("a.pdf"));
    EXPECT_EQ(state(), State(true, false));
    fillUser(client);
    client.LoadInIntegrationServer("definitivo", server->Url());
    // The load adds the settled document beside the upload, and the delete below takes away only
    // the upload: (true, true) becomes (false, true).
    EXPECT_EQ(state(), State(true, true));
    client.DeleteFileByKey(server->Url());
    EXPECT_EQ(state(), State(false, true));
    // Repeating a delete whose answer was lost removes nothing more.
    client.DeleteFileByKey(server->Url());
    EXPECT_EQ(state(), State(false, true));
}

// The peer (address:port) of each request the server logged for the key.
QStringList peersOf(const QString& log, const DocKey& key)
{
    QStringList peers;
    // The final slash keeps a record from matching a longer one that starts with the same digits:
    // 50 would otherwise match the lines of 501.
    const QString path = QStringLiteral("/documents/%1/%2/%3/").arg(key.company).arg(key.employee).arg(key.record);
    // In each matching line the peer is the second field when split at spaces, index 1 for
    // section.
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (line.contains(path))
            peers << line.section(QLatin1Char(' '), 1, 1);
    return peers;
}

// A workstation keeps one connection at most: a decision's calls, a view's,
// and those of the clients that follow (each view or decision makes its own)
// all go on it, so an office behind one address holds one connection per
// workstation on the server.
TEST_F(ClientTest, ConsecutiveClientsShareTheWorkstationsOneConnection)
{
    const DocKey key{kKey.company, kKey.employee, 501};
    server->PutDocument(key, "subido", QStringLiteral("a.pdf"));
    // Requests already logged for this key are counted first and skipped below, so that only those
    // of this test are compared.
    const int before = int(peersOf(server->Log(), key).size());
    fillKey(client, key);
    fillUser(client);
    EXPECT_EQ(client.GetFileUploadByKey(server->Url()), QByteArray("subido"));
    EXPECT_EQ(client.GetFileNameByKey(server->Url()), QStringLiteral("a.pdf"));
    client.LoadInIntegrationServer("definitivo", server->Url());
    client.DeleteFileByKey(server->Url());
    // Each client makes one request and is destroyed before the next. With the four calls above
    // that makes the nine requests expected.
    for (int view = 0; view < 5; ++view) {
        THTTPrioClientObject other(server->SettingsForClient());
        fillKey(other, key);
        EXPECT_TRUE(other.GetFileUploadByKey(server->Url()).isEmpty());
    }

    // The server logs a request once it has answered it.
    QStringList peers;
    // Polls for up to 5 seconds, 500 rounds of 10 ms, and stops as soon as the nine lines are
    // there.
    for (int wait = 0; wait < 500 && peers.size() < 9; ++wait, QThread::msleep(10))
        peers = peersOf(server->Log(), key).mid(before);
    // Must be an ASSERT: the next line reads peers[0], which doesn't exist in an empty list.
    ASSERT_EQ(peers.size(), 9) << qPrintable(server->Log());
    // A new connection would show another client port, so nine equal address:port pairs mean that
    // a single connection carried them all.
    EXPECT_EQ(peers, QStringList(9, peers[0])) << qPrintable(peers.join(' '));
}

TEST_F(ClientTest, RefusedLoadLeavesANonZeroStatusAndNothingSettled)
{
    // No other test here uses record 77, so a settled document under it could only come from this
    // load.
    const DocKey key{kKey.company, kKey.employee, 77};
    fillKey(client, key);
    fillUser(client);
    server->SetRefuseLoads(true);
    // A refusal by the server isn't an exception: the call returns, and the caller has to look at
    // LoadStatus and LoadMessage. A wrong password, by contrast, throws.
    client.LoadInIntegrationServer("definitivo", server->Url());
    EXPECT_NE(client.LoadStatus, 0);
    EXPECT_FALSE(client.LoadMessage.isEmpty());
    EXPECT_FALSE(server->Settled(key));
}

// The cases use designated initializers, which must follow the order of these members. The
// defaults let a case leave out the secret.
struct FailureCase {
    const char* name;
    // The client's secret instead of the server's; empty: none configured.
    std::optional<QString> secret = std::nullopt;
    // Sets up the failure and makes the call; returns the address used.
    std::function<QString(IntegrationServer&, THTTPrioClientObject&)> call = {};
    const char* expected = "";  // part of the message
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// ClientTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ClientFailureTest : public ClientTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ClientFailureTest, IsARidExceptionSayingWhatAndWhereWithoutThePassword)
{
    rid::integration::ClientSettings settings = server->SettingsForClient();
    if (GetParam().secret)
        settings.secret = *GetParam().secret;
    THTTPrioClientObject caseClient(settings);
    fillKey(caseClient, kKey);
    fillUser(caseClient);
    QString address;
    const QString message = messageOf([&] { address = GetParam().call(*server, caseClient); });
    EXPECT_TRUE(message.contains(QString::fromUtf8(GetParam().expected))) << qPrintable(message);
    EXPECT_TRUE(message.contains(QStringLiteral("servidor de integración"))) << qPrintable(message);
    EXPECT_TRUE(message.contains(QUrl(address).host())) << qPrintable(message);
    EXPECT_FALSE(message.contains(kPassword)) << qPrintable(message);
    EXPECT_FALSE(message.contains(server->Secret())) << qPrintable(message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientFailureTest,
    testing::Values(
        FailureCase{.name = "ServerDown",
                    .call = [](IntegrationServer& s, THTTPrioClientObject& c) {
                        // Stops the server that the whole suite shares; SetUp starts it again for
                        // the next case.
                        s.Stop();
                        c.GetFileUploadByKey(s.Url());
                        return s.Url();
                    },
                    .expected = "no se pudo conectar"},
        FailureCase{.name = "WrongSecret",
                    .secret = QStringLiteral("otro-secreto"),
                    .call = [](IntegrationServer& s, THTTPrioClientObject& c) {
                        c.GetFileNameByKey(s.Url());
                        return s.Url();
                    },
                    .expected = "rechazó la solicitud (HTTP 401)"},
        FailureCase{.name = "NoSecretConfigured",
                    .secret = QString(),
                    .call = [](IntegrationServer& s, THTTPrioClientObject& c) {
                        c.GetFileUploadByKey(s.Url());
                        return s.Url();
                    },
                    .expected = "no está configurado el secreto"},
        FailureCase{.name = "WrongPassword",
                    .call = [](IntegrationServer& s, THTTPrioClientObject& c) {
                        // Only the password is wrong, while user and secret stay valid, so the
                        // error must come from the check of the user's credentials.
                        c.RequestContext.WindowsPassword = QStringLiteral("equivocada");
                        c.LoadInIntegrationServer("x", s.Url());
                        return s.Url();
                    },
                    .expected = "Credenciales de Windows no válidas"},
        FailureCase{.name = "NoUserOnDelete",
                    .call = [](IntegrationServer& s, THTTPrioClientObject& c) {
                        // The secret is still the right one. Fetching needs no more than that, but
                        // a delete without a user is answered with 401.
                        c.RequestContext.WindowsUser.clear();
                        c.RequestContext.WindowsPassword.clear();
                        c.DeleteFileByKey(s.Url());
                        return s.Url();
                    },
                    .expected = "HTTP 401"},
        // Refused before any connection: nothing listens there.
        FailureCase{.name = "LoadOverPlainHttpToAnotherMachine",
                    .call = [](IntegrationServer&, THTTPrioClientObject& c) {
                        // The address is in a range reserved for documentation, so no real machine
                        // is meant. The refusal depends on plain http leading off this machine,
                        // since the same calls work over http on loopback.
                        const QString address = QStringLiteral("http://192.0.2.10:9/integracion");
                        c.LoadInIntegrationServer("x", address);
                        return address;
                    },
                    .expected = "no se envía"},
        FailureCase{.name = "SecretOverPlainHttpToAnotherMachine",
                    .call = [](IntegrationServer&, THTTPrioClientObject& c) {
                        // A fetch carries no password that matters here, so the message has to
                        // name the server's secret as what is held back.
                        const QString address = QStringLiteral("http://192.0.2.10:9/integracion");
                        c.GetFileUploadByKey(address);
                        return address;
                    },
                    .expected = "secreto del servidor de integración no se envía sin cifrar"},
        FailureCase{.name = "NotAnHttpAddress",
                    .call = [](IntegrationServer&, THTTPrioClientObject& c) {
                        // The host is loopback, so only the scheme is left to be refused.
                        const QString address = QStringLiteral("ftp://127.0.0.1/integracion");
                        c.GetFileUploadByKey(address);
                        return address;
                    },
                    .expected = "no es una dirección http:// o https:// válida"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(ClientHttpsTest, VerifiesTheServersChainAndName)
{
    struct Case {
        const char* altName;
        bool trustCa;
        bool works;
    };
    // The first case is good in both respects. The second has the right name but an unknown
    // authority, the third a known authority but another name, so chain and name are each shown to
    // be required.
    for (const Case& c : {Case{"IP:127.0.0.1", true, true}, Case{"IP:127.0.0.1", false, false},
                          Case{"DNS:otro.example", true, false}}) {
        SCOPED_TRACE(c.altName + std::string(c.trustCa ? " trusted" : " untrusted"));
        // The certificate's name is fixed when the server is created, hence one server for each
        // case.
        IntegrationServer server(IntegrationServer::Options{.https = true, .certAltName = QString::fromLatin1(c.altName)});
        server.AddAccount(kUser, kPassword);
        rid::integration::ClientSettings settings = server.SettingsForClient();
        // Without this file the client doesn't know the authority that signed the server's
        // certificate.
        if (!c.trustCa)
            settings.caFile.clear();
        THTTPrioClientObject client(settings);
        fillKey(client, kKey);
        fillUser(client);
        if (c.works) {
            server.PutDocument(kKey, "seguro", QStringLiteral("s.pdf"));
            EXPECT_EQ(client.GetFileUploadByKey(server.Url()), QByteArray("seguro"));
            client.LoadInIntegrationServer("seguro", server.Url());
            EXPECT_EQ(client.LoadStatus, 0);
        } else {
            const QString message = messageOf([&] { client.GetFileUploadByKey(server.Url()); });
            EXPECT_TRUE(message.contains(QStringLiteral("conexión segura verificada"))) << qPrintable(message);
        }
    }
}

TEST(ClientFileTest, WritesExactlyPrivatelyReplacingAndReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.pdf"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the new content, so that writing over it without truncating would leave a tail
    // behind.
    old.write("un contenido anterior más largo");
    old.close();
    // Starts with execute and read-by-others set, so the check below shows that the old
    // permissions aren't inherited.
    old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther);

    THTTPrioClientObject client;
    // Seven bytes with a zero in the middle; the explicit size keeps the part after it.
    const QByteArray bytes("nuevo\0!", 7);
    client.ByteArrayToFile(bytes, path);
    EXPECT_EQ(client.FileToByteArray(path), bytes);
    // Qt also reports the current user's rights as separate User bits. They are masked out,
    // leaving owner, group and others to be compared with read and write for the owner alone.
    EXPECT_EQ(QFile(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The parent directory doesn't exist, so both writing and reading fail, and each message must
    // name the path.
    const QString missing = dir.filePath(QStringLiteral("no/existe.pdf"));
    EXPECT_TRUE(messageOf([&] { client.ByteArrayToFile(bytes, missing); }).contains(missing));
    EXPECT_TRUE(messageOf([&] { client.FileToByteArray(missing); }).contains(missing));
}

// A link planted under the document's name is neither written through nor
// read: its target never changes and never reaches the server.
TEST(ClientFileTest, LinksAreNeitherWrittenThroughNorRead)
{
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("id_rsa"));
    QFile s(secret);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write("clave privada");
    s.close();
    const QString path = dir.filePath(QStringLiteral("doc.pdf"));
    // The link is created at path and points to secret, so following it would reach the private
    // file.
    ASSERT_TRUE(QFile::link(secret, path));

    THTTPrioClientObject client;
    const QString message = messageOf([&] { client.FileToByteArray(path); });
    EXPECT_TRUE(message.contains(QStringLiteral("es un enlace"))) << qPrintable(message);

    // Writing succeeds: the link is replaced by a regular file, and the last check shows that its
    // former target still has its own content.
    client.ByteArrayToFile("documento", path);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(client.FileToByteArray(path), QByteArray("documento"));
    EXPECT_EQ(client.FileToByteArray(secret), QByteArray("clave privada"));
}

TEST(IntegracionFolderTest, IsPrivateAndOverridable)
{
    QTemporaryDir dir;
    // Starts out empty, so the variables of whoever runs the tests have no effect.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("datos")));
    rid::LoadedIntegracionFolder::Use(rid::IntegracionFolderSettings::FromEnvironment(environment));
    const QString folder = rid::IntegracionFolder();
    EXPECT_EQ(folder, dir.filePath(QStringLiteral("datos/ridodara/Integracion/")));
    // Listing and entering are allowed to the owner alone; the User bits are masked out as in the
    // file test.
    EXPECT_EQ(QFile(folder).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // XDG_DATA_HOME is still set, so this also shows that the specific variable wins. Its
    // directory is used as given, with no subfolders added, and is created if missing.
    environment.insert(QStringLiteral("RIDODARA_INTEGRACION_DIR"), dir.filePath(QStringLiteral("propia")));
    rid::LoadedIntegracionFolder::Use(rid::IntegracionFolderSettings::FromEnvironment(environment));
    EXPECT_EQ(rid::IntegracionFolder(), dir.filePath(QStringLiteral("propia/")));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("propia"))).exists());
    // Drops the settings installed above, so that tests run later in the same process don't use
    // this temporary directory.
    rid::LoadedIntegracionFolder::Forget();
}

} // namespace
