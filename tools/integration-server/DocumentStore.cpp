/*
 * Turns the parts of a request into a key and keeps the documents under a folder named by that
 * key. A body is first streamed into a temporary file below the store's root, then moved into its
 * final place under the store's mutex, so a reader gets the old document or the new one. Small
 * texts, such as the file name and the JSON of who settled, are written whole through a second
 * path that also replaces in one step. The constructor must have prepared the folders before a
 * body can be received.
 */
#include "DocumentStore.h"

#include "Exceptions.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

std::optional<DocumentKey> DocumentKey::Parse(const QString& company, const QString& employee,
                                              const QString& record, const QString& program)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9_]{1,40}$"));
    // Only the one spelling of a number: " 1", "+1" or "01" would reach the
    // documents of 1 under another key.
    static const QRegularExpression number(QStringLiteral("^(0|-?[1-9][0-9]{0,9})$"));
    // The pattern fixes the spelling and toInt the range: 9999999999 has ten digits and matches,
    // but overflows qint32 and is refused; "-0" converts but does not match.
    const auto parse = [](const QString& text, qint32& into) {
        bool ok = false;
        into = text.toInt(&ok);
        return ok && number.match(text).hasMatch();
    };
    DocumentKey key;
    key.program = program;
    if (!parse(company, key.company) || !parse(employee, key.employee) || !parse(record, key.record)
        || !code.match(program).hasMatch())
        return std::nullopt;
    return key;
}

// The file is created inside the store's own tree because rename(2), used later by MoveTo, cannot
// cross file systems.
IncomingBody::IncomingBody(const QString& folder) : file_(folder + QStringLiteral("/cuerpo-XXXXXX"))
{
    if (!file_.open())
        throw rid::Exception(QStringLiteral("No se pudo recibir el documento en %1: %2").arg(folder, file_.errorString()));
}

void IncomingBody::Write(const char* data, size_t size)
{
    // A short write counts as failure, so size_ grows only by blocks taken whole.
    if (file_.write(data, qint64(size)) != qint64(size))
        throw rid::Exception(QStringLiteral("No se pudo recibir el documento: %1").arg(file_.errorString()));
    size_ += qint64(size);
}

void IncomingBody::MoveTo(const QString& path)
{
    // Qt's buffer goes to the kernel and then to disk before the rename, so the final name is not
    // given to contents still unwritten.
    if (!file_.flush() || ::fsync(file_.handle()) != 0)
        throw rid::Exception(QStringLiteral("No se pudo guardar %1: %2").arg(path, file_.errorString()));
    // rename(2) replaces the old document in one step; QFile::rename would not.
    if (std::rename(QFile::encodeName(file_.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw rid::Exception(QStringLiteral("No se pudo guardar %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // Released only after the rename succeeded; on the failures above, the temporary file is still
    // deleted with this object.
    file_.setAutoRemove(false);
}

DocumentStore::DocumentStore(const QString& root) : root_(QDir(root).absolutePath())
{
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Creating the incoming folder also creates the root above it.
    if (!QDir().mkpath(incoming()) || !QFile::setPermissions(root_, owner) || !QFile::setPermissions(incoming(), owner))
        throw rid::Exception(QStringLiteral("No se pudo preparar la carpeta de almacenamiento %1.").arg(root_));
}

// Company 1, employee 20, record 3 and program AB give <root>/1/20/3/AB. Parse admits no slash or
// dot in a program, so it stays one folder level.
QString DocumentStore::folder(const DocumentKey& key) const
{
    return QStringLiteral("%1/%2/%3/%4/%5").arg(root_).arg(key.company).arg(key.employee).arg(key.record).arg(key.program);
}

// The leading dot keeps it apart from the company folders, whose names are numbers.
QString DocumentStore::incoming() const { return root_ + QStringLiteral("/.entrantes"); }

std::unique_ptr<IncomingBody> DocumentStore::NewBody() const { return std::make_unique<IncomingBody>(incoming()); }

// Takes no lock and spares no body in progress, whose MoveTo would then fail, so it belongs before
// receiving starts.
void DocumentStore::RemoveIncoming()
{
    QDir dir(incoming());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

// Callers already hold mutex_, which is not recursive, so this must not lock it. QSaveFile leaves
// the old file in place unless commit succeeds.
void DocumentStore::write(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        throw rid::Exception(QStringLiteral("No se pudo guardar %1: %2").arg(path, file.errorString()));
}

std::optional<StoredUpload> DocumentStore::Upload(const DocumentKey& key) const
{
    // PutUpload replaces two files; the lock keeps a reader from pairing one upload's name with
    // another's bytes.
    QMutexLocker lock(&mutex_);
    // Opened now, the document is sent as it is at this moment even if
    // another upload replaces it meanwhile.
    auto bytes = std::make_shared<QFile>(folder(key) + QStringLiteral("/upload.bin"));
    QFile name(folder(key) + QStringLiteral("/upload.name"));
    if (!bytes->open(QIODevice::ReadOnly) || !name.open(QIODevice::ReadOnly))
        return std::nullopt;
    return StoredUpload{bytes, name.readAll()};
}

void DocumentStore::PutUpload(const DocumentKey& key, IncomingBody& bytes, const QByteArray& name)
{
    QMutexLocker lock(&mutex_);
    const QString dir = folder(key);
    if (!QDir().mkpath(dir))
        throw rid::Exception(QStringLiteral("No se pudo crear %1.").arg(dir));
    write(dir + QStringLiteral("/upload.name"), name);
    bytes.MoveTo(dir + QStringLiteral("/upload.bin"));
}

void DocumentStore::DeleteUpload(const DocumentKey& key)
{
    QMutexLocker lock(&mutex_);
    // A file already missing is no error. The folder stays, since a settled document may share it.
    QFile::remove(folder(key) + QStringLiteral("/upload.bin"));
    QFile::remove(folder(key) + QStringLiteral("/upload.name"));
}

void DocumentStore::PutSettled(const DocumentKey& key, IncomingBody& bytes, const QJsonObject& who)
{
    QMutexLocker lock(&mutex_);
    const QString dir = folder(key);
    if (!QDir().mkpath(dir))
        throw rid::Exception(QStringLiteral("No se pudo crear %1.").arg(dir));
    bytes.MoveTo(dir + QStringLiteral("/settled.bin"));
    write(dir + QStringLiteral("/settled.json"), QJsonDocument(who).toJson());
}

bool DocumentStore::HasUpload(const DocumentKey& key) const
{
    QMutexLocker lock(&mutex_);
    return QFile::exists(folder(key) + QStringLiteral("/upload.bin"));
}

bool DocumentStore::HasSettled(const DocumentKey& key) const
{
    QMutexLocker lock(&mutex_);
    return QFile::exists(folder(key) + QStringLiteral("/settled.bin"));
}

bool DocumentStore::LoadsRefused() const
{
    // Asked of the disk each time, so the setting outlives a restart.
    return QFile::exists(root_ + QStringLiteral("/refuse-loads"));
}

void DocumentStore::SetLoadsRefused(bool refused)
{
    QMutexLocker lock(&mutex_);
    const QString marker = root_ + QStringLiteral("/refuse-loads");
    // The marker's existence is the whole message; its content is empty.
    if (refused)
        write(marker, {});
    else
        QFile::remove(marker);
}
