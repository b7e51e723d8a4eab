// A long test program's failures, told again at its end: a log cut in the
// middle (a CI excerpt keeps its head and tail) still says what failed and why.
#pragma once

#include <gtest/gtest.h>

namespace rid::test {

// Registers the recap with GoogleTest's listeners; call after InitGoogleTest.
void RecapFailuresAtTheEnd();

} // namespace rid::test
