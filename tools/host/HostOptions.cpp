/*
 * Turns the host program's command line into a HostOptions value, and works out the defaults that
 * depend on the machine: the demo database path and the module to load. Parsing ends in one of two
 * ways: a filled structure, or no value plus an exit code for the caller to end with, the text
 * having been printed already. HasOption stands apart from the parser and reads the raw argv, so
 * it also works before any Qt application object exists.
 */
#include "HostOptions.h"

#include "DatabaseOptions.h"
#include "Exceptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

// The option is given with its dashes. The character after the matched prefix must end the
// argument or be '=', so "--wide" matches "--wide" and "--wide=x" but not "--wider". Reading
// argv[i][n] stays in bounds because the first n characters have already matched.
bool HasOption(int argc, char** argv, const char* option)
{
    const size_t n = std::strlen(option);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], option, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '='))
            return true;
    return false;
}

// An unset and an empty XDG_DATA_HOME count the same, and both fall back to .local/share in the
// home folder. Only the path is built here; no folder or file is created.
QString DefaultDemoDatabase()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/ridodara/demo.sqlite");
}

namespace {

// The module next to the program (an installed layout), else the one the
// build made.
QString DefaultModule()
{
    // applicationDirPath needs a live QCoreApplication, so ParseHostOptions must run after one is
    // constructed.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/libRIdOdara.so");
    return QFileInfo::exists(beside) ? beside : QStringLiteral(RIDODARA_BUILD_MODULE);
}

} // namespace

// Writes exitCode only when it returns nullopt: 0 after help, 2 after a bad command line or a
// password that can't be read. On success the caller's value is left as it was.
std::optional<HostOptions> ParseHostOptions(const QStringList& arguments, int& exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Carga el módulo RIdOdara (libRIdOdara.so) como lo hace la suite e incrusta su ventana.\n"
        "La contraseña nunca va en la línea de órdenes: se lee de la variable de entorno que nombra "
        "--password-env."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Muestra esta ayuda."));
    const QCommandLineOption module(QStringLiteral("module"),
                                    QStringLiteral("Ruta del módulo (por omisión, junto al programa o el de la compilación)."),
                                    QStringLiteral("ruta"), DefaultModule());
    const QCommandLineOption wide(QStringLiteral("wide"),
                                  QStringLiteral("Carga con ZOpLoadDllW (cadenas terminadas en nulo) en vez de ZOpLoadDll."));
    const rid::DatabaseOptions named(DefaultDemoDatabase());
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Servidor PostgreSQL, host[:puerto]."),
                                    QStringLiteral("servidor"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Código del usuario que inicia sesión."),
                                  QStringLiteral("usuario"), QStringLiteral("RRHH01"));
    const QCommandLineOption company(QStringLiteral("company"), QStringLiteral("Código de la empresa inicial."),
                                     QStringLiteral("empresa"), QStringLiteral("1"));
    const QCommandLineOption filter(QStringLiteral("filter"), QStringLiteral("Parámetro de filtro del anfitrión."),
                                    QStringLiteral("filtro"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Versión y fecha del cliente, \"versión;fecha\"."),
                                     QStringLiteral("versión;fecha"),
                                     QStringLiteral("1.0;") + QDate::currentDate().toString(Qt::ISODate));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Dibuja la ventana sin pantalla, la guarda como PNG y termina."),
                                        QStringLiteral("archivo"));
    parser.addOptions({help, module, wide, named.engine, named.database, server, user, named.passwordEnv, company,
                       filter, version, screenshot});

    // parse() reports errors through its result, where process() would end the program itself. It
    // comes before the help check, so --help next to an unknown option is still an error with code
    // 2.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        exitCode = 2;
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        exitCode = 0;
        return std::nullopt;
    }
    // Catches stray words, such as the "true" in "--wide true", since that option takes no value.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Argumento no reconocido: %s\n", qPrintable(parser.positionalArguments().first()));
        exitCode = 2;
        return std::nullopt;
    }

    HostOptions o;
    o.module = parser.value(module);
    o.wide = parser.isSet(wide);
    o.engine = parser.value(named.engine);
    o.database = parser.value(named.database);
    // Server, filter and screenshot have no default, so they come out empty when not given.
    o.server = parser.value(server);
    o.user = parser.value(user);
    o.company = parser.value(company);
    o.filter = parser.value(filter);
    o.version = parser.value(version);
    o.screenshot = parser.value(screenshot);
    if (parser.isSet(named.passwordEnv)) {
        const QString variable = parser.value(named.passwordEnv);
        try {
            o.password = rid::PasswordFromVariable(variable);
        } catch (const rid::Exception& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
            exitCode = 2;
            return std::nullopt;
        }
        // Programs the module starts (the attachment viewer) need not see it.
        qunsetenv(variable.toLocal8Bit().constData());
    }
    return o;
}
