#pragma once
// Creating a fresh database of either engine from the module's schema, with
// or without the demo data set (db/ in the source tree, built into the library).
#include "AppServer.h"

#include <QString>

namespace rid {

// SQLite: the file is replaced. PostgreSQL: the database (a plain name) is
// dropped and created again through the server's "postgres" database, so the
// login needs the CREATEDB privilege. Raises EDatabaseError on failure.
void CreateDatabase(const ConnectionSettings& settings, bool withDemo);

// Runs a script of ';'-separated statements in one transaction.
void RunScript(const ConnectionSettings& settings, const QString& script);

// The texts of the built-in scripts.
QString SchemaScript(const QString& engine);
QString DemoDataScript();

} // namespace rid
