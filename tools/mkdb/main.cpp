// ridodara-mkdb: creates a fresh RIdOdara database of either engine from the
// built-in schema, optionally with the demo data set.
#include "DatabaseSetup.h"
#include "Exceptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ridodara-mkdb"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Crea una base de datos nueva de RIdOdara (SQLite: reemplaza el archivo; PostgreSQL: "
        "borra y crea la base de datos, el usuario necesita CREATEDB)."));
    parser.addHelpOption();
    const QCommandLineOption engine(QStringLiteral("engine"), QStringLiteral("Motor: sqlite o postgresql."),
                                    QStringLiteral("motor"), QStringLiteral("sqlite"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Archivo SQLite o nombre de la base PostgreSQL."),
                                      QStringLiteral("ruta|nombre"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Servidor PostgreSQL, host[:puerto]."),
                                  QStringLiteral("host[:puerto]"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Usuario PostgreSQL."), QStringLiteral("usuario"));
    const QCommandLineOption passwordEnv(QStringLiteral("password-env"),
                                         QStringLiteral("Variable de entorno que tiene la contraseña."),
                                         QStringLiteral("variable"));
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Carga también los datos de demostración."));
    parser.addOptions({engine, database, host, user, passwordEnv, demo});
    parser.process(app);

    QTextStream err(stderr);
    if (!parser.isSet(database)) {
        err << "Falta --database.\n";
        return 2;
    }
    rid::ConnectionSettings settings;
    settings.engine = parser.value(engine).trimmed().toLower();
    settings.database = parser.value(database);
    if (settings.engine != QLatin1String("sqlite")) {
        settings.hostPort = parser.value(host);
        settings.user = parser.value(user);
        if (parser.isSet(passwordEnv)) {
            const QByteArray name = parser.value(passwordEnv).toLocal8Bit();
            if (!qEnvironmentVariableIsSet(name.constData())) {
                err << "La variable de entorno " << parser.value(passwordEnv) << " no está definida.\n";
                return 2;
            }
            settings.password = qEnvironmentVariable(name.constData());
        }
    }

    try {
        rid::CreateDatabase(settings, parser.isSet(demo));
    } catch (const rid::Exception& e) {
        err << e.Message() << "\n";
        return 1;
    }
    QTextStream(stdout) << "Base de datos creada: " << settings.database
                        << (parser.isSet(demo) ? " (con datos de demostración)" : "") << "\n";
    return 0;
}
