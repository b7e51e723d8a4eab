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

// Longest line of a header, in octets without the line end (RFC 5322).
constexpr qsizetype kMaxHeaderLine = 998;
// Octets of an address's local part and of each label of its domain (RFC 5321, 1035).
constexpr qsizetype kMaxLocalPart = 64;
constexpr qsizetype kMaxDomainLabel = 63;

// Whether an address's local part (before the last "@") is not ASCII, so
// that it can travel only to a server that offers SMTPUTF8.
bool NeedsUtf8(const QString& address);
// The address as it goes on the wire: a domain that is not ASCII in its
// ASCII form (IDNA, "xn--"); the local part as it is. Raises when the local
// part is not ASCII and utf8 is false, the domain has no ASCII form, or the
// local part or a label of the domain is longer than RFC 5321 allows. An
// empty address stays empty (the null reverse path).
QByteArray WireAddress(const QString& address, bool utf8);

// "=?UTF-8?B?...?=" words of at most 75 characters, folded with CR LF SP.
QByteArray EncodedWords(const QString& text);
// Date, Message-ID, From, To and Subject lines, without line ends; folded
// lines joined by CR LF SP. Raises when a line would be longer than
// kMaxHeaderLine, or (utf8 false) hold anything but printable ASCII.
QList<QByteArray> HeaderLines(const TIdMessage& message, const QDateTime& now, bool utf8 = false);
// The body as UTF-8 with every line end (CR LF, lone CR or lone LF) as CR LF.
QByteArray BodyBytes(const QString& body);

} // namespace rid::mail
