/*
 * Checks passwords through PAM and runs such checks on a fixed set of threads, so the thread that
 * asks never waits for PAM. Ask queues a job; a worker takes the oldest, runs the check given at
 * construction and calls the job's done on that same worker thread. The queue and the stopping
 * flag are shared under one mutex.
 */
#include "PamCheck.h"

#include "PamConversation.h"

#include <security/pam_appl.h>

#include <QByteArray>

#include <cstdlib>
#include <cstring>

namespace {

// What the conversation answers with, and the delay PAM asked for: both
// reach the callbacks through the conversation's one data pointer.
struct Exchange : rid::PamAnswers {
    unsigned delayMicroseconds = 0;
};

// Instead of PAM's sleep after a failure: the delay is kept for the caller.
void keepDelay(int /*status*/, unsigned microseconds, void* data)
{
    // PAM hands back the PamAnswers pointer stored in the conversation, so the cast goes through
    // that type first.
    static_cast<Exchange*>(static_cast<rid::PamAnswers*>(data))->delayMicroseconds = microseconds;
}

} // namespace

PasswordVerdict CheckPassword(const rid::TLogonSettings& settings, const QString& user, const QString& password)
{
    // PAM reads C strings: "ana\0x" would be checked as "ana".
    if (user.isEmpty() || password.isEmpty() || user.contains(QChar(0)) || password.contains(QChar(0))
        || !settings.Problem.isEmpty())
        return {};
    const QByteArray service = settings.Service.toUtf8();
    const QByteArray account = settings.QualifiedAccount(user, QString()).toUtf8();
    QByteArray secret = password.toUtf8();
    Exchange exchange{{&account, &secret}};
    const pam_conv conv{rid::AnswerPam, static_cast<rid::PamAnswers*>(&exchange)};
    pam_handle_t* handle = nullptr;
    int status = pam_start(service.constData(), account.constData(), &conv, &handle);
    if (status == PAM_SUCCESS) {
        pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&keepDelay));
        // Accounts without a password do not pass: the check is a re-proof of identity.
        status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        // A right password is not enough: an expired account is refused here.
        if (status == PAM_SUCCESS)
            status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        pam_end(handle, status);
    }
    // Only after pam_end, since the conversation points at these bytes.
    rid::WipeSecret(secret);
    return {status == PAM_SUCCESS, std::chrono::microseconds(status == PAM_SUCCESS ? 0 : exchange.delayMicroseconds)};
}

PasswordChecks::PasswordChecks(Check check, unsigned threads) : check_(std::move(check))
{
    // With 0 threads, jobs would wait forever.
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
        // Stopping ends a worker only once the queue is empty, so jobs already queued still get
        // their verdict.
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        PasswordVerdict verdict;
        try {
            verdict = check_(job.user, job.password);
        } catch (...) {
            // An exception leaving the thread would terminate the process.
            verdict = {};
        }
        rid::WipeSecret(job.password);
        // Called unlocked, so done may itself call Ask.
        job.done(verdict);
        lock.lock();
    }
}
