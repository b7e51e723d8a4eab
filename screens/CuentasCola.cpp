/*
 * Reads three counts for one company through a remote dataset and words them as a line of Spanish.
 * The constructor ties the dataset to its provider and declares the parameter, so Leer only sets
 * the company and opens. The connection is held by pointer and must outlive the reader.
 */
#include "CuentasCola.h"

#include "SDCOMConnection.h"

namespace {

// Thousands grouped with a point, as the clerks write them.
QString Cifra(qint64 n)
{
    QString digitos = QString::number(n < 0 ? -n : n);
    // Working from the right keeps the positions still to come valid: 1234567 gets points at 4 and
    // then at 1, giving 1.234.567.
    for (qsizetype at = digitos.size() - 3; at > 0; at -= 3)
        digitos.insert(at, u'.');
    return n < 0 ? u'-' + digitos : digitos;
}

QString Cuenta(qint64 n, const char* una, const char* varias)
{
    // Zero takes the plural: "0 solicitudes".
    return QStringLiteral("%1 %2").arg(Cifra(n), QString::fromUtf8(n == 1 ? una : varias));
}

} // namespace

TLectorCuentasCola::TLectorCuentasCola(rid::SDCOMConnection& conexion)
    : consulta_(QStringLiteral("QryNmTebenCuentas"))
{
    consulta_.ProviderName = QStringLiteral("DtsPNmTebenCuentas");
    consulta_.RemoteServer = &conexion;
    consulta_.AddParam(QStringLiteral("P_COD_EMPR"), rid::TFieldType::ftSmallint);
}

TCuentasCola TLectorCuentasCola::Leer(int empresa)
{
    // An exception in an earlier call may have left the dataset open; closing it makes Open ask
    // again for this company.
    consulta_.Close();
    consulta_.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
    consulta_.Open();
    TCuentasCola cuentas;
    cuentas.Solicitudes = consulta_.FieldByName(QStringLiteral("NUM_SOLI")).Value().toLongLong();
    cuentas.EnTramite = consulta_.FieldByName(QStringLiteral("NUM_TRAM")).Value().toLongLong();
    cuentas.CorreosPendientes = consulta_.FieldByName(QStringLiteral("NUM_CORR")).Value().toLongLong();
    consulta_.Close();
    return cuentas;
}

QString TLectorCuentasCola::Texto(const TCuentasCola& c)
{
    return Cuenta(c.Solicitudes, "solicitud", "solicitudes") + QStringLiteral(" · ")
           + QStringLiteral("%1 en trámite").arg(Cifra(c.EnTramite)) + QStringLiteral(" · ")
           + Cuenta(c.CorreosPendientes, "correo pendiente", "correos pendientes");
}
