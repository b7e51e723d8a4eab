// The module's own record of a request's decision: which decision's data is
// stored, and which of the steps after its commit are done, so that an
// interrupted decision is finished exactly once and never taken twice. Every
// statement here names its request by key.
#include "DNmTeben.h"
#include "DNmTebenSentencia.h"

#include "Application.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "ScopedTransaction.h"
#include "SysUtils.h"

#include <QScopeGuard>

#include <optional>
#include <utility>

namespace {

// The values that RegistrarDecision appends after this text stand in the same order as the
// placeholders, so adding a column here means adding its value at the same position there.
// NUM_INTE is left out because RegistrarIntento fills it.
const QString kSqlRegistrar = QStringLiteral(
    "INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU, IND_CORR) "
    "VALUES (:P_ACT_USUA, :P_ACT_HORA, :P_ACT_ESTA, :P_COD_EMPR, :P_CAS_CONT, :P_TIP_DECI, :P_IND_DOCU, :P_IND_CORR)");
// Leaves IND_CORR alone, so settling the document cannot disturb a mail that is already on its
// way.
const QString kSqlDocumento = QStringLiteral(
    "UPDATE NM_TEDEC SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA, ACT_ESTA = :P_ACT_ESTA, "
    "IND_DOCU = :P_IND_DOCU WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT");
const QString kSqlCorreo = QStringLiteral(
    "UPDATE NM_TEDEC SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA, ACT_ESTA = :P_ACT_ESTA, "
    "IND_CORR = :P_IND_CORR WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT");
// Both marks at once: the claim (the document settled, the mail taken) and its undoing.
const QString kSqlDocumentoYCorreo = QStringLiteral(
    "UPDATE NM_TEDEC SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA, ACT_ESTA = :P_ACT_ESTA, "
    "IND_DOCU = :P_IND_DOCU, IND_CORR = :P_IND_CORR WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT");
// Only a request still in process takes a decided state: a late or repeated
// save never overwrites another outcome.
const QString kSqlEstado = QStringLiteral(
    "UPDATE NM_TEBEN SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA, ACT_ESTA = :P_ACT_ESTA, "
    "EST_SOLI = :P_EST_SOLI WHERE COD_EMPR = :P_COD_EMPR AND RMT_TEBE = :P_RMT_TEBE AND EST_SOLI = 'T'");
const QString kErrorRegistro = QStringLiteral("Error registrando la decisión de la solicitud.");
const QString kErrorEstado = QStringLiteral("Error guardando el estado de la solicitud.");
const QString kFuncionTurno = QStringLiteral("DBDecisionOwner");

} // namespace

// Blanks around the stored letter are ignored, so "N " still reads as PorEnviar. An empty or
// unknown letter falls through to Enviando.
TEstadoCorreo EstadoCorreoDe(const QString& pStLetra)
{
    const QString letra = pStLetra.trimmed();
    if (letra == QLatin1String("N"))
        return TEstadoCorreo::PorEnviar;
    if (letra == QLatin1String("S"))
        return TEstadoCorreo::Enviado;
    if (letra == QLatin1String("F"))
        return TEstadoCorreo::Fallido;
    // What is not known to be settled is treated as possibly going: never sent again on its own.
    return TEstadoCorreo::Enviando;
}

// The enumerator's numeric value is itself the character written to IND_CORR. Changing one changes
// the stored data and must stay in step with the letters EstadoCorreoDe recognizes.
QString LetraCorreo(TEstadoCorreo pEstado) { return QString(QChar::fromLatin1(static_cast<char>(pEstado))); }

// The whole life of a mail: PorEnviar is taken to Enviando, and from there it ends as Enviado or
// Fallido, or goes back to PorEnviar. MarcarCorreo and RegistrarIntento both consult this table
// before they write.
bool CambioCorreoPermitido(TEstadoCorreo pDe, TEstadoCorreo pA)
{
    using E = TEstadoCorreo;
    switch (pDe) {
    case E::PorEnviar: return pA == E::Enviando;
    // Enviando to itself is allowed because ReservarReenvio takes over a mail left in that state
    // by marking it Enviando again.
    case E::Enviando: return pA == E::Enviado || pA == E::Fallido || pA == E::PorEnviar || pA == E::Enviando;
    case E::Fallido: return pA == E::Enviando;
    // Enviado is final: no re-send can start from it.
    case E::Enviado: return false;
    }
    return false;
}

// Copies the key out of the current row, so it keeps naming the same request after the list moves
// or is refreshed. It throws on a closed or empty list instead of returning a key of zeros.
TClaveSolicitud TDtmNmTeben::ClaveActual() const
{
    if (!QryNmTeben.Active() || QryNmTeben.IsEmpty())
        throw rid::Exception(QStringLiteral("No hay ninguna solicitud seleccionada en la lista."));
    return {QryNmTebenCOD_EMPR->AsInteger(), QryNmTebenRMT_TEBE->AsInteger(), QryNmTebenCAS_CONT->AsInteger()};
}

// Reads the request's state together with its decision record, if there is one. With pBoRetener
// the request's row is first opened through QryNmTebenB to hold it; the callers here that ask for
// this do so inside a transaction and write only after the read.
TEstadoDecision TDtmNmTeben::LeerEstadoDecision(const TClaveSolicitud& pClave, bool pBoRetener)
{
    // Closing first makes the query run again with the new parameters, so a previous request's
    // rows are never taken for this one's.
    const auto abrir = [&](rid::SClientDataSet& q) {
        q.Close();
        q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(pClave.Empresa);
        q.ParamByName(QStringLiteral("P_RMT_TEBE")).SetAsInteger(pClave.RmtTebe);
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
    // No row means that the request itself is gone. A request without a decision record still
    // returns a row, with TIP_DECI null.
    if (q.IsEmpty())
        throw rid::Exception(QStringLiteral("La solicitud del caso %1 ya no existe en la base de datos.")
                                 .arg(pClave.CasCont));
    TEstadoDecision estado;
    estado.EstSoli = q.FieldByName(QStringLiteral("EST_SOLI")).AsString();
    estado.Registrada = !q.FieldByName(QStringLiteral("TIP_DECI")).IsNull();
    if (estado.Registrada) {
        estado.Decision = q.FieldByName(QStringLiteral("TIP_DECI")).AsString();
        estado.DocumentoResuelto = q.FieldByName(QStringLiteral("IND_DOCU")).AsString() == QLatin1String("S");
        estado.Correo = EstadoCorreoDe(q.FieldByName(QStringLiteral("IND_CORR")).AsString());
        estado.Intentos = q.FieldByName(QStringLiteral("NUM_INTE")).AsInteger();
        estado.Usuario = q.FieldByName(QStringLiteral("USU_DECI")).AsString().trimmed();
        // A column of a subquery: SQLite hands its date-time out as the stored text.
        const QVariant marca = q.FieldByName(QStringLiteral("HOR_DECI")).Value();
        // A text that is not an ISO date-time, or an empty one, gives an invalid QDateTime and no
        // error.
        estado.Marca = marca.typeId() == QMetaType::QDateTime
                           ? marca.toDateTime()
                           : QDateTime::fromString(marca.toString(), Qt::ISODateWithMs);
    } else {
        // A step written without the module's record (an older version): the
        // step tells the decision; nothing after its commit is known done.
        const rid::TField& paso = q.FieldByName(QStringLiteral("PAS_DECI"));
        // Step 2 reads as an approval and any other step as a rejection; without a step Decision
        // stays empty. Registrada remains false in all three cases, which is how
        // TDtmNmTebenDecidir::Registrar knows that a pending decision still needs its record
        // inserted.
        if (!paso.IsNull())
            estado.Decision = paso.AsInteger() == 2 ? QStringLiteral("A") : QStringLiteral("R");
        estado.Correo = TEstadoCorreo::PorEnviar;
    }
    q.Close();
    return estado;
}

// Stores a new decision as one transaction: hold and read the request, post the reviewer's edits,
// write the workflow side and insert the record. A request already decided or a commit that fails
// comes back in resultado; other failures are thrown after a rollback. pStPrefijo, when not empty,
// is put before the text of those exceptions.
TIntentoDecision TDtmNmTeben::TomarDecision(const TClaveSolicitud& pClave, const QString& pStDecision,
                                            const QString& pStPrefijo)
{
    rid::ServerTransactionControl control(Forma().DCOMCnction().AppServer());
    // Declared outside the try so that the catch and the commit can reach it. It is still empty if
    // starting the transaction throws, and then there is nothing to roll back.
    std::optional<rid::ScopedTransaction> transaccion;
    TIntentoDecision intento;
    try {
        transaccion.emplace(control);
        intento.estado = LeerEstadoDecision(pClave, true);
        // If two reviewers press at once, the second one's read sees the first one's result:
        // EstSoli is still "T" but Decision is already "A" or "R", so it ends as YaDecidida and
        // writes nothing. Testing EstSoli alone would let the second decision through.
        if (intento.estado.EstSoli != QLatin1String("T") || !intento.estado.Decision.isEmpty()) {
            intento.resultado = TIntentoDecision::Resultado::YaDecidida;
        } else {
            // The Post below writes the row the list stands on, not the one pClave names. If they
            // differ, edits of one request would be stored with the decision of another.
            if (!(ClaveActual() == pClave))
                throw rid::Exception(QStringLiteral("La solicitud del caso %1 ya no es la que muestra la lista; "
                                                    "vuelva a seleccionarla.")
                                         .arg(pClave.CasCont));
            // What the reviewer edited goes with the decision it belongs to.
            if (QryNmTeben.State() == rid::TDataSetState::dsEdit) {
                // The trail follows a post; this one's step is not written yet,
                // and the request is shown again once the decision ends, on
                // every path: read then, not now, inside the transaction.
                const auto despues = std::exchange(QryNmTeben.AfterPost, nullptr);
                // Puts the handler back when the block ends, also when Post throws; otherwise
                // later posts would run without it.
                const auto restaurar = qScopeGuard([&] { QryNmTeben.AfterPost = despues; });
                QryNmTeben.Post();
            }
            // Any letter other than "A" takes the rejection path; 3 is the code that NombrePaso
            // captions "Rechazada".
            if (pStDecision == QLatin1String("A"))
                Procesar();
            else
                InsertarWfNHtar(3);
            // Inserted in the same transaction as the data above, so a record never exists for a
            // decision whose data was rolled back.
            RegistrarDecision(pClave, pStDecision);
            // The copy handed back is patched instead of read again. Marca therefore still holds
            // what was read before the insert.
            intento.estado.Decision = pStDecision;
            intento.estado.Registrada = true;
            intento.estado.Usuario = Forma().CodiUsua();
        }
    } catch (const std::exception& e) {
        if (transaccion)
            transaccion->rollback();
        // Without a prefix the original exception goes on with its own type. With one, the caller
        // gets a rid::Exception that carries only the combined text.
        if (pStPrefijo.isEmpty())
            throw;
        throw rid::Exception(pStPrefijo + rid::MessageOf(e));
    }
    // Nothing was written, but the transaction must still end to let go of the row held by the
    // read. It has a value here, since a failed start would have thrown.
    if (intento.resultado == TIntentoDecision::Resultado::YaDecidida) {
        transaccion->rollback();
        return intento;
    }
    // An unconfirmed commit is returned, not thrown, so that the caller can word it with the
    // reason. On success resultado keeps its default.
    if (!transaccion->commit()) {
        intento.resultado = TIntentoDecision::Resultado::NoConfirmada;
        intento.razon = transaccion->Error();
    }
    return intento;
}

// Starts a decision with its document unsettled ("N") and its mail still to send. It runs inside
// TomarDecision's transaction, and also from TDtmNmTebenDecidir::Registrar for a pending decision
// that has no record yet.
void TDtmNmTeben::RegistrarDecision(const TClaveSolicitud& pClave, const QString& pStDecision)
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << kSqlRegistrar << forma.CodiUsua() << rid::Now() << QStringLiteral("A") << qint32(pClave.Empresa)
              << qint32(pClave.CasCont) << pStDecision << QStringLiteral("N")
              << LetraCorreo(TEstadoCorreo::PorEnviar);
    EjecutarSentencia(forma, sentencia, kErrorRegistro);
}

void TDtmNmTeben::MarcarDocumentoResuelto(const TClaveSolicitud& pClave)
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << kSqlDocumento << forma.CodiUsua() << rid::Now() << QStringLiteral("M") << QStringLiteral("S")
              << qint32(pClave.Empresa) << qint32(pClave.CasCont);
    EjecutarSentencia(forma, sentencia, kErrorRegistro);
}

// pDe is checked here in memory and is not part of the UPDATE's condition. It must therefore be
// the state the caller read while holding the request, as ReservarCorreo and ReservarReenvio do.
// Going from Enviado to Enviando, for example, throws before any SQL runs.
void TDtmNmTeben::MarcarCorreo(const TClaveSolicitud& pClave, TEstadoCorreo pDe, TEstadoCorreo pA,
                               const QDateTime& pMarca)
{
    if (!CambioCorreoPermitido(pDe, pA))
        throw rid::Exception(QStringLiteral("El correo de la solicitud del caso %1 no puede pasar de \"%2\" a \"%3\".")
                                 .arg(pClave.CasCont)
                                 .arg(LetraCorreo(pDe), LetraCorreo(pA)));
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    // A valid pMarca is stored as the time of the change, so the caller knows exactly what was
    // written; an invalid one means now.
    sentencia << kSqlCorreo << forma.CodiUsua() << (pMarca.isValid() ? pMarca : rid::Now()) << QStringLiteral("M")
              << LetraCorreo(pA)
              << qint32(pClave.Empresa) << qint32(pClave.CasCont);
    EjecutarSentencia(forma, sentencia, kErrorRegistro);
}

// Returns true only to the caller that moved the mail from PorEnviar to Enviando, and only that
// caller may send it. The document can be settled in the same call even when the mail was not free
// to take.
bool TDtmNmTeben::ReservarCorreo(const TClaveSolicitud& pClave, bool pBoDocumento, const QDateTime& pMarca,
                                 TEstadoDecision* pTomado)
{
    // Read and taken under the request's lock: of two processes finishing the
    // same decision, one sends.
    rid::ServerTransactionControl control(Forma().DCOMCnction().AppServer());
    rid::ScopedTransaction transaccion(control);
    TEstadoDecision estado = LeerEstadoDecision(pClave, true);
    const bool documento = pBoDocumento && !estado.DocumentoResuelto;
    const bool reservado = estado.Correo == TEstadoCorreo::PorEnviar;
    // Both marks go in one UPDATE; the branches below cover the cases where only one of them is
    // due. When neither is, the transaction ends without a write.
    if (documento && reservado) {
        IFrmNmTeben& forma = Forma();
        QVariantList sentencia;
        sentencia << kSqlDocumentoYCorreo << forma.CodiUsua() << (pMarca.isValid() ? pMarca : rid::Now())
                  << QStringLiteral("M") << QStringLiteral("S") << LetraCorreo(TEstadoCorreo::Enviando)
                  << qint32(pClave.Empresa) << qint32(pClave.CasCont);
        EjecutarSentencia(forma, sentencia, kErrorRegistro);
    } else if (documento) {
        MarcarDocumentoResuelto(pClave);
    } else if (reservado) {
        MarcarCorreo(pClave, estado.Correo, TEstadoCorreo::Enviando, pMarca);
    }
    // Throwing here keeps a caller from sending a mail whose reservation was not confirmed.
    if (!transaccion.commit())
        throw rid::Exception(kErrorRegistro + transaccion.Error());
    // Filled only after the commit, with the marks just written. With the document unsettled and
    // the mail at PorEnviar, a call with pBoDocumento gives back DocumentoResuelto true and Correo
    // Enviando. Marca is the one read before the write.
    if (pTomado) {
        estado.DocumentoResuelto = estado.DocumentoResuelto || pBoDocumento;
        if (reservado)
            estado.Correo = TEstadoCorreo::Enviando;
        *pTomado = estado;
    }
    return reservado;
}

// Finds the request by company and RMT_TEBE, while the decision record is found by company and
// CAS_CONT; the key carries both numbers for this reason.
void TDtmNmTeben::GuardarEstadoSolicitud(const TClaveSolicitud& pClave, const QString& pStEstado)
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << kSqlEstado << forma.CodiUsua() << rid::Now() << QStringLiteral("M") << pStEstado
              << qint32(pClave.Empresa) << qint32(pClave.RmtTebe);
    EjecutarSentencia(forma, sentencia, kErrorEstado);
}

namespace {

// "DBDecisionOwner" with the operation (1 take, 0 release), the company and the case.
bool LlamarTurno(rid::SDCOMConnection& conexion, int operacion, const TClaveSolicitud& clave)
{
    // The last element is an output: the call leaves its error text there, and an empty text means
    // that the answer can be trusted as an answer.
    QVariantList args{kFuncionTurno, QVariantList{operacion, clave.Empresa, clave.CasCont}, QVariantList{},
                      QString()};
    const QVariant resultado = conexion.AppServer().Invoke(QStringLiteral("ExecRemoteFunction"), args);
    const QString error = args.value(3).toString();
    if (!error.isEmpty())
        throw rid::Exception(QStringLiteral("No se pudo saber si otro usuario está decidiendo la solicitud del caso "
                                            "%1: %2")
                                 .arg(clave.CasCont)
                                 .arg(error));
    // Only 1 counts as yes. A turn that was not granted gives false, while a failed call has
    // already thrown above, so the two are not confused.
    return resultado.toInt() == 1;
}

} // namespace

// False leads TDtmNmTebenDecidir to refuse the press because someone else is finishing or deciding
// the request.
bool TDtmNmTeben::TomarTurno(const TClaveSolicitud& pClave) { return LlamarTurno(Forma().DCOMCnction(), 1, pClave); }

// The answer is ignored, but a failed call still throws; the destructor of TDtmNmTebenDecidir
// catches that.
void TDtmNmTeben::SoltarTurno(const TClaveSolicitud& pClave) { LlamarTurno(Forma().DCOMCnction(), 0, pClave); }
