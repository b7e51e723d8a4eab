#pragma once
// Creating a fresh database of either engine from the module's schema, with
// or without the demo data set, and bringing an older one to the current
// schema version (db/ in the source tree, built into the library).
#include "AppServer.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace rid {

// SQLite: the file is replaced, created readable by its user only (and its
// folder, when it is made here). PostgreSQL: the database (a plain name) is
// dropped and created again through the server's "postgres" database, so the
// login needs the CREATEDB privilege. Raises EDatabaseError on failure.
void CreateDatabase(const ConnectionSettings& settings, bool withDemo);

// What replacing an existing database would drop; a count is empty when it
// could not be read (no such table, no access).
struct ExistingDatabase {
    std::optional<int> requests;    // NM_TEBEN
    std::optional<int> decisions;   // NM_TEDEC
};
// The database when it exists (SQLite: a file that is not empty).
std::optional<ExistingDatabase> FindExisting(const ConnectionSettings& settings);

// Brings a database of an older schema version to the current one: every
// step from its version on, then the statements given (ownership, grants),
// all in one transaction, so that a failure leaves it as it was. A database
// whose recorded version its tables do not match (an upgrade left half done
// by hand) is refused, saying what is missing. Returns the version it had.
int UpgradeDatabase(const ConnectionSettings& settings, const QStringList& thenStatements = {});

// Runs a script of ';'-separated statements in one transaction.
void RunScript(const ConnectionSettings& settings, const QString& script);
void RunStatements(const ConnectionSettings& settings, const QStringList& statements);

// The texts of the built-in scripts; the schema of PostgreSQL includes the
// rules it keeps for the module's logins (rules-postgresql.sql).
QString SchemaScript(const QString& engine);
QString DemoDataScript();

} // namespace rid
