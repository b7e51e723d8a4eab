/*
 * Turns environment variables into the settings of the integration client.
 * ClientSettings::FromEnvironment builds on IntegrationSettings::FromEnvironment and stores the
 * text of what that raises, so a bad secret or limit travels as data until a request reports it.
 * The secret and the limits are read in separate steps, so a problem in one doesn't hide the
 * other.
 */
#include "IntegrationSettings.h"

#include "Exceptions.h"

#include <QFile>

namespace rid::integration {

QString ReadSecretFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw rid::Exception(QStringLiteral("No se pudo leer el archivo del secreto del servidor de integración %1: %2")
                                 .arg(path, file.errorString()));
    QByteArray line = file.readLine();
    // Strips both kinds of line end, so "abc\r\n" gives "abc"; spaces are kept as part of the
    // secret. An empty file gives an empty secret without raising.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

IntegrationSettings IntegrationSettings::FromEnvironment(const QProcessEnvironment& environment)
{
    IntegrationSettings s;
    s.secret = environment.value(QStringLiteral("RIDODARA_INTEGRATION_SECRET"));
    const QString secretFile = environment.value(QStringLiteral("RIDODARA_INTEGRATION_SECRET_FILE"));
    // The variable wins: when it has a value the file isn't opened, so an unreadable file does no
    // harm then.
    if (s.secret.isEmpty() && !secretFile.isEmpty())
        s.secret = ReadSecretFile(secretFile);
    s.caFile = environment.value(QStringLiteral("RIDODARA_INTEGRATION_CAFILE"));
    return s;
}

ClientSettings ClientSettings::FromEnvironment(const QProcessEnvironment& environment)
{
    ClientSettings s;
    // Read outside the try below, so it is kept even when the secret file cannot be read.
    s.caFile = environment.value(QStringLiteral("RIDODARA_INTEGRATION_CAFILE"));
    try {
        const IntegrationSettings deployment = IntegrationSettings::FromEnvironment(environment);
        s.secret = deployment.secret;
    } catch (const rid::Exception& e) {
        s.secretProblem = e.Message();
    }
    try {
        s.limits.connectSeconds =
            rid::SecondsSetting(environment, "RIDODARA_INTEGRATION_CONNECT_TIMEOUT", s.limits.connectSeconds);
        s.limits.stallSeconds = rid::SecondsSetting(environment, "RIDODARA_INTEGRATION_TIMEOUT", s.limits.stallSeconds);
        s.limits.maxBodyBytes = rid::MebibytesSetting(environment, "RIDODARA_INTEGRATION_MAX_MB", s.limits.maxBodyBytes);
    } catch (const rid::Exception& e) {
        // One bad value discards all three limits, including those already read, so the defaults
        // apply as a set.
        s.limits = {};
        s.limitsProblem = e.Message();
    }
    return s;
}

ClientSettings ClientSettings::For(const QString& secret, const QString& caFile)
{
    ClientSettings s;
    s.secret = secret;
    s.caFile = caFile;
    return s;
}

} // namespace rid::integration
