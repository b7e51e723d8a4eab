#pragma once
// Reading statement text: named parameters in order of appearance, and
// splitting a script into statements. Both skip quoted literals, quoted
// identifiers and comments, so a ':' or ';' inside them is left alone.
#include <QString>
#include <QStringList>

namespace rid {

struct PositionalStatement {
    QString text;        // the statement with every :NAME replaced by '?'
    QStringList names;   // parameter names (without ':'), one per occurrence, in order
};

// ":NAME" is a colon followed by a letter or '_' and more letters, digits or
// '_'; "::" (a PostgreSQL cast) is not a parameter.
PositionalStatement ToPositional(const QString& statement);

// The positional statement with its '?' marks numbered $1, $2, ... (libpq's
// form); marks inside literals, quoted identifiers and comments stay.
QString NumberedPlaceholders(const QString& positional);

// Statements of a script separated by ';' (empty ones and comments dropped);
// a dollar-quoted body ($$ ... $$, a PostgreSQL function's) is one piece.
QStringList SplitScript(const QString& script);

} // namespace rid
