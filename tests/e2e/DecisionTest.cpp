// Approving and rejecting requests through the review screen's buttons, end
// to end: real database (both engines), reference integration server,
// aiosmtpd, PAM through pam_wrapper, widgets on the offscreen platform.
#include "DecisionEnv.h"

#include "DBControls.h"
#include "DNmTeben.h"
#include "Exceptions.h"
#include "Mtomclientlibrary.h"
#include "UNmTeben.h"
#include "UUsuario.h"

#include <QLineEdit>

#include <QFrame>
#include <QPushButton>
#include <gtest/gtest.h>
#include <functional>

namespace ride2e {
namespace {

const QString kCaption = QStringLiteral("Solicitudes Subsidio Familiar");
const QString kMailOk = QStringLiteral("Correo Enviado Exitosamente|Solicitudes Subsidio Familiar|64");
const QString kSinWindows = QStringLiteral(
    "Usted no tiene asociado su usario de windows, por favor contactar al administrador del sistema.");

QString BoxOf(const QString& text, int flags) { return QStringLiteral("%1|%2|%3").arg(text, kCaption).arg(flags); }

// The message the client gives when the integration server is down, for a
// load (approval) or a removal (rejection).
QString ClientErrorWhenDown(DecisionEnv& env, int caseNo, bool load)
{
    THTTPrioClientObject client;
    client.RequestContext.CompanyCode = env.Req(caseNo).company;
    client.RequestContext.EmployeeCode = env.Key(caseNo).employee;
    client.RequestContext.RecordNumber = caseNo;
    client.RequestContext.ProgramCode = QStringLiteral("ZNmBensf");
    client.RequestContext.WindowsUser = kWindowsUser;
    client.RequestContext.WindowsPassword = kWindowsPassword;
    try {
        if (load)
            client.LoadInIntegrationServer(QByteArray("x"), env.Form().gStNomWebse);
        else
            client.DeleteFileByKey(env.Form().gStNomWebse);
    } catch (const std::exception& e) {
        return rid::MessageOf(e);
    }
    return QStringLiteral("<the server answered>");
}

QString ListErrorOfNoSelection(DecisionEnv& env)
{
    try {
        env.Form().DBRgpTipSoli->SelectedCaption();
    } catch (const rid::EListError& e) {
        return e.Message();
    }
    return QStringLiteral("<a caption was selected>");
}

bool ButtonsEnabled(DecisionEnv& env) { return env.Form().BitBtnAprobar->isEnabled() || env.Form().BitBtnRechazo->isEnabled(); }

class DecisionTest : public ::testing::TestWithParam<QString> {
protected:
    DecisionEnv::Options Opts(int company = 1, const QString& user = QStringLiteral("RRHH01")) const
    {
        DecisionEnv::Options o;
        o.engine = GetParam();
        o.company = company;
        o.user = user;
        return o;
    }
};

// --- Approval of each kind of request ---

struct Kind {
    int caseNo;
    int company;
    QString subject;
    QString indInac;   // the beneficiary row's IND_INAC afterwards
    QString biFamil;   // LOC_FAMI/CAS_CONT afterwards
    int newBensfRows;  // rows of NM_BENSF added
};

void ApproveOne(const DecisionEnv::Options& options, const Kind& k)
{
    DecisionEnv env(options);
    env.GoTo(k.caseNo);
    ASSERT_TRUE(env.Form().BitBtnAprobar->isEnabled());
    env.View();
    ASSERT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    const Snapshot before = env.Take(k.caseNo);
    ASSERT_TRUE(before.localFile && before.upload);

    env.Approve();

    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Confirmations(), 1);
    EXPECT_EQ(env.credentialShows, 1);
    EXPECT_EQ(env.Server().transactionCodes, QList<int>({0, 1}));
    EXPECT_TRUE(env.panelSeenPainted);
    EXPECT_FALSE(env.Form().PnlAprobacion->isVisible());
    EXPECT_EQ(env.Boxes(), QStringList{kMailOk});
    EXPECT_FALSE(ButtonsEnabled(env));

    const Snapshot after = env.Take(k.caseNo);
    EXPECT_EQ(after.estSoli, QStringLiteral("A"));
    EXPECT_EQ(after.wfNhtar, before.wfNhtar + QStringList{QStringLiteral("2")});
    EXPECT_EQ(after.biFamil, k.biFamil);
    EXPECT_EQ(after.nmBensf.size(), before.nmBensf.size() + k.newBensfRows) << after;
    EXPECT_TRUE(after.indInac.contains(k.indInac)) << after;
    EXPECT_FALSE(after.localFile);
    EXPECT_FALSE(after.upload);
    EXPECT_EQ(env.Integration().Settled(env.Key(k.caseNo)), env.Document(k.caseNo));
    const QJsonObject info = env.Integration().SettledInfo(env.Key(k.caseNo));
    EXPECT_EQ(info.value(QStringLiteral("user")).toString(), kWindowsUser);
    EXPECT_EQ(info.value(QStringLiteral("flowCode")).toInt(), 800);
    EXPECT_EQ(info.value(QStringLiteral("caseNumber")).toInt(), k.caseNo);

    const auto mails = env.Mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].subject, k.subject);
    EXPECT_EQ(mails[0].fromAddress, QStringLiteral("rrhh01@demo.local"));
    EXPECT_TRUE(mails[0].tls);
    EXPECT_FALSE(mails[0].body.trimmed().isEmpty());
}

TEST_P(DecisionTest, ApprovesEachKindOfRequest)
{
    const Kind kinds[] = {
        {1001, 1, QStringLiteral("Solicitud Primera Vez"), QStringLiteral("A"), QStringLiteral("1/1001"), 1},
        {1002, 1, QStringLiteral("Solicitud Ratificación"), QStringLiteral("A"), QStringLiteral("3/1002"), 0},
        {2003, 2, QStringLiteral("Solicitud Cancelación"), QStringLiteral("C"), QStringLiteral("5/2003"), 0},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.caseNo);
        ApproveOne(Opts(k.company), k);
    }
}

// --- Rejection with an observation ---

TEST_P(DecisionTest, RejectsWithTheObservation)
{
    DecisionEnv env(Opts());
    const QString motivo = QStringLiteral("Falta el registro civil del beneficiario");
    env.GoTo(1001);
    env.View();
    const Snapshot before = env.Take(1001);
    env.TypeObservation(motivo);

    env.Reject();

    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_TRUE(env.Server().transactionCodes.isEmpty());
    EXPECT_TRUE(env.panelSeenPainted);
    EXPECT_FALSE(env.Form().PnlAprobacion->isVisible());
    EXPECT_EQ(env.Boxes(), QStringList{kMailOk});
    EXPECT_FALSE(ButtonsEnabled(env));

    Snapshot expected = before;
    expected.estSoli = QStringLiteral("R");
    expected.obsErva = motivo;
    expected.wfNhtar << QStringLiteral("3");
    expected.upload = false;
    expected.localFile = false;
    expected.mails = 1;
    EXPECT_EQ(env.Take(1001), expected);
    const auto mails = env.Mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].subject, QStringLiteral("Solicitud Primera Vez"));
    EXPECT_TRUE(mails[0].body.contains(motivo)) << mails[0].body.toStdString();
}

// --- Everything that stops a decision ---

enum class Action { Approve, Reject };

struct Failure {
    const char* name;
    Action action;
    int caseNo;
    bool view;
    QString observation;
    std::function<void(DecisionEnv&)> prepare;
    // The one error shown (empty: none), computed once the screen is ready.
    std::function<QString(DecisionEnv&)> error;
    int confirmations;
    QList<int> transactions;
    int credentialShows;
    // What the decision leaves changed (nothing when empty), and the
    // beneficiary rows it adds.
    std::function<void(Snapshot&)> changes;
    int addedBensf;
};

void FailOne(const DecisionEnv::Options& options, const Failure& f);

TEST_P(DecisionTest, EveryGuardAndFailureEndsAsWritten)
{
    const QString obs = QStringLiteral("No cumple los requisitos");
    auto fixed = [](const QString& text) { return [text](DecisionEnv&) { return text; }; };
    auto noAnswer = [](DecisionEnv& e) { e.confirmAnswer = rid::mrNo; };
    auto serverDown = [](DecisionEnv& e) { e.Integration().Stop(); };
    auto step = [](const char* code) { return [code](Snapshot& s) { s.wfNhtar << QString::fromLatin1(code); }; };
    const Failure failures[] = {
        {"not the responsible, approve", Action::Approve, 1004, true, {}, {},
         fixed(QStringLiteral("Usted no esta autorizado para aprobar esta solicitud.")), 0, {}, 0, {}, 0},
        {"not the responsible, reject", Action::Reject, 1004, true, obs, {},
         fixed(QStringLiteral("Usted no esta autorizado para Rechazar esta solicitud.")), 0, {}, 0, {}, 0},
        {"not viewed, approve", Action::Approve, 1001, false, {}, {},
         fixed(QStringLiteral("No ha visualizado el archivo por favor verifique...")), 0, {}, 0, {}, 0},
        {"not viewed, reject", Action::Reject, 1001, false, obs, {},
         fixed(QStringLiteral("No ha visualizado el archivo por favor verifique...")), 0, {}, 0, {}, 0},
        {"answered No, approve", Action::Approve, 1001, true, {}, noAnswer, fixed({}), 1, {}, 0, {}, 0},
        {"answered No, reject", Action::Reject, 1001, true, obs, noAnswer, fixed({}), 1, {}, 0, {}, 0},
        {"null observation", Action::Reject, 1001, true, {}, {},
         fixed(QStringLiteral("Debe Escribir alguna observación Por Favor Verifique...")), 1, {}, 0, {}, 0},
        // The undo comes after the commit: the approval's rows stay and the
        // request stays "T".
        {"completion fails after the confirm, approve", Action::Approve, 1001, true, {}, serverDown,
         [](DecisionEnv& e) { return QStringLiteral("Error en la transacion ") + ClientErrorWhenDown(e, 1001, true); }, 1,
         {0, 1, 2}, 1,
         [](Snapshot& s) {
             s.wfNhtar << QStringLiteral("2");
             s.biFamil = QStringLiteral("1/1001");
         },
         1},
        {"completion fails, reject", Action::Reject, 1001, true, obs, serverDown,
         // The local copy goes before the server's removal fails.
         [](DecisionEnv& e) { return ClientErrorWhenDown(e, 1001, false); }, 1, {}, 1,
         [](Snapshot& s) {
             s.wfNhtar << QStringLiteral("3");
             s.localFile = false;
         },
         0},
        {"confirm answers 0", Action::Approve, 1001, true, {}, [](DecisionEnv& e) { e.VetoCommit(1001); }, fixed({}), 1,
         {0, 1}, 0, {}, 0},
        {"unknown request kind, approve", Action::Approve, 1005, true, {}, {},
         [](DecisionEnv& e) { return QStringLiteral("Error en la transacion ") + ListErrorOfNoSelection(e); }, 1,
         {0, 1, 2}, 0, step("2"), 0},
        {"unknown request kind, reject", Action::Reject, 1005, true, obs, {},
         [](DecisionEnv& e) { return ListErrorOfNoSelection(e); }, 1, {}, 0, step("3"), 0},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        FailOne(Opts(), f);
    }
}

void FailOne(const DecisionEnv::Options& options, const Failure& f)
{
    DecisionEnv env(options);
    env.GoTo(f.caseNo);
    if (f.view)
        env.View();
    if (!f.observation.isEmpty())
        env.TypeObservation(f.observation);
    const Snapshot before = env.Take(f.caseNo);
    if (f.prepare)
        f.prepare(env);
    const QString error = f.error(env);
    env.dialogs.clear();

    f.action == Action::Approve ? env.Approve() : env.Reject();

    EXPECT_EQ(env.Errors(), error.isEmpty() ? QStringList() : QStringList{error});
    EXPECT_EQ(env.Confirmations(), f.confirmations);
    EXPECT_TRUE(env.Boxes().isEmpty()) << env.Boxes().join(u'\n').toStdString();
    EXPECT_EQ(env.Server().transactionCodes, f.transactions);
    EXPECT_EQ(env.credentialShows, f.credentialShows);
    // The wait panel comes up once the guards have passed.
    EXPECT_EQ(env.panelShows, f.changes || !f.transactions.isEmpty() ? 1 : 0);
    EXPECT_FALSE(env.Form().PnlAprobacion->isVisible());
    EXPECT_TRUE(env.Form().BitBtnAprobar->isEnabled()) << "the request stays decidable";

    env.Integration().Start();
    Snapshot expected = before;
    if (f.changes)
        f.changes(expected);
    const Snapshot after = env.Take(f.caseNo);
    ASSERT_EQ(after.nmBensf.size(), before.nmBensf.size() + f.addedBensf) << after;
    if (f.addedBensf) {
        expected.nmBensf = after.nmBensf;
        expected.indInac = after.indInac;
    }
    EXPECT_EQ(after, expected);
}

// --- The credential step ---

TEST_P(DecisionTest, AsksForTheOsPasswordOnlyUntilOneIsAccepted)
{
    DecisionEnv env(Opts());

    // Cancelled: the approval's data stays confirmed, nothing else happens.
    env.acceptCredentials = false;
    env.GoTo(1002);
    env.View();
    const Snapshot before = env.Take(1002);
    env.Approve();
    EXPECT_EQ(env.credentialShows, 1);
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_TRUE(env.Boxes().isEmpty());
    const Snapshot cancelled = env.Take(1002);
    EXPECT_EQ(cancelled.estSoli, QStringLiteral("T"));
    EXPECT_TRUE(cancelled.upload && cancelled.localFile && !cancelled.settled);
    EXPECT_EQ(cancelled.mails, 0);
    EXPECT_EQ(cancelled.wfNhtar, before.wfNhtar + QStringList{QStringLiteral("2")});
    EXPECT_TRUE(env.Form().BitBtnAprobar->isEnabled() && env.Form().BitBtnRechazo->isEnabled());
    EXPECT_TRUE(env.Form().gStPass.isEmpty());

    // Still decidable (a second approval step of the same case would repeat
    // the step's key, so it is rejected); asked again, accepted.
    env.acceptCredentials = true;
    env.TypeObservation(QStringLiteral("Documento ilegible"));
    env.Reject();
    EXPECT_EQ(env.credentialShows, 2);
    EXPECT_EQ(env.Take(1002).estSoli, QStringLiteral("R"));
    EXPECT_EQ(env.Form().gStPass, kWindowsPassword);
    EXPECT_TRUE(FrmUsuario->EdtPass->text().isEmpty()) << "the form keeps the only copy";

    // Accepted once: never asked again.
    env.GoTo(1001);
    env.View();
    env.Approve();
    EXPECT_EQ(env.credentialShows, 2);
    EXPECT_EQ(env.Take(1001).estSoli, QStringLiteral("A"));
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Mails().size(), 2);
}

TEST_P(DecisionTest, UserWithoutOsAccountIsToldAtEveryDecision)
{
    // RRHH02 has no USU_WIND and is the responsible of case 1004.
    DecisionEnv env(Opts(1, QStringLiteral("RRHH02")));
    env.GoTo(1004);
    env.View();
    env.Approve();
    env.TypeObservation(QStringLiteral("Sin soporte"));
    env.Reject();
    EXPECT_EQ(env.Errors(), (QStringList{QStringLiteral("Error en la transacion ") + kSinWindows, kSinWindows}));
    EXPECT_EQ(env.Server().transactionCodes, QList<int>({0, 1, 2}));
    EXPECT_EQ(env.credentialShows, 0);
    const Snapshot s = env.Take(1004);
    EXPECT_EQ(s.estSoli, QStringLiteral("T"));
    EXPECT_EQ(s.mails, 0);
    EXPECT_TRUE(s.upload && s.localFile);
}

// --- The mail and the load status do not stop the decision ---

TEST_P(DecisionTest, MailFailureIsReportedAndTheStateStored)
{
    // The employee of case 1003 has no mailbox.
    DecisionEnv env(Opts());
    env.GoTo(1003);
    env.View();
    env.Approve();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Boxes(), QStringList{BoxOf(QStringLiteral("Error en envio de correo") +
                                                 QStringLiteral("La cédula: 52300400 no tiene parametrizado el campo "
                                                                "Mail Box en el Maestro de Empleado.\rRevise por favor."),
                                             16)});
    const Snapshot s = env.Take(1003);
    EXPECT_EQ(s.estSoli, QStringLiteral("A"));
    EXPECT_EQ(s.mails, 0);
    EXPECT_FALSE(s.upload || s.localFile);
}

TEST_P(DecisionTest, RefusedLoadKeepsBothCopiesAndGoesOn)
{
    DecisionEnv env(Opts());
    env.Integration().SetRefuseLoads(true);
    env.GoTo(1001);
    env.View();
    env.Approve();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Boxes(), QStringList{kMailOk});
    const Snapshot s = env.Take(1001);
    EXPECT_EQ(s.estSoli, QStringLiteral("A"));
    EXPECT_TRUE(s.upload && s.localFile);
    EXPECT_FALSE(s.settled);
    EXPECT_EQ(s.mails, 1);
}

RID_INSTANTIATE_FOR_ENGINES(DecisionTest);

} // namespace
} // namespace ride2e
