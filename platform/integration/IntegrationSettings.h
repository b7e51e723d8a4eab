#pragma once
// The deployment's settings shared by the module and its integration server,
// and the module's own settings of its client, read from the environment
// (never built in).
#include "EnvironmentSettings.h"
#include "HttpExchange.h"

#include <QProcessEnvironment>
#include <QString>

namespace rid::integration {

struct IntegrationSettings {
    QString secret;  // presented on every request
    QString caFile;  // trusted CAs for HTTPS instead of the system's (tests, private CAs)

    // RIDODARA_INTEGRATION_SECRET, or the first line of the file named by
    // RIDODARA_INTEGRATION_SECRET_FILE (raises when it cannot be read);
    // RIDODARA_INTEGRATION_CAFILE.
    static IntegrationSettings FromEnvironment(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
};

// What the module's client needs: the deployment's settings and the client's
// waits and largest document, RIDODARA_INTEGRATION_CONNECT_TIMEOUT (seconds,
// default 10), RIDODARA_INTEGRATION_TIMEOUT (seconds for a whole view or settle,
// default 30), RIDODARA_INTEGRATION_MAX_MB (MiB, default 256). Reading never
// raises: a secret file that cannot be read or a limit that is not valid is
// said at the first request.
struct ClientSettings {
    QString secret;
    QString caFile;
    HttpLimits limits;
    QString secretProblem;  // why the secret could not be read
    QString limitsProblem;  // why a limit is not valid

    static ClientSettings FromEnvironment(const QProcessEnvironment& environment);
    // The deployment's secret and trusted CAs, with the default limits.
    static ClientSettings For(const QString& secret, const QString& caFile = {});
};

// The client settings the module's load read.
using LoadedClientSettings = rid::LoadedSettings<ClientSettings>;

// The secret from a file: its first line without the line end.
QString ReadSecretFile(const QString& path);

} // namespace rid::integration
