#pragma once
// Checks users' passwords with PAM, several at once and off the threads that
// serve requests, so that a slow check or a wrong password holds up only its
// own request. PAM's delay after a wrong password (pam_faildelay, pam_unix)
// is not slept on a thread either: it is handed back with the verdict, for
// the caller to wait without holding anything.
//
// PAM is called directly with the logon layer's settings (service and domain
// format, platform/os/Logon.h), because that layer keeps one table of tokens
// for the whole process and so takes one logon at a time.
#include "Logon.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct PasswordVerdict {
    bool accepted = false;
    std::chrono::microseconds delay{0};  // what PAM asked to wait before saying so
};

// One check on the calling thread.
PasswordVerdict CheckPassword(const rid::TLogonSettings& settings, const QString& user, const QString& password);

// A fixed set of threads that run checks in the order they were asked for.
class PasswordChecks {
public:
    using Done = std::function<void(PasswordVerdict)>;
    using Check = std::function<PasswordVerdict(const QString& user, const QString& password)>;

    PasswordChecks(Check check, unsigned threads);
    ~PasswordChecks();  // finishes the checks asked for, then stops
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;

    // done runs on one of the threads once the check is made.
    void Ask(QString user, QString password, Done done);

private:
    struct Job {
        QString user, password;
        Done done;
    };
    void work();

    Check check_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
