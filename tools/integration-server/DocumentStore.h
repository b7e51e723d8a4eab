#pragma once
// The server's storage: per document key the applicant's uploaded document
// (bytes and file name) and the settled document with who settled it.
//   <root>/<company>/<employee>/<record>/<program>/upload.bin, upload.name,
//   settled.bin, settled.json;  <root>/refuse-loads while loads are refused.
#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <optional>

struct DocumentKey {
    qint32 company = 0, employee = 0, record = 0;
    QString program;  // letters, digits and "_" only

    // Nullopt when a part is not a 32-bit integer or the program is not a plain code.
    static std::optional<DocumentKey> Parse(const QString& company, const QString& employee,
                                            const QString& record, const QString& program);
};

struct StoredUpload {
    QByteArray bytes;
    QByteArray name;  // UTF-8, exactly as uploaded
};

class DocumentStore {
public:
    // Creates the root when missing and makes it private to this user.
    explicit DocumentStore(const QString& root);

    std::optional<StoredUpload> Upload(const DocumentKey& key) const;
    void PutUpload(const DocumentKey& key, const StoredUpload& upload);
    void DeleteUpload(const DocumentKey& key);
    void PutSettled(const DocumentKey& key, const QByteArray& bytes, const QJsonObject& who);

    bool LoadsRefused() const;
    void SetLoadsRefused(bool refused);

private:
    QString folder(const DocumentKey& key) const;
    void write(const QString& path, const QByteArray& bytes);

    QString root_;
    mutable QMutex mutex_;
};
