#pragma once
// The server's storage: per document key the applicant's uploaded document
// (bytes and file name) and the settled document with who settled it.
//   <root>/<company>/<employee>/<record>/<program>/upload.bin, upload.name,
//   settled.bin, settled.json;  <root>/refuse-loads while loads are refused;
//   <root>/.entrantes/ bodies being received.
// Documents go to and come from disk as they are received and sent: none is
// ever whole in memory.
#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <optional>

struct DocumentKey {
    qint32 company = 0, employee = 0, record = 0;
    QString program;  // letters, digits and "_" only

    // Nullopt when a part is not a 32-bit integer or the program is not a plain code.
    static std::optional<DocumentKey> Parse(const QString& company, const QString& employee,
                                            const QString& record, const QString& program);
};

// A request's body as it arrives: a private file among the incoming bodies,
// removed unless the store takes it as a document.
class IncomingBody {
public:
    explicit IncomingBody(const QString& folder);
    void Write(const char* data, size_t size);  // raises when the disk refuses
    qint64 Size() const { return size_; }
    // Flushed to disk and renamed to the path (replacing what was there).
    void MoveTo(const QString& path);

private:
    QTemporaryFile file_;
    qint64 size_ = 0;
};

struct StoredUpload {
    std::shared_ptr<QFile> bytes;  // open for reading
    QByteArray name;               // UTF-8, exactly as uploaded
};

class DocumentStore {
public:
    // Creates the root when missing and makes it private to this user.
    explicit DocumentStore(const QString& root);

    // A new body to receive into; RemoveIncoming drops what a server that
    // ended was receiving (only the serving process calls it).
    std::unique_ptr<IncomingBody> NewBody() const;
    void RemoveIncoming();

    std::optional<StoredUpload> Upload(const DocumentKey& key) const;
    void PutUpload(const DocumentKey& key, IncomingBody& bytes, const QByteArray& name);
    void DeleteUpload(const DocumentKey& key);
    void PutSettled(const DocumentKey& key, IncomingBody& bytes, const QJsonObject& who);
    bool HasUpload(const DocumentKey& key) const;
    bool HasSettled(const DocumentKey& key) const;

    bool LoadsRefused() const;
    void SetLoadsRefused(bool refused);

private:
    QString folder(const DocumentKey& key) const;
    QString incoming() const;
    void write(const QString& path, const QByteArray& bytes);

    QString root_;
    mutable QMutex mutex_;
};
