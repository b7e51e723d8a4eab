#include "FailureRecap.h"

#include <cstdio>
#include <string>
#include <vector>

namespace rid::test {

namespace {

// The running suite and test come from the start events: inside
// OnTestPartResult GoogleTest already holds the lock current_test_info()
// takes, and asking there would wait for ever.
class FailureRecap : public testing::EmptyTestEventListener {
public:
    void OnTestSuiteStart(const testing::TestSuite& suite) override
    {
        suite_ = suite.name();
        test_ = "(set-up)";
    }
    void OnTestStart(const testing::TestInfo& test) override { test_ = test.name(); }
    void OnTestEnd(const testing::TestInfo&) override { test_ = "(tear-down)"; }
    void OnTestSuiteEnd(const testing::TestSuite&) override
    {
        suite_ = "?";
        test_ = "?";
    }

    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (!result.failed())
            return;
        std::string text = result.message();
        // The first lines tell it; a snapshot's whole dump would bury the rest.
        if (text.size() > kMostPerFailure)
            text = text.substr(0, kMostPerFailure) + "…";
        failures_.push_back(suite_ + "." + test_ + " at " + (result.file_name() ? result.file_name() : "?") + ":"
                            + std::to_string(result.line_number()) + "\n" + text);
    }

    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        if (failures_.empty())
            return;
        // Gives the full count even when fewer are listed: 15 failures print 15 here, then 12
        // entries, then "and 3 more".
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
    std::string suite_ = "?";
    std::string test_ = "?";
    std::vector<std::string> failures_;
};

} // namespace

void RecapFailuresAtTheEnd()
{
    // GoogleTest takes ownership of the listener and deletes it.
    testing::UnitTest::GetInstance()->listeners().Append(new FailureRecap);
}

} // namespace rid::test
