// Runs the logon tests under pam_wrapper with the accounts of PamAccounts.h.
#include "PamAccounts.h"
#include "PamWrapper.h"
#include "TestProgram.h"

#include <QApplication>
#include <gtest/gtest.h>

// Takes one of two paths: with the wrapper not yet active it only registers accounts and services
// and returns the wrapped run's result; with it active it runs the tests.
int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    using namespace ridtest::pam;
    if (!ridtest::PamWrapper::Active()) {
        ridtest::PamWrapper pam;
        pam.AddAccount(kUser, kPassword, kService);
        pam.AddAccount(kUser, kPassword, kDenyService);
        pam.AddAccount(kDomain + QLatin1Char('\\') + kUser, kDomainPasswordBackslash, kService);
        pam.AddAccount(kUser + QLatin1Char('@') + kDomain, kDomainPasswordAt, kService);
        pam.AddAccount(kOtherServiceUser, kOtherServicePassword, QStringLiteral("otro"));
        pam.AddMatrixService(kService);
        // Passwords are checked as usual here, but the account stage then denies everyone, so even
        // a right password fails.
        pam.AddService(kDenyService, {QStringLiteral("auth required @MATRIX@"),
                                      QStringLiteral("account required pam_deny.so")});
        return ridtest::RunUnderPamWrapper(argc, argv, pam);
    }
    // Must precede QApplication, which reads the variable when constructed; a value already set
    // wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return rid::test::RunAllTests(argc, argv);
}
