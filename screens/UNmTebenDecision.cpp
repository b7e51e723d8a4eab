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
#include "DNmTebenDecidir.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "EmployeeCode.h"
#include "Mtomclientlibrary.h"
#include "PanelEspera.h"
#include "UNmTebenCorreo.h"
#include "UUsuario.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>

#include <memory>
#include <optional>
#include <utility>

namespace {

const QString kTituloCorreo = QStringLiteral("Solicitudes Subsidio Familiar");

// Fields 1 to 4 of a client's request context: the request's document.
void LlenarClave(TRequestContext& contexto, const TClaveSolicitud& clave, double codEmpl)
{
    contexto.CompanyCode = rid::Application().Tag;
    contexto.EmployeeCode = rid::integration::EmployeeCode(codEmpl);
    contexto.RecordNumber = clave.CasCont;
    contexto.ProgramCode = QStringLiteral("ZNmBensf");
}

QString Mayuscula(const QString& texto) { return texto.left(1).toUpper() + texto.mid(1); }

// The question, icon and buttons of the confirmation, with the mail to come as its details.
bool Confirmado(const QString& pregunta, const QString& detalles)
{
    return rid::MessageDlg(pregunta, rid::TMsgDlgType::mtConfirmation, rid::mbYes | rid::mbNo, 0, detalles)
           == rid::mrYes;
}

// A refusal that names a request field shows the detail page with the
// keyboard at the control that edits it.
void EnfocarRehusada(TFrmNmTeben& forma, const TRehusada& rehusada)
{
    const TDtmNmTeben& datos = forma.Datos();
    const std::pair<QString, QWidget*> controles[] = {{datos.QryNmTebenOBS_ERVA->FieldName, forma.DBMemo1},
                                                       {datos.QryNmTebenFEC_INIC->FieldName, forma.DBEFecInic},
                                                       {datos.QryNmTebenFEC_FINA->FieldName, forma.DBEFecFina},
                                                       {TRehusada::kDocumento, forma.SpdBttnDocumentos},
                                                       {TRehusada::kSolicitud, forma.DBGFrm}};
    for (const auto& [campo, control] : controles)
        if (campo == rehusada.Campo())
            forma.EnfocarCampo(control);
}

// One press of "Aprobar" or "Rechazar", for the request it was pressed on:
// the data side decides what refuses it; the form asks and shows.
class Decidir {
public:
    Decidir(TFrmNmTeben& forma, const TTextosDecision& textos)
        : forma_(forma), textos_(textos), clave_(forma.Datos().ClaveActual()),
          reglas_(forma.Datos(), forma.Completar(), textos, clave_, Pedido(forma, clave_))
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
        try {
            Pasos();
        } catch (const TRehusada& rehusada) {
            EnfocarRehusada(forma_, rehusada);
            throw;
        }
    }

private:
    static TPedidoDecision Pedido(TFrmNmTeben& forma, const TClaveSolicitud& clave)
    {
        TPedidoDecision pedido;
        pedido.CodUsua = forma.gDbCodUsua;
        pedido.CodUsuaA = forma.gDbCodUsuaA;
        pedido.RutaArchivo = forma.gStRutaArchivo;
        pedido.EmprArchivo = forma.gInEmprArchivo;
        pedido.CasoArchivo = forma.gInCasoArchivo;
        pedido.ConClave = !forma.gStPass.isEmpty();
        pedido.MostrarGuardado = [&forma, clave] { forma.MostrarEstadoGuardado(clave); };
        pedido.AsentadoEnServidor = [&forma, clave] {
            THTTPrioClientObject cliente;
            LlenarClave(cliente.RequestContext, clave, forma.Datos().QryNmTebenCOD_EMPL->AsFloat());
            return cliente.GetDocumentState(forma.gStNomWebse).Settled;
        };
        return pedido;
    }

    void Pasos()
    {
        const TDecisionAdmitida admitida = reglas_.Admitir();
        QString aviso;
        // The mailboxes the preview looks up serve the mail of this press.
        const TDtmCorreo::TRetencion buzones(*DtmCorreo);
        const QString detalles = CorreoPorVenir(admitida, aviso);
        if (!Confirmado(aviso.isEmpty() ? textos_.Pregunta : aviso + QStringLiteral("\n\n") + textos_.Pregunta,
                        detalles))
            return;
        if (!forma_.CredencialAceptada())
            return;

        // Decided, lost to another reviewer or failed, the press ends at its row.
        const auto alTerminar = qScopeGuard([this] { forma_.EnfocarCampo(forma_.DBGFrm); });
        PanelEspera espera(*forma_.PnlAprobacion, *forma_.lblAprobacion, textos_.Espera);
        reglas_.TomarTurno();
        const std::optional<TEstadoDecision> registro = reglas_.Registrar(admitida);
        Completar(admitida.Tipo, !admitida.Pendiente, registro ? &*registro : nullptr);
    }

    // The notification this decision will send, composed as the completion
    // composes it, and kept for it; nothing is sent.
    // What keeps it from going whole is said in aviso, for the question itself.
    QString CorreoPorVenir(const TDecisionAdmitida& admitida, QString& aviso)
    {
        if (admitida.Pendiente && admitida.Estado.Correo != TEstadoCorreo::PorEnviar)
            return QStringLiteral("El correo de esta decisión ya se envió o se intentó enviar; al terminarla no se "
                                  "envía de nuevo.");
        try {
            correo_ = forma_.Datos().ComponerCorreo(textos_.Letra, admitida.Tipo);
            return DetalleCorreo(forma_.Datos(), *correo_, &aviso);
        } catch (const std::exception& e) {
            aviso = QStringLiteral("El correo al empleado no se podrá armar: ") + rid::MessageOf(e);
            return QStringLiteral("El correo al empleado no se podrá armar:\n") + rid::MessageOf(e);
        }
    }

    void Completar(const QString& tipo, bool registradaAhora, const TEstadoDecision* registro)
    {
        try {
            forma_.TerminarDecision(clave_, textos_.Accion, tipo, {correo_ ? &*correo_ : nullptr, registro});
        } catch (const std::exception& e) {
            const QString estado = registradaAhora
                                       ? QStringLiteral("quedó %1, pero falta terminarla").arg(textos_.Registrada)
                                       : QStringLiteral("ya estaba %1 y sigue sin terminar").arg(textos_.Registrada);
            throw rid::Exception(QStringLiteral("%1 de la solicitud %2 (%3): %4 Pulse \"%5\" de nuevo para terminarla.")
                                     .arg(Mayuscula(textos_.Nombre), estado, forma_.Completar().Faltante(),
                                          rid::MessageOf(e), textos_.Accion));
        }
    }

    TFrmNmTeben& forma_;
    const TTextosDecision& textos_;
    const TClaveSolicitud clave_;
    TDtmNmTebenDecidir reglas_;
    // The notification as the confirmation showed it: what the completion sends.
    std::optional<TCorreoDecision> correo_;
};

} // namespace

void TFrmNmTeben::BitBtnAprobarClick(QObject* /*Sender*/) { Decidir(*this, TextosAprobacion()).Ejecutar(); }

void TFrmNmTeben::BitBtnRechazoClick(QObject* /*Sender*/) { Decidir(*this, TextosRechazo()).Ejecutar(); }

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
        // Its state, its owed-mail mark and the commands they allow.
        datos_.QryNmTebenAfterPost(solicitudes);
    } catch (const std::exception&) {
        // The list keeps what it showed and says it is not current; the next
        // move reads it again.
    }
}

bool TFrmNmTeben::CredencialAceptada()
{
    if (!gStPass.isEmpty())
        return true;
    ExigirUsuarioWindows(datos_);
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
    const bool aprobar = pStAccion == TextosAprobacion().Accion;
    if (!aprobar && pStAccion != TextosRechazo().Accion)
        return;

    TDtmNmTeben& dtm = datos_;
    const rid::TField& usuWind = dtm.QryGnUsuar.FieldByName(QStringLiteral("USU_WIND"));

    // The integration server acts with the reviewer's OS password, asked for
    // until one has been accepted; cancelled (or accepted empty), nothing happens.
    if (!CredencialAceptada())
        return;

    // What the completion needs of the request, taken now, while the list
    // stands on it: nothing later reads "the current row".
    if (!(dtm.ClaveActual() == pClave))
        throw rid::Exception(QStringLiteral("La solicitud del caso %1 ya no es la que muestra la lista; vuelva a "
                                            "seleccionarla.")
                                 .arg(pClave.CasCont));
    const double codEmpl = dtm.QryNmTebenCOD_EMPL->AsFloat();
    const QString nroCont = dtm.QryNmTebenNRO_CONT->AsString();

    // A client of its own for this decision, its request context whole before
    // any call: the server files the document under this case and user.
    _MTOMClientObject = std::make_unique<THTTPrioClientObject>();
    THTTPrioClientObject& cliente = *_MTOMClientObject;
    TRequestContext& contexto = cliente.RequestContext;
    LlenarClave(contexto, pClave, codEmpl);
    contexto.FlowCode = 800;
    contexto.CaseNumber = pClave.CasCont;
    contexto.WindowsUser = usuWind.AsString();
    contexto.WindowsPassword = gStPass;

    // The notification the confirmation showed, else composed now from the
    // request as stored.
    const TCorreoDecision armado = pConocido.Correo ? *pConocido.Correo
                                                    : dtm.ComponerCorreo(aprobar ? TextosAprobacion().Letra
                                                                                 : TextosRechazo().Letra,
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
        // A new load of the module has no view of its own to remove.
        if (!gStRutaArchivo.isEmpty())
            QFile::remove(gStRutaArchivo);
        cliente.DeleteFileByKey(gStNomWebse);
    };
    pasos.ConsultarAsentado = [this, &cliente] { return cliente.GetDocumentState(gStNomWebse).Settled; };
    pasos.EnviarCorreo = [&](const QString& asunto, const QString& mensaje) {
        DtmCorreo->EnviarCorreo(CodiUsua(), asunto, mensaje, empresa, codEmpl, nroCont);
    };
    pasos.Avisar = [](const QString& texto, int flags) { rid::Application().MessageBox(texto, kTituloCorreo, flags); };

    // The document, the mail and the decided state, each recorded as it is
    // done, for this request's key.
    try {
        completar_->Ejecutar(decision, pasos);
    } catch (const std::exception&) {
        MostrarSolicitud(pClave);
        throw;
    }
    MostrarSolicitud(pClave);
}
