#include "PamCheck.h"

#include <QMutex>
#include <string>

bool PasswordAccepted(const rid::TLogonSettings& settings, const QString& user, const QString& password)
{
    if (user.isEmpty() || password.isEmpty() || user.contains(QChar(0)) || password.contains(QChar(0)))
        return false;
    // Requests are served on several threads; the layer and some PAM modules
    // expect one at a time.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    const std::wstring account = user.toStdWString();
    std::wstring secret = password.toStdWString();
    rid::HANDLE token = nullptr;
    const bool accepted = rid::LogonUserW(account.c_str(), nullptr, secret.c_str(), rid::LOGON32_LOGON_INTERACTIVE,
                                          rid::LOGON32_PROVIDER_DEFAULT, &token, settings) == rid::TRUE;
    std::fill(secret.begin(), secret.end(), L'\0');
    if (token)
        rid::CloseHandle(token);
    return accepted;
}
