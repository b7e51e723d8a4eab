#pragma once
// The deployment's settings shared by the module and its integration server,
// read from the environment (never built in).
#include "HttpExchange.h"

#include <QString>

namespace rid::integration {

struct IntegrationSettings {
    QString secret;  // presented on every request
    QString caFile;  // trusted CAs for HTTPS instead of the system's (tests, private CAs)

    // RIDODARA_INTEGRATION_SECRET, or the first line of the file named by
    // RIDODARA_INTEGRATION_SECRET_FILE; RIDODARA_INTEGRATION_CAFILE.
    static IntegrationSettings FromEnvironment();
};

// The client's waits and the largest document it takes:
// RIDODARA_INTEGRATION_CONNECT_TIMEOUT (seconds, default 10),
// RIDODARA_INTEGRATION_TIMEOUT (seconds without progress, default 30),
// RIDODARA_INTEGRATION_MAX_MB (MiB, default 256). Raises on a bad value.
struct IntegrationLimits {
    static HttpLimits FromEnvironment();
};

// The secret from a file: its first line without the line end.
QString ReadSecretFile(const QString& path);

} // namespace rid::integration
