#pragma once
// Opening a document with the desktop's registered application, the way the
// Windows shell does for "open", without waiting for it. Programs and
// launchers are never opened: a downloaded document could be one.
#include <QString>
#include <functional>

class QWidget;

namespace rid {

constexpr int SW_SHOWNORMAL = 1;
// Results below 33 are failures, as the shell's.
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int SE_OK = 42;

// Opens a local file with the desktop's application; true when it started.
using ShellOpener = std::function<bool(const QString& path)>;
// Replaces the desktop's opener (tests); an empty one restores it.
void SetShellOpener(ShellOpener opener);

// Raises rid::Exception when the file is a program or a launcher: an
// executable header (ELF, PE/DOS, Mach-O), a "#!" script, a ".desktop" file,
// or a type that the MIME database counts as executable.
void CheckNotExecutable(const QString& path);

// verb "open" (or empty): opens file with the registered application and
// returns at once; params, dir and show are not used for documents. Returns
// SE_OK, SE_ERR_FNF for a missing file, SE_ERR_NOASSOC when the desktop has
// no application for the file's type, nothing opened it, or for another verb. A program or launcher raises (CheckNotExecutable).
int ShellExecuteW(QWidget* parent, const QString& verb, const QString& file, const QString& params,
                  const QString& dir, int show);

} // namespace rid
