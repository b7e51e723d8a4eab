/*
 * Carries the SMTP time-outs and root file from the environment to a client; a time-out that
 * cannot be read is kept as text and raised only when the settings are applied.
 */
#include "SmtpSettings.h"

#include "Exceptions.h"
#include "IdSMTP.h"
#include "IdSSLOpenSSL.h"

TIdSmtpSettings TIdSmtpSettings::FromEnvironment(const QProcessEnvironment& environment)
{
    TIdSmtpSettings s;
    s.RootCertFile = environment.value(QStringLiteral("RIDODARA_SMTP_CAFILE"));
    try {
        // The screen waits on the server: seconds, not minutes.
        s.ConnectTimeout = rid::SecondsSetting(environment, "RIDODARA_SMTP_CONNECT_TIMEOUT", 10) * 1000;
        s.ReadTimeout = rid::SecondsSetting(environment, "RIDODARA_SMTP_TIMEOUT", 30) * 1000;
    } catch (const rid::Exception& e) {
        // The first time-out may already be stored when the second raises: 20 s read beside an
        // invalid one goes back to 10000 ms.
        s.ConnectTimeout = TIdSmtpSettings{}.ConnectTimeout;
        s.ReadTimeout = TIdSmtpSettings{}.ReadTimeout;
        s.Problem = e.Message();
    }
    return s;
}

void TIdSmtpSettings::ApplyTo(TIdSMTP& smtp, TIdSSLIOHandlerSocketOpenSSL& ssl) const
{
    // Checked first, so a refusal leaves client and layer unchanged.
    if (!Problem.isEmpty())
        throw rid::Exception(Problem);
    ssl.SSLOptions.RootCertFile = RootCertFile;
    smtp.ConnectTimeout = ConnectTimeout;
    smtp.ReadTimeout = ReadTimeout;
}
