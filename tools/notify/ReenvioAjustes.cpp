/*
 * Turns the settings file into a checked TAjustesReenvio and works out when a failed mail may be
 * tried again. Leer takes the required [BASE] values first, then the company list, then the waits,
 * and raises at the first value that is missing or wrong, so a caller never receives half-read
 * settings. The waits it stores are what Siguiente later uses to compute the next attempt.
 */
#include "ReenvioAjustes.h"

#include "Exceptions.h"
#include "IniFiles.h"

#include <QFileInfo>
#include <algorithm>

// With a wait of 15 minutes, three attempts give 15, 30, 60: the mail may go 60 minutes after the
// last one. The eighth attempt would reach 1920 and is cut to the default maximum of 1440.
QDateTime TEsperaReenvio::Siguiente(const QDateTime& pUltimo, int pInIntentos) const
{
    // Without a time for the last attempt there is nothing to count from; the invalid result tells
    // the caller that no wait applies.
    if (!pUltimo.isValid())
        return {};
    // Doubling from the first failure on, in whole minutes, without overflow.
    qint64 minutos = Minutos;
    for (int i = 1; i < pInIntentos && minutos < MinutosMaximos; ++i)
        minutos *= 2;
    return pUltimo.addSecs(std::min<qint64>(minutos, MinutosMaximos) * 60);
}

namespace {

const QString kBase = QStringLiteral("BASE");
const QString kReenvio = QStringLiteral("REENVIO");

// A missing or blank key gives the default, while "-1" or "15m" raises. Zero is accepted.
int Entero(const rid::TIniFile& pIni, const QString& pStArchivo, const QString& pStClave, int pInDefecto)
{
    const QString texto = pIni.ReadString(kReenvio, pStClave, QString()).trimmed();
    if (texto.isEmpty())
        return pInDefecto;
    bool ok = false;
    const int valor = texto.toInt(&ok);
    if (!ok || valor < 0)
        throw rid::Exception(QStringLiteral("%1: [REENVIO] %2 debe ser un número entero no negativo (\"%3\").")
                                 .arg(pStArchivo, pStClave, texto));
    return valor;
}

} // namespace

TAjustesReenvio TAjustesReenvio::Leer(const QString& pStArchivo)
{
    if (!QFileInfo(pStArchivo).isReadable())
        throw rid::Exception(QStringLiteral("No se puede leer el archivo de configuración %1.").arg(pStArchivo));
    const rid::TIniFile ini(pStArchivo);
    const auto requerido = [&](const QString& clave) {
        const QString valor = ini.ReadString(kBase, clave, QString()).trimmed();
        if (valor.isEmpty())
            throw rid::Exception(QStringLiteral("%1: falta [BASE] %2.").arg(pStArchivo, clave));
        return valor;
    };

    TAjustesReenvio ajustes;
    ajustes.Base.engine = requerido(QStringLiteral("MOTOR")).toLower();
    if (ajustes.Base.engine != QLatin1String("sqlite") && ajustes.Base.engine != QLatin1String("postgresql"))
        throw rid::Exception(QStringLiteral("%1: [BASE] MOTOR debe ser sqlite o postgresql.").arg(pStArchivo));
    ajustes.Base.database = requerido(QStringLiteral("BASE"));
    ajustes.Usuario = requerido(QStringLiteral("USUARIO"));
    if (ajustes.Base.engine == QLatin1String("postgresql")) {
        ajustes.Base.hostPort = requerido(QStringLiteral("SERVIDOR"));
        ajustes.Base.user = ajustes.Usuario;
    }

    // Blank parts are skipped and repeated codes dropped, keeping the order: "3,,1,3" gives 3 and
    // 1. The upper limit is that of the 16-bit integer the code is later passed as.
    for (const QString& parte : ini.ReadString(kReenvio, QStringLiteral("EMPRESAS"), QString()).split(u',')) {
        if (parte.trimmed().isEmpty())
            continue;
        bool ok = false;
        const int empresa = parte.trimmed().toInt(&ok);
        if (!ok || empresa <= 0 || empresa > 32767)
            throw rid::Exception(
                QStringLiteral("%1: [REENVIO] EMPRESAS tiene un código de empresa no válido (\"%2\").")
                    .arg(pStArchivo, parte.trimmed()));
        if (!ajustes.Empresas.contains(empresa))
            ajustes.Empresas << empresa;
    }
    if (ajustes.Empresas.isEmpty())
        throw rid::Exception(QStringLiteral("%1: falta [REENVIO] EMPRESAS.").arg(pStArchivo));

    // Read before the maximum, which may not be lower: ESPERA=2000 with no ESPERA_MAXIMA gives a
    // maximum of 2000, not 1440.
    ajustes.Espera.Minutos = Entero(ini, pStArchivo, QStringLiteral("ESPERA"), ajustes.Espera.Minutos);
    ajustes.Espera.MinutosMaximos =
        std::max(ajustes.Espera.Minutos, Entero(ini, pStArchivo, QStringLiteral("ESPERA_MAXIMA"),
                                                ajustes.Espera.MinutosMaximos));
    ajustes.Espera.Intentos = Entero(ini, pStArchivo, QStringLiteral("INTENTOS"), ajustes.Espera.Intentos);
    return ajustes;
}
