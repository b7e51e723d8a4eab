// First: GLib's headers use "signals" as a name, which Qt's make a keyword.
#include <gmime/gmime.h>

#include "MailAddresses.h"

#include "Exceptions.h"

#include <memory>

namespace rid::mail {

namespace {

void ensureInit()
{
    // Once per process and never undone, as for libcurl: a host may use GMime too.
    static const bool done = [] {
        g_mime_init();
        return true;
    }();
    (void)done;
}

struct GObjectDeleter {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
struct ParserOptionsDeleter {
    void operator()(GMimeParserOptions* p) const noexcept { g_mime_parser_options_free(p); }
};
using AddressList = std::unique_ptr<InternetAddressList, GObjectDeleter>;

std::unique_ptr<GMimeParserOptions, ParserOptionsDeleter> strictParser()
{
    std::unique_ptr<GMimeParserOptions, ParserOptionsDeleter> options(g_mime_parser_options_new());
    g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_STRICT);
    g_mime_parser_options_set_allow_addresses_without_domain(options.get(), FALSE);
    return options;
}

[[noreturn]] void refuseGroup(const QString& list)
{
    throw rid::Exception(QStringLiteral("La lista de direcciones de correo «%1» contiene un grupo; se esperan buzones.")
                             .arg(list));
}

[[noreturn]] void invalid(const QString& list)
{
    throw rid::Exception(QStringLiteral("La lista de direcciones de correo «%1» no es válida.").arg(list));
}

// The items between commas and semicolons outside quoted strings, comments
// and angle brackets. Split here rather than by GMime, which ends a group at
// ';' and quietly takes "a@x b@y" for two mailboxes: each item must then be
// exactly one mailbox. A ':' there starts a group ("name: a@x, b@y;"), which
// is refused here without parsing (GMime 3.2 leaks on some malformed groups).
struct Item {
    QString text;
    bool group = false;
};

QList<Item> items(const QString& list)
{
    QList<Item> items;
    Item current;
    bool quoted = false, escaped = false;
    int comment = 0, angle = 0;
    for (QChar c : list) {
        if (escaped) {
            escaped = false;
        } else if (c == u'\\' && (quoted || comment > 0)) {
            escaped = true;
        } else if (quoted) {
            quoted = c != u'"';
        } else if (c == u'"' && comment == 0) {
            quoted = true;
        } else if (c == u'(') {
            ++comment;
        } else if (c == u')' && comment > 0) {
            --comment;
        } else if (c == u'<' && comment == 0) {
            ++angle;
        } else if (c == u'>' && comment == 0 && angle > 0) {
            --angle;
        } else if (c == u':' && comment == 0 && angle == 0) {
            current.group = true;
        } else if ((c == u';' || c == u',') && comment == 0 && angle == 0) {
            items << current;
            current = Item{};
            continue;
        }
        current.text += c;
    }
    items << current;
    return items;
}

// A plain addr-spec: one "@" between a local part and a domain, nothing that
// could leave "<...>" of the envelope.
bool plainAddress(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0 || at == address.size() - 1)
        return false;
    for (QChar c : address)
        if (c.category() == QChar::Other_Control || c.isSpace() || c == u'<' || c == u'>' || c == u',' || c == u';')
            return false;
    return true;
}

} // namespace

QVector<TIdEMailAddressItem> ParseAddressList(const QString& list)
{
    ensureInit();
    for (QChar c : list)
        if (c.category() == QChar::Other_Control)
            invalid(list.simplified());
    const auto options = strictParser();
    QVector<TIdEMailAddressItem> mailboxes;
    for (const Item& item : items(list)) {
        const QByteArray text = item.text.trimmed().toUtf8();
        if (text.isEmpty())
            continue;
        if (item.group)
            refuseGroup(list);
        const AddressList parsed(internet_address_list_parse(options.get(), text.constData()));
        if (!parsed || internet_address_list_length(parsed.get()) != 1)
            invalid(list);
        InternetAddress* address = internet_address_list_get_address(parsed.get(), 0);
        if (!INTERNET_ADDRESS_IS_MAILBOX(address))
            refuseGroup(list);
        const QString addr = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        if (!plainAddress(addr))
            invalid(list);
        const char* name = internet_address_get_name(address);
        mailboxes.append({addr, name ? QString::fromUtf8(name).trimmed() : QString()});
    }
    if (mailboxes.isEmpty())
        invalid(list);
    return mailboxes;
}

} // namespace rid::mail
