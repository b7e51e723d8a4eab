/*
 * Turns the English that PAM and libcurl leave in error messages into Spanish. TextoEnEspanol
 * first has SinObservaciones drop the libraries' remarks in parentheses, then replaces each phrase
 * of frases() wherever it stands. The phrases are asked of the libraries at run time and paired
 * with the Spanish by result code, so the tables hold no English to keep in step with them. Text
 * that matches nothing passes through unchanged.
 */
#include "TextosSistema.h"

#include <curl/curl.h>
#include <security/pam_appl.h>

#include <QRegularExpression>
#include <QVector>
#include <algorithm>

namespace {

struct Frase {
    QString ingles;
    QString espanol;
};

// PAM's result texts, by result code.
const struct { int codigo; const char* espanol; } kPam[] = {
    {PAM_OPEN_ERR, "no se pudo cargar un módulo de autenticación"},
    {PAM_SYMBOL_ERR, "falta una función en un módulo de autenticación"},
    {PAM_SERVICE_ERR, "error en un módulo de autenticación del servicio"},
    {PAM_SYSTEM_ERR, "error del sistema"},
    {PAM_BUF_ERR, "memoria insuficiente"},
    {PAM_PERM_DENIED, "permiso denegado"},
    {PAM_AUTH_ERR, "el usuario o la contraseña no son válidos"},
    {PAM_CRED_INSUFFICIENT, "credenciales insuficientes para leer los datos de autenticación"},
    {PAM_AUTHINFO_UNAVAIL, "el servicio de autenticación no pudo obtener los datos de autenticación"},
    {PAM_USER_UNKNOWN, "el usuario no existe en el sistema de autenticación"},
    {PAM_MAXTRIES, "se agotó el número de intentos permitidos"},
    {PAM_NEW_AUTHTOK_REQD, "la contraseña ya no es válida: debe cambiarla"},
    {PAM_ACCT_EXPIRED, "la cuenta del usuario venció"},
    {PAM_SESSION_ERR, "no se pudo abrir o cerrar la sesión"},
    {PAM_CRED_UNAVAIL, "el servicio de autenticación no pudo obtener las credenciales del usuario"},
    {PAM_CRED_EXPIRED, "las credenciales del usuario vencieron"},
    {PAM_CRED_ERR, "no se pudieron establecer las credenciales del usuario"},
    {PAM_NO_MODULE_DATA, "faltan los datos de un módulo de autenticación"},
    {PAM_CONV_ERR, "error en el diálogo de autenticación"},
    {PAM_AUTHTOK_ERR, "error al manejar la contraseña"},
    {PAM_AUTHTOK_RECOVERY_ERR, "no se pudo recuperar la contraseña"},
    {PAM_AUTHTOK_LOCK_BUSY, "la contraseña está bloqueada por otro proceso"},
    {PAM_AUTHTOK_DISABLE_AGING, "el vencimiento de la contraseña está desactivado"},
    {PAM_TRY_AGAIN, "falló la comprobación previa del servicio de contraseñas"},
    {PAM_IGNORE, "resultado que se debe ignorar"},
    {PAM_ABORT, "error grave: la autenticación se interrumpió"},
    {PAM_AUTHTOK_EXPIRED, "la contraseña venció"},
    {PAM_MODULE_UNKNOWN, "módulo de autenticación desconocido"},
    {PAM_BAD_ITEM, "dato no válido para el sistema de autenticación"},
    {PAM_CONV_AGAIN, "el diálogo de autenticación espera una respuesta"},
    {PAM_INCOMPLETE, "la autenticación quedó incompleta"},
};

// libcurl's texts of the failures a transfer meets; any other code is a
// failed communication.
const struct { CURLcode codigo; const char* espanol; } kCurl[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "protocolo no admitido"},
    {CURLE_URL_MALFORMAT, "la dirección no es válida"},
    {CURLE_COULDNT_RESOLVE_PROXY, "no se encontró el servidor intermediario (proxy)"},
    {CURLE_COULDNT_RESOLVE_HOST, "no se encontró el servidor"},
    {CURLE_COULDNT_CONNECT, "no se pudo conectar con el servidor"},
    {CURLE_WEIRD_SERVER_REPLY, "el servidor dio una respuesta inesperada"},
    {CURLE_REMOTE_ACCESS_DENIED, "el servidor negó el acceso"},
    {CURLE_HTTP_RETURNED_ERROR, "el servidor respondió con un error"},
    {CURLE_WRITE_ERROR, "no se pudieron guardar los datos recibidos"},
    {CURLE_READ_ERROR, "no se pudieron leer los datos por enviar"},
    {CURLE_OUT_OF_MEMORY, "memoria insuficiente"},
    {CURLE_OPERATION_TIMEDOUT, "se agotó el tiempo de espera"},
    {CURLE_SSL_CONNECT_ERROR, "no se pudo establecer la conexión segura (TLS)"},
    {CURLE_ABORTED_BY_CALLBACK, "la operación se interrumpió"},
    {CURLE_GOT_NOTHING, "el servidor no devolvió nada"},
    {CURLE_SEND_ERROR, "falló el envío de datos al servidor"},
    {CURLE_RECV_ERROR, "falló la recepción de datos del servidor"},
    {CURLE_PEER_FAILED_VERIFICATION, "el certificado del servidor no es de confianza o no corresponde a su nombre"},
    {CURLE_FILESIZE_EXCEEDED, "se superó el tamaño máximo"},
    {CURLE_USE_SSL_FAILED, "el servidor no ofrece conexión segura"},
    {CURLE_LOGIN_DENIED, "el servidor rechazó el inicio de sesión"},
    {CURLE_SSL_CACERT_BADFILE, "no se pudo leer el archivo de certificados de confianza"},
    {CURLE_AGAIN, "la conexión no estaba lista"},
};

// The English texts the libraries give, longest first: a phrase inside a
// longer one is not taken for it.
const QVector<Frase>& frases()
{
    // Built at the first call and kept, so the phrases are in the language the libraries gave at
    // that moment; a later change of locale is not seen.
    static const QVector<Frase> todas = [] {
        QVector<Frase> f;
        for (const auto& p : kPam)
            f.push_back({QString::fromUtf8(pam_strerror(nullptr, p.codigo)), QString::fromUtf8(p.espanol)});
        // Code 0 is success and is left out. CURL_LAST comes from the header, so a code added by a
        // newer library at run time is not covered.
        for (int c = 1; c < CURL_LAST; ++c) {
            const auto codigo = static_cast<CURLcode>(c);
            const QString ingles = QString::fromUtf8(curl_easy_strerror(codigo));
            // Codes without a text of their own share "Unknown error", which cannot tell one
            // failure from another, so it gets no entry.
            if (ingles.isEmpty() || ingles == QLatin1String("Unknown error"))
                continue;
            const auto* conocido = std::find_if(std::begin(kCurl), std::end(kCurl),
                                                [codigo](const auto& k) { return k.codigo == codigo; });
            f.push_back({ingles, conocido != std::end(kCurl)
                                     ? QString::fromUtf8(conocido->espanol)
                                     : QStringLiteral("falló la comunicación (código %1 de libcurl)").arg(c)});
        }
        // A text the system already gives in Spanish (a translated PAM) stays.
        f.erase(std::remove_if(f.begin(), f.end(), [](const Frase& x) { return x.ingles.isEmpty(); }), f.end());
        // The sort is stable, so at equal length PAM's phrases stay ahead of libcurl's; if both
        // libraries give the same text, PAM's Spanish is used.
        std::stable_sort(f.begin(), f.end(), [](const Frase& a, const Frase& b) { return a.ingles.size() > b.ingles.size(); });
        return f;
    }();
    return todas;
}

// libcurl's own remarks (its error buffer, "errno: 115"): plain ASCII, more
// than one word, and words of a transfer's English. A database's reason in
// parentheses ("constraint failed") is no libcurl remark: it stays.
bool EsObservacionDeBiblioteca(const QString& dentro)
{
    // A single match is enough: "port 443" or "after 30 ms" marks a remark, while "puerto 443"
    // does not.
    static const QRegularExpression ingles(
        QStringLiteral("\\b(connect|connection|couldn't|could not|refused|reset by|peer|errno|timed out|resolve|recv|"
                       "send failure|certificate|ssl|openssl|empty reply)\\b|\\bport \\d+|\\bafter \\d+ ms"),
        QRegularExpression::CaseInsensitiveOption);
    // One accented letter is enough to keep the remark, even with "SSL" or "errno" in it, since it
    // is then taken for Spanish.
    for (QChar c : dentro)
        if (c.unicode() > 0x7f)
            return false;
    return dentro.contains(u' ') && ingles.match(dentro).hasMatch();
}

// The parenthesised remarks of the libraries, wherever they stand, dropped
// with the space before them.
QString SinObservaciones(QString texto)
{
    // Goes from the last closing parenthesis to the first, so a removal does not move what is
    // still to be looked at. The test for 0 matters because a start of -1 means the last character
    // to lastIndexOf, and the search would begin again from the end.
    for (qsizetype cierre = texto.lastIndexOf(u')'); cierre >= 0;
         cierre = cierre > 0 ? texto.lastIndexOf(u')', cierre - 1) : -1) {
        // Counts levels backwards to find the partner of this closing parenthesis: in "(a (b) c)"
        // the level goes 1, 2, 1, 0, so the outer pair is taken whole.
        int nivel = 0;
        qsizetype apertura = cierre;
        for (; apertura >= 0; --apertura) {
            if (texto[apertura] == u')')
                ++nivel;
            else if (texto[apertura] == u'(' && --nivel == 0)
                break;
        }
        // A closing parenthesis without a partner ends the pass: what stands to its left is kept,
        // and remarks already dropped stay dropped.
        if (apertura < 0)
            return texto;
        if (!EsObservacionDeBiblioteca(texto.mid(apertura + 1, cierre - apertura - 1))) {
            // A remark that stays is stepped over whole, so pairs nested inside it are not judged
            // on their own.
            cierre = apertura;
            continue;
        }
        // In "Fallo (errno: 115)" the opening is at 6 and the cut moves back to 5, which leaves
        // "Fallo" with no trailing space.
        qsizetype corte = apertura;
        while (corte > 0 && texto[corte - 1] == u' ')
            --corte;
        texto.remove(corte, cierre + 1 - corte);
        cierre = corte;
    }
    return texto;
}

} // namespace

QString TextoEnEspanol(const QString& texto)
{
    // The remarks go first, while their English can still be recognised; once translated, they
    // could pass for Spanish and stay.
    QString resultado = SinObservaciones(texto);
    for (const Frase& f : frases()) {
        // Relies on frases() having dropped empty phrases, which indexOf would find at every
        // position.
        for (qsizetype at = resultado.indexOf(f.ingles); at >= 0; at = resultado.indexOf(f.ingles, at)) {
            // A phrase that opens a sentence opens it in capitals.
            const QString antes = resultado.left(at).trimmed();
            // trimmed() also strips line breaks, so the character just before the phrase is tested
            // apart. "Timeout was reached" alone becomes "Se agotó el tiempo de espera", but after
            // "Error: " it keeps the small letter.
            const bool abre = antes.isEmpty() || antes.endsWith(u'.') || resultado[std::max<qsizetype>(at - 1, 0)] == u'\n';
            const QString puesto = abre ? f.espanol.left(1).toUpper() + f.espanol.mid(1) : f.espanol;
            resultado.replace(at, f.ingles.size(), puesto);
            // Goes on after the Spanish just put in, so the loop ends even if that text contained
            // the phrase itself.
            at += puesto.size();
        }
    }
    return resultado;
}
