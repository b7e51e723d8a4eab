// The decision commands of the review form: approve and reject, and the
// completion that settles the document, mails the employee and stores the
// request's new state.
//
// A decision happens once: everything that can refuse it is checked before
// anything is written; its data goes in one server transaction that holds the
// request and re-checks, inside it, that nobody decided it meanwhile; and the
// steps after the commit are recorded as they are done, so that pressing the
// same command again finishes exactly what is missing.
#include "UNmTeben.h"

#include "Application.h"
#include "DBControls.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "EmployeeCode.h"
#include "Mtomclientlibrary.h"
#include "SDCOMConnection.h"
#include "ScopedTransaction.h"
#include "PanelEspera.h"
#include "UNmTebenCorreo.h"
#include "UUsuario.h"

#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <memory>

namespace {

const QString kAccionAprobar = QStringLiteral("Aprobar");
const QString kAccionRechazar = QStringLiteral("Rechazar");
const QString kTituloCorreo = QStringLiteral("Solicitudes Subsidio Familiar");
const QString kNoVisualizado = QStringLiteral("No ha visualizado el archivo por favor verifique...");
const QString kSinWindows = QStringLiteral(
    "Usted no tiene asociado su usario de windows, por favor contactar al administrador del sistema.");

// The two decisions side by side.
struct Decision {
    QString accion;          // "Aprobar" / "Rechazar"
    QString letra;           // the new state and the record's decision: "A" / "R"
    QString noAutorizado;
    QString pregunta;
    QString espera;
    QString nombre;          // "la aprobación" / "el rechazo"
    QString registrada;      // "registrada" / "registrado", agreeing with it
    QString participio;      // "aprobada" / "rechazada": of the request
    bool prefijoTransaccion; // failures of the data side carry "Error en la transacion "
};

const Decision kAprobacion{kAccionAprobar,
                           QStringLiteral("A"),
                           QStringLiteral("Usted no esta autorizado para aprobar esta solicitud."),
                           QStringLiteral("Esta seguro de que desea aprobar la solicitud?"),
                           QStringLiteral("La Solicitud esta siendo aprobada"),
                           QStringLiteral("la aprobación"),
                           QStringLiteral("registrada"),
                           QStringLiteral("aprobada"),
                           true};
const Decision kRechazo{kAccionRechazar,
                        QStringLiteral("R"),
                        QStringLiteral("Usted no esta autorizado para Rechazar esta solicitud."),
                        QStringLiteral("Esta seguro de que desea Rechazar la solicitud?"),
                        QStringLiteral("La Solicitud esta siendo rechazada"),
                        QStringLiteral("el rechazo"),
                        QStringLiteral("registrado"),
                        QStringLiteral("rechazada"),
                        false};

QString Mayuscula(const QString& texto) { return texto.left(1).toUpper() + texto.mid(1); }

const Decision& DecisionDe(const QString& letra) { return letra == QLatin1String("A") ? kAprobacion : kRechazo; }

QString NombreEstado(const QString& estado)
{
    if (estado == QLatin1String("S"))
        return QStringLiteral("Solicitado");
    if (estado == QLatin1String("T"))
        return QStringLiteral("En Trámite");
    if (estado == QLatin1String("A"))
        return QStringLiteral("Aprobado");
    if (estado == QLatin1String("R"))
        return QStringLiteral("Rechazado");
    return estado.isEmpty() ? QStringLiteral("sin estado") : estado;
}

// What the loser of two decisions at once, or a reviewer with an old list, is told.
QString MensajeYaDecidida(const TEstadoDecision& estado)
{
    if (estado.EstSoli == QLatin1String("T") && !estado.Decision.isEmpty())
        return QStringLiteral("Otro usuario acaba de registrar %1 de esta solicitud; no se puede decidir de nuevo.")
            .arg(DecisionDe(estado.Decision).nombre);
    if (estado.EstSoli == QLatin1String("A") || estado.EstSoli == QLatin1String("R"))
        return QStringLiteral("La solicitud ya fue %1 por otro usuario; su estado es \"%2\".")
            .arg(DecisionDe(estado.EstSoli).participio, NombreEstado(estado.EstSoli));
    return QStringLiteral("La solicitud ya no está en trámite; su estado es \"%1\".").arg(NombreEstado(estado.EstSoli));
}

// The question, icon and buttons of the confirmation, with the mail to come as its details.
bool Confirmado(const QString& pregunta, const QString& detalles)
{
    return rid::MessageDlg(pregunta, rid::TMsgDlgType::mtConfirmation, rid::mbYes | rid::mbNo, 0, detalles)
           == rid::mrYes;
}

// An observation of blanks, tabs or line breaks says nothing.
bool SinObservacion(const rid::TField& observacion)
{
    return observacion.IsNull() || observacion.AsString().trimmed().isEmpty();
}

// One press of "Aprobar" or "Rechazar".
class Decidir {
public:
    Decidir(TFrmNmTeben& forma, const Decision& decision)
        : forma_(forma), dtm_(forma.Datos()), decision_(decision)
    {
    }

    void Ejecutar()
    {
        // Exact comparison: any difference refuses.
        if (forma_.gDbCodUsua != forma_.gDbCodUsuaA)
            throw rid::Exception(decision_.noAutorizado);

        const TEstadoDecision estado = dtm_.LeerEstadoDecision();
        const bool pendiente = estado.Pendiente();
        if (pendiente && estado.Decision != decision_.letra) {
            const Decision& otra = DecisionDe(estado.Decision);
            forma_.MostrarEstadoGuardado();
            throw rid::Exception(QStringLiteral("%1 de esta solicitud ya está %2 y falta terminarla; "
                                                "pulse \"%3\" para terminarla.")
                                     .arg(Mayuscula(otra.nombre), otra.registrada, otra.accion));
        }
        if (!pendiente && estado.EstSoli != QLatin1String("T"))
            RechazarYaDecidida(estado);

        // A stored decision needs the document only to load it: not when it is
        // settled already, nor for a rejection, which discards it.
        const bool sinDocumento = pendiente && (estado.DocumentoResuelto || estado.Decision == QLatin1String("R"));
        if (!sinDocumento && !ArchivoDeEstaSolicitud())
            throw rid::Exception(kNoVisualizado);
        if (!Confirmado(decision_.pregunta, CorreoPorVenir(estado)))
            return;
        if (decision_.accion == kAccionRechazar && SinObservacion(*dtm_.QryNmTebenOBS_ERVA))
            throw rid::Exception(QStringLiteral("Debe Escribir alguna observación Por Favor Verifique..."));
        const QString tipo = TipoSolicitud();
        if (!forma_.CredencialAceptada())
            return;

        PanelEspera espera(*forma_.PnlAprobacion, *forma_.lblAprobacion, decision_.espera);
        if (!pendiente)
            RegistrarEnTransaccion();
        else if (!estado.Registrada)
            dtm_.RegistrarDecision(decision_.letra);
        Completar(tipo);
    }

private:
    // The file at the remembered path was viewed for this very request. Links
    // are followed; an empty path never exists.
    bool ArchivoDeEstaSolicitud() const
    {
        const QString& ruta = forma_.gStRutaArchivo;
        return !ruta.isEmpty() && QFileInfo(ruta).exists() && forma_.gInEmprArchivo == rid::Application().Tag
               && forma_.gInCasoArchivo == dtm_.QryNmTebenCAS_CONT->AsInteger();
    }

    // The notification this decision will send, composed as the completion
    // composes it; nothing is sent.
    QString CorreoPorVenir(const TEstadoDecision& estado) const
    {
        if (estado.Pendiente() && estado.Correo != QLatin1String("N"))
            return QStringLiteral("El correo de esta decisión ya se envió o se intentó enviar; al terminarla no se "
                                  "envía de nuevo.");
        try {
            return DetalleCorreo(ComponerCorreo(decision_.letra == QLatin1String("A") ? QStringLiteral("AP")
                                                                                        : QStringLiteral("RZ"),
                                                TipoSolicitud()));
        } catch (const std::exception& e) {
            return QStringLiteral("El correo al empleado no se podrá armar:\n") + rid::MessageOf(e);
        }
    }

    // The caption of the request's kind, which the mail's subject names.
    QString TipoSolicitud() const
    {
        const QString tipo = dtm_.QryNmTebenTIP_SOLI->AsString();
        if (tipo != QLatin1String("P") && tipo != QLatin1String("R") && tipo != QLatin1String("C"))
            throw rid::Exception(QStringLiteral("El tipo de solicitud \"%1\" no es válido (debe ser Primera Vez, "
                                                "Ratificación o Cancelación); la solicitud no se puede decidir.")
                                     .arg(tipo));
        return forma_.DBRgpTipSoli->SelectedCaption();
    }

    // The data side: either all of it is stored with the decision's record, or nothing.
    void RegistrarEnTransaccion()
    {
        const TIntentoDecision intento = dtm_.TomarDecision(
            decision_.letra, decision_.prefijoTransaccion ? QStringLiteral("Error en la transacion ") : QString());
        if (intento.resultado == TIntentoDecision::Resultado::YaDecidida)
            RechazarYaDecidida(intento.estado);
        if (intento.resultado == TIntentoDecision::Resultado::NoConfirmada)
            throw rid::Exception(QStringLiteral("La solicitud no fue %1: la base de datos no confirmó la transacción "
                                                "(%2). Nada quedó registrado; puede intentarlo de nuevo.")
                                     .arg(decision_.participio, intento.razon));
    }

    [[noreturn]] void RechazarYaDecidida(const TEstadoDecision& estado)
    {
        forma_.MostrarEstadoGuardado();
        throw rid::Exception(MensajeYaDecidida(estado));
    }

    void Completar(const QString& tipo)
    {
        try {
            forma_.EnvioArchivo(decision_.accion, tipo);
        } catch (const std::exception& e) {
            throw rid::Exception(QStringLiteral("%1 de la solicitud quedó %2, pero falta terminarla (%3): %4 "
                                                "Pulse \"%5\" de nuevo para terminarla.")
                                     .arg(Mayuscula(decision_.nombre), decision_.registrada, Faltante(),
                                          rid::MessageOf(e), decision_.accion));
        }
    }

    // What is still to be done, as the database has it now.
    QString Faltante()
    {
        try {
            const TEstadoDecision estado = dtm_.LeerEstadoDecision();
            QStringList falta;
            if (!estado.DocumentoResuelto)
                falta << QStringLiteral("asentar el documento en el servidor de integración");
            if (estado.Correo == QLatin1String("N"))
                falta << QStringLiteral("enviar el correo");
            falta << QStringLiteral("guardar el estado de la solicitud");
            return falta.join(QStringLiteral(", "));
        } catch (const std::exception&) {
            return QStringLiteral("guardar el estado de la solicitud");
        }
    }

    TFrmNmTeben& forma_;
    TDtmNmTeben& dtm_;
    const Decision& decision_;
};

} // namespace

void TFrmNmTeben::BitBtnAprobarClick(QObject* /*Sender*/) { Decidir(*this, kAprobacion).Ejecutar(); }

void TFrmNmTeben::BitBtnRechazoClick(QObject* /*Sender*/) { Decidir(*this, kRechazo).Ejecutar(); }

void TFrmNmTeben::MostrarEstadoGuardado()
{
    // Nothing typed for the refused attempt stays pending to be stored by the next move.
    rid::SClientDataSet& solicitudes = datos_.QryNmTeben;
    solicitudes.Cancel();
    solicitudes.Refresh();
}

bool TFrmNmTeben::CredencialAceptada()
{
    if (!gStPass.isEmpty())
        return true;
    if (datos_.QryGnUsuar.FieldByName(QStringLiteral("USU_WIND")).IsNull())
        throw rid::Exception(kSinWindows);
    if (FrmUsuario->exec() == 1) {
        gStPass = FrmUsuario->EdtPass->text();
        // The form's copy is the only one kept.
        FrmUsuario->EdtPass->clear();
    }
    return !gStPass.isEmpty();
}

void TFrmNmTeben::EnvioArchivo(const QString& pStAccion, const QString& pStTipSoli)
{
    // Only the two decisions have a completion; any other action does nothing.
    if (pStAccion != kAccionAprobar && pStAccion != kAccionRechazar)
        return;

    TDtmNmTeben& dtm = datos_;
    const rid::TField& usuWind = dtm.QryGnUsuar.FieldByName(QStringLiteral("USU_WIND"));

    // 1, 2. The OS password, asked for until one has been accepted; cancelled
    // (or accepted empty), nothing happens.
    if (!CredencialAceptada())
        return;

    // What an earlier, interrupted completion of this decision already did.
    const TEstadoDecision hecho = dtm.LeerEstadoDecision();
    const bool aprobar = pStAccion == kAccionAprobar;
    const QString estado = aprobar ? QStringLiteral("A") : QStringLiteral("R");

    // 3. A new client for this decision, with the whole request context.
    _MTOMClientObject = std::make_unique<THTTPrioClientObject>();
    THTTPrioClientObject& cliente = *_MTOMClientObject;
    TRequestContext& contexto = cliente.RequestContext;
    contexto.CompanyCode = rid::Application().Tag;
    contexto.EmployeeCode = rid::integration::EmployeeCode(dtm.QryNmTebenCOD_EMPL->AsFloat());
    contexto.RecordNumber = dtm.QryNmTebenCAS_CONT->AsInteger();
    contexto.ProgramCode = QStringLiteral("ZNmBensf");
    contexto.FlowCode = 800;
    contexto.CaseNumber = dtm.QryNmTebenCAS_CONT->AsInteger();
    contexto.WindowsUser = usuWind.AsString();
    contexto.WindowsPassword = gStPass;

    // 4. The document: loaded on approval (and discarded once the server holds
    // it), discarded on rejection. It is recorded as settled, with the mail
    // taken for sending, before the copies go: a retry never needs a document
    // that is gone, and never sends the mail twice.
    // 5. The subject names the kind of request, whatever the template says.
    const TCorreoDecision armado = ComponerCorreo(aprobar ? QStringLiteral("AP") : QStringLiteral("RZ"), pStTipSoli);
    const QString& mensaje = armado.Mensaje;
    const QString& asunto = armado.Asunto;
    bool enviar = false;
    if (hecho.DocumentoResuelto) {
        enviar = dtm.ReservarCorreo();
    } else if (aprobar) {
        ByteDyArray = cliente.FileToByteArray(gStRutaArchivo);
        cliente.LoadInIntegrationServer(ByteDyArray, gStNomWebse);
        const bool asentado = cliente.LoadStatus == 0;
        enviar = dtm.ReservarCorreo(asentado);
        if (asentado) {
            try {
                QFile::remove(gStRutaArchivo);
                cliente.DeleteFileByKey(gStNomWebse);
            } catch (const std::exception&) {
                // Left as it was before the record, so that a retry loads and
                // discards the document again and sends the mail.
                dtm.DeshacerReserva();
                throw;
            }
        }
    } else {
        // Discarding needs no document: a retry after this point repeats it.
        QFile::remove(gStRutaArchivo);
        cliente.DeleteFileByKey(gStNomWebse);
        enviar = dtm.ReservarCorreo(true);
    }

    // A mail left "being sent" went with a process that stopped while sending
    // it, or is going now from another reviewer's: it is not sent again, so
    // that the employee never gets it twice; the reviewer is told to check.
    if (!enviar && hecho.Correo == QLatin1String("E"))
        rid::Application().MessageBox(
            QStringLiteral("El correo de esta solicitud se estaba enviando cuando se interrumpió la decisión, o lo está "
                           "enviando otro usuario; no se envía de nuevo para no duplicarlo. Verifique que el empleado "
                           "lo haya recibido."),
            kTituloCorreo, 48);

    // 6. The mail reports its own outcome; the decision is stored either way.
    QString correo, falla;
    if (enviar) {
        try {
            DtmCorreo->EnviarCorreo(CodiUsua(), asunto, mensaje, static_cast<qint16>(rid::Application().Tag),
                                    dtm.QryNmTebenCOD_EMPL->AsFloat(), dtm.QryNmTebenNRO_CONT->AsString());
        } catch (const std::exception& e) {
            falla = rid::MessageOf(e);
        }
        correo = falla.isEmpty() ? QStringLiteral("S") : QStringLiteral("F");
        if (falla.isEmpty())
            rid::Application().MessageBox(QStringLiteral("Correo Enviado Exitosamente"), kTituloCorreo, 64);
        else
            rid::Application().MessageBox(QStringLiteral("Error en envio de correo") + falla, kTituloCorreo, 16);
    }

    // 7. The new state, with the mail's outcome; the post also stores what the
    // reviewer edited.
    GuardarEstado(estado, correo, falla);
}

void TFrmNmTeben::GuardarEstado(const QString& estado, const QString& correo, const QString& falla)
{
    TDtmNmTeben& dtm = datos_;
    rid::SClientDataSet& solicitudes = dtm.QryNmTeben;
    try {
        rid::ServerTransactionControl control(DCOMCnction().AppServer());
        rid::ScopedTransaction transaccion(control);
        if (!correo.isEmpty())
            dtm.RegistrarIntento(correo, falla);
        solicitudes.Edit();
        dtm.QryNmTebenEST_SOLI->SetAsString(estado);
        solicitudes.Post();
        if (!transaccion.commit())
            throw rid::Exception(transaccion.Error());
        MostrarNotificaciones();
    } catch (const std::exception&) {
        // Nothing of the failed save stays to be stored by the next move, and
        // the screen shows what the database holds.
        solicitudes.Cancel();
        solicitudes.Refresh();
        // The mail's outcome is kept all the same, when the database lets it.
        if (!correo.isEmpty()) {
            try {
                dtm.RegistrarIntento(correo, falla);
            } catch (const std::exception&) {
                // It stays "being sent": a retry does not send it again.
            }
        }
        try {
            MostrarNotificaciones();
        } catch (const std::exception&) {
            // The marks are read again with the list.
        }
        // Another reviewer finishing the same decision may have stored it first.
        if (dtm.LeerEstadoDecision().EstSoli != estado)
            throw;
    }
}
