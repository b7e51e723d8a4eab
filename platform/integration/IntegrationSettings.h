#pragma once
// The deployment's settings shared by the module and its integration server,
// read from the environment (never built in).
#include <QString>

namespace rid::integration {

struct IntegrationSettings {
    QString secret;  // presented on every request
    QString caFile;  // trusted CAs for HTTPS instead of the system's (tests, private CAs)

    // RIDODARA_INTEGRATION_SECRET, or the first line of the file named by
    // RIDODARA_INTEGRATION_SECRET_FILE; RIDODARA_INTEGRATION_CAFILE.
    static IntegrationSettings FromEnvironment();
};

// The secret from a file: its first line without the line end.
QString ReadSecretFile(const QString& path);

} // namespace rid::integration
