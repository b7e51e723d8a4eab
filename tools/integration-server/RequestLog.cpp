/*
 * Builds the text of the log lines and decides which of them may be written. EscapedForLog leaves
 * no raw blank or control character in what a client sent, and LogLine relies on that to keep its
 * fields apart with single spaces. LogThrottle is a token bucket: elapsed time becomes tokens, a
 * written line spends them, and the count of lines left out is handed to the caller and reset in
 * one step.
 */
#include "RequestLog.h"

#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

void escapeByte(QByteArray& out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

} // namespace

QByteArray EscapedForLog(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    // Code point by code point: valid UTF-8 that is printable stays as is.
    qsizetype i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // The backslash is escaped as well, or a client sending the four characters \x0a would
            // look in the log like an escaped newline; it comes out as \x5cx0a.
            if (c <= 0x20 || c == 0x7f || c == '\\')
                escapeByte(out, c);
            else
                out += char(c);
            ++i;
            continue;
        }
        // The lead byte alone gives the length: 0xc3 means 2. A stray continuation byte (0x80 to
        // 0xbf) gets 1 and is therefore escaped. At the end of the text mid() may return fewer
        // bytes, which the size comparison below catches.
        const int length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        const QByteArray sequence = text.mid(i, length);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(sequence);
        bool printable = length > 1 && sequence.size() == length && !utf8.hasError() && !decoded.isEmpty()
                         && decoded != QString(QChar::ReplacementCharacter);
        if (printable) {
            // A four-byte sequence decodes to two UTF-16 units, which have to be joined before the
            // category can be looked up.
            const char32_t code = decoded.size() == 2 && decoded[0].isHighSurrogate()
                                      ? QChar::surrogateToUcs4(decoded[0], decoded[1])
                                      : char32_t(decoded[0].unicode());
            const auto category = QChar::category(code);
            printable = category != QChar::Other_Control && category != QChar::Other_Format
                        && category != QChar::Separator_Line && category != QChar::Separator_Paragraph
                        && category != QChar::Separator_Space;
        }
        if (printable) {
            out += sequence;
            i += length;
        } else {
            // Only the lead byte is consumed, so a broken sequence can't swallow the valid
            // character after it: the bytes c3 41 give \xc3A.
            escapeByte(out, c);
            ++i;
        }
    }
    return out;
}

QByteArray LogLine(const QString& time, const QString& peer, const QByteArray& method, const QByteArray& path,
                   int status, const QString& user)
{
    QByteArray line = time.toUtf8() + ' ' + EscapedForLog(peer.toUtf8()) + ' ' + EscapedForLog(method) + ' '
                      + EscapedForLog(path) + ' ' + QByteArray::number(status);
    if (!user.isEmpty())
        line += " usuario=" + EscapedForLog(user.toUtf8());
    return line + '\n';
}

QByteArray OmittedLine(const QString& time, quint64 count)
{
    return time.toUtf8() + " - - - 401 omitidas=" + QByteArray::number(count) + '\n';
}

LogThrottle::LogThrottle(double linesPerSecond, double burst)
    : rate_(linesPerSecond), burst_(burst), tokens_(burst), last_(Clock::now())
{
}

void LogThrottle::refill(Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - last_).count();
    // A time no later than the last one adds nothing and leaves last_ alone, so no interval is
    // credited twice.
    if (seconds > 0) {
        tokens_ = std::min(burst_, tokens_ + seconds * rate_);
        last_ = now;
    }
}

bool LogThrottle::Admit(Clock::time_point now, quint64* omitted)
{
    refill(now);
    *omitted = 0;
    // A line of the count needs room too.
    const double needed = omitted_ > 0 ? 2 : 1;
    // After an omission a line costs 2 tokens, one for itself and one for the OmittedLine before
    // it. With 1.5 tokens left and omitted_ at 3, the line is refused and the count becomes 4.
    if (tokens_ < needed) {
        ++omitted_;
        return false;
    }
    tokens_ -= needed;
    *omitted = std::exchange(omitted_, 0);
    return true;
}

quint64 LogThrottle::TakeOmitted(Clock::time_point now)
{
    refill(now);
    // Pays for the OmittedLine alone, so one token is enough here even when Admit would still
    // refuse.
    if (omitted_ == 0 || tokens_ < 1)
        return 0;
    tokens_ -= 1;
    return std::exchange(omitted_, 0);
}
