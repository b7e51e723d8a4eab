// ridodara-notify, the command the timer runs, on the module's demo database
// (SQLite and PostgreSQL) with a real SMTP server: notifications owed go once
// each and are recorded; a mail server that is down leaves them owed with the
// attempt recorded and the next one waited for; one left "being sent" is not
// touched; and the command and a reviewer's "Reenviar Correo" at the same
// moment send one mail.
#include "DecisionEnv.h"

#include "ReenvioAjustes.h"
#include "UNmTeben.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using ride2e::DecisionEnv;

const QString kServicio = QStringLiteral("NOTIFICA");   // the service's user code and mailbox
const QString kSent = QStringLiteral("Correo Enviado Exitosamente|Solicitudes Subsidio Familiar|64");

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// The demo's reviewer decides; the command runs as a site installs it, with
// its own user code, login and mailbox.
class NotifyTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        DecisionEnv::Options o;
        o.engine = GetParam();
        env_ = std::make_unique<DecisionEnv>(o);
        // The service's mailbox: the same SMTP account as the demo user's.
        env_->Exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, USU_MBOX, PAS_MBOX) SELECT :P_1, "
                                  "'Notificaciones RRHH', USU_MBOX, PAS_MBOX FROM GN_USUAR WHERE COD_USUA = 'RRHH01'"),
                   {kServicio});
        if (GetParam() == QLatin1String("postgresql"))
            env_->EnsureLogin(kServicio);
        QFile password(dir_.File(QStringLiteral("password")));
        ASSERT_TRUE(password.open(QIODevice::WriteOnly));
        password.write(env_->Settings().password.toUtf8() + "\n");

        // The mail settings as the site has them, and a copy naming a closed port.
        QFile textos(env_->LoadSettings().mail.TextosIni);
        ASSERT_TRUE(textos.open(QIODevice::ReadOnly));
        QByteArray down = textos.readAll();
        const qsizetype at = down.indexOf("PORT=");
        down.replace(at, down.indexOf('\r', at) - at, "PORT=" + QByteArray::number(rid::test::ClosedPort()));
        QFile dead(dir_.File(QStringLiteral("Textos-caido.ini")));
        ASSERT_TRUE(dead.open(QIODevice::WriteOnly));
        dead.write(down);
        Settings(0, 0);
    }

    DecisionEnv& Env() { return *env_; }

    // The command's settings file: its wait in minutes and its attempts in all.
    void Settings(int espera, int intentos)
    {
        const rid::ConnectionSettings& db = env_->Settings();
        QFile ini(dir_.File(QStringLiteral("notify.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("; as /etc/ridodara/notify.ini\n[BASE]\nMOTOR=%1\nBASE=%2\nSERVIDOR=%3\nUSUARIO=%4\n"
                                 "[REENVIO]\nEMPRESAS=1, 2\nESPERA=%5\nESPERA_MAXIMA=600\nINTENTOS=%6\n")
                      .arg(db.engine, db.database, db.hostPort, kServicio)
                      .arg(espera)
                      .arg(intentos)
                      .toUtf8());
    }

    QProcess* Start(bool smtpDown = false)
    {
        return StartWith(smtpDown ? dir_.File(QStringLiteral("Textos-caido.ini")) : QString());
    }
    // textosIni: the mail settings file the command reads; empty, the site's.
    QProcess* StartWith(const QString& textosIni)
    {
        auto* p = new QProcess;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        const QMap<QString, QString> settings = env_->ProgramSettings();
        for (auto it = settings.begin(); it != settings.end(); ++it)
            e.insert(it.key(), it.value());
        if (!textosIni.isEmpty())
            e.insert(QStringLiteral("RIDODARA_TEXTOS_INI"), textosIni);
        p->setProcessEnvironment(e);
        p->start(QStringLiteral(RID_NOTIFY_PROGRAM),
                 {QStringLiteral("--config"), dir_.File(QStringLiteral("notify.ini")), QStringLiteral("--password-file"),
                  dir_.File(QStringLiteral("password"))});
        return p;
    }
    static Outcome Wait(QProcess* p)
    {
        Outcome r;
        EXPECT_TRUE(p->waitForFinished(120000)) << "ridodara-notify did not end";
        r.status = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        r.out = QString::fromUtf8(p->readAllStandardOutput()).trimmed();
        r.err = QString::fromUtf8(p->readAllStandardError()).trimmed();
        delete p;
        return r;
    }
    Outcome Notify(bool smtpDown = false) { return Wait(Start(smtpDown)); }

    // An approval whose mail fails: the employee has no mailbox until after it.
    void ApproveOwed(int caseNo)
    {
        const QVariantList employee{Env().Req(caseNo).employee};
        const auto box = Env().Rows(QStringLiteral("SELECT BOX_MAIL FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL = :P_E"),
                                    {{QStringLiteral("P_E"), rid::TFieldType::ftFloat, employee.first()}});
        const QString mailbox = box.first().first().toString().trimmed();
        Env().Exec(QStringLiteral("UPDATE BI_EMPLE SET BOX_MAIL = NULL WHERE COD_EMPR = 1 AND COD_EMPL = :P_E"), employee);
        Env().GoTo(caseNo);
        Env().View();
        Env().Approve();
        Env().Exec(QStringLiteral("UPDATE BI_EMPLE SET BOX_MAIL = :P_B WHERE COD_EMPR = 1 AND COD_EMPL = :P_E"),
                   {mailbox.isEmpty() ? QStringLiteral("maria.lopez@demo.local") : mailbox, employee.first()});
        ASSERT_EQ(Env().Take(caseNo).decision, QStringLiteral("ASF"));
    }

    // Each attempt of the case: "number outcome user".
    QStringList Attempts(int caseNo)
    {
        QStringList out;
        for (const auto& row : Env().Rows(QStringLiteral("SELECT NUM_INTE, IND_CORR, ACT_USUA FROM NM_TENOT WHERE "
                                                         "CAS_CONT = :P_C ORDER BY NUM_INTE"),
                                          {{QStringLiteral("P_C"), rid::TFieldType::ftInteger, caseNo}}))
            out << QStringLiteral("%1 %2 %3").arg(row[0].toInt()).arg(row[1].toString().trimmed(),
                                                                      row[2].toString().trimmed());
        return out;
    }
    // The record's last attempt, as if it had been made this many minutes ago.
    void Age(int caseNo, int minutes)
    {
        Env().Exec(QStringLiteral("UPDATE NM_TEDEC SET ACT_HORA = :P_H WHERE CAS_CONT = :P_C"),
                   {QDateTime::currentDateTime().addSecs(-60 * minutes), caseNo});
    }

    rid::test::TempDir dir_;
    std::unique_ptr<DecisionEnv> env_;
};

TEST_P(NotifyTest, OwedMailsGoOnceEachAndEachAttemptIsRecorded)
{
    ApproveOwed(1001);
    ApproveOwed(1003);
    ASSERT_EQ(Env().Mails().size(), 0);

    const Outcome first = Notify();
    EXPECT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, QStringLiteral("Empresa 1, caso 1001: correo reenviado.\n"
                                        "Empresa 1, caso 1003: correo reenviado."));
    ASSERT_TRUE(Env().Smtp().WaitUntilIdle());
    const auto mails = Env().Mails();
    ASSERT_EQ(mails.size(), 2);
    QStringList subjects;
    for (const auto& m : mails) {
        subjects << m.subject;
        // Under the company's sender name (NOM_MAIL), as the screen's mails.
        EXPECT_EQ(m.fromName, QStringLiteral("Nomina Valdoria Servicios"));
        EXPECT_TRUE(m.tls);
    }
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("Solicitud Cancelación"), QStringLiteral("Solicitud Primera Vez")}));
    for (const int c : {1001, 1003}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(Env().Take(c).decision, QStringLiteral("ASS"));
        EXPECT_EQ(Attempts(c), (QStringList{QStringLiteral("1 F RRHH01"), QStringLiteral("2 S NOTIFICA")}));
    }

    // Nothing is owed any more: the next run sends nothing.
    const Outcome second = Notify();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, QString());
    EXPECT_EQ(Env().Mails().size(), 2);
}

TEST_P(NotifyTest, AMailServerDownLeavesTheMailOwedWithTheAttemptAndTheNextOneWaitsLonger)
{
    ApproveOwed(1003);

    const Outcome down = Notify(true);
    EXPECT_EQ(down.status, 1);
    EXPECT_TRUE(down.out.startsWith(QStringLiteral("Empresa 1, caso 1003: el correo no se pudo enviar; sigue "
                                                   "pendiente: Error Conectando al SMTP :")))
        << down.out.toStdString();
    EXPECT_EQ(Env().Take(1003).decision, QStringLiteral("ASF"));
    EXPECT_EQ(Attempts(1003), (QStringList{QStringLiteral("1 F RRHH01"), QStringLiteral("2 F NOTIFICA")}));

    // Two attempts allowed in all: left to the reviewers.
    Settings(0, 2);
    Outcome r = Notify();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("agotó los intentos automáticos"))) << r.out.toStdString();
    EXPECT_EQ(Env().Mails().size(), 0);

    // A wait of an hour after the first failure, two after the second: just
    // after the second, and 90 minutes on, the mail still waits.
    Settings(60, 10);
    for (const int minutes : {0, 90}) {
        SCOPED_TRACE(minutes);
        Age(1003, minutes);
        r = Notify();
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.contains(QStringLiteral("pendiente; el próximo intento será desde"))) << r.out.toStdString();
        EXPECT_EQ(Env().Mails().size(), 0);
        EXPECT_EQ(Attempts(1003).size(), 2);
    }
    Age(1003, 121);
    r = Notify();
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    ASSERT_TRUE(Env().Smtp().WaitUntilIdle());
    EXPECT_EQ(Env().Mails().size(), 1);
    EXPECT_EQ(Env().Take(1003).decision, QStringLiteral("ASS"));
    EXPECT_EQ(Attempts(1003).last(), QStringLiteral("3 S NOTIFICA"));
}

// The command's SMTP server has the whole message and drops the connection
// before its answer: the mail may have gone. It is left unconfirmed, not
// owed, and no later run sends it again.
TEST_P(NotifyTest, AMailWhoseAnswerWasLostAfterDataIsLeftUnconfirmed)
{
    using AfterData = rid::test::SmtpServer::Options::AfterData;
    int caseNo = 1003;
    for (const AfterData after : {AfterData::DropKeeping, AfterData::DropDiscarding}) {
        const bool kept = after == AfterData::DropKeeping;
        SCOPED_TRACE(kept ? "message kept" : "message discarded");
        ApproveOwed(caseNo);
        rid::test::SmtpServer::Options o;
        o.user = QStringLiteral("rrhh01@demo.local");
        o.password = QStringLiteral("demo-buzon-01");
        o.afterData = after;
        rid::test::SmtpServer dropping(o);
        QFile textos(Env().LoadSettings().mail.TextosIni);
        ASSERT_TRUE(textos.open(QIODevice::ReadOnly));
        QByteArray settings = textos.readAll();
        const qsizetype at = settings.indexOf("PORT=");
        settings.replace(at, settings.indexOf('\r', at) - at, "PORT=" + QByteArray::number(dropping.Port()));
        QFile cut(dir_.File(QStringLiteral("Textos-corta.ini")));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cut.write(settings);
        cut.close();

        const Outcome r = Wait(StartWith(cut.fileName()));
        EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("caso %1: el correo se estaba enviando y no se sabe si llegó").arg(caseNo)))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("recibió el mensaje completo"))) << r.out.toStdString();
        ASSERT_TRUE(dropping.WaitUntilIdle());
        EXPECT_EQ(dropping.Messages().size(), kept ? 1 : 0);
        EXPECT_EQ(Env().Take(caseNo).decision, QStringLiteral("ASE"));
        EXPECT_EQ(Attempts(caseNo), QStringList{QStringLiteral("1 F RRHH01")});

        // Later runs, on a server that answers, leave it to the reviewers.
        Age(caseNo, 24 * 60);
        const Outcome again = Notify();
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(Env().Mails().size(), 0);
        EXPECT_EQ(Env().Take(caseNo).decision, QStringLiteral("ASE"));
        caseNo = 1001;
    }
}

TEST_P(NotifyTest, AMailLeftBeingSentIsNeverSentByTheCommand)
{
    ApproveOwed(1003);
    // As a process that stopped while sending it leaves it, long ago.
    Env().Exec(QStringLiteral("UPDATE NM_TEDEC SET IND_CORR = 'E' WHERE CAS_CONT = :P_C"), {1003});
    Age(1003, 24 * 60);

    const Outcome r = Notify();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QStringLiteral("Empresa 1, caso 1003: el correo se estaba enviando y no se sabe si llegó; no se "
                                    "reenvía automáticamente (un revisor puede reenviarlo desde la pantalla)."));
    EXPECT_EQ(Env().Mails().size(), 0);
    EXPECT_EQ(Env().Take(1003).decision, QStringLiteral("ASE"));
    EXPECT_EQ(Attempts(1003).size(), 1);
}

TEST_P(NotifyTest, TheCommandAndAReviewerReSendingAtOnceSendOneMail)
{
    ApproveOwed(1003);
    Env().GoTo(1003);
    ASSERT_TRUE(Env().Form().BitBtnReenviar->isEnabled());

    // The reviewer has checked the mail is owed and confirmed; the command
    // runs whole before the reviewer's claim.
    Outcome command;
    bool ran = false;
    Env().fault = [&](const QString& what, bool begin) {
        if (begin && !ran && what == QLatin1String("DBManageTransaction 0")) {
            ran = true;
            command = Notify();
        }
    };
    Env().dialogs.clear();
    Env().ReSend();
    Env().fault = {};
    ASSERT_TRUE(ran);
    EXPECT_EQ(command.status, 0) << command.err.toStdString();
    EXPECT_EQ(command.out, QStringLiteral("Empresa 1, caso 1003: correo reenviado."));
    EXPECT_EQ(Env().Errors(), QStringList{QStringLiteral(
                                  "Otro usuario acaba de reenviar el correo de esta solicitud; no se envía de nuevo.")});
    ASSERT_TRUE(Env().Smtp().WaitUntilIdle());
    EXPECT_EQ(Env().Mails().size(), 1);
    EXPECT_EQ(Attempts(1003).size(), 2);
    EXPECT_FALSE(Env().Form().BitBtnReenviar->isEnabled());

    // The other way round: the reviewer's re-send went; the command finds nothing.
    ApproveOwed(1001);
    Env().GoTo(1001);
    Env().dialogs.clear();
    Env().ReSend();
    EXPECT_EQ(Env().Boxes(), QStringList{kSent});
    const Outcome after = Notify();
    EXPECT_EQ(after.out, QString());
    ASSERT_TRUE(Env().Smtp().WaitUntilIdle());
    EXPECT_EQ(Env().Mails().size(), 2);
}

TEST_P(NotifyTest, RunsStartedTogetherSendOneMail)
{
    ApproveOwed(1003);
    std::vector<QProcess*> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(Start());
    QStringList outs;
    for (QProcess* p : runs) {
        const Outcome r = Wait(p);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        outs << r.out;
    }
    ASSERT_TRUE(Env().Smtp().WaitUntilIdle());
    EXPECT_EQ(Env().Mails().size(), 1) << outs.join(u'\n').toStdString();
    EXPECT_EQ(outs.filter(QStringLiteral("correo reenviado")).size(), 1) << outs.join(u'\n').toStdString();
    EXPECT_EQ(Attempts(1003), (QStringList{QStringLiteral("1 F RRHH01"), QStringLiteral("2 S NOTIFICA")}));
}

// The wait between attempts: doubled from the first failure, within its cap.
TEST(NotifyWait, DoublesFromTheFirstFailureUpToItsCap)
{
    const TEsperaReenvio espera{15, 100, 0};
    const QDateTime t(QDate(2026, 3, 1), QTime(8, 0));
    const struct {
        int attempts;
        int minutes;
    } cases[] = {{1, 15}, {2, 30}, {3, 60}, {4, 100}, {40, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(espera.Siguiente(t, c.attempts), t.addSecs(60 * c.minutes)) << c.attempts;
    EXPECT_FALSE(espera.Agotado(1000));
    EXPECT_TRUE((TEsperaReenvio{15, 100, 3}).Agotado(3));
}

INSTANTIATE_TEST_SUITE_P(Engines, NotifyTest, ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });

} // namespace
