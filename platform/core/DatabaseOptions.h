#pragma once
// The command-line options the tools name a database with. A password never
// goes on the command line: it is read from the environment variable that
// --password-env names.
#include <QCommandLineOption>
#include <QString>

namespace rid {

struct DatabaseOptions {
    // databaseDefault: --database when it is not given (none when empty).
    explicit DatabaseOptions(const QString& databaseDefault = {});
    QCommandLineOption engine;
    QCommandLineOption database;
    QCommandLineOption passwordEnv;
};

// What the environment variable holds; raises Exception when it is not set.
QString PasswordFromVariable(const QString& variable);

} // namespace rid
