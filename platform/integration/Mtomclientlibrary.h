#pragma once
// Client of the suite's integration server, which keeps the documents that
// applicants attach to their requests and the documents settled by a
// decision. The wire protocol is described in docs/integration-protocol.md.
#include "IntegrationSettings.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace rid {
class IncomingFile;
class PrivateFolder;
namespace integration {
class HttpConnection;
}
} // namespace rid

// Identifies the document (fields 1-4) and the workflow case and user on
// whose behalf it is settled (fields 5-8). Filled by the caller before any
// operation.
struct TRequestContext {
    qint32 CompanyCode = 0;
    qint32 EmployeeCode = 0;
    qint32 RecordNumber = 0;
    QString ProgramCode;
    qint32 FlowCode = 0;
    qint32 CaseNumber = 0;
    QString WindowsUser;
    QString WindowsPassword;
};

// The calls share the workstation's one kept connection to the server (see
// HttpConnection). Each piece of work must be done within the settings'
// RIDODARA_INTEGRATION_TIMEOUT, however the server trickles: a view (the
// document, then at once its name), a load, a delete.
class THTTPrioClientObject {
public:
    // Value of LoadStatus before any load: nothing has been loaded.
    static constexpr qint32 NotLoaded = -1;

    // With the client settings the module's load read.
    THTTPrioClientObject();
    explicit THTTPrioClientObject(rid::integration::ClientSettings settings);
    ~THTTPrioClientObject();
    THTTPrioClientObject(const THTTPrioClientObject&) = delete;
    THTTPrioClientObject& operator=(const THTTPrioClientObject&) = delete;

    TRequestContext RequestContext;
    // Left by LoadInIntegrationServer: 0 loaded, anything else not loaded.
    qint32 LoadStatus = NotLoaded;
    // The server's reason when it did not load (empty otherwise).
    QString LoadMessage;

    // The applicant's uploaded document of the context's key; empty when there is none.
    QByteArray GetFileUploadByKey(const QString& address);
    // The same document streamed into a new private file of the folder as it
    // arrives, so that its size does not weigh on memory; empty (Size() 0,
    // nothing left in the folder once released) when there is none.
    rid::IncomingFile GetFileUploadIntoFolder(const QString& address, const rid::PrivateFolder& folder);
    // Its file name as the server keeps it, without bidirectional or
    // invisible format characters and its final component at most 255 bytes
    // (see rid::integration::CleanedFileName); empty when there is none.
    // Right after a fetch of the document it shares that view's deadline.
    QString GetFileNameByKey(const QString& address);
    // Writes exactly the bytes to the path (replacing a file of that name),
    // readable and writable by the owner only.
    void ByteArrayToFile(const QByteArray& bytes, const QString& path);
    // The whole content of the file at the path.
    QByteArray FileToByteArray(const QString& path);
    // Stores the bytes as the settled document of the context's key on behalf
    // of the context's user; sets LoadStatus.
    void LoadInIntegrationServer(const QByteArray& bytes, const QString& address);
    // Removes the applicant's uploaded document of the context's key.
    void DeleteFileByKey(const QString& address);

    // Which of the key's documents the server holds now: what a caller whose
    // load or delete ended without a known outcome goes on from.
    struct DocumentState {
        bool Upload = false;    // the applicant's uploaded document
        bool Settled = false;   // a settled document
    };
    DocumentState GetDocumentState(const QString& address);

private:
    rid::integration::WorkDeadline StartWork();

    rid::integration::ClientSettings settings_;
    std::unique_ptr<rid::integration::HttpConnection> connection_;
    std::optional<rid::integration::WorkDeadline> viewDeadline_;  // set by a fetch, taken by the name
};
