#pragma once
// The PAM conversation both password checks use (the workstation's logon and
// the integration server's), and the wiping of the secrets they hold.
#include <security/pam_appl.h>

#include <QByteArray>
#include <QString>

namespace rid {

// What the conversation answers with: the conversation's data points at one.
struct PamAnswers {
    const QByteArray* account;
    const QByteArray* password;
};

// Hidden prompts get the password, visible ones the account name (a module
// asking for the login name); information and error texts need no answer.
// Some modules send texts with no room for responses (resp null): that is
// fine for texts, an error for prompts.
int AnswerPam(int count, const pam_message** messages, pam_response** resp, void* answers);

// The compiler may not drop these stores: the buffer is about to be freed.
void WipeSecret(QByteArray& secret);
void WipeSecret(QString& secret);

} // namespace rid
