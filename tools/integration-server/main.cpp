// ridodara-integration-server: the reference integration server. Keeps, per
// document key, the applicant's uploaded document and the settled document,
// and serves them to clients that present the deployment's secret; the
// settling operations also need the user's password, checked through PAM.
// Protocol: docs/integration-protocol.md.
#include "DocumentStore.h"
#include "HttpExchange.h"
#include "HttpServer.h"
#include "IntegrationSettings.h"
#include "PamCheck.h"
#include "Service.h"

#include "EnvironmentSettings.h"
#include "Exceptions.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <algorithm>

namespace {

// The option wins over the environment, which isn't consulted at all when --secret-file is given.
QString secretFrom(const QCommandLineParser& args)
{
    if (args.isSet(QStringLiteral("secret-file")))
        return rid::integration::ReadSecretFile(args.value(QStringLiteral("secret-file")));
    return rid::integration::IntegrationSettings::FromEnvironment().secret;
}

// Both bounds are inclusive. Text that isn't a whole number is refused like a value out of range,
// and the exception ends the program through main with code 1.
int number(const QCommandLineParser& args, const QString& option, int minimum, int maximum)
{
    bool ok = false;
    const int value = args.value(option).toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        throw rid::Exception(QStringLiteral("--%1 debe ser un número entre %2 y %3.").arg(option).arg(minimum).arg(maximum));
    return value;
}

QByteArray readPem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw rid::Exception(QStringLiteral("No se pudo leer %1: %2").arg(path, file.errorString()));
    return file.readAll() + '\0';  // the library takes it as a C string
}

// Checks the secret and the storage option before it opens the store, then sets up logon, limits,
// signals and TLS, starts the server and waits for a stop signal. The objects are declared in
// order of dependence: Service keeps a reference to the store, so the store has to be created
// first and destroyed last.
int serve(const QCommandLineParser& args)
{
    const QString secret = secretFrom(args);
    if (secret.isEmpty())
        throw rid::Exception(QStringLiteral("Falta el secreto del despliegue: RIDODARA_INTEGRATION_SECRET, "
                                            "RIDODARA_INTEGRATION_SECRET_FILE o --secret-file."));
    if (!args.isSet(QStringLiteral("storage")))
        throw rid::Exception(QStringLiteral("Falta la carpeta de almacenamiento (--storage)."));
    DocumentStore store(args.value(QStringLiteral("storage")));
    // What a server that ended was receiving is of no use.
    store.RemoveIncoming();
    // The environment supplies the settings and --pam-service replaces just the service name. An
    // option that is blank after trimming leaves the environment's choice in force.
    rid::TLogonSettings logon = rid::TLogonSettings::FromEnvironment(QProcessEnvironment::systemEnvironment());
    const QString pamService = args.value(QStringLiteral("pam-service")).trimmed();
    if (!pamService.isEmpty())
        logon.Service = pamService;
    if (!logon.Problem.isEmpty())
        throw rid::Exception(logon.Problem);
    // The settings are copied into the lambda, so the checks don't depend on the local variable.
    const auto check = [logon](const QString& user, const QString& password) {
        return CheckPassword(logon, user, password);
    };
    // The service gets a plain yes or no and loses PAM's delay; the server below is given the full
    // check, whose verdict includes it. Handle falls back on this one only when a request arrives
    // without passwordAccepted.
    const Service service(store, secret,
                          [check](const QString& user, const QString& password) { return check(user, password).accepted; });

    ServerLimits limits;
    // The shift turns MiB into bytes: 256 becomes 268435456. The value is widened first because
    // 4096 << 20 is 4294967296, too large for an int.
    limits.maxBodyBytes = qint64(number(args, QStringLiteral("max-body-mb"), 1, 4096)) << 20;
    limits.headSeconds = number(args, QStringLiteral("head-timeout"), 1, 3600);
    limits.bodySeconds = number(args, QStringLiteral("body-timeout"), 1, 86400);
    // There is no option of its own for the wait between requests; it follows --head-timeout.
    limits.idleSeconds = limits.headSeconds;
    limits.perAddress = unsigned(number(args, QStringLiteral("per-address"), 1, 100000));
    limits.perAddressUnauthenticated = unsigned(number(args, QStringLiteral("per-address-unauthenticated"), 1, 100000));
    // Connections are sized from the descriptors the process may open
    // (LimitNOFILE of the unit); the soft limit is raised to the hard one.
    rlimit files{};
    // If the limit can't be read, SizeFor isn't called and the connection limits keep their
    // defaults.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            rlimit raised = files;
            raised.rlim_cur = files.rlim_max;
            // Taken over only when the raise succeeded, so the sizing below uses the limit really
            // in force.
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
                files = raised;
        }
        // An unlimited setting is no usable number to size from, so 65792 descriptors are assumed
        // instead.
        limits.SizeFor(files.rlim_cur == RLIM_INFINITY ? 65536 + 256 : quint64(files.rlim_cur));
    }

    // A stop request ends the server normally, so that exit handlers (e.g. a
    // preloaded PAM wrapper's clean-up) run. Blocked here, before any thread
    // exists, and taken by this thread once the server runs.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads inherit the mask of the thread that creates them. If this came after the server's
    // start, SIGTERM could reach a thread that doesn't block it and end the process without Stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error on that write instead
    // of ending the whole process.
    signal(SIGPIPE, SIG_IGN);

    // Either option turns HTTPS on. If only one is given, the other path is empty and readPem
    // throws, so a forgotten option stops the start instead of leaving the server on plain HTTP.
    const bool https = args.isSet(QStringLiteral("cert")) || args.isSet(QStringLiteral("key"));
    TlsFiles tls;
    if (https)
        tls = TlsFiles{readPem(args.value(QStringLiteral("cert"))), readPem(args.value(QStringLiteral("key")))};
    HttpServer server(service, check, limits);
    const QString host = args.value(QStringLiteral("listen"));
    // Port 0 lets the system choose, so the port to announce is the one Start returns, not the
    // option's value.
    const int port = server.Start(host, number(args, QStringLiteral("port"), 0, 65535), https ? &tls : nullptr);
    // Blanks the private key held here once Start has returned. Without HTTPS the array is empty
    // and there is nothing to overwrite.
    std::fill(tls.keyPem.begin(), tls.keyPem.end(), '\0');
    // This is the only line serve itself prints on standard output, for a program that starts the
    // server and needs its port. It is flushed because output to a pipe is buffered and the line
    // would otherwise stay there while the server runs.
    std::printf("LISTENING %d\n", port);
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Servidor de integración en %s://%s:%d: %u conexiones, %u sin el secreto (%u por dirección), "
                 "%u por dirección\n",
                 https ? "https" : "http", qPrintable(host), port, limits.connections, limits.unauthenticated,
                 limits.perAddressUnauthenticated, limits.perAddress);
    int signal = 0;
    // Blocks until one of the two signals arrives. One sent since they were blocked above has
    // stayed pending and is taken at once. Which of them it was makes no difference.
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}

// The result holds a key whenever this returns, since an invalid one throws; put relies on that
// and dereferences it without a test.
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
    // The first positional argument is the command itself, so the file is what follows it.
    const QStringList files = args.positionalArguments().mid(1);
    if (files.size() != 1)
        throw rid::Exception(QStringLiteral("Indique un archivo."));
    QFile file(files.first());
    if (!file.open(QIODevice::ReadOnly))
        throw rid::Exception(QStringLiteral("No se pudo leer %1: %2").arg(file.fileName(), file.errorString()));
    const QByteArray bytes = file.readAll();
    // Without a name option the last part of the path is used: /tmp/a/b.pdf is stored as b.pdf.
    // --name comes before --name-encoded if both are given; the latter turns informe%20a.pdf into
    // "informe a.pdf" and lets a caller pass any UTF-8 name in plain ASCII.
    QByteArray name = QFileInfo(file.fileName()).fileName().toUtf8();
    if (args.isSet(QStringLiteral("name")))
        name = args.value(QStringLiteral("name")).toUtf8();
    else if (args.isSet(QStringLiteral("name-encoded")))
        name = QByteArray::fromPercentEncoding(args.value(QStringLiteral("name-encoded")).toLatin1());
    const DocumentKey key = *keyFrom(args);

    // --storage wins over --url. This way goes straight to the store, with neither the secret nor
    // the server's body limit involved.
    if (args.isSet(QStringLiteral("storage"))) {
        DocumentStore store(args.value(QStringLiteral("storage")));
        const auto body = store.NewBody();
        body->Write(bytes.constData(), size_t(bytes.size()));
        store.PutUpload(key, *body, name);
        return 0;
    }
    QUrl url(args.value(QStringLiteral("url")));
    // A missing --url gives an empty address, which has no host and ends here too; hence the
    // message names both options.
    if (!url.isValid() || url.host().isEmpty())
        throw rid::Exception(QStringLiteral("Indique --url o --storage."));
    QString path = url.path();
    // Trailing slashes go first, because a base such as /x/ would otherwise yield /x//documents/,
    // and the server's path pattern accepts no empty segment.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/documents/%1/%2/%3/%4/upload").arg(key.company).arg(key.employee).arg(key.record).arg(key.program));
    // A user or password written into the address is dropped: putting an upload is no settling
    // operation and needs only the secret header.
    url.setUserInfo({});
    // The name is encoded beforehand so that characters with a meaning in a query stay part of it:
    // a&b.pdf is sent as name=a%26b.pdf. Strict mode makes QUrl take the text as already encoded.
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
        // Integer division keeps the hundreds, so 204 gives 2 and passes, while 302 or 404 throws
        // with the server's own explanation in the message.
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
    // The count is tested before rest[0] is read, since indexing an empty list is not allowed. The
    // words must match exactly, in lower case.
    if (!args.isSet(QStringLiteral("storage")) || rest.size() != 1
        || (rest[0] != QLatin1String("on") && rest[0] != QLatin1String("off")))
        throw rid::Exception(QStringLiteral("Uso: refuse-loads --storage CARPETA on|off"));
    // Service::Handle asks for this setting before it stores a settled document; uploads are put,
    // read and deleted without regard to it.
    DocumentStore(args.value(QStringLiteral("storage"))).SetLoadsRefused(rest[0] == QLatin1String("on"));
    return 0;
}

} // namespace

// Returns 0 on success, 1 when a command throws and 2 when the command line can't be understood.
// The commands report failure by throwing, and the handler at the end is the one place that turns
// it into a message.
int main(int argc, char** argv)
{
    ::umask(077);  // everything the server writes is private to its user
    rid::NameDefaultTimeZone();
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
    // All commands share one set of options. A default is returned by value() but doesn't count
    // for isSet(), so --port reads as 0 when left out, whereas tests such as the one for --storage
    // see only what was really given.
    args.addOptions({
        {QStringLiteral("storage"), QStringLiteral("Carpeta de almacenamiento."), QStringLiteral("carpeta")},
        {QStringLiteral("listen"), QStringLiteral("Dirección IP de escucha (IPv4 o IPv6)."), QStringLiteral("dirección"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Puerto (0: uno libre)."), QStringLiteral("puerto"), QStringLiteral("0")},
        {QStringLiteral("cert"), QStringLiteral("Certificado (cadena PEM) para HTTPS."), QStringLiteral("archivo")},
        {QStringLiteral("key"), QStringLiteral("Clave privada PEM para HTTPS."), QStringLiteral("archivo")},
        {QStringLiteral("pam-service"), QStringLiteral("Servicio PAM de las credenciales (si no, RIDODARA_PAM_SERVICE o \"ridodara\")."), QStringLiteral("nombre")},
        {QStringLiteral("secret-file"), QStringLiteral("Archivo con el secreto del despliegue."), QStringLiteral("archivo")},
        {QStringLiteral("max-body-mb"), QStringLiteral("Tamaño máximo del cuerpo de una solicitud, en MiB."), QStringLiteral("MiB"), QStringLiteral("256")},
        {QStringLiteral("head-timeout"), QStringLiteral("Segundos para recibir la cabecera de una solicitud (y de espera entre solicitudes)."), QStringLiteral("s"), QStringLiteral("10")},
        {QStringLiteral("body-timeout"), QStringLiteral("Segundos para recibir el cuerpo de una solicitud."), QStringLiteral("s"), QStringLiteral("120")},
        {QStringLiteral("per-address"), QStringLiteral("Conexiones abiertas por dirección de cliente."), QStringLiteral("n"), QStringLiteral("256")},
        {QStringLiteral("per-address-unauthenticated"), QStringLiteral("De ellas, conexiones que aún no mostraron el secreto."), QStringLiteral("n"), QStringLiteral("32")},
        {QStringLiteral("url"), QStringLiteral("put: dirección del servidor."), QStringLiteral("url")},
        {QStringLiteral("company"), QStringLiteral("put: empresa."), QStringLiteral("n")},
        {QStringLiteral("employee"), QStringLiteral("put: código del empleado."), QStringLiteral("n")},
        {QStringLiteral("record"), QStringLiteral("put: número de registro."), QStringLiteral("n")},
        {QStringLiteral("program"), QStringLiteral("put: programa."), QStringLiteral("código"), QStringLiteral("ZNmBensf")},
        {QStringLiteral("name"), QStringLiteral("put: nombre del archivo para el servidor."), QStringLiteral("nombre")},
        {QStringLiteral("name-encoded"), QStringLiteral("put: el nombre, en UTF-8 con codificación por ciento."), QStringLiteral("nombre")},
    });
    // parse() only reports a bad option, where process() would print and exit by itself; this
    // keeps the exit codes in main. For the same reason --help is handled by hand below.
    if (!args.parse(arguments)) {
        std::cerr << qPrintable(args.errorText()) << '\n';
        return 2;
    }
    if (args.isSet(QStringLiteral("help"))) {
        // The parser names the program only through a QCoreApplication, which the server does not make.
        QString help = args.helpText();
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("ridodara-integration-server"));
        std::cout << qPrintable(help);
        return 0;
    }
    try {
        // value(0) gives an empty string when there is no command, which matches none of the names
        // and ends in the help text with code 2.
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
