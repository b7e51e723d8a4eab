#pragma once
// What the authentication (PAM) and communication (libcurl) libraries say in
// English, given to the clerk in Spanish. The boxes keep the original text in
// their details (rid::SetTextTranslator).
#include <QString>

// The text with each library phrase it holds in Spanish, and without the
// libraries' own English remarks in parentheses; unchanged when it
// holds none.
QString TextoEnEspanol(const QString& texto);
