#include "DatabaseSetup.h"

#include "Exceptions.h"
#include "ScopedConnection.h"
#include "ScopedTransaction.h"
#include "SqlDialect.h"
#include "SqlText.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace rid {

namespace {

QString readResource(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("No se encontró el guion de base de datos %1.").arg(path));
    return QString::fromUtf8(f.readAll());
}

// A short connection of its own for the set-up steps.
class SetupConnection {
public:
    SetupConnection(const SqlDialect& dialect, const ConnectionSettings& settings)
        : dialect_(dialect), connection_(dialect, settings, QStringLiteral("rid_setup"))
    {
        connection_.Open();
    }

    void Exec(const QString& statement)
    {
        QSqlQuery q(connection_.Database());
        if (!q.exec(statement))
            throw EDatabaseError(QStringLiteral("Error ejecutando \"%1\": %2")
                                     .arg(statement.left(80).simplified(), DatabaseMessage(q.lastError())));
    }

    void RunInTransaction(const QStringList& statements)
    {
        SqlTransactionControl control(connection_.Database(), dialect_);
        ScopedTransaction transaction(control);
        for (const QString& s : statements)
            Exec(s);
        if (!transaction.commit())
            throw EDatabaseError(transaction.Error());
    }

private:
    const SqlDialect& dialect_;
    ScopedConnection connection_;
};

void recreateSqlite(const ConnectionSettings& settings)
{
    if (settings.database.isEmpty())
        throw EDatabaseError(QStringLiteral("Falta la ruta del archivo de base de datos."));
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString path = settings.database + suffix;
        if (QFile::exists(path) && !QFile::remove(path))
            throw EDatabaseError(QStringLiteral("No se pudo reemplazar el archivo %1.").arg(path));
    }
}

void recreatePostgres(const SqlDialect& dialect, const ConnectionSettings& settings)
{
    // The name is written into the statement, so only plain names are taken.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!plain.match(settings.database).hasMatch())
        throw EDatabaseError(QStringLiteral("Nombre de base de datos no válido: '%1'.").arg(settings.database));
    if (settings.database.compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0)
        throw EDatabaseError(QStringLiteral("No se puede reemplazar la base de datos postgres."));
    ConnectionSettings maintenance = settings;
    maintenance.database = QStringLiteral("postgres");
    SetupConnection admin(dialect, maintenance);
    admin.Exec(QStringLiteral("SET client_min_messages = warning"));
    admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(settings.database));
    admin.Exec(QStringLiteral("CREATE DATABASE \"%1\" ENCODING 'UTF8' TEMPLATE template0").arg(settings.database));
}

} // namespace

QString SchemaScript(const QString& engine) { return readResource(SqlDialect::ForEngine(engine)->SchemaResource()); }

QString DemoDataScript() { return readResource(QStringLiteral(":/db/demo-data.sql")); }

void RunScript(const ConnectionSettings& settings, const QString& script)
{
    const auto dialect = SqlDialect::ForEngine(settings.engine);
    SetupConnection db(*dialect, settings);
    db.RunInTransaction(SplitScript(script));
}

void CreateDatabase(const ConnectionSettings& settings, bool withDemo)
{
    const auto dialect = SqlDialect::ForEngine(settings.engine);
    if (dialect->Engine() == QLatin1String("sqlite"))
        recreateSqlite(settings);
    else
        recreatePostgres(*dialect, settings);

    QStringList statements = SplitScript(readResource(dialect->SchemaResource()));
    if (withDemo)
        statements += SplitScript(DemoDataScript());
    SetupConnection db(*dialect, settings);
    db.RunInTransaction(statements);
}

} // namespace rid
