/*
 * Checks a user's password through PAM behind functions shaped like the Windows logon calls.
 * LogonUserW runs one PAM transaction and, on success, stores the account under a new handle in a
 * table shared by all threads. ImpersonateLoggedOnUser copies that account into the calling
 * thread's actingUser, which ActingUser reports until RevertToSelf clears it; here it is a
 * recorded name, not a change of process identity. Refusals return FALSE and leave a PAM code for
 * GetLastError, but faulty settings make LogonUserW throw. A handle stays valid until CloseHandle.
 */
#include "Logon.h"

#include "PamConversation.h"

#include "Exceptions.h"

#include <security/pam_appl.h>

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace rid {

namespace {

// Each thread has its own last error and acting identity, as the platform's.
thread_local DWORD lastError = PAM_SUCCESS;
// Empty while the thread acts for nobody else.
thread_local QString actingUser;

// Keeps the account name alone; the password does not outlive the logon call.
struct LogonToken {
    QString account;
};

// Live tokens by handle, so a stale or foreign handle is refused instead of
// being dereferenced.
std::map<HANDLE, std::unique_ptr<LogonToken>>& tokens()
{
    static std::map<HANDLE, std::unique_ptr<LogonToken>> live;
    return live;
}

BOOL fail(DWORD code)
{
    lastError = code;
    return FALSE;
}

BOOL succeed()
{
    lastError = PAM_SUCCESS;
    return TRUE;
}

using Answers = rid::PamAnswers;

// One PAM transaction, ended on every path with the status of its last step.
class PamTransaction {
public:
    // The answers are borrowed, not copied: PAM reaches them through conv_ during later steps, so
    // they must outlive the transaction.
    PamTransaction(const QByteArray& service, const QByteArray& account, const Answers& answers)
        : conv_{rid::AnswerPam, const_cast<Answers*>(&answers)}
    {
        status_ = pam_start(service.constData(), account.constData(), &conv_, &handle_);
        // A null handle keeps the destructor from ending a transaction that never started.
        if (status_ != PAM_SUCCESS)
            handle_ = nullptr;
    }
    ~PamTransaction()
    {
        if (handle_)
            pam_end(handle_, status_);
    }
    // A copy would end the same PAM handle twice.
    PamTransaction(const PamTransaction&) = delete;
    PamTransaction& operator=(const PamTransaction&) = delete;

    int Status() const { return status_; }
    // Accounts without a password do not pass: the check is a re-proof of
    // identity.
    int Authenticate() { return status_ = pam_authenticate(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK); }
    // Runs after Authenticate: a correct password does not yet mean that the account may be used,
    // for instance when it has expired.
    int CheckAccount() { return status_ = pam_acct_mgmt(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK); }
    // The account as PAM settled it (a module may canonicalise the name).
    QString User() const
    {
        // PAM owns the item, so its text is copied while the transaction is still open.
        const void* item = nullptr;
        if (pam_get_item(handle_, PAM_USER, &item) == PAM_SUCCESS && item)
            return QString::fromUtf8(static_cast<const char*>(item));
        return {};
    }

private:
    pam_conv conv_;
    pam_handle_t* handle_ = nullptr;
    int status_ = PAM_SUCCESS;
};

QString fromWide(LPCWSTR s) { return s ? QString::fromWCharArray(s) : QString(); }

} // namespace

TLogonSettings TLogonSettings::FromEnvironment(const QProcessEnvironment& environment)
{
    TLogonSettings s;
    const QString service = environment.value(QStringLiteral("RIDODARA_PAM_SERVICE")).trimmed();
    if (!service.isEmpty())
        s.Service = service;
    // Case and outer blanks do not matter: " AT " reads as "at". An unknown value is only noted in
    // Problem, and LogonUserW throws it later.
    const QString format = environment.value(QStringLiteral("RIDODARA_PAM_DOMAIN_FORMAT")).trimmed().toLower();
    if (format.isEmpty() || format == QLatin1String("none"))
        s.DomainFormat = TDomainFormat::None;
    else if (format == QLatin1String("backslash"))
        s.DomainFormat = TDomainFormat::Backslash;
    else if (format == QLatin1String("at"))
        s.DomainFormat = TDomainFormat::At;
    else
        s.Problem = QStringLiteral("El valor \"%1\" de RIDODARA_PAM_DOMAIN_FORMAT no es válido; "
                                   "use none, backslash o at.")
                        .arg(format);
    return s;
}

// For account "ana" and domain "RED", Backslash gives "RED\ana", At gives "ana@RED" and None drops
// the domain.
QString TLogonSettings::QualifiedAccount(const QString& account, const QString& domain) const
{
    if (domain.isEmpty())
        return account;
    switch (DomainFormat) {
    case TDomainFormat::None: return account;
    case TDomainFormat::Backslash: return domain + QLatin1Char('\\') + account;
    case TDomainFormat::At: return account + QLatin1Char('@') + domain;
    }
    return account;
}

BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD logonProvider,
                HANDLE* token)
{
    return LogonUserW(user, domain, password, logonType, logonProvider, token, LoadedLogonSettings::Current());
}

BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD /*logonType*/, DWORD /*logonProvider*/,
                HANDLE* token, const TLogonSettings& settings)
{
    if (!token)
        return fail(PAM_SYSTEM_ERR);
    *token = nullptr;

    // Thrown instead of returned as FALSE, so a wrong setting is not taken for a wrong password.
    if (!settings.Problem.isEmpty())
        throw Exception(settings.Problem);
    const QString account = fromWide(user);
    // With no account PAM would ask for one; there is nobody to answer.
    if (account.isEmpty())
        return fail(PAM_USER_UNKNOWN);

    const QByteArray service = settings.Service.toUtf8();
    const QByteArray pamAccount = settings.QualifiedAccount(account, fromWide(domain)).toUtf8();
    QString widePassword = fromWide(password);
    QByteArray secret = widePassword.toUtf8();
    // The wide copy is wiped once the UTF-8 one exists; the caller's own buffer is not touched.
    rid::WipeSecret(widePassword);
    const Answers answers{&pamAccount, &secret};

    int status;
    QString settled;
    {
        // The block ends the transaction before the secret is wiped, because answers points at it.
        // Each step runs only if the one before succeeded, and status keeps the first failure.
        PamTransaction pam(service, pamAccount, answers);
        status = pam.Status();
        if (status == PAM_SUCCESS)
            status = pam.Authenticate();
        if (status == PAM_SUCCESS)
            status = pam.CheckAccount();
        if (status == PAM_SUCCESS)
            settled = pam.User();
    }
    rid::WipeSecret(secret);
    if (status != PAM_SUCCESS)
        return fail(DWORD(status));

    auto t = std::make_unique<LogonToken>();
    // The name settled by PAM wins; the one sent to it serves when PAM reports none.
    t->account = settled.isEmpty() ? QString::fromUtf8(pamAccount) : settled;
    *token = t.get();
    // The token's address is its handle. It is taken before the move, which leaves t null.
    tokens().emplace(*token, std::move(t));
    return succeed();
}

BOOL ImpersonateLoggedOnUser(HANDLE token)
{
    const auto it = tokens().find(token);
    if (it == tokens().end())
        return fail(PAM_SYSTEM_ERR);
    // A copy, so closing the handle afterwards does not end the impersonation. An unknown handle
    // leaves the current identity as it was.
    actingUser = it->second->account;
    return succeed();
}

BOOL RevertToSelf()
{
    actingUser.clear();
    return succeed();
}

BOOL CloseHandle(HANDLE handle)
{
    // Erasing also frees the token, so closing the same handle again finds nothing and fails.
    if (tokens().erase(handle) == 0)
        return fail(PAM_SYSTEM_ERR);
    return succeed();
}

// Successful calls reset the code as well, so it must be read before the next call on the same
// thread.
DWORD GetLastError() { return lastError; }

QString SysErrorMessage(DWORD code)
{
    // Linux-PAM's texts need no transaction.
    return QString::fromUtf8(pam_strerror(nullptr, int(code)));
}

QString ActingUser() { return actingUser; }

} // namespace rid
