#pragma once
// The screen's connection to the application server. Every dataset of the
// module names it as RemoteServer; its server object carries the providers
// and the late-bound methods.
#include "AppServer.h"

#include <QObject>
#include <memory>

namespace rid {

class SDCOMConnection : public QObject {
    Q_OBJECT
public:
    explicit SDCOMConnection(QObject* parent = nullptr);
    ~SDCOMConnection() override;

    QString ServerGUID;
    QString ServerName;

    // Connects with explicit settings, or from the framework globals written
    // at load (protocol = engine, alias = database, server, user, password).
    void Open(const ConnectionSettings& settings);
    void Open();
    void Close();
    bool Connected() const { return server_ != nullptr; }

    // The server object; raises EDatabaseError when not connected.
    ::rid::AppServer& AppServer();

    // Uses an existing server object (tests, several screens on one server).
    void Attach(std::shared_ptr<::rid::AppServer> server);

private:
    std::shared_ptr<::rid::AppServer> server_;
};

// Settings from the framework globals (load arguments 2 to 6).
ConnectionSettings SettingsFromGlobals();
// The same globals written from settings, as a load would leave them for the
// connection to open with (tests and benchmarks that create the screen
// without loading the module).
void SettingsToGlobals(const ConnectionSettings& settings);

} // namespace rid
