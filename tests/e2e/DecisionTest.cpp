// Approving and rejecting requests through the review screen's buttons, end
// to end: real database (both engines), reference integration server,
// aiosmtpd, PAM through pam_wrapper, widgets on the offscreen platform.
#include "DecisionEnv.h"
#include "TextosSistema.h"

#include "DBControls.h"
#include "DNmTeben.h"
#include "Exceptions.h"
#include "Mtomclientlibrary.h"
#include "UNmTeben.h"
#include "UUsuario.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <QFrame>
#include <QPushButton>
#include <gtest/gtest.h>
#include <functional>

namespace ride2e {
namespace {

// The caption BoxOf puts in an expected box. kMailOk below spells the same caption out in full, so
// the two must change together.
const QString kCaption = QStringLiteral("Solicitudes Subsidio Familiar");
const QString kMailOk = QStringLiteral("Correo Enviado Exitosamente|Solicitudes Subsidio Familiar|64");
const QString kNoVisualizado = QStringLiteral("No ha visualizado el archivo por favor verifique...");
const QString kSinObservacion = QStringLiteral("Debe Escribir alguna observación Por Favor Verifique...");
const QString kSinWindows = QStringLiteral(
    "Usted no tiene asociado su usario de windows, por favor contactar al administrador del sistema.");

// Gives the form DecisionEnv::Boxes returns, "text|caption|flags": text "x" with flags 16 becomes
// "x|Solicitudes Subsidio Familiar|16".
QString BoxOf(const QString& text, int flags) { return QStringLiteral("%1|%2|%3").arg(text, kCaption).arg(flags); }

// The message the client gives when the integration server is down, for a
// load (approval) or a removal (rejection).
QString ClientErrorWhenDown(DecisionEnv& env, int caseNo, bool load)
{
    // Gets the expected text by making the module's own client fail against the stopped server, so
    // no wording of libcurl is written into the tests. The integration server must already be
    // stopped when this is called, and the list must stand on a request, since the key and the
    // form's gStNomWebse are read from env.
    THTTPrioClientObject client;
    client.RequestContext.CompanyCode = env.Req(caseNo).company;
    client.RequestContext.EmployeeCode = env.Key(caseNo).employee;
    client.RequestContext.RecordNumber = caseNo;
    client.RequestContext.ProgramCode = QStringLiteral("ZNmBensf");
    client.RequestContext.WindowsUser = kWindowsUser;
    client.RequestContext.WindowsPassword = kWindowsPassword;
    try {
        // The failing call has to be of the same sort as the decision's, because its message
        // becomes part of the expected error: a load for an approval, a removal for a rejection.
        // One byte is enough as content, as the call is expected to fail.
        if (load)
            client.LoadInIntegrationServer(QByteArray("x"), env.Form().gStNomWebse);
        else
            client.DeleteFileByKey(env.Form().gStNomWebse);
    } catch (const std::exception& e) {
        // As the clerk reads it: libcurl's English given in Spanish.
        return TextoEnEspanol(rid::MessageOf(e));
    }
    // Reached when no exception came, which means the server was up. The marker matches no message
    // of the module, so the caller's comparison fails and shows the reason in its output.
    return QStringLiteral("<the server answered>");
}

// True when either button is enabled, so EXPECT_FALSE on it proves that both are disabled.
bool ButtonsEnabled(DecisionEnv& env) { return env.Form().BitBtnAprobar->isEnabled() || env.Form().BitBtnRechazo->isEnabled(); }

// The parameter is the database engine's name, so each test runs once per engine it is
// instantiated for. There is no SetUp: a test builds its own DecisionEnv, often one per case of a
// loop, so that decided requests, vetoes and stopped servers do not reach the next case.
class DecisionTest : public ::testing::TestWithParam<QString> {
protected:
    // Test bodies take their options from here rather than building them by hand. Without GetParam
    // the engine would stay at the default "sqlite" and the PostgreSQL run would repeat the SQLite
    // one.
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
    // Together with company this picks the request: the module is loaded for one company, so a
    // case of company 2 needs Opts(2).
    int caseNo;
    int company;
    // The expected mail subject, which differs with the kind of request.
    QString subject;
    QString indInac;   // the beneficiary row's IND_INAC afterwards
    QString biFamil;   // LOC_FAMI/CAS_CONT afterwards
    // 1 for a first-time request, which adds a beneficiary row; 0 for a ratification or
    // cancellation, which leaves the number of rows as it was.
    int newBensfRows;  // rows of NM_BENSF added
};

// A function of its own returning void, as ASSERT_ macros need. A failed ASSERT_ leaves this one
// request and the caller's loop goes on with the next kind.
void ApproveOne(const DecisionEnv::Options& options, const Kind& k)
{
    DecisionEnv env(options);
    env.GoTo(k.caseNo);
    ASSERT_TRUE(env.Form().BitBtnAprobar->isEnabled());
    env.View();
    ASSERT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    // Taken after View, so that both copies of the document are known to exist. Otherwise their
    // absence after the approval would prove nothing.
    const Snapshot before = env.Take(k.caseNo);
    ASSERT_TRUE(before.localFile && before.upload);

    env.Approve();

    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Confirmations(), 1);
    EXPECT_EQ(env.credentialShows, 1);
    // The decision's transaction, the mail taken for sending, the new state.
    EXPECT_EQ(env.Server().transactionCodes, QList<int>({0, 1, 0, 1, 0, 1}));
    EXPECT_TRUE(env.panelSeenPainted);
    EXPECT_FALSE(env.Form().PnlAprobacion->isVisible());
    EXPECT_EQ(env.Boxes(), QStringList{kMailOk});
    EXPECT_FALSE(ButtonsEnabled(env));

    const Snapshot after = env.Take(k.caseNo);
    // Three marks of the module's record in the order TIP_DECI, IND_DOCU, IND_CORR: approved,
    // document dealt with, mail sent. An approval that stopped before its document was loaded
    // reads "ANN" instead.
    EXPECT_EQ(after.decision, QStringLiteral("ASS"));
    EXPECT_EQ(after.estSoli, QStringLiteral("A"));
    // The earlier steps stay and exactly one with state 2 is added: a request with {"1"} ends with
    // {"1", "2"}.
    EXPECT_EQ(after.wfNhtar, before.wfNhtar + QStringList{QStringLiteral("2")});
    EXPECT_EQ(after.biFamil, k.biFamil);
    EXPECT_EQ(after.nmBensf.size(), before.nmBensf.size() + k.newBensfRows) << after;
    // Checked with contains, because the beneficiary may have other rows and this test states only
    // what one of them must hold afterwards.
    EXPECT_TRUE(after.indInac.contains(k.indInac)) << after;
    EXPECT_FALSE(after.localFile);
    EXPECT_FALSE(after.upload);
    // Compares the bytes: what the server settled must be the very document the applicant
    // uploaded, not just some file under the same key.
    EXPECT_EQ(env.Integration().Settled(env.Key(k.caseNo)), env.Document(k.caseNo));
    const QJsonObject info = env.Integration().SettledInfo(env.Key(k.caseNo));
    EXPECT_EQ(info.value(QStringLiteral("user")).toString(), kWindowsUser);
    EXPECT_EQ(info.value(QStringLiteral("flowCode")).toInt(), 800);
    EXPECT_EQ(info.value(QStringLiteral("caseNumber")).toInt(), k.caseNo);

    const auto mails = env.Mails();
    // ASSERT_ rather than EXPECT_, since the lines after it index mails[0], which must not happen
    // on an empty list.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].subject, k.subject);
    EXPECT_EQ(mails[0].fromAddress, QStringLiteral("rrhh01@demo.local"));
    // Holds because Options::smtpTls is true by default and Opts leaves it so.
    EXPECT_TRUE(mails[0].tls);
    EXPECT_FALSE(mails[0].body.trimmed().isEmpty());
}

TEST_P(DecisionTest, ApprovesEachKindOfRequest)
{
    // One request of each valid kind. The third belongs to company 2, which is why the company
    // travels in the table and into Opts.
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
    // The text must be there before the button is pressed: a rejection with a null or blank
    // observation is refused before the confirmation question.
    env.TypeObservation(motivo);

    env.Reject();

    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    // The codes are those of DBManageTransaction: 0 begins and 1 commits, so this is three
    // committed transactions, the same as for an approval: the decision, the taking of the mail,
    // and the new state.
    EXPECT_EQ(env.Server().transactionCodes, QList<int>({0, 1, 0, 1, 0, 1}));
    EXPECT_TRUE(env.panelSeenPainted);
    EXPECT_FALSE(env.Form().PnlAprobacion->isVisible());
    EXPECT_EQ(env.Boxes(), QStringList{kMailOk});
    EXPECT_FALSE(ButtonsEnabled(env));

    // The expected state starts as a copy of the earlier one and names just the differences.
    // Comparing whole snapshots therefore also proves what a rejection must leave alone: the
    // beneficiary rows, the family row and the absence of a settled document.
    Snapshot expected = before;
    expected.estSoli = QStringLiteral("R");
    expected.obsErva = motivo;
    expected.wfNhtar << QStringLiteral("3");
    // A rejection discards the uploaded document without settling it, so upload turns false while
    // settled keeps its earlier value.
    expected.upload = false;
    expected.localFile = false;
    expected.mails = 1;
    expected.decision = QStringLiteral("RSS");
    EXPECT_EQ(env.Take(1001), expected);
    const auto mails = env.Mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].subject, QStringLiteral("Solicitud Primera Vez"));
    EXPECT_TRUE(mails[0].body.contains(motivo)) << mails[0].body.toStdString();
}

// --- Everything that stops a decision, and the reviewer's next step ---

enum class Action { Approve, Reject };

// Builds the message for a decision that is stored but not finished. The participle agrees with
// the noun by its article: "La aprobación" gives "registrada", "El rechazo" gives "registrado".
// All five texts go in with one arg call, so a percent sign inside the error text is not taken for
// a placeholder.
QString Pending(const QString& what, const QString& left, const QString& error, const QString& action)
{
    return QStringLiteral("%1 de la solicitud quedó %2, pero falta terminarla (%3): %4 Pulse \"%5\" de nuevo para "
                          "terminarla.")
        .arg(what, what.startsWith(u'L') ? QStringLiteral("registrada") : QStringLiteral("registrado"), left, error,
             action);
}
// The remaining steps in the order they run. All three are named when the first one fails; when
// just the last is refused, the message names "guardar el estado de la solicitud" alone.
const QString kAllLeft = QStringLiteral(
    "asentar el documento en el servidor de integración, enviar el correo, guardar el estado de la solicitud");

// One row of the failure table. The defaults describe a viewed request whose confirmation is
// answered and where nothing is written, so a row names just what differs. Designated initializers
// must follow the order of declaration, so a new field has to be placed with that in mind.
struct Failure {
    const char* name;
    Action action;
    int caseNo;
    bool view = true;
    QString observation{};
    std::function<void(DecisionEnv&)> prepare{};
    // The one error shown (empty: none), computed once the screen is ready;
    // with errorIsPrefix only its beginning is compared.
    std::function<QString(DecisionEnv&)> error{};
    // Needed where the message ends in text from the database engine, which is not the same on
    // SQLite and PostgreSQL.
    bool errorIsPrefix = false;
    // 0 marks a check made before the question is asked; 1 means the reviewer was asked, whatever
    // the answer.
    int confirmations = 1;
    // The expected codes in order: 0 begins, 1 commits, 2 rolls back. Empty also means that the
    // wait panel must not have come up.
    QList<int> transactions{};
    // 0 for whatever ends before the password is asked for, including an answer of No; 1 from that
    // point on.
    int credentialShows = 0;
    QStringList boxes{};
    // What the decision leaves changed (nothing when empty), and the
    // beneficiary rows it adds.
    std::function<void(Snapshot&)> changes{};
    // Only the number of new rows is stated here; FailOne takes their contents from the state it
    // finds.
    int addedBensf = 0;
    // Undoes the fault; then the same command, pressed again (after a new
    // "Visualizar" when retryViews), finishes the decision.
    std::function<void(DecisionEnv&)> restore{};
    bool retryViews = false;
};

void FailOne(const DecisionEnv::Options& options, const Failure& f);

TEST_P(DecisionTest, EveryGuardAndFailureEndsAsWrittenAndTheRequestCanBeFinished)
{
    const QString obs = QStringLiteral("No cumple los requisitos");
    // Wraps a constant text as the function the error field wants. The inner lambda holds its own
    // copy, because the argument is gone by the time FailOne calls it.
    auto fixed = [](const QString& text) { return [text](DecisionEnv&) { return text; }; };
    auto noAnswer = [](DecisionEnv& e) { e.confirmAnswer = rid::mrNo; };
    auto serverDown = [](DecisionEnv& e) { e.Integration().Stop(); };
    auto serverUp = [](DecisionEnv& e) { e.Integration().Start(); };
    auto cancel = [](DecisionEnv& e) { e.acceptCredentials = false; };
    auto accept = [](DecisionEnv& e) { e.acceptCredentials = true; };
    // Reads the kind from the screen's dataset when it is called, not when the table is built. At
    // that moment the list must stand on the case, which FailOne sees to.
    auto invalidKind = [](DecisionEnv&) {
        return QStringLiteral("El tipo de solicitud \"%1\" no es válido (debe ser Primera Vez, Ratificación o "
                              "Cancelación); la solicitud no se puede decidir.")
            .arg(DtmNmTeben->QryNmTebenTIP_SOLI->AsString());
    };
    // The rows also pin the order of the checks: responsibility, viewing, observation and request
    // kind come before the question (confirmations 0), the password after a Yes (credentialShows
    // 1), and the first transaction after the password. For instance, "answered No" has one
    // confirmation and no password form, and "credentials cancelled" has both but no transaction.
    // Moving a check in the module changes these counts.
    const Failure failures[] = {
        {.name = "not the responsible, approve", .action = Action::Approve, .caseNo = 1004,
         .error = fixed(QStringLiteral("Usted no esta autorizado para aprobar esta solicitud.")), .confirmations = 0},
        {.name = "not the responsible, reject", .action = Action::Reject, .caseNo = 1004, .observation = obs,
         .error = fixed(QStringLiteral("Usted no esta autorizado para Rechazar esta solicitud.")), .confirmations = 0},
        {.name = "not viewed, approve", .action = Action::Approve, .caseNo = 1001, .view = false,
         .error = fixed(kNoVisualizado), .confirmations = 0},
        {.name = "not viewed, reject", .action = Action::Reject, .caseNo = 1001, .view = false, .observation = obs,
         .error = fixed(kNoVisualizado), .confirmations = 0},
        // The file at the remembered path is another request's.
        {.name = "viewed for another request", .action = Action::Approve, .caseNo = 1001, .view = false,
         .prepare = [](DecisionEnv& e) { e.GoTo(1002); e.View(); e.GoTo(1001); },
         .error = fixed(kNoVisualizado), .confirmations = 0},
        {.name = "answered No, approve", .action = Action::Approve, .caseNo = 1001, .prepare = noAnswer,
         .error = fixed({})},
        {.name = "answered No, reject", .action = Action::Reject, .caseNo = 1001, .observation = obs,
         .prepare = noAnswer, .error = fixed({})},
        {.name = "null observation", .action = Action::Reject, .caseNo = 1001, .error = fixed(kSinObservacion),
         .confirmations = 0},
        {.name = "blank observation", .action = Action::Reject, .caseNo = 1001,
         .observation = QStringLiteral(" \t \r\n  "), .error = fixed(kSinObservacion), .confirmations = 0},
        {.name = "unknown request kind, approve", .action = Action::Approve, .caseNo = 1005, .error = invalidKind,
         .confirmations = 0},
        {.name = "unknown request kind, reject", .action = Action::Reject, .caseNo = 1005, .observation = obs,
         .error = invalidKind, .confirmations = 0},
        // Cancelled before anything is written: nothing happens, and the
        // request can be decided with the next press.
        {.name = "credentials cancelled, approve", .action = Action::Approve, .caseNo = 1001, .prepare = cancel,
         .error = fixed({}), .credentialShows = 1, .restore = accept},
        {.name = "credentials cancelled, reject", .action = Action::Reject, .caseNo = 1001, .observation = obs,
         .prepare = cancel, .error = fixed({}), .credentialShows = 1, .restore = accept},
        {.name = "commit refused", .action = Action::Approve, .caseNo = 1001,
         .prepare = [](DecisionEnv& e) { e.VetoCommit(1001); },
         .error = fixed(QStringLiteral("La solicitud no fue aprobada: la base de datos no confirmó la transacción (")),
         .errorIsPrefix = true, .transactions = {0, 1}, .credentialShows = 1},
        // Stored, then the integration server is down: said so, and finished
        // by pressing again.
        {.name = "integration server down, approve", .action = Action::Approve, .caseNo = 1001, .prepare = serverDown,
         .error =
             [](DecisionEnv& e) {
                 // Runs after serverDown, so the client really fails and its message can be placed
                 // inside the expected one.
                 return Pending(QStringLiteral("La aprobación"), kAllLeft, ClientErrorWhenDown(e, 1001, true),
                                QStringLiteral("Aprobar"));
             },
         .transactions = {0, 1}, .credentialShows = 1,
         .changes =
             [](Snapshot& s) {
                 // The step, the family row and the beneficiary were committed in the first
                 // transaction, before the server was needed. EST_SOLI is not among the changes,
                 // because it is saved in the last step.
                 s.wfNhtar << QStringLiteral("2");
                 s.biFamil = QStringLiteral("1/1001");
                 // Approved, document not yet settled, mail not yet sent: the record the next
                 // press works from.
                 s.decision = QStringLiteral("ANN");
             },
         .addedBensf = 1, .restore = serverUp},
        {.name = "integration server down, reject", .action = Action::Reject, .caseNo = 1001, .observation = obs,
         .prepare = serverDown,
         .error =
             [](DecisionEnv& e) {
                 // False asks for the removal's error, since a rejection deletes the document
                 // where an approval loads it.
                 return Pending(QStringLiteral("El rechazo"), kAllLeft, ClientErrorWhenDown(e, 1001, false),
                                QStringLiteral("Rechazar"));
             },
         .transactions = {0, 1}, .credentialShows = 1,
         .changes =
             [](Snapshot& s) {
                 // The local copy goes before the server's removal fails; the
                 // retry needs no new view. The reason is stored with the step.
                 s.wfNhtar << QStringLiteral("3");
                 // The same text as obs above; the lambda captures nothing, so a change to one
                 // needs the other changed too.
                 s.obsErva = QStringLiteral("No cumple los requisitos");
                 s.localFile = false;
                 // The reject counterpart of "ANN". The upload stays true in the snapshot, as the
                 // server was down when its removal was tried.
                 s.decision = QStringLiteral("RNN");
             },
         .restore = serverUp},
        // The mail has gone when the final save fails: it is not sent again.
        {.name = "final save refused", .action = Action::Approve, .caseNo = 1001,
         .prepare = [](DecisionEnv& e) { e.VetoFinalSave(1001, true); },
         .error = fixed(QStringLiteral("La aprobación de la solicitud quedó registrada, pero falta terminarla "
                                       "(guardar el estado de la solicitud): ")),
         // The mail's outcome is recorded on its own when the save is refused.
         .errorIsPrefix = true, .transactions = {0, 1, 0, 1, 0, 2, 0, 1}, .credentialShows = 1, .boxes = {kMailOk},
         .changes =
             [](Snapshot& s) {
                 // Of the transactions listed, the first commits the decision, the second takes
                 // the mail, the third is the refused save and is rolled back (0, 2), and the
                 // fourth records the mail's outcome alone. The state thus keeps everything except
                 // EST_SOLI.
                 s.wfNhtar << QStringLiteral("2");
                 s.biFamil = QStringLiteral("1/1001");
                 // The last S is what stops the retry from sending a second mail; it is there
                 // because the outcome was stored apart from the refused save.
                 s.decision = QStringLiteral("ASS");
                 s.upload = s.localFile = false;
                 s.settled = true;
                 s.mails = 1;
             },
         .addedBensf = 1, .restore = [](DecisionEnv& e) { e.VetoFinalSave(1001, false); }},
    };
    // FailOne builds a new set-up for each row, so a veto or a stopped server ends with its row.
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        FailOne(Opts(), f);
    }
}

// Runs one row in three parts: the press that must fail and what it shows, the stored state
// compared with the earlier one plus f.changes, and, when the row has a restore, a second press
// that must finish the decision once. A row without a restore ends after the list has moved away
// and back.
void FailOne(const DecisionEnv::Options& options, const Failure& f)
{
    DecisionEnv env(options);
    env.GoTo(f.caseNo);
    if (f.view)
        env.View();
    if (!f.observation.isEmpty())
        env.TypeObservation(f.observation);
    // Taken after viewing and typing but before the fault is prepared, so it is the common base
    // for both the failed press and the finished decision.
    const Snapshot before = env.Take(f.caseNo);
    if (f.prepare)
        f.prepare(env);
    // Must come after prepare, as some messages can be obtained only while the fault is in place,
    // and before the press, which may change what the screen shows.
    const QString error = f.error(env);
    // Drops the dialogs shown while preparing, so that Errors, Boxes and Confirmations below speak
    // of this press alone.
    env.dialogs.clear();

    f.action == Action::Approve ? env.Approve() : env.Reject();

    // libcurl names how long a refused connection took; that is no part of the message.
    const auto timeless = [](QString text) {
        // Applied to both sides, because the expected text came from a connection of its own:
        // "after 0 ms" and "after 3 ms" both become "after N ms".
        static const QRegularExpression took(QStringLiteral("after \\d+ ms"));
        return text.replace(took, QStringLiteral("after N ms"));
    };
    if (f.errorIsPrefix) {
        // Exactly one error must exist before first() is called on the list.
        ASSERT_EQ(env.Errors().size(), 1) << env.Errors().join(u'\n').toStdString();
        EXPECT_TRUE(env.Errors().first().startsWith(error)) << env.Errors().first().toStdString();
    } else {
        QStringList shown;
        for (const QString& e : env.Errors())
            shown << timeless(e);
        // An empty expected text means that no error at all may be shown, not that an empty one
        // is.
        EXPECT_EQ(shown, error.isEmpty() ? QStringList() : QStringList{timeless(error)});
    }
    EXPECT_EQ(env.Confirmations(), f.confirmations);
    EXPECT_EQ(env.Boxes(), f.boxes);
    EXPECT_EQ(env.Server().transactionCodes, f.transactions);
    EXPECT_EQ(env.credentialShows, f.credentialShows);
    // The wait panel comes up once every check has passed.
    EXPECT_EQ(env.panelShows, f.transactions.isEmpty() ? 0 : 1);
    EXPECT_FALSE(env.Form().PnlAprobacion->isVisible());
    // Holds for rejections and for stored but unfinished decisions as well, since pressing the
    // same button again is how these are finished.
    EXPECT_TRUE(env.Form().BitBtnAprobar->isEnabled()) << "the request stays decidable";

    // The snapshot includes the documents on the integration server, so that server has to be
    // running before the state is read, whatever the row did to it.
    env.Integration().Start();
    Snapshot expected = before;
    if (f.changes)
        f.changes(expected);
    const Snapshot after = env.Take(f.caseNo);
    ASSERT_EQ(after.nmBensf.size(), before.nmBensf.size() + f.addedBensf) << after;
    // The contents of a new beneficiary row are not predicted, just its count, which was asserted
    // above. Copying the rows over lets the comparison that follows still cover all the other
    // fields.
    if (f.addedBensf) {
        expected.nmBensf = after.nmBensf;
        expected.indInac = after.indInac;
    }
    EXPECT_EQ(after, expected);

    // The list moves on and back.
    env.dialogs.clear();
    // Any other request will do; the choice just avoids "moving" to the case already shown. A row
    // for 1002 goes by way of 1001, the rest by way of 1002.
    env.GoTo(f.caseNo == 1002 ? 1001 : 1002);
    env.GoTo(f.caseNo);
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    if (!f.restore)
        return;

    f.restore(env);
    env.dialogs.clear();
    if (f.retryViews)
        env.View();
    // What was typed for a decision that wrote nothing went when the list moved.
    if (!f.observation.isEmpty() && f.transactions.isEmpty())
        env.TypeObservation(f.observation);
    f.action == Action::Approve ? env.Approve() : env.Reject();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    const Snapshot done = env.Take(f.caseNo);
    EXPECT_EQ(done.estSoli, f.action == Action::Approve ? QStringLiteral("A") : QStringLiteral("R"));
    // Measured from before the first press. If the decision was already stored then and the second
    // press stored it again, the list would hold two new steps and this would fail.
    EXPECT_EQ(done.wfNhtar, before.wfNhtar + QStringList{f.action == Action::Approve ? QStringLiteral("2")
                                                                                      : QStringLiteral("3")});
    // The 1 fits because the rows with a restore use case 1001, a first-time request. A restored
    // approval of a ratification such as 1002 would add no row and would need its own figure.
    EXPECT_EQ(done.nmBensf.size(), before.nmBensf.size() + (f.action == Action::Approve ? 1 : 0)) << done;
    // Covers both sides: a decision stopped before its mail sends it now, and one stopped after
    // it, as in "final save refused", sends no second one.
    EXPECT_EQ(done.mails, 1);
    EXPECT_FALSE(done.upload || done.localFile) << done;
    EXPECT_EQ(done.settled, f.action == Action::Approve) << done;
    EXPECT_FALSE(ButtonsEnabled(env));
}

// --- A decision interrupted after its commit is finished exactly once ---

struct Interruption {
    const char* name;
    Action action;
    QString stopAt;   // the process stops as this call begins, after the commit
    bool viewAgain;   // the document is still to be loaded
    QString mail;     // the record's mail mark at the end: "S" sent, "E" sent as the process stopped
    int occurrence = 1;   // stops at this occurrence of the call after the commit
    int mails = 1;        // the employee's mails in the end
    bool viewGone = false;   // viewed again after the restart, its upload discarded already
};

TEST_P(DecisionTest, AnInterruptedDecisionIsFinishedAfterARestartWithNothingTwice)
{
    const QString sent = QStringLiteral("S"), sending = QStringLiteral("E");
    const Interruption points[] = {
        // The completion checks its turn as it begins and before the mail.
        {"approval, right after the commit", Action::Approve, QStringLiteral("DBDecisionOwner 1"), true, sent},
        {"approval, after the load, before it is recorded", Action::Approve, QStringLiteral("DBManageTransaction 0"),
         true, sent},
        // Stopped while sending: the mail is never sent twice, so it may be
        // missing, and the reviewer is told.
        {"approval, while the mail was being sent", Action::Approve, QStringLiteral("DBDecisionOwner 1"), false,
         sending, 2, 0},
        // The record says the document is settled: finished without it, and
        // the applicant's copy stays gone.
        {"approval, while the mail was being sent, viewed again", Action::Approve, QStringLiteral("DBDecisionOwner 1"),
         false, sending, 2, 0, true},
        // The mail's outcome is recorded with the new state, in the second transaction after the commit.
        {"approval, after the mail", Action::Approve, QStringLiteral("DBManageTransaction 0"), false, sending, 2},
        {"rejection, after the document was discarded", Action::Reject, QStringLiteral("DBManageTransaction 0"), false,
         sent},
        {"rejection, after the mail", Action::Reject, QStringLiteral("DBManageTransaction 0"), false, sending, 2},
    };
    for (const Interruption& p : points) {
        SCOPED_TRACE(p.name);
        DecisionEnv env(Opts());
        env.GoTo(1001);
        env.View();
        env.TypeObservation(QStringLiteral("Documento vencido"));
        const Snapshot before = env.Take(1001);
        bool committed = false, stopped = false;
        int seen = 0;
        env.fault = [&](const QString& what, bool begin) {
            if (!begin && what == QLatin1String("DBManageTransaction 1"))
                committed = true;
            if (begin && committed && what == p.stopAt)
                ++seen;
            // Once stopped, the process reaches nothing more.
            if (begin && (stopped || (committed && what == p.stopAt && seen == p.occurrence))) {
                stopped = true;
                throw std::runtime_error("el proceso se detuvo");
            }
        };
        p.action == Action::Approve ? env.Approve() : env.Reject();
        ASSERT_TRUE(stopped);

        // Restarted: a new load, nothing of the stopped process kept.
        env.fault = {};
        env.dialogs.clear();
        env.Load(QStringLiteral("RRHH01"), 1);
        env.GoTo(1001);
        if (p.viewAgain)
            env.View();
        if (p.viewGone) {
            // Nothing to view: the failed view is not what this checks.
            env.uploadOnView = false;
            env.View();
            env.dialogs.clear();
        }
        if (p.action == Action::Reject)
            env.TypeObservation(QStringLiteral("Documento vencido"));
        p.action == Action::Approve ? env.Approve() : env.Reject();

        EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        const Snapshot done = env.Take(1001);
        const bool approve = p.action == Action::Approve;
        EXPECT_EQ(done.estSoli, approve ? QStringLiteral("A") : QStringLiteral("R"));
        EXPECT_EQ(done.wfNhtar, before.wfNhtar + QStringList{approve ? QStringLiteral("2") : QStringLiteral("3")});
        EXPECT_EQ(done.nmBensf.size(), before.nmBensf.size() + (approve ? 1 : 0)) << done;
        EXPECT_EQ(done.mails, p.mails) << "never two mails";
        EXPECT_EQ(env.Boxes().size(), 1) << env.Boxes().join(u'\n').toStdString();
        EXPECT_EQ(done.decision, (approve ? QStringLiteral("A") : QStringLiteral("R")) + QStringLiteral("S") + p.mail);
        EXPECT_FALSE(done.upload || done.localFile) << done;
        if (approve) {
            EXPECT_EQ(env.Integration().Settled(env.Key(1001)), env.Document(1001));
        }
        EXPECT_FALSE(ButtonsEnabled(env));
    }
}

// The database goes away after an SMTP server accepted the mail: the mail is
// not sent again, and the next press records it as sent.
TEST_P(DecisionTest, AMailThatWentIsRecordedAsSentWhenTheDatabaseIsBack)
{
    struct Case {
        Action action;
        bool finishedByOther;   // meanwhile another reviewer stored the state, leaving the mail unconfirmed
    };
    // The third case repeats the approval with its state stored by someone else in between, where
    // the press is refused but the mail's outcome must still be recorded.
    for (const Case c : {Case{Action::Approve, false}, Case{Action::Reject, false}, Case{Action::Approve, true}}) {
        const Action action = c.action;
        SCOPED_TRACE(std::string(action == Action::Approve ? "approval" : "rejection")
                     + (c.finishedByOther ? ", finished by another reviewer" : ""));
        DecisionEnv env(Opts());
        env.GoTo(1001);
        env.View();
        env.TypeObservation(QStringLiteral("Documento vencido"));
        bool committed = false, gone = false;
        // Counts transactions begun after the decision's commit: the first takes the mail, the
        // second is the save that follows the sending. Losing the database at the second therefore
        // means the mail has already gone.
        int begins = 0;
        env.fault = [&](const QString& what, bool begin) {
            if (!begin && what == QLatin1String("DBManageTransaction 1"))
                committed = true;
            // From the save after the mail on, every call fails.
            if (begin && committed && what == QLatin1String("DBManageTransaction 0") && ++begins == 2)
                gone = true;
            // Also stops the separate attempt to record the mail's outcome, which is why the
            // expected message names that step as still to be done.
            if (begin && gone)
                throw std::runtime_error("sin base de datos");
        };
        action == Action::Approve ? env.Approve() : env.Reject();
        ASSERT_TRUE(gone);
        ASSERT_EQ(env.Errors().size(), 1);
        EXPECT_TRUE(env.Errors().first().contains(
            QStringLiteral("(registrar el resultado del correo, guardar el estado de la solicitud)")))
            << env.Errors().first().toStdString();
        EXPECT_EQ(env.Mails().size(), 1);

        env.fault = {};
        env.dialogs.clear();
        // Changes just the request's state, behind the module's back. The module's own record is
        // left alone, with the mail still unconfirmed.
        if (c.finishedByOther)
            env.Exec(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE CAS_CONT = 1001"), {});
        action == Action::Approve ? env.Approve() : env.Reject();
        if (c.finishedByOther)
            EXPECT_EQ(env.Errors(), QStringList{QStringLiteral("La solicitud ya fue aprobada por otro usuario; su "
                                                               "estado es \"Aprobado\".")});
        else
            EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        const Snapshot done = env.Take(1001);
        EXPECT_EQ(done.mails, 1) << "never two mails";
        // Checked in all three cases: even when the press ends in "ya fue aprobada por otro
        // usuario", this process knows that its mail went and changes the mark to S.
        EXPECT_EQ(done.decision, (action == Action::Approve ? QStringLiteral("A") : QStringLiteral("R")) + QStringLiteral("SS"));
        EXPECT_EQ(done.estSoli, action == Action::Approve ? QStringLiteral("A") : QStringLiteral("R"));
        const auto attempts = env.Rows(QStringLiteral("SELECT IND_CORR FROM NM_TENOT WHERE CAS_CONT = 1001"), {});
        // The second press must update the existing attempt. A second row here would mean that
        // another sending had been tried.
        ASSERT_EQ(attempts.size(), 1);
        EXPECT_EQ(attempts[0][0].toString(), QStringLiteral("S"));
        EXPECT_FALSE(ButtonsEnabled(env));
    }
}

// The commit that takes the mail for sending is stored, but its answer is
// lost (the primary went away): the process knows it sent nothing, so the
// next press sends the mail instead of leaving it unconfirmed.
TEST_P(DecisionTest, AMailTakenWhoseCommitAnswerWasLostIsSentAtTheNextPress)
{
    // Unlike the restart cases, the module is not loaded again between the presses. The stored
    // mark is E in both, but here the process still knows that it sent nothing and may send; after
    // a restart that knowledge is gone and the mail is left unsent.
    for (const Action action : {Action::Approve, Action::Reject}) {
        SCOPED_TRACE(action == Action::Approve ? "approval" : "rejection");
        DecisionEnv env(Opts());
        env.GoTo(1001);
        env.View();
        env.TypeObservation(QStringLiteral("Documento vencido"));
        // The call after that commit fails as a lost connection would.
        int commits = 0;
        // Makes the fault strike once. The first commit is the decision and the second takes the
        // mail; the next call to begin fails, and later ones, including those of the second press,
        // go through.
        bool failed = false;
        env.fault = [&](const QString& what, bool begin) {
            if (!begin && what == QLatin1String("DBManageTransaction 1"))
                ++commits;
            else if (begin && commits == 2 && !failed) {
                failed = true;
                throw std::runtime_error("se perdió la conexión");
            }
        };
        action == Action::Approve ? env.Approve() : env.Reject();
        ASSERT_EQ(env.Errors().size(), 1);
        EXPECT_EQ(env.Mails().size(), 0);
        // The last letter of the record is the mail's mark. E together with no mail received is
        // exactly the state this test is about.
        EXPECT_EQ(env.Take(1001).decision.right(1), QStringLiteral("E")) << "the claim was stored";

        env.fault = {};
        env.dialogs.clear();
        action == Action::Approve ? env.Approve() : env.Reject();
        EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        EXPECT_EQ(env.Boxes(), QStringList{kMailOk});
        const Snapshot done = env.Take(1001);
        EXPECT_EQ(done.mails, 1);
        EXPECT_EQ(done.decision, (action == Action::Approve ? QStringLiteral("A") : QStringLiteral("R")) + QStringLiteral("SS"));
    }
}

// Stopping the integration server leaves an approval that is stored but not finished; the same
// reviewer then tries to reject it.
TEST_P(DecisionTest, APendingDecisionRefusesTheOtherOne)
{
    DecisionEnv env(Opts());
    env.GoTo(1001);
    env.View();
    env.Integration().Stop();
    env.Approve();
    env.Integration().Start();
    const Snapshot pending = env.Take(1001);
    // Makes sure that the approval really is pending, since a finished or unstored one would be
    // refused for other reasons or not at all.
    ASSERT_EQ(pending.decision, QStringLiteral("ANN"));

    env.dialogs.clear();
    env.TypeObservation(QStringLiteral("Mejor no"));
    env.Reject();
    EXPECT_EQ(env.Errors(), QStringList{QStringLiteral("La aprobación de esta solicitud ya está registrada y falta "
                                                       "terminarla; pulse \"Aprobar\" para terminarla.")});
    // The whole snapshot must be equal, so the refused rejection has stored neither a step nor the
    // observation typed for it.
    EXPECT_EQ(env.Take(1001), pending);

    env.dialogs.clear();
    // No new View is needed: the load failed, so the viewed copy is still there.
    env.Approve();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Take(1001).estSoli, QStringLiteral("A"));
}

// Starts from a workflow step with no record of the module beside it. The approval must create
// that record and do the document, mail and state without repeating what the step stands for.
TEST_P(DecisionTest, AStepLeftByAnOlderVersionIsFinishedNotTakenAgain)
{
    // The approval's data was stored and its completion never ran.
    DecisionEnv env(Opts());
    // Written before the list moves to the case, so the screen reads the request with the step in
    // place. COD_ESTA 2 is the state an approval's step carries.
    env.Exec(QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT,"
                            " PAD_CONT, COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA) VALUES"
                            " ('RRHH01', :P_1, 'A', 1, 1002, 2, 2, 800, 2, 79100200, :P_2, :P_3, 2)"),
             {QDateTime::currentDateTime(), env.Req(1002).employee, QDateTime::currentDateTime()});
    env.GoTo(1002);
    env.View();
    const Snapshot before = env.Take(1002);
    env.Approve();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    const Snapshot after = env.Take(1002);
    EXPECT_EQ(after.estSoli, QStringLiteral("A"));
    // before already holds the inserted step, so equality means that no second one was added.
    EXPECT_EQ(after.wfNhtar, before.wfNhtar);
    EXPECT_EQ(after.nmBensf, before.nmBensf);
    EXPECT_EQ(after.mails, 1);
    EXPECT_EQ(after.decision, QStringLiteral("ASS"));
}

TEST_P(DecisionTest, WhenAnotherReviewerDecidedFirstTheReviewerIsToldAndCarriesOn)
{
    DecisionEnv env(Opts());
    env.GoTo(1001);
    env.View();
    env.TypeObservation(QStringLiteral("Lo que escribió este revisor"));
    const Snapshot before = env.Take(1001);
    // Another reviewer's rejection is stored while this approval starts.
    bool done = false;
    // Acts as the module is about to begin its first transaction, after the screen's checks have
    // passed on the old state. That is the moment when only a check inside the transaction can
    // notice the other decision. The done flag keeps later transactions, such as those for case
    // 1002, from running it again.
    env.fault = [&](const QString& what, bool begin) {
        if (done || !begin || what != QLatin1String("DBManageTransaction 0"))
            return;
        done = true;
        const QDateTime now = QDateTime::currentDateTime();
        // The statement gives no COD_ESTA, which is why the step shows as "<null>" in the snapshot
        // below.
        env.Exec(QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT,"
                                " COD_FLUJ, COD_RESP) VALUES ('OTRO', :P_1, 'A', 1, 1001, 3, 800, 79100200)"),
                 {now});
        env.Exec(QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI,"
                                " IND_DOCU, IND_CORR) VALUES ('OTRO', :P_1, 'A', 1, 1001, 'R', 'S', 'S')"),
                 {now});
        env.Exec(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE CAS_CONT = 1001"), {});
    };
    env.Approve();

    EXPECT_EQ(env.Errors(), QStringList{QStringLiteral("La solicitud ya fue rechazada por otro usuario; su estado es "
                                                       "\"Rechazado\".")});
    // Begun and rolled back: the refusal is found inside the transaction, and nothing of this
    // reviewer's attempt is kept.
    EXPECT_EQ(env.Server().transactionCodes, QList<int>({0, 2}));
    const Snapshot after = env.Take(1001);
    EXPECT_EQ(after.wfNhtar, before.wfNhtar + QStringList{QStringLiteral("<null>")});
    EXPECT_EQ(after.nmBensf, before.nmBensf);
    EXPECT_EQ(after.biFamil, before.biFamil);
    EXPECT_EQ(after.mails, 0);
    EXPECT_EQ(after.obsErva, before.obsErva) << "nothing typed for the refused attempt is stored";
    // The screen shows the stored state, and the reviewer goes on with the list.
    EXPECT_EQ(DtmNmTeben->QryNmTebenEST_SOLI->AsString(), QStringLiteral("R"));
    EXPECT_FALSE(ButtonsEnabled(env));
    env.dialogs.clear();
    env.GoTo(1002);
    env.View();
    env.Approve();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Take(1002).estSoli, QStringLiteral("A"));
    // Read again after working on another request, because moving the list is another occasion on
    // which the typed text could have been saved.
    EXPECT_EQ(env.Take(1001).obsErva, before.obsErva);
}

// What only a server has: a connection to lose.
class DecisionOnPostgresTest : public DecisionTest {};

// Loses the connection twice, once between reads and once as a decision begins, since the first
// must pass unnoticed and the second must be reported.
TEST_P(DecisionOnPostgresTest, TheScreenRecoversFromALostDatabaseConnection)
{
    DecisionEnv env(Opts());
    env.GoTo(1001);
    env.View();

    // Lost while nothing is under way: the next read opens a new connection.
    env.DropConnections();
    // Going away and back makes the screen read the database, which is what opens the new
    // connection.
    env.GoTo(1002);
    env.GoTo(1001);
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();

    // Lost as the decision's transaction starts: said so, nothing stored.
    bool dropped = false;
    // The hook does not throw; it cuts the connections and lets the call go on, so the error comes
    // from the real driver. dropped keeps it from cutting them again at the second press.
    env.fault = [&](const QString& what, bool begin) {
        if (!dropped && begin && what == QLatin1String("DBManageTransaction 0")) {
            dropped = true;
            env.DropConnections();
        }
    };
    env.Approve();
    ASSERT_EQ(env.Errors().size(), 1);
    // Only the beginning is compared, as the rest may carry the driver's own wording.
    EXPECT_TRUE(env.Errors().first().startsWith(QStringLiteral("Error en la transacion Se perdió la conexión con la "
                                                               "base de datos")))
        << env.Errors().first().toStdString();
    // The single original step shows that nothing of the failed approval was stored.
    EXPECT_EQ(env.Take(1001).wfNhtar, QStringList{QStringLiteral("1")});

    // The next press works, without loading the module again.
    env.dialogs.clear();
    env.Approve();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Take(1001).estSoli, QStringLiteral("A"));
}

// --- The credential step ---

TEST_P(DecisionTest, AsksForTheOsPasswordOnlyUntilOneIsAccepted)
{
    // One set-up is used for the whole sequence, because credentialShows and the remembered
    // password must carry over from one decision to the next.
    DecisionEnv env(Opts());

    // Cancelled: nothing is written and nothing is said.
    env.acceptCredentials = false;
    env.GoTo(1002);
    env.View();
    const Snapshot before = env.Take(1002);
    env.Approve();
    EXPECT_EQ(env.credentialShows, 1);
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_TRUE(env.Boxes().isEmpty());
    EXPECT_EQ(env.Take(1002), before);
    EXPECT_TRUE(env.Form().BitBtnAprobar->isEnabled() && env.Form().BitBtnRechazo->isEnabled());
    // A cancelled form must leave no password behind, otherwise the next press would not ask for
    // it.
    EXPECT_TRUE(env.Form().gStPass.isEmpty());

    // Asked again, accepted: the approval goes through.
    env.acceptCredentials = true;
    // Pressed again without a new View: cancelling does not use up the viewed document.
    env.Approve();
    EXPECT_EQ(env.credentialShows, 2);
    EXPECT_EQ(env.Take(1002).estSoli, QStringLiteral("A"));
    EXPECT_EQ(env.Take(1002).wfNhtar, before.wfNhtar + QStringList{QStringLiteral("2")});
    EXPECT_EQ(env.Form().gStPass, kWindowsPassword);
    EXPECT_TRUE(FrmUsuario->EdtPass->text().isEmpty()) << "the form keeps the only copy";

    // Accepted once: never asked again.
    env.GoTo(1001);
    env.View();
    env.TypeObservation(QStringLiteral("Documento ilegible"));
    env.Reject();
    // Still 2 after a decision of another kind on another request: the accepted password serves
    // approvals and rejections alike for as long as the module stays loaded.
    EXPECT_EQ(env.credentialShows, 2);
    EXPECT_EQ(env.Take(1001).estSoli, QStringLiteral("R"));
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Mails().size(), 2);
}

// Uses both buttons on one request, since the first refusal must not keep the second from being
// told the same.
TEST_P(DecisionTest, UserWithoutOsAccountIsToldAtEveryDecisionBeforeAnythingIsWritten)
{
    // RRHH02 has no USU_WIND and is the responsible of case 1004.
    DecisionEnv env(Opts(1, QStringLiteral("RRHH02")));
    env.GoTo(1004);
    env.View();
    const Snapshot before = env.Take(1004);
    env.Approve();
    env.TypeObservation(QStringLiteral("Sin soporte"));
    env.Reject();
    EXPECT_EQ(env.Errors(), (QStringList{kSinWindows, kSinWindows}));
    // No transaction was begun and the password form did not open, so the missing account is
    // noticed before both.
    EXPECT_TRUE(env.Server().transactionCodes.isEmpty());
    EXPECT_EQ(env.credentialShows, 0);
    Snapshot expected = before;
    // The text typed for the rejection must not be stored either, which the comparison of the
    // whole snapshot includes.
    EXPECT_EQ(env.Take(1004), expected);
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
                                                                "Mail Box en el Maestro de Empleado.\rRevise por favor.")
                                                 + QStringLiteral("\n\nLa decisión quedó registrada; el correo se "
                                                                  "puede reenviar desde el detalle de la solicitud "
                                                                  "con \"Reenviar Correo\"."),
                                             16)});
    const Snapshot s = env.Take(1003);
    EXPECT_EQ(s.estSoli, QStringLiteral("A"));
    EXPECT_EQ(s.mails, 0);
    EXPECT_FALSE(s.upload || s.localFile);
}

// Here the server answers and refuses the load, whereas a stopped server gives no answer. The
// refusal does not hold up the mail or the state.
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
    // Nothing was settled, so deleting either copy would lose the document; both must remain.
    EXPECT_TRUE(s.upload && s.localFile);
    EXPECT_FALSE(s.settled);
    EXPECT_EQ(s.mails, 1);
}

// Without these two lines the parameterized tests would have no engine to run on. The connection
// test is instantiated apart because it needs a database server.
RID_INSTANTIATE_FOR_ENGINES(DecisionTest);
RID_INSTANTIATE_FOR_POSTGRESQL(DecisionOnPostgresTest);

} // namespace
} // namespace ride2e
