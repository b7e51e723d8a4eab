#pragma once
// Windows-style settings file reader. The file is read once when the reader
// is created; each reader is made for one use and dropped, so a changed file
// is seen by the next reader.
//
// Rules, as Windows applies them: "[name]" opens a section; "key=value" lines
// belong to the last section; section and key names are compared without
// regard to letter case; blanks around names and values are dropped, and one
// pair of matching quotes around a value too; lines starting with ';' and
// lines without '=' are ignored; the first occurrence of a section or key
// wins. A missing or unreadable file reads as empty. Text is UTF-8.
#include <QHash>
#include <QString>

namespace rid {

class TIniFile {
public:
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return fileName_; }
    QString ReadString(const QString& section, const QString& ident, const QString& defaultValue) const;
    // A missing key, or a value that is not an integer (decimal, or hexadecimal
    // as $1F or 0x1F), yields the default.
    int ReadInteger(const QString& section, const QString& ident, int defaultValue) const;
    bool SectionExists(const QString& section) const;

private:
    QString fileName_;
    // Keyed by the folded section name, then the folded key name.
    QHash<QString, QHash<QString, QString>> sections_;
};

} // namespace rid
