#pragma once
// The accounts and PAM services every logon test runs against.
#include <QString>

namespace ridtest::pam {

inline const QString kService = QStringLiteral("ridodara");        // the module's default
inline const QString kDenyService = QStringLiteral("ridodeny");    // account stack: pam_deny
inline const QString kUser = QStringLiteral("ana");
inline const QString kPassword = QStringLiteral("Secreta1");
inline const QString kDomain = QStringLiteral("VALDORIAN");
inline const QString kDomainPasswordBackslash = QStringLiteral("Dominio1"); // VALDORIAN\ana
inline const QString kDomainPasswordAt = QStringLiteral("Dominio2");        // ana@VALDORIAN
inline const QString kOtherServiceUser = QStringLiteral("luis");  // admitted to another service only
inline const QString kOtherServicePassword = QStringLiteral("Clave2");

} // namespace ridtest::pam
