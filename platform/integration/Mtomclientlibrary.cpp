#include "Mtomclientlibrary.h"
#include "Loopback.h"

#include "Exceptions.h"
#include "HttpExchange.h"
#include "IntegracionFolder.h"
#include "IntegrationSettings.h"
#include "ServerAnswers.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using rid::integration::HttpConnection;
using rid::integration::HttpReply;
using rid::integration::HttpRequest;
using rid::integration::ClientSettings;
using rid::integration::WorkDeadline;

namespace {

// What each operation is called in error messages.
const QString kGetUpload = QStringLiteral("obtener el documento adjunto");
const QString kGetName = QStringLiteral("obtener el nombre del documento adjunto");
const QString kLoad = QStringLiteral("cargar el documento");
const QString kDelete = QStringLiteral("borrar el documento adjunto");
const QString kState = QStringLiteral("consultar el estado del documento");

bool isLoopback(const QUrl& url) { return rid::IsLoopbackHost(url.host()); }

// The full stop is added only when the detail lacks one, since server reasons and library texts
// may already end in it.
rid::Exception failure(const QString& operation, const QString& url, const QString& detail)
{
    QString text = QStringLiteral("Error al %1 en el servidor de integración %2: %3").arg(operation, url, detail);
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return rid::Exception(text);
}

// The answer of a load is a short JSON object.
constexpr qint64 kLoadAnswerBytes = 64 * 1024;

// Adds the server's own reason, when one can be read from the answer, after the status: "el
// servidor respondió HTTP 500: ...".
QString statusDetail(const HttpReply& reply)
{
    const QString reason = rid::integration::ServerReason(reply.contentType, reply.body);
    const QString head = (reply.status == 401 || reply.status == 403)
                             ? QStringLiteral("el servidor rechazó la solicitud (HTTP %1)").arg(reply.status)
                             : QStringLiteral("el servidor respondió HTTP %1").arg(reply.status);
    return reason.isEmpty() ? head : head + QStringLiteral(": ") + reason;
}

// One operation on the document of the context's key.
class KeyRequest {
public:
    // connection: the client's, made here on its first request.
    KeyRequest(const ClientSettings& settings, std::unique_ptr<HttpConnection>& connection,
               const TRequestContext& context, const QString& address, const QString& operation,
               const QString& resource)
        : operation_(operation)
    {
        // The address is refused here, before the secret is looked at. The message shows it
        // without user information, which could hold a password.
        QUrl base(address.trimmed(), QUrl::StrictMode);
        if (!base.isValid() || base.host().isEmpty()
            || (base.scheme() != QLatin1String("http") && base.scheme() != QLatin1String("https")))
            throw failure(operation, QUrl(address.trimmed()).toDisplayString(QUrl::RemoveUserInfo),
                          QStringLiteral("la dirección no es una dirección http:// o https:// válida"));
        // Only scheme, host, port and path of the configured address are kept; a query or fragment
        // would end up after the document's path.
        base.setUserInfo({});
        base.setQuery(QString());
        base.setFragment(QString());
        QString path = base.path(QUrl::FullyEncoded);
        // Avoids a double slash: "/ws/" and "/ws" both lead to "/ws/documents/...".
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // The program code is encoded to stay one path segment: "A/B" becomes "A%2FB". It is
        // filled in by the same arg call as the resource, because a further arg call would take
        // its "%2" for a place marker. The base path is outside the pattern, so its own escapes
        // are not touched either.
        path += QStringLiteral("/documents/%1/%2/%3/%4/%5")
                    .arg(context.CompanyCode)
                    .arg(context.EmployeeCode)
                    .arg(context.RecordNumber)
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(context.ProgramCode)), resource);
        base.setPath(path, QUrl::StrictMode);
        url_ = base;
        request_.url = base.toString(QUrl::FullyEncoded);
        // A loopback peer skips the proxy and, further down, is the one case where plain http is
        // accepted.
        request_.direct = isLoopback(base);

        // Comes before the test for an empty secret: a failed read leaves the secret empty too,
        // and the general message would hide the cause.
        if (!settings.secretProblem.isEmpty())
            throw rid::Exception(settings.secretProblem);
        if (settings.secret.isEmpty())
            throw failure(operation, Where(),
                          QStringLiteral("no está configurado el secreto del servidor de integración "
                                         "(RIDODARA_INTEGRATION_SECRET o RIDODARA_INTEGRATION_SECRET_FILE)"));
        // The deployment's secret is a password too: never in clear over the network.
        if (base.scheme() != QLatin1String("https") && !request_.direct)
            throw failure(operation, Where(),
                          QStringLiteral("el secreto del servidor de integración no se envía sin cifrar; "
                                         "el servidor debe usar https:// o estar en este mismo equipo"));
        // Added only after the encryption check above, so a refused address never gets a request
        // carrying the secret.
        request_.headers << "X-Integration-Secret: " + settings.secret.toUtf8();
        request_.caFile = settings.caFile;
        // The limits are fixed when the connection is created, so their problem is reported at
        // that point; later requests reuse the object with the limits it has.
        if (!connection) {
            if (!settings.limitsProblem.isEmpty())
                throw failure(operation, Where(), settings.limitsProblem);
            // Both kinds of error are reworded to name the operation and the address.
            try {
                connection = std::make_unique<HttpConnection>(settings.limits);
            } catch (const rid::integration::TransportError& e) {
                throw failure(operation, Where(), e.Detail());
            } catch (const rid::Exception& e) {
                throw failure(operation, Where(), e.Message());
            }
        }
        // Borrowed: the client's pointer must stay in place for as long as this request is used.
        connection_ = connection.get();
    }

    QString Where() const { return url_.toDisplayString(QUrl::RemoveUserInfo); }

    // Sends the context's user as HTTP basic authentication; never in clear
    // over the network.
    void AddUser(const TRequestContext& context)
    {
        // With neither user nor password nothing is added, the flow and case headers included.
        if (context.WindowsUser.isEmpty() && context.WindowsPassword.isEmpty())
            return;
        // Checked again for the user's own password, so this method doesn't depend on the
        // constructor's check of the secret.
        if (url_.scheme() != QLatin1String("https") && !isLoopback(url_))
            throw failure(operation_, Where(),
                          QStringLiteral("las credenciales de Windows no se envían sin cifrar; "
                                         "el servidor debe usar https:// o estar en este mismo equipo"));
        request_.user = context.WindowsUser;
        request_.password = context.WindowsPassword;
        request_.headers << "X-Flow-Code: " + QByteArray::number(context.FlowCode)
                         << "X-Case-Number: " + QByteArray::number(context.CaseNumber);
    }

    // The body is stored as given; the binary content type is added for PUT alone.
    void SetBody(const QByteArray& method, const QByteArray& body)
    {
        request_.method = method;
        request_.body = body;
        if (method == "PUT")
            request_.headers << "Content-Type: application/octet-stream";
    }
    void SetMethod(const QByteArray& method) { request_.method = method; }
    void SetDeadline(const WorkDeadline& deadline) { request_.deadline = deadline; }
    void SetMaxReplyBytes(qint64 bytes) { request_.maxReplyBytes = bytes; }

    // The reply of a request answered with 2xx, or with 404 when allowed.
    // connection() may raise for a bad setting.
    HttpReply Send(bool notFoundIsEmpty, const rid::integration::BodySink& sink = {})
    {
        HttpReply reply;
        // Errors raised by the sink, such as a full disk in IncomingFile::Write, are not caught
        // here and reach the caller with their own message.
        try {
            reply = connection_->Perform(request_, sink);
        } catch (const rid::integration::TransportError& e) {
            throw failure(operation_, Where(), e.Detail());
        }
        // The 404 answer's body is dropped, so an error page cannot be taken for the document or
        // its name.
        if (notFoundIsEmpty && reply.status == 404)
            return HttpReply{404, {}, {}, 0};
        // Anything else outside 200 to 299 raises, redirects included; a 404 reaches this point
        // when the caller didn't allow it.
        if (reply.status < 200 || reply.status > 299)
            throw failure(operation_, Where(), statusDetail(reply));
        return reply;
    }

    const QString& Operation() const { return operation_; }

private:
    QString operation_;
    QUrl url_;
    HttpRequest request_;
    // Not owned; set as the constructor's last step, so a constructed request has it.
    HttpConnection* connection_ = nullptr;
};

} // namespace

THTTPrioClientObject::THTTPrioClientObject() : settings_(rid::integration::LoadedClientSettings::Current()) {}

THTTPrioClientObject::THTTPrioClientObject(ClientSettings settings) : settings_(std::move(settings)) {}

THTTPrioClientObject::~THTTPrioClientObject() = default;

// Forgets the previous view's deadline, so a later name request cannot inherit time that belonged
// to other work. The clock starts here, before the request is built.
WorkDeadline THTTPrioClientObject::StartWork()
{
    viewDeadline_.reset();
    return WorkDeadline::In(settings_.limits.stallSeconds);
}

QByteArray THTTPrioClientObject::GetFileUploadByKey(const QString& address)
{
    const WorkDeadline deadline = StartWork();
    KeyRequest request(settings_, connection_, RequestContext, address, kGetUpload, QStringLiteral("upload"));
    request.SetDeadline(deadline);
    // Set once the request has been built and before it is sent: a refused address or secret
    // leaves no deadline behind, while a failed transfer does.
    viewDeadline_ = deadline;
    // A document the server doesn't have gives empty bytes, not an exception.
    return request.Send(true).body;
}

// Returns the file uncommitted: the caller gives it its name with CommitAs or lets it be removed.
// The folder must outlive it. A 404 gives a file of size 0.
rid::IncomingFile THTTPrioClientObject::GetFileUploadIntoFolder(const QString& address, const rid::PrivateFolder& folder)
{
    const WorkDeadline deadline = StartWork();
    KeyRequest request(settings_, connection_, RequestContext, address, kGetUpload, QStringLiteral("upload"));
    request.SetDeadline(deadline);
    viewDeadline_ = deadline;
    // What an ended process left half received goes now.
    folder.RemoveAbandonedIncoming();
    // If the transfer or a write raises, leaving this scope removes the partly received file.
    rid::IncomingFile file(folder);
    request.Send(true,
                 [&file](const char* data, size_t size) { file.Write(data, size); });
    return file;
}

QString THTTPrioClientObject::GetFileNameByKey(const QString& address)
{
    // The view's deadline when the document was just fetched, else its own.
    const WorkDeadline deadline = viewDeadline_ ? *viewDeadline_ : StartWork();
    // Used once: a second name request in a row gets a full allowance of its own.
    viewDeadline_.reset();
    KeyRequest request(settings_, connection_, RequestContext, address, kGetName, QStringLiteral("upload/name"));
    request.SetDeadline(deadline);
    // A name is short, so a larger answer is refused instead of being held in memory.
    request.SetMaxReplyBytes(rid::integration::kNameAnswerBytes);
    return rid::integration::CleanedFileName(request.Send(true).body);
}

void THTTPrioClientObject::ByteArrayToFile(const QByteArray& bytes, const QString& path)
{
    // A link of that name is replaced, never written through (the saving
    // below would write to its target).
    const QByteArray native = QFile::encodeName(path);
    // lstat describes the link itself, where stat would describe its target. A missing file is no
    // error here, as the save below creates it.
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(native.constData()) != 0)
        throw rid::Exception(QStringLiteral("No se pudo escribir el archivo %1: %2.")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // Written aside and renamed over the old file, never with the execute bit.
    QSaveFile file(path);
    // Permissions are set before any byte is written, so the content is never readable by others.
    // The chain stops at the first failure, and without a commit QSaveFile drops its temporary
    // file and leaves the old one as it was.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        throw rid::Exception(QStringLiteral("No se pudo escribir el archivo %1: %2.").arg(path, file.errorString()));
}

QByteArray THTTPrioClientObject::FileToByteArray(const QString& path)
{
    // The document as written by the view: a plain file, never a link planted
    // in its place (its target would go to the server).
    const auto unreadable = [&path](const QString& why) {
        return rid::Exception(QStringLiteral("No se pudo leer el archivo %1: %2.").arg(path, why));
    };
    // O_NOFOLLOW makes a link fail with ELOOP, which gets its own message; O_NONBLOCK keeps a FIFO
    // from blocking the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw unreadable(errno == ELOOP ? QStringLiteral("es un enlace, no un archivo")
                                        : QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    struct stat st {};
    // The check is made on the open descriptor, so it describes what will be read even if the name
    // is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw unreadable(QStringLiteral("no es un archivo"));
    }
    // Once opened this way, the QFile closes the descriptor itself.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw unreadable(file.errorString());
    }
    QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this check a cut document could be
    // sent as a whole one.
    if (file.error() != QFileDevice::NoError)
        throw unreadable(file.errorString());
    return bytes;
}

void THTTPrioClientObject::LoadInIntegrationServer(const QByteArray& bytes, const QString& address)
{
    // Reset before anything can raise, so a failed call leaves NotLoaded and no message from an
    // earlier load.
    LoadStatus = NotLoaded;
    LoadMessage.clear();
    const WorkDeadline deadline = StartWork();
    KeyRequest request(settings_, connection_, RequestContext, address, kLoad, QStringLiteral("settled"));
    request.AddUser(RequestContext);
    request.SetBody("PUT", bytes);
    request.SetDeadline(deadline);
    request.SetMaxReplyBytes(kLoadAnswerBytes);
    // A 404 is an error here, unlike in the fetches: nothing was stored.
    const HttpReply reply = request.Send(false);

    const auto answer = rid::integration::ParseLoadAnswer(reply.body);
    // A 2xx status alone doesn't prove the load; without a readable state the call raises and
    // LoadStatus stays NotLoaded.
    if (!answer)
        throw failure(kLoad, request.Where(), QStringLiteral("la respuesta del servidor no tiene el estado de la carga"));
    // The state comes from the answer's body, so a call that returns normally may still carry a
    // refusal: callers must look at LoadStatus.
    LoadStatus = answer->status;
    LoadMessage = answer->message;
}

// Sends the user's credentials as a load does, and under the same encryption rule.
void THTTPrioClientObject::DeleteFileByKey(const QString& address)
{
    const WorkDeadline deadline = StartWork();
    KeyRequest request(settings_, connection_, RequestContext, address, kDelete, QStringLiteral("upload"));
    request.AddUser(RequestContext);
    request.SetMethod("DELETE");
    request.SetDeadline(deadline);
    // The answer is not used, but reading it is still bounded, at 65536 bytes.
    request.SetMaxReplyBytes(kLoadAnswerBytes);
    // A document that is already gone answers 404 and raises; deleting twice is not silently
    // accepted.
    request.Send(false);
}

THTTPrioClientObject::DocumentState THTTPrioClientObject::GetDocumentState(const QString& address)
{
    const WorkDeadline deadline = StartWork();
    KeyRequest request(settings_, connection_, RequestContext, address, kState, QStringLiteral("state"));
    request.SetDeadline(deadline);
    request.SetMaxReplyBytes(kLoadAnswerBytes);
    const auto answer = rid::integration::ParseStateAnswer(request.Send(false).body);
    if (!answer)
        throw failure(kState, request.Where(), QStringLiteral("la respuesta del servidor no tiene el estado del documento"));
    return {answer->upload, answer->settled};
}
