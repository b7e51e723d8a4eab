#include "Logon.h"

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
thread_local QString actingUser;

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

// The compiler may not drop these stores: the buffer is about to be freed.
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

// What the conversation answers with; lives on LogonUserW's stack.
struct Answers {
    const QByteArray* account;
    const QByteArray* password;
};

void freeResponses(pam_response* responses, int count)
{
    for (int i = 0; i < count; ++i) {
        if (char* r = responses[i].resp) {
            explicit_bzero(r, std::strlen(r));
            std::free(r);
        }
    }
    std::free(responses);
}

// Hidden prompts get the password, visible ones the account name (a module
// asking for the login name); information and error texts need no answer.
// Some modules send texts with no room for responses (resp null): that is
// fine for texts, an error for prompts.
int conversation(int count, const pam_message** messages, pam_response** resp, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !data)
        return PAM_CONV_ERR;
    const auto& answers = *static_cast<const Answers*>(data);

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
        const QByteArray* answer = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: answer = answers.password; break;
        case PAM_PROMPT_ECHO_ON: answer = answers.account; break;
        default: break;
        }
        if (answer) {
            responses[i].resp = strndup(answer->constData(), size_t(answer->size()));
            if (!responses[i].resp) {
                freeResponses(responses, count);
                return PAM_BUF_ERR;
            }
        }
    }
    *resp = responses;
    return PAM_SUCCESS;
}

// One PAM transaction, ended on every path with the status of its last step.
class PamTransaction {
public:
    PamTransaction(const QByteArray& service, const QByteArray& account, const Answers& answers)
        : conv_{conversation, const_cast<Answers*>(&answers)}
    {
        status_ = pam_start(service.constData(), account.constData(), &conv_, &handle_);
        if (status_ != PAM_SUCCESS)
            handle_ = nullptr;
    }
    ~PamTransaction()
    {
        if (handle_)
            pam_end(handle_, status_);
    }
    PamTransaction(const PamTransaction&) = delete;
    PamTransaction& operator=(const PamTransaction&) = delete;

    int Status() const { return status_; }
    // Accounts without a password do not pass: the check is a re-proof of
    // identity.
    int Authenticate() { return status_ = pam_authenticate(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK); }
    int CheckAccount() { return status_ = pam_acct_mgmt(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK); }
    // The account as PAM settled it (a module may canonicalise the name).
    QString User() const
    {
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
    wipe(widePassword);
    const Answers answers{&pamAccount, &secret};

    int status;
    QString settled;
    {
        PamTransaction pam(service, pamAccount, answers);
        status = pam.Status();
        if (status == PAM_SUCCESS)
            status = pam.Authenticate();
        if (status == PAM_SUCCESS)
            status = pam.CheckAccount();
        if (status == PAM_SUCCESS)
            settled = pam.User();
    }
    wipe(secret);
    if (status != PAM_SUCCESS)
        return fail(DWORD(status));

    auto t = std::make_unique<LogonToken>();
    t->account = settled.isEmpty() ? QString::fromUtf8(pamAccount) : settled;
    *token = t.get();
    tokens().emplace(*token, std::move(t));
    return succeed();
}

BOOL ImpersonateLoggedOnUser(HANDLE token)
{
    const auto it = tokens().find(token);
    if (it == tokens().end())
        return fail(PAM_SYSTEM_ERR);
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
    if (tokens().erase(handle) == 0)
        return fail(PAM_SYSTEM_ERR);
    return succeed();
}

DWORD GetLastError() { return lastError; }

QString SysErrorMessage(DWORD code)
{
    // Linux-PAM's texts need no transaction.
    return QString::fromUtf8(pam_strerror(nullptr, int(code)));
}

QString ActingUser() { return actingUser; }

} // namespace rid
