// The SMTP client's settings as the environment gives them, and put on a
// client and its TLS layer.
#include "Exceptions.h"
#include "IdSMTP.h"
#include "IdSSLOpenSSL.h"
#include "SmtpSettings.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The member defaults are the values expected from an empty environment, so a row names only what
// differs from them.
struct SettingsCase {
    const char* name = "";
    std::map<QString, QString> environment = {};
    QString rootCertFile = {};
    int connectTimeout = 10000;
    int readTimeout = 30000;
    // Empty means the settings are valid; otherwise it is the exact text expected both in Problem
    // and in the exception.
    QString problem = {};
};

// Found by GoogleTest through the argument's namespace; it prints the case's name in place of a
// dump of its bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// The environment gives seconds and the client takes milliseconds: " 7 " is trimmed and becomes
// 7000. 3601 is the first value above the allowed range.
const SettingsCase kCases[] = {
    {.name = "Defaults"},
    {.name = "AllSet",
     .environment = {{"RIDODARA_SMTP_CAFILE", "/etc/ridodara/ca.pem"},
                     {"RIDODARA_SMTP_CONNECT_TIMEOUT", "5"},
                     {"RIDODARA_SMTP_TIMEOUT", " 7 "}},
     .rootCertFile = "/etc/ridodara/ca.pem",
     .connectTimeout = 5000,
     .readTimeout = 7000},
    {.name = "EmptyIsTheDefault",
     .environment = {{"RIDODARA_SMTP_CONNECT_TIMEOUT", ""}, {"RIDODARA_SMTP_TIMEOUT", ""}}},
    {.name = "ConnectNotSeconds",
     .environment = {{"RIDODARA_SMTP_CONNECT_TIMEOUT", "diez"}},
     .problem = "El valor de RIDODARA_SMTP_CONNECT_TIMEOUT no es válido: «diez»; debe ser un número entero de "
                "segundos entre 1 y 3600."},
    {.name = "ReadAboveAnHour",
     .environment = {{"RIDODARA_SMTP_TIMEOUT", "3601"}},
     .problem = "El valor de RIDODARA_SMTP_TIMEOUT no es válido: «3601»; debe ser un número entero de "
                "segundos entre 1 y 3600."},
};

class SmtpSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(SmtpSettings, ReadWithoutRaisingAndPutOnTheClient)
{
    const SettingsCase& c = GetParam();
    QProcessEnvironment environment;
    for (const auto& [name, value] : c.environment)
        environment.insert(name, value);
    // A bad value does not raise here; it is kept in Problem and raised only by ApplyTo.
    const TIdSmtpSettings settings = TIdSmtpSettings::FromEnvironment(environment);
    EXPECT_EQ(settings.Problem, c.problem);

    TIdSMTP smtp;
    // 1 is a marker that no row expects, so it shows whether ApplyTo wrote the time-outs.
    smtp.ConnectTimeout = smtp.ReadTimeout = 1;
    TIdSSLIOHandlerSocketOpenSSL ssl;
    ssl.SSLOptions.RootCertFile = QStringLiteral("sin-cambiar");
    if (!c.problem.isEmpty()) {
        try {
            settings.ApplyTo(smtp, ssl);
            FAIL() << "a setting that is not valid must not reach the client";
        } catch (const rid::Exception& e) {
            EXPECT_EQ(e.Message(), c.problem);
        }
        // In the ReadAboveAnHour row the connect time-out is valid, yet it must stay at 1: one bad
        // value holds back the others too.
        EXPECT_EQ(smtp.ConnectTimeout, 1);
        EXPECT_EQ(ssl.SSLOptions.RootCertFile, QStringLiteral("sin-cambiar"));
        return;
    }
    settings.ApplyTo(smtp, ssl);
    EXPECT_EQ(smtp.ConnectTimeout, c.connectTimeout);
    EXPECT_EQ(smtp.ReadTimeout, c.readTimeout);
    // In the Defaults row this is empty, so ApplyTo must overwrite the marker even when no file is
    // configured.
    EXPECT_EQ(ssl.SSLOptions.RootCertFile, c.rootCertFile);
}

INSTANTIATE_TEST_SUITE_P(Environment, SmtpSettings, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

} // namespace
