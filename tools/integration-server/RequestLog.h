#pragma once
// One line per request for the server's log. Everything in it that comes
// from the client is escaped, so no request can write a line of its own or
// forge what a line says.
#include <QByteArray>
#include <QString>

// Bytes as printable text: control characters (C0, DEL, C1), backslash,
// blanks and bytes that are not UTF-8 become \xNN.
QByteArray EscapedForLog(const QByteArray& text);

// time peer method path status [usuario=NAME]; the user only once
// authenticated.
QByteArray LogLine(const QString& time, const QString& peer, const QByteArray& method, const QByteArray& path,
                   int status, const QString& user);
