// ridodara-mkdb: creates a fresh RIdOdara database of either engine from the
// built-in schema, optionally with the demo data set (an existing one only
// when told to replace it), or brings an existing one to the current schema
// version; on PostgreSQL it can hand the database to an owner role and grant
// the module's group role what the module needs.
#include "DatabaseOptions.h"
#include "DatabaseRoles.h"
#include "DatabaseSetup.h"
#include "EnvironmentSettings.h"
#include "Exceptions.h"
#include "SchemaCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

// The run has three stages: the options are checked before any database is touched, the database
// work happens inside one try block, and the results are printed at the end. A command line that
// makes no sense, or a password variable that cannot be used, ends with 2. An existing database
// without --replace, or a rid::Exception during the work, ends with 1.
int main(int argc, char** argv)
{
    rid::NameDefaultTimeZone();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ridodara-mkdb"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Crea una base de datos nueva de RIdOdara (PostgreSQL: el usuario necesita CREATEDB), o con --upgrade "
        "lleva una existente a la versión actual del esquema sin perder nada; con --owner y --grant, la entrega "
        "a su rol dueño y concede al rol del módulo solo lo que el módulo usa. Una base que ya existe solo se "
        "reemplaza con --replace."));
    parser.addHelpOption();
    // Supplies the engine, database and password options. The same members are registered with the
    // parser and looked up afterwards, so their names are not repeated here.
    const rid::DatabaseOptions named;
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Servidor PostgreSQL, host[:puerto]."),
                                  QStringLiteral("host[:puerto]"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Usuario PostgreSQL."), QStringLiteral("usuario"));
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Carga también los datos de demostración."));
    const QCommandLineOption owner(QStringLiteral("owner"),
                                   QStringLiteral("PostgreSQL: rol dueño de la base de datos y de sus tablas."),
                                   QStringLiteral("rol"));
    const QCommandLineOption grant(QStringLiteral("grant"),
                                   QStringLiteral("PostgreSQL: rol de grupo que recibe solo los permisos que usa el "
                                                  "módulo (los usuarios de conexión son miembros de él)."),
                                   QStringLiteral("rol"));
    const QCommandLineOption grantsOnly(QStringLiteral("grants-only"),
                                        QStringLiteral("PostgreSQL: no crea la base; solo aplica --owner y --grant a "
                                                       "la base existente."));
    const QCommandLineOption replace(QStringLiteral("replace"),
                                     QStringLiteral("Borra la base de datos que ya exista, con todo lo que tiene, y la "
                                                    "crea de nuevo."));
    const QCommandLineOption upgrade(QStringLiteral("upgrade"),
                                     QStringLiteral("No crea la base: la lleva a la versión actual del esquema, en una "
                                                    "sola transacción, y aplica --owner y --grant."));
    parser.addOptions({named.engine, named.database, host, user, named.passwordEnv, demo, owner, grant, grantsOnly,
                       replace, upgrade});
    // process() ends the program itself on --help and on an unknown option, so the checks below
    // run only on a command line that parsed.
    parser.process(app);

    QTextStream err(stderr);
    // QCommandLineParser has no notion of a required option, so a missing --database has to be
    // caught by hand.
    if (!parser.isSet(named.database)) {
        err << "Falta --database.\n";
        return 2;
    }
    rid::ConnectionSettings settings;
    // Trimmed and lowercased because the comparisons below are exact: "PostgreSQL" has to match
    // "postgresql".
    settings.engine = parser.value(named.engine).trimmed().toLower();
    settings.database = parser.value(named.database);
    // --grants-only counts as a role option even when neither --owner nor --grant comes with it,
    // so it is refused for SQLite too.
    const bool roles = parser.isSet(owner) || parser.isSet(grant) || parser.isSet(grantsOnly);
    if (roles && settings.engine != QLatin1String("postgresql")) {
        err << "--owner, --grant y --grants-only son solo para PostgreSQL.\n";
        return 2;
    }
    // Creating is the default mode; --grants-only and --upgrade both work on a database that is
    // already there. With --upgrade --owner x, for example, create is false, yet the ownership
    // statements are still built and run.
    const bool create = !parser.isSet(grantsOnly) && !parser.isSet(upgrade);
    // Both options act only while creating. They are refused instead of ignored, so that nobody
    // believes a database was replaced or filled when it was not.
    if (!create && (parser.isSet(demo) || parser.isSet(replace))) {
        err << "--grants-only y --upgrade no crean la base de datos: no admiten --demo ni --replace.\n";
        return 2;
    }
    if (parser.isSet(grantsOnly) && parser.isSet(upgrade)) {
        err << "--grants-only y --upgrade no van juntos: --upgrade también aplica --owner y --grant.\n";
        return 2;
    }
    if (settings.engine != QLatin1String("sqlite")) {
        settings.hostPort = parser.value(host);
        settings.user = parser.value(user);
        // The option carries the name of an environment variable, not the password itself, which
        // keeps the password out of the process's command line.
        if (parser.isSet(named.passwordEnv)) {
            try {
                settings.password = rid::PasswordFromVariable(parser.value(named.passwordEnv));
            } catch (const rid::Exception& e) {
                err << e.Message() << "\n";
                return 2;
            }
        }
    }

    QTextStream out(stdout);
    // Set by --upgrade alone, and read below only in that mode.
    int upgradedFrom = 0;
    try {
        // With --replace the look at what exists is skipped and CreateDatabase is called directly.
        // Without it, a database that is found stops the run before anything is written, and the
        // message shows how much it holds.
        if (create && !parser.isSet(replace)) {
            if (const auto existing = rid::FindExisting(settings)) {
                // A count that is absent prints as "?", so that it is not mistaken for 0.
                const auto count = [](const std::optional<int>& n) {
                    return n ? QString::number(*n) : QStringLiteral("?");
                };
                err << "La base de datos " << settings.database << " ya existe ("
                    << count(existing->requests) << " solicitudes, " << count(existing->decisions)
                    << " decisiones registradas): no se cambió nada. Para borrarla con todo lo que tiene y crearla "
                       "de nuevo, use --replace; para llevarla a la versión actual sin perder nada, --upgrade.\n";
                return 1;
            }
        }
        // Creation comes first because ownership and grants need the tables to exist. It is a call
        // of its own, separate from the role statements, so an error in those comes after the
        // database was created; --grants-only can then apply the roles alone.
        if (create)
            rid::CreateDatabase(settings, parser.isSet(demo));
        // Ownership and grants in one transaction (with the upgrade's steps,
        // when upgrading): a refused one leaves none.
        QStringList statements;
        // The schema script tells which tables and functions have to change owner. Ownership goes
        // into the list ahead of the grants.
        if (parser.isSet(owner))
            statements << rid::mkdb::OwnershipStatements(settings.database, parser.value(owner),
                                                         rid::SchemaScript(settings.engine));
        if (parser.isSet(grant))
            statements << rid::mkdb::GrantStatements(settings.database, parser.value(grant), rid::GrantsScript());
        // The upgrade takes the list even when it is empty, as it has steps of its own. Without
        // --upgrade an empty list runs nothing, which is the case of a plain creation with no role
        // options.
        if (parser.isSet(upgrade))
            upgradedFrom = rid::UpgradeDatabase(settings, statements);
        else if (!statements.isEmpty())
            rid::RunStatements(settings, statements);
    } catch (const rid::Exception& e) {
        err << e.Message() << "\n";
        return 1;
    }
    // Reached only when all the work succeeded, since each failure above has returned; so none of
    // these lines reports something that was not done.
    if (create)
        out << "Base de datos creada: " << settings.database
            << (parser.isSet(demo) ? " (con datos de demostración)" : "") << "\n";
    if (parser.isSet(upgrade)) {
        // UpgradeDatabase returns the version it found. If that equals kSchemaVersion there was no
        // step to take; a database found at 3 with kSchemaVersion at 4 is reported as going from 3
        // to 4. Any --owner and --grant were passed along in both cases.
        if (upgradedFrom == rid::kSchemaVersion)
            out << "La base de datos " << settings.database << " ya tenía la versión " << rid::kSchemaVersion
                << " del esquema.\n";
        else
            out << "Base de datos " << settings.database << " actualizada de la versión " << upgradedFrom
                << " a la " << rid::kSchemaVersion << " del esquema.\n";
    }
    if (parser.isSet(owner))
        out << "Dueño: " << parser.value(owner) << "\n";
    if (parser.isSet(grant))
        out << "Permisos del módulo concedidos a: " << parser.value(grant) << "\n";
    return 0;
}
