// The size of a slice read between events follows the time the slices take:
// a run of slow slices brings it down to its smallest and no lower, a run of
// fast ones back up to its largest and no higher, and one in between keeps it.
#include "SlicePace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> took;
    int rows;   // the next slice's after them
};

TEST(SlicePaceTest, TheSliceFollowsTheTimeTheLastOnesTook)
{
    const Case cases[] = {
        {"before any is timed: the largest", {}, 10000},
        {"one over the budget halves it", {30ms}, 5000},
        {"slow ones stop at the smallest", {80ms, 80ms, 80ms, 80ms, 80ms, 80ms}, 625},
        {"fast ones stop at the largest", {30ms, 1ms, 1ms, 1ms, 1ms}, 10000},
        {"within the budget it stays", {30ms, 12ms, 12ms, 19ms}, 5000},
        {"a loaded server, then a quiet one", {60ms, 60ms, 60ms, 2ms, 2ms}, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rid::SlicePace pace(10000, 625);
        for (const auto took : c.took)
            pace.Took(took);
        EXPECT_EQ(pace.Rows(), c.rows);
    }
}

} // namespace
