// Many reviewers on one queue, each a process of its own with the whole
// module loaded: every one walks the same requests in its own order and
// decides each one it reaches still in process. Every request must end
// decided exactly once, with one mail, and every reviewer must still move
// the list at the end.
#include "DecisionEnv.h"

#include "DNmTeben.h"
#include "UNmTeben.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include "ChildProcess.h"

#include <QPushButton>
#include <QRandomGenerator>
#include <QTextStream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace ride2e {

// --reviewer ENGINE DATABASE HOST DBUSER INDEX CASES (comma-separated)
int RunReviewer(const QStringList& args)
{
    if (args.size() != 6) {
        std::cerr << "uso: --reviewer ENGINE DATABASE HOST DBUSER INDEX CASOS\n";
        return 2;
    }
    const int index = args[4].toInt();
    Workstation workstation(args);
    DecisionEnv& env = workstation.Env();
    QTextStream out(stdout);
    out << "listo\n";
    out.flush();
    QTextStream in(stdin);
    in.readLine();

    int decided = 0, lost = 0, failed = 0;
    QStringList latencies;
    for (const QString& text : args[5].split(u',')) {
        const int caseNo = text.toInt();
        env.dialogs.clear();
        env.GoTo(caseNo);
        if (!env.Form().BitBtnAprobar->isEnabled())
            continue;
        env.View();
        // The document may be settled already by another reviewer.
        const bool viewFailed = !env.Errors().isEmpty();
        env.dialogs.clear();
        QElapsedTimer timer;
        timer.start();
        if ((caseNo + index) % 2 == 0) {
            env.Approve();
        } else {
            env.TypeObservation(QStringLiteral("Rechazada por el revisor %1").arg(index));
            env.Reject();
        }
        const QStringList errors = env.Errors();
        const QString last = errors.isEmpty() ? QString() : errors.last();
        if (errors.isEmpty()) {
            ++decided;
            latencies << QString::number(timer.nsecsElapsed() / 1e6, 'f', 1);
        } else if (errors.size() == 1
                   && (last.contains(QStringLiteral("por otro usuario")) || last.contains(QStringLiteral("Otro usuario"))
                       || last.contains(QStringLiteral("falta terminarla; pulse"))
                       || (viewFailed && last == QStringLiteral("No ha visualizado el archivo por favor verifique...")))) {
            ++lost;
        } else {
            ++failed;
            std::cerr << "revisor " << index << ", caso " << caseNo << ": " << errors.join(u'|').toStdString() << "\n";
        }
    }
    // The list still moves over every request.
    env.dialogs.clear();
    for (const QString& text : args[5].split(u','))
        env.GoTo(text.toInt());
    const bool listMoves = env.Errors().isEmpty();
    if (!listMoves)
        std::cerr << "revisor " << index << ": " << env.Errors().join(u'|').toStdString() << "\n";
    out << "decididas=" << decided << " perdidas=" << lost << " errores=" << failed
        << " lista=" << (listMoves ? "ok" : "falla") << " ms=" << latencies.join(u',') << "\n";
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

class ManyReviewers : public ::testing::TestWithParam<QString> {};

TEST_P(ManyReviewers, EveryRequestOfASharedQueueIsDecidedExactlyOnce)
{
    // Small in the test suite; scripts/race.sh runs it larger.
    const int reviewers = Setting("RIDODARA_RACE_REVIEWERS", 6);
    const int requests = Setting("RIDODARA_RACE_REQUESTS", 18);
    DecisionEnv::Options options;
    options.engine = GetParam();
    options.smtpTls = false;
    DecisionEnv env(options);
    env.Unload();
    // Ratifications of one beneficiary: any number of them can be approved.
    QStringList cases;
    for (int i = 0; i < requests; ++i) {
        const int caseNo = 5001 + i;
        env.CloneRequest(1002, caseNo);
        env.Integration().PutDocument(env.Key(caseNo), env.Document(caseNo),
                                      QStringLiteral("solicitud-%1.pdf").arg(caseNo));
        cases << QString::number(caseNo);
    }

    std::vector<std::unique_ptr<ridtest::ChildProcess>> started;
    for (int r = 0; r < reviewers; ++r) {
        QStringList order = cases;
        std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
        // One at a time until each is ready: pam_wrapper sets itself up as a
        // process starts, and two setting up at once may clash.
        started.push_back(StartWorkstation(QStringLiteral("--reviewer"), env.Settings(),
                                           {QString::number(r), order.join(u',')}));
        ASSERT_TRUE(started.back()->Ready()) << "reviewer " << r << " did not start";
    }
    for (auto& reviewer : started)
        reviewer->Start();
    int decided = 0, lost = 0;
    QStringList latencies;
    for (int r = 0; r < reviewers; ++r) {
        const auto result = Fields(started[r]->Output());
        SCOPED_TRACE(r);
        ASSERT_FALSE(result.isEmpty()) << "reviewer " << r << " did not end";
        EXPECT_EQ(result.value(QStringLiteral("errores")), QStringLiteral("0"));
        EXPECT_EQ(result.value(QStringLiteral("lista")), QStringLiteral("ok"));
        decided += result.value(QStringLiteral("decididas")).toInt();
        lost += result.value(QStringLiteral("perdidas")).toInt();
        if (!result.value(QStringLiteral("ms")).isEmpty())
            latencies += result.value(QStringLiteral("ms")).split(u',');
    }

    int partial = 0;
    for (const QString& text : cases) {
        const int caseNo = text.toInt();
        SCOPED_TRACE(caseNo);
        const Snapshot s = env.Take(caseNo);
        const bool approved = s.estSoli == QLatin1String("A") && s.wfNhtar == QStringList({"1", "2"})
                              && s.decision == QLatin1String("ASS");
        const bool rejected = s.estSoli == QLatin1String("R") && s.wfNhtar == QStringList({"1", "3"})
                              && s.decision == QLatin1String("RSS");
        const bool whole = (approved || rejected) && !s.upload && (s.settled == approved);
        EXPECT_TRUE(whole) << s;
        partial += whole ? 0 : 1;
    }
    const int mails = int(env.Mails().size());
    // One mail per request, whoever finished it.
    EXPECT_EQ(mails, requests);

    QVector<double> ms;
    for (const QString& v : latencies)
        ms << v.toDouble();
    std::cout << "[ race ] " << GetParam().toStdString() << ": " << reviewers << " reviewers, " << requests
              << " requests, presses that ended well " << decided << ", lost races " << lost << ", mails " << mails
              << ", partial outcomes " << partial << " (target 0" << (partial ? ", target missed" : "")
              << "), decision latency median " << Median(ms) << " ms under contention" << std::endl;
}

RID_INSTANTIATE_FOR_ENGINES(ManyReviewers);

} // namespace
} // namespace ride2e
