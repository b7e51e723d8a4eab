// What the reviewer sees before and after a decision, end to end: the case's
// trail on the "Historial" page, the mail to come in the confirmation's
// details, and a notification that failed, owed until it is re-sent.
#include "DecisionEnv.h"

#include "ChildProcess.h"
#include "DNmTeben.h"
#include "DataSetModel.h"
#include "UNmTeben.h"
#include "ZelvarDBgrid.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTextStream>
#include <gtest/gtest.h>
#include <iostream>

namespace ride2e {

// --resender ENGINE DATABASE HOST DBUSER CASE: a second reviewer, in a
// process of its own, on the request with the failed notification; it
// presses "Reenviar Correo" when told to and says what it was shown.
int RunResender(const QStringList& args)
{
    if (args.size() != 5) {
        std::cerr << "uso: --resender ENGINE DATABASE HOST DBUSER CASO\n";
        return 2;
    }
    Workstation workstation(args);
    DecisionEnv& env = workstation.Env();
    env.GoTo(args[4].toInt());
    QTextStream out(stdout);
    out << (env.Form().BitBtnReenviar->isEnabled() ? "listo\n" : "sin-pendiente\n");
    out.flush();
    QTextStream(stdin).readLine();
    env.dialogs.clear();
    env.ReSend();
    out << "errores=" << env.Errors().join(u'|') << "\n";
    out << "cajas=" << env.Boxes().join(u'|') << "\n";
    out.flush();
    return 0;
}

namespace {

const QString kSent = QStringLiteral("Correo Enviado Exitosamente|Solicitudes Subsidio Familiar|64");

QString Lines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// The details of the last confirmation shown.
QString LastDetails(const DecisionEnv& env)
{
    for (auto it = env.dialogs.rbegin(); it != env.dialogs.rend(); ++it)
        if (it->kind == rid::ShownDialog::Kind::MessageDlg)
            return it->details;
    return {};
}

struct Preview {
    QString from, to, subject, body;
};

Preview Parse(const QString& details)
{
    Preview p;
    const qsizetype blank = details.indexOf(QStringLiteral("\n\n"));
    for (const QString& line : details.left(blank).split(u'\n')) {
        if (line.startsWith(QStringLiteral("De: ")))
            p.from = line.mid(4);
        else if (line.startsWith(QStringLiteral("Para: ")))
            p.to = line.mid(6);
        else if (line.startsWith(QStringLiteral("Asunto: ")))
            p.subject = line.mid(8);
    }
    p.body = Lines(details.mid(blank + 2));
    return p;
}

// The "Historial" grid as the reviewer reads it: step, state, responsible's
// name and user of each row.
QStringList Trail(DecisionEnv& env)
{
    rid::TDataSetModel* m = env.Form().DBGHistorial->Model();
    QStringList rows;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (const char* field : {"RMT_CONT", "DtfNmbPaso", "DtfNmbResp", "ACT_USUA"})
            cells << m->data(m->index(r, m->ColumnOf(QString::fromLatin1(field))), Qt::DisplayRole).toString();
        rows << cells.join(u'|');
    }
    return rows;
}

QDateTime TrailTime(DecisionEnv& env, int row)
{
    rid::TDataSetModel* m = env.Form().DBGHistorial->Model();
    return m->data(m->index(row, m->ColumnOf(QStringLiteral("FEC_REGI"))), rid::TDataSetModel::RawValueRole)
        .toDateTime();
}

// The row header of a case in the list: its number and marks.
QString ListMark(DecisionEnv& env, int caseNo)
{
    rid::SClientDataSet& list = DtmNmTeben->QryNmTeben;
    for (int row = 0; row < list.RecordCount(); ++row)
        if (list.ValueAt(row, DtmNmTeben->QryNmTebenCAS_CONT->Index).toInt() == caseNo)
            return env.Form().DBGFrm->Model()->headerData(row, Qt::Vertical, Qt::DisplayRole).toString();
    return QStringLiteral("<not listed>");
}

// "number result error" of each attempt recorded for the case.
QStringList Attempts(const DecisionEnv& env, int caseNo)
{
    QStringList out;
    for (const auto& row : env.Rows(QStringLiteral("SELECT NUM_INTE, IND_CORR, ERR_CORR FROM NM_TENOT WHERE CAS_CONT = "
                                                   ":P_CAS_CONT ORDER BY NUM_INTE"),
                                    {{QStringLiteral("P_CAS_CONT"), rid::TFieldType::ftInteger, caseNo}}))
        out << QStringLiteral("%1 %2 %3").arg(row[0].toInt()).arg(row[1].toString(), row[2].toString()).trimmed();
    return out;
}

class NotificationTest : public ::testing::TestWithParam<QString> {
protected:
    DecisionEnv::Options Opts() const
    {
        DecisionEnv::Options o;
        o.engine = GetParam();
        return o;
    }
};

TEST_P(NotificationTest, TheTrailShowsEachStepInOrderWithWhoAndWhenAndTheDecisionsStepAfterIt)
{
    DecisionEnv env(Opts());
    // Filed through the portal, approved by RRHH01: both steps, in order.
    env.GoTo(1007);
    env.Form().MostrarHistorial();
    EXPECT_EQ(env.Form().PgcFrm->currentWidget(), env.Form().DBGHistorial);
    EXPECT_EQ(Trail(env), (QStringList{QStringLiteral("1|Solicitud radicada|ROSA HELENA HERRERA DIAZ|PORTAL"),
                                       QStringLiteral("2|Aprobada|ROSA HELENA HERRERA DIAZ|RRHH01")}));
    EXPECT_EQ(TrailTime(env, 0), QDateTime(QDate(2026, 1, 10), QTime(9, 0)));
    EXPECT_EQ(TrailTime(env, 1), QDateTime(QDate(2026, 1, 15), QTime(16, 0)));

    // A request in process has its filing step only; its rejection adds the
    // decision's step, by the reviewer, now.
    env.GoTo(1002);
    EXPECT_EQ(Trail(env), QStringList{QStringLiteral("1|Solicitud radicada|ROSA HELENA HERRERA DIAZ|PORTAL")});
    env.View();
    env.TypeObservation(QStringLiteral("Falta el registro civil"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    env.Reject();
    ASSERT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(Trail(env), (QStringList{QStringLiteral("1|Solicitud radicada|ROSA HELENA HERRERA DIAZ|PORTAL"),
                                       QStringLiteral("3|Rechazada|ROSA HELENA HERRERA DIAZ|RRHH01")}));
    EXPECT_GE(TrailTime(env, 1), before);
    EXPECT_LE(TrailTime(env, 1), QDateTime::currentDateTime());
    // The trail is only read: nothing on its page takes an edit.
    rid::TDataSetModel* m = env.Form().DBGHistorial->Model();
    EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable);
}

struct PreviewCase {
    const char* name;
    int caseNo;
    bool approve;
};

TEST_P(NotificationTest, ThePreviewIsTheMailThePeerThenReceives)
{
    const PreviewCase cases[] = {{"approval of a first-time request", 1001, true},
                                 {"rejection with its reason", 1002, false}};
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionEnv env(Opts());
        env.GoTo(c.caseNo);
        env.View();
        env.dialogs.clear();
        if (!c.approve)
            env.TypeObservation(QStringLiteral("Falta el registro civil del beneficiario"));
        c.approve ? env.Approve() : env.Reject();
        ASSERT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        // The confirmation kept its question, icon and buttons.
        ASSERT_EQ(env.Confirmations(), 1);
        const rid::ShownDialog& asked = env.dialogs.first();
        EXPECT_EQ(asked.text, c.approve ? QStringLiteral("Esta seguro de que desea aprobar la solicitud?")
                                        : QStringLiteral("Esta seguro de que desea Rechazar la solicitud?"));
        EXPECT_EQ(asked.dlgType, rid::TMsgDlgType::mtConfirmation);
        EXPECT_EQ(asked.buttons, unsigned(rid::mbYes | rid::mbNo));

        const Preview p = Parse(LastDetails(env));
        const auto mails = env.Mails();
        ASSERT_EQ(mails.size(), 1);
        const rid::test::ReceivedMail& got = mails.first();
        EXPECT_EQ(p.from, QStringLiteral("%1 <%2>").arg(got.fromName, got.fromAddress));
        EXPECT_EQ(p.to, got.rcptTos.join(QStringLiteral(", ")));
        EXPECT_EQ(p.to, got.to.join(QStringLiteral(", ")));
        EXPECT_EQ(p.subject, got.subject);
        EXPECT_EQ(p.body, Lines(got.body));
        EXPECT_TRUE(p.body.contains(QString::number(c.caseNo))) << p.body.toStdString();
        if (!c.approve) {
            EXPECT_TRUE(p.body.contains(QStringLiteral("Falta el registro civil del beneficiario")));
        }
    }
}

TEST_P(NotificationTest, AMissingMailboxIsToldInThePreviewBeforeConfirming)
{
    DecisionEnv env(Opts());
    env.GoTo(1003);
    env.View();
    const Snapshot before = env.Take(1003);
    env.confirmAnswer = rid::mrNo;
    env.Approve();
    const QString details = LastDetails(env);
    EXPECT_TRUE(details.startsWith(QStringLiteral("El correo al empleado no se podrá enviar:\nLa cédula: 52300400 no "
                                                  "tiene parametrizado el campo Mail Box en el Maestro de Empleado.\n"
                                                  "Revise por favor.")))
        << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Asunto: Solicitud Cancelación"))) << details.toStdString();
    // Answered No: nothing anywhere changed, nothing was sent.
    EXPECT_TRUE(env.Errors().isEmpty());
    EXPECT_EQ(env.Take(1003), before);
}

// Makes the notification fail, then lets it go.
struct Fault {
    const char* name;
    int caseNo;
    std::function<void(DecisionEnv&)> make, mend;
    QString error;   // what the attempt records
    QString subject;
};

void WithoutMailbox(DecisionEnv&) {}

void GiveMailbox(DecisionEnv& env)
{
    env.Exec(QStringLiteral("UPDATE BI_EMPLE SET BOX_MAIL = :P_BOX_MAIL WHERE COD_EMPR = 1 AND COD_EMPL = 52300400"),
             {QStringLiteral("maria.lopez@demo.local")});
}

// The settings name a port where no server listens; mending writes them back.
struct SmtpDown {
    QByteArray saved;
    void Make(DecisionEnv& env)
    {
        QFile ini(env.LoadSettings().mail.TextosIni);
        ASSERT_TRUE(ini.open(QIODevice::ReadWrite));
        saved = ini.readAll();
        QByteArray down = saved;
        const qsizetype at = down.indexOf("PORT=");
        down.replace(at, down.indexOf('\r', at) - at, "PORT=" + QByteArray::number(rid::test::ClosedPort()));
        ini.resize(0);
        ini.write(down);
    }
    void Mend(DecisionEnv& env)
    {
        QFile ini(env.LoadSettings().mail.TextosIni);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(saved);
    }
};

TEST_P(NotificationTest, AFailedNotificationIsOwedUntilAReSendGoesAndEveryAttemptIsRecorded)
{
    auto down = std::make_shared<SmtpDown>();
    const Fault faults[] = {
        {"the employee has no mailbox", 1003, WithoutMailbox, GiveMailbox,
         QStringLiteral("La cédula: 52300400 no tiene parametrizado el campo Mail Box en el Maestro de Empleado.\r"
                        "Revise por favor."),
         QStringLiteral("Solicitud Cancelación")},
        {"the mail server is down", 1001, [down](DecisionEnv& e) { down->Make(e); },
         [down](DecisionEnv& e) { down->Mend(e); }, QStringLiteral("Error Conectando al SMTP :"),
         QStringLiteral("Solicitud Primera Vez")},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        DecisionEnv env(Opts());
        f.make(env);
        env.GoTo(f.caseNo);
        env.View();
        env.Server().Clear();
        env.Approve();
        ASSERT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        // The mark comes with the decided request's row, never with a read of the company's marks.
        EXPECT_TRUE(env.Server().ReadsOf(QStringLiteral("DtsPNmTedecP")).empty());
        ASSERT_EQ(env.Boxes().size(), 1);
        EXPECT_TRUE(env.Boxes().first().startsWith(QStringLiteral("Error en envio de correo"))) << env.Boxes().first().toStdString();
        // The decision is stored; the notification is owed, with its attempt.
        EXPECT_EQ(env.Take(f.caseNo).decision, QStringLiteral("ASF"));
        ASSERT_EQ(Attempts(env, f.caseNo).size(), 1);
        EXPECT_TRUE(Attempts(env, f.caseNo).first().startsWith(QStringLiteral("1 F ") + f.error))
            << Attempts(env, f.caseNo).first().toStdString();
        EXPECT_TRUE(ListMark(env, f.caseNo).endsWith(QStringLiteral("✔ ✉!"))) << ListMark(env, f.caseNo).toStdString();
        EXPECT_TRUE(env.Form().BitBtnReenviar->isEnabled());

        // Still owed after a restart; a re-send before the fault is mended
        // fails again and is recorded too.
        env.dialogs.clear();
        env.Load(QStringLiteral("RRHH01"), 1);
        env.GoTo(f.caseNo);
        EXPECT_TRUE(ListMark(env, f.caseNo).endsWith(QStringLiteral("✉!")));
        ASSERT_TRUE(env.Form().BitBtnReenviar->isEnabled());
        env.ReSend();
        EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        EXPECT_EQ(Attempts(env, f.caseNo).size(), 2);
        EXPECT_TRUE(env.Form().BitBtnReenviar->isEnabled());
        EXPECT_EQ(env.Mails().size(), 0);

        // Mended: one re-send, one mail, nothing owed any more.
        f.mend(env);
        env.dialogs.clear();
        env.ReSend();
        EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        EXPECT_EQ(env.Boxes(), QStringList{kSent});
        EXPECT_EQ(env.Confirmations(), 1);
        // The wait panel was up, painted, while the mail went, and is gone.
        EXPECT_TRUE(env.panelSeenPainted);
        EXPECT_FALSE(env.Form().PnlAprobacion->isVisible());
        const auto mails = env.Mails();
        ASSERT_EQ(mails.size(), 1);
        EXPECT_EQ(Parse(LastDetails(env)).to, mails.first().rcptTos.join(QStringLiteral(", ")));
        EXPECT_EQ(mails.first().subject, f.subject);
        EXPECT_EQ(env.Take(f.caseNo).decision, QStringLiteral("ASS"));
        const QStringList attempts = Attempts(env, f.caseNo);
        ASSERT_EQ(attempts.size(), 3);
        EXPECT_EQ(attempts.last(), QStringLiteral("3 S"));
        const auto counted = env.Rows(QStringLiteral("SELECT NUM_INTE, ERR_CORR FROM NM_TEDEC WHERE CAS_CONT = :P_C"),
                                      {{QStringLiteral("P_C"), rid::TFieldType::ftInteger, f.caseNo}});
        EXPECT_EQ(counted.value(0).value(0).toInt(), 3);
        EXPECT_TRUE(counted.value(0).value(1).isNull());
        EXPECT_FALSE(ListMark(env, f.caseNo).contains(QStringLiteral("✉")));
        EXPECT_FALSE(env.Form().BitBtnReenviar->isEnabled());
    }
}

TEST_P(NotificationTest, AMailLeftBeingSentIsReSentOnlyOnPurposeOnceItCannotStillBeGoing)
{
    DecisionEnv env(Opts());
    env.GoTo(1001);
    env.View();
    // The process stops while it sends the mail: nobody knows whether it went.
    // The completion checks its turn as it begins and again right before the mail.
    bool committed = false, stopped = false;
    int turns = 0;
    env.fault = [&](const QString& what, bool begin) {
        if (!begin && what == QLatin1String("DBManageTransaction 1"))
            committed = true;
        if (begin && committed && what == QLatin1String("DBDecisionOwner 1"))
            ++turns;
        if (begin && (stopped || turns == 2)) {
            stopped = true;
            throw std::runtime_error("el proceso se detuvo");
        }
    };
    env.Approve();
    ASSERT_TRUE(stopped);
    env.fault = {};
    env.dialogs.clear();
    env.Load(QStringLiteral("RRHH01"), 1);
    env.GoTo(1001);
    env.Approve();   // finishes the decision; the mail is not sent again by it
    ASSERT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    ASSERT_EQ(env.Take(1001).decision, QStringLiteral("ASE"));
    EXPECT_TRUE(ListMark(env, 1001).endsWith(QStringLiteral("✔ ✉?"))) << ListMark(env, 1001).toStdString();
    ASSERT_TRUE(env.Form().BitBtnReenviar->isEnabled());

    // Just now it may still be going: refused, nothing sent.
    env.dialogs.clear();
    env.ReSend();
    ASSERT_EQ(env.Errors().size(), 1);
    EXPECT_TRUE(env.Errors().first().startsWith(QStringLiteral("El correo de esta solicitud se empezó a enviar hace "
                                                               "menos de 10 minutos")))
        << env.Errors().first().toStdString();
    EXPECT_EQ(env.Mails().size(), 0);

    const auto age = [&env] {
        env.Exec(QStringLiteral("UPDATE NM_TEDEC SET ACT_HORA = :P_ACT_HORA WHERE CAS_CONT = 1001"),
                 {QDateTime::currentDateTime().addSecs(-3600)});
    };
    // Two takers with the same view of it: the first takes it, the second
    // finds the record changed.
    age();
    const TEstadoDecision seen = DtmNmTeben->LeerEstadoDecision();
    EXPECT_TRUE(DtmNmTeben->ReservarReenvio(DtmNmTeben->ClaveActual(), seen));
    EXPECT_FALSE(DtmNmTeben->ReservarReenvio(DtmNmTeben->ClaveActual(), seen));

    // An hour on, the reviewer re-sends it on purpose, warned of a double.
    age();
    env.dialogs.clear();
    env.ReSend();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    ASSERT_EQ(env.Confirmations(), 1);
    EXPECT_TRUE(env.dialogs.first().text.startsWith(QStringLiteral("El correo de esta solicitud se estaba enviando "
                                                                   "cuando se interrumpió")));
    EXPECT_TRUE(env.dialogs.first().text.endsWith(QStringLiteral("¿Está seguro de que desea reenviar el correo de la "
                                                                 "solicitud?")));
    EXPECT_EQ(env.Boxes(), QStringList{kSent});
    EXPECT_EQ(env.Mails().size(), 1);
    EXPECT_EQ(env.Take(1001).decision, QStringLiteral("ASS"));
    EXPECT_EQ(Attempts(env, 1001), QStringList{QStringLiteral("1 S")});
    EXPECT_FALSE(ListMark(env, 1001).contains(QStringLiteral("✉")));
    EXPECT_FALSE(env.Form().BitBtnReenviar->isEnabled());
}

TEST_P(NotificationTest, TwoReviewersReSendingAtOnceSendOneMail)
{
    DecisionEnv env(Opts());
    env.GoTo(1003);
    env.View();
    env.Approve();
    ASSERT_EQ(env.Take(1003).decision, QStringLiteral("ASF"));
    GiveMailbox(env);

    // Both see the notification owed and press; the other one's press runs
    // whole while this one has checked it but not yet taken it.
    const auto other = StartWorkstation(QStringLiteral("--resender"), env, {QStringLiteral("1003")});
    ASSERT_TRUE(other->Ready()) << "the other reviewer does not see the notification owed";
    env.GoTo(1003);
    ASSERT_TRUE(env.Form().BitBtnReenviar->isEnabled());
    QString otherSaw;
    env.fault = [&](const QString& what, bool begin) {
        if (begin && otherSaw.isEmpty() && what == QLatin1String("DBManageTransaction 0")) {
            other->Start();
            otherSaw = other->Output(120000);
        }
    };
    env.dialogs.clear();
    env.ReSend();
    env.fault = {};

    EXPECT_TRUE(otherSaw.startsWith(QStringLiteral("errores=\n"))) << otherSaw.toStdString();
    EXPECT_TRUE(otherSaw.contains(QStringLiteral("cajas=") + kSent)) << otherSaw.toStdString();
    EXPECT_EQ(env.Errors(), QStringList{QStringLiteral(
                                "Otro usuario acaba de reenviar el correo de esta solicitud; no se envía de nuevo.")});
    EXPECT_TRUE(env.Boxes().isEmpty());
    EXPECT_EQ(env.Mails().size(), 1);
    EXPECT_EQ(Attempts(env, 1003).size(), 2);
    EXPECT_EQ(env.Take(1003).decision, QStringLiteral("ASS"));
    // This reviewer's screen shows it settled too.
    EXPECT_FALSE(env.Form().BitBtnReenviar->isEnabled());
    EXPECT_FALSE(ListMark(env, 1003).contains(QStringLiteral("✉")));
}

INSTANTIATE_TEST_SUITE_P(Engines, NotificationTest, ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });

} // namespace
} // namespace ride2e
