/*
 * Opens a folder that holds private documents and receives new files into it under temporary
 * names. Open checks the folder through its descriptor, and IncomingFile then creates, renames and
 * removes entries relative to that same descriptor, so the folder checked is the folder used. A
 * receiver constructs an IncomingFile, calls Write for the pieces and CommitAs once at the end;
 * without the commit the destructor removes the file. The lock held on the temporary file is what
 * RemoveAbandonedIncoming tests to tell a live reception from a dead one. An IncomingFile borrows
 * the folder's descriptor, so the PrivateFolder must outlive it.
 */
#include "IntegracionFolder.h"

#include "Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rid {

namespace {

// Reads errno, so call it before anything else that may change it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

const QByteArray kIncomingPrefix = ".recibiendo-";

// A name for a message: no control, format or bidirectional character, not
// longer than a line.
QString shownName(const QString& name)
{
    QString out;
    for (QChar c : name.left(200)) {
        const auto category = c.category();
        out += category == QChar::Other_Control || category == QChar::Other_Format ? QChar(u'?') : c;
    }
    return out;
}

} // namespace

IntegracionFolderSettings IntegracionFolderSettings::FromEnvironment(const QProcessEnvironment& environment)
{
    QString folder = environment.value(QStringLiteral("RIDODARA_INTEGRACION_DIR"));
    if (folder.isEmpty()) {
        // The user's data folder as the desktop's standard has it.
        QString data = environment.value(QStringLiteral("XDG_DATA_HOME"));
        // An unset, an empty and a relative value all fail this test. With HOME=/home/u the result
        // is then /home/u/.local/share/ridodara/Integracion.
        if (!QDir::isAbsolutePath(data))
            data = environment.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.local/share");
        folder = data + QStringLiteral("/ridodara/Integracion");
    }
    return {QDir::cleanPath(folder)};
}

PrivateFolder PrivateFolder::Open(const QString& path)
{
    const QString folder = QDir::cleanPath(path);
    // The clean path has no trailing slash; with one, the system would follow a link at the last
    // component in spite of O_NOFOLLOW.
    const QByteArray native = QFile::encodeName(folder);
    // Parents as the system makes them; the folder itself private.
    if (!QDir().mkpath(QFileInfo(folder).absolutePath())
        || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
        throw Exception(QStringLiteral("No se pudo crear la carpeta de documentos %1: %2.").arg(folder, systemError()));
    // EEXIST from mkdir may also mean a plain file or a link of that name; this open is what
    // refuses both.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw Exception(QStringLiteral("La carpeta de documentos %1 no se puede usar: no es una carpeta (%2).")
                            .arg(folder, systemError()));
    // From here the object owns fd, so each throw below closes it.
    PrivateFolder opened(folder + QLatin1Char('/'), fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw Exception(QStringLiteral("La carpeta de documentos %1 no se puede usar: %2.").arg(folder, systemError()));
    // Ownership comes before the mode change: a process with enough rights could otherwise alter
    // somebody else's folder.
    if (st.st_uid != ::geteuid())
        throw Exception(QStringLiteral("La carpeta de documentos %1 no pertenece al usuario; no se usa para "
                                       "guardar documentos.").arg(folder));
    // The mask includes the setuid, setgid and sticky bits, so 02700 is corrected just as 0755 is.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        throw Exception(QStringLiteral("No se pudo hacer privada la carpeta de documentos %1: %2.").arg(folder, systemError()));
    return opened;
}

QStringList PrivateFolder::RemoveAbandonedIncoming() const
{
    QStringList removed;
    // A second descriptor for the same folder, because closedir closes the one it was given and
    // fd_ must stay open.
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return removed;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return removed;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(kIncomingPrefix))
            continue;
        // O_NONBLOCK keeps a FIFO of that name from blocking the open; a link fails to open and is
        // skipped.
        const int fd = ::openat(fd_, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The tests run in order and stop at the first failure: only a regular file whose lock was
        // obtained is unlinked, and the lock is still held at that moment. Closing the descriptor
        // releases it.
        struct stat st {};
        // Whoever receives into it holds its lock; nobody does once that one ended.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::unlinkat(fd_, name.constData(), 0) == 0)
            removed << QFile::decodeName(name);
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

// The source is left with -1, so the descriptor is closed once, by the new owner.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1))
{
}

PrivateFolder::~PrivateFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

IncomingFile::IncomingFile(const PrivateFolder& folder) : folderPath_(folder.Path()), folderFd_(folder.Descriptor())
{
    int error = 0;
    // Only a name already taken, or a file lost before its lock was confirmed, leads to another
    // try, up to eight; other creation errors end the loop at once.
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        // 64 random bits in base 36, where 71 is written "1z", keep the name short and free of
        // separators.
        tempName_ = kIncomingPrefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd_ = ::openat(folderFd_, tempName_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error = errno;
            if (error != EEXIST)
                break;
            continue;
        }
        // Held until the file is committed or removed: a file nobody holds was
        // left by a process that ended. Another process's clean-up may have
        // taken it in the moment before the lock; then it is no longer there.
        struct stat mine {}, named {};
        // Equal device and inode prove that the name still leads to the file just locked, not to
        // nothing or to a newer file.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd_, &mine) != 0
            || ::fstatat(folderFd_, tempName_.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
            error = errno ? errno : EAGAIN;
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) {
        tempName_.clear();
        // The calls since the failure may have changed errno, and the message is built from it.
        errno = error;
        throw Exception(QStringLiteral("No se pudo crear un archivo en la carpeta de documentos %1: %2.")
                            .arg(folderPath_, systemError()));
    }
}

// The lock belongs to the open file, so it moves along with the descriptor. Clearing the old name
// stops the source's destructor from removing the file.
IncomingFile::IncomingFile(IncomingFile&& other) noexcept
    : folderPath_(std::move(other.folderPath_)), folderFd_(other.folderFd_), tempName_(std::move(other.tempName_)),
      fd_(std::exchange(other.fd_, -1)), size_(other.size_)
{
    other.tempName_.clear();
}

// After a commit both members are empty and nothing happens here.
IncomingFile::~IncomingFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!tempName_.isEmpty())
        ::unlinkat(folderFd_, tempName_.constData(), 0);
}

void IncomingFile::Write(const char* data, size_t size)
{
    // write may take less than asked: of 10000 bytes with 4096 taken, the next turn starts at
    // offset 4096 with 5904 left. A result of 0 counts as failure, so the loop cannot spin.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Exception(QStringLiteral("No se pudo escribir el documento en la carpeta %1: %2.")
                                .arg(folderPath_, systemError()));
        data += n;
        size -= size_t(n);
        size_ += n;
    }
}

// Ends the reception: fd_ is gone afterwards, so no Write may follow, whether this succeeds or
// raises.
void IncomingFile::CommitAs(const QString& name)
{
    const QByteArray target = QFile::encodeName(name);
    // The target is resolved relative to the folder, so a separator or ".." would lead out of it.
    if (target.isEmpty() || target.contains('/') || target == "." || target == "..")
        throw Exception(QStringLiteral("El nombre del archivo %1 no es válido.").arg(shownName(name)));
    // Given up before closing, so that the destructor doesn't close the same number again if close
    // fails.
    const int fd = std::exchange(fd_, -1);
    // close can report a delayed write error; checking it before the rename leaves an earlier file
    // of that name untouched. On failure tempName_ stays set and the destructor removes the
    // temporary file.
    if (::close(fd) != 0 || ::renameat(folderFd_, tempName_.constData(), folderFd_, target.constData()) != 0)
        throw Exception(QStringLiteral("No se pudo escribir el archivo %1: %2.").arg(folderPath_ + shownName(name), systemError()));
    tempName_.clear();
}

// Each call opens and checks the folder anew, and the caller owns the result.
PrivateFolder OpenIntegracionFolder() { return PrivateFolder::Open(LoadedIntegracionFolder::Current().path); }

// The opened folder is closed on return; only its path remains.
QString IntegracionFolder() { return OpenIntegracionFolder().Path(); }

} // namespace rid
