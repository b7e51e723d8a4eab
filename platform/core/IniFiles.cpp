/*
 * Parses a settings file into nested hashes in the constructor, after which the readers only look
 * names up in memory. Names pass through the same fold when stored and when looked up, which makes
 * the comparison blind to case and outer blanks. A file that cannot be opened leaves the hash
 * empty, so reads give their defaults.
 */
#include "IniFiles.h"

#include "Exceptions.h"
#include "SysUtils.h"

#include <QFile>
#include <QStringConverter>
#include <QTextStream>

namespace rid {

namespace {

QString fold(const QString& name) { return name.trimmed().toCaseFolded(); }

QString unquote(const QString& value)
{
    // A lone quote character is both front and back of its text; the size test leaves it as it is.
    if (value.size() >= 2) {
        const QChar q = value.front();
        if ((q == u'"' || q == u'\'') && value.back() == q)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QHash<QString, QString>* current = nullptr;
    bool currentIsFirst = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // Without a closing bracket the length is -1 and mid takes the rest of the line; for
            // "[db]" close is 3 and two characters are taken.
            const QString name = fold(line.mid(1, close < 0 ? -1 : close - 1));
            // Must be asked before the operator[] below, which inserts the section; the lines
            // under a repeated header are then skipped, not merged into the first section.
            currentIsFirst = !sections_.contains(name);
            current = &sections_[name];
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!current || !currentIsFirst || eq <= 0)
            continue;
        const QString key = fold(line.left(eq));
        if (!current->contains(key))
            current->insert(key, unquote(line.mid(eq + 1).trimmed()));
    }
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& defaultValue) const
{
    const auto s = sections_.constFind(fold(section));
    if (s == sections_.cend())
        return defaultValue;
    const auto k = s->constFind(fold(ident));
    return k == s->cend() ? defaultValue : *k;
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int defaultValue) const
{
    const QString text = ReadString(section, ident, QString());
    if (text.isEmpty())
        return defaultValue;
    try {
        return StrToInt(text);
    } catch (const EConvertError&) {
        return defaultValue;
    }
}

bool TIniFile::SectionExists(const QString& section) const { return sections_.contains(fold(section)); }

} // namespace rid
