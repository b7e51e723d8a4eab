/*
 * Checks a mail message and turns it into the byte strings the SMTP client hands to libcurl.
 * TIdSMTP::Send calls CheckMessage first, then WireAddress for the envelope, HeaderLines for the
 * header and BodyBytes for the body; the later steps do not look again for blanks or angle
 * brackets in an address, so that order matters. HeaderLines builds its mailboxes with WireAddress
 * and EncodedWords and then tests the finished lines. The caller settles one utf8 value with
 * NeedsUtf8 and passes it to both, so envelope and header agree. No message data is kept between
 * calls.
 */
#include "IdMessageWriter.h"

#include "Exceptions.h"

#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace rid::mail {

namespace {

// Unicode category Cc: U+0000 to U+001F and also U+007F to U+009F.
bool isControl(QChar c) { return c.category() == QChar::Other_Control; }

QByteArray domainOf(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QString domain = at < 0 ? QString() : address.mid(at + 1);
    static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789.-");
    if (domain.isEmpty() || !std::all_of(domain.begin(), domain.end(),
                                         [](QChar c) { return allowed.contains(c.toLower()); }))
        return "localhost";
    return domain.toLatin1();
}

} // namespace

void CheckHeaderText(const QString& text, const QString& what)
{
    if (std::any_of(text.begin(), text.end(), isControl))
        throw rid::Exception(QStringLiteral("%1 del correo contiene caracteres de control.").arg(what));
}

void CheckAddress(const QString& address, bool mayBeEmpty)
{
    if (address.isEmpty() && !mayBeEmpty)
        throw rid::Exception(QStringLiteral("Falta una dirección de correo."));
    // isSpace also catches Unicode blanks such as U+00A0, which isControl lets pass.
    for (QChar c : address)
        if (isControl(c) || c.isSpace() || c == u'<' || c == u'>')
            throw rid::Exception(QStringLiteral("La dirección de correo no es válida."));
}

void CheckMessage(const TIdMessage& message)
{
    // An empty sender is the null reverse path "<>", which SMTP allows.
    CheckAddress(message.From.Address, true);
    CheckHeaderText(message.From.Name, QStringLiteral("El nombre del remitente"));
    CheckHeaderText(message.Subject, QStringLiteral("El asunto"));
    // Without recipients libcurl would report success and send nothing.
    if (message.Recipients.Count() == 0)
        throw rid::Exception(QStringLiteral("El correo no tiene destinatarios."));
    // mayBeEmpty is left false here, so an empty recipient is refused although an empty sender is
    // not.
    for (const auto& r : message.Recipients.Items()) {
        CheckAddress(r.Address);
        CheckHeaderText(r.Name, QStringLiteral("El nombre del destinatario"));
    }
}

bool NeedsUtf8(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QStringView local = QStringView(address).left(at < 0 ? address.size() : at);
    return std::any_of(local.begin(), local.end(), [](QChar c) { return c.unicode() >= 0x80; });
}

QByteArray WireAddress(const QString& address, bool utf8)
{
    if (address.isEmpty())
        return {};
    if (NeedsUtf8(address) && !utf8)
        throw rid::Exception(QStringLiteral("La dirección de correo «%1» tiene caracteres que no son ASCII antes de "
                                            "la arroba, y el servidor de correo no admite direcciones así (SMTPUTF8).")
                                 .arg(address.left(200)));
    const qsizetype at = address.lastIndexOf(u'@');
    const QString domain = at < 0 ? QString() : address.mid(at + 1);
    // Converted before it is measured, so the limit counts octets and not characters: 33 times "ñ"
    // makes 66 and is refused.
    const QByteArray local = (at < 0 ? address : address.left(at)).toUtf8();
    QByteArray ascii = domain.toUtf8();
    // An empty domain passes as ASCII and skips the conversion, where an empty result means
    // failure.
    if (!std::all_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        ascii = QUrl::toAce(domain, QUrl::AceTransitionalProcessing);
        if (ascii.isEmpty())
            throw rid::Exception(
                QStringLiteral("El dominio de la dirección de correo «%1» no es válido.").arg(address.left(200)));
    }
    // RFC 5321's limits, which a server may enforce after taking part of the
    // mail: said before anything is sent.
    if (local.size() > kMaxLocalPart)
        throw rid::Exception(QStringLiteral("La dirección de correo «%1» tiene más de %2 caracteres antes de la "
                                            "arroba, más de lo que admiten los servidores de correo.")
                                 .arg(address.left(200))
                                 .arg(kMaxLocalPart));
    // Labels are measured after the conversion, because the "xn--" form is what travels and it can
    // be longer than the text typed.
    for (const QByteArray& label : ascii.split('.'))
        if (label.size() > kMaxDomainLabel)
            throw rid::Exception(QStringLiteral("El dominio de la dirección de correo «%1» tiene una parte (entre "
                                                "puntos) de más de %2 caracteres, más de lo que admiten los servidores "
                                                "de correo.")
                                     .arg(address.left(200))
                                     .arg(kMaxDomainLabel));
    return at < 0 ? local : local + '@' + ascii;
}

QByteArray EncodedWords(const QString& text)
{
    // 45 bytes of UTF-8 give 60 base64 characters: a 72-character word. A
    // character is never split across two words.
    constexpr qsizetype chunkBytes = 45;
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        // The fold goes only between words. Mail readers drop the blank between adjacent encoded
        // words, so it does not show up in the text.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // toUcs4 joins surrogate pairs, so such a character arrives whole, as four UTF-8 bytes. With
    // 44 bytes waiting, a two-byte "ñ" would make 46, so the 44 go out first and "ñ" starts the
    // next word.
    for (char32_t cp : text.toUcs4()) {
        const QByteArray bytes = QString::fromUcs4(&cp, 1).toUtf8();
        if (chunk.size() + bytes.size() > chunkBytes)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

namespace {

QByteArray mailbox(const TIdEMailAddressItem& item, bool utf8)
{
    const QByteArray address = "<" + WireAddress(item.Address, utf8) + ">";
    if (item.Name.isEmpty())
        return address;
    const QByteArray name = EncodedWords(item.Name);
    // The address on a line of its own when it would make the name's last
    // line long.
    const qsizetype lastLine = name.size() - (name.lastIndexOf('\n') + 1);
    // A 45-byte name is one 72-character word; with a 20-character address 72 + 1 + 20 = 93, so
    // the address is folded. "Ana" gives 16, and 37 fits.
    return name + (lastLine + 1 + address.size() > 76 ? "\r\n " : " ") + address;
}

// Each physical line within the limit and, unless utf8, printable ASCII.
void checkLines(const QByteArray& header, bool utf8)
{
    const QByteArray name = header.left(header.indexOf(':'));
    // CheckMessage does not look at MsgId, so a line break in it that is not a fold is stopped
    // here.
    const QList<QByteArray> lines = header.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const bool last = i + 1 == lines.size();
        // Only folds: CR LF and a blank that continues the header.
        if ((!last && !line.endsWith('\r')) || (i > 0 && !line.startsWith(' ') && !line.startsWith('\t')))
            throw rid::Exception(QStringLiteral("La cabecera %1 del correo tiene caracteres que no se pueden enviar.")
                                     .arg(QString::fromLatin1(name.left(40))));
        // Drops just the CR of the fold; another CR stays in text and is refused below as a
        // control character.
        const QByteArray text = last ? line : line.chopped(1);
        if (text.size() > kMaxHeaderLine)
            throw rid::Exception(QStringLiteral("La cabecera %1 del correo tendría una línea de más de %2 caracteres.")
                                     .arg(QString::fromLatin1(name.left(40)))
                                     .arg(kMaxHeaderLine));
        for (char c : text) {
            // Where char is signed, a byte such as 0xC3 would be negative without the cast and
            // count as a control character.
            const auto b = static_cast<unsigned char>(c);
            const bool control = (b < 0x20 && b != '\t') || b == 0x7f;
            if (control || (!utf8 && b >= 0x80))
                throw rid::Exception(QStringLiteral("La cabecera %1 del correo tiene caracteres que no se pueden enviar.")
                                         .arg(QString::fromLatin1(name.left(40))));
        }
    }
}

} // namespace

QList<QByteArray> HeaderLines(const TIdMessage& message, const QDateTime& now, bool utf8)
{
    const QDateTime date = message.Date.isValid() ? message.Date : now;
    // Made anew at each call: building the same message twice gives two ids unless MsgId is set.
    const QByteArray id = message.MsgId.isEmpty()
        ? "<" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" +
              domainOf(message.From.Address) + ">"
        : message.MsgId.toUtf8();
    QByteArray to;
    // Each further recipient starts a folded line, so a long list does not add up to one line over
    // kMaxHeaderLine.
    for (const auto& r : message.Recipients.Items())
        to += (to.isEmpty() ? "" : ",\r\n ") + mailbox(r, utf8);
    const QList<QByteArray> lines{
        "Date: " + date.toString(Qt::RFC2822Date).toLatin1(),
        "Message-ID: " + id,
        "From: " + mailbox(message.From, utf8),
        "To: " + to,
        "Subject:" + (message.Subject.isEmpty() ? QByteArray() : " " + EncodedWords(message.Subject)),
    };
    // Tested once folded, when the line lengths are final; one bad line raises and no header is
    // returned.
    for (const QByteArray& line : lines)
        checkLines(line, utf8);
    return lines;
}

QByteArray BodyBytes(const QString& body)
{
    QString text = body;
    // CR LF must shrink to LF before lone CRs are changed, or it would end up as two line ends.
    // "a\r\nb\rc" becomes "a\nb\nc", then "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text.toUtf8();
}

} // namespace rid::mail
