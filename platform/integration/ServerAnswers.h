#pragma once
// What the client takes from the integration server's answers to show or to
// use: each is bounded and cleaned here, whatever the server sent, so that a
// hostile server can neither flood a message nor disguise a file name.
#include <QByteArray>
#include <QString>
#include <optional>

namespace rid::integration {

// Longest explanation of the server put into a message, in characters.
constexpr qsizetype kReasonCharacters = 300;
// Largest answer taken as a file name, in bytes, and longest final
// component of a name (what file systems allow), in bytes of UTF-8.
constexpr qsizetype kNameAnswerBytes = 4096;
constexpr qsizetype kNameComponentBytes = 255;

// Text for a message: at most `characters` characters, control, format and
// bidirectional characters as blanks, blanks collapsed.
QString ShownText(const QString& text, qsizetype characters = kReasonCharacters);

// The server's short explanation of an error answer (text/plain only).
QString ServerReason(const QByteArray& contentType, const QByteArray& body);

// The file name as the server gave it, with the bidirectional and invisible
// format characters dropped (they would make the name read as another) and
// its final component (after "\", "/" or ":") shortened to
// kNameComponentBytes, keeping its extension. Other control characters are
// kept, NUL included, so that the name is refused where it is used.
QString CleanedFileName(const QByteArray& utf8);

// The answer to a load: its status and (shown) message; nullopt when it is
// not a JSON object with a numeric status.
struct LoadAnswer {
    int status = 0;
    QString message;
};
std::optional<LoadAnswer> ParseLoadAnswer(const QByteArray& json);

// The answer to a state query: which of the key's documents the server holds;
// nullopt when it is not a JSON object with both as booleans.
struct StateAnswer {
    bool upload = false;
    bool settled = false;
};
std::optional<StateAnswer> ParseStateAnswer(const QByteArray& json);

} // namespace rid::integration
