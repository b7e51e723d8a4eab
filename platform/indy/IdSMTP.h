#pragma once
// SMTP client over libcurl. One conversation, one connection and one login
// per Connect/Disconnect:
//
//   Connect()     opens the connection and runs greeting, EHLO, STARTTLS (when
//                 a TLS layer is attached), AUTH and a NOOP, without starting
//                 a mail transaction. Any failure there is a connection error.
//   Send(msg)     delivers one message on that same connection (libcurl
//                 reuses it from the handle's cache; only if the server has
//                 dropped it meanwhile does a new one repeat the set-up under
//                 the same TLS and login rules). Every failure here is a
//                 sending error.
//   Disconnect()  says QUIT when the conversation is still open and closes;
//                 safe to call at any time.
//
// TLS: with a TLS layer attached, port 465 means TLS from the first byte
// (smtps); any other port means plain connect and STARTTLS, which is then
// required (the conversation stops if the server does not offer it, before
// any login). Without a TLS layer the conversation is plain text.
//
// Without a TLS layer no password is sent to a host other than this machine:
// the conversation goes on without logging in, and if the server asks for a
// login the error says why none was made.
//
// Addresses: domains go as ASCII (IDNA) in the envelope and the headers; a
// local part that is not ASCII goes only to a server that offers SMTPUTF8
// (and then as such), otherwise the message is refused before MAIL FROM.
//
// Every wait is bounded by its setting; once a message has been accepted the
// QUIT of Disconnect waits at most a second for its answer (nothing is left
// to learn from it); a conversation that failed is closed without a QUIT.
//
// Nothing of the conversation is logged: it carries the credentials.
#include "Exceptions.h"

#include <QString>
#include <memory>

class TIdMessage;
class TIdSSLIOHandlerSocketOpenSSL;

// Connection, protocol and TLS failures of the SMTP client.
class EIdSMTPError : public rid::Exception {
public:
    using Exception::Exception;
};

// The message was refused before anything of it was sent, for a reason the
// user can act on (an address the server cannot take, a header line too
// long, a password that would travel in clear); the text says which.
class EIdMessageRefused : public EIdSMTPError {
public:
    using EIdSMTPError::EIdSMTPError;
};

// The server did not answer within ConnectTimeout (while connecting) or
// ReadTimeout (once connected); the text names the time-out that ran out.
class EIdConnectTimeout : public EIdSMTPError {
public:
    using EIdSMTPError::EIdSMTPError;
};
class EIdReadTimeout : public EIdSMTPError {
public:
    using EIdSMTPError::EIdSMTPError;
};

// The whole message went after DATA and the server's answer to it was lost
// (the connection dropped, or the wait for it ran out): the server may have
// accepted it. Sending it again could deliver it twice.
class EIdSendUnconfirmed : public EIdSMTPError {
public:
    using EIdSMTPError::EIdSMTPError;
};

class TIdSMTP {
public:
    TIdSMTP();
    ~TIdSMTP();
    TIdSMTP(const TIdSMTP&) = delete;
    TIdSMTP& operator=(const TIdSMTP&) = delete;

    QString Host;
    quint16 Port = 25;
    QString Username;
    QString Password;
    // Not owned; must outlive the conversation. Attached: the conversation
    // runs under TLS with the layer's settings.
    TIdSSLIOHandlerSocketOpenSSL* IOHandler = nullptr;
    // The "Exchange" switch, read as libcurl can honour it:
    //  true  - log in with any mechanism the server announces (libcurl picks
    //          the strongest it knows, preferring PLAIN over LOGIN), so LOGIN
    //          is used only when announced;
    //  false - log in with LOGIN only; libcurl never sends a mechanism the
    //          server did not announce, so a server without LOGIN refuses the
    //          login instead of receiving it unannounced.
    bool AnnouncedAuthOnly = true;
    // Milliseconds: to open the connection (TCP, TLS, the greeting and the
    // login), and for each answer of the server or any progress of the
    // transfer after that. Whole seconds are what libcurl honours for the
    // latter; a part is rounded up.
    int ConnectTimeout = 10000;
    int ReadTimeout = 30000;

    void Connect();
    bool Connected() const;
    void Send(const TIdMessage& message);
    void Disconnect() noexcept;

private:
    struct Session;
    std::unique_ptr<Session> session_;
};
