// How a benchmark ends: its figures printed, 2 when it could not run (the
// reason on standard error), else 0 with the targets missed counted.
#pragma once

#include <functional>

namespace ridbench {

// body returns how many targets it missed.
int RunBenchmark(const std::function<int()>& body);

} // namespace ridbench
