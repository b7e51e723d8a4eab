#include "Shell.h"

#include "Exceptions.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace rid {

namespace {

ShellOpener& opener()
{
    static ShellOpener o;
    return o;
}

bool hasExecutableHeader(const QByteArray& head)
{
    static const QByteArray magics[] = {
        QByteArray("\x7f" "ELF"),                // ELF
        QByteArray("#!"),                        // script
        QByteArray("MZ"),                        // DOS / PE
        QByteArray("\xfe\xed\xfa\xce", 4), QByteArray("\xfe\xed\xfa\xcf", 4),  // Mach-O
        QByteArray("\xce\xfa\xed\xfe", 4), QByteArray("\xcf\xfa\xed\xfe", 4),
        QByteArray("\xca\xfe\xba\xbe", 4),       // Mach-O universal / Java class
    };
    for (const QByteArray& magic : magics)
        if (head.startsWith(magic))
            return true;
    return false;
}

bool isExecutableType(const QMimeType& type)
{
    // Types that a desktop may run rather than show.
    static const char* const launchers[] = {
        "application/x-executable", "application/x-sharedlib", "application/x-desktop",
        "application/x-ms-dos-executable", "application/x-msdownload", "application/vnd.microsoft.portable-executable",
        "application/x-msi", "application/x-ms-shortcut", "application/x-bat", "application/x-mach-binary",
        "application/x-java-archive", "application/x-pef-executable", "text/vbscript", "application/x-shellscript",
    };
    // JSON is data, though the database derives it from JavaScript.
    if (type.inherits(QStringLiteral("application/json")))
        return false;
    for (const char* name : launchers)
        if (type.inherits(QLatin1String(name)))
            return true;
    return false;
}

// True when the desktop names no application for the file's type, as
// xdg-open would look it up. Opening such a file would still "start" (the
// opener is launched and gives up later), so the answer is asked first.
// Without xdg-mime the opening itself decides.
bool noApplicationFor(const QString& path)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return false;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QMimeDatabase().mimeTypeForFile(path).name()});
    if (!query.waitForFinished(10000)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           query.readAllStandardOutput().trimmed().isEmpty();
}

bool openWithDesktop(const QString& path)
{
    return !noApplicationFor(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace

void SetShellOpener(ShellOpener o) { opener() = std::move(o); }

void CheckNotExecutable(const QString& path)
{
    QFile file(path);
    const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(64) : QByteArray();
    const QMimeDatabase db;
    const bool executable = hasExecutableHeader(head)
                            || path.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)
                            || isExecutableType(db.mimeTypeForFile(path, QMimeDatabase::MatchExtension))
                            || isExecutableType(db.mimeTypeForFile(path, QMimeDatabase::MatchContent));
    if (executable)
        throw Exception(QStringLiteral("El documento %1 es un programa o un lanzador; por seguridad no se abrirá.")
                            .arg(QFileInfo(path).fileName()));
}

int ShellExecuteW(QWidget* /*parent*/, const QString& verb, const QString& file, const QString& /*params*/,
                  const QString& /*dir*/, int /*show*/)
{
    if (!verb.isEmpty() && verb.compare(QStringLiteral("open"), Qt::CaseInsensitive) != 0)
        return SE_ERR_NOASSOC;
    const QFileInfo info(file);
    if (!info.isFile())
        return SE_ERR_FNF;
    const QString path = info.absoluteFilePath();
    CheckNotExecutable(path);
    const bool started = opener() ? opener()(path) : openWithDesktop(path);
    return started ? SE_OK : SE_ERR_NOASSOC;
}

} // namespace rid
