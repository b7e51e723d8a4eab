#pragma once
// Checks a user's password through PAM (authentication and account) with
// the server's service name.
#include <QString>

bool PamAccepts(const QString& service, const QString& user, const QString& password);
