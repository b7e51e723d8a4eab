#pragma once
// PostgreSQL roles of a deployment: the owner of the database and its tables,
// and the group role that holds what the module's statements need (the
// users' login roles are members of it).
#include <QString>
#include <QStringList>

namespace rid::mkdb {

// Raises rid::Exception unless the name is a plain role or database name
// (letters, digits, '_'), the only kind written into statements, quoted.
QString QuotedName(const QString& name, const QString& what);

// Hands the database, its public schema and every table and function the
// schema script creates to the owner.
QStringList OwnershipStatements(const QString& database, const QString& owner, const QString& schemaScript);

// Connect to the database, and the grants script with the role in place of :"rol".
QStringList GrantStatements(const QString& database, const QString& role, const QString& grantsScript);

} // namespace rid::mkdb
