/*
 * Sends one decision mail in three steps: reserve it, hand it to the caller's send function, then
 * store the result. Nothing is sent unless the reservation succeeds, and the result is stored only
 * after the send function has returned or raised. Ordinary send failures come back in the result,
 * while a failure to store the outcome is raised.
 */
#include "DNmTebenReenvio.h"

#include "DNmTebenCompletar.h"
#include "SDCOMConnection.h"
#include "ScopedTransaction.h"

TCorreoDecision TDtmNmTebenReenvio::Componer(const TEstadoDecision& pVisto, const QString& pStNombreTipo)
{
    return datos_.ComponerCorreo(pVisto.Decision, pStNombreTipo);
}

TResultadoEnvio TDtmNmTebenReenvio::Reenviar(const TClaveSolicitud& pClave, const TEstadoDecision& pVisto,
                                             const TCorreoDecision& pCorreo, const TEnviar& pEnviar)
{
    TResultadoEnvio resultado;
    // The result still holds its default Tipo, Tomado, so the caller learns that pEnviar was not
    // called.
    if (!datos_.ReservarReenvio(pClave, pVisto))
        return resultado;
    try {
        pEnviar(pCorreo.Asunto, pCorreo.Mensaje);
    } catch (const ECorreoSinConfirmar& e) {
        // It may have been delivered: no attempt is recorded, so nothing sends it again on its own.
        resultado.Tipo = TResultadoEnvio::Tipo::SinConfirmar;
        resultado.Falla = rid::MessageOf(e);
        return resultado;
    } catch (const std::exception& e) {
        resultado.Falla = rid::MessageOf(e);
    }
    const bool enviado = resultado.Falla.isEmpty();
    resultado.Tipo = enviado ? TResultadoEnvio::Tipo::Enviado : TResultadoEnvio::Tipo::Fallido;
    // The transaction opens only after the send, so it covers just the recording. A failed commit
    // is raised inside this try and so leaves as EReenvioSinRegistrar too, with enviado telling
    // whether the mail went.
    try {
        rid::ServerTransactionControl control(datos_.Form()->DCOMCnction().AppServer());
        rid::ScopedTransaction transaccion(control);
        datos_.RegistrarIntento(pClave, enviado ? TEstadoCorreo::Enviado : TEstadoCorreo::Fallido, resultado.Falla);
        if (!transaccion.commit())
            throw rid::Exception(QStringLiteral("Error registrando el envío del correo de la solicitud.")
                                 + transaccion.Error());
    } catch (const std::exception& e) {
        throw EReenvioSinRegistrar(rid::MessageOf(e), enviado);
    }
    return resultado;
}
