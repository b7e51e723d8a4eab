// The module's own record of a request's decision: which decision's data is
// stored, and which of the steps after its commit are done, so that an
// interrupted decision is finished exactly once and never taken twice.
#include "DNmTeben.h"
#include "DNmTebenSentencia.h"

#include "Application.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "ScopedTransaction.h"
#include "SysUtils.h"

#include <optional>

namespace {

const QString kSqlRegistrar = QStringLiteral(
    "INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU, IND_CORR) "
    "VALUES (:P_ACT_USUA, :P_ACT_HORA, :P_ACT_ESTA, :P_COD_EMPR, :P_CAS_CONT, :P_TIP_DECI, :P_IND_DOCU, :P_IND_CORR)");
const QString kSqlDocumento = QStringLiteral(
    "UPDATE NM_TEDEC SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA, ACT_ESTA = :P_ACT_ESTA, "
    "IND_DOCU = :P_IND_DOCU WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT");
const QString kSqlCorreo = QStringLiteral(
    "UPDATE NM_TEDEC SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA, ACT_ESTA = :P_ACT_ESTA, "
    "IND_CORR = :P_IND_CORR WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT");
const QString kSqlDeshacer = QStringLiteral(
    "UPDATE NM_TEDEC SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA, ACT_ESTA = :P_ACT_ESTA, "
    "IND_DOCU = :P_IND_DOCU, IND_CORR = :P_IND_CORR WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT");
const QString kErrorRegistro = QStringLiteral("Error registrando la decisión de la solicitud.");

} // namespace

TEstadoDecision TDtmNmTeben::LeerEstadoDecision(bool pBoRetener)
{
    const auto abrir = [this](rid::SClientDataSet& q) {
        q.Close();
        q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(QryNmTebenCOD_EMPR->AsInteger());
        q.ParamByName(QStringLiteral("P_RMT_TEBE")).SetAsInteger(QryNmTebenRMT_TEBE->AsInteger());
        q.Open();
    };
    if (pBoRetener) {
        // A statement of its own: one that waited for the row reads the others'
        // rows as they were when it began.
        abrir(QryNmTebenB);
        QryNmTebenB.Close();
    }
    rid::SClientDataSet& q = QryNmTedec;
    abrir(q);
    if (q.IsEmpty())
        throw rid::Exception(QStringLiteral("La solicitud del caso %1 ya no existe en la base de datos.")
                                 .arg(QryNmTebenCAS_CONT->AsInteger()));
    TEstadoDecision estado;
    estado.EstSoli = q.FieldByName(QStringLiteral("EST_SOLI")).AsString();
    estado.Registrada = !q.FieldByName(QStringLiteral("TIP_DECI")).IsNull();
    if (estado.Registrada) {
        estado.Decision = q.FieldByName(QStringLiteral("TIP_DECI")).AsString();
        estado.DocumentoResuelto = q.FieldByName(QStringLiteral("IND_DOCU")).AsString() == QLatin1String("S");
        estado.Correo = q.FieldByName(QStringLiteral("IND_CORR")).AsString();
        estado.Intentos = q.FieldByName(QStringLiteral("NUM_INTE")).AsInteger();
        // A column of a subquery: SQLite hands its date-time out as the stored text.
        const QVariant marca = q.FieldByName(QStringLiteral("HOR_DECI")).Value();
        estado.Marca = marca.typeId() == QMetaType::QDateTime
                           ? marca.toDateTime()
                           : QDateTime::fromString(marca.toString(), Qt::ISODateWithMs);
    } else {
        // A step written without the module's record (an older version): the
        // step tells the decision; nothing after its commit is known done.
        const rid::TField& paso = q.FieldByName(QStringLiteral("PAS_DECI"));
        if (!paso.IsNull())
            estado.Decision = paso.AsInteger() == 2 ? QStringLiteral("A") : QStringLiteral("R");
        estado.Correo = QStringLiteral("N");
    }
    q.Close();
    return estado;
}

TIntentoDecision TDtmNmTeben::TomarDecision(const QString& pStDecision, const QString& pStPrefijo)
{
    rid::ServerTransactionControl control(Forma().DCOMCnction().AppServer());
    std::optional<rid::ScopedTransaction> transaccion;
    TIntentoDecision intento;
    try {
        transaccion.emplace(control);
        intento.estado = LeerEstadoDecision(true);
        if (intento.estado.EstSoli != QLatin1String("T") || !intento.estado.Decision.isEmpty()) {
            intento.resultado = TIntentoDecision::Resultado::YaDecidida;
        } else {
            if (pStDecision == QLatin1String("A"))
                Procesar();
            else
                InsertarWfNHtar(3);
            RegistrarDecision(pStDecision);
        }
    } catch (const std::exception& e) {
        if (transaccion)
            transaccion->rollback();
        if (pStPrefijo.isEmpty())
            throw;
        throw rid::Exception(pStPrefijo + rid::MessageOf(e));
    }
    if (intento.resultado == TIntentoDecision::Resultado::YaDecidida) {
        transaccion->rollback();
        return intento;
    }
    if (!transaccion->commit()) {
        intento.resultado = TIntentoDecision::Resultado::NoConfirmada;
        intento.razon = transaccion->Error();
    }
    return intento;
}

void TDtmNmTeben::RegistrarDecision(const QString& pStDecision)
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << kSqlRegistrar << forma.CodiUsua() << rid::Now() << QStringLiteral("A")
              << qint32(rid::Application().Tag) << qint32(QryNmTebenCAS_CONT->AsInteger()) << pStDecision
              << QStringLiteral("N") << QStringLiteral("N");
    EjecutarSentencia(forma, sentencia, kErrorRegistro);
}

void TDtmNmTeben::MarcarDocumentoResuelto()
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << kSqlDocumento << forma.CodiUsua() << rid::Now() << QStringLiteral("M") << QStringLiteral("S")
              << qint32(rid::Application().Tag) << qint32(QryNmTebenCAS_CONT->AsInteger());
    EjecutarSentencia(forma, sentencia, kErrorRegistro);
}

void TDtmNmTeben::MarcarCorreo(const QString& pStEstado)
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << kSqlCorreo << forma.CodiUsua() << rid::Now() << QStringLiteral("M") << pStEstado
              << qint32(rid::Application().Tag) << qint32(QryNmTebenCAS_CONT->AsInteger());
    EjecutarSentencia(forma, sentencia, kErrorRegistro);
}

void TDtmNmTeben::DeshacerReserva()
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << kSqlDeshacer << forma.CodiUsua() << rid::Now() << QStringLiteral("M") << QStringLiteral("N")
              << QStringLiteral("N") << qint32(rid::Application().Tag) << qint32(QryNmTebenCAS_CONT->AsInteger());
    EjecutarSentencia(forma, sentencia, kErrorRegistro);
}

bool TDtmNmTeben::ReservarCorreo(bool pBoDocumento)
{
    // Read and taken under the request's lock: of two processes finishing the
    // same decision, one sends.
    rid::ServerTransactionControl control(Forma().DCOMCnction().AppServer());
    rid::ScopedTransaction transaccion(control);
    const TEstadoDecision estado = LeerEstadoDecision(true);
    if (pBoDocumento && !estado.DocumentoResuelto)
        MarcarDocumentoResuelto();
    const bool reservado = estado.Correo == QLatin1String("N");
    if (reservado)
        MarcarCorreo(QStringLiteral("E"));
    if (!transaccion.commit())
        throw rid::Exception(kErrorRegistro + transaccion.Error());
    return reservado;
}
