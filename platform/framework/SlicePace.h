#pragma once
// How many rows one slice of work done between events reads. A slice that
// took more than its budget halves the next; one that took under a quarter
// of it doubles the next, up to the largest. Input then waits no longer on
// a slow engine or a loaded server, and a fast one is not read in crumbs.
#include <chrono>

namespace rid {

// What one slice between events may take: well inside the 50 ms a clerk's
// keystroke may wait, so that a loaded server's slower slices stay inside too.
inline constexpr std::chrono::milliseconds kSliceBudget{20};

class SlicePace {
public:
    // Starts at the largest, which the caller chooses short enough for a
    // first slice on any engine.
    SlicePace(int largest, int smallest, std::chrono::nanoseconds budget = kSliceBudget);

    int Rows() const { return rows_; }
    void Took(std::chrono::nanoseconds elapsed);

private:
    int largest_;
    int smallest_;
    std::chrono::nanoseconds budget_;
    int rows_;
};

} // namespace rid
