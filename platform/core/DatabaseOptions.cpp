/*
 * Builds the command-line options that choose a database, with their Spanish help texts, and looks
 * up the password through the name of an environment variable.
 */
#include "DatabaseOptions.h"

#include "Exceptions.h"

namespace rid {

DatabaseOptions::DatabaseOptions(const QString& databaseDefault)
    : engine(QStringLiteral("engine"), QStringLiteral("Motor de base de datos: sqlite o postgresql."),
             QStringLiteral("motor"), QStringLiteral("sqlite")),
      database(QStringLiteral("database"), QStringLiteral("Archivo SQLite o nombre de la base PostgreSQL."),
               QStringLiteral("base"), databaseDefault),
      passwordEnv(QStringLiteral("password-env"), QStringLiteral("Variable de entorno con la contraseña."),
                  QStringLiteral("variable"))
{
}

QString PasswordFromVariable(const QString& variable)
{
    const QByteArray name = variable.toLocal8Bit();
    // Tests for presence, not content: a variable set to nothing passes and yields an empty
    // password, while an unset one raises.
    if (!qEnvironmentVariableIsSet(name.constData()))
        throw Exception(QStringLiteral("La variable de entorno %1 no está definida.").arg(variable));
    return qEnvironmentVariable(name.constData());
}

} // namespace rid
