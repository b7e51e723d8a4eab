#pragma once
// A plain-text mail message: sender, recipients, subject and body. What is not
// set keeps its default: the date and the message id are filled in when the
// message is sent.
#include <QDateTime>
#include <QString>
#include <QVector>

struct TIdEMailAddressItem {
    QString Address;
    QString Name;
};

class TIdEMailAddressList {
public:
    // Replaces the list by the mailboxes of an address list as people write
    // it: "address", "name <address>", "\"quoted, name\" <address>",
    // separated by commas or semicolons; blanks around items are dropped and
    // empty items skipped. Raises (and leaves the list empty) when an item is
    // not a mailbox or there is none.
    void SetEMailAddresses(const QString& list);
    QString EMailAddresses() const;

    void Add(const TIdEMailAddressItem& item) { items_.append(item); }
    void Clear() { items_.clear(); }
    int Count() const { return int(items_.size()); }
    const TIdEMailAddressItem& operator[](int i) const { return items_.at(i); }
    const QVector<TIdEMailAddressItem>& Items() const { return items_; }

private:
    QVector<TIdEMailAddressItem> items_;
};

class TIdMessage {
public:
    QString Subject;
    TIdEMailAddressItem From;
    TIdEMailAddressList Recipients;
    QString Body;      // plain text; any line-end convention
    QDateTime Date;    // invalid: the time of sending
    QString MsgId;     // empty: made up when sent ("<...@domain>")

    void Clear();
};
