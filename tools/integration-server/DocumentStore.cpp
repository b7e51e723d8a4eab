#include "DocumentStore.h"

#include "Exceptions.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

std::optional<DocumentKey> DocumentKey::Parse(const QString& company, const QString& employee,
                                              const QString& record, const QString& program)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9_]{1,40}$"));
    DocumentKey key;
    bool ok1 = false, ok2 = false, ok3 = false;
    key.company = company.toInt(&ok1);
    key.employee = employee.toInt(&ok2);
    key.record = record.toInt(&ok3);
    key.program = program;
    if (!ok1 || !ok2 || !ok3 || !code.match(program).hasMatch())
        return std::nullopt;
    return key;
}

DocumentStore::DocumentStore(const QString& root) : root_(QDir(root).absolutePath())
{
    if (!QDir().mkpath(root_)
        || !QFile::setPermissions(root_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw rid::Exception(QStringLiteral("No se pudo preparar la carpeta de almacenamiento %1.").arg(root_));
}

QString DocumentStore::folder(const DocumentKey& key) const
{
    return QStringLiteral("%1/%2/%3/%4/%5").arg(root_).arg(key.company).arg(key.employee).arg(key.record).arg(key.program);
}

void DocumentStore::write(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        throw rid::Exception(QStringLiteral("No se pudo guardar %1: %2").arg(path, file.errorString()));
}

std::optional<StoredUpload> DocumentStore::Upload(const DocumentKey& key) const
{
    QMutexLocker lock(&mutex_);
    QFile bytes(folder(key) + QStringLiteral("/upload.bin"));
    QFile name(folder(key) + QStringLiteral("/upload.name"));
    if (!bytes.open(QIODevice::ReadOnly) || !name.open(QIODevice::ReadOnly))
        return std::nullopt;
    return StoredUpload{bytes.readAll(), name.readAll()};
}

void DocumentStore::PutUpload(const DocumentKey& key, const StoredUpload& upload)
{
    QMutexLocker lock(&mutex_);
    const QString dir = folder(key);
    if (!QDir().mkpath(dir))
        throw rid::Exception(QStringLiteral("No se pudo crear %1.").arg(dir));
    write(dir + QStringLiteral("/upload.name"), upload.name);
    write(dir + QStringLiteral("/upload.bin"), upload.bytes);
}

void DocumentStore::DeleteUpload(const DocumentKey& key)
{
    QMutexLocker lock(&mutex_);
    QFile::remove(folder(key) + QStringLiteral("/upload.bin"));
    QFile::remove(folder(key) + QStringLiteral("/upload.name"));
}

void DocumentStore::PutSettled(const DocumentKey& key, const QByteArray& bytes, const QJsonObject& who)
{
    QMutexLocker lock(&mutex_);
    const QString dir = folder(key);
    if (!QDir().mkpath(dir))
        throw rid::Exception(QStringLiteral("No se pudo crear %1.").arg(dir));
    write(dir + QStringLiteral("/settled.bin"), bytes);
    write(dir + QStringLiteral("/settled.json"), QJsonDocument(who).toJson());
}

bool DocumentStore::LoadsRefused() const
{
    return QFile::exists(root_ + QStringLiteral("/refuse-loads"));
}

void DocumentStore::SetLoadsRefused(bool refused)
{
    QMutexLocker lock(&mutex_);
    const QString marker = root_ + QStringLiteral("/refuse-loads");
    if (refused)
        write(marker, {});
    else
        QFile::remove(marker);
}
