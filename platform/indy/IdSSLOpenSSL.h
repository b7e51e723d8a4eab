#pragma once
// TLS layer of the SMTP client (OpenSSL through libcurl). Attached to a client
// it puts the whole conversation under TLS. The server's certificate is always
// checked: it must chain to a trusted root and match the server's host name;
// there is deliberately no setting that turns either check off. No client
// certificate is ever presented.
#include <QString>

typedef void CURL;

enum class TIdSSLMode { sslmUnassigned, sslmClient };
// Lowest protocol version accepted; later versions are always allowed.
enum class TIdSSLVersion { sslvTLSv1_2, sslvTLSv1_3 };

struct TIdSSLOptions {
    TIdSSLMode Mode = TIdSSLMode::sslmUnassigned;
    TIdSSLVersion Method = TIdSSLVersion::sslvTLSv1_2;
    // PEM file of trusted roots used instead of the system's store (tests,
    // deployments with an own CA). Empty: the system's store.
    QString RootCertFile;
};

class TIdSSLIOHandlerSocketOpenSSL {
public:
    TIdSSLOptions SSLOptions;

    // Puts the settings on a libcurl handle; raises when the layer is not set
    // up as a client.
    void ApplyTo(CURL* handle) const;
};
