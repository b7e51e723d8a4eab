#include "IdSMTP.h"
#include "Loopback.h"

#include "CurlHandles.h"
#include "IdMessage.h"
#include "IdMessageWriter.h"
#include "IdSSLOpenSSL.h"
#include "SysUtils.h"
#include "WaitHeartbeat.h"

#include <QElapsedTimer>

#include <algorithm>

#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <sys/socket.h>

using namespace rid;

namespace {

constexpr quint16 implicitTlsPort = 465;

// libcurl's objects for a conversation, or the mail's words for why there are none.
curl::Easy newEasy()
{
    curl::Easy h = curl::NewEasy();
    if (h)
        return h;
    if (const CURLcode started = curl::Start(); started != CURLE_OK)
        throw rid::Exception(QStringLiteral("No se pudo iniciar la biblioteca de comunicaciones: %1")
                                 .arg(QString::fromUtf8(curl_easy_strerror(started))));
    throw rid::Exception(QStringLiteral("No se pudo crear la conexión de correo."));
}

curl::Url newUrl()
{
    curl::Url u = curl::NewUrl();
    if (!u)
        throw rid::Exception(QStringLiteral("No se pudo crear la dirección del servidor de correo."));
    return u;
}

void append(curl::Slist& list, const QByteArray& text)
{
    if (!curl::Append(list, text))
        throw rid::Exception(QStringLiteral("Memoria insuficiente para el correo."));
}

// What libcurl reads from us for as long as a handle lives: the server's
// address and the buffer for its error detail.
struct Setup {
    curl::Url url = newUrl();
    char error[CURL_ERROR_SIZE] = {};
};

long wholeSeconds(int ms) { return std::max(1L, (long(ms) + 999) / 1000); }

QString whereOf(const TIdSMTP& smtp) { return QStringLiteral("%1:%2").arg(smtp.Host).arg(smtp.Port); }

// This machine: a password may go there without TLS.
bool isLoopback(const QString& host) { return rid::IsLoopbackHost(host); }

// What the server has said of itself on the current connection (libcurl
// hands every answer line to the header callback).
struct ServerSays {
    bool smtpUtf8 = false;   // EHLO offered SMTPUTF8
    int lastRefusal = 0;     // the code of the last 4xx or 5xx answer
    bool dataGoAhead = false;        // the 354 after DATA came
    bool answeredAfterData = false;  // and an answer after it
};

// The QUIT after an accepted message: its answer tells nothing more.
constexpr long kQuitWaitSeconds = 1;

size_t hearAnswer(char* data, size_t size, size_t count, void* target)
{
    auto& says = *static_cast<ServerSays*>(target);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    if (!ok)
        return n;
    if (code >= 400)
        says.lastRefusal = code;
    if (says.dataGoAhead)
        says.answeredAfterData = true;
    if (code == 354)
        says.dataGoAhead = true;
    // A greeting, also the one that starts TLS, comes before a new EHLO.
    if (code == 220)
        says.smtpUtf8 = false;
    const QByteArray keyword = line.mid(4).split(' ').value(0).toUpper();
    if (code == 250 && keyword == "SMTPUTF8")
        says.smtpUtf8 = true;
    return n;
}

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

// A time-out names the wait that ran out; the detail of libcurl adds nothing.
// While connecting, ConnectTimeout bounds the whole set-up (TCP, TLS,
// greeting, login) and ReadTimeout each answer within it: the one that ran
// out is the one the wait reached. Once connected only ReadTimeout bounds.
[[noreturn]] void timedOut(CURL* h, bool connecting, qint64 waitedMs, const TIdSMTP& smtp)
{
    const QString where = whereOf(smtp);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
    const bool connectRanOut = connecting && (connectTime == 0 || waitedMs + 150 >= smtp.ConnectTimeout);
    if (connectRanOut && connectTime == 0)
        throw EIdConnectTimeout(QStringLiteral("Tiempo de espera agotado: no se pudo conectar con el servidor de correo %1 en %2 s.")
                                    .arg(where)
                                    .arg(wholeSeconds(smtp.ConnectTimeout)));
    if (connectRanOut)
        throw EIdConnectTimeout(QStringLiteral("Tiempo de espera agotado: el servidor de correo %1 no completó la "
                                               "conexión en %2 s.")
                                    .arg(where)
                                    .arg(wholeSeconds(smtp.ConnectTimeout)));
    throw EIdReadTimeout(QStringLiteral("Tiempo de espera agotado: el servidor de correo %1 no respondió en %2 s.")
                             .arg(where)
                             .arg(wholeSeconds(smtp.ReadTimeout)));
}

// A certificate refused only for its dates is named so: the one to fix is
// its validity, or a clock, not the trust in its authority.
void certificateDated(CURL* h, const TIdSMTP& smtp)
{
    long result = X509_V_OK;
    curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &result);
    if (result == X509_V_ERR_CERT_HAS_EXPIRED)
        throw EIdSMTPError(QStringLiteral("El certificado del servidor de correo %1 está vencido: su fecha de validez "
                                          "ya pasó. El servidor debe renovarlo.")
                               .arg(whereOf(smtp)));
    if (result == X509_V_ERR_CERT_NOT_YET_VALID)
        throw EIdSMTPError(QStringLiteral("El certificado del servidor de correo %1 todavía no es válido: su fecha de "
                                          "validez no ha llegado. Revise la fecha y hora de este equipo y del servidor.")
                               .arg(whereOf(smtp)));
}

// Raises the client's error for a failed transfer.
void checkTransfer(CURLcode rc, CURL* h, bool connecting, qint64 waitedMs, const char* detail, const ServerSays& says,
                   bool loginWithheld, const TIdSMTP& smtp)
{
    if (rc == CURLE_OK)
        return;
    if (rc == CURLE_OPERATION_TIMEDOUT)
        timedOut(h, connecting, waitedMs, smtp);
    if (rc == CURLE_PEER_FAILED_VERIFICATION)
        certificateDated(h, smtp);
    // 530: authentication required (RFC 4954).
    if (loginWithheld && (says.lastRefusal == 530 || rc == CURLE_LOGIN_DENIED))
        throw EIdMessageRefused(QStringLiteral("El servidor de correo %1 pide iniciar sesión, y la contraseña no se "
                                               "envía sin cifrar a otro equipo: configure USEASSL=S.")
                                    .arg(whereOf(smtp)));
    throw EIdSMTPError(describe(rc, detail, smtp));
}

// The login is given to libcurl only under TLS or to this machine.
bool loginWithheld(const TIdSMTP& smtp)
{
    return smtp.IOHandler == nullptr && !isLoopback(smtp.Host) && (!smtp.Username.isEmpty() || !smtp.Password.isEmpty());
}

void check(CURLUcode rc, const TIdSMTP& smtp)
{
    if (rc != CURLUE_OK)
        throw EIdSMTPError(describe(CURLE_URL_MALFORMAT, curl_url_strerror(rc), smtp));
}


// Called by libcurl while it waits or transfers (at least about once a second).
int beat(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    rid::WaitHeartbeat();
    return 0;
}

// Settings of one conversation, put on a fresh handle.
void configure(CURL* h, Setup& setup, ServerSays& says, const TIdSMTP& smtp)
{
    // Port 0 is taken as given (no standard port is put in its place); no
    // server can listen there, and libcurl's address parser refuses it.
    if (smtp.Port == 0)
        throw EIdSMTPError(describe(CURLE_COULDNT_CONNECT, nullptr, smtp));
    const bool tls = smtp.IOHandler != nullptr;
    const bool implicitTls = tls && smtp.Port == implicitTlsPort;
    check(curl_url_set(setup.url.get(), CURLUPART_SCHEME, implicitTls ? "smtps" : "smtp", 0), smtp);
    // A bare IPv6 address is written in brackets in the server's URL.
    QByteArray host = smtp.Host.toUtf8();
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.constData(), &v6) == 1)
        host = '[' + host + ']';
    check(curl_url_set(setup.url.get(), CURLUPART_HOST, host.constData(), 0), smtp);
    check(curl_url_set(setup.url.get(), CURLUPART_PORT, QByteArray::number(smtp.Port).constData(), 0), smtp);
    curl_easy_setopt(h, CURLOPT_CURLU, setup.url.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, setup.error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &beat);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &hearAnswer);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &says);
    // A server that accepts and then stays mute must not hold the screen: the
    // connection, each answer and the transfer of the message are bounded.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, smtp.ConnectTimeout)));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, wholeSeconds(smtp.ReadTimeout));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, wholeSeconds(smtp.ReadTimeout));
    if (tls) {
        smtp.IOHandler->ApplyTo(h);
        // Required, never "try": with CURLUSESSL_TRY a server that does not
        // offer STARTTLS would receive the login in clear.
        if (!implicitTls)
            curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    } else {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    if ((!smtp.Username.isEmpty() || !smtp.Password.isEmpty()) && !loginWithheld(smtp)) {
        curl_easy_setopt(h, CURLOPT_USERNAME, smtp.Username.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, smtp.Password.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, smtp.AnnouncedAuthOnly ? "AUTH=*" : "AUTH=LOGIN");
    }
}

} // namespace

// Everything libcurl reads lives as long as the handle: the address and
// error buffer, and the envelope, headers and body of the message sent.
// The handle keeps the conversation in its own connection cache between
// Connect and Send, and its cleanup says QUIT on a conversation still open.
struct TIdSMTP::Session {
    Setup setup;
    ServerSays says;
    curl::Slist recipients;
    curl::Slist headers;
    curl::Mime mime;
    curl::Easy handle = newEasy();
    bool accepted = false;   // a message went and the server took it

    // A conversation that failed is not ended with QUIT: its server may be
    // the one that stopped answering. The connection is cut, so that the
    // handle's cleanup finds it closed at once.
    void Abandon()
    {
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK && fd != CURL_SOCKET_BAD)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Runs the transfer and raises its error; a failed one is abandoned.
    void Perform(bool connecting, const TIdSMTP& smtp)
    {
        QElapsedTimer waited;
        waited.start();
        const CURLcode rc = curl_easy_perform(handle.get());
        if (rc != CURLE_OK)
            Abandon();
        if (rc == CURLE_OPERATION_TIMEDOUT && !connecting && DataWentWhole())
            throw EIdSendUnconfirmed(QStringLiteral("Tiempo de espera agotado: el servidor de correo %1 recibió el "
                                                    "mensaje completo y puede haberlo entregado, pero no respondió "
                                                    "en %2 s.")
                                         .arg(whereOf(smtp))
                                         .arg(wholeSeconds(smtp.ReadTimeout)));
        if (rc != CURLE_OK && !connecting && DataWentWhole())
            throw EIdSendUnconfirmed(QStringLiteral("El servidor de correo %1 recibió el mensaje completo y puede "
                                                    "haberlo entregado, pero la conexión se cortó antes de su respuesta.")
                                         .arg(whereOf(smtp)));
        checkTransfer(rc, handle.get(), connecting, waited.elapsed(), setup.error, says, loginWithheld(smtp), smtp);
    }
    // The server said go ahead to DATA and nothing after it, and all of the
    // message was handed over: only its answer is missing.
    bool DataWentWhole() const
    {
        if (!says.dataGoAhead || says.answeredAfterData)
            return false;
        curl_off_t sent = 0, total = -1;
        curl_easy_getinfo(handle.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
        curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
        // A size libcurl does not know: taken as possibly whole.
        return total < 0 || sent >= total;
    }
    // QUIT with a short wait, then the connection cut, so that the handle's
    // cleanup has nothing left to wait for.
    void Quit() noexcept;
};

namespace {
// The server's answer to the set-up command is of no interest.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
} // namespace

TIdSMTP::TIdSMTP() = default;

TIdSMTP::~TIdSMTP() { Disconnect(); }

bool TIdSMTP::Connected() const { return session_ != nullptr; }

void TIdSMTP::Connect()
{
    if (session_)
        throw EIdSMTPError(QStringLiteral("El cliente de correo ya está conectado."));
    auto session = std::make_unique<Session>();
    CURL* h = session->handle.get();
    configure(h, session->setup, session->says, *this);
    // Greeting, EHLO, STARTTLS and AUTH, then a NOOP instead of a mail
    // transaction (no recipients: libcurl sends the command alone). The
    // connection stays in the handle's cache for Send.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    session->Perform(true, *this);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    session_ = std::move(session);
}

void TIdSMTP::Send(const TIdMessage& message)
{
    if (!session_)
        throw EIdSMTPError(QStringLiteral("El cliente de correo no está conectado."));
    mail::CheckMessage(message);
    Session& s = *session_;
    CURL* h = s.handle.get();

    // Everything that can refuse the message does so before MAIL FROM.
    bool utf8 = mail::NeedsUtf8(message.From.Address);
    for (const auto& r : message.Recipients.Items())
        utf8 = utf8 || mail::NeedsUtf8(r.Address);
    if (utf8 && !s.says.smtpUtf8)
        utf8 = false;  // WireAddress refuses the address, naming it
    QByteArray from;
    curl::Slist recipients;
    curl::Slist headers;
    try {
        from = mail::WireAddress(message.From.Address, utf8);
        for (const auto& r : message.Recipients.Items())
            append(recipients, mail::WireAddress(r.Address, utf8));
        for (const QByteArray& line : mail::HeaderLines(message, Now(), utf8))
            append(headers, line);
    } catch (const EIdSMTPError&) {
        throw;
    } catch (const rid::Exception& e) {
        throw EIdMessageRefused(e.Message() + QStringLiteral(" No se envió el correo."));
    }
    // Without recipients libcurl would run a command instead of a transaction.
    if (!recipients)
        throw EIdSMTPError(QStringLiteral("El correo no tiene destinatarios."));
    curl::Mime mime(curl_mime_init(h));
    if (!mime)
        throw EIdSMTPError(QStringLiteral("Memoria insuficiente para el correo."));
    curl_mimepart* part = curl_mime_addpart(mime.get());
    const QByteArray body = mail::BodyBytes(message.Body);
    if (!part || curl_mime_data(part, body.constData(), size_t(body.size())) != CURLE_OK ||
        curl_mime_type(part, "text/plain; charset=UTF-8") != CURLE_OK ||
        curl_mime_encoder(part, "quoted-printable") != CURLE_OK)
        throw EIdSMTPError(QStringLiteral("No se pudo preparar el cuerpo del correo."));

    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    // CURLOPT_MAIL_RCPT_ALLLOWFAILS stays off: one refused recipient fails the send.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    // The handle now reads the new lists and body; what it read before may go.
    s.recipients = std::move(recipients);
    s.headers = std::move(headers);
    s.mime = std::move(mime);

    s.says.dataGoAhead = s.says.answeredAfterData = false;
    s.Perform(false, *this);
    s.accepted = true;
}

void TIdSMTP::Session::Quit() noexcept
{
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "QUIT");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kQuitWaitSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kQuitWaitSeconds);
    curl_easy_perform(h);
    Abandon();
}

void TIdSMTP::Disconnect() noexcept
{
    // After an accepted message the QUIT is said here with a short wait;
    // otherwise the handle's cleanup says it when the conversation is still
    // open, and closes it.
    if (session_ && session_->accepted)
        session_->Quit();
    session_.reset();
}
