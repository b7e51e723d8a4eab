// The logon layer against real PAM (pam_wrapper + pam_matrix).
#include "Exceptions.h"
#include "Logon.h"
#include "PamAccounts.h"
#include "TestSupport.h"

#include <security/pam_appl.h>

#include <QByteArray>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

using namespace ridtest::pam;

namespace {

// Each member has a default, so a case names only what it changes, in the order of declaration as
// designated initializers require. The optionals keep "not set" apart from "empty": an absent
// domain is passed as a null pointer, an empty one as an empty string.
struct LogonCase {
    const char* name = "";
    std::optional<QString> service = std::nullopt;  // RIDODARA_PAM_SERVICE; nullopt: the default
    std::optional<QString> format = std::nullopt;   // RIDODARA_PAM_DOMAIN_FORMAT; nullopt: the default
    QString user = {};
    std::optional<QString> domain = std::nullopt;   // nullopt: no domain (null pointer)
    QString password = {};
    int code = 0;                                   // PAM result: 0 logs on
    QString actingUser = {};                        // after impersonation, when it logs on
};

// The cases differ from RightPassword in few fields, so a changed result points to its cause. That
// first case passes a domain but acts as the bare kUser, which fixes the default format as one
// that leaves the domain out. With "backslash" the account becomes kDomain, a backslash and kUser,
// which has its own password; kPassword then fails. An empty account gives PAM_USER_UNKNOWN while
// an unknown one gives PAM_AUTH_ERR, which tells the two paths apart.
const LogonCase kCases[] = {
    {.name = "RightPassword", .user = kUser, .domain = kDomain, .password = kPassword, .code = PAM_SUCCESS,
     .actingUser = kUser},
    {.name = "WrongPassword", .user = kUser, .domain = kDomain, .password = QStringLiteral("mala"),
     .code = PAM_AUTH_ERR},
    {.name = "UnknownAccount", .user = QStringLiteral("nadie"), .domain = kDomain, .password = kPassword,
     .code = PAM_AUTH_ERR},
    {.name = "EmptyPassword", .user = kUser, .domain = kDomain, .password = QString(), .code = PAM_AUTH_ERR},
    {.name = "EmptyAccountNeverReachesPam", .user = QString(), .domain = kDomain, .password = kPassword,
     .code = PAM_USER_UNKNOWN},
    {.name = "AccountNotAdmittedToService", .user = kOtherServiceUser, .domain = kDomain,
     .password = kOtherServicePassword, .code = PAM_PERM_DENIED},
    {.name = "AccountStackDenies", .service = kDenyService, .user = kUser, .domain = kDomain, .password = kPassword,
     .code = PAM_AUTH_ERR},
    {.name = "ServiceIsASetting", .service = QStringLiteral("sin-servicio"), .user = kUser, .domain = kDomain,
     .password = kPassword, .code = PAM_AUTH_ERR},
    {.name = "DomainBackslash", .service = kService, .format = QStringLiteral("backslash"), .user = kUser,
     .domain = kDomain, .password = kDomainPasswordBackslash, .code = PAM_SUCCESS,
     .actingUser = kDomain + QLatin1Char('\\') + kUser},
    {.name = "DomainAt", .service = kService, .format = QStringLiteral("at"), .user = kUser, .domain = kDomain,
     .password = kDomainPasswordAt, .code = PAM_SUCCESS, .actingUser = kUser + QLatin1Char('@') + kDomain},
    {.name = "DomainBackslashNeedsTheDomainPassword", .service = kService, .format = QStringLiteral("backslash"),
     .user = kUser, .domain = kDomain, .password = kPassword, .code = PAM_AUTH_ERR},
    {.name = "NoDomainLeavesAccountAlone", .service = kService, .format = QStringLiteral("backslash"), .user = kUser,
     .domain = std::nullopt, .password = kPassword, .code = PAM_SUCCESS, .actingUser = kUser},
    {.name = "EmptyDomainLeavesAccountAlone", .service = kService, .format = QStringLiteral("at"), .user = kUser,
     .domain = QString(), .password = kPassword, .code = PAM_SUCCESS, .actingUser = kUser},
};

void PrintTo(const LogonCase& c, std::ostream* os) { *os << c.name; }

class LogonTest : public testing::TestWithParam<LogonCase> {
protected:
    // Impersonation stays with the thread, and gtest runs these cases one after another on the
    // same one. Reverting here also covers a case that stopped at a failed assertion.
    void TearDown() override { rid::RevertToSelf(); }
};

TEST_P(LogonTest, LogsOnAndImpersonates)
{
    const LogonCase& c = GetParam();
    // Starts empty instead of copying the process environment, so variables set on the machine
    // cannot change a case.
    QProcessEnvironment environment;
    if (c.service)
        environment.insert(QStringLiteral("RIDODARA_PAM_SERVICE"), *c.service);
    if (c.format)
        environment.insert(QStringLiteral("RIDODARA_PAM_DOMAIN_FORMAT"), *c.format);
    const rid::TLogonSettings settings = rid::TLogonSettings::FromEnvironment(environment);
    // The wide strings are named locals because the call below receives pointers into them.
    const std::wstring user = c.user.toStdWString();
    // An absent domain becomes an empty string here only so that there is a buffer; whether a null
    // pointer is passed is decided from c.domain in the call.
    const std::wstring domain = c.domain.value_or(QString()).toStdWString();
    const std::wstring password = c.password.toStdWString();

    // A non-null start value, so that the null check after a failed logon proves the call cleared
    // the token and did not merely leave it alone.
    rid::HANDLE token = reinterpret_cast<rid::HANDLE>(1);
    const rid::BOOL ok = rid::LogonUserW(user.c_str(), c.domain ? domain.c_str() : nullptr, password.c_str(),
                                         rid::LOGON32_LOGON_INTERACTIVE, rid::LOGON32_PROVIDER_DEFAULT, &token,
                                         settings);
    // Checked first, before another call can replace the last error. It is the PAM result itself,
    // and 0 on success.
    ASSERT_EQ(rid::GetLastError(), rid::DWORD(c.code));
    if (c.code != PAM_SUCCESS) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(token, nullptr);
        // The text for the user must be PAM's own wording for the code.
        EXPECT_EQ(rid::SysErrorMessage(rid::GetLastError()), QString::fromUtf8(pam_strerror(nullptr, c.code)));
        EXPECT_TRUE(rid::ActingUser().isEmpty());
        return;
    }
    ASSERT_TRUE(ok);
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(rid::ActingUser().isEmpty()) << "the logon alone does not impersonate";
    EXPECT_TRUE(rid::ImpersonateLoggedOnUser(token));
    EXPECT_EQ(rid::ActingUser(), c.actingUser);
    EXPECT_TRUE(rid::CloseHandle(token));
    EXPECT_EQ(rid::ActingUser(), c.actingUser) << "releasing the token keeps the impersonation";
}

INSTANTIATE_TEST_SUITE_P(Pam, LogonTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LogonCase>& info) { return info.param.name; });

// Logs on the plain account with no domain. A failure is recorded without stopping the caller,
// which then receives whatever token the call left.
rid::HANDLE logOn(const rid::TLogonSettings& settings = {})
{
    const std::wstring user = kUser.toStdWString(), password = kPassword.toStdWString();
    rid::HANDLE token = nullptr;
    EXPECT_TRUE(rid::LogonUserW(user.c_str(), nullptr, password.c_str(), rid::LOGON32_LOGON_INTERACTIVE,
                                rid::LOGON32_PROVIDER_DEFAULT, &token, settings));
    return token;
}

// The variable still holds the old value after the release, so these calls show that a stale
// handle is recognised, both for impersonation and for a second release.
TEST(LogonToken, ReleasedTokenIsRefused)
{
    rid::HANDLE token = logOn();
    ASSERT_TRUE(rid::CloseHandle(token));
    EXPECT_FALSE(rid::ImpersonateLoggedOnUser(token));
    EXPECT_NE(rid::GetLastError(), 0u);
    EXPECT_FALSE(rid::CloseHandle(token));
    EXPECT_TRUE(rid::ActingUser().isEmpty());
}

TEST(LogonToken, ImpersonationIsTheCallingThreadsOnly)
{
    rid::HANDLE token = logOn();
    ASSERT_TRUE(rid::ImpersonateLoggedOnUser(token));
    rid::CloseHandle(token);
    // Starts as a visible mark, so an empty value afterwards proves that the other thread ran and
    // found no acting user.
    QString seenElsewhere = QStringLiteral("?");
    // Joined before the result is read, so the two threads never touch the string at the same
    // time.
    std::thread([&] { seenElsewhere = rid::ActingUser(); }).join();
    EXPECT_TRUE(seenElsewhere.isEmpty());
    EXPECT_EQ(rid::ActingUser(), kUser);
    // This test has no fixture to revert for it; without this line later tests on the thread would
    // start out impersonating.
    rid::RevertToSelf();
    EXPECT_TRUE(rid::ActingUser().isEmpty());
}

TEST(LogonSettings, UnknownDomainFormatIsReported)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("RIDODARA_PAM_DOMAIN_FORMAT"), QStringLiteral("slash"));
    try {
        // Both reading the settings and logging on lie inside the try, so the test accepts the
        // exception from either step. logOn passes no domain, so the bad value must be reported
        // even when there is no domain to format.
        logOn(rid::TLogonSettings::FromEnvironment(environment));
        FAIL() << "an unknown format must not log on";
    } catch (const rid::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("El valor \"slash\" de RIDODARA_PAM_DOMAIN_FORMAT no es válido; "
                                              "use none, backslash o at."));
    }
}

} // namespace
