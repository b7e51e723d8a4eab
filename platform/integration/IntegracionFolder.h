#pragma once
// The local folder where viewed attachments are written (the suite's
// "C:\Integracion\"): $RIDODARA_INTEGRACION_DIR when set, otherwise
// ${XDG_DATA_HOME:-~/.local/share}/ridodara/Integracion/, read at the load.
//
// Documents come from a server and the folder may be shared with other
// programs of the user: the folder must belong to the user and be private,
// and nothing in it is reached through a link.
#include "EnvironmentSettings.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace rid {

// Where the documents folder is.
struct IntegracionFolderSettings {
    QString path;

    static IntegracionFolderSettings FromEnvironment(const QProcessEnvironment& environment);
};

// The documents folder the module's load read.
using LoadedIntegracionFolder = LoadedSettings<IntegracionFolderSettings>;

// A folder opened once (never through a link at its last component),
// checked to belong to the user and made private (0700) when it was not.
// Files are then created and renamed relative to it.
class PrivateFolder {
public:
    // Creates the folder (0700) when missing; raises when it is not a
    // folder, belongs to someone else or cannot be made private.
    static PrivateFolder Open(const QString& path);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const QString& Path() const { return path_; }  // with the final separator
    int Descriptor() const { return fd_; }
    // Removes the files that documents were being received into by a
    // process that has ended (no process holds them any more); the name of
    // each removed one.
    QStringList RemoveAbandonedIncoming() const;

private:
    PrivateFolder(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
    QString path_;
    int fd_ = -1;
};

// A document being received: a new file of its own in the folder (0600,
// never an existing file or link, named ".recibiendo-..."), removed unless it
// is committed under its final name. It is locked while it lives, so that a
// file left by a process that was killed can be told from one still being
// received (PrivateFolder::RemoveAbandonedIncoming).
class IncomingFile {
public:
    explicit IncomingFile(const PrivateFolder& folder);
    IncomingFile(IncomingFile&& other) noexcept;
    IncomingFile& operator=(IncomingFile&&) = delete;
    IncomingFile(const IncomingFile&) = delete;
    ~IncomingFile();

    void Write(const char* data, size_t size);
    qint64 Size() const { return size_; }
    // Replaces any entry of that name in the folder (a link there is
    // replaced, not followed). name is a plain file name.
    void CommitAs(const QString& name);

private:
    QString folderPath_;
    int folderFd_ = -1;
    QByteArray tempName_;
    int fd_ = -1;
    qint64 size_ = 0;
};

// The user's documents folder (as the load read it), opened and checked.
PrivateFolder OpenIntegracionFolder();
// Its path with the final separator (opened and checked as above).
QString IntegracionFolder();

} // namespace rid
