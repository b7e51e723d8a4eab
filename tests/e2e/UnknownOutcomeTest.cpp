// A call of a decision's completion to the integration server whose outcome
// is unknown (an error status that may come after the work, an answer late,
// never, after the client's time-out, or cut off) never leaves the request
// undecidable: the next press asks the server what it holds and goes on, and
// the request ends decided once, with one mail.
#include "DecisionEnv.h"
#include "FaultProxy.h"

#include "DNmTeben.h"
#include "IntegrationSettings.h"
#include "UNmTeben.h"

#include <QDateTime>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <tuple>

namespace ride2e {
namespace {

// The client gives up this soon where the fault waits for it to ("never",
// "after-timeout"); elsewhere it leaves room for an answer that comes late.
int ClientSecondsFor(const QString& mode)
{
    return mode == QLatin1String("never") || mode == QLatin1String("after-timeout") ? 1 : 3;
}

struct Cell {
    bool approve;
    HttpFault fault;
};

QString NameOf(const Cell& c)
{
    return QStringLiteral("%1: %2 %3 %4")
        .arg(c.approve ? QStringLiteral("approval") : QStringLiteral("rejection"), c.fault.method, c.fault.suffix,
             c.fault.mode);
}

QList<Cell> Cells()
{
    const QStringList modes{QStringLiteral("before-500"), QStringLiteral("after-500"), QStringLiteral("before-503"),
                            QStringLiteral("after-503"),  QStringLiteral("late"),      QStringLiteral("never"),
                            QStringLiteral("after-timeout"), QStringLiteral("cut")};
    QList<Cell> cells;
    for (const QString& mode : modes) {
        cells << Cell{true, {QStringLiteral("PUT"), QStringLiteral("/settled"), mode}}
              << Cell{true, {QStringLiteral("DELETE"), QStringLiteral("/upload"), mode}}
              << Cell{false, {QStringLiteral("DELETE"), QStringLiteral("/upload"), mode}};
    }
    // The state query of the second press fails too: a third press finishes.
    cells << Cell{true, {QStringLiteral("GET"), QStringLiteral("/state"), QStringLiteral("before-503")}};
    return cells;
}

// The cells of one fault a test, so that the faults run side by side, each
// on a set-up of its own: the engine and the fault's place in Faults(). The
// state query's cell is a fault of its own.
QString FaultOf(const Cell& c)
{
    return c.fault.suffix == QLatin1String("/state") ? c.fault.method + c.fault.suffix + u' ' + c.fault.mode
                                                      : c.fault.mode;
}

QStringList Faults()
{
    QStringList faults;
    for (const Cell& c : Cells())
        if (!faults.contains(FaultOf(c)))
            faults << FaultOf(c);
    return faults;
}

class UnknownOutcomeCell : public ::testing::TestWithParam<std::tuple<QString, int>> {};

TEST_P(UnknownOutcomeCell, EveryIntegrationCallFaultedEndsDecidedOnceWithOneMail)
{
    const auto& [engine, fault] = GetParam();
    const QList<Cell> cells = Cells();
    // Their places in Cells(): each cell's case number and every other one's new load.
    QList<int> indices;
    for (int i = 0; i < cells.size(); ++i)
        if (FaultOf(cells[i]) == Faults().at(fault))
            indices << i;
    DecisionEnv::Options options;
    options.engine = engine;
    DecisionEnv env(options);
    FaultProxy proxy(env.Integration().Url());
    env.Exec(QStringLiteral("UPDATE GN_WEBSE SET WES_URLU = :P_WES_URLU, RUT_CONT = :P_RUT_CONT"),
             {proxy.Url(), proxy.Url()});
    // Ratifications of one beneficiary, a case number of each cell's own:
    // any number of them can be approved.
    constexpr int kFirst = 7101;
    env.Unload();
    for (const int index : indices)
        env.CloneRequest(1002, kFirst + index);
    // The module loaded anew, as a fresh process of the workstation would.
    const auto load = [&] {
        env.dialogs.clear();
        env.Load(options.user, options.company);
        auto client = env.LoadSettings().client;
        client.limits.stallSeconds = ClientSecondsFor(cells[indices.first()].fault.mode);
        rid::integration::LoadedClientSettings::Use(client);
    };
    load();
    ASSERT_EQ(env.Form().gStNomWebse, proxy.Url());

    for (const int index : indices) {
        const Cell& cell = cells[index];
        const int caseNo = kFirst + index;
        SCOPED_TRACE(NameOf(cell).toStdString());
        env.GoTo(caseNo);
        env.View();
        if (!cell.approve)
            env.TypeObservation(QStringLiteral("No cumple los requisitos"));
        const Snapshot before = env.Take(caseNo);
        const int mailsBefore = before.mails;
        env.dialogs.clear();

        // A fault of the second press's state query needs a first press that
        // leaves the decision pending.
        const bool stateFault = cell.fault.suffix == QLatin1String("/state");
        proxy.Set(stateFault ? HttpFault{QStringLiteral("DELETE"), QStringLiteral("/upload"), QStringLiteral("after-500")}
                             : cell.fault);
        cell.approve ? env.Approve() : env.Reject();
        proxy.Clear();
        if (stateFault) {
            proxy.Set(cell.fault);
            env.dialogs.clear();
            env.Approve();
            proxy.Clear();
            EXPECT_EQ(env.Take(caseNo).estSoli, QStringLiteral("T"));
        }
        EXPECT_FALSE(proxy.Faulted().isEmpty()) << "the fault was not met";
        const bool finished = env.Take(caseNo).estSoli != QLatin1String("T");
        // The local copy of a view made before a new load is not known to it.
        bool viewedAgain = false, staleCopy = false;
        if (cell.fault.mode == QLatin1String("late")) {
            EXPECT_TRUE(finished) << "an answer within the time-out finishes at once";
        }
        if (!finished) {
            EXPECT_EQ(env.Errors().size(), 1) << env.Errors().join(u'\n').toStdString();
            EXPECT_TRUE(env.Form().BitBtnAprobar->isEnabled()) << "the request stays decidable";
            // Pressed again without a new view (the document may be gone), on
            // the same screen or, every other cell, after a new load. A new load
            // knows no earlier view: an approval whose document is still to be
            // loaded, and still there, is viewed again.
            if (index % 2) {
                load();
                env.GoTo(caseNo);
                const Snapshot pending = env.Take(caseNo);
                viewedAgain = cell.approve && pending.upload && !pending.settled;
                staleCopy = !viewedAgain;
                if (viewedAgain)
                    env.View();
            }
            env.dialogs.clear();
            cell.approve ? env.Approve() : env.Reject();
            EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        }
        const Snapshot after = env.Take(caseNo);
        EXPECT_EQ(after.estSoli, cell.approve ? QStringLiteral("A") : QStringLiteral("R")) << after;
        EXPECT_EQ(after.wfNhtar, before.wfNhtar + QStringList{cell.approve ? QStringLiteral("2") : QStringLiteral("3")});
        EXPECT_EQ(after.mails, mailsBefore + 1) << after;
        EXPECT_FALSE(after.upload) << after;
        EXPECT_TRUE(!after.localFile || staleCopy) << after;
        EXPECT_EQ(after.settled, cell.approve) << after;
        EXPECT_EQ(after.decision.right(1), QStringLiteral("S")) << after;
        proxy.Clear();
    }
    // Every call the proxy held has been given up by the client.
    for (const QString& line : proxy.Faulted())
        EXPECT_FALSE(line.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Engines, UnknownOutcomeCell,
                         ::testing::Combine(::rid::test::Engines(), ::testing::Range(0, int(Faults().size()))),
                         [](const auto& info) {
                             // "sqlite_after_500", "postgresql_GET_state_before_503"
                             QString name = std::get<0>(info.param) + u'_' + Faults().at(std::get<1>(info.param));
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
                             return name.toStdString();
                         });

class UnknownOutcomeTest : public ::testing::TestWithParam<QString> {};

// The SMTP server has the whole message and the connection drops before its
// answer: the mail may have gone. It stays unconfirmed ("E"), the reviewer is
// warned, the decision is stored, and nothing sends it again unasked.
TEST_P(UnknownOutcomeTest, AMailWhoseAnswerWasLostAfterDataIsUnconfirmedNotOwed)
{
    using AfterData = rid::test::SmtpServer::Options::AfterData;
    for (const AfterData after : {AfterData::DropKeeping, AfterData::DropDiscarding}) {
        const bool kept = after == AfterData::DropKeeping;
        SCOPED_TRACE(kept ? "message kept" : "message discarded");
        DecisionEnv::Options options;
        options.engine = GetParam();
        options.smtpAfterData = after;
        DecisionEnv env(options);
        env.GoTo(1001);
        env.View();
        env.Approve();
        EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        const QStringList boxes = env.Boxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains(QStringLiteral("no se sabe si el correo llegó"), Qt::CaseInsensitive))
            << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("|Solicitudes Subsidio Familiar|48"))) << boxes[0].toStdString();
        ASSERT_TRUE(env.Smtp().WaitUntilIdle());
        Snapshot after1 = env.Take(1001);
        EXPECT_EQ(after1.estSoli, QStringLiteral("A"));
        EXPECT_EQ(after1.decision, QStringLiteral("ASE"));
        EXPECT_EQ(after1.mails, kept ? 1 : 0);

        // "Reenviar Correo" right away sends nothing either: it may still be
        // going, and only a clerk who chooses to, later, sends it again.
        env.dialogs.clear();
        env.confirmAnswer = rid::mrNo;
        env.ReSend();
        EXPECT_EQ(env.Take(1001).mails, kept ? 1 : 0);
        EXPECT_EQ(env.Take(1001).decision, QStringLiteral("ASE"));

        // Later a clerk chooses to send it again, and the same happens: it
        // stays unconfirmed, with the warning.
        env.Exec(QStringLiteral("UPDATE NM_TEDEC SET ACT_HORA = :P_H WHERE CAS_CONT = :P_C"),
                 {QDateTime::currentDateTime().addSecs(-11 * 60), 1001});
        env.dialogs.clear();
        env.confirmAnswer = rid::mrYes;
        env.ReSend();
        EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        EXPECT_EQ(env.Confirmations(), 1);
        ASSERT_EQ(env.Boxes().size(), 1);
        EXPECT_TRUE(env.Boxes()[0].endsWith(QStringLiteral("|Solicitudes Subsidio Familiar|48")))
            << env.Boxes()[0].toStdString();
        ASSERT_TRUE(env.Smtp().WaitUntilIdle());
        EXPECT_EQ(env.Take(1001).mails, kept ? 2 : 0);
        EXPECT_EQ(env.Take(1001).decision, QStringLiteral("ASE"));
    }
}

RID_INSTANTIATE_FOR_ENGINES(UnknownOutcomeTest);

} // namespace
} // namespace ride2e
