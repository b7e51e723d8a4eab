#pragma once
// Checks a user's password with the OS logon layer (PAM, under the service
// and domain format of the settings).
#include "Logon.h"

#include <QString>

bool PasswordAccepted(const rid::TLogonSettings& settings, const QString& user, const QString& password);
