// "Visualizar" on the review form against the reference integration server
// and a demo database.
#include "IntegracionFolder.h"
#include "IntegrationServer.h"
#include "PeakMemory.h"
#include "TestSupport.h"

#include "Application.h"
#include "DNmTeben.h"
#include "Dialogs.h"
#include "SDCOMConnection.h"
#include "Shell.h"
#include "UNmTeben.h"
#include "Ugnnorma.h"
#include "WaitHeartbeat.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using ridtest::DocKey;
using ridtest::IntegrationServer;

// Demo requests of company 1: case 1001 (employee 10203040) and case 1002.
const DocKey kConDocumento{1, 10203040, 1001};
const int kSinDocumento = 1002;
// The content starts with a PDF header on purpose: ViewProgramTest expects content that starts
// like a program or launcher to be kept from opening, so the ordinary sample must not look like
// one.
const QByteArray kPdf("%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n");

// Each test loads a document into the server, moves the data module to a case and presses the
// button, then checks the view by its traces: paths handed to the shell opener collect in opened,
// dialog texts in shown, and the rest is read from the temporary folder and the form's fields.
// Server and database are shared by a whole suite, while folder, data module, form and both lists
// are new for each test. A document put for a case therefore outlives its test, which is why each
// test puts its own first and case 1002 must never be given one.
class ViewTest : public testing::Test {
protected:
    // ViewNameTest and ViewProgramTest inherit this, so it runs once for each of the three suites.
    // They run one after another, and TearDownTestSuite deletes the pair before the next suite
    // assigns new ones to the same pointers.
    static void SetUpTestSuite()
    {
        server = new IntegrationServer;
        database = new rid::ConnectionSettings(rid::test::TestDatabases::Fresh(QStringLiteral("sqlite"), true));
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete database;
    }

    // The order matters: folder, limits and both hooks are in place before the form exists, so
    // that a dialog raised while it is being created already lands in shown. The web service
    // address is the exception and is set on the finished form.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // As the module's load would have read them.
        UseFolder(folder.path());
        UseLimits([](rid::integration::HttpLimits&) {});
        rid::SetShellOpener([this](const QString& path) {
            opened << path;
            return true;
        });
        rid::SetDialogResponder([this](const rid::ShownDialog& d) {
            shown << d.text;
            return rid::IDOK;
        });

        // The form connects from the load globals while it is created.
        rid::SettingsToGlobals(*database);
        Ugnnorma::gStCodiUsua = QStringLiteral("RRHH01");
        Ugnnorma::gStParEmp = QStringLiteral("1");
        DtmNmTeben = new TDtmNmTeben(nullptr);
        FrmNmTeben = new TFrmNmTeben(nullptr, *DtmNmTeben);
        // A form that could not connect would report it through the responder, so an empty list is
        // required here, and its text is printed when there is one.
        ASSERT_TRUE(shown.isEmpty()) << qPrintable(shown.join(QLatin1Char('\n')));
        ASSERT_EQ(rid::Application().Tag, 1);
        FrmNmTeben->gStNomWebse = server->Url();
    }

    // The form goes first because it was built on a reference to the data module. Setting the
    // globals to null means that a later SetUp which stops early leaves nothing already freed to
    // be deleted again. The hooks capture this fixture and must not outlive it, and the loaded
    // folder and client settings are process-wide, so forgetting them keeps one test's limits out
    // of the next.
    void TearDown() override
    {
        delete FrmNmTeben;
        FrmNmTeben = nullptr;
        delete DtmNmTeben;
        DtmNmTeben = nullptr;
        rid::SetShellOpener({});
        rid::SetDialogResponder({});
        rid::integration::LoadedClientSettings::Forget();
        rid::LoadedIntegracionFolder::Forget();
    }

    static void UseFolder(const QString& path) { rid::LoadedIntegracionFolder::Use(rid::IntegracionFolderSettings{path}); }
    // The server's client settings with the limits changed.
    static void UseLimits(const std::function<void(rid::integration::HttpLimits&)>& change)
    {
        // Each call starts again from what the server gives, so changes made by an earlier call do
        // not add up: a test that sets one limit and later another has only the second in force.
        rid::integration::ClientSettings settings = server->SettingsForClient();
        change(settings.limits);
        rid::integration::LoadedClientSettings::Use(settings);
    }

    // Walks the dataset from its first row and returns with the cursor on the wanted case, since
    // Click takes no argument and the view works on the current row. FAIL ends only this helper,
    // so a missing case marks the test as failed but its remaining lines still run.
    void GoTo(int caso)
    {
        rid::SClientDataSet& q = DtmNmTeben->QryNmTeben;
        for (q.First(); !q.Eof(); q.Next())
            if (q.FieldByName(QStringLiteral("CAS_CONT")).AsInteger() == caso)
                return;
        FAIL() << "no request " << caso;
    }

    // The user presses "Visualizar"; an error goes to the standard display.
    void Click() { FrmNmTeben->SpdBttnDocumentos->click(); }

    // A file that is missing or cannot be opened gives the same empty array as an empty one. The
    // callers compare with non-empty bytes, so either shows up as a difference.
    QByteArray Contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static IntegrationServer* server;
    static rid::ConnectionSettings* database;
    // googletest builds a new fixture object for each test, so each test starts with an empty
    // folder, which is removed together with the fixture.
    QTemporaryDir folder;
    QStringList opened;
    QStringList shown;
};

IntegrationServer* ViewTest::server = nullptr;
rid::ConnectionSettings* ViewTest::database = nullptr;

TEST_F(ViewTest, WritesTheDocumentUnderTheServersNameAndOpensIt)
{
    server->PutDocument(kConDocumento, kPdf, QStringLiteral("Registro civil.pdf"));
    GoTo(kConDocumento.record);
    Click();

    const QString path = folder.path() + QStringLiteral("/Registro civil.pdf");
    EXPECT_TRUE(shown.isEmpty()) << qPrintable(shown.join(QLatin1Char('\n')));
    EXPECT_EQ(FrmNmTeben->gStRutaArchivo, path);
    EXPECT_EQ(FrmNmTeben->_fileUploadName, QStringLiteral("Registro civil.pdf"));
    EXPECT_TRUE(FrmNmTeben->ByteDyArray.isEmpty());  // on disk only, never whole in memory
    EXPECT_EQ(Contents(path), kPdf);
    EXPECT_EQ(opened, QStringList{path});

    // Viewing again makes a new client and replaces the file.
    const THTTPrioClientObject* first = FrmNmTeben->_MTOMClientObject.get();
    server->PutDocument(kConDocumento, "%PDF-1.4 segunda", QStringLiteral("Registro civil.pdf"));
    Click();
    EXPECT_NE(FrmNmTeben->_MTOMClientObject.get(), first);
    EXPECT_EQ(Contents(path), QByteArray("%PDF-1.4 segunda"));
    // The same path twice: the second click replaces the file and opens it again, even though the
    // name has not changed.
    EXPECT_EQ(opened, (QStringList{path, path}));
}

// The first view succeeds only to leave something behind. The second, on a case with no document,
// must add one dialog and leave the path, the file and the list of opened paths as they were.
TEST_F(ViewTest, WithoutADocumentSaysSoAndKeepsThePreviousFile)
{
    server->PutDocument(kConDocumento, kPdf, QStringLiteral("anterior.pdf"));
    GoTo(kConDocumento.record);
    Click();
    const QString previous = FrmNmTeben->gStRutaArchivo;

    GoTo(kSinDocumento);
    Click();
    EXPECT_EQ(shown, QStringList{QStringLiteral("No hay archivos adjuntos para esta persona.")});
    EXPECT_TRUE(FrmNmTeben->ByteDyArray.isEmpty());
    EXPECT_EQ(FrmNmTeben->gStRutaArchivo, previous);
    EXPECT_EQ(Contents(previous), kPdf);
    EXPECT_EQ(opened.size(), 1);
}

// Reads the file through the hash piece by piece, so checking a large document does not load it
// whole. A failure gives an empty array, which can equal no SHA-256 result because those have 32
// bytes.
QByteArray Sha256Of(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result() : QByteArray();
}

// Hidden and system entries are listed too, so a leftover temporary file or a dangling link counts
// as something left in the folder.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// A document many times larger than what the view may add to memory.
TEST_F(ViewTest, LargeDocumentGoesToDiskWithMemoryBounded)
{
    // 160 << 20 is 167,772,160 bytes, or 160 MiB. The growth allowed further down is 32 * 1024 kB,
    // or 32 MiB, a fifth of the document, so a view that held it whole would fail.
    constexpr qint64 kSize = 160ll << 20;
    QByteArray hash;
    {
        QByteArray big(kSize, '\0');
        // Marks the start of each 4096-byte block with its number modulo 256: block 1 gets 1, and
        // block 257 gets 1 again. Neighbouring blocks therefore differ, and losing or exchanging
        // them changes the hash, which a buffer of zeros alone could not reveal for an exchange.
        for (qint64 i = 0; i < kSize; i += 4096)
            big[i] = char(i / 4096);
        hash = QCryptographicHash::hash(big, QCryptographicHash::Sha256);
        server->PutDocument(kConDocumento, big, QStringLiteral("grande.pdf"));
    }
    GoTo(kConDocumento.record);
    // The peak only ever rises, and building the document has already raised it. It is reset after
    // the local buffer is gone and directly before the click, so the difference belongs to the
    // view. Where no reset is possible the figure would mean nothing, hence the skip.
    if (!rid::test::ResetPeakResident())
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    const qint64 before = rid::test::PeakResidentKb();
    Click();
    const qint64 grown = rid::test::PeakResidentKb() - before;
    EXPECT_TRUE(shown.isEmpty()) << qPrintable(shown.join(QLatin1Char('\n')));
    EXPECT_EQ(Sha256Of(folder.path() + QStringLiteral("/grande.pdf")), hash);
    EXPECT_LT(grown, 32 * 1024) << "peak grew by " << grown << " kB for a " << (kSize >> 10) << " kB document";
    // Exactly one entry: any partial file used on the way must have been renamed or removed.
    EXPECT_EQ(Entries(folder.path()), QStringList{QStringLiteral("grande.pdf")});
}

TEST_F(ViewTest, DocumentOverTheCapIsRefusedAndLeavesNothing)
{
    // (3 << 20) / 2 is 1,572,864 bytes, or 1.5 MiB. That lies above the first cap of 1 << 20 and
    // below the second of 2 << 20, so the same document is refused and then accepted.
    server->PutDocument(kConDocumento, QByteArray((3 << 20) / 2, 'x'), QStringLiteral("enorme.pdf"));
    GoTo(kConDocumento.record);
    UseLimits([](rid::integration::HttpLimits& limits) { limits.maxBodyBytes = 1 << 20; });
    Click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("supera el tamaño máximo de 1 MiB (RIDODARA_INTEGRATION_MAX_MB)")))
        << qPrintable(shown[0]);
    EXPECT_TRUE(Entries(folder.path()).isEmpty()) << qPrintable(Entries(folder.path()).join(' '));
    EXPECT_TRUE(FrmNmTeben->gStRutaArchivo.isEmpty());
    EXPECT_TRUE(opened.isEmpty());

    // A site that allows larger documents sees it.
    UseLimits([](rid::integration::HttpLimits& limits) { limits.maxBodyBytes = 2 << 20; });
    Click();
    // Still the one dialog of the refused view, as the list is not cleared in between; the second
    // click added none.
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(Entries(folder.path()), QStringList{QStringLiteral("enorme.pdf")});
    EXPECT_EQ(opened.size(), 1);
}

// A link planted under the document's name is replaced, never written
// through; a link in place of the folder itself is refused.
TEST_F(ViewTest, PlantedLinksAreNotFollowed)
{
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral(".bashrc"));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("original");
    t.close();
    const QString path = folder.path() + QStringLiteral("/Registro civil.pdf");
    // The link bears the very name the server will send. Writing through it would change the
    // target outside the folder, which is why both the target's text and the type of the final
    // entry are checked.
    ASSERT_TRUE(QFile::link(target, path));

    server->PutDocument(kConDocumento, kPdf, QStringLiteral("Registro civil.pdf"));
    GoTo(kConDocumento.record);
    Click();
    EXPECT_TRUE(shown.isEmpty()) << qPrintable(shown.join(QLatin1Char('\n')));
    EXPECT_EQ(Contents(target), QByteArray("original"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(Contents(path), kPdf);

    // This link leads back to the directory that contains it. If it were accepted as the folder,
    // the document would appear beside .bashrc, and the final listing would have a third entry.
    const QString linkedFolder = outside.filePath(QStringLiteral("enlace"));
    ASSERT_TRUE(QFile::link(outside.path(), linkedFolder));
    UseFolder(linkedFolder);
    Click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("no es una carpeta"))) << qPrintable(shown[0]);
    EXPECT_EQ(Entries(outside.path()), (QStringList{QStringLiteral(".bashrc"), QStringLiteral("enlace")}));
}

TEST_F(ViewTest, FolderIsMadePrivateWhenOursAndRefusedWhenSomeoneElses)
{
    server->PutDocument(kConDocumento, kPdf, QStringLiteral("a.pdf"));
    GoTo(kConDocumento.record);
    // Starts from a folder that others may list and enter, so the 0700 expected after the click
    // can only come from the view itself.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    Click();
    EXPECT_TRUE(shown.isEmpty()) << qPrintable(shown.join(QLatin1Char('\n')));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.path()).constData(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits together with
    // set-user-ID, set-group-ID and sticky, so none of those may be left over either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the folder to another user needs root";
    QTemporaryDir other;
    const QString theirs = other.filePath(QStringLiteral("ajena"));
    ASSERT_TRUE(QDir().mkdir(theirs));
    // This point is reached only as root, so any owner other than 0 makes the folder belong to
    // somebody else. Root could still write there, so the refusal has to come from the ownership
    // check and not from a failed write.
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    UseFolder(theirs);
    Click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("no pertenece al usuario"))) << qPrintable(shown[0]);
    EXPECT_TRUE(Entries(theirs).isEmpty());
}

// A hung server ends the view with the time-out of the settings; once it is
// back, the user's next click shows the document.
TEST_F(ViewTest, HungServerEndsInTheTimeOutAndTheRetryWorks)
{
    server->PutDocument(kConDocumento, kPdf, QStringLiteral("a.pdf"));
    GoTo(kConDocumento.record);
    // The same 2 appears in the expected message as "en 2 s"; change both together.
    UseLimits([](rid::integration::HttpLimits& limits) { limits.stallSeconds = 2; });
    // The document is already stored before the server stops answering, so the retry after Thaw
    // needs nothing but the second click.
    server->Freeze();
    int beats = 0;
    {
        // The heartbeat is limited to this block, so only the hung click is counted. The counter
        // is captured by reference and is declared outside because it is read after the block.
        const rid::ScopedWaitHeartbeat heartbeat([&beats] { ++beats; });
        Click();
    }
    server->Thaw();
    EXPECT_GE(beats, 1);  // a screen's wait panel can be kept painted meanwhile
    ASSERT_EQ(shown.size(), 1) << "opened: " << qPrintable(opened.join(u'|')) << ", beats " << beats;
    EXPECT_TRUE(shown[0].contains(QStringLiteral("tiempo de espera agotado: el servidor no respondió en 2 s")))
        << qPrintable(shown[0]);
    EXPECT_TRUE(Entries(folder.path()).isEmpty());
    Click();
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(opened.size(), 1);
}

// Click does not return until the wait is over, so nothing after it could look at the waiting
// screen or cancel it. A call queued beforehand does both from inside the wait and stores what it
// saw for the checks that follow.
TEST_F(ViewTest, AFrozenServersWaitShowsItsNameAtOnceAndEndsOnCancel)
{
    server->PutDocument(kConDocumento, kPdf, QStringLiteral("a.pdf"));
    GoTo(kConDocumento.record);
    // Far above the test's own time-out: only the cancel ends the view.
    UseLimits([](rid::integration::HttpLimits& limits) { limits.stallSeconds = 600; });
    QLineEdit typedInto;
    struct Seen {
        bool panel = false;
        QString text;
        bool button = false;
    } seen;
    // Runs as soon as the screen lets events through, that is once the wait
    // is up; then the reviewer types and presses Escape.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            // isHidden reads the panel's own state, whereas isVisible would also depend on the
            // form being on screen.
            seen.panel = !FrmNmTeben->PnlAprobacion->isHidden();
            seen.text = FrmNmTeben->lblAprobacion->text();
            // Only the fact that the button exists is kept, not the pointer, because the button
            // must be gone once the wait has ended.
            seen.button = FrmNmTeben->PnlAprobacion->findChild<QPushButton*>(QStringLiteral("BtnCancelarEspera"));
            // The events are posted, not sent, so they are delivered after this call has returned.
            // Qt takes ownership of them, hence the plain new. The key goes to a widget outside
            // the panel and must be held back until the wait is over, while the Escape to the
            // panel must act during it.
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(&typedInto, new QKeyEvent(type, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
            QCoreApplication::postEvent(FrmNmTeben->PnlAprobacion,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        },
        Qt::QueuedConnection);
    server->Freeze();
    Click();
    server->Thaw();
    EXPECT_TRUE(seen.panel) << "the wait panel was up at once";
    EXPECT_TRUE(seen.text.contains(QUrl(server->Url()).authority())) << qPrintable(seen.text);
    EXPECT_TRUE(seen.button);
    EXPECT_TRUE(shown.isEmpty()) << "a cancel says nothing more: " << qPrintable(shown.join(u'|'));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(Entries(folder.path()).isEmpty());
    EXPECT_TRUE(FrmNmTeben->PnlAprobacion->isHidden());
    EXPECT_EQ(FrmNmTeben->PnlAprobacion->findChild<QPushButton*>(QStringLiteral("BtnCancelarEspera")), nullptr);
    // Gives the held-back key its chance to be delivered; without this pass the line edit could
    // still be empty when it is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(typedInto.text(), QStringLiteral("x")) << "a key typed during the wait arrives after it";
    // The next view goes through.
    Click();
    EXPECT_EQ(opened.size(), 1);
}

struct NameCase {
    const char* label;
    QString serverName;
    QString localName;  // empty: refused
};

// Found by googletest through the argument's namespace, so a parameter is reported by its label
// and not as the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ViewNameTest : public ViewTest, public testing::WithParamInterface<NameCase> {};

// An empty localName chooses the refusal branch, where one dialog is required and neither a path,
// a file nor an opened document may result.
TEST_P(ViewNameTest, KeepsOnlyTheFinalComponentOrRefusesIt)
{
    server->PutDocument(kConDocumento, kPdf, GetParam().serverName);
    GoTo(kConDocumento.record);
    Click();
    const QString local = GetParam().localName;
    if (!local.isEmpty()) {
        EXPECT_TRUE(shown.isEmpty()) << qPrintable(shown.join(QLatin1Char('\n')));
        EXPECT_EQ(FrmNmTeben->gStRutaArchivo, folder.path() + QLatin1Char('/') + local);
        EXPECT_EQ(Contents(FrmNmTeben->gStRutaArchivo), kPdf);
        EXPECT_EQ(opened.size(), 1);
    } else {
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains(QStringLiteral("no es válido"))) << qPrintable(shown[0]);
        EXPECT_TRUE(FrmNmTeben->gStRutaArchivo.isEmpty());
        EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        EXPECT_TRUE(opened.isEmpty());
    }
}

// Slash, backslash and colon all separate folders, so "a/b\c:d.pdf" leaves "d.pdf" and "C:\Docs\"
// leaves nothing and is refused. The control character's literal is split because "\x01b" would
// read the b as another hexadecimal digit. The NUL case passes its length, 7 for a, NUL and
// "b.pdf", since the text would otherwise end after the a.
INSTANTIATE_TEST_SUITE_P(
    Names, ViewNameTest,
    testing::Values(NameCase{"FoldersStripped", QStringLiteral("a/b\\c:d.pdf"), QStringLiteral("d.pdf")},
                    NameCase{"PlainName", QStringLiteral("Cédula ñ.pdf"), QStringLiteral("Cédula ñ.pdf")},
                    NameCase{"Empty", QString(), QString()},
                    NameCase{"FolderOnly", QStringLiteral("C:\\Docs\\"), QString()},
                    NameCase{"Dot", QStringLiteral("x/."), QString()},
                    NameCase{"DotDot", QStringLiteral(".."), QString()},
                    NameCase{"ControlCharacter", QStringLiteral("a\x01" "b.pdf"), QString()},
                    NameCase{"LineBreak", QStringLiteral("a\nb.pdf"), QString()},
                    NameCase{"Nul", QString::fromUtf8("a\0b.pdf", 7), QString()}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.label; });

struct ContentCase {
    const char* label;
    QString name;
    QByteArray bytes;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.label; }

// Takes the start of a real program, enough to carry its ELF header. If /bin/true cannot be read
// the result is empty, and the case that uses it no longer tests a program.
QByteArray elf()
{
    QFile f(QStringLiteral("/bin/true"));
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

class ViewProgramTest : public ViewTest, public testing::WithParamInterface<ContentCase> {};

// Unlike a refused name, a program still leaves a path in gStRutaArchivo. What it must not do is
// reach the shell opener or carry any of the four execute flags.
TEST_P(ViewProgramTest, IsNotOpenedAndNeverExecutable)
{
    server->PutDocument(kConDocumento, GetParam().bytes, GetParam().name);
    GoTo(kConDocumento.record);
    Click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("programa o un lanzador"))) << qPrintable(shown[0]);
    EXPECT_TRUE(opened.isEmpty());
    const auto exec = QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    EXPECT_FALSE(QFile(FrmNmTeben->gStRutaArchivo).permissions() & exec);
}

// The cases separate the two grounds for refusal. A harmless name does not help when the content
// is a program, a script or a launcher, and "instalar.sh" and "setup.exe" are refused by name
// alone, as their text has no telling start. The MZ sample passes its length of 8 because it
// contains zero bytes, and a plain string would stop after three.
INSTANTIATE_TEST_SUITE_P(
    Programs, ViewProgramTest,
    testing::Values(ContentCase{"ElfNamedPdf", QStringLiteral("informe.pdf"), elf()},
                    ContentCase{"ScriptNamedPdf", QStringLiteral("informe.pdf"), "#!/bin/sh\nrm -rf ~\n"},
                    ContentCase{"WindowsProgram", QStringLiteral("informe.pdf"), QByteArray("MZ\x90\0\3\0\0\0", 8)},
                    ContentCase{"DesktopFile", QStringLiteral("informe.desktop"), "[Desktop Entry]\nType=Application\nExec=xterm\n"},
                    ContentCase{"LauncherNamedText", QStringLiteral("informe.txt"), "[Desktop Entry]\nType=Application\nExec=xterm\n"},
                    ContentCase{"ShellScriptByName", QStringLiteral("instalar.sh"), "echo hola\n"},
                    ContentCase{"WindowsProgramByName", QStringLiteral("setup.exe"), "no importa"}),
    [](const testing::TestParamInfo<ContentCase>& info) { return info.param.label; });

} // namespace
