#include "CuentasCola.h"

#include "SDCOMConnection.h"

#include <limits>

namespace {

// Thousands grouped with a point, as the clerks write them.
QString Cifra(qint64 n)
{
    QString digitos = QString::number(n < 0 ? -n : n);
    for (qsizetype at = digitos.size() - 3; at > 0; at -= 3)
        digitos.insert(at, u'.');
    return n < 0 ? u'-' + digitos : digitos;
}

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

TCuentasCola TLectorCuentasCola::Leer(int empresa) { return leerTramo(empresa, kPrimera, kUltima); }

void TLectorCuentasCola::Empezar(int empresa)
{
    empresa_ = empresa;
    hasta_ = kPrimera;
    parcial_ = {};
}

bool TLectorCuentasCola::Seguir()
{
    corte_.Close();
    corte_.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa_);
    corte_.ParamByName(QStringLiteral("P_DESDE")).SetAsInteger(hasta_);
    corte_.ParamByName(QStringLiteral("P_SALTO")).SetAsInteger(kTramo - 1);
    corte_.Open();
    const int hasta = corte_.IsEmpty() ? kUltima : corte_.Fields(0).AsInteger();
    corte_.Close();
    parcial_ += leerTramo(empresa_, hasta_, hasta);
    hasta_ = hasta;
    return hasta == kUltima;
}

TCuentasCola TLectorCuentasCola::leerTramo(int empresa, int desde, int hasta)
{
    consulta_.Close();
    consulta_.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
    consulta_.ParamByName(QStringLiteral("P_DESDE")).SetAsInteger(desde);
    consulta_.ParamByName(QStringLiteral("P_HASTA")).SetAsInteger(hasta);
    consulta_.Open();
    TCuentasCola cuentas;
    cuentas.solicitudes = consulta_.FieldByName(QStringLiteral("NUM_SOLI")).Value().toLongLong();
    cuentas.enTramite = consulta_.FieldByName(QStringLiteral("NUM_TRAM")).Value().toLongLong();
    cuentas.correos = consulta_.FieldByName(QStringLiteral("NUM_CORR")).Value().toLongLong();
    consulta_.Close();
    return cuentas;
}

QString TLectorCuentasCola::Texto(const TCuentasCola& c)
{
    return Cuenta(c.solicitudes, "solicitud", "solicitudes") + QStringLiteral(" · ")
           + QStringLiteral("%1 en trámite").arg(Cifra(c.enTramite)) + QStringLiteral(" · ")
           + Cuenta(c.correos, "correo pendiente", "correos pendientes");
}
