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
#include <QScopeGuard>

#include <memory>
#include <optional>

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

// The turn to work on a request's decision, held while this press works on
// it and given back on every path.
class Turno {
public:
    Turno(TDtmNmTeben& datos, const TClaveSolicitud& clave) : datos_(datos), clave_(clave) {}
    ~Turno()
    {
        if (!tomado_)
            return;
        try {
            datos_.SoltarTurno(clave_);
        } catch (const std::exception&) {
            // A hold that cannot be given back goes with the connection.
        }
    }
    Turno(const Turno&) = delete;
    Turno& operator=(const Turno&) = delete;
    bool Tomar() { return tomado_ = tomado_ || datos_.TomarTurno(clave_); }

private:
    TDtmNmTeben& datos_;
    TClaveSolicitud clave_;
    bool tomado_ = false;
};

// One press of "Aprobar" or "Rechazar", for the request it was pressed on.
class Decidir {
public:
    Decidir(TFrmNmTeben& forma, const Decision& decision)
        : forma_(forma), dtm_(forma.Datos()), decision_(decision), clave_(dtm_.ClaveActual()), turno_(dtm_, clave_)
    {
    }

    void Ejecutar()
    {
        // However the press ends, what the reviewer typed and no decision
        // stored stays only while the list stays on this request.
        struct Borrador {
            TFrmNmTeben& forma;
            const TClaveSolicitud& clave;
            ~Borrador() { forma.ConservarBorrador(clave); }
        } borrador{forma_, clave_};
        Pasos();
    }

private:
    void Pasos()
    {
        // Exact comparison: any difference refuses.
        if (forma_.gDbCodUsua != forma_.gDbCodUsuaA)
            throw rid::Exception(decision_.noAutorizado);

        // A mail this process sent and could not record is recorded first,
        // whoever finished the decision since.
        forma_.Completar().RegistrarCorreoConocido(clave_);
        const TEstadoDecision estado = dtm_.LeerEstadoDecision(clave_);
        const bool pendiente = estado.Pendiente();
        // A stored decision belongs to whoever is finishing it now.
        if (pendiente && !turno_.Tomar())
            RechazarOtroTerminando(estado);
        if (pendiente && estado.Decision != decision_.letra) {
            const Decision& otra = DecisionDe(estado.Decision);
            forma_.MostrarEstadoGuardado(clave_);
            throw rid::Exception(QStringLiteral("%1 de esta solicitud ya está %2 y falta terminarla; "
                                                "pulse \"%3\" para terminarla.")
                                     .arg(Mayuscula(otra.nombre), otra.registrada, otra.accion));
        }
        if (!pendiente && estado.EstSoli != QLatin1String("T"))
            RechazarYaDecidida(estado);
        // Finishing a stored decision sends what is stored: nothing typed now
        // goes with it.
        if (pendiente)
            forma_.MostrarEstadoGuardado(clave_);

        // A stored decision needs the document only to load it: not when it is
        // settled already, nor for a rejection, which discards it.
        const bool sinDocumento = pendiente && (estado.DocumentoResuelto || estado.Decision == QLatin1String("R"));
        if (!sinDocumento && !ArchivoDeEstaSolicitud())
            RehusarEn(forma_.SpdBttnDocumentos, kNoVisualizado);
        // Whatever would refuse the decision after the question and the
        // password is checked before asking either, at the field at fault.
        if (decision_.accion == kAccionRechazar && SinObservacion(*dtm_.QryNmTebenOBS_ERVA))
            RehusarEn(forma_.DBMemo1, QStringLiteral("Debe Escribir alguna observación Por Favor Verifique..."));
        const QString tipo = TipoSolicitud();
        if (!pendiente && decision_.accion == kAccionAprobar && dtm_.QryNmTebenFEC_INIC->IsNull())
            RehusarEn(forma_.DBEFecInic, QStringLiteral("La fecha inicial es requerida"));
        if (!pendiente && decision_.accion == kAccionAprobar && dtm_.QryNmTebenFEC_FINA->IsNull())
            RehusarEn(forma_.DBEFecFina, QStringLiteral("La fecha Final es requerida"));
        if (forma_.gStPass.isEmpty() && dtm_.QryGnUsuar.FieldByName(QStringLiteral("USU_WIND")).IsNull())
            throw rid::Exception(kSinWindows);
        QString aviso;
        // The mailboxes the preview looks up serve the mail of this press.
        const TDtmCorreo::TRetencion buzones(*DtmCorreo);
        const QString detalles = CorreoPorVenir(estado, aviso);
        if (!Confirmado(aviso.isEmpty() ? decision_.pregunta : aviso + QStringLiteral("\n\n") + decision_.pregunta,
                        detalles))
            return;
        if (!forma_.CredencialAceptada())
            return;

        // Decided, lost to another reviewer or failed, the press ends at its row.
        const auto alTerminar = qScopeGuard([this] { forma_.EnfocarCampo(forma_.DBGFrm); });
        PanelEspera espera(*forma_.PnlAprobacion, *forma_.lblAprobacion, decision_.espera);
        if (!turno_.Tomar())
            RechazarOtroTerminando(dtm_.LeerEstadoDecision(clave_));
        bool registradaAhora = false;
        std::optional<TEstadoDecision> registro;
        if (!pendiente) {
            registro = RegistrarEnTransaccion();
            registradaAhora = true;
        } else if (!estado.Registrada) {
            dtm_.RegistrarDecision(clave_, decision_.letra);
        }
        Completar(tipo, registradaAhora, registro ? &*registro : nullptr);
    }

    // Refused before anything was written, with the keyboard at the field at fault.
    [[noreturn]] void RehusarEn(QWidget* campo, const QString& mensaje)
    {
        forma_.EnfocarCampo(campo);
        throw rid::Exception(mensaje);
    }

    // The file at the remembered path was viewed for this very request. Links
    // are followed; an empty path never exists.
    bool ArchivoDeEstaSolicitud() const
    {
        const QString& ruta = forma_.gStRutaArchivo;
        return !ruta.isEmpty() && QFileInfo(ruta).exists() && forma_.gInEmprArchivo == rid::Application().Tag
               && forma_.gInCasoArchivo == clave_.CasCont;
    }

    // The notification this decision will send, composed as the completion
    // composes it, and kept for it; nothing is sent.
    // What keeps it from going whole is said in aviso, for the question itself.
    QString CorreoPorVenir(const TEstadoDecision& estado, QString& aviso)
    {
        if (estado.Pendiente() && estado.Correo != TEstadoCorreo::PorEnviar)
            return QStringLiteral("El correo de esta decisión ya se envió o se intentó enviar; al terminarla no se "
                                  "envía de nuevo.");
        try {
            correo_ = ComponerCorreo(decision_.letra == QLatin1String("A") ? QStringLiteral("AP") : QStringLiteral("RZ"),
                                     TipoSolicitud());
            return DetalleCorreo(*correo_, &aviso);
        } catch (const std::exception& e) {
            aviso = QStringLiteral("El correo al empleado no se podrá armar: ") + rid::MessageOf(e);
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

    // The data side: either all of it is stored with the decision's record, or
    // nothing. Returns the record as stored.
    TEstadoDecision RegistrarEnTransaccion()
    {
        TIntentoDecision intento;
        try {
            intento = dtm_.TomarDecision(
                clave_, decision_.letra,
                decision_.prefijoTransaccion ? QStringLiteral("Error en la transacion ") : QString());
        } catch (const std::exception&) {
            // Nothing was stored: neither is what the reviewer typed for it.
            forma_.MostrarEstadoGuardado(clave_);
            throw;
        }
        if (intento.resultado == TIntentoDecision::Resultado::YaDecidida)
            RechazarYaDecidida(intento.estado);
        if (intento.resultado == TIntentoDecision::Resultado::NoConfirmada) {
            forma_.MostrarEstadoGuardado(clave_);
            throw rid::Exception(QStringLiteral("La solicitud no fue %1: la base de datos no confirmó la transacción "
                                                "(%2). Nada quedó registrado; puede intentarlo de nuevo.")
                                     .arg(decision_.participio, intento.razon));
        }
        return intento.estado;
    }

    [[noreturn]] void RechazarYaDecidida(const TEstadoDecision& estado)
    {
        forma_.MostrarEstadoGuardado(clave_);
        forma_.EnfocarCampo(forma_.DBGFrm);
        throw rid::Exception(MensajeYaDecidida(estado));
    }

    [[noreturn]] void RechazarOtroTerminando(const TEstadoDecision& estado)
    {
        forma_.MostrarEstadoGuardado(clave_);
        forma_.EnfocarCampo(forma_.DBGFrm);
        const QString quien = estado.Usuario.isEmpty() ? QStringLiteral("Otro usuario")
                                                       : QStringLiteral("Otro usuario (%1)").arg(estado.Usuario);
        if (estado.Pendiente())
            throw rid::Exception(QStringLiteral("%1 está terminando %2 de esta solicitud en este momento; no se cambió "
                                                "nada. Cuando termine, la lista mostrará el resultado.")
                                     .arg(quien, DecisionDe(estado.Decision).nombre));
        throw rid::Exception(
            QStringLiteral("Otro usuario está decidiendo esta solicitud en este momento; no se cambió nada."));
    }

    void Completar(const QString& tipo, bool registradaAhora, const TEstadoDecision* registro)
    {
        try {
            forma_.TerminarDecision(clave_, decision_.accion, tipo,
                                    {correo_ ? &*correo_ : nullptr, registro});
        } catch (const std::exception& e) {
            const QString estado = registradaAhora
                                       ? QStringLiteral("quedó %1, pero falta terminarla").arg(decision_.registrada)
                                       : QStringLiteral("ya estaba %1 y sigue sin terminar").arg(decision_.registrada);
            throw rid::Exception(QStringLiteral("%1 de la solicitud %2 (%3): %4 Pulse \"%5\" de nuevo para terminarla.")
                                     .arg(Mayuscula(decision_.nombre), estado, forma_.Completar().Faltante(),
                                          rid::MessageOf(e), decision_.accion));
        }
    }

    TFrmNmTeben& forma_;
    TDtmNmTeben& dtm_;
    const Decision& decision_;
    const TClaveSolicitud clave_;
    Turno turno_;
    // The notification as the confirmation showed it: what the completion sends.
    std::optional<TCorreoDecision> correo_;
};

} // namespace

void TFrmNmTeben::BitBtnAprobarClick(QObject* /*Sender*/) { Decidir(*this, kAprobacion).Ejecutar(); }

void TFrmNmTeben::BitBtnRechazoClick(QObject* /*Sender*/) { Decidir(*this, kRechazo).Ejecutar(); }

void TFrmNmTeben::ConservarBorrador(const TClaveSolicitud& pClave)
{
    rid::SClientDataSet& solicitudes = datos_.QryNmTeben;
    if (solicitudes.State() == rid::TDataSetState::dsEdit
        && solicitudes.CurrentKey() == QVector<QVariant>{pClave.Empresa, pClave.RmtTebe})
        borrador_ = pClave;
}

void TFrmNmTeben::MostrarEstadoGuardado(const TClaveSolicitud& pClave)
{
    // Nothing typed for the refused attempt stays pending to be stored by the
    // next move; only this request is read again.
    rid::SClientDataSet& solicitudes = datos_.QryNmTeben;
    borrador_.reset();
    solicitudes.Cancel();
    MostrarSolicitud(pClave);
}

void TFrmNmTeben::MostrarSolicitud(const TClaveSolicitud& pClave)
{
    rid::SClientDataSet& solicitudes = datos_.QryNmTeben;
    const QVector<QVariant> clave{pClave.Empresa, pClave.RmtTebe};
    try {
        if (solicitudes.CurrentKey() != clave && !solicitudes.Locate(clave))
            return;
        solicitudes.RefreshRecord();
        datos_.QryNmTebenAfterPost(solicitudes);
        MostrarNotificaciones(pClave);
    } catch (const std::exception&) {
        // The list keeps what it showed and says it is not current; the next
        // move reads it again.
    }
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
    TerminarDecision(datos_.ClaveActual(), pStAccion, pStTipSoli);
}

void TFrmNmTeben::TerminarDecision(const TClaveSolicitud& pClave, const QString& pStAccion, const QString& pStTipSoli,
                                   const TYaConocido& pConocido)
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

    // What the completion needs of the request, taken now, while the list
    // stands on it: nothing later reads "the current row".
    if (!(dtm.ClaveActual() == pClave))
        throw rid::Exception(QStringLiteral("La solicitud del caso %1 ya no es la que muestra la lista; vuelva a "
                                            "seleccionarla.")
                                 .arg(pClave.CasCont));
    const bool aprobar = pStAccion == kAccionAprobar;
    const double codEmpl = dtm.QryNmTebenCOD_EMPL->AsFloat();
    const QString nroCont = dtm.QryNmTebenNRO_CONT->AsString();

    // 3. A new client for this decision, with the whole request context.
    _MTOMClientObject = std::make_unique<THTTPrioClientObject>();
    THTTPrioClientObject& cliente = *_MTOMClientObject;
    TRequestContext& contexto = cliente.RequestContext;
    contexto.CompanyCode = rid::Application().Tag;
    contexto.EmployeeCode = rid::integration::EmployeeCode(codEmpl);
    contexto.RecordNumber = pClave.CasCont;
    contexto.ProgramCode = QStringLiteral("ZNmBensf");
    contexto.FlowCode = 800;
    contexto.CaseNumber = pClave.CasCont;
    contexto.WindowsUser = usuWind.AsString();
    contexto.WindowsPassword = gStPass;

    // 4, 5. The notification from the request as stored; the subject names
    // the kind of request, whatever the template says.
    const TCorreoDecision armado = pConocido.Correo ? *pConocido.Correo
                                                    : ComponerCorreo(aprobar ? QStringLiteral("AP")
                                                                             : QStringLiteral("RZ"),
                                                                     pStTipSoli);
    TDecisionPorTerminar decision{pClave, aprobar, armado.Asunto, armado.Mensaje, std::nullopt};
    if (pConocido.Registro)
        decision.Registro = *pConocido.Registro;

    const qint16 empresa = static_cast<qint16>(rid::Application().Tag);
    TPasosCompletar pasos;
    pasos.CargarDocumento = [this, &cliente] {
        ByteDyArray = cliente.FileToByteArray(gStRutaArchivo);
        cliente.LoadInIntegrationServer(ByteDyArray, gStNomWebse);
        return cliente.LoadStatus == 0;
    };
    pasos.DescartarDocumento = [this, &cliente] {
        QFile::remove(gStRutaArchivo);
        cliente.DeleteFileByKey(gStNomWebse);
    };
    pasos.EnviarCorreo = [&](const QString& asunto, const QString& mensaje) {
        DtmCorreo->EnviarCorreo(CodiUsua(), asunto, mensaje, empresa, codEmpl, nroCont);
    };
    pasos.Avisar = [](const QString& texto, int flags) { rid::Application().MessageBox(texto, kTituloCorreo, flags); };

    // 6, 7. The document, the mail and the decided state, for this request.
    try {
        completar_->Ejecutar(decision, pasos);
    } catch (const std::exception&) {
        MostrarSolicitud(pClave);
        throw;
    }
    MostrarSolicitud(pClave);
}
