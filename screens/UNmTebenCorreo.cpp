// The decision's notification as the reviewer sees it before it goes (the
// confirmations' details), and the reviewer's re-send of one that failed.
#include "UNmTebenCorreo.h"

#include "UNmTeben.h"

#include "PanelEspera.h"

#include "Application.h"
#include "DBControls.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "DNmTebenReenvio.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "SysUtils.h"

#include <QStringList>

namespace {

const QString kTituloCorreo = QStringLiteral("Solicitudes Subsidio Familiar");
// How long a mail left "being sent" may still be going (the SMTP waits are bounded well below it).
constexpr int kMinutosEnvio = 10;

// Messages keep their line breaks, whichever convention they carry.
QString Lineas(QString texto)
{
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texto.replace(QChar(13), QChar(10));
    return texto;
}

} // namespace

QString DetalleCorreo(TDtmNmTeben& pDatos, const TCorreoDecision& pCorreo, QString* pAviso)
{
    QStringList detalle;
    QStringList avisos;
    if (!pCorreo.Plantilla) {
        avisos << QStringLiteral("La empresa no tiene plantilla para este correo: se enviará sin texto.");
        detalle << avisos.last() << QString();
    }
    try {
        const TVistaCorreo vista =
            DtmCorreo->VistaCorreo(pDatos.Form()->CodiUsua(), pCorreo.Asunto, pCorreo.Mensaje,
                                   static_cast<qint16>(rid::Application().Tag), pDatos.QryNmTebenCOD_EMPL->AsFloat());
        detalle << QStringLiteral("De: ") + vista.Remitente
                << QStringLiteral("Para: ") + vista.Destinatarios.join(QStringLiteral(", "))
                << QStringLiteral("Asunto: ") + vista.Asunto << QString() << Lineas(vista.Cuerpo);
    } catch (const std::exception& e) {
        const QString razon = Lineas(rid::MessageOf(e));
        avisos << QStringLiteral("El correo al empleado no se podrá enviar: %1 La decisión se registra de todos modos.")
                      .arg(QString(razon).replace(u'\n', u' ').simplified());
        detalle << QStringLiteral("El correo al empleado no se podrá enviar:") << razon << QString()
                << QStringLiteral("Asunto: ") + pCorreo.Asunto << QString() << Lineas(pCorreo.Mensaje);
    }
    if (pAviso)
        *pAviso = avisos.join(u'\n');
    return detalle.join(u'\n');
}

void TFrmNmTeben::BitBtnReenviarClick(QObject* /*Sender*/)
{
    TDtmNmTeben& dtm = datos_;

    const TClaveSolicitud clave = dtm.ClaveActual();
    const TEstadoDecision estado = dtm.LeerEstadoDecision(clave);
    const bool sinConfirmar = estado.Correo == TEstadoCorreo::Enviando;
    if (estado.Correo != TEstadoCorreo::Fallido && !sinConfirmar) {
        MostrarSolicitud(clave);
        if (estado.Correo == TEstadoCorreo::Enviado)
            throw rid::Exception(QStringLiteral("El correo de esta solicitud ya fue enviado."));
        throw rid::Exception(QStringLiteral("Esta solicitud no tiene un correo pendiente de envío."));
    }
    // A mail being sent now is not taken from under its sender: a send ends
    // (or times out) well within this time.
    if (sinConfirmar && estado.Marca.isValid() && estado.Marca.addSecs(kMinutosEnvio * 60) > rid::Now())
        throw rid::Exception(QStringLiteral("El correo de esta solicitud se empezó a enviar hace menos de %1 minutos y "
                                            "puede estar enviándose todavía; si el empleado no lo recibe, reenvíelo "
                                            "más tarde.")
                                 .arg(kMinutosEnvio));

    // The mailboxes the preview looks up serve the mail of this press.
    const TDtmCorreo::TRetencion buzones(*DtmCorreo);
    TDtmNmTebenReenvio reenvio(dtm);
    const TCorreoDecision correo = reenvio.Componer(estado, DBRgpTipSoli->SelectedCaption());
    const QString pregunta = QStringLiteral("¿Está seguro de que desea reenviar el correo de la solicitud?");
    if (rid::MessageDlg(sinConfirmar ? QStringLiteral("El correo de esta solicitud se estaba enviando cuando se "
                                                      "interrumpió y no se sabe si llegó: si lo reenvía, el empleado "
                                                      "puede recibirlo dos veces.\n")
                                           + pregunta
                                     : pregunta,
                        rid::TMsgDlgType::mtConfirmation, rid::mbYes | rid::mbNo, 0, DetalleCorreo(dtm, correo))
        != rid::mrYes)
        return;

    PanelEspera espera(*PnlAprobacion, *lblAprobacion, QStringLiteral("El correo de la solicitud se está enviando"));
    const TResultadoEnvio resultado =
        reenvio.Reenviar(clave, estado, correo, [&](const QString& asunto, const QString& mensaje) {
            DtmCorreo->EnviarCorreo(CodiUsua(), asunto, mensaje, static_cast<qint16>(rid::Application().Tag),
                                    dtm.QryNmTebenCOD_EMPL->AsFloat(), dtm.QryNmTebenNRO_CONT->AsString());
        });
    if (resultado.Tipo == TResultadoEnvio::Tipo::Tomado) {
        MostrarSolicitud(clave);
        throw rid::Exception(QStringLiteral(
            "Otro usuario acaba de reenviar el correo de esta solicitud; no se envía de nuevo."));
    }
    if (resultado.Tipo == TResultadoEnvio::Tipo::SinConfirmar) {
        // Possibly delivered: it stays "being sent", never owed.
        MostrarSolicitud(clave);
        rid::Application().MessageBox(QStringLiteral("Error en envio de correo") + resultado.Falla, kTituloCorreo, 48);
        return;
    }
    const QString& falla = resultado.Falla;
    MostrarSolicitud(clave);
    if (falla.isEmpty())
        rid::Application().MessageBox(QStringLiteral("Correo Enviado Exitosamente"), kTituloCorreo, 64);
    else
        rid::Application().MessageBox(QStringLiteral("Error en envio de correo") + falla, kTituloCorreo, 16);
}
