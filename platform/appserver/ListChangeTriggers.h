#pragma once
// SQLite's triggers that write the request list's change log (NM_TECAM),
// the current version's: made after the upgrade steps, over whatever a step
// left (as PostgreSQL's rules are).
#include <QString>

namespace rid {

// DROP and CREATE statements, ';'-separated.
QString SqliteListChangeTriggers();

} // namespace rid
