/*
 * Fills a recipient list through ParseAddressList and writes it back as comma-separated text.
 */
#include "IdMessage.h"

#include "MailAddresses.h"

#include <QStringList>

void TIdEMailAddressList::SetEMailAddresses(const QString& list)
{
    // Emptied before parsing, so that a list that raises does not leave the previous recipients
    // behind.
    items_.clear();
    items_ = rid::mail::ParseAddressList(list);
}

QString TIdEMailAddressList::EMailAddresses() const
{
    QStringList parts;
    for (const auto& item : items_)
        parts << (item.Name.isEmpty() ? item.Address : QStringLiteral("%1 <%2>").arg(item.Name, item.Address));
    return parts.join(QStringLiteral(", "));
}

void TIdMessage::Clear() { *this = TIdMessage(); }
