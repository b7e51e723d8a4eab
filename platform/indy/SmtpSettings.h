#pragma once
// The workstation's settings of the SMTP client, from the environment:
//   RIDODARA_SMTP_CAFILE           PEM file of trusted roots instead of the
//                                  system's store (an own CA); empty: the system's.
//   RIDODARA_SMTP_CONNECT_TIMEOUT  seconds to connect (TCP, TLS, greeting and
//                                  login); default 10.
//   RIDODARA_SMTP_TIMEOUT          seconds for each answer of the server or any
//                                  progress of the message; default 30.
#include "EnvironmentSettings.h"

#include <QProcessEnvironment>
#include <QString>

class TIdSMTP;
class TIdSSLIOHandlerSocketOpenSSL;

struct TIdSmtpSettings {
    QString RootCertFile;
    int ConnectTimeout = 10000;  // milliseconds, as the client takes them
    int ReadTimeout = 30000;
    // Why a time-out of the environment is not valid; said when the settings
    // are put on a client, that is when a mail is sent.
    QString Problem;

    // Never raises (see Problem).
    static TIdSmtpSettings FromEnvironment(const QProcessEnvironment& environment);
    // Puts the time-outs on the client and the trusted roots on its TLS layer;
    // raises rid::Exception with Problem when there is one.
    void ApplyTo(TIdSMTP& smtp, TIdSSLIOHandlerSocketOpenSSL& ssl) const;
};

// The SMTP settings the module's load read.
using LoadedSmtpSettings = rid::LoadedSettings<TIdSmtpSettings>;
