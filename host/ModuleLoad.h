#pragma once
// The module's load and unload, as the entry points run them; the tests of
// the whole module load it through the same functions in their own process.
#include "DCorreos.h"
#include "IntegracionFolder.h"
#include "IntegrationSettings.h"
#include "Logon.h"
#include "SmtpSettings.h"
#include "SqlDialect.h"

#include <QProcessEnvironment>
#include <QString>
#include <cstdint>

namespace rid::module {

// Constants only: mapping the library runs no code of the module's own.
inline constexpr char16_t kServerGUID[] = u"{1F350CC1-6404-4C12-8D7D-8CB77931C84E}";
inline constexpr char16_t kServerName[] = u"ZNmTeben.ZNmTebenDmr";
// Texts of the getServer functions; the W forms hand out these addresses,
// valid while the library is mapped.
inline constexpr char16_t kServerGUIDNet[] = u"{738C3DD9-1F20-4850-86C5-38FD7DC0E4FF}";
inline constexpr char16_t kServerNameNet[] = u"ZNmTebenBD.ZNmTeben";
inline constexpr char16_t kPublicKeyToken[] = u"4f07b3e1c85d6e92";

// The load arguments as the module's own copies (the first, a machine word,
// is not used).
struct LoadArguments {
    QString protocolo, aliasCnx, parSrv, parUsu, parPas, parEmp, parHpv, version;
};

// The workstation's settings, one object per concern. A load keeps each for
// the parts that need it (rid::LoadedSettings) until the unload.
struct WorkstationSettings {
    rid::integration::ClientSettings client;
    rid::IntegracionFolderSettings folder;
    rid::TLogonSettings logon;
    TIdSmtpSettings smtp;
    TCorreoSettings mail;
    rid::DatabaseWaits databaseWaits;
    rid::DatabaseTls databaseTls;

    // Never raises: a value that is not valid is said where it is used.
    static WorkstationSettings FromEnvironment(const QProcessEnvironment& environment);
};

// Releases what a previous load made, keeps the workstation's settings,
// stores the arguments in the framework's globals (the filter split into its
// items when tokenize) and creates the request data module, the mail data
// module, the review form and the credential dialog; returns the review
// form's window id. Raises what their creation raises.
uintptr_t Load(const LoadArguments& arguments, bool tokenize, const WorkstationSettings& settings);
// The same with the settings of the host process's environment, as the entry
// points load the module.
uintptr_t Load(const LoadArguments& arguments, bool tokenize);

// Closes and frees the four objects, in the reverse order, and forgets the
// settings. Does nothing when nothing is loaded.
void Unload();

} // namespace rid::module
