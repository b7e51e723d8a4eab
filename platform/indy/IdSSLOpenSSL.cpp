#include "IdSSLOpenSSL.h"

#include "Exceptions.h"

#include <curl/curl.h>

void TIdSSLIOHandlerSocketOpenSSL::ApplyTo(CURL* handle) const
{
    if (SSLOptions.Mode != TIdSSLMode::sslmClient)
        throw rid::Exception(QStringLiteral("La capa de seguridad TLS no está configurada como cliente."));
    // CURL_SSLVERSION_TLSv1_x is a minimum: SSL 3 and TLS 1.0/1.1 are refused.
    const long minimum = SSLOptions.Method == TIdSSLVersion::sslvTLSv1_3 ? CURL_SSLVERSION_TLSv1_3
                                                                        : CURL_SSLVERSION_TLSv1_2;
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, minimum);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!SSLOptions.RootCertFile.isEmpty()) {
        // The given roots replace the system's store instead of adding to it.
        curl_easy_setopt(handle, CURLOPT_CAINFO, SSLOptions.RootCertFile.toLocal8Bit().constData());
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
}
