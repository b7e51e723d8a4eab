#include "EnvironmentSettings.h"

#include "Exceptions.h"

namespace rid {

namespace {

qint64 wholeNumber(const char* variable, qint64 fallback, qint64 maximum, const QString& unit)
{
    const QString text = qEnvironmentVariable(variable).trimmed();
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

int SecondsSetting(const char* variable, int fallback)
{
    return int(wholeNumber(variable, fallback, 3600, QStringLiteral("segundos")));
}

qint64 MebibytesSetting(const char* variable, qint64 fallback)
{
    const qint64 mib = wholeNumber(variable, -1, 1 << 20, QStringLiteral("MiB"));
    return mib < 0 ? fallback : mib << 20;
}

} // namespace rid
