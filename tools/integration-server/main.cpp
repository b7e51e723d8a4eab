// ridodara-integration-server: the reference integration server. Keeps, per
// document key, the applicant's uploaded document and the settled document,
// and serves them to clients that present the deployment's secret; the
// settling operations also need the user's password, checked through PAM.
// Protocol: docs/integration-protocol.md.
#include "DocumentStore.h"
#include "HttpExchange.h"
#include "IntegrationSettings.h"
#include "PamCheck.h"

#include "Exceptions.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

namespace {

const char* const kText = "text/plain; charset=utf-8";
const std::string kKeyPattern = R"((?:/[^/]+)*/documents/([^/]+)/([^/]+)/([^/]+)/([^/]+))";

QString q(const std::string& s) { return QString::fromStdString(s); }

void fail(httplib::Response& res, int status, const QString& message)
{
    res.status = status;
    res.set_content(message.toStdString(), kText);
}

struct Credentials {
    QString user, password;
};

std::optional<Credentials> basicCredentials(const httplib::Request& req)
{
    const std::string header = req.get_header_value("Authorization");
    if (header.rfind("Basic ", 0) != 0)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(header.substr(6)).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon <= 0)
        return std::nullopt;
    return Credentials{QString::fromUtf8(decoded.decoded.left(colon)), QString::fromUtf8(decoded.decoded.mid(colon + 1))};
}

class Service {
public:
    Service(DocumentStore& store, QString secret) : store_(store), secret_(secret.toUtf8()) {}

    void Install(httplib::Server& server)
    {
        server.set_payload_max_length(256u << 20);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (presentsSecret(req))
                return httplib::Server::HandlerResponse::Unhandled;
            fail(res, 401, QStringLiteral("Secreto del servidor de integración no válido."));
            return httplib::Server::HandlerResponse::Handled;
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty())
                fail(res, res.status, QStringLiteral("Solicitud no válida."));
        });
        server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            QString message = QStringLiteral("Error interno del servidor de integración.");
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                message = rid::MessageOf(e);
            } catch (...) {
            }
            fail(res, 500, message);
        });
        // One line per request; never a header, so neither secret nor password.
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            const auto who = basicCredentials(req);
            std::fprintf(stderr, "%s %s:%d %s %s %d%s\n",
                         qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)),
                         req.remote_addr.c_str(), req.remote_port, req.method.c_str(), req.path.c_str(), res.status,
                         who ? qPrintable(QStringLiteral(" usuario=") + who->user) : "");
            std::fflush(stderr);
        });

        server.Get(kKeyPattern + "/upload", [this](const httplib::Request& req, httplib::Response& res) {
            withUpload(req, res, [&res](const StoredUpload& up) {
                res.set_content(up.bytes.toStdString(), "application/octet-stream");
            });
        });
        server.Get(kKeyPattern + "/upload/name", [this](const httplib::Request& req, httplib::Response& res) {
            withUpload(req, res, [&res](const StoredUpload& up) { res.set_content(up.name.toStdString(), kText); });
        });
        server.Put(kKeyPattern + "/upload", [this](const httplib::Request& req, httplib::Response& res) {
            const auto key = keyOf(req, res);
            if (!key)
                return;
            if (!req.has_param("name"))
                return fail(res, 400, QStringLiteral("Falta el nombre del archivo (name)."));
            const QByteArray name = QByteArray::fromStdString(req.get_param_value("name"));
            store_.PutUpload(*key, StoredUpload{QByteArray::fromStdString(req.body), name});
            res.status = 204;
        });
        server.Delete(kKeyPattern + "/upload", [this](const httplib::Request& req, httplib::Response& res) {
            const auto key = keyOf(req, res);
            if (!key || !userChecked(req, res))
                return;
            store_.DeleteUpload(*key);
            res.status = 204;
        });
        server.Put(kKeyPattern + "/settled", [this](const httplib::Request& req, httplib::Response& res) {
            const auto key = keyOf(req, res);
            if (!key)
                return;
            const auto who = userChecked(req, res);
            if (!who)
                return;
            QJsonObject answer;
            if (store_.LoadsRefused()) {
                answer = {{"status", 1}, {"message", QStringLiteral("El servidor de integración no acepta cargas en este momento.")}};
            } else {
                store_.PutSettled(*key, QByteArray::fromStdString(req.body),
                                  {{"user", who->user},
                                   {"flowCode", q(req.get_header_value("X-Flow-Code")).toInt()},
                                   {"caseNumber", q(req.get_header_value("X-Case-Number")).toInt()},
                                   {"settledAt", QDateTime::currentDateTime().toString(Qt::ISODate)}});
                answer = {{"status", 0}, {"message", QString()}};
            }
            res.set_content(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        });
    }

private:
    bool presentsSecret(const httplib::Request& req) const
    {
        const std::string given = req.get_header_value("X-Integration-Secret");
        return !secret_.isEmpty() && given.size() == size_t(secret_.size())
               && CRYPTO_memcmp(given.data(), secret_.constData(), given.size()) == 0;
    }

    std::optional<DocumentKey> keyOf(const httplib::Request& req, httplib::Response& res)
    {
        auto key = DocumentKey::Parse(q(req.matches[1]), q(req.matches[2]), q(req.matches[3]), q(req.matches[4]));
        if (!key)
            fail(res, 400, QStringLiteral("Clave de documento no válida."));
        return key;
    }

    std::optional<Credentials> userChecked(const httplib::Request& req, httplib::Response& res)
    {
        auto who = basicCredentials(req);
        if (!who) {
            res.set_header("WWW-Authenticate", "Basic realm=\"ridodara\", charset=\"UTF-8\"");
            fail(res, 401, QStringLiteral("Faltan las credenciales de Windows del usuario."));
            return std::nullopt;
        }
        if (!PasswordAccepted(who->user, who->password)) {
            fail(res, 403, QStringLiteral("Credenciales de Windows no válidas."));
            return std::nullopt;
        }
        return who;
    }

    template <class Serve>
    void withUpload(const httplib::Request& req, httplib::Response& res, Serve serve)
    {
        const auto key = keyOf(req, res);
        if (!key)
            return;
        const auto upload = store_.Upload(*key);
        if (!upload)
            return fail(res, 404, QStringLiteral("No hay documento adjunto para esta clave."));
        serve(*upload);
    }

    DocumentStore& store_;
    QByteArray secret_;
};

QString secretFrom(const QCommandLineParser& args)
{
    if (args.isSet(QStringLiteral("secret-file")))
        return rid::integration::ReadSecretFile(args.value(QStringLiteral("secret-file")));
    return rid::integration::IntegrationSettings::FromEnvironment().secret;
}

int serve(const QCommandLineParser& args)
{
    const QString secret = secretFrom(args);
    if (secret.isEmpty())
        throw rid::Exception(QStringLiteral("Falta el secreto del despliegue: RIDODARA_INTEGRATION_SECRET, "
                                            "RIDODARA_INTEGRATION_SECRET_FILE o --secret-file."));
    if (!args.isSet(QStringLiteral("storage")))
        throw rid::Exception(QStringLiteral("Falta la carpeta de almacenamiento (--storage)."));
    DocumentStore store(args.value(QStringLiteral("storage")));
    if (args.isSet(QStringLiteral("pam-service")))
        qputenv("RIDODARA_PAM_SERVICE", args.value(QStringLiteral("pam-service")).toUtf8());
    Service service(store, secret);

    // A stop request ends the server normally, so that exit handlers (e.g. a
    // preloaded PAM wrapper's clean-up) run. Blocked here, before any thread
    // exists, and taken by one waiting thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::shared_ptr<httplib::Server> server;
    const bool https = args.isSet(QStringLiteral("cert")) || args.isSet(QStringLiteral("key"));
    if (https) {
        const QByteArray cert = QFile::encodeName(args.value(QStringLiteral("cert")));
        const QByteArray key = QFile::encodeName(args.value(QStringLiteral("key")));
        auto tls = std::make_shared<httplib::SSLServer>(cert.constData(), key.constData());
        if (!tls->is_valid())
            throw rid::Exception(QStringLiteral("No se pudo cargar el certificado o la clave del servidor."));
        SSL_CTX_set_min_proto_version(tls->ssl_context(), TLS1_2_VERSION);
        server = std::move(tls);
    } else {
        server = std::make_shared<httplib::Server>();
    }
    service.Install(*server);

    const std::string host = args.value(QStringLiteral("listen")).toStdString();
    int port = args.value(QStringLiteral("port")).toInt();
    if (port == 0)
        port = server->bind_to_any_port(host);
    else if (!server->bind_to_port(host, port))
        port = -1;
    if (port <= 0)
        throw rid::Exception(QStringLiteral("No se pudo escuchar en %1.").arg(q(host)));
    std::thread([server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server->stop();
    }).detach();
    std::printf("LISTENING %d\n", port);
    std::fflush(stdout);
    std::fprintf(stderr, "Servidor de integración en %s://%s:%d\n", https ? "https" : "http", host.c_str(), port);
    return server->listen_after_bind() ? 0 : 1;
}

std::optional<DocumentKey> keyFrom(const QCommandLineParser& args)
{
    auto key = DocumentKey::Parse(args.value(QStringLiteral("company")), args.value(QStringLiteral("employee")),
                                  args.value(QStringLiteral("record")), args.value(QStringLiteral("program")));
    if (!key)
        throw rid::Exception(QStringLiteral("Clave de documento no válida: --company, --employee, --record, --program."));
    return key;
}

// Puts an applicant's document, as the suite's upload screen does: through a
// running server (--url) or straight into a storage folder (--storage).
int put(const QCommandLineParser& args)
{
    const QStringList files = args.positionalArguments().mid(1);
    if (files.size() != 1)
        throw rid::Exception(QStringLiteral("Indique un archivo."));
    QFile file(files.first());
    if (!file.open(QIODevice::ReadOnly))
        throw rid::Exception(QStringLiteral("No se pudo leer %1: %2").arg(file.fileName(), file.errorString()));
    const QByteArray bytes = file.readAll();
    QByteArray name = QFileInfo(file.fileName()).fileName().toUtf8();
    if (args.isSet(QStringLiteral("name")))
        name = args.value(QStringLiteral("name")).toUtf8();
    else if (args.isSet(QStringLiteral("name-encoded")))
        name = QByteArray::fromPercentEncoding(args.value(QStringLiteral("name-encoded")).toLatin1());
    const DocumentKey key = *keyFrom(args);

    if (args.isSet(QStringLiteral("storage"))) {
        DocumentStore(args.value(QStringLiteral("storage"))).PutUpload(key, StoredUpload{bytes, name});
        return 0;
    }
    QUrl url(args.value(QStringLiteral("url")));
    if (!url.isValid() || url.host().isEmpty())
        throw rid::Exception(QStringLiteral("Indique --url o --storage."));
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/documents/%1/%2/%3/%4/upload").arg(key.company).arg(key.employee).arg(key.record).arg(key.program));
    url.setUserInfo({});
    url.setQuery(QStringLiteral("name=") + QString::fromLatin1(name.toPercentEncoding()), QUrl::StrictMode);

    const auto settings = rid::integration::IntegrationSettings::FromEnvironment();
    rid::integration::HttpRequest request;
    request.method = "PUT";
    request.url = url.toString(QUrl::FullyEncoded);
    request.body = bytes;
    request.caFile = settings.caFile;
    request.headers << "X-Integration-Secret: " + settings.secret.toUtf8()
                    << "Content-Type: application/octet-stream";
    try {
        const auto reply = rid::integration::Perform(request);
        if (reply.status / 100 != 2)
            throw rid::Exception(QStringLiteral("El servidor respondió HTTP %1: %2").arg(reply.status).arg(QString::fromUtf8(reply.body)));
    } catch (const rid::integration::TransportError& e) {
        throw rid::Exception(e.Detail());
    }
    return 0;
}

int refuseLoads(const QCommandLineParser& args)
{
    const QStringList rest = args.positionalArguments().mid(1);
    if (!args.isSet(QStringLiteral("storage")) || rest.size() != 1
        || (rest[0] != QLatin1String("on") && rest[0] != QLatin1String("off")))
        throw rid::Exception(QStringLiteral("Uso: refuse-loads --storage CARPETA on|off"));
    DocumentStore(args.value(QStringLiteral("storage"))).SetLoadsRefused(rest[0] == QLatin1String("on"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ::umask(077);  // everything the server writes is private to its user
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Servidor de integración de referencia.\n"
                                                  "  serve        atiende el protocolo\n"
                                                  "  put ARCHIVO  pone el documento de un solicitante\n"
                                                  "  refuse-loads on|off  rechaza (o vuelve a aceptar) las cargas"));
    args.addHelpOption();
    args.addPositionalArgument(QStringLiteral("orden"), QStringLiteral("serve, put o refuse-loads"));
    args.addOptions({
        {QStringLiteral("storage"), QStringLiteral("Carpeta de almacenamiento."), QStringLiteral("carpeta")},
        {QStringLiteral("listen"), QStringLiteral("Dirección de escucha."), QStringLiteral("dirección"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Puerto (0: uno libre)."), QStringLiteral("puerto"), QStringLiteral("0")},
        {QStringLiteral("cert"), QStringLiteral("Certificado (cadena PEM) para HTTPS."), QStringLiteral("archivo")},
        {QStringLiteral("key"), QStringLiteral("Clave privada PEM para HTTPS."), QStringLiteral("archivo")},
        {QStringLiteral("pam-service"), QStringLiteral("Servicio PAM de las credenciales (si no, RIDODARA_PAM_SERVICE o \"ridodara\")."), QStringLiteral("nombre")},
        {QStringLiteral("secret-file"), QStringLiteral("Archivo con el secreto del despliegue."), QStringLiteral("archivo")},
        {QStringLiteral("url"), QStringLiteral("put: dirección del servidor."), QStringLiteral("url")},
        {QStringLiteral("company"), QStringLiteral("put: empresa."), QStringLiteral("n")},
        {QStringLiteral("employee"), QStringLiteral("put: código del empleado."), QStringLiteral("n")},
        {QStringLiteral("record"), QStringLiteral("put: número de registro."), QStringLiteral("n")},
        {QStringLiteral("program"), QStringLiteral("put: programa."), QStringLiteral("código"), QStringLiteral("ZNmBensf")},
        {QStringLiteral("name"), QStringLiteral("put: nombre del archivo para el servidor."), QStringLiteral("nombre")},
        {QStringLiteral("name-encoded"), QStringLiteral("put: el nombre, en UTF-8 con codificación por ciento."), QStringLiteral("nombre")},
    });
    if (!args.parse(arguments)) {
        std::cerr << qPrintable(args.errorText()) << '\n';
        return 2;
    }
    if (args.isSet(QStringLiteral("help"))) {
        std::cout << qPrintable(args.helpText());
        return 0;
    }
    try {
        const QString command = args.positionalArguments().value(0);
        if (command == QLatin1String("serve"))
            return serve(args);
        if (command == QLatin1String("put"))
            return put(args);
        if (command == QLatin1String("refuse-loads"))
            return refuseLoads(args);
        std::cerr << qPrintable(args.helpText());
        return 2;
    } catch (const std::exception& e) {
        std::cerr << qPrintable(rid::MessageOf(e)) << '\n';
        return 1;
    }
}
