#pragma once
// A Qt SQL connection of its own name, set up from the engine's dialect
// (driver, file or servers, login, TLS) and taken out of Qt's registry when
// it goes, on every path, also when setting it up or opening it fails.
#include "AppServer.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>

namespace rid {

class SqlDialect;

class ScopedConnection {
public:
    // What runs once the connection is open.
    enum class Session {
        Module,  // the dialect's session set-up, as the module's server has it
        Plain,   // nothing: the engine as it comes (tests, benchmarks)
    };

    // Registers and sets up the connection, named purpose_N; does not open it.
    // EDatabaseError when the driver is missing or a setting is not valid.
    ScopedConnection(const SqlDialect& dialect, const ConnectionSettings& settings,
                     const QString& purpose = QStringLiteral("rid"));
    // The engine's dialect, made here from settings.engine.
    explicit ScopedConnection(const ConnectionSettings& settings, const QString& purpose = QStringLiteral("rid"));
    // Closes and removes it; no copy of Database() may outlive it.
    ~ScopedConnection();
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    // Opens it (again, when it was closed): EDatabaseError "No fue posible
    // conectarse con la base de datos …" with the database's reason.
    void Open(Session session = Session::Module);
    QSqlDatabase Database() const { return QSqlDatabase::database(name_, false); }
    const QString& Name() const { return name_; }

private:
    void setUp(const SqlDialect& dialect);

    std::unique_ptr<SqlDialect> ownDialect_;
    const SqlDialect* dialect_ = nullptr;
    ConnectionSettings settings_;
    QString name_;
};

} // namespace rid
