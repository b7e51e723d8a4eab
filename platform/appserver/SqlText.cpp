/*
 * Scans SQL text from left to right, copying quoted parts whole so that the marks inside them are
 * never read as syntax. ToPositional turns named parameters into '?', and NumberedPlaceholders can
 * then number those marks. SplitScript cuts a script at its semicolons, also keeping dollar-quoted
 * bodies and trigger bodies in one piece. The scanners share helpers that return a length, where 0
 * means "nothing here, treat it as an ordinary character".
 */
#include "SqlText.h"

#include <QRegularExpression>

namespace rid {

namespace {

bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Length of the quoted literal, quoted identifier or comment starting at i, or
// 0 when none starts there. A doubled quote inside stays inside.
qsizetype skippable(const QString& s, qsizetype i)
{
    const qsizetype n = s.size();
    const QChar c = s.at(i);
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
        qsizetype j = i + 1;
        while (j < n) {
            if (s.at(j) == c) {
                if (j + 1 < n && s.at(j + 1) == c) {
                    // Steps over both quotes of a doubled pair, so 'it''s' is one literal of 7
                    // characters.
                    j += 2;
                    continue;
                }
                return j + 1 - i;
            }
            ++j;
        }
        // An unclosed quote takes the rest of the text.
        return n - i;
    }
    if (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
        // The newline is not counted, so the caller still copies it and the lines stay apart.
        qsizetype j = s.indexOf(QLatin1Char('\n'), i);
        return (j < 0 ? n : j) - i;
    }
    if (c == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
        qsizetype j = s.indexOf(QLatin1String("*/"), i + 2);
        return (j < 0 ? n : j + 2) - i;
    }
    return 0;
}

// Length of a PostgreSQL dollar-quoted body ($$...$$ or $tag$...$tag$)
// starting at i, or 0 when none starts there: a function's body keeps its ';'.
qsizetype dollarQuoted(const QString& s, qsizetype i)
{
    const qsizetype n = s.size();
    // A '$' right after a name character belongs to that identifier, as in a$b$.
    if (s.at(i) != QLatin1Char('$') || (i > 0 && isNameChar(s.at(i - 1))))
        return 0;
    qsizetype j = i + 1;
    if (j < n && isNameStart(s.at(j)))
        while (j < n && isNameChar(s.at(j)))
            ++j;
    if (j >= n || s.at(j) != QLatin1Char('$'))
        return 0;
    // The tag includes both dollar signs, and only the same tag closes the body. For "$$a;b$$" at
    // 0 the closing tag is found at 5, giving length 7.
    const QStringView tag = QStringView(s).mid(i, j + 1 - i);
    const qsizetype end = s.indexOf(tag, j + 1);
    return (end < 0 ? n : end + tag.size()) - i;
}

} // namespace

PositionalStatement ToPositional(const QString& statement)
{
    PositionalStatement out;
    out.text.reserve(statement.size());
    const qsizetype n = statement.size();
    qsizetype i = 0;
    while (i < n) {
        if (const qsizetype skip = skippable(statement, i)) {
            out.text += QStringView(statement).mid(i, skip);
            i += skip;
            continue;
        }
        const QChar c = statement.at(i);
        if (c == QLatin1Char(':')) {
            // Both colons are consumed together; otherwise the second one in x::date would start a
            // parameter named date.
            if (i + 1 < n && statement.at(i + 1) == QLatin1Char(':')) {
                out.text += QLatin1String("::");
                i += 2;
                continue;
            }
            if (i + 1 < n && isNameStart(statement.at(i + 1))) {
                qsizetype j = i + 2;
                while (j < n && isNameChar(statement.at(j)))
                    ++j;
                // A repeated name is listed again: "a = :ID OR b = :ID" gives two marks and the
                // names ID, ID, so names and marks stay paired by position.
                out.names << statement.mid(i + 1, j - i - 1);
                out.text += QLatin1Char('?');
                i = j;
                continue;
            }
        }
        out.text += c;
        ++i;
    }
    return out;
}

QString NumberedPlaceholders(const QString& positional)
{
    QString out;
    out.reserve(positional.size() + 16);
    const qsizetype n = positional.size();
    int mark = 0;
    qsizetype i = 0;
    while (i < n) {
        if (const qsizetype skip = skippable(positional, i)) {
            out += QStringView(positional).mid(i, skip);
            i += skip;
            continue;
        }
        const QChar c = positional.at(i);
        // Numbers start at 1 and each mark gets its own, so "a = ? OR b = ?" becomes "a = $1 OR b
        // = $2".
        if (c == QLatin1Char('?'))
            out += QLatin1Char('$') + QString::number(++mark);
        else
            out += c;
        ++i;
    }
    return out;
}

namespace {

// A trigger's body (SQLite: BEGIN ... END) holds statements of its own: the
// semicolons inside it do not end the statement that creates it.
bool insideTriggerBody(const QString& current)
{
    static const QRegularExpression trigger(QStringLiteral("^\\s*CREATE\\s+(TEMP\\s+|TEMPORARY\\s+)?TRIGGER\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression end(QStringLiteral("\\bEND\\s*$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression begin(QStringLiteral("\\bBEGIN\\b"), QRegularExpression::CaseInsensitiveOption);
    // Asked at each ';' with the text gathered so far. In "CREATE TRIGGER ... BEGIN DELETE FROM t;
    // END;" the first ';' is kept because the text does not yet end in END; the second one ends
    // the statement.
    return trigger.match(current).hasMatch() && begin.match(current).hasMatch() && !end.match(current).hasMatch();
}

} // namespace

QStringList SplitScript(const QString& script)
{
    QStringList out;
    QString current;
    const qsizetype n = script.size();
    qsizetype i = 0;
    const auto flush = [&] {
        const QString t = current.trimmed();
        if (!t.isEmpty())
            out << t;
        current.clear();
    };
    while (i < n) {
        const QChar c = script.at(i);
        if (const qsizetype body = dollarQuoted(script, i)) {
            current += QStringView(script).mid(i, body);
            i += body;
            continue;
        }
        if (const qsizetype skip = skippable(script, i)) {
            const bool comment = c == QLatin1Char('-') || c == QLatin1Char('/');
            // A space takes the comment's place, so the words on either side do not join and a
            // comment ahead of CREATE does not hide a trigger.
            if (comment)
                current += QLatin1Char(' ');
            else
                current += QStringView(script).mid(i, skip);
            i += skip;
            continue;
        }
        if (c == QLatin1Char(';') && !insideTriggerBody(current)) {
            flush();
        } else {
            current += c;
        }
        ++i;
    }
    // The last statement may lack its ';'.
    flush();
    return out;
}

} // namespace rid
