#pragma once
// OS logon: validates an account's password and lets the calling thread act
// under it. The calls keep the shape the module was written against; behind
// them is Linux PAM, so a site validates local, winbind (AD) or SSSD accounts
// with whatever stack its PAM service file names.
//
// Settings (environment of the host process, read at the module's load):
//   RIDODARA_PAM_SERVICE        PAM service name; default "ridodara"
//                               (file /etc/pam.d/ridodara).
//   RIDODARA_PAM_DOMAIN_FORMAT  how a domain qualifies the account name given
//                               to PAM: "none" (default: the account alone),
//                               "backslash" (DOMAIN\account, winbind),
//                               "at" (account@DOMAIN, SSSD).
// Error codes are PAM result codes; their system text is pam_strerror's.
#include "EnvironmentSettings.h"

#include <QProcessEnvironment>
#include <QString>

namespace rid {

using BOOL = int;
using DWORD = unsigned;
using HANDLE = void*;
using LPCWSTR = const wchar_t*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

enum class TDomainFormat { None, Backslash, At };

struct TLogonSettings {
    QString Service = QStringLiteral("ridodara");
    TDomainFormat DomainFormat = TDomainFormat::None;
    // Why the environment's domain format is not valid: a logon with these
    // settings raises rid::Exception with it, so a mistyped setting is seen
    // at the first logon instead of failing every password quietly.
    QString Problem = {};

    static TLogonSettings FromEnvironment(const QProcessEnvironment& environment);
    // The account name PAM is asked about: the account qualified by the domain
    // as the format says. A null or empty domain leaves the account alone.
    QString QualifiedAccount(const QString& account, const QString& domain) const;
};

// Authenticates the account (pam_authenticate) and checks that it may log on
// now (pam_acct_mgmt). On success *token receives a handle for
// ImpersonateLoggedOnUser, to be released with CloseHandle. On failure
// returns FALSE and GetLastError() gives the PAM result code. The password is
// handed to PAM's conversation only and wiped from the layer's copies before
// the call returns. logonType and logonProvider are accepted for the shape of
// the call; PAM has one kind of logon.
BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD logonProvider,
                HANDLE* token, const TLogonSettings& settings);
// The same with the logon settings the module's load read.
BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD logonProvider,
                HANDLE* token);

// The logon settings the module's load read.
using LoadedLogonSettings = LoadedSettings<TLogonSettings>;

// The calling thread's acting identity becomes the token's account.
BOOL ImpersonateLoggedOnUser(HANDLE token);
// The calling thread acts as the process again.
BOOL RevertToSelf();
// Releases a logon token; the impersonation it gave stays in force.
BOOL CloseHandle(HANDLE handle);

// The PAM result code of the calling thread's last failed call (0 after a
// success).
DWORD GetLastError();
// The system text of an error code.
QString SysErrorMessage(DWORD code);

// The account the calling thread acts under since its last impersonation;
// empty while it acts as the process. The integration client sends it.
QString ActingUser();

} // namespace rid
