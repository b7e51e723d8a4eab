#pragma once
// The reference integration server for tests: runs ridodara-integration-server
// on a free loopback port over a temporary storage folder, with its own
// deployment secret and, for the settling operations, PAM through
// pam_wrapper + pam_matrix set on the server process only. Documents are put
// the way the suite's upload screen does; the storage can be inspected.
#include "IntegrationSettings.h"
#include "PamWrapper.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace ridtest {

struct DocKey {
    int company = 0;
    int employee = 0;
    int record = 0;
    QString program = QStringLiteral("ZNmBensf");
};

class IntegrationServer {
public:
    struct Options {
        bool https = false;
        // subjectAltName of the server's (self-signed) certificate
        QString certAltName = QStringLiteral("IP:127.0.0.1");
        QStringList serverArguments = {};  // more options for "serve" (limits)
        QString listen = QStringLiteral("127.0.0.1");
        // The PAM service's stack lines instead of pam_matrix alone
        // (PamWrapper::AddService), e.g. with pam_faildelay.
        QStringList pamStack = {};
    };

    // The PAM service the server checks passwords with.
    static inline const QString kPamService = QStringLiteral("ridodara-integracion");

    IntegrationServer();   // plain HTTP, started
    explicit IntegrationServer(const Options& options);
    ~IntegrationServer();  // stops the server; the folders go with it
    IntegrationServer(const IntegrationServer&) = delete;
    IntegrationServer& operator=(const IntegrationServer&) = delete;

    // An account whose password the server's PAM accepts.
    void AddAccount(const QString& user, const QString& password);

    // The integration-server address the module is given (gStNomWebse).
    QString Url() const;
    int Port() const { return port_; }
    QString Secret() const { return secret_; }
    QString CaFile() const;  // the certificate to trust (HTTPS only)
    // Client settings for this server (its secret and, for HTTPS, its CA; the
    // default limits).
    rid::integration::ClientSettings SettingsForClient() const;

    // Puts an applicant's document for the key, through the running server.
    void PutDocument(const DocKey& key, const QByteArray& bytes, const QString& fileName);
    // Loads are answered with a non-zero status while refused.
    void SetRefuseLoads(bool refused);

    bool HasUpload(const DocKey& key) const;
    std::optional<QByteArray> Settled(const DocKey& key) const;
    QJsonObject SettledInfo(const DocKey& key) const;  // user, flowCode, caseNumber, settledAt
    QString Log() const;  // what the server has logged so far

    void Stop();   // the server goes down (the port stays this server's to restart on)
    void Start();  // again on the same port
    bool Running() const;
    // Stops (and resumes) the server process: connections are still taken by
    // the system, nothing is answered, as with a hung server.
    void Freeze();
    void Thaw();

    QString Storage() const;
    static QString Binary();

private:
    QString keyFolder(const DocKey& key) const;
    void run(const QStringList& arguments) const;

    Options options_;
    QTemporaryDir dir_;
    PamWrapper pam_;
    PrivateTmp tmp_;   // the server's /tmp, where pam_wrapper works
    QString secret_;
    int port_ = 0;
    QProcess process_;
};

} // namespace ridtest
