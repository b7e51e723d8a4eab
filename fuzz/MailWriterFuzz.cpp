// A message as the mail writer puts it on the wire: either refused, or
// header lines that a server takes as they are meant. The input holds the
// message's parts separated by NUL bytes: whether the server offers
// SMTPUTF8 (first byte odd), subject, sender's name, sender's address,
// message id, then one recipient per further part (address, TAB, name).
#include "Exceptions.h"
#include "FuzzInput.h"
#include "IdMessage.h"
#include "IdMessageWriter.h"

#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = Bytes(data, size).split('\0');
    const bool utf8 = !parts.value(0).isEmpty() && (parts[0][0] & 1);
    TIdMessage message;
    message.Subject = QString::fromUtf8(parts.value(1));
    message.From = {QString::fromUtf8(parts.value(3)), QString::fromUtf8(parts.value(2))};
    message.MsgId = QString::fromUtf8(parts.value(4));
    for (qsizetype i = 5; i < parts.size(); ++i) {
        const QList<QByteArray> recipient = parts[i].split('\t');
        message.Recipients.Add({QString::fromUtf8(recipient.value(0)), QString::fromUtf8(recipient.value(1))});
    }
    QList<QByteArray> headers;
    try {
        rid::mail::CheckMessage(message);
        headers = rid::mail::HeaderLines(message, QDateTime::fromSecsSinceEpoch(0, Qt::UTC), utf8);
        for (const auto& r : message.Recipients.Items())
            FUZZ_CHECK(!rid::mail::WireAddress(r.Address, utf8).contains('>'));
    } catch (const rid::Exception&) {
        return 0;
    }
    for (const QByteArray& header : headers) {
        const QList<QByteArray> lines = header.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const bool last = i + 1 == lines.size();
            // Folded only as a header may be: CR LF and a blank.
            FUZZ_CHECK(last || lines[i].endsWith('\r'));
            FUZZ_CHECK(i == 0 || lines[i].startsWith(' ') || lines[i].startsWith('\t'));
            const QByteArray text = last ? lines[i] : lines[i].chopped(1);
            FUZZ_CHECK(text.size() <= rid::mail::kMaxHeaderLine);
            for (char c : text) {
                const auto b = static_cast<unsigned char>(c);
                FUZZ_CHECK(b == '\t' || (b >= 0x20 && b != 0x7f));
                FUZZ_CHECK(utf8 || b < 0x80);
            }
        }
    }
    return 0;
}
