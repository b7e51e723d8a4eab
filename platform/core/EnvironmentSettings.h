#pragma once
// Numeric settings of the workstation read from the environment, so that a
// site can tune time-outs and limits without a new build.
#include <QString>

namespace rid {

// Whole seconds from the variable, or fallback when it is unset or empty.
// Anything but a whole number from 1 to 3600 is refused with a message that
// names the variable.
int SecondsSetting(const char* variable, int fallback);

// Mebibytes (1 to 1048576) from the variable, as bytes; fallback (bytes) when
// unset or empty.
qint64 MebibytesSetting(const char* variable, qint64 fallback);

} // namespace rid
