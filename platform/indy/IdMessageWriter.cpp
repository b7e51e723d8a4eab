#include "IdMessageWriter.h"

#include "Exceptions.h"

#include <QUuid>

#include <algorithm>

namespace rid::mail {

namespace {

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
    for (const auto& r : message.Recipients.Items()) {
        CheckAddress(r.Address);
        CheckHeaderText(r.Name, QStringLiteral("El nombre del destinatario"));
    }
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
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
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

QByteArray mailbox(const TIdEMailAddressItem& item)
{
    const QByteArray address = "<" + item.Address.toUtf8() + ">";
    return item.Name.isEmpty() ? address : EncodedWords(item.Name) + " " + address;
}

} // namespace

QList<QByteArray> HeaderLines(const TIdMessage& message, const QDateTime& now)
{
    const QDateTime date = message.Date.isValid() ? message.Date : now;
    const QByteArray id = message.MsgId.isEmpty()
        ? "<" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" +
              domainOf(message.From.Address) + ">"
        : message.MsgId.toUtf8();
    QByteArray to;
    for (const auto& r : message.Recipients.Items())
        to += (to.isEmpty() ? "" : ",\r\n ") + mailbox(r);
    QList<QByteArray> lines{
        "Date: " + date.toString(Qt::RFC2822Date).toLatin1(),
        "Message-ID: " + id,
        "From: " + mailbox(message.From),
        "To: " + to,
        "Subject:" + (message.Subject.isEmpty() ? QByteArray() : " " + EncodedWords(message.Subject)),
    };
    return lines;
}

QByteArray BodyBytes(const QString& body)
{
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text.toUtf8();
}

} // namespace rid::mail
