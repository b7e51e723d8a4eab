// One owner for a decision being finished: while a reviewer's process works on
// a decision's completion, another reviewer pressing it is told who is at it
// and changes nothing; once that process is gone (killed), the decision is
// taken over and finished once, with the reason that was stored with it.
#include "DecisionEnv.h"

#include "DNmTeben.h"
#include "UNmTeben.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>

namespace ride2e {

// --holder ENGINE DATABASE HOST DBUSER CASE A|R: decides the case and holds
// its completion right after the commit ("retenido") until told to go on.
int RunHolder(const QStringList& args)
{
    if (args.size() != 6) {
        std::cerr << "uso: --holder ENGINE DATABASE HOST DBUSER CASO A|R\n";
        return 2;
    }
    Workstation workstation(args);
    DecisionEnv& env = workstation.Env();
    const bool approve = args[5] == QLatin1String("A");
    env.GoTo(args[4].toInt());
    env.View();
    if (!approve)
        env.TypeObservation(QStringLiteral("Rechazo del primer revisor"));
    QTextStream out(stdout);
    QTextStream in(stdin);
    out << "listo\n";
    out.flush();
    in.readLine();
    bool committed = false, held = false;
    env.fault = [&](const QString& what, bool begin) {
        if (!begin && what == QLatin1String("DBManageTransaction 1"))
            committed = true;
        // The completion begins by checking the turn it holds.
        if (begin && committed && !held && what == QLatin1String("DBDecisionOwner 1")) {
            held = true;
            out << "retenido\n";
            out.flush();
            in.readLine();
        }
    };
    approve ? env.Approve() : env.Reject();
    out << "errores=" << env.Errors().join(u'|') << "\n";
    out.flush();
    return 0;
}

namespace {

class OwnerTest : public ::testing::TestWithParam<QString> {};

struct Owned {
    const char* name;
    bool approve;
    bool killFirst;   // the first reviewer's process is killed while it holds the decision
};

TEST_P(OwnerTest, ADecisionBeingFinishedIsLeftToItsOwnerUntilItsProcessIsGone)
{
    const Owned cases[] = {
        {"approval, the first finishes", true, false},
        {"approval, the first is killed", true, true},
        {"rejection, the first finishes", false, false},
        {"rejection, the first is killed", false, true},
    };
    for (const Owned& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionEnv::Options options;
        options.engine = GetParam();
        options.smtpTls = false;
        DecisionEnv env(options);
        const int caseNo = 1001;
        env.GoTo(caseNo);
        env.View();

        auto first = StartWorkstation(QStringLiteral("--holder"), env,
                                      {QString::number(caseNo), c.approve ? QStringLiteral("A") : QStringLiteral("R")});
        ASSERT_TRUE(first->Ready());
        first->Start();
        ASSERT_TRUE(first->Ready(QByteArrayLiteral("retenido"))) << "the first reviewer did not reach its completion";

        // The second reviewer presses the same decision with a reason of its own.
        const Snapshot held = env.Take(caseNo);
        env.dialogs.clear();
        if (!c.approve)
            env.TypeObservation(QStringLiteral("Rechazo del segundo revisor"));
        c.approve ? env.Approve() : env.Reject();
        const QString decision = c.approve ? QStringLiteral("la aprobación") : QStringLiteral("el rechazo");
        EXPECT_EQ(env.Errors(),
                  QStringList{QStringLiteral("Otro usuario (RRHH01) está terminando %1 de esta solicitud en este "
                                             "momento; no se cambió nada. Cuando termine, la lista mostrará el "
                                             "resultado.")
                                  .arg(decision)});
        EXPECT_EQ(env.Take(caseNo), held) << "the second press changed something";
        EXPECT_EQ(env.credentialShows, 0);

        if (c.killFirst) {
            first->Kill();
            // PostgreSQL ends the killed process's session (and its lock) once
            // its backend sees the socket closed: pressed again until it has.
            QElapsedTimer waited;
            waited.start();
            do {
                env.dialogs.clear();
                c.approve ? env.Approve() : env.Reject();
                if (env.Errors().isEmpty() || !env.Errors().first().contains(QStringLiteral("está terminando")))
                    break;
                QThread::msleep(100);
            } while (!waited.hasExpired(10000));
            EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        } else {
            first->Start();
            EXPECT_EQ(first->Output(), QStringLiteral("errores="));
        }

        const Snapshot done = env.Take(caseNo);
        EXPECT_EQ(done.estSoli, c.approve ? QStringLiteral("A") : QStringLiteral("R"));
        EXPECT_EQ(done.mails, 1);
        EXPECT_EQ(done.decision, (c.approve ? QStringLiteral("A") : QStringLiteral("R")) + QStringLiteral("SS"));
        EXPECT_EQ(done.settled, c.approve);
        EXPECT_FALSE(done.upload);
        if (c.approve) {
            EXPECT_EQ(env.Integration().Settled(env.Key(caseNo)), env.Document(caseNo));
        } else {
            // The stored reason is the first reviewer's, and it is the one mailed.
            EXPECT_EQ(done.obsErva, QStringLiteral("Rechazo del primer revisor"));
            const auto mails = env.Mails();
            ASSERT_EQ(mails.size(), 1);
            EXPECT_TRUE(mails.first().body.contains(QStringLiteral("Rechazo del primer revisor"))) << mails.first().body.toStdString();
            EXPECT_FALSE(mails.first().body.contains(QStringLiteral("segundo"))) << mails.first().body.toStdString();
        }
        // The second reviewer's list still moves.
        env.dialogs.clear();
        env.GoTo(1002);
        env.GoTo(caseNo);
        EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    }
}

// Another session (not a reviewer of this module) holds the request's row:
// the decision gives up within the lock time-out, says the database is busy,
// writes nothing, and goes through once the lock is gone.
TEST_P(OwnerTest, ARequestLockedByAnotherSessionIsGivenUpWithinTheTimeOut)
{
    qputenv("RIDODARA_DB_LOCK_TIMEOUT", "1");
    DecisionEnv::Options options;
    options.engine = GetParam();
    options.smtpTls = false;
    DecisionEnv env(options);
    qunsetenv("RIDODARA_DB_LOCK_TIMEOUT");
    env.GoTo(1001);
    env.View();
    const Snapshot before = env.Take(1001);

    {
        const DecisionEnv::RowHeld held(env, 1001);
        env.dialogs.clear();
        env.Approve();
        ASSERT_EQ(env.Errors().size(), 1);
        EXPECT_TRUE(env.Errors().first().contains(QStringLiteral("La base de datos está ocupada por otro usuario")))
            << env.Errors().first().toStdString();
    }
    EXPECT_EQ(env.Take(1001), before) << "nothing written";

    env.dialogs.clear();
    env.Approve();
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    EXPECT_EQ(env.Take(1001).estSoli, QStringLiteral("A"));
}

RID_INSTANTIATE_FOR_ENGINES(OwnerTest);

} // namespace
} // namespace ride2e
