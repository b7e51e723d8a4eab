#include "CurlHandles.h"

#include "Exceptions.h"

namespace rid::curl {

namespace {
void globalInit()
{
    // Once per process and never undone: the module may be loaded and unloaded
    // by a host that uses libcurl itself.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        throw rid::Exception(QStringLiteral("No se pudo iniciar la biblioteca de comunicaciones: %1")
                                 .arg(QString::fromUtf8(curl_easy_strerror(rc))));
}
} // namespace

Easy NewEasy()
{
    globalInit();
    Easy h(curl_easy_init());
    if (!h)
        throw rid::Exception(QStringLiteral("No se pudo crear la conexión de correo."));
    return h;
}

Url NewUrl()
{
    Url u(curl_url());
    if (!u)
        throw rid::Exception(QStringLiteral("No se pudo crear la dirección del servidor de correo."));
    return u;
}

void Append(Slist& list, const QByteArray& text)
{
    curl_slist* grown = curl_slist_append(list.get(), text.constData());
    if (!grown)
        throw rid::Exception(QStringLiteral("Memoria insuficiente para el correo."));
    (void)list.release();
    list.reset(grown);
}

} // namespace rid::curl
