#pragma once
// Turns a message into what goes on the wire: header lines with RFC 2047
// encoded words, a UTF-8 body with CR LF line ends; and refuses text that
// would break out of its header line or SMTP command.
#include "IdMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

namespace rid::mail {

// Raises when the text holds a control character (CR, LF, NUL, TAB, ...).
void CheckHeaderText(const QString& text, const QString& what);
// Raises when an address is empty or could reach outside "<...>" of
// MAIL FROM / RCPT TO: control characters, blanks or angle brackets.
void CheckAddress(const QString& address, bool mayBeEmpty = false);
// Every check above, for sender, recipients, display name and subject; and at
// least one recipient.
void CheckMessage(const TIdMessage& message);

// "=?UTF-8?B?...?=" words of at most 75 characters, folded with CR LF SP.
QByteArray EncodedWords(const QString& text);
// Date, Message-ID, From, To and Subject lines, without line ends.
QList<QByteArray> HeaderLines(const TIdMessage& message, const QDateTime& now);
// The body as UTF-8 with every line end (CR LF, lone CR or lone LF) as CR LF.
QByteArray BodyBytes(const QString& body);

} // namespace rid::mail
