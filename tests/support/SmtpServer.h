#pragma once
// A real SMTP server (Debian's python3-aiosmtpd, run by /usr/bin/python3) on
// 127.0.0.1 for tests. Each instance is its own process on a port the system
// picks, stopped when the instance goes. The server
//  - offers STARTTLS with a certificate from a test CA (see Certificate),
//  - announces AUTH (LOGIN, PLAIN) only under TLS and requires it before MAIL,
//    accepting only Options::user / Options::password,
//  - refuses the recipients in Options::refusedRecipients with 550,
//  - stores each accepted message, decoded (Messages()), and records every
//    conversation event (Events()).
//
// Typical use:
//   rid::test::SmtpServer smtp;                       // trusted certificate
//   // settings: SERVIDOR=smtp.Host(), PORT=smtp.Port(), USEASSL=S
//   qputenv("RIDODARA_SMTP_CAFILE", smtp.CaFile().toLocal8Bit());
//   ... send ...
//   smtp.WaitUntilIdle();                             // all connections closed
//   ASSERT_EQ(smtp.Messages().size(), 1);
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

namespace rid::test {

struct ReceivedMail {
    QString mailFrom;        // envelope sender (MAIL FROM)
    QStringList rcptTos;     // envelope recipients accepted (RCPT TO)
    bool tls = false;        // the message travelled under TLS
    QString login;           // user name the session logged in with, or ""
    QString subject;         // decoded Subject header
    QString fromName;        // decoded display name of From
    QString fromAddress;     // address of From
    QStringList to;          // addresses of the To header
    QString date;            // Date header
    QString messageId;       // Message-ID header
    QString contentType;     // of the text part, e.g. "text/plain"
    QString charset;         // of the text part
    QString body;            // decoded text part
    QByteArray raw;          // the message as received after DATA (dot-unstuffed)
};

class SmtpServer {
public:
    enum class Certificate {
        Trusted,    // localhost / 127.0.0.1, issued by the test CA (CaFile())
        SelfSigned, // localhost / 127.0.0.1, not issued by the test CA
        OtherName,  // issued by the test CA for "otro.example" only
        Expired,    // localhost / 127.0.0.1, issued by the test CA, valid only in 2020
        NotYetValid, // localhost / 127.0.0.1, issued by the test CA, valid only from 2099
        None,       // no STARTTLS offered; AUTH then announced in plain text
    };
    struct Options {
        Certificate certificate = Certificate::Trusted;
        QString user = QStringLiteral("buzon@empresa.test");
        QString password = QStringLiteral("Clave-Buzon-1");
        QStringList refusedRecipients;
        QStringList excludedMechanisms;   // e.g. {"LOGIN"} to announce PLAIN only
        bool requireAuth = true;
        // TLS from the first byte (smtps) instead of STARTTLS, on this port
        // (the client takes 465 as implicit TLS); the constructor raises
        // std::runtime_error when the port cannot be had.
        bool implicitTls = false;
        quint16 port = 0;             // 0: a free port picked by the system
        QString listen = QStringLiteral("127.0.0.1");   // or e.g. "::1"
        // The whole message received, the connection is cut instead of the
        // answer: with the message kept (it may go out) or not.
        enum class AfterData { Answer, DropKeeping, DropDiscarding } afterData = AfterData::Answer;
        bool muteAfterQuit = false;   // QUIT is never answered
    };

    SmtpServer();
    explicit SmtpServer(const Options& options);
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    QString Host() const { return QStringLiteral("localhost"); }
    quint16 Port() const { return port_; }
    // PEM file of the test CA, to be trusted by the client under test.
    static QString CaFile();

    QVector<ReceivedMail> Messages() const;
    // One object per event, in order: {"event": "connect" | "starttls" |
    // "auth" (mechanism, login, ok, tls) | "mail" (address) |
    // "rcpt" (address, refused) | "dropped" (kept) | "quit" | "disconnect"}.
    QVector<QJsonObject> Events() const;
    QVector<QJsonObject> Events(const QString& kind) const;
    int OpenConnections() const;
    // Waits until the server has seen every connection close; false on time-out.
    bool WaitUntilIdle(int timeoutMs = 5000) const;
    // Stops (and resumes) the server process: connections stay open, nothing
    // is answered, as with a hung server.
    void Freeze();
    void Thaw();

private:
    QTemporaryDir spool_;
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace rid::test
