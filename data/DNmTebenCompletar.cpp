#include "DNmTebenCompletar.h"

#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "ScopedTransaction.h"
#include "SysUtils.h"

#include <QStringList>

namespace {

// A mail that failed leaves the decision as it was stored: the clerk is told
// so, and where to send it again.
const QString kDecisionGuardadaSinCorreo = QStringLiteral(
    "\n\nLa decisión quedó registrada; el correo se puede reenviar desde el detalle de la solicitud con "
    "\"Reenviar Correo\".");

const QString kAvisoEnviando = QStringLiteral(
    "El correo de esta solicitud se estaba enviando cuando se interrumpió la decisión, o lo está enviando otro "
    "usuario; no se envía de nuevo para no duplicarlo. Verifique que el empleado lo haya recibido.");

const QString kAvisoSinConfirmar = QStringLiteral(
    "No se sabe si el correo llegó: no se envía de nuevo para no duplicarlo. Verifique con el empleado y, si no lo "
    "recibió, use \"Reenviar Correo\".");

} // namespace

void TDtmNmTebenCompletar::AsegurarTurno(const TClaveSolicitud& pClave)
{
    // The owner's hold can go with a lost connection; another reviewer may
    // have taken the decision over since.
    if (!datos_.TomarTurno(pClave))
        throw rid::Exception(QStringLiteral("Otro usuario tomó la terminación de esta solicitud mientras usted la "
                                            "terminaba; no se cambió nada más."));
}

template <typename Paso> auto TDtmNmTebenCompletar::Externo(TPasoExterno pPaso, Paso&& pHacer)
{
    if (!Observador)
        return pHacer();
    struct Aviso {
        const std::function<void(TPasoExterno, bool)>& observador;
        TPasoExterno paso;
        ~Aviso() { observador(paso, false); }
    };
    Observador(pPaso, true);
    const Aviso fin{Observador, pPaso};
    return pHacer();
}

void TDtmNmTebenCompletar::Ejecutar(const TDecisionPorTerminar& pDecision, const TPasosCompletar& pPasos)
{
    const TClaveSolicitud& clave = pDecision.Clave;
    documentoHecho_ = correoHecho_ = correoRegistrado_ = false;

    const TEstadoDecision hecho = pDecision.Registro ? *pDecision.Registro : datos_.LeerEstadoDecision(clave);
    if (hecho.EstSoli != QLatin1String("T")) {
        documentoHecho_ = correoHecho_ = correoRegistrado_ = true;
        sinRegistrar_.erase(De(clave));
        return;
    }
    documentoHecho_ = hecho.DocumentoResuelto;
    correoHecho_ = hecho.Correo == TEstadoCorreo::Enviado || hecho.Correo == TEstadoCorreo::Fallido;
    correoRegistrado_ = correoHecho_;

    // The document: loaded on approval (and discarded once the server holds
    // it), discarded on rejection; then recorded as settled, with the mail
    // taken for sending. A step that raised may have been done all the same,
    // so nothing is undone: a decision stored before this press asks the
    // server what it holds and goes on from there, so a retry never needs a
    // document that is gone, and never sends the mail twice.
    AsegurarTurno(clave);
    // The claim this process made earlier and never sent on (its commit's
    // answer lost with the connection): still ours to send.
    const auto propio = tomadoSinEnviar_.find(De(clave));
    const bool reclamoPropio = propio != tomadoSinEnviar_.end() && hecho.Correo == TEstadoCorreo::Enviando
                               && hecho.Marca == propio->second;
    const QDateTime marca = rid::Now();
    tomadoSinEnviar_[De(clave)] = marca;
    bool enviar = false;
    // The record as this run took the mail: the outcome is written against it.
    TEstadoDecision tomado;
    if (hecho.DocumentoResuelto) {
        enviar = datos_.ReservarCorreo(clave, false, marca, &tomado) || reclamoPropio;
    } else if (pDecision.Aprobar) {
        // Just stored by this press: nothing has reached the server yet.
        const bool yaAsentado = !pDecision.Registro && Externo(TPasoExterno::Consulta, pPasos.ConsultarAsentado);
        const bool asentado = yaAsentado || Externo(TPasoExterno::Documento, pPasos.CargarDocumento);
        // Discarding what may be gone already removes nothing: it is repeated
        // rather than guessed.
        if (asentado)
            Externo(TPasoExterno::Descarte, pPasos.DescartarDocumento);
        enviar = datos_.ReservarCorreo(clave, asentado, marca, &tomado) || reclamoPropio;
    } else {
        // Discarding needs no document: a retry after this point repeats it.
        Externo(TPasoExterno::Descarte, pPasos.DescartarDocumento);
        enviar = datos_.ReservarCorreo(clave, true, marca, &tomado) || reclamoPropio;
    }
    documentoHecho_ = true;
    if (!enviar)
        tomadoSinEnviar_.erase(De(clave));

    // An outcome this process knows but could not record is recorded now.
    const Resultado* correo = nullptr;
    Resultado enviado;
    if (const auto conocido = sinRegistrar_.find(De(clave)); !enviar && conocido != sinRegistrar_.end()) {
        correo = &conocido->second;
        correoHecho_ = true;
    } else if (enviar) {
        AsegurarTurno(clave);
        tomadoSinEnviar_.erase(De(clave));
        bool sinConfirmar = false;
        try {
            Externo(TPasoExterno::Correo, [&] { pPasos.EnviarCorreo(pDecision.Asunto, pDecision.Mensaje); });
        } catch (const ECorreoSinConfirmar& e) {
            sinConfirmar = true;
            enviado.error = rid::MessageOf(e);
        } catch (const std::exception& e) {
            enviado.estado = TEstadoCorreo::Fallido;
            enviado.error = rid::MessageOf(e);
        }
        correoHecho_ = true;
        if (sinConfirmar) {
            // Left "being sent", which nothing re-sends on its own: only a
            // clerk who has checked with the employee sends it again.
            correoRegistrado_ = true;
            pPasos.Avisar(QStringLiteral("Error en envio de correo") + enviado.error + QChar(13) + kAvisoSinConfirmar,
                          48);
        } else {
            correo = &(sinRegistrar_[De(clave)] = enviado);
            if (enviado.estado == TEstadoCorreo::Enviado)
                pPasos.Avisar(QStringLiteral("Correo Enviado Exitosamente"), 64);
            else
                pPasos.Avisar(QStringLiteral("Error en envio de correo") + enviado.error + kDecisionGuardadaSinCorreo, 16);
        }
    } else if (!correoHecho_) {
        // A mail left "being sent" went with a process that stopped while
        // sending it: it is not sent again, so that the employee never gets
        // it twice; the reviewer is told to check.
        pPasos.Avisar(kAvisoEnviando, 48);
        correoHecho_ = correoRegistrado_ = true;
    }

    GuardarEstado(pDecision, correo, enviar ? &tomado : nullptr);
}

void TDtmNmTebenCompletar::GuardarEstado(const TDecisionPorTerminar& pDecision, const Resultado* pCorreo,
                                         const TEstadoDecision* pTomado)
{
    const TClaveSolicitud& clave = pDecision.Clave;
    const QString estado = pDecision.Aprobar ? QStringLiteral("A") : QStringLiteral("R");
    rid::ServerTransactionControl control(datos_.Form()->DCOMCnction().AppServer());
    try {
        rid::ScopedTransaction transaccion(control);
        if (pCorreo)
            datos_.RegistrarIntento(clave, pCorreo->estado, pCorreo->error, pTomado);
        datos_.GuardarEstadoSolicitud(clave, estado);
        if (!transaccion.commit())
            throw rid::Exception(transaccion.Error());
    } catch (const std::exception&) {
        // The mail's outcome is kept apart when the database lets it; if not,
        // this process keeps it for the next press.
        if (pCorreo) {
            try {
                rid::ScopedTransaction solo(control);
                datos_.RegistrarIntento(clave, pCorreo->estado, pCorreo->error);
                if (solo.commit()) {
                    correoRegistrado_ = true;
                    sinRegistrar_.erase(De(clave));
                }
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    correoRegistrado_ = true;
    sinRegistrar_.erase(De(clave));
}

bool TDtmNmTebenCompletar::CorreoSinRegistrar(const TClaveSolicitud& pClave) const
{
    return sinRegistrar_.count(De(pClave)) > 0;
}

void TDtmNmTebenCompletar::RegistrarCorreoConocido(const TClaveSolicitud& pClave)
{
    const auto conocido = sinRegistrar_.find(De(pClave));
    if (conocido == sinRegistrar_.end())
        return;
    if (datos_.LeerEstadoDecision(pClave).Correo == TEstadoCorreo::Enviando) {
        rid::ServerTransactionControl control(datos_.Form()->DCOMCnction().AppServer());
        rid::ScopedTransaction transaccion(control);
        datos_.RegistrarIntento(pClave, conocido->second.estado, conocido->second.error);
        if (!transaccion.commit())
            throw rid::Exception(QStringLiteral("Error registrando el envío del correo de la solicitud.")
                                 + transaccion.Error());
    }
    sinRegistrar_.erase(conocido);
}

QString TDtmNmTebenCompletar::Faltante() const
{
    QStringList falta;
    if (!documentoHecho_)
        falta << QStringLiteral("asentar el documento en el servidor de integración");
    if (!correoHecho_)
        falta << QStringLiteral("enviar el correo");
    else if (!correoRegistrado_)
        falta << QStringLiteral("registrar el resultado del correo");
    falta << QStringLiteral("guardar el estado de la solicitud");
    return falta.join(QStringLiteral(", "));
}
