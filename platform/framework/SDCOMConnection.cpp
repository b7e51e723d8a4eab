/*
 * Holds the shared server object that Open creates or Attach supplies, and copies connection
 * settings to and from the process-wide globals that the Open without arguments reads.
 */
#include "SDCOMConnection.h"

#include "Exceptions.h"
#include "Ugnnorma.h"

namespace rid {

SDCOMConnection::SDCOMConnection(QObject* parent) : QObject(parent) {}

SDCOMConnection::~SDCOMConnection() = default;

// If CreateAppServer throws, the assignment does not happen and the previous server stays in
// place.
void SDCOMConnection::Open(const ConnectionSettings& settings) { server_ = CreateAppServer(settings); }

void SDCOMConnection::Open() { Open(SettingsFromGlobals()); }

// Gives up this connection's share only; the server object lives on while another holder keeps the
// pointer.
void SDCOMConnection::Close() { server_.reset(); }

::rid::AppServer& SDCOMConnection::AppServer()
{
    if (!server_)
        throw EDatabaseError(QStringLiteral("No hay conexión con el servidor de aplicaciones."));
    return *server_;
}

void SDCOMConnection::Attach(std::shared_ptr<::rid::AppServer> server) { server_ = std::move(server); }

ConnectionSettings SettingsFromGlobals()
{
    ConnectionSettings s;
    // Only the engine is normalised, so " ABC " becomes "abc"; the other four values are copied
    // with any spaces they carry.
    s.engine = Ugnnorma::gStProtocolo.trimmed().toLower();
    s.database = Ugnnorma::gStAliasCnx;
    s.hostPort = Ugnnorma::gStParSrv;
    s.user = Ugnnorma::gStParUsu;
    s.password = Ugnnorma::gStParPas;
    return s;
}

void SettingsToGlobals(const ConnectionSettings& settings)
{
    Ugnnorma::gStProtocolo = settings.engine;
    Ugnnorma::gStAliasCnx = settings.database;
    Ugnnorma::gStParSrv = settings.hostPort;
    Ugnnorma::gStParUsu = settings.user;
    Ugnnorma::gStParPas = settings.password;
}

} // namespace rid
