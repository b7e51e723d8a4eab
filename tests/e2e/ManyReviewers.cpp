// Many reviewers on one queue, each a process of its own with the whole
// module loaded: every one walks the same requests in its own order and
// decides each one it reaches still in process. Every request must end
// decided exactly once and whole, with one mail, every outcome on its own
// request (nothing earlier touched, each rejection's reason its reviewer's and
// the one mailed), and every reviewer must still move the list at the end;
// also with a long history of decided requests around the queue, and through
// a server restart, ended connections or a failover to the standby midway.
#include "DecisionEnv.h"

#include "DBControls.h"
#include "DNmTeben.h"
#include "UNmTeben.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <iostream>
#include <memory>

namespace ride2e {

namespace {

// The queue's cases, and the history's below and above them.
constexpr int kFirstShared = 150001;
constexpr int kHistoryBelow = 100001;
constexpr int kHistoryAbove = 200001;
constexpr int kCompany = 1;

// What a reviewer types to reject a case: it names the reviewer and the case.
QString Reason(const QString& reviewer, int caseNo)
{
    return QStringLiteral("Rechazada por el revisor %1 en el caso %2").arg(reviewer).arg(caseNo);
}
const QRegularExpression kReason(QStringLiteral("^Rechazada por el revisor (\\w+) en el caso (\\d+)$"));

// Another reviewer got there first (or holds a decision of the other kind):
// every answer "Otro usuario …" (registered, deciding, finishing, took the
// completion), the request no longer in process, or left to finish by
// someone else. A record "modificado o eliminado por otro usuario" is no lost
// race: the decision reads the request afresh.
bool LostRace(const QString& error, bool viewFailed)
{
    return error.startsWith(QStringLiteral("La solicitud ya fue ")) || error.contains(QStringLiteral("Otro usuario"))
           || error.startsWith(QStringLiteral("La solicitud ya no está en trámite"))
           || error.contains(QStringLiteral("falta terminarla; pulse"))
           || (viewFailed && error == QStringLiteral("No ha visualizado el archivo por favor verifique..."));
}

// This press stored its decision, and the rest is still to do.
bool StoredButUnfinished(const QString& error) { return error.contains(QStringLiteral("pero falta terminarla")); }

// What a reviewer presses again after: a decision left to finish, a database
// that did not confirm, a connection that went.
bool WorthPressingAgain(const QString& error)
{
    return StoredButUnfinished(error) || error.contains(QStringLiteral("de nuevo"))
           || error.contains(QStringLiteral("con la base de datos"));
}

// A press (or a move) that ended on someone else's decision: its last answer
// says so, and whatever came before it was the database going away and back,
// which the clerk presses past.
bool SomeoneElseHasIt(const QStringList& errors, bool viewFailed)
{
    if (errors.isEmpty() || !LostRace(errors.last(), viewFailed))
        return false;
    return std::all_of(errors.cbegin(), errors.cend() - 1, [viewFailed](const QString& e) {
        return LostRace(e, viewFailed) || WorthPressingAgain(e);
    });
}

// Until the database answers again (a restart or a promotion takes a moment,
// longer on a loaded machine).
void WaitForDatabase(const DecisionEnv& env)
{
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(60000)) {
        try {
            env.Rows(QStringLiteral("SELECT COUNT(*) FROM RID_VERSI"), {});
            return;
        } catch (const std::exception&) {
            QThread::msleep(200);
        }
    }
}

// One reviewer's presses, as it reports them.
struct Tally {
    int decided = 0, lost = 0, failed = 0, retries = 0, failedMoves = 0;
    QStringList latencies;
    QStringList won;      // "5003R": cases whose decision this reviewer's press stored
    QStringList unsure;   // and those where a press failed otherwise: it may have stored it
};

// What went wrong, to the test's log; the list's whole content, which a
// failed move names, is cut short.
void Complain(int index, const QString& where, const QString& what)
{
    QString text = what.simplified();
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    std::cerr << "revisor " << index << ", " << where.toStdString() << ": " << text.toStdString() << "\n";
}

// A mail that failed (the database away while it was being sent) is owed: the
// reviewer re-sends it once the database is back, as a clerk would.
bool MailFailed(const DecisionEnv& env)
{
    for (const QString& box : env.Boxes())
        if (box.startsWith(QStringLiteral("Error en envio de correo")))
            return true;
    return false;
}

void ReSendIfOwed(DecisionEnv& env, int index, int caseNo, bool owed, Tally& t)
{
    for (int attempt = 0; attempt < 3 && (attempt == 0 ? owed : MailFailed(env)); ++attempt) {
        ++t.retries;
        Complain(index, QStringLiteral("caso %1, reenvía el correo tras").arg(caseNo), env.Boxes().join(u'|'));
        WaitForDatabase(env);
        env.dialogs.clear();
        try {
            env.GoTo(caseNo);
            env.ReSend();
        } catch (const std::exception& e) {
            Complain(index, QStringLiteral("caso %1, al reenviar").arg(caseNo), QString::fromUtf8(e.what()));
        }
    }
}

// How often a reviewer presses again after a fault, when the module says so:
// a press may meet the database still away (a promotion under load), and a
// clerk presses until it works.
constexpr int kPressesAgain = 4;

// The reviewer's work on one case: pressed once, or again after a fault.
void Decide(DecisionEnv& env, int index, int caseNo, bool pressAgain, Tally& t)
{
    const bool approve = (caseNo + index) % 2 == 0;
    const QString claim = QString::number(caseNo) + (approve ? u'A' : u'R');
    bool owed = false;   // a press showed the mail failing
    for (int press = 0;; ++press) {
        env.dialogs.clear();
        QStringList movedErrors;
        try {
            env.GoTo(caseNo);
            movedErrors = env.Errors();
        } catch (const std::exception& e) {
            movedErrors << QString::fromUtf8(e.what());
        }
        const QString moved = movedErrors.join(u'|');
        if (!moved.isEmpty()) {
            // On a request another reviewer decided or holds (back on it after
            // a press that failed, the reason typed before is dropped, and said so).
            if (SomeoneElseHasIt(movedErrors, false)) {
                ++t.lost;
                return;
            }
            if (pressAgain && press < kPressesAgain && WorthPressingAgain(moved)) {
                ++t.retries;
                Complain(index, QStringLiteral("al ir al caso %1, de nuevo tras").arg(caseNo), moved);
                WaitForDatabase(env);
                continue;
            }
            ++t.failed;
            // A list that stays stuck or empty says so at every case: the first few tell it.
            if (++t.failedMoves <= 3)
                Complain(index, QStringLiteral("al ir al caso %1").arg(caseNo), moved);
            return;
        }
        if (!env.Form().BitBtnAprobar->isEnabled())
            return;
        env.View();
        // The document may be settled already by another reviewer.
        const bool viewFailed = !env.Errors().isEmpty();
        env.dialogs.clear();
        QElapsedTimer timer;
        timer.start();
        if (approve) {
            env.Approve();
        } else {
            env.TypeObservation(Reason(QString::number(index), caseNo));
            env.Reject();
        }
        const QStringList errors = env.Errors();
        owed = owed || MailFailed(env);
        if (errors.isEmpty()) {
            ++t.decided;
            t.latencies << QString::number(timer.nsecsElapsed() / 1e6, 'f', 1);
            if (!t.won.contains(claim))
                t.won << claim;
            if (pressAgain)
                ReSendIfOwed(env, index, caseNo, owed, t);
            return;
        }
        const QString& last = errors.last();
        if (SomeoneElseHasIt(errors, viewFailed)) {
            ++t.lost;
            // Another reviewer finished a decision whose mail this one had seen fail.
            if (pressAgain && owed)
                ReSendIfOwed(env, index, caseNo, owed, t);
            return;
        }
        if (StoredButUnfinished(last) && !t.won.contains(claim))
            t.won << claim;
        else if (!t.won.contains(claim) && !t.unsure.contains(claim))
            t.unsure << claim;
        if (pressAgain && press < kPressesAgain && WorthPressingAgain(last)) {
            ++t.retries;
            Complain(index, QStringLiteral("caso %1, pulsa de nuevo tras").arg(caseNo), errors.join(u'|'));
            WaitForDatabase(env);
            continue;
        }
        ++t.failed;
        Complain(index, QStringLiteral("caso %1").arg(caseNo), errors.join(u'|'));
        return;
    }
}

} // namespace

// --reviewer ENGINE DATABASE HOST DBUSER INDEX CASES (comma-separated) [reintentar]
int RunReviewer(const QStringList& args)
{
    if (args.size() != 6 && args.size() != 7) {
        std::cerr << "uso: --reviewer ENGINE DATABASE HOST DBUSER INDEX CASOS [reintentar]\n";
        return 2;
    }
    const int index = args[4].toInt();
    const bool pressAgain = args.value(6) == QLatin1String("reintentar");
    Workstation workstation(args);
    DecisionEnv& env = workstation.Env();
    QTextStream out(stdout);
    out << "listo\n";
    out.flush();
    QTextStream in(stdin);
    in.readLine();

    const QStringList cases = args[5].split(u',');
    Tally t;
    for (const QString& text : cases)
        Decide(env, index, text.toInt(), pressAgain, t);

    // The list still moves over every request.
    env.dialogs.clear();
    QStringList missing;
    QString firstMiss;
    for (const QString& text : cases) {
        try {
            env.GoTo(text.toInt());
        } catch (const std::exception& e) {
            missing << text;
            if (firstMiss.isEmpty())
                firstMiss = QString::fromUtf8(e.what());
        }
    }
    const bool listMoves = missing.isEmpty() && env.Errors().isEmpty();
    if (!missing.isEmpty())
        Complain(index, QStringLiteral("al final la lista no llega a los casos %1").arg(missing.join(u',')), firstMiss);
    if (!env.Errors().isEmpty())
        Complain(index, QStringLiteral("al final, al recorrer la lista"), env.Errors().join(u'|'));
    out << "decididas=" << t.decided << " perdidas=" << t.lost << " errores=" << t.failed << " reintentos=" << t.retries
        << " lista=" << (listMoves ? "ok" : "falla") << " ganadas=" << t.won.join(u',')
        << " inciertas=" << t.unsure.join(u',') << " ms=" << t.latencies.join(u',') << "\n";
    out.flush();
    return 0;
}

namespace {

// "decididas=N perdidas=N errores=N lista=ok ms=..." as a map.
QMap<QString, QString> Fields(const QString& line)
{
    QMap<QString, QString> r;
    for (const QString& pair : line.split(u' ')) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq > 0)
            r.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return r;
}

int Setting(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

enum class Fault { None, Restart, EndedConnections, Failover };

struct Shape {
    const char* label;
    int reviewers;
    int requests;
    int history;
    Fault fault = Fault::None;
    // Restart and Failover: the test's own cluster the fault hits (for a
    // failover, the primary and standby the reviewers list).
    rid::test::PgCluster* server = nullptr;
};

// Who stored the decision of each case, as the reviewers tell it: "3" or
// "principal" (this process), with the letter of the decision, and "?" when
// the press failed without saying whether it stored it.
using Claims = QMap<int, QSet<QString>>;

// One mail as the employee reads it.
struct Mail {
    int caseNo = 0;
    QString decision;   // "A" / "R"; empty when the text names none
    QString reason;     // the rejection's "Motivo:"
};

QVector<Mail> ReadMails(const DecisionEnv& env)
{
    static const QRegularExpression request(QStringLiteral("número (\\d+) fue (aprobada|rechazada)"));
    static const QRegularExpression reason(QStringLiteral("Motivo: ([^\\r\\n]*)"));
    QVector<Mail> mails;
    for (const auto& received : env.Mails()) {
        Mail m;
        const auto found = request.match(received.body);
        if (found.hasMatch()) {
            m.caseNo = found.captured(1).toInt();
            m.decision = found.captured(2) == QLatin1String("aprobada") ? QStringLiteral("A") : QStringLiteral("R");
        }
        m.reason = reason.match(received.body).captured(1).trimmed();
        mails << m;
    }
    return mails;
}

int DecisionsSeen(const DecisionEnv& env, int first, int last)
{
    using T = rid::TFieldType;
    try {
        return env
            .Rows(QStringLiteral("SELECT COUNT(*) FROM NM_TEDEC WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT >= :P_DESDE"
                                 " AND CAS_CONT <= :P_HASTA"),
                  {{QStringLiteral("P_COD_EMPR"), T::ftSmallint, kCompany},
                   {QStringLiteral("P_DESDE"), T::ftInteger, first},
                   {QStringLiteral("P_HASTA"), T::ftInteger, last}})
            .value(0)
            .value(0)
            .toInt();
    } catch (const std::exception&) {
        return -1;   // the server is away for a moment
    }
}

// The fault, from here, while the reviewers work: once the first decisions
// are stored (and, for ended connections, again halfway).
QString MakeFault(DecisionEnv& env, const Shape& shape, int first, int last)
{
    const Fault fault = shape.fault;
    const int requests = last - first + 1;
    QElapsedTimer waited;
    waited.start();
    const auto waitFor = [&](int decisions) {
        int seen = DecisionsSeen(env, first, last);
        while (seen < decisions && !waited.hasExpired(120000)) {
            QThread::msleep(20);
            seen = DecisionsSeen(env, first, last);
        }
        return QString::number(seen);
    };
    switch (fault) {
    case Fault::None: return {};
    case Fault::Restart: {
        const QString seen = waitFor(std::max(1, requests / 4));
        shape.server->Restart();
        return QStringLiteral("restart after %1 decisions").arg(seen);
    }
    case Fault::EndedConnections: {
        QString seen = waitFor(std::max(1, requests / 6));
        env.DropConnections();
        seen += u',' + waitFor(std::max(2, requests / 2));
        env.DropConnections();
        return QStringLiteral("connections ended after %1 decisions").arg(seen);
    }
    case Fault::Failover: {
        const QString seen = waitFor(std::max(1, requests / 4));
        shape.server->FailOver();
        return QStringLiteral("failover to the standby after %1 decisions").arg(seen);
    }
    }
    return {};
}

// Pending decisions left at the end are finished here, as any reviewer would:
// the stored decision's button pressed again.
int FinishPending(DecisionEnv& env, int first, int last, Claims& claims)
{
    using T = rid::TFieldType;
    const auto pending = env.Rows(
        QStringLiteral("SELECT A.CAS_CONT, D.TIP_DECI FROM NM_TEBEN A JOIN NM_TEDEC D ON D.COD_EMPR = A.COD_EMPR"
                       " AND D.CAS_CONT = A.CAS_CONT WHERE A.COD_EMPR = :P_COD_EMPR AND A.EST_SOLI = 'T'"
                       " AND A.CAS_CONT >= :P_DESDE AND A.CAS_CONT <= :P_HASTA ORDER BY A.CAS_CONT"),
        {{QStringLiteral("P_COD_EMPR"), T::ftSmallint, kCompany},
         {QStringLiteral("P_DESDE"), T::ftInteger, first},
         {QStringLiteral("P_HASTA"), T::ftInteger, last}});
    if (pending.isEmpty())
        return 0;
    env.Load(QStringLiteral("RRHH01"), kCompany);
    for (const auto& row : pending) {
        const int caseNo = row[0].toInt();
        const QString decision = row[1].toString().trimmed();
        env.dialogs.clear();
        try {
            env.GoTo(caseNo);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "case " << caseNo << ", pending " << decision.toStdString()
                          << ": the test's own list does not reach it: " << e.what();
            continue;
        }
        env.View();
        env.dialogs.clear();
        if (decision == QLatin1String("A")) {
            env.Approve();
        } else {
            if (env.Form().DBMemo1->toPlainText().trimmed().isEmpty())
                env.TypeObservation(Reason(QStringLiteral("principal"), caseNo));
            env.Reject();
        }
        EXPECT_TRUE(env.Errors().isEmpty()) << "case " << caseNo << ", pending " << decision.toStdString()
                                            << ", pressed again by the test: "
                                            << env.Errors().join(u'|').toStdString();
        claims[caseNo] << QStringLiteral("principal") + decision;
    }
    env.Unload();
    return int(pending.size());
}

// Cases whose rows differ; the first few of them shown with both versions.
int Changed(const QMap<int, QString>& before, const QMap<int, QString>& after, const char* what)
{
    QList<int> cases;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (after.value(it.key()) != it.value())
            cases << it.key();
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            cases << it.key();
    for (qsizetype i = 0; i < std::min<qsizetype>(cases.size(), 5); ++i)
        ADD_FAILURE() << what << " case " << cases[i] << " was changed:\nbefore\n"
                      << before.value(cases[i]).toStdString() << "after\n"
                      << after.value(cases[i]).toStdString();
    if (cases.size() > 5)
        ADD_FAILURE() << what << ": " << cases.size() << " cases were changed in all";
    return int(cases.size());
}

struct Outcomes {
    int wrong = 0;     // written on a request other than the one decided
    int partial = 0;   // a shared request not decided exactly once and whole
};

// Every shared request against what the reviewers stored and the employee got.
Outcomes Check(DecisionEnv& env, int first, int last, const Claims& claims, const QVector<Mail>& mails)
{
    using T = rid::TFieldType;
    Outcomes o;
    QMap<int, QVector<Mail>> mailsOf;
    for (const Mail& m : mails) {
        if (m.caseNo < first || m.caseNo > last) {
            ++o.wrong;
            ADD_FAILURE() << "a mail for case " << m.caseNo << ", which is not one of the shared requests ("
                          << (m.decision.isEmpty() ? "no decision named" : m.decision.toStdString()) << ")";
        } else {
            mailsOf[m.caseNo] << m;
        }
    }
    for (int caseNo = first; caseNo <= last; ++caseNo) {
        SCOPED_TRACE(caseNo);
        const Snapshot s = env.Take(caseNo);
        const QVector<rid::ProviderParam> key{{QStringLiteral("P_COD_EMPR"), T::ftSmallint, kCompany},
                                              {QStringLiteral("P_CAS_CONT"), T::ftInteger, caseNo}};
        QString record;
        for (const auto& row : env.Rows(QStringLiteral("SELECT TIP_DECI, IND_DOCU, IND_CORR, NUM_INTE FROM NM_TEDEC"
                                                       " WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT"),
                                        key))
            record += row[0].toString() + row[1].toString() + row[2].toString() + row[3].toString();
        QStringList attempts;
        for (const auto& row : env.Rows(QStringLiteral("SELECT NUM_INTE, TIP_DECI, IND_CORR FROM NM_TENOT WHERE"
                                                       " COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT"
                                                       " ORDER BY NUM_INTE"),
                                        key))
            attempts << row[0].toString() + row[1].toString() + row[2].toString();
        const QVector<Mail> got = mailsOf.value(caseNo);

        const bool approved = s.estSoli == QLatin1String("A") && s.wfNhtar == QStringList({"1", "2"});
        const bool rejected = s.estSoli == QLatin1String("R") && s.wfNhtar == QStringList({"1", "3"});
        const QString letter = approved ? QStringLiteral("A") : QStringLiteral("R");
        // A mail that failed while the database was away is owed and re-sent
        // by the reviewer: every attempt before the last one failed.
        QStringList failedFirst;
        for (int n = 1; n < int(attempts.size()); ++n)
            failedFirst << QString::number(n) + letter + u'F';
        failedFirst << QString::number(attempts.size()) + letter + u'S';
        const bool whole = (approved || rejected)
                           && record == letter + QStringLiteral("SS") + QString::number(attempts.size())
                           && !attempts.isEmpty() && attempts == failedFirst && got.size() == 1
                           && got[0].decision == letter && !s.upload && s.settled == approved;
        QStringList mailText;
        for (const Mail& m : got)
            mailText << m.decision + u' ' + m.reason;
        const QString found = QStringLiteral("state %1, steps [%2], record %3, attempts [%4], mails [%5], upload %6,"
                                             " settled %7, OBS_ERVA \"%8\", claimed by [%9]")
                                  .arg(s.estSoli, s.wfNhtar.join(u','),
                                       record.isEmpty() ? QStringLiteral("none") : record, attempts.join(u','),
                                       mailText.join(QStringLiteral("; ")))
                                  .arg(int(s.upload))
                                  .arg(int(s.settled))
                                  .arg(s.obsErva, QStringList(claims.value(caseNo).values()).join(u','));
        EXPECT_TRUE(whole) << "case " << caseNo << " not decided exactly once and whole: " << found.toStdString();
        o.partial += whole ? 0 : 1;

        // The reason: on a rejection, typed for this case by a reviewer whose
        // rejection may have been stored, and the one mailed; on an approval,
        // none typed.
        QString why;
        if (rejected) {
            const auto reason = kReason.match(s.obsErva);
            if (!reason.hasMatch() || reason.captured(2).toInt() != caseNo)
                why = QStringLiteral("the stored reason was not typed for this case");
            else if (!claims.value(caseNo).contains(reason.captured(1) + u'R')
                     && !claims.value(caseNo).contains(reason.captured(1) + QStringLiteral("R?")))
                why = QStringLiteral("the stored reason is of a reviewer who was told its rejection lost");
            for (const Mail& m : got)
                if (why.isEmpty() && m.reason != s.obsErva)
                    why = QStringLiteral("the mailed reason is not the stored one");
        } else if (approved && s.obsErva.contains(QStringLiteral("Rechazada por el revisor"))) {
            why = QStringLiteral("an approved request carries a rejection's reason");
        }
        EXPECT_TRUE(why.isEmpty()) << "case " << caseNo << ": " << why.toStdString() << ": " << found.toStdString();
        o.wrong += why.isEmpty() ? 0 : 1;
    }
    return o;
}

void Race(const QString& engine, const Shape& shape)
{
    DecisionEnv::Options options;
    options.engine = engine;
    options.smtpTls = false;
    DecisionEnv env(options);
    env.Unload();
    // The history before and after the queue, so that the queue is amid it in the list.
    env.AddHistory(kHistoryBelow, shape.history / 2);
    // Ratifications of one beneficiary: any number of them can be approved.
    const int first = kFirstShared, last = kFirstShared + shape.requests - 1;
    QStringList cases;
    for (int caseNo = first; caseNo <= last; ++caseNo) {
        env.CloneRequest(1002, caseNo);
        env.Integration().PutDocument(env.Key(caseNo), env.Document(caseNo),
                                      QStringLiteral("solicitud-%1.pdf").arg(caseNo));
        cases << QString::number(caseNo);
    }
    env.AddHistory(kHistoryAbove, shape.history - shape.history / 2);
    // Put once, as the applicants did: finishing a decision whose upload was
    // discarded views it without putting it back.
    env.uploadOnView = false;
    const QMap<int, QString> historyBefore = env.HistoryDigest();
    const QMap<int, QString> othersBefore = env.CaseDigest(1, kHistoryBelow - 1);

    std::vector<std::unique_ptr<ridtest::ChildProcess>> started;
    for (int r = 0; r < shape.reviewers; ++r) {
        QStringList order = cases;
        std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
        QStringList more{QString::number(r), order.join(u',')};
        if (shape.fault != Fault::None)
            more << QStringLiteral("reintentar");
        // One at a time until each is ready: pam_wrapper sets itself up as a
        // process starts, and two setting up at once may clash.
        started.push_back(StartWorkstation(QStringLiteral("--reviewer"), env, more));
        ASSERT_TRUE(started.back()->Ready()) << "reviewer " << r << " did not start";
    }
    for (auto& reviewer : started)
        reviewer->Start();
    const QString fault = MakeFault(env, shape, first, last);

    int decided = 0, lost = 0, retries = 0;
    QStringList latencies;
    Claims claims;
    for (int r = 0; r < shape.reviewers; ++r) {
        const QString line = started[r]->Output();
        const auto result = Fields(line);
        ASSERT_FALSE(result.isEmpty()) << "reviewer " << r << " gave no tally (" << started[r]->Ending().toStdString()
                                       << "): " << line.toStdString();
        // The errors themselves are in the reviewer's log ("revisor N, ...").
        const std::string errors = result.value(QStringLiteral("errores")).toStdString();
        const std::string list = result.value(QStringLiteral("lista")).toStdString();
        EXPECT_EQ(errors, "0") << "reviewer " << r << " met errors: " << line.toStdString();
        EXPECT_EQ(list, "ok") << "reviewer " << r << "'s list does not reach every request at the end: "
                              << line.toStdString();
        decided += result.value(QStringLiteral("decididas")).toInt();
        lost += result.value(QStringLiteral("perdidas")).toInt();
        retries += result.value(QStringLiteral("reintentos")).toInt();
        if (!result.value(QStringLiteral("ms")).isEmpty())
            latencies += result.value(QStringLiteral("ms")).split(u',');
        for (const QString& won : result.value(QStringLiteral("ganadas")).split(u',', Qt::SkipEmptyParts))
            claims[won.chopped(1).toInt()] << QString::number(r) + won.right(1);
        for (const QString& maybe : result.value(QStringLiteral("inciertas")).split(u',', Qt::SkipEmptyParts))
            claims[maybe.chopped(1).toInt()] << QString::number(r) + maybe.right(1) + u'?';
    }
    // After a fault a decision may be left to finish by whoever comes next.
    const int finished = shape.fault == Fault::None ? 0 : FinishPending(env, first, last, claims);

    const QVector<Mail> mails = ReadMails(env);
    Outcomes o = Check(env, first, last, claims, mails);
    o.wrong += Changed(historyBefore, env.HistoryDigest(), "earlier decided");
    o.wrong += Changed(othersBefore, env.CaseDigest(1, kHistoryBelow - 1), "demo");
    // One mail per request, whoever finished it.
    EXPECT_EQ(mails.size(), shape.requests);
    EXPECT_EQ(o.wrong, 0) << "outcomes on a request other than the one decided";
    EXPECT_EQ(o.partial, 0) << "requests not decided exactly once and whole";

    QVector<double> ms;
    for (const QString& v : latencies)
        ms << v.toDouble();
    std::cout << "[ race ] " << engine.toStdString() << " " << shape.label << ": " << shape.reviewers
              << " reviewers, " << shape.requests << " requests, " << env.HistoryCount() << " earlier decided"
              << (fault.isEmpty() ? std::string() : ", " + fault.toStdString()) << ", presses that ended well "
              << decided << ", lost races " << lost << ", pressed again " << retries << ", finished by the test "
              << finished << ", mails " << mails.size() << ", wrong-request outcomes " << o.wrong
              << ", partial outcomes " << o.partial << " (target 0 each"
              << (o.wrong || o.partial ? ", target missed" : "") << "), decision latency median " << Median(ms)
              << " ms under contention" << std::endl;
}

class ManyReviewers : public ::testing::TestWithParam<QString> {
protected:
    // Small in the test suite; scripts/race.sh runs it larger.
    static Shape WithHistory(const char* label, Fault fault)
    {
        return Shape{label, Setting("RIDODARA_RACE_REVIEWERS", 8), Setting("RIDODARA_RACE_REQUESTS", 24),
                     Setting("RIDODARA_RACE_HISTORY", 5000), fault};
    }
};

TEST_P(ManyReviewers, EveryRequestOfASharedQueueIsDecidedExactlyOnce)
{
    Race(GetParam(), Shape{"queue", Setting("RIDODARA_RACE_REVIEWERS", 6), Setting("RIDODARA_RACE_REQUESTS", 18), 0});
}

TEST_P(ManyReviewers, AmidALongHistoryEveryOutcomeLandsOnItsOwnRequest)
{
    Race(GetParam(), WithHistory("history", Fault::None));
}

// Faults only a server has, each on a cluster of the test's own: the run's
// shared one is neither restarted nor failed over.
class ManyReviewersOnAServer : public ManyReviewers {};

TEST_P(ManyReviewersOnAServer, AServerRestartMidwayLeavesEveryRequestDecidedOnceAndEveryListWhole)
{
    rid::test::PgCluster own(rid::test::PgCluster::Options{});
    const rid::test::UsingPgCluster inIt(own);
    Shape shape = WithHistory("restart", Fault::Restart);
    shape.server = &own;
    Race(GetParam(), shape);
}

TEST_P(ManyReviewersOnAServer, ConnectionsEndedTwiceMidwayLeaveEveryRequestDecidedOnceAndEveryListWhole)
{
    Race(GetParam(), WithHistory("ended connections", Fault::EndedConnections));
}

// A commit cut by the primary's death after the standby had it (synchronous
// replication) is reported lost but is stored: a mail mark taken that way is
// found again by the process that took it, and sent at its next press.
TEST_P(ManyReviewersOnAServer, AFailoverToTheStandbyMidwayLeavesEveryRequestDecidedOnceAndEveryListMoving)
{
    // The site's pair: the reviewers name both servers; the primary dies and
    // the standby is promoted while they decide, and no one loads again.
    rid::test::PgCluster pair(rid::test::PgCluster::Options{.standby = true});
    const rid::test::UsingPgCluster inThePair(pair);
    Race(GetParam(), Shape{"failover", Setting("RIDODARA_RACE_REVIEWERS", 6), Setting("RIDODARA_RACE_REQUESTS", 18),
                           Setting("RIDODARA_RACE_HISTORY", 1000), Fault::Failover, &pair});
}

RID_INSTANTIATE_FOR_ENGINES(ManyReviewers);
RID_INSTANTIATE_FOR_POSTGRESQL(ManyReviewersOnAServer);

} // namespace
} // namespace ride2e
