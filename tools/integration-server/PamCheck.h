#pragma once
// Checks a user's password with the OS logon layer (PAM, service from
// RIDODARA_PAM_SERVICE).
#include <QString>

bool PasswordAccepted(const QString& user, const QString& password);
