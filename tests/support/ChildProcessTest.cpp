// A child's output once it has ended, however the test process came to know
// that it ended.
#include "ChildProcess.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

enum class Noticed { ByOutput, ByTheEventLoop };

class ChildProcessOutput : public testing::TestWithParam<Noticed> {};

TEST_P(ChildProcessOutput, IsWhatTheChildWroteAfterItsReadyLine)
{
    ridtest::ChildProcess child(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo listo; echo hecho")},
                                {});
    ASSERT_TRUE(child.Ready());
    if (GetParam() == Noticed::ByTheEventLoop) {
        // Other work of the test (a wait panel's heartbeat, a server in the
        // process) runs the event loop, which takes the child's end.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !child.Running(); }, 30000));
    }
    EXPECT_EQ(child.Output(), QStringLiteral("hecho"));
    EXPECT_EQ(child.Ending(), QStringLiteral("exit code 0"));
}

INSTANTIATE_TEST_SUITE_P(Ended, ChildProcessOutput, testing::Values(Noticed::ByOutput, Noticed::ByTheEventLoop),
                         [](const testing::TestParamInfo<Noticed>& i) {
                             return i.param == Noticed::ByOutput ? "NoticedByOutput" : "NoticedByTheEventLoop";
                         });

} // namespace
