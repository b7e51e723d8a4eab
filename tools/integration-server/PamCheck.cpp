#include "PamCheck.h"

#include <security/pam_appl.h>

#include <QByteArray>

#include <cstdlib>
#include <cstring>

namespace {

void wipe(QByteArray& secret)
{
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

void wipe(QString& secret)
{
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

// What the conversation answers with, and the delay PAM asked for.
struct Exchange {
    const QByteArray* account;
    const QByteArray* password;
    unsigned delayMicroseconds = 0;
};

void freeResponses(pam_response* responses, int count)
{
    for (int i = 0; i < count; ++i)
        if (char* r = responses[i].resp) {
            explicit_bzero(r, std::strlen(r));
            std::free(r);
        }
    std::free(responses);
}

// Hidden prompts get the password, visible ones the account name; texts
// need no answer (as the logon layer's conversation).
int conversation(int count, const pam_message** messages, pam_response** resp, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !data)
        return PAM_CONV_ERR;
    const auto& answers = *static_cast<const Exchange*>(data);
    bool prompts = false;
    for (int i = 0; i < count; ++i) {
        if (!messages[i])
            return PAM_CONV_ERR;
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON)
            prompts = true;
        else if (style != PAM_TEXT_INFO && style != PAM_ERROR_MSG)
            return PAM_CONV_ERR;
    }
    if (!resp)
        return prompts ? PAM_CONV_ERR : PAM_SUCCESS;
    *resp = nullptr;
    auto* responses = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!responses)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        const QByteArray* answer = style == PAM_PROMPT_ECHO_OFF ? answers.password
                                   : style == PAM_PROMPT_ECHO_ON ? answers.account
                                                                 : nullptr;
        if (answer && !(responses[i].resp = strndup(answer->constData(), size_t(answer->size())))) {
            freeResponses(responses, count);
            return PAM_BUF_ERR;
        }
    }
    *resp = responses;
    return PAM_SUCCESS;
}

// Instead of PAM's sleep after a failure: the delay is kept for the caller.
void keepDelay(int /*status*/, unsigned microseconds, void* data)
{
    static_cast<Exchange*>(data)->delayMicroseconds = microseconds;
}

} // namespace

PasswordVerdict CheckPassword(const rid::TLogonSettings& settings, const QString& user, const QString& password)
{
    if (user.isEmpty() || password.isEmpty() || user.contains(QChar(0)) || password.contains(QChar(0))
        || !settings.Problem.isEmpty())
        return {};
    const QByteArray service = settings.Service.toUtf8();
    const QByteArray account = settings.QualifiedAccount(user, QString()).toUtf8();
    QByteArray secret = password.toUtf8();
    Exchange exchange{&account, &secret};
    const pam_conv conv{conversation, &exchange};
    pam_handle_t* handle = nullptr;
    int status = pam_start(service.constData(), account.constData(), &conv, &handle);
    if (status == PAM_SUCCESS) {
        pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&keepDelay));
        // Accounts without a password do not pass: the check is a re-proof of identity.
        status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (status == PAM_SUCCESS)
            status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        pam_end(handle, status);
    }
    wipe(secret);
    return {status == PAM_SUCCESS, std::chrono::microseconds(status == PAM_SUCCESS ? 0 : exchange.delayMicroseconds)};
}

PasswordChecks::PasswordChecks(Check check, unsigned threads) : check_(std::move(check))
{
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        threads_.emplace_back([this] { work(); });
}

PasswordChecks::~PasswordChecks()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void PasswordChecks::Ask(QString user, QString password, Done done)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(user), std::move(password), std::move(done)});
    }
    wake_.notify_one();
}

void PasswordChecks::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        PasswordVerdict verdict;
        try {
            verdict = check_(job.user, job.password);
        } catch (...) {
            verdict = {};
        }
        wipe(job.password);
        job.done(verdict);
        lock.lock();
    }
}
