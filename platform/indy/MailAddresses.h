#pragma once
// Address lists as people write them, read with GMime: RFC 5322 quoted
// display names, angle addresses, comments, encoded words, and commas or the
// semicolons the suite's users put between addresses. (Header words are
// encoded by IdMessageWriter: GMime 3.2 writes encoded words longer than
// RFC 2047's 75 characters.)
#include "IdMessage.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace rid::mail {

// The mailboxes of the list, blanks trimmed and empty items skipped. Raises
// when any item cannot be parsed or is a group, or when there is none.
QVector<TIdEMailAddressItem> ParseAddressList(const QString& list);

} // namespace rid::mail
