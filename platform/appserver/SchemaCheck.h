#pragma once
// What the module checks of its database as it connects, before it reads or
// writes anything: the schema's version and, on PostgreSQL, that the login
// holds every privilege the grants script gives the module's group role. A
// database the module cannot serve is refused with what to do about it.
#include "AppServer.h"

#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <optional>

namespace rid {

class SqlDialect;

// The schema version this build's statements are written for.
inline constexpr int kSchemaVersion = 5;

// One privilege of the grants script: on a table (column empty), on some of
// its columns (one entry per column) or on a schema (schema true).
struct ModulePrivilege {
    QString privilege;   // "SELECT", "INSERT", "UPDATE", "USAGE"
    QString object;      // table or schema, as the script writes it
    QString column;
    bool schema = false;
};

// The GRANTs of the built-in grants script (db/grants-postgresql.sql).
QVector<ModulePrivilege> ModulePrivileges();
QString GrantsScript();

// What RID_VERSI holds: std::nullopt when the table is missing; raises
// EDatabaseError when it is there and cannot be read.
std::optional<int> ReadSchemaVersion(QSqlDatabase& db, const SqlDialect& dialect, const QString& user,
                                     const QString& database);

// Raises EDatabaseError, in the users' words, for a database of another
// version, without one, or (PostgreSQL) with privileges of the module missing.
void CheckDatabase(QSqlDatabase& db, const SqlDialect& dialect, const ConnectionSettings& settings);

} // namespace rid
