/*
 * Reads whole numbers from environment variables and checks them against a range; the public
 * readers differ in unit, upper limit and treatment of the fallback. A value that is present but
 * malformed or out of range raises an Exception, while an unset or blank one gives the fallback
 * unchecked. The time zone is named through the same process environment.
 */
#include "EnvironmentSettings.h"

#include "Exceptions.h"

#include <QFile>

namespace rid {

namespace {

qint64 wholeNumber(const QProcessEnvironment& environment, const char* variable, qint64 fallback, qint64 maximum,
                   const QString& unit)
{
    const QString text = environment.value(QString::fromLatin1(variable)).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > maximum)
        throw Exception(QStringLiteral("El valor de %1 no es válido: «%2»; debe ser un número entero de %3 entre 1 y %4.")
                            .arg(QString::fromLatin1(variable), text, unit)
                            .arg(maximum));
    return value;
}

} // namespace

int SecondsSetting(const QProcessEnvironment& environment, const char* variable, int fallback)
{
    return int(wholeNumber(environment, variable, fallback, 3600, QStringLiteral("segundos")));
}

int SecondsSetting(const char* variable, int fallback)
{
    return SecondsSetting(QProcessEnvironment::systemEnvironment(), variable, fallback);
}

qint64 MebibytesSetting(const QProcessEnvironment& environment, const char* variable, qint64 fallback)
{
    // The fallback is already in bytes, so -1, which no accepted value can equal, marks an unset
    // variable; a setting of 64 becomes 64 << 20 = 67108864 bytes.
    const qint64 mib = wholeNumber(environment, variable, -1, 1 << 20, QStringLiteral("MiB"));
    return mib < 0 ? fallback : mib << 20;
}

void NameDefaultTimeZone()
{
    if (!qEnvironmentVariableIsSet("TZ") && QFile::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
}

} // namespace rid
