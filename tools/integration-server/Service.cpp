/*
 * Turns a parsed request into a reply against the document store, with no socket work of its own.
 * A path is first split into four key parts and a resource, then the method is checked against
 * that resource, then the key is parsed, and only after that are credentials and the store looked
 * at. Known and Settling apply the same split and method table as Handle, so a caller can decide
 * from the request line alone what Handle would later demand. Document bytes travel beside the
 * reply's text body, in a field of their own.
 */
#include "Service.h"

#include "ServerAnswers.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <openssl/crypto.h>

namespace {

const QByteArray kText = "text/plain; charset=utf-8";

} // namespace

// The scheme is matched exactly, capitals included. The first colon ends the user name, so a
// password may hold colons: "ana:a:b" gives user "ana" and password "a:b".
std::optional<Credentials> Service::BasicCredentials(const QByteArray& header)
{
    if (!header.startsWith("Basic "))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(header.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const qsizetype colon = decoded.decoded.indexOf(':');
    // Refuses both a missing colon (-1) and an empty user name (0); an empty password passes.
    if (colon <= 0)
        return std::nullopt;
    return Credentials{QString::fromUtf8(decoded.decoded.left(colon)), QString::fromUtf8(decoded.decoded.mid(colon + 1))};
}

namespace {

enum class Resource { Upload, UploadName, Settled, State };

struct Route {
    DocumentKey key;
    Resource resource;
};

// {base}/documents/{company}/{employee}/{record}/{program}/{resource}
std::optional<std::pair<QStringList, Resource>> split(const QByteArray& path)
{
    // Any number of segments may precede "documents", and each key part must be non-empty.
    // "/x/documents/1/2/3/4/upload/name" gives 1, 2, 3, 4 and UploadName: the end anchor keeps
    // "upload" from matching alone.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:/[^/]+)*/documents/([^/]+)/([^/]+)/([^/]+)/([^/]+)/(upload|upload/name|settled|state)$"));
    const auto match = pattern.match(QString::fromUtf8(path));
    if (!match.hasMatch())
        return std::nullopt;
    const QString r = match.captured(5);
    // Settled is what remains after the other three, so a word added to the pattern needs its own
    // case here or it would be taken for Settled.
    const Resource resource = r == QLatin1String("upload")        ? Resource::Upload
                              : r == QLatin1String("upload/name") ? Resource::UploadName
                              : r == QLatin1String("state")       ? Resource::State
                                                                  : Resource::Settled;
    return std::pair{QStringList{match.captured(1), match.captured(2), match.captured(3), match.captured(4)}, resource};
}

bool allowed(const QByteArray& method, Resource resource)
{
    switch (resource) {
    case Resource::Upload:
        return method == "GET" || method == "PUT" || method == "DELETE";
    case Resource::UploadName:
    case Resource::State:
        return method == "GET";
    case Resource::Settled:
        return method == "PUT";
    }
    return false;
}

} // namespace

Service::Service(DocumentStore& store, const QString& secret, PasswordCheck checkPassword)
    : store_(store), secret_(secret.toUtf8()), checkPassword_(std::move(checkPassword))
{
}

// An empty configured secret accepts nobody. Sizes are compared first because CRYPTO_memcmp reads
// that many bytes from both sides; its time does not tell how many leading bytes matched.
bool Service::SecretAccepted(const QByteArray& given) const
{
    return !secret_.isEmpty() && given.size() == secret_.size()
           && CRYPTO_memcmp(given.constData(), secret_.constData(), size_t(given.size())) == 0;
}

// True does not promise success: the key parts are not parsed here, so Handle may still answer
// 400.
bool Service::Known(const QByteArray& method, const QByteArray& path)
{
    const auto parts = split(path);
    return parts && allowed(method, parts->second);
}

// With the table in allowed, this leaves DELETE of an upload and PUT of settled.
bool Service::Settling(const QByteArray& method, const QByteArray& path)
{
    const auto parts = split(path);
    return parts && allowed(method, parts->second) && method != "GET"
           && !(method == "PUT" && parts->second == Resource::Upload);
}

ServiceReply Service::Text(int status, const QString& message)
{
    ServiceReply reply;
    reply.status = status;
    reply.contentType = kText;
    reply.body = message.toUtf8();
    return reply;
}

ServiceReply Service::NoCredentials()
{
    ServiceReply reply = Text(401, QStringLiteral("Faltan las credenciales de Windows del usuario."));
    reply.askForCredentials = true;
    return reply;
}

ServiceReply Service::CredentialsRefused() { return Text(403, QStringLiteral("Credenciales de Windows no válidas.")); }

ServiceReply Service::Handle(const ServiceRequest& request) const
{
    const auto parts = split(request.path);
    if (!parts)
        return Text(404, QStringLiteral("Recurso desconocido."));
    if (!allowed(request.method, parts->second))
        return Text(405, QStringLiteral("Operación no permitida sobre este recurso."));
    const QStringList& k = parts->first;
    const auto key = DocumentKey::Parse(k[0], k[1], k[2], k[3]);
    if (!key)
        return Text(400, QStringLiteral("Clave de documento no válida."));

    // The settling operations act on behalf of a user whose password PAM accepts.
    const bool settling = Settling(request.method, request.path);
    std::optional<Credentials> who;
    if (settling) {
        who = BasicCredentials(request.authorization);
        if (!who)
            return NoCredentials();
        // A verdict already reached by the caller is used as it is; otherwise the check runs here
        // and holds the calling thread until it ends.
        const bool accepted =
            request.passwordAccepted ? *request.passwordAccepted : checkPassword_(who->user, who->password);
        if (!accepted)
            return CredentialsRefused();
    }
    // Called only in the branches that store something, so other requests create no body. A
    // request without one is stored as a fresh body from the store.
    const auto body = [&] { return request.body ? request.body : std::shared_ptr<IncomingBody>(store_.NewBody()); };

    ServiceReply reply;
    // Must come before the general GET branch, which would answer a state request with the
    // document itself.
    if (parts->second == Resource::State) {
        // What a client whose answer was lost needs to know to go on.
        reply.status = 200;
        reply.contentType = "application/json";
        reply.body = QJsonDocument(QJsonObject{{"upload", store_.HasUpload(*key)}, {"settled", store_.HasSettled(*key)}})
                         .toJson(QJsonDocument::Compact);
    } else if (request.method == "GET") {
        const auto upload = store_.Upload(*key);
        if (!upload)
            return Text(404, QStringLiteral("No hay documento adjunto para esta clave."));
        reply.status = 200;
        if (parts->second == Resource::UploadName) {
            reply.contentType = kText;
            reply.body = upload->name;
        } else {
            reply.contentType = "application/octet-stream";
            reply.document = upload->bytes;
        }
    } else if (request.method == "PUT" && parts->second == Resource::Upload) {
        if (!request.name)
            return Text(400, QStringLiteral("Falta el nombre del archivo (name)."));
        // A name the clients would refuse would keep the document from ever being viewed.
        if (request.name->size() > rid::integration::kNameAnswerBytes)
            return Text(400, QStringLiteral("El nombre del archivo supera los %1 bytes que aceptan los clientes.")
                                 .arg(rid::integration::kNameAnswerBytes));
        store_.PutUpload(*key, *body(), *request.name);
        reply.status = 204;
    } else if (request.method == "DELETE") {
        // The answer is 204 whether or not there was an upload to delete.
        store_.DeleteUpload(*key);
        reply.status = 204;
    } else {
        // Only PUT of settled gets here, so who is set and its password was accepted.
        QJsonObject answer;
        // A refusal is still HTTP 200; the client tells it from success by "status" in the JSON, 1
        // against 0.
        if (store_.LoadsRefused()) {
            answer = {{"status", 1}, {"message", QStringLiteral("El servidor de integración no acepta cargas en este momento.")}};
        } else {
            // toInt gives 0 for a missing or non-numeric code, so such a request is stored with 0
            // rather than refused. settledAt is the server's local time, without an offset.
            store_.PutSettled(*key, *body(),
                              {{"user", who->user},
                               {"flowCode", QString::fromLatin1(request.flowCode).toInt()},
                               {"caseNumber", QString::fromLatin1(request.caseNumber).toInt()},
                               {"settledAt", QDateTime::currentDateTime().toString(Qt::ISODate)}});
            answer = {{"status", 0}, {"message", QString()}};
        }
        reply.status = 200;
        reply.contentType = "application/json";
        reply.body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    }
    // Set only after the password was accepted, since refusals return earlier; replies to other
    // operations name no user.
    if (who)
        reply.user = who->user;
    return reply;
}
