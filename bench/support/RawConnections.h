// What the benchmarks compare the module with: the engine's own C API on the
// same database, and what the process holds.
#pragma once

#include "AppServer.h"

struct pg_conn;

namespace ridbench {

// A libpq connection with the settings' server, database and login, and the
// engine's default session; a failure ends the benchmark (std::runtime_error).
pg_conn* ConnectLibpq(const rid::ConnectionSettings& settings);

// A figure of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); 0 when unread.
long StatusKilobytes(const char* key);

} // namespace ridbench
