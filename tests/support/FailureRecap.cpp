#include "FailureRecap.h"

#include <cstdio>
#include <string>
#include <vector>

namespace rid::test {

namespace {

class FailureRecap : public testing::EmptyTestEventListener {
public:
    // Kept here: gtest reports a failure while holding the lock that
    // current_test_info() takes, so asking for it then never returns.
    void OnTestStart(const testing::TestInfo& test) override { test_ = &test; }
    void OnTestEnd(const testing::TestInfo&) override { test_ = nullptr; }

    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (!result.failed())
            return;
        const testing::TestInfo* test = test_;
        std::string text = result.message();
        // The first lines tell it; a snapshot's whole dump would bury the rest.
        if (text.size() > kMostPerFailure)
            text = text.substr(0, kMostPerFailure) + "…";
        failures_.push_back(std::string(test ? test->test_suite_name() : "?") + "." + (test ? test->name() : "?")
                            + " at " + (result.file_name() ? result.file_name() : "?") + ":"
                            + std::to_string(result.line_number()) + "\n" + text);
    }

    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        if (failures_.empty())
            return;
        std::fprintf(stdout, "\n[ recap ] %zu failure(s):\n", failures_.size());
        for (size_t i = 0; i < failures_.size() && i < kMostFailures; ++i)
            std::fprintf(stdout, "[ recap ] %s\n", failures_[i].c_str());
        if (failures_.size() > kMostFailures)
            std::fprintf(stdout, "[ recap ] … and %zu more\n", failures_.size() - kMostFailures);
        std::fflush(stdout);
    }

private:
    static constexpr size_t kMostPerFailure = 800;
    static constexpr size_t kMostFailures = 12;
    std::vector<std::string> failures_;
    const testing::TestInfo* test_ = nullptr;
};

} // namespace

void RecapFailuresAtTheEnd()
{
    testing::UnitTest::GetInstance()->listeners().Append(new FailureRecap);
}

} // namespace rid::test
