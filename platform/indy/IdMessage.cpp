#include "IdMessage.h"

#include <QStringList>

void TIdEMailAddressList::SetEMailAddresses(const QString& list)
{
    items_.clear();
    for (const QString& part : list.split(u',')) {
        const QString item = part.trimmed();
        if (item.isEmpty())
            continue;
        const qsizetype open = item.lastIndexOf(u'<');
        if (open >= 0 && item.endsWith(u'>'))
            items_.append({item.mid(open + 1, item.size() - open - 2).trimmed(), item.left(open).trimmed()});
        else
            items_.append({item, QString()});
    }
}

QString TIdEMailAddressList::EMailAddresses() const
{
    QStringList parts;
    for (const auto& item : items_)
        parts << (item.Name.isEmpty() ? item.Address : QStringLiteral("%1 <%2>").arg(item.Name, item.Address));
    return parts.join(QStringLiteral(", "));
}

void TIdMessage::Clear() { *this = TIdMessage(); }
