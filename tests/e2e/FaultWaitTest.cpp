// A fault met by a decision's press is said within its wait setting (and a
// little for the calls of the press), and once the fault is gone the next
// press finishes the decision with its one mail.
#include "DecisionEnv.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>

namespace ride2e {
namespace {

// Both waits of the module, in whole seconds (the least a site can set), and
// the bound of the message: the wait and a second for the calls of the press,
// which a second wait would pass.
constexpr const char* kSetting = "1";
constexpr qint64 kBoundMs = (1 + 1) * 1000;

enum class Fault {
    StoppedBeforeThePress,   // the PostgreSQL server is down when the reviewer presses
    StoppedAfterTheCommit,   // it goes down once the decision is committed, before its completion
    RowLocked,               // another session holds the request's row
};

struct Cell {
    QString engine;
    Fault fault;
    bool approve;
};

std::string NameOf(const Cell& cell)
{
    static const char* const faults[] = {"StoppedBeforeThePress", "StoppedAfterTheCommit", "RowLocked"};
    return cell.engine.toStdString() + "_" + faults[int(cell.fault)] + "_" + (cell.approve ? "Approval" : "Rejection");
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) { return NameOf(info.param); }

void PrintTo(const Cell& cell, std::ostream* os) { *os << NameOf(cell); }

std::vector<Cell> Cells()
{
    std::vector<Cell> cells;
    for (const bool approve : {true, false}) {
        for (const Fault fault : {Fault::StoppedBeforeThePress, Fault::StoppedAfterTheCommit, Fault::RowLocked})
            cells.push_back({QStringLiteral("postgresql"), fault, approve});
        cells.push_back({QStringLiteral("sqlite"), Fault::RowLocked, approve});
    }
    return cells;
}

// The waits as a site sets them, for the module loaded while it lives.
class Waits {
public:
    Waits()
    {
        qputenv("RIDODARA_DB_RECONNECT_TIMEOUT", kSetting);
        qputenv("RIDODARA_DB_LOCK_TIMEOUT", kSetting);
    }
    ~Waits()
    {
        qunsetenv("RIDODARA_DB_RECONNECT_TIMEOUT");
        qunsetenv("RIDODARA_DB_LOCK_TIMEOUT");
    }
    Waits(const Waits&) = delete;
    Waits& operator=(const Waits&) = delete;
};

class FaultWaitTest : public ::testing::TestWithParam<Cell> {
protected:
    void Press(DecisionEnv& env) const { GetParam().approve ? env.Approve() : env.Reject(); }
};

TEST_P(FaultWaitTest, TheMessageComesWithinTheSettingAndTheNextPressFinishesWithOneMail)
{
    const Cell& cell = GetParam();
    // A server to stop of the test's own: the run's shared one is never stopped.
    std::unique_ptr<rid::test::PgCluster> own;
    std::unique_ptr<rid::test::UsingPgCluster> inIt;
    if (cell.fault != Fault::RowLocked) {
        own = std::make_unique<rid::test::PgCluster>(rid::test::PgCluster::Options{});
        inIt = std::make_unique<rid::test::UsingPgCluster>(*own);
    }
    DecisionEnv::Options options;
    options.engine = cell.engine;
    options.smtpTls = false;
    std::unique_ptr<DecisionEnv> made;
    {
        const Waits waits;
        made = std::make_unique<DecisionEnv>(options);
    }
    DecisionEnv& env = *made;
    env.GoTo(1001);
    env.View();
    env.TypeObservation(QStringLiteral("Documento ilegible"));

    // What stopping the server costs the test is not the module's wait.
    qint64 stoppingMs = 0;
    const auto stop = [&] {
        QElapsedTimer t;
        t.start();
        own->Stop();
        stoppingMs = t.elapsed();
    };
    std::unique_ptr<DecisionEnv::RowHeld> held;
    bool committed = false;
    switch (cell.fault) {
    case Fault::StoppedBeforeThePress:
        stop();
        stoppingMs = 0;
        break;
    case Fault::StoppedAfterTheCommit:
        env.fault = [&](const QString& what, bool begin) {
            if (!committed && !begin && what == QLatin1String("DBManageTransaction 1")) {
                committed = true;
                stop();
            }
        };
        break;
    case Fault::RowLocked:
        held = std::make_unique<DecisionEnv::RowHeld>(env, 1001);
        break;
    }

    env.dialogs.clear();
    Press(env);
    if (cell.fault == Fault::StoppedAfterTheCommit) {
        ASSERT_TRUE(committed) << "the decision was committed";
    }
    ASSERT_EQ(env.Errors().size(), 1) << env.Errors().join(u'\n').toStdString();
    EXPECT_GE(env.errorShownAfterMs, 0);
    EXPECT_LE(env.errorShownAfterMs - stoppingMs, kBoundMs) << env.Errors().first().toStdString();

    // The fault gone, the next press on the same screen finishes the decision
    // (a rejection with the reason typed before the fault).
    env.fault = {};
    held.reset();
    if (own && cell.fault != Fault::RowLocked)
        own->Start();
    env.dialogs.clear();
    Press(env);
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
    const Snapshot done = env.Take(1001);
    EXPECT_EQ(done.estSoli, cell.approve ? QStringLiteral("A") : QStringLiteral("R"));
    EXPECT_EQ(done.mails, 1) << "one mail, never two";
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultWaitTest, ::testing::ValuesIn(Cells()), CellName);

} // namespace
} // namespace ride2e
