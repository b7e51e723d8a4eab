// What the reviewer sees of the decisions beside the request: the case's
// trail of workflow steps, the company's notifications owed, and every
// attempt to send one.
#include "DNmTeben.h"
#include "DNmTebenSentencia.h"

#include "Application.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "ScopedTransaction.h"
#include "SysUtils.h"

using rid::SClientDataSet;
using rid::TField;
using rid::TFieldType;

namespace {

// Overwrites the record's mail fields with the latest attempt. A null ERR_CORR clears the error
// left by an earlier failure.
const QString kSqlIntento = QStringLiteral(
    "UPDATE NM_TEDEC SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA, ACT_ESTA = :P_ACT_ESTA, "
    "IND_CORR = :P_IND_CORR, NUM_INTE = :P_NUM_INTE, ERR_CORR = :P_ERR_CORR, FEC_CORR = :P_FEC_CORR "
    "WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT");
// Adds one row for each attempt, so the earlier ones stay readable after the record is
// overwritten.
const QString kSqlIntentoFila = QStringLiteral(
    "INSERT INTO NM_TENOT (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, NUM_INTE, TIP_DECI, IND_CORR, ERR_CORR) "
    "VALUES (:P_ACT_USUA, :P_ACT_HORA, :P_ACT_ESTA, :P_COD_EMPR, :P_CAS_CONT, :P_NUM_INTE, :P_TIP_DECI, :P_IND_CORR, "
    ":P_ERR_CORR)");
const QString kErrorIntento = QStringLiteral("Error registrando el envío del correo de la solicitud.");

// What a step of the trail stands for: the steps this module and the portal write.
QString NombrePaso(const TField& estado)
{
    // A null code gives an empty caption; without this test it would go on to the switch as a
    // number.
    if (estado.IsNull())
        return {};
    switch (estado.AsInteger()) {
    case 1: return QStringLiteral("Solicitud radicada");
    case 2: return QStringLiteral("Aprobada");
    case 3: return QStringLiteral("Rechazada");
    // A code without a caption still shows its number: 7 gives "Estado 7".
    default: return QStringLiteral("Estado %1").arg(estado.AsInteger());
    }
}

// Field names are plain ASCII, but labels carry accents, as in "Código Estado", and so are decoded
// as UTF-8.
TField& Columna(SClientDataSet& ds, const char* name, TFieldType type, int size, const char* label)
{
    TField& f = ds.AddField(QString::fromLatin1(name), type, size, false);
    f.DisplayLabel = QString::fromUtf8(label);
    return f;
}

} // namespace

// Declares the columns and parameters of the trail and the parameter of the notifications list,
// and opens neither. It has to run before AbrirHistorial, which fills the parameters added here.
void TDtmNmTeben::CrearHistorial()
{
    using T = TFieldType;
    SClientDataSet& h = QryWfNhtarH;
    h.ProviderName = QStringLiteral("DtsPWfNhtarH");
    h.AddParam(QStringLiteral("P_COD_EMPR"), T::ftSmallint);
    h.AddParam(QStringLiteral("P_CAS_CONT"), T::ftInteger);
    Columna(h, "RMT_CONT", T::ftInteger, 0, "Paso");
    Columna(h, "COD_ESTA", T::ftInteger, 0, "Código Estado");
    h.AddCalcField(QStringLiteral("DtfNmbPaso"), T::ftString, 40).DisplayLabel = QStringLiteral("Estado");
    Columna(h, "COD_RESP", T::ftFloat, 0, "Responsable");
    Columna(h, "NOM_EMPL", T::ftString, 25, "Nombres Responsable");
    Columna(h, "APE_EMPL", T::ftString, 25, "Apellidos Responsable");
    // 51 is room for both names and the space between them: 25 + 1 + 25.
    h.AddCalcField(QStringLiteral("DtfNmbResp"), T::ftString, 51).DisplayLabel = QStringLiteral("Nombre Responsable");
    Columna(h, "ACT_USUA", T::ftString, 8, "Usuario");
    Columna(h, "FEC_REGI", T::ftDateTime, 0, "Fecha Registro");
    Columna(h, "ACT_HORA", T::ftDateTime, 0, "Fecha Actualización");
    h.OnCalcFields = [](SClientDataSet& ds) {
        ds.FieldByName(QStringLiteral("DtfNmbPaso")).SetAsString(NombrePaso(ds.FieldByName(QStringLiteral("COD_ESTA"))));
        // Trim removes the joining space when either name is missing, so a row without an employee
        // shows an empty name instead of a blank.
        ds.FieldByName(QStringLiteral("DtfNmbResp"))
            .SetAsString(rid::Trim(ds.FieldByName(QStringLiteral("NOM_EMPL")).AsString() + QStringLiteral(" ")
                                   + ds.FieldByName(QStringLiteral("APE_EMPL")).AsString()));
    };

    // This list depends on the company alone, not on the selected case.
    SClientDataSet& p = QryNmTedecP;
    p.ProviderName = QStringLiteral("DtsPNmTedecP");
    p.AddParam(QStringLiteral("P_COD_EMPR"), T::ftSmallint);
}

void TDtmNmTeben::AbrirHistorial()
{
    // Closed before the test, so that an empty list leaves no trail of the previously selected
    // request on view.
    QryWfNhtarH.Close();
    if (QryNmTeben.IsEmpty())
        return;
    QryWfNhtarH.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(QryNmTebenCOD_EMPR->AsInteger());
    QryWfNhtarH.ParamByName(QStringLiteral("P_CAS_CONT")).SetAsInteger(QryNmTebenCAS_CONT->AsInteger());
    QryWfNhtarH.Open();
}

// Records how a sending ended, first on the decision's record and then as a row of its own. It
// starts no transaction itself. pVisto spares the read when the caller already holds the record,
// and the attempt number is then counted from that copy.
void TDtmNmTeben::RegistrarIntento(const TClaveSolicitud& pClave, TEstadoCorreo pEstado, const QString& pStError,
                                   const TEstadoDecision* pVisto)
{
    IFrmNmTeben& forma = Forma();
    const TEstadoDecision estado = pVisto ? *pVisto : LeerEstadoDecision(pClave);
    // The second condition is narrower than the table: Fallido to Enviando is a permitted change,
    // but it is the start of a sending and not the result of one, so it is refused here.
    if (!CambioCorreoPermitido(estado.Correo, pEstado) || estado.Correo != TEstadoCorreo::Enviando)
        throw rid::Exception(QStringLiteral("El correo de la solicitud del caso %1 no se estaba enviando (\"%2\"); "
                                            "no se registra el intento.")
                                 .arg(pClave.CasCont)
                                 .arg(LetraCorreo(estado.Correo)));
    // The same number goes to both statements: with 2 attempts stored, the record becomes 3 and
    // the new row is number 3.
    const qint32 intento = estado.Intentos + 1;
    // No error text is stored as NULL, not as an empty string.
    const QVariant error = pStError.isEmpty() ? QVariant() : QVariant(pStError);
    // Taken once, so the record and its attempt row carry the same time.
    const QDateTime ahora = rid::Now();
    const qint32 empresa = pClave.Empresa;
    const qint32 caso = pClave.CasCont;

    QVariantList marca;
    marca << kSqlIntento << forma.CodiUsua() << ahora << QStringLiteral("M") << LetraCorreo(pEstado) << intento << error
          << ahora << empresa << caso;
    EjecutarSentencia(forma, marca, kErrorIntento);
    QVariantList fila;
    fila << kSqlIntentoFila << forma.CodiUsua() << ahora << QStringLiteral("A") << empresa << caso << intento
         << estado.Decision << LetraCorreo(pEstado) << error;
    EjecutarSentencia(forma, fila, kErrorIntento);
}

// Returns true when this caller may send the mail again. A mail at PorEnviar or Enviado is not
// taken.
bool TDtmNmTeben::ReservarReenvio(const TClaveSolicitud& pClave, const TEstadoDecision& pVisto)
{
    // As the completion takes its mail: read and taken under the request's
    // lock, so that of two reviewers re-sending at once one sends. A mail left
    // "being sent" is taken only while the record is as the reviewer saw it:
    // taking it writes the record, so a second taker finds it changed.
    using E = TEstadoCorreo;
    rid::ServerTransactionControl control(Forma().DCOMCnction().AppServer());
    rid::ScopedTransaction transaccion(control);
    const TEstadoDecision estado = LeerEstadoDecision(pClave, true);
    // Two reviewers who both saw Fallido: the first takes it, and the second then reads Enviando,
    // which is not what it saw, and gets false. Had both seen Enviando marked 10:00, the first
    // would mark it 10:05 and the second would fail on Marca.
    const bool reservado = estado.Correo == E::Fallido
                           || (estado.Correo == E::Enviando && pVisto.Correo == E::Enviando
                               && estado.Marca == pVisto.Marca && estado.Intentos == pVisto.Intentos);
    if (reservado)
        MarcarCorreo(pClave, estado.Correo, E::Enviando);
    // The commit also runs when nothing was taken, which ends the hold on the request. If it
    // fails, the exception keeps the caller from sending.
    if (!transaccion.commit())
        throw rid::Exception(kErrorIntento + transaccion.Error());
    return reservado;
}
