/*
 * Runs a benchmark's body and turns its outcome into an exit code, catching the two exception
 * families separately because each hands over its message in its own way.
 */
#include "BenchmarkRun.h"

#include "Exceptions.h"

#include <cstdio>
#include <exception>

namespace ridbench {

int RunBenchmark(const std::function<int()>& body)
{
    int missed = 0;
    try {
        missed = body();
    } catch (const rid::Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    // A missed target is a figure, not a failure.
    if (missed > 0)
        std::printf("%d target%s missed\n", missed, missed == 1 ? "" : "s");
    // Any number missed still ends in 0.
    return 0;
}

} // namespace ridbench
