#include "PamCheck.h"

#include <security/pam_appl.h>

#include <QByteArray>
#include <QMutex>
#include <cstdlib>
#include <cstring>

namespace {

struct Answers {
    QByteArray user, password;
};

// Answers PAM's prompts: the echoed one with the user, the hidden one with
// the password. PAM frees what is returned.
int converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    const auto* answers = static_cast<const Answers*>(data);
    auto* out = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!out)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF)
            out[i].resp = strdup(answers->password.constData());
        else if (style == PAM_PROMPT_ECHO_ON)
            out[i].resp = strdup(answers->user.constData());
    }
    *responses = out;
    return PAM_SUCCESS;
}

} // namespace

bool PamAccepts(const QString& service, const QString& user, const QString& password)
{
    if (user.isEmpty() || password.isEmpty() || user.contains(QChar(0)) || password.contains(QChar(0)))
        return false;
    static QMutex mutex;  // PAM modules are not all thread-safe
    QMutexLocker lock(&mutex);
    Answers answers{user.toUtf8(), password.toUtf8()};
    const pam_conv conversation{&converse, &answers};
    pam_handle_t* handle = nullptr;
    int rc = pam_start(service.toUtf8().constData(), answers.user.constData(), &conversation, &handle);
    if (rc == PAM_SUCCESS)
        rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (handle)
        pam_end(handle, rc);
    return rc == PAM_SUCCESS;
}
