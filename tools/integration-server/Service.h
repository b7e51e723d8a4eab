#pragma once
// The protocol of the reference integration server, apart from the
// transport: one request in, one answer out. The HTTP layer (HttpServer)
// checks the secret before it takes a body, bounds what it reads and hands
// complete requests here.
#include "DocumentStore.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct ServiceRequest {
    QByteArray method;
    QByteArray path;                 // decoded
    std::optional<QByteArray> name;  // the "name" query argument, decoded
    QByteArray authorization;        // the Authorization header
    QByteArray flowCode, caseNumber; // X-Flow-Code, X-Case-Number
    std::shared_ptr<IncomingBody> body;  // none: empty
    // Set when the caller already checked the authorization's password
    // (before it read the body); otherwise Handle checks it.
    std::optional<bool> passwordAccepted;
};

struct ServiceReply {
    int status = 500;
    QByteArray contentType;
    QByteArray body;
    std::shared_ptr<QFile> document; // sent instead of body when set (open for reading)
    bool askForCredentials = false;  // WWW-Authenticate: Basic
    QString user;                    // the authenticated user, for the log
};

struct Credentials {
    QString user, password;
};

class Service {
public:
    using PasswordCheck = std::function<bool(const QString& user, const QString& password)>;

    Service(DocumentStore& store, const QString& secret, PasswordCheck checkPassword);

    // Constant time; an empty configured secret accepts nothing.
    bool SecretAccepted(const QByteArray& given) const;
    // Whether the method and path name an operation at all (before a body is read).
    static bool Known(const QByteArray& method, const QByteArray& path);
    // Whether it is a settling operation, done on behalf of a user whose
    // password PAM accepts.
    static bool Settling(const QByteArray& method, const QByteArray& path);
    // The user and password of an "Authorization: Basic" header.
    static std::optional<Credentials> BasicCredentials(const QByteArray& header);
    // The answer to a settling operation without (usable) credentials.
    static ServiceReply NoCredentials();
    static ServiceReply CredentialsRefused();
    ServiceReply Handle(const ServiceRequest& request) const;
    DocumentStore& Store() const { return store_; }

    // A reply with a Spanish explanation as text/plain.
    static ServiceReply Text(int status, const QString& message);

private:
    DocumentStore& store_;
    QByteArray secret_;
    PasswordCheck checkPassword_;
};
