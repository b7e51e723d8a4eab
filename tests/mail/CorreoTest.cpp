// The mail data module end to end: settings file, mailbox and recipient
// look-ups on a real database (SQLite and PostgreSQL), delivery to a real
// SMTP server, and the messages the user sees when something fails.
#include "Application.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "RecordingServer.h"
#include "SmtpServer.h"
#include "TestSupport.h"

#include <QFile>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using rid::test::SmtpServer;

namespace {

// Message parts are joined by a lone carriage return, with no line feed, so the exact comparisons
// below depend on this one character.
const QString kCR = QString(QChar(13));
// Prefix of a failure in the set-up stage: settings, sender look-up, connection, certificate,
// login. A detail follows it, and the failure table uses it to tell at which stage a mail stopped.
const QString kConexion = QStringLiteral("Error Conectando al SMTP :") + kCR;
// Failures while the message is composed or handed over give just this text, without a cause, so
// rows that expect it are told apart by the server's events.
const QString kEnvio = QStringLiteral("Error al intentar enviar el correo.");

using ridtest::RecordingServer;

// The review form as the data module needs it: only its connection.
class StandInForm : public IFrmNmTeben {
public:
    QString CodiUsua() const override { return QStringLiteral("JPEREZ"); }
    double CodUsua() const override { return 0; }
    void SetCodUsuaA(double) override {}
    void SetAprobarEnabled(bool) override {}
    void SetRechazoEnabled(bool) override {}
    rid::SDCOMConnection& DCOMCnction() override { return connection; }
    rid::SDCOMConnection connection;
};

// Serves as login name, sender address and envelope sender alike. The fixture stores it padded
// with blanks for JPEREZ, so an equal value at the server shows that it was trimmed.
const char* kUsuarioMbox = "buzon@empresa.test";
const char* kClaveMbox = "Clave-Buzon-1";

// One database with users and employees, the two data modules over it, and a
// settings file of its own.
class MailWorld {
public:
    // Builds the chain from the bottom up: fresh database, recording wrapper, connection, form,
    // then the two modules. It writes no settings file, so a test that calls neither Ini nor
    // IniFor runs with the file missing, which is what the NoSettingsFile row relies on.
    explicit MailWorld(const QString& engine)
    {
        auto server = std::make_shared<RecordingServer>(
            std::shared_ptr<rid::AppServer>(rid::CreateAppServer(rid::test::TestDatabases::Fresh(engine))));
        // Taken before the shared pointer goes to the connection. The local share ends with the
        // constructor, so this raw pointer is good only as long as the connection keeps its own.
        server_ = server.get();
        form_.connection.Attach(server);
        datos_ = std::make_unique<TDtmNmTeben>(nullptr);
        datos_->SetForm(&form_);
        // The global must point at this world's module, because the tests read the open query
        // through it. Being global, it allows one live MailWorld at a time.
        DtmNmTeben = datos_.get();
        correo_ = std::make_unique<TDtmCorreo>(nullptr, *datos_);
        // The current company, as process-wide state. It is set again for each world because one
        // test changes it to 2 and does not put it back.
        rid::Application().Tag = 1;
        qputenv("RIDODARA_TEXTOS_INI", dir_.File("Textos.ini").toLocal8Bit());
        qputenv("RIDODARA_SMTP_CAFILE", SmtpServer::CaFile().toLocal8Bit());

        // The values passed to Sql follow the order of the placeholders here, so a new column
        // needs its value at the same position in each row.
        const QString u = QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, USU_MBOX, PAS_MBOX) "
                                         "VALUES (:P_COD_USUA, :P_NOM_USUA, :P_USU_MBOX, :P_PAS_MBOX)");
        // The blanks around the mailbox and the blanks and tab around the name are deliberate: the
        // tests expect both without them.
        Sql(u, {"JPEREZ", "  José Pérez Ñúñez\t", QString(" %1 ").arg(kUsuarioMbox), kClaveMbox});
        Sql(u, {"SINBUZON", "Sin Buzón", "", ""});
        Sql(u, {"SOLOCLAV", "Solo Clave", "", kClaveMbox});
        Sql(u, {"SINCLAVE", "Sin Clave", kUsuarioMbox, ""});
        // A line break inside the display name would start a header of its own, here a Bcc, if it
        // were copied into the message. The DisplayNameInjection row expects the mail to fail
        // instead.
        Sql(u, {"NOMBRECR", "José\r\nBcc: x@otro.example", kUsuarioMbox, kClaveMbox});
        const QString e = QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, BOX_MAIL) "
                                         "VALUES (:P_COD_EMPR, :P_COD_EMPL, :P_NOM_EMPL, :P_APE_EMPL, :P_BOX_MAIL)");
        Sql(e, {1, 79123456.0, "Ana", "Gómez", "  ana@empresa.test, luis@empresa.test  "});
        Sql(e, {1, 55.0, "Blanco", "Blanco", "   "});
        Sql(e, {1, 66.0, "Inyeccion", "Inyeccion", "ana@empresa.test\r\nDATA"});
        // The comma inside the quotes belongs to the name. Splitting on each comma or semicolon
        // would give three pieces here, while the list holds two mailboxes.
        Sql(e, {1, 77.0, "Lista", "Lista", " \"Gómez, Ana\" <ana@empresa.test>; luis@empresa.test "});
        Sql(e, {1, 88.0, "Mala", "Mala", "ana@empresa.test; no es una dirección"});
        Sql(e, {1, 99.0, "Grupo", "Grupo", "Familia: ana@empresa.test, luis@empresa.test;"});
        // Leaves BOX_MAIL out, so it is null rather than blank as for employee 55. The 13-digit
        // code does not fit in 32 bits, and the error message must show it with all its digits,
        // not in exponent form.
        Sql(QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL) VALUES (:P_COD_EMPR, :P_COD_EMPL, :P_NOM_EMPL)"),
            {1, 1234567890123.0, "Nulo"});
    }
    // The body runs before the members are destroyed, so the global is cleared while its target
    // still exists. The variables are removed because they belong to the process and would
    // otherwise point later tests at this world's directory.
    ~MailWorld()
    {
        DtmNmTeben = nullptr;
        qunsetenv("RIDODARA_TEXTOS_INI");
        qunsetenv("RIDODARA_SMTP_CAFILE");
    }

    // Runs a statement through the same connection the modules use. A failed assertion returns
    // from this helper only: the test is marked as failed but goes on with the data it has.
    void Sql(const QString& statement, const QVariantList& values)
    {
        // Three arguments: one flat list with the statement followed by its values, an empty list,
        // and a string that is printed as the error text when the result is not 0.
        QVariantList args{QVariantList{statement} + values, QVariantList{}, QString()};
        const QVariant rc = form_.connection.AppServer().Invoke(QStringLiteral("EjecutarSQL"), args);
        ASSERT_EQ(rc.toInt(), 0) << args[2].toString().toStdString();
    }
    // Replaces the whole file, so a second call leaves nothing of the first. The file is closed
    // when the function returns, which puts the text on disk before a mail reads it.
    void Ini(const QString& text)
    {
        QFile f(dir_.File("Textos.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    // The usual settings for a server: TLS, Exchange switch default.
    void IniFor(const SmtpServer& s, const QString& extra = QString())
    {
        // The extra text lands at the end of the [CORREO] section, so it has to be complete lines
        // for that section, such as "USEAEXCHANGE=N\n".
        Ini(QStringLiteral("[CORREO]\nSERVIDOR=%1\nPORT=%2\nUSEASSL=S\n%3").arg(s.Host()).arg(s.Port()).arg(extra));
    }
    // The default body carries two things that are awkward for SMTP: a line starting with a dot,
    // which must be doubled on the wire, and a run of 1200 characters, above the protocol's limit
    // of 998 per line. The company argument stays 1 even when a test changes the application's
    // Tag.
    void Enviar(const QString& usuario, double empleado,
                const QString& asunto = QStringLiteral("Ratificación aprobada"),
                const QString& mensaje = QStringLiteral("Señora Ana:\n.Empieza con punto\n") + QString(1200, u'z'))
    {
        correo_->EnviarCorreo(usuario, asunto, mensaje, 1, empleado, QStringLiteral("77"));
    }
    // Searches the recorded reads for the users table, which shows whether a mail got as far as
    // the sender look-up or stopped at the settings.
    bool QueriedUsers() const
    {
        for (const QString& f : Fetches())
            if (f.contains(QLatin1String("GN_USUAR")))
                return true;
        return false;
    }
    // Each read as "provider|statement".
    QStringList Fetches() const
    {
        QStringList out;
        for (const auto& r : server_->reads)
            out << r.provider + QLatin1Char('|') + r.commandText;
        return out;
    }
    RecordingServer& Server() { return *server_; }
    TDtmCorreo& Correo() { return *correo_; }

private:
    // Members are destroyed in reverse order, so the directory outlives everything below it.
    rid::test::TempDir dir_;
    RecordingServer* server_ = nullptr;
    // Declared before the modules because datos_ is given its address and must be gone before the
    // form is. For the same reason correo_, built on *datos_, comes last.
    StandInForm form_;
    std::unique_ptr<TDtmNmTeben> datos_;
    std::unique_ptr<TDtmCorreo> correo_;
};

// Gives the text of the exception, or a marker when nothing was thrown. The marker equals none of
// the expected messages, so a mail that wrongly succeeds fails the comparison with a readable
// text.
QString messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return rid::MessageOf(e);
    }
    return QStringLiteral("<sin error>");
}

class CorreoTest : public testing::TestWithParam<QString> {};

TEST_P(CorreoTest, SendsFromTheUsersMailboxToEveryAddressOfTheEmployee)
{
    MailWorld w(GetParam());
    SmtpServer smtp;
    w.IniFor(smtp);
    // Differs in case from the stored JPEREZ and is still found, because the statement compares
    // both sides in upper case.
    w.Enviar(QStringLiteral("jPerez"), 79123456);
    ASSERT_TRUE(smtp.WaitUntilIdle());
    const auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1);
    const auto& m = mails[0];
    EXPECT_EQ(m.subject, QStringLiteral("Ratificación aprobada"));
    EXPECT_EQ(m.fromName, QStringLiteral("José Pérez Ñúñez"));
    EXPECT_EQ(m.fromAddress, kUsuarioMbox);
    EXPECT_EQ(m.mailFrom, kUsuarioMbox);
    EXPECT_EQ(m.rcptTos, QStringList({"ana@empresa.test", "luis@empresa.test"}));
    EXPECT_EQ(m.to, QStringList({"ana@empresa.test", "luis@empresa.test"}));
    // Compares the start only, leaving room for a line break at the end. The single dot and the
    // unbroken 1200 characters show that the encoding for transport was undone without loss.
    EXPECT_TRUE(m.body.startsWith(QStringLiteral("Señora Ana:\r\n.Empieza con punto\r\n") + QString(1200, u'z')));
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.login, kUsuarioMbox);
    for (const auto& e : smtp.Events("auth"))
        EXPECT_TRUE(e["tls"].toBool());
    EXPECT_EQ(smtp.Events("auth")[0]["mechanism"].toString(), "PLAIN");  // USEAEXCHANGE missing: "N"
    // The statements exactly as the host's server expects them.
    EXPECT_TRUE(w.Fetches().contains(QStringLiteral(
        "DtsPTemporal| SELECT NOM_USUA, USU_MBOX, PAS_MBOX  FROM GN_USUAR  WHERE (UPPER (COD_USUA) = UPPER (:P_COD_USUA)) ")));
    EXPECT_TRUE(w.Fetches().contains(QStringLiteral(
        "DtsPTemporal| SELECT BOX_MAIL  FROM BI_EMPLE  WHERE (COD_EMPR = :P_COD_EMPR) AND        (COD_EMPL = :P_COD_EMPL) ")));
    // The recipient row stays open for whoever runs the next statement.
    ASSERT_TRUE(DtmNmTeben->QryTemporal.Active());
    // The query still holds the raw column value with its blanks, as the module's trimming does
    // not change the row, hence the trimmed() here.
    EXPECT_EQ(DtmNmTeben->QryTemporal.FieldByName("BOX_MAIL").AsString().trimmed(),
              "ana@empresa.test, luis@empresa.test");
}

// BOX_MAIL as the suite's users write it: quoted names with commas,
// semicolons between addresses.
TEST_P(CorreoTest, ReachesEveryMailboxOfTheEmployeesAddressList)
{
    MailWorld w(GetParam());
    SmtpServer smtp;
    w.IniFor(smtp);
    w.Enviar(QStringLiteral("JPEREZ"), 77);
    ASSERT_TRUE(smtp.WaitUntilIdle());
    const auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].rcptTos, QStringList({"ana@empresa.test", "luis@empresa.test"}));
    EXPECT_EQ(mails[0].to, QStringList({"ana@empresa.test", "luis@empresa.test"}));
    EXPECT_TRUE(QString::fromUtf8(mails[0].raw).contains(QStringLiteral("luis@empresa.test")));
}

// Three mails, one per state of the variable: no row for company 1, a row with a name, and company
// 2's row with a null name. The third falls back to the user's name although Enviar still passes
// company 1, so the name look-up follows the application's Tag, not that argument.
TEST_P(CorreoTest, CompanyNameOverridesTheSenderNameUnlessNull)
{
    MailWorld w(GetParam());
    SmtpServer smtp;
    w.IniFor(smtp);
    // NOM_VARI is left out, so company 2 has the row but a null name.
    w.Sql(QStringLiteral("INSERT INTO NM_VARIG (COD_EMPR, COD_VARI) VALUES (:P_COD_EMPR, :P_COD_VARI)"), {2, "NOM_MAIL"});
    w.Enviar(QStringLiteral("JPEREZ"), 79123456);   // company 1 has no variable; company 2's null one is not read
    w.Sql(QStringLiteral("INSERT INTO NM_VARIG (COD_EMPR, COD_VARI, NOM_VARI) VALUES (:P_COD_EMPR, :P_COD_VARI, :P_NOM_VARI)"),
          {1, "NOM_MAIL", " Nómina Valdoria "});
    w.Enviar(QStringLiteral("JPEREZ"), 79123456);   // the settings file and the look-ups are read again
    rid::Application().Tag = 2;
    w.Enviar(QStringLiteral("JPEREZ"), 79123456);
    ASSERT_TRUE(smtp.WaitUntilIdle());
    const auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 3);
    EXPECT_EQ(mails[0].fromName, QStringLiteral("José Pérez Ñúñez"));
    EXPECT_EQ(mails[1].fromName, QStringLiteral("Nómina Valdoria"));
    EXPECT_EQ(mails[2].fromName, QStringLiteral("José Pérez Ñúñez"));
    // One connection and one login per notification, none kept between them.
    EXPECT_EQ(smtp.Events("connect").size(), 3);
    EXPECT_EQ(smtp.Events("auth").size(), 3);
    EXPECT_EQ(smtp.Events("quit").size(), 3);
    EXPECT_EQ(smtp.OpenConnections(), 0);
}

// The sender's mailbox is read once per mail, in the set-up: gone by then,
// nothing is sent.
TEST_P(CorreoTest, MailboxDataGoneByTheSetUpIsReportedNotSent)
{
    MailWorld w(GetParam());
    SmtpServer smtp;
    w.IniFor(smtp);
    int lookups = 0;
    // The hook runs before the read reaches the database, so the first users query already finds
    // the emptied columns. The count goes up only for texts that name GN_USUAR, and goes on
    // counting after the update, so a second look-up in the same mail would make it 2.
    w.Server().beforeFetch = [&](rid::AppServer& db, const QString& text) {
        if (text.contains(QLatin1String("GN_USUAR")) && ++lookups == 1) {
            QVariantList args{QVariantList{"UPDATE GN_USUAR SET USU_MBOX = '', PAS_MBOX = ''"}, QVariantList{}, QString()};
            db.Invoke(QStringLiteral("EjecutarSQL"), args);
        }
    };
    EXPECT_EQ(messageOf([&] { w.Enviar(QStringLiteral("JPEREZ"), 79123456); }),
              kConexion + "El Usuario JPEREZ no tiene asignados los datos de Mail Box.");
    EXPECT_EQ(lookups, 1);
    ASSERT_TRUE(smtp.WaitUntilIdle());
    EXPECT_TRUE(smtp.Messages().isEmpty());
    // The recipient is looked up after the sender's set-up, so a failure there must leave the
    // employees table unread.
    EXPECT_FALSE(w.Fetches().join('\n').contains("BI_EMPLE"));
}

// Every failure: the exact message the user sees (or its start, where the
// library's own detail follows), nothing delivered, no connection left open.
void usual(MailWorld& w, const SmtpServer& s) { w.IniFor(s); }

// The defaults describe a mail that would be delivered. Each row changes just what makes it fail,
// so a new row needs only its cause and the expected message.
struct FailureCase {
    const char* name = "";
    std::function<void(MailWorld&, const SmtpServer&)> settings = usual;
    SmtpServer::Options server = {};
    const char* usuario = "JPEREZ";
    double empleado = 79123456;
    QString message = {};
    bool exact = true;               // else: message is the start and `part` must occur too
    const char* part = "";
    // False for the rows without a usable server name, where the mail stops before the users table
    // is read.
    bool usersQueried = true;
    bool transactionStarted = false;   // MAIL FROM reached the server
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

SmtpServer::Options withCertificate(SmtpServer::Certificate c)
{
    SmtpServer::Options o;
    o.certificate = c;
    return o;
}
SmtpServer::Options withPassword(const char* p)
{
    SmtpServer::Options o;
    o.password = p;
    return o;
}
SmtpServer::Options refusing(const char* r)
{
    SmtpServer::Options o;
    o.refusedRecipients = {r};
    return o;
}
// Lets the server accept a login name with a line break in it. With the default user the login
// would be refused first, and the test would never reach the check of the sender address.
SmtpServer::Options withUser(const QString& u)
{
    SmtpServer::Options o;
    o.user = u;
    return o;
}
// Built from kConexion, so it must stay below it: globals of one source file are initialised in
// the order of their definition. The same holds for kFailures, which copies this string.
const QString kSinServidor = kConexion + QStringLiteral("No se encontró el Servidor de Correos, Verificar Textos.ini");
// Carries no kConexion prefix, since the recipient is checked after the set-up. The code comes as
// text, so the caller states exactly how the number must appear, as in "99.5".
QString sinCedula(const char* codigo)
{
    return QStringLiteral("La cédula: %1 no tiene parametrizado el campo Mail Box en el Maestro de Empleado.").arg(codigo) +
           kCR + QStringLiteral("Revise por favor.");
}

// Each name becomes part of a test name, so it must be unique and made of letters and digits. Some
// rows mark a boundary. With user and password both empty the mailbox counts as missing, while
// with one of them filled the login is tried and refused. "veinticinco" as port is read as 0,
// which the message shows as localhost:0. A lower-case "s" does not switch TLS on, and the mail
// then fails without a login in plain text.
const FailureCase kFailures[] = {
    {.name = "NoSettingsFile", .settings = [](MailWorld&, const SmtpServer&) {}, .message = kSinServidor,
     .usersQueried = false},
    {.name = "NoMailSection",
     .settings = [](MailWorld& w, const SmtpServer&) { w.Ini("[OTRA]\nSERVIDOR=localhost\n"); },
     .message = kSinServidor, .usersQueried = false},
    {.name = "BlankServer",
     .settings = [](MailWorld& w, const SmtpServer& s) { w.Ini(QString("[correo]\nservidor=   \nPORT=%1\n").arg(s.Port())); },
     .message = kSinServidor, .usersQueried = false},
    {.name = "UserWithoutMailbox", .usuario = "sinBuzon",
     .message = kConexion + "El Usuario sinBuzon no tiene asignados los datos de Mail Box."},
    {.name = "UnknownUser", .usuario = "NADIE",
     .message = kConexion + "El Usuario NADIE no tiene asignados los datos de Mail Box."},
    {.name = "ConnectionRefused",
     .settings = [](MailWorld& w, const SmtpServer&) { w.Ini(QString("[CORREO]\nSERVIDOR=127.0.0.1\nPORT=%1\nUSEASSL=S\n").arg(rid::test::ClosedPort())); },
     .message = kConexion + "No se pudo conectar con el servidor de correo 127.0.0.1:", .exact = false},
    {.name = "PortNotANumber",
     .settings = [](MailWorld& w, const SmtpServer& s) { w.Ini(QString("[CORREO]\nSERVIDOR=%1\nPORT=veinticinco\n").arg(s.Host())); },
     .message = kConexion + "No se pudo conectar con el servidor de correo localhost:0."},
    {.name = "UntrustedCertificate", .server = withCertificate(SmtpServer::Certificate::SelfSigned),
     .message = kConexion, .exact = false, .part = "no es de confianza"},
    {.name = "CertificateForAnotherName", .server = withCertificate(SmtpServer::Certificate::OtherName),
     .message = kConexion, .exact = false, .part = "no corresponde a su nombre"},
    {.name = "NoStartTls", .server = withCertificate(SmtpServer::Certificate::None), .message = kConexion,
     .exact = false, .part = "STARTTLS"},
    {.name = "LoginRefused", .server = withPassword("otra-clave"), .message = kConexion, .exact = false,
     .part = "rechazó el inicio de sesión"},
    {.name = "PasswordOnlyLogsInWithEmptyUser", .usuario = "SOLOCLAV", .message = kConexion, .exact = false,
     .part = "rechazó el inicio de sesión"},
    {.name = "UserOnlyLogsInWithEmptyPassword", .usuario = "SINCLAVE", .message = kConexion, .exact = false,
     .part = "rechazó el inicio de sesión"},
    {.name = "LowerCaseTlsFlagMeansPlainText",
     .settings = [](MailWorld& w, const SmtpServer& s) { w.Ini(QString("[CORREO]\nSERVIDOR=%1\nPORT=%2\nUSEASSL=s\n").arg(s.Host()).arg(s.Port())); },
     .message = kEnvio},
    {.name = "RefusedRecipient", .server = refusing("luis@empresa.test"), .message = kEnvio,
     .transactionStarted = true},
    {.name = "NullMailbox", .empleado = 1234567890123.0, .message = sinCedula("1234567890123")},
    {.name = "BlankMailbox", .empleado = 55, .message = sinCedula("55")},
    {.name = "NoEmployee", .empleado = 99.5, .message = sinCedula("99.5")},
    {.name = "RecipientInjection", .empleado = 66, .message = kEnvio},
    {.name = "UnparseableAddressList", .empleado = 88, .message = kEnvio},
    {.name = "GroupInsteadOfMailboxes", .empleado = 99, .message = kEnvio},
    {.name = "DisplayNameInjection", .usuario = "NOMBRECR", .message = kEnvio},
    {.name = "SenderInjection",
     .settings = [](MailWorld& w, const SmtpServer& s) {
         // The value is bound as a parameter, so its line break reaches the column unchanged.
         // Copied into MAIL FROM as it stands, it would add a recipient command of its own.
         w.Sql("UPDATE GN_USUAR SET USU_MBOX = :P_USU_MBOX WHERE COD_USUA = :P_COD_USUA",
               {"buzon@empresa.test\r\nRCPT TO:<x@otro.example>", "JPEREZ"});
         w.IniFor(s);
     },
     .server = withUser("buzon@empresa.test\r\nRCPT TO:<x@otro.example>"), .message = kEnvio},
};

class CorreoFailure : public testing::TestWithParam<std::tuple<QString, FailureCase>> {};

// Runs one row on one engine. Besides the message it checks how far the mail got: whether the
// users were read, whether MAIL FROM arrived, and that no message was accepted.
TEST_P(CorreoFailure, ReportsAndSendsNothing)
{
    const auto& [engine, c] = GetParam();
    MailWorld w(engine);
    SmtpServer smtp(c.server);
    // Comes after the server has started, because most settings need its port, and before the
    // mail, which reads the file.
    c.settings(w, smtp);
    const QString message = messageOf([&] { w.Enviar(QString::fromUtf8(c.usuario), c.empleado); });
    if (c.exact) {
        EXPECT_EQ(message, c.message);
    } else {
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.part))) << message.toStdString();
    }
    // Holds for every row, including those where the library's own detail is appended to the
    // message.
    EXPECT_FALSE(message.contains(kClaveMbox));
    EXPECT_EQ(w.QueriedUsers(), c.usersQueried);
    ASSERT_TRUE(smtp.WaitUntilIdle());
    EXPECT_TRUE(smtp.Messages().isEmpty());
    // True only for RefusedRecipient: MAIL FROM is accepted, then luis is refused. The empty
    // message list above shows that ana gets nothing either, so a mail goes to all its recipients
    // or to none.
    EXPECT_EQ(!smtp.Events("mail").isEmpty(), c.transactionStarted);
    for (const auto& e : smtp.Events("auth"))
        EXPECT_TRUE(e["tls"].toBool());
}

// Runs every row on every engine, with names such as sqlite_BlankServer.
INSTANTIATE_TEST_SUITE_P(Table, CorreoFailure, testing::Combine(rid::test::Engines(), testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                             return std::get<0>(info.param).toStdString() + "_" + std::get<1>(info.param).name;
                         });

// A press previews its mail, then sends it: while the press holds its
// mailboxes, the mail goes where its preview said, even when the masters
// change in between; any other mail reads them anew.
struct RetentionCase {
    const char* name;
    bool heldForTheSend;   // the press that previewed is still on when the mail goes
    double previewed;      // the employee of the preview
    double sent;           // the employee of the mail
    int mails;             // sent one after the other; the last one is checked
    QStringList recipients;
    const char* sender;
};

// The fixture's addresses of employee 79123456, and below them the one that replaces them between
// preview and mail. Which list arrives tells whether the mailboxes were kept or read again.
const QStringList kPreviewed{"ana@empresa.test", "luis@empresa.test"};
const QStringList kChanged{"nueva@empresa.test"};

// Employee 77 has the same two addresses as 79123456, so in the third row only the changed address
// can reveal that the other employee's preview was wrongly used. In the last row the first mail
// uses up the preview and the second, the one checked, has to read the new data.
const RetentionCase kRetention[] = {
    {"ThePressesMailGoesWhereItsPreviewSaid", true, 79123456, 79123456, 1, kPreviewed, "José Pérez Ñúñez"},
    {"AnEndedPressesPreviewServesNoLaterMail", false, 79123456, 79123456, 1, kChanged, "Nómina Nueva"},
    {"APreviewOfAnotherEmployeeIsNotUsed", true, 77, 79123456, 1, kChanged, "Nómina Nueva"},
    {"APreviewServesOneMailOnly", true, 79123456, 79123456, 2, kChanged, "Nómina Nueva"},
};

class CorreoRetention : public testing::TestWithParam<std::tuple<QString, RetentionCase>> {};

TEST_P(CorreoRetention, SendsToTheMailboxesItShouldRead)
{
    const auto& [engine, c] = GetParam();
    MailWorld w(engine);
    SmtpServer smtp;
    w.IniFor(smtp);
    // Alters both things a preview holds on to, the recipients and the sender's name. The update
    // has no WHERE, so it reaches every employee, whichever one a row previews or mails. Users are
    // left alone, which is why the login stays the same in all rows.
    const auto change = [&] {
        w.Sql(QStringLiteral("UPDATE BI_EMPLE SET BOX_MAIL = :P_BOX_MAIL"), {kChanged.first()});
        w.Sql(QStringLiteral("INSERT INTO NM_VARIG (COD_EMPR, COD_VARI, NOM_VARI) VALUES (:P_COD_EMPR, :P_COD_VARI, "
                             ":P_NOM_VARI)"),
              {1, "NOM_MAIL", "Nómina Nueva"});
    };
    {
        // An optional, so that the press can end early through reset(). Otherwise it lasts to the
        // end of this block, past the mails but before the world whose module it was given.
        std::optional<TDtmCorreo::TRetencion> press(std::in_place, w.Correo());
        const TVistaCorreo preview = w.Correo().VistaCorreo(QStringLiteral("JPEREZ"), QStringLiteral("Asunto"),
                                                            QStringLiteral("Cuerpo"), 1, c.previewed);
        if (c.previewed == 79123456) {
            EXPECT_EQ(preview.Destinatarios, kPreviewed);
        }
        // Has to come after the preview and before the mails; otherwise both would see the same
        // data and the rows could not differ.
        change();
        if (!c.heldForTheSend)
            press.reset();
        for (int i = 0; i < c.mails; ++i)
            w.Enviar(QStringLiteral("JPEREZ"), c.sent);
    }
    ASSERT_TRUE(smtp.WaitUntilIdle());
    const auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), c.mails);
    EXPECT_EQ(mails.last().rcptTos, c.recipients);
    EXPECT_EQ(mails.last().fromName, QString::fromUtf8(c.sender));
    EXPECT_EQ(mails.last().login, kUsuarioMbox);
}

INSTANTIATE_TEST_SUITE_P(Table, CorreoRetention, testing::Combine(rid::test::Engines(), testing::ValuesIn(kRetention)),
                         [](const auto& info) {
                             return std::get<0>(info.param).toStdString() + "_" + std::get<1>(info.param).name;
                         });

// The Exchange switch as the settings file sets it.
struct ExchangeCase {
    const char* name;
    const char* line;        // the settings line, or "" for none
    const char* mechanism;
};

// Takes no engine parameter: the switch comes from the settings file, so running it on one
// database is enough.
class CorreoExchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(CorreoExchange, ChoosesTheLoginMechanism)
{
    MailWorld w(QStringLiteral("sqlite"));
    SmtpServer smtp;
    w.IniFor(smtp, QString::fromUtf8(GetParam().line));
    w.Enviar(QStringLiteral("JPEREZ"), 79123456);
    ASSERT_TRUE(smtp.WaitUntilIdle());
    ASSERT_EQ(smtp.Messages().size(), 1);
    for (const auto& e : smtp.Events("auth"))
        EXPECT_EQ(e["mechanism"].toString(), GetParam().mechanism);
}

// Just "S" in upper case and an empty value choose LOGIN. A missing line counts as "N", so leaving
// the key out and leaving its value empty give opposite results.
INSTANTIATE_TEST_SUITE_P(Table, CorreoExchange, testing::Values(
    ExchangeCase{"Missing", "", "PLAIN"},
    ExchangeCase{"N", "USEAEXCHANGE=N\n", "PLAIN"},
    ExchangeCase{"LowerS", "USEAEXCHANGE=s\n", "PLAIN"},
    ExchangeCase{"S", "USEAEXCHANGE=S\n", "LOGIN"},
    ExchangeCase{"Empty", "USEAEXCHANGE=\n", "LOGIN"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hung server ends the wait with the time-out of the settings, under the
// set-up's prefix; once it is back, the user's retry delivers the mail.
TEST(CorreoTimeOut, HungServerEndsInTheTimeOutAndTheRetryIsDelivered)
{
    MailWorld w(QStringLiteral("sqlite"));
    SmtpServer smtp;
    w.IniFor(smtp);
    qputenv("RIDODARA_SMTP_TIMEOUT", "1");
    smtp.Freeze();
    EXPECT_EQ(messageOf([&] { w.Enviar(QStringLiteral("JPEREZ"), 79123456); }),
              kConexion + QStringLiteral("Tiempo de espera agotado: el servidor de correo localhost:%1 no respondió en 1 s.")
                              .arg(smtp.Port()));
    smtp.Thaw();
    w.Enviar(QStringLiteral("JPEREZ"), 79123456);
    // MailWorld does not clear this variable, so without this line the short limit would stay for
    // later tests in the process.
    qunsetenv("RIDODARA_SMTP_TIMEOUT");
    ASSERT_TRUE(smtp.WaitUntilIdle());
    // One message for two attempts: the one that timed out must not be delivered late once the
    // server goes on.
    EXPECT_EQ(smtp.Messages().size(), 1);
}

// The values break the rule in different ways: a word, zero, a negative number, a fraction and a
// number above 3600. The message repeats each as it was written, so "1.5" must not appear rounded.
TEST(CorreoTimeOut, SettingThatIsNotSecondsIsReportedBeforeConnecting)
{
    MailWorld w(QStringLiteral("sqlite"));
    SmtpServer smtp;
    w.IniFor(smtp);
    for (const char* value : {"diez", "0", "-5", "1.5", "99999"}) {
        qputenv("RIDODARA_SMTP_CONNECT_TIMEOUT", value);
        EXPECT_EQ(messageOf([&] { w.Enviar(QStringLiteral("JPEREZ"), 79123456); }),
                  kConexion + QStringLiteral("El valor de RIDODARA_SMTP_CONNECT_TIMEOUT no es válido: «%1»; debe ser "
                                             "un número entero de segundos entre 1 y 3600.")
                                  .arg(QString::fromLatin1(value)));
    }
    qunsetenv("RIDODARA_SMTP_CONNECT_TIMEOUT");
    ASSERT_TRUE(smtp.WaitUntilIdle());
    // The server was reachable all along, so an empty list shows that the value is checked before
    // a connection is opened.
    EXPECT_TRUE(smtp.Events("connect").isEmpty());
}

// TEST_P bodies run only through an instantiation. The suites with tables have their own above;
// this one gives CorreoTest its engines.
RID_INSTANTIATE_FOR_ENGINES(CorreoTest);

} // namespace
