// The demo as a new user meets it: scripts/demo-peers.sh starts its peers
// (integration server on the demo database's address, the Maildir sink, the
// settings file, the PAM account "rrhh01") and runs this program inside them
// in place of the host. The module is loaded through its entry point on a
// fresh demo database; a request is approved and another rejected, and both
// mails must land in the demo's mail folder; a third request's mail fails for
// want of a mailbox and lands there once re-sent.
#include "Application.h"
#include "DBControls.h"
#include "DNmTeben.h"
#include "DatabaseSetup.h"
#include "Dialogs.h"
#include "PamWrapper.h"
#include "RIdOdara.h"
#include "Shell.h"
#include "TestProgram.h"
#include "UNmTeben.h"
#include "UUsuario.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kSkipped = 77;

// Answers the credential dialog with the demo password each time it shows.
class Credentials : public QObject {
public:
    using QObject::QObject;
    int shows = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] {
                ++shows;
                FrmUsuario->EdtPass->setText(QStringLiteral("demo-rrhh01"));
                FrmUsuario->BitBtnAprobar->click();
            });
        return false;
    }
};

void GoTo(int caseNo)
{
    rid::SClientDataSet& list = DtmNmTeben->QryNmTeben;
    for (int row = 0; row < list.RecordCount(); ++row)
        if (list.ValueAt(row, DtmNmTeben->QryNmTebenCAS_CONT->Index).toInt() == caseNo) {
            list.SetRecNo(row);
            FrmNmTeben->MostrarDetalle();
            return;
        }
    FAIL() << "case " << caseNo << " is not in the list";
}

QString EstSoli() { return DtmNmTeben->QryNmTebenEST_SOLI->AsString(); }

// The Subject header of a stored mail, decoded when it is an encoded word.
QString SubjectOf(const QString& mail)
{
    for (const QString& line : mail.split(QStringLiteral("\n"))) {
        if (!line.startsWith(QLatin1String("Subject: ")))
            continue;
        QString value = line.mid(9).trimmed();
        static const QString open = QStringLiteral("=?UTF-8?B?");
        if (value.startsWith(open, Qt::CaseInsensitive) && value.endsWith(QLatin1String("?=")))
            return QString::fromUtf8(QByteArray::fromBase64(value.mid(open.size(), value.size() - open.size() - 2).toLatin1()));
        return value;
    }
    return {};
}

TEST(Demo, ApprovalAndRejectionReachTheMailFolder)
{
    QStringList errors;
    rid::SetDialogResponder([&](const rid::ShownDialog& d) {
        if (d.kind == rid::ShownDialog::Kind::Error || (d.kind == rid::ShownDialog::Kind::MessageBox && d.flags == 16))
            errors << d.text;
        return d.kind == rid::ShownDialog::Kind::MessageDlg ? int(rid::mrYes) : int(rid::IDOK);
    });
    rid::SetShellOpener([](const QString&) { return true; });

    const std::u16string db = qEnvironmentVariable("RIDODARA_DEMO_TEST_DB").toStdU16String();
    ASSERT_NE(ZOpLoadDllW(0, u"sqlite", db.c_str(), u"", u"RRHH01", u"", u"1", u"", u"1.0;2026-12-22"), 0u)
        << errors.join(u'\n').toStdString();
    FrmNmTeben->show();
    auto* credentials = new Credentials(FrmUsuario);
    FrmUsuario->installEventFilter(credentials);

    GoTo(1001);
    FrmNmTeben->SpdBttnDocumentos->click();
    FrmNmTeben->BitBtnAprobar->click();
    EXPECT_EQ(EstSoli(), QStringLiteral("A")) << errors.join(u'\n').toStdString();

    GoTo(1002);
    FrmNmTeben->SpdBttnDocumentos->click();
    FrmNmTeben->DBMemo1->setPlainText(QStringLiteral("Falta el registro civil"));
    FrmNmTeben->BitBtnRechazo->click();
    EXPECT_EQ(EstSoli(), QStringLiteral("R")) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(credentials->shows, 1);

    // Case 1003's employee has no mailbox: the approval is stored, its mail
    // owed. Given a mailbox as the tour says, "Reenviar Correo" sends it.
    GoTo(1003);
    FrmNmTeben->SpdBttnDocumentos->click();
    FrmNmTeben->BitBtnAprobar->click();
    EXPECT_EQ(EstSoli(), QStringLiteral("A"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("Error en envio de correoLa cédula: 52300400")))
        << errors.first().toStdString();
    ASSERT_TRUE(FrmNmTeben->BitBtnReenviar->isEnabled());
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {QString::fromStdU16String(db),
                  QStringLiteral("UPDATE BI_EMPLE SET BOX_MAIL = 'maria.lopez@demo.local' WHERE COD_EMPL = 52300400")});
    ASSERT_TRUE(sqlite.waitForFinished(30000));
    ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
    errors.clear();
    FrmNmTeben->BitBtnReenviar->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(FrmNmTeben->BitBtnReenviar->isEnabled());
    ZOpUnLoadDll();
    rid::SetDialogResponder({});
    rid::SetShellOpener({});

    // The sink writes each mail into new/ before it answers the sender.
    const QDir mails(qEnvironmentVariable("RIDODARA_DEMO_MAIL_DIR") + QStringLiteral("/new"));
    QStringList subjects;
    for (const QString& name : mails.entryList(QDir::Files)) {
        QFile f(mails.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        const QString subject = SubjectOf(text);
        const bool reSent = subject == QStringLiteral("Solicitud Cancelación");
        EXPECT_TRUE(text.contains(reSent ? QLatin1String("To: <maria.lopez@demo.local>")
                                         : QLatin1String("To: <carlos.gomez@demo.local>")))
            << text.toStdString();
        subjects << subject;
    }
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("Solicitud Cancelación"), QStringLiteral("Solicitud Primera Vez"),
                                     QStringLiteral("Solicitud Ratificación")}));
}

// Outside the peers: a fresh demo database and mail folder, then this program
// again under scripts/demo-peers.sh.
int RunInsideDemoPeers(char** argv)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8765);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool busy = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0)
        ::close(probe);
    if (busy) {
        std::fprintf(stderr, "127.0.0.1:8765 is in use (a demo running?): the demo test is skipped.\n");
        return kSkipped;
    }
    QTemporaryDir dir;
    rid::ConnectionSettings settings;
    settings.engine = QStringLiteral("sqlite");
    settings.database = dir.filePath(QStringLiteral("demo.sqlite"));
    rid::CreateDatabase(settings, /*withDemo=*/true);

    // The peers' pam_wrapper processes work in a /tmp of their own, or else
    // take turns with everyone else's (tests/support/PamWrapper.h).
    const ridtest::PrivateTmp tmp({dir.path()});
    const int lock = ridtest::PrivateTmp::Possible() ? -1 : open("/tmp/rid-pam-wrapper.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (!ridtest::PrivateTmp::Possible() && (lock < 0 || flock(lock, LOCK_EX) != 0))
        return 1;
    QProcess peers;
    peers.setChildProcessModifier([&tmp] { tmp.Enter(); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RIDODARA_DEMO_MAIL_DIR"), dir.filePath(QStringLiteral("mail")));
    env.insert(QStringLiteral("RIDODARA_DEMO_CONFIG_DIR"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("RIDODARA_INTEGRACION_DIR"), dir.filePath(QStringLiteral("Integracion")));
    env.insert(QStringLiteral("RIDODARA_DEMO_TEST_DB"), settings.database);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    peers.setProcessEnvironment(env);
    peers.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList args{QStringLiteral(RID_SOURCE_DIR "/scripts/demo-peers.sh"), QStringLiteral("--build"),
                     QStringLiteral(RID_BUILD_DIR), QStringLiteral("--database"), settings.database, QStringLiteral("--"),
                     QFile::decodeName(argv[0]), QStringLiteral("--inside-demo-peers")};
    for (int i = 1; argv[i]; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    peers.start(QStringLiteral("bash"), args);
    if (!peers.waitForFinished(200000)) {
        peers.terminate();
        peers.waitForFinished(10000);
        return 1;
    }
    if (lock >= 0)
        close(lock);
    return peers.exitStatus() == QProcess::NormalExit ? peers.exitCode() : 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool inside = false;
    for (int i = 1; i < argc; ++i)
        inside = inside || qstrcmp(argv[i], "--inside-demo-peers") == 0;
    if (!inside) {
        QCoreApplication app(argc, argv);
        return RunInsideDemoPeers(argv);
    }
    // Inside the peers the settings are the demo's own (RIDODARA_DEMO_CONFIG_DIR).
    QApplication app(argc, argv);
    return rid::test::RunAllTests(argc, argv);
}
