/*
 * Counts a company's queue with two remote queries, either in one read or slice by slice along the
 * request keys, and words the totals for the screen. A sliced count begins with Empezar and then
 * repeats Seguir until it returns true; each slice adds to the partial total and leaves a mark.
 * Incluye uses those marks to tell whether a change is already in the counts, so that the caller
 * does not add it twice.
 */
#include "CuentasCola.h"

#include "SDCOMConnection.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Thousands grouped with a point, as the clerks write them.
QString Cifra(qint64 n)
{
    QString digitos = QString::number(n < 0 ? -n : n);
    // Goes from the right, so the positions still to come do not shift: 1234567 becomes 1234.567,
    // then 1.234.567. Three digits or fewer get no point.
    for (qsizetype at = digitos.size() - 3; at > 0; at -= 3)
        digitos.insert(at, u'.');
    return n < 0 ? u'-' + digitos : digitos;
}

// Only exactly 1 takes the singular; 0 takes the plural.
QString Cuenta(qint64 n, const char* una, const char* varias)
{
    return QStringLiteral("%1 %2").arg(Cifra(n), QString::fromUtf8(n == 1 ? una : varias));
}

constexpr int kPrimera = std::numeric_limits<int>::min();   // before every key
constexpr int kUltima = std::numeric_limits<int>::max();

} // namespace

TLectorCuentasCola::TLectorCuentasCola(rid::SDCOMConnection& conexion)
    : consulta_(QStringLiteral("QryNmTebenCuentas")), corte_(QStringLiteral("QryNmTebenCorte"))
{
    consulta_.ProviderName = QStringLiteral("DtsPNmTebenCuentas");
    consulta_.RemoteServer = &conexion;
    consulta_.AddParam(QStringLiteral("P_COD_EMPR"), rid::TFieldType::ftSmallint);
    consulta_.AddParam(QStringLiteral("P_DESDE"), rid::TFieldType::ftInteger);
    consulta_.AddParam(QStringLiteral("P_HASTA"), rid::TFieldType::ftInteger);
    corte_.ProviderName = QStringLiteral("DtsPNmTebenCorte");
    corte_.RemoteServer = &conexion;
    corte_.AddParam(QStringLiteral("P_COD_EMPR"), rid::TFieldType::ftSmallint);
    corte_.AddParam(QStringLiteral("P_DESDE"), rid::TFieldType::ftInteger);
    corte_.AddParam(QStringLiteral("P_SALTO"), rid::TFieldType::ftInteger);
}

// One slice over the whole key range. The partial count and its slices stay untouched, and the
// mark is dropped.
TCuentasCola TLectorCuentasCola::Leer(int empresa) { return leerTramo(empresa, kPrimera, kUltima).first; }

void TLectorCuentasCola::Empezar(int empresa)
{
    empresa_ = empresa;
    hasta_ = kPrimera;
    parcial_ = {};
    tramos_.clear();
}

bool TLectorCuentasCola::Incluye(const rid::ListChange& cambio) const
{
    if (cambio.empresa != empresa_)
        return false;
    // The slices in key order: the first whose last key is not before the request's.
    const auto tramo = std::partition_point(tramos_.cbegin(), tramos_.cend(),
                                            [&](const auto& t) { return t.first < cambio.rmtTebe; });
    // With slices ending at 100 and 200, request 150 is judged by the second one's mark. Request
    // 250 lies past both: it counts as included because a slice still to be read will bring it.
    return tramo == tramos_.cend() || tramo->second.Includes(cambio);
}

bool TLectorCuentasCola::Seguir()
{
    QElapsedTimer tardo;
    tardo.start();
    corte_.Close();
    corte_.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa_);
    corte_.ParamByName(QStringLiteral("P_DESDE")).SetAsInteger(hasta_);
    corte_.ParamByName(QStringLiteral("P_SALTO")).SetAsInteger(ritmo_.Rows() - 1);
    corte_.Open();
    // No cut found means the rest fits in this slice, which then runs to the last key and ends the
    // count.
    const int hasta = corte_.IsEmpty() ? kUltima : corte_.Fields(0).AsInteger();
    corte_.Close();
    const auto [cuentas, marca] = leerTramo(empresa_, hasta_, hasta);
    // State changes only after both reads succeeded, so a read that throws leaves the count as it
    // was.
    parcial_ += cuentas;
    // Appended in ascending key order, which the binary search in Incluye needs.
    tramos_.push_back({hasta, marca});
    hasta_ = hasta;
    // The time of both reads feeds the pace that sets the next slice's P_SALTO.
    ritmo_.Took(std::chrono::nanoseconds(tardo.nsecsElapsed()));
    return hasta == kUltima;
}

std::pair<TCuentasCola, rid::ListChangeMark> TLectorCuentasCola::leerTramo(int empresa, int desde, int hasta)
{
    consulta_.Close();
    consulta_.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
    consulta_.ParamByName(QStringLiteral("P_DESDE")).SetAsInteger(desde);
    consulta_.ParamByName(QStringLiteral("P_HASTA")).SetAsInteger(hasta);
    consulta_.Open();
    TCuentasCola cuentas;
    cuentas.Solicitudes = consulta_.FieldByName(QStringLiteral("NUM_SOLI")).Value().toLongLong();
    cuentas.EnTramite = consulta_.FieldByName(QStringLiteral("NUM_TRAM")).Value().toLongLong();
    cuentas.CorreosPendientes = consulta_.FieldByName(QStringLiteral("NUM_CORR")).Value().toLongLong();
    // Taken from the same row as the counts, so it describes exactly what they saw.
    rid::ListChangeMark marca(consulta_.FieldByName(QStringLiteral("MAR_CAMB")).Value().toString());
    consulta_.Close();
    return {cuentas, std::move(marca)};
}

QString TLectorCuentasCola::Texto(const TCuentasCola& c)
{
    return Cuenta(c.Solicitudes, "solicitud", "solicitudes") + QStringLiteral(" · ")
           + QStringLiteral("%1 en trámite").arg(Cifra(c.EnTramite)) + QStringLiteral(" · ")
           + Cuenta(c.CorreosPendientes, "correo pendiente", "correos pendientes");
}
