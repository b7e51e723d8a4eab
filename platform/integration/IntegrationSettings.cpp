#include "IntegrationSettings.h"

#include "EnvironmentSettings.h"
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
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

IntegrationSettings IntegrationSettings::FromEnvironment()
{
    IntegrationSettings s;
    s.secret = qEnvironmentVariable("RIDODARA_INTEGRATION_SECRET");
    const QString secretFile = qEnvironmentVariable("RIDODARA_INTEGRATION_SECRET_FILE");
    if (s.secret.isEmpty() && !secretFile.isEmpty())
        s.secret = ReadSecretFile(secretFile);
    s.caFile = qEnvironmentVariable("RIDODARA_INTEGRATION_CAFILE");
    return s;
}

HttpLimits IntegrationLimits::FromEnvironment()
{
    HttpLimits limits;
    limits.connectSeconds = rid::SecondsSetting("RIDODARA_INTEGRATION_CONNECT_TIMEOUT", limits.connectSeconds);
    limits.stallSeconds = rid::SecondsSetting("RIDODARA_INTEGRATION_TIMEOUT", limits.stallSeconds);
    limits.maxBodyBytes = rid::MebibytesSetting("RIDODARA_INTEGRATION_MAX_MB", limits.maxBodyBytes);
    return limits;
}

} // namespace rid::integration
