/*
 * Keeps a row count between two bounds, adjusting it after each timed slice.
 */
#include "SlicePace.h"

#include <algorithm>

namespace rid {

SlicePace::SlicePace(int largest, int smallest, std::chrono::nanoseconds budget)
    : largest_(std::max(1, largest)), smallest_(std::clamp(smallest, 1, largest_)), budget_(budget),
      rows_(largest_)
{
}

void SlicePace::Took(std::chrono::nanoseconds elapsed)
{
    // With a 20 ms budget, 25 ms turns 200 rows into 100, 4 ms doubles them, and 5 to 20 ms
    // changes nothing.
    if (elapsed > budget_)
        rows_ = std::max(smallest_, rows_ / 2);
    else if (elapsed * 4 < budget_)
        rows_ = std::min(largest_, rows_ * 2);
}

} // namespace rid
