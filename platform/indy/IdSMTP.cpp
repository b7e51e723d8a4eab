#include "IdSMTP.h"

#include "CurlHandles.h"
#include "IdMessage.h"
#include "IdMessageWriter.h"
#include "IdSSLOpenSSL.h"
#include "SysUtils.h"

#include <poll.h>

using namespace rid;

namespace {

constexpr quint16 implicitTlsPort = 465;

// What libcurl reads from us for as long as a handle lives: the server's
// address and the buffer for its error detail.
struct Setup {
    curl::Url url = curl::NewUrl();
    char error[CURL_ERROR_SIZE] = {};
};

QString describe(CURLcode rc, const char* detail, const TIdSMTP& smtp)
{
    const QString where = QStringLiteral("%1:%2").arg(smtp.Host).arg(smtp.Port);
    QString text;
    switch (rc) {
    case CURLE_URL_MALFORMAT:
        text = QStringLiteral("La dirección del servidor de correo %1 no es válida.").arg(where);
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        text = QStringLiteral("No se encontró el servidor de correo «%1».").arg(smtp.Host);
        break;
    case CURLE_COULDNT_CONNECT:
        text = QStringLiteral("No se pudo conectar con el servidor de correo %1.").arg(where);
        break;
    case CURLE_OPERATION_TIMEDOUT:
        text = QStringLiteral("El servidor de correo %1 no respondió a tiempo.").arg(where);
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        text = QStringLiteral("El certificado del servidor de correo %1 no es de confianza o no corresponde a su nombre.").arg(where);
        break;
    case CURLE_SSL_CONNECT_ERROR:
        text = QStringLiteral("No se pudo establecer la conexión segura (TLS) con el servidor de correo %1.").arg(where);
        break;
    case CURLE_USE_SSL_FAILED:
        text = QStringLiteral("El servidor de correo %1 no ofrece conexión segura (STARTTLS).").arg(where);
        break;
    case CURLE_LOGIN_DENIED:
        text = QStringLiteral("El servidor de correo %1 rechazó el inicio de sesión del usuario.").arg(where);
        break;
    default:
        text = QStringLiteral("Falló la comunicación con el servidor de correo %1: %2.")
                   .arg(where, QString::fromUtf8(curl_easy_strerror(rc)));
    }
    if (detail && *detail)
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(detail).trimmed());
    return text;
}

void check(CURLUcode rc, const TIdSMTP& smtp)
{
    if (rc != CURLUE_OK)
        throw EIdSMTPError(describe(CURLE_URL_MALFORMAT, curl_url_strerror(rc), smtp));
}


// Settings of one conversation, put on a fresh handle.
void configure(CURL* h, Setup& setup, const TIdSMTP& smtp)
{
    // Port 0 is taken as given (no standard port is put in its place); no
    // server can listen there, and libcurl's address parser refuses it.
    if (smtp.Port == 0)
        throw EIdSMTPError(describe(CURLE_COULDNT_CONNECT, nullptr, smtp));
    const bool tls = smtp.IOHandler != nullptr;
    const bool implicitTls = tls && smtp.Port == implicitTlsPort;
    check(curl_url_set(setup.url.get(), CURLUPART_SCHEME, implicitTls ? "smtps" : "smtp", 0), smtp);
    check(curl_url_set(setup.url.get(), CURLUPART_HOST, smtp.Host.toUtf8().constData(), 0), smtp);
    check(curl_url_set(setup.url.get(), CURLUPART_PORT, QByteArray::number(smtp.Port).constData(), 0), smtp);
    curl_easy_setopt(h, CURLOPT_CURLU, setup.url.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, setup.error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (tls) {
        smtp.IOHandler->ApplyTo(h);
        // Required, never "try": with CURLUSESSL_TRY a server that does not
        // offer STARTTLS would receive the login in clear.
        if (!implicitTls)
            curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    } else {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    if (!smtp.Username.isEmpty() || !smtp.Password.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, smtp.Username.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, smtp.Password.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, smtp.AnnouncedAuthOnly ? "AUTH=*" : "AUTH=LOGIN");
    }
}

} // namespace

struct TIdSMTP::Session {
    Setup setup;
    curl::Easy handle = curl::NewEasy();
};

TIdSMTP::TIdSMTP() = default;

TIdSMTP::~TIdSMTP() { Disconnect(); }

bool TIdSMTP::Connected() const { return session_ != nullptr; }

void TIdSMTP::Connect()
{
    if (session_)
        throw EIdSMTPError(QStringLiteral("El cliente de correo ya está conectado."));
    auto session = std::make_unique<Session>();
    CURL* h = session->handle.get();
    configure(h, session->setup, *this);
    // Greeting, EHLO, STARTTLS and AUTH, then stop before MAIL FROM.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw EIdSMTPError(describe(rc, session->setup.error, *this));
    session_ = std::move(session);
}

void TIdSMTP::Send(const TIdMessage& message)
{
    if (!session_)
        throw EIdSMTPError(QStringLiteral("El cliente de correo no está conectado."));
    mail::CheckMessage(message);

    // Declared before the handle, so the handle goes first.
    Setup setup;
    curl::Slist recipients;
    curl::Slist headers;
    curl::Mime mime;
    curl::Easy h = curl::NewEasy();
    configure(h.get(), setup, *this);

    curl_easy_setopt(h.get(), CURLOPT_MAIL_FROM, message.From.Address.toUtf8().constData());
    for (const auto& r : message.Recipients.Items())
        curl::Append(recipients, r.Address.toUtf8());
    curl_easy_setopt(h.get(), CURLOPT_MAIL_RCPT, recipients.get());
    // CURLOPT_MAIL_RCPT_ALLLOWFAILS stays off: one refused recipient fails the send.

    for (const QByteArray& line : mail::HeaderLines(message, Now()))
        curl::Append(headers, line);
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());

    mime.reset(curl_mime_init(h.get()));
    if (!mime)
        throw EIdSMTPError(QStringLiteral("Memoria insuficiente para el correo."));
    curl_mimepart* part = curl_mime_addpart(mime.get());
    const QByteArray body = mail::BodyBytes(message.Body);
    if (!part || curl_mime_data(part, body.constData(), size_t(body.size())) != CURLE_OK ||
        curl_mime_type(part, "text/plain; charset=UTF-8") != CURLE_OK ||
        curl_mime_encoder(part, "quoted-printable") != CURLE_OK)
        throw EIdSMTPError(QStringLiteral("No se pudo preparar el cuerpo del correo."));
    curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, mime.get());

    const CURLcode rc = curl_easy_perform(h.get());
    if (rc != CURLE_OK)
        throw EIdSMTPError(describe(rc, setup.error, *this));
}

void TIdSMTP::Disconnect() noexcept
{
    if (!session_)
        return;
    // libcurl closes a connect-only connection without QUIT; say it ourselves
    // and give the server a moment to answer before the socket goes.
    CURL* h = session_->handle.get();
    size_t sent = 0;
    if (curl_easy_send(h, "QUIT\r\n", 6, &sent) == CURLE_OK) {
        curl_socket_t sock = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK && sock != CURL_SOCKET_BAD) {
            char reply[512];
            size_t got = 0;
            for (int i = 0; i < 10; ++i) {
                const CURLcode rc = curl_easy_recv(h, reply, sizeof reply, &got);
                if (rc != CURLE_AGAIN)
                    break;
                pollfd p{sock, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    break;
            }
        }
    }
    session_.reset();
}
