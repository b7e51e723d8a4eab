// The decision's notification as the reviewer sees it before it goes (the
// confirmations' details), and the re-send of one that failed.
#include "UNmTebenCorreo.h"

#include "UNmTeben.h"

#include "PanelEspera.h"

#include "Application.h"
#include "DBControls.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "ScopedTransaction.h"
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

TCorreoDecision ComponerCorreo(const QString& pStTipMail, const QString& pStTipSoli)
{
    TDtmNmTeben& dtm = *DtmNmTeben;
    TCorreoDecision correo;
    dtm.ArmarCorreo(pStTipMail, correo.Mensaje, correo.Asunto);
    // ArmarCorreo leaves the template's dataset open: it tells whether there was one.
    correo.Plantilla = !dtm.QryGnInfno.IsEmpty();
    // The subject names the kind of request, whatever the template says.
    correo.Asunto = QStringLiteral("Solicitud ") + pStTipSoli;
    return correo;
}

QString DetalleCorreo(const TCorreoDecision& pCorreo, QString* pAviso)
{
    TDtmNmTeben& dtm = *DtmNmTeben;
    QStringList detalle;
    QStringList avisos;
    if (!pCorreo.Plantilla) {
        avisos << QStringLiteral("La empresa no tiene plantilla para este correo: se enviará sin texto.");
        detalle << avisos.last() << QString();
    }
    try {
        const TVistaCorreo vista =
            DtmCorreo->VistaCorreo(DtmNmTeben->Form()->CodiUsua(), pCorreo.Asunto, pCorreo.Mensaje,
                                   static_cast<qint16>(rid::Application().Tag), dtm.QryNmTebenCOD_EMPL->AsFloat());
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
        MostrarNotificaciones(clave);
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
    const TCorreoDecision correo =
        ComponerCorreo(estado.Decision == QLatin1String("A") ? QStringLiteral("AP") : QStringLiteral("RZ"),
                       DBRgpTipSoli->SelectedCaption());
    const QString pregunta = QStringLiteral("¿Está seguro de que desea reenviar el correo de la solicitud?");
    if (rid::MessageDlg(sinConfirmar ? QStringLiteral("El correo de esta solicitud se estaba enviando cuando se "
                                                      "interrumpió y no se sabe si llegó: si lo reenvía, el empleado "
                                                      "puede recibirlo dos veces.\n")
                                           + pregunta
                                     : pregunta,
                        rid::TMsgDlgType::mtConfirmation, rid::mbYes | rid::mbNo, 0, DetalleCorreo(correo))
        != rid::mrYes)
        return;

    PanelEspera espera(*PnlAprobacion, *lblAprobacion, QStringLiteral("El correo de la solicitud se está enviando"));
    // Taken under the request's lock: of two reviewers re-sending at once, one sends.
    if (!dtm.ReservarReenvio(clave, estado)) {
        MostrarNotificaciones(clave);
        throw rid::Exception(QStringLiteral(
            "Otro usuario acaba de reenviar el correo de esta solicitud; no se envía de nuevo."));
    }
    QString falla;
    try {
        DtmCorreo->EnviarCorreo(CodiUsua(), correo.Asunto, correo.Mensaje, static_cast<qint16>(rid::Application().Tag),
                                dtm.QryNmTebenCOD_EMPL->AsFloat(), dtm.QryNmTebenNRO_CONT->AsString());
    } catch (const ECorreoSinConfirmar& e) {
        // Possibly delivered: it stays "being sent", never owed.
        MostrarNotificaciones(clave);
        rid::Application().MessageBox(QStringLiteral("Error en envio de correo") + rid::MessageOf(e), kTituloCorreo, 48);
        return;
    } catch (const std::exception& e) {
        falla = rid::MessageOf(e);
    }
    {
        // A mail that went and could not be recorded stays "being sent": it
        // is not sent again.
        rid::ServerTransactionControl control(DCOMCnction().AppServer());
        rid::ScopedTransaction transaccion(control);
        dtm.RegistrarIntento(clave, falla.isEmpty() ? TEstadoCorreo::Enviado : TEstadoCorreo::Fallido, falla);
        if (!transaccion.commit())
            throw rid::Exception(QStringLiteral("Error registrando el envío del correo de la solicitud.")
                                 + transaccion.Error());
    }
    MostrarNotificaciones(clave);
    if (falla.isEmpty())
        rid::Application().MessageBox(QStringLiteral("Correo Enviado Exitosamente"), kTituloCorreo, 64);
    else
        rid::Application().MessageBox(QStringLiteral("Error en envio de correo") + falla, kTituloCorreo, 16);
}

void TFrmNmTeben::MostrarNotificaciones(const TClaveSolicitud& pClave)
{
    TDtmNmTeben& dtm = datos_;
    dtm.CargarPendiente(pClave);
    SetReenviarEnabled(!dtm.QryNmTeben.IsEmpty()
                       && !dtm.EstadoNotificacion(dtm.QryNmTebenCAS_CONT->AsInteger()).isEmpty());
}
