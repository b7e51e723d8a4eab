// The decision commands of the review form: approve and reject, and the
// completion that settles the document, mails the employee and stores the
// request's new state.
#include "UNmTeben.h"

#include "Application.h"
#include "DBControls.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Mtomclientlibrary.h"
#include "SDCOMConnection.h"
#include "UUsuario.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QVariantList>

#include <cmath>
#include <limits>
#include <memory>

namespace {

const QString kAccionAprobar = QStringLiteral("Aprobar");
const QString kAccionRechazar = QStringLiteral("Rechazar");
const QString kTituloCorreo = QStringLiteral("Solicitudes Subsidio Familiar");
const QString kNoVisualizado = QStringLiteral("No ha visualizado el archivo por favor verifique...");

// Server transaction codes of "DBManageTransaction".
enum : quint8 { kIniciar = 0, kConfirmar = 1, kDeshacer = 2 };

// The wait panel is up from construction to destruction, so it is hidden on
// every path before an error reaches the standard error display.
class PanelEspera {
public:
    PanelEspera(QFrame& panel, QLabel& etiqueta, const QString& texto) : panel_(panel)
    {
        etiqueta.setText(texto);
        panel_.raise();
        panel_.show();
        // The blocking work that follows paints nothing: paint the panel now.
        panel_.repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~PanelEspera() { panel_.hide(); }
    PanelEspera(const PanelEspera&) = delete;
    PanelEspera& operator=(const PanelEspera&) = delete;

private:
    QFrame& panel_;
};

// The document viewed last is still where "Visualizar" wrote it. Links are
// followed; an empty path never exists.
bool ArchivoVisualizado(const QString& ruta) { return !ruta.isEmpty() && QFileInfo(ruta).exists(); }

bool Confirmado(const QString& pregunta)
{
    return rid::MessageDlg(pregunta, rid::TMsgDlgType::mtConfirmation, rid::mbYes | rid::mbNo, 0) == rid::mrYes;
}

// The confirm call answers whether the transaction was stored: anything but
// zero (a missing answer counts as zero).
bool Confirmada(const QVariant& resultado) { return resultado.isValid() && !resultado.isNull() && resultado.toDouble() != 0; }

// The employee code as the integration server keys it: the nearest whole
// number, which must fit its 32 bits.
qint32 CodigoEmpleado(double valor)
{
    const double redondeado = std::nearbyint(valor);
    if (!(redondeado >= std::numeric_limits<qint32>::min() && redondeado <= std::numeric_limits<qint32>::max()))
        throw rid::EConvertError(QStringLiteral("El código de empleado %1 no es válido para el servidor de integración.")
                                     .arg(valor, 0, 'f', 0));
    return qint32(redondeado);
}

// Runs "DBManageTransaction" on the application server; its error text is not read.
QVariant ManejarTransaccion(rid::SDCOMConnection& conexion, quint8 codigo)
{
    QVariantList args{QVariant(QStringLiteral("DBManageTransaction")),
                      QVariant(QVariantList{QVariant::fromValue<quint8>(codigo)}), QVariant(QVariantList()),
                      QVariant(QString())};
    return conexion.AppServer().Invoke(QStringLiteral("ExecRemoteFunction"), args);
}

} // namespace

void TFrmNmTeben::BitBtnAprobarClick(QObject* /*Sender*/)
{
    // Exact comparison: any difference refuses.
    if (gDbCodUsua != gDbCodUsuaA)
        throw rid::Exception(QStringLiteral("Usted no esta autorizado para aprobar esta solicitud."));
    if (!ArchivoVisualizado(gStRutaArchivo))
        throw rid::Exception(kNoVisualizado);
    if (!Confirmado(QStringLiteral("Esta seguro de que desea aprobar la solicitud?")))
        return;

    PanelEspera espera(*PnlAprobacion, *lblAprobacion, QStringLiteral("La Solicitud esta siendo aprobada"));
    rid::SDCOMConnection& conexion = DCOMCnction();
    try {
        ManejarTransaccion(conexion, kIniciar);
        DtmNmTeben->Procesar();
        if (Confirmada(ManejarTransaccion(conexion, kConfirmar)))
            EnvioArchivo(kAccionAprobar, DBRgpTipSoli->SelectedCaption());
    } catch (const std::exception& e) {
        // The completion runs inside this guard too: its failure undoes as
        // well, although the confirm call has already run. An error of the
        // undo call itself leaves in place of the prefixed message.
        ManejarTransaccion(conexion, kDeshacer);
        throw rid::Exception(QStringLiteral("Error en la transacion ") + rid::MessageOf(e));
    }
}

void TFrmNmTeben::BitBtnRechazoClick(QObject* /*Sender*/)
{
    if (gDbCodUsua != gDbCodUsuaA)
        throw rid::Exception(QStringLiteral("Usted no esta autorizado para Rechazar esta solicitud."));
    if (!ArchivoVisualizado(gStRutaArchivo))
        throw rid::Exception(kNoVisualizado);
    if (!Confirmado(QStringLiteral("Esta seguro de que desea Rechazar la solicitud?")))
        return;
    if (DtmNmTeben->QryNmTebenOBS_ERVA->IsNull())
        throw rid::Exception(QStringLiteral("Debe Escribir alguna observación Por Favor Verifique..."));

    // No transaction: the history step stays written when the completion fails.
    PanelEspera espera(*PnlAprobacion, *lblAprobacion, QStringLiteral("La Solicitud esta siendo rechazada"));
    DtmNmTeben->InsertarWfNHtar(3);
    EnvioArchivo(kAccionRechazar, DBRgpTipSoli->SelectedCaption());
}

void TFrmNmTeben::EnvioArchivo(const QString& pStAccion, const QString& pStTipSoli)
{
    // Only the two decisions have a completion; any other action does nothing.
    if (pStAccion != kAccionAprobar && pStAccion != kAccionRechazar)
        return;

    TDtmNmTeben& dtm = *DtmNmTeben;
    const rid::TField& usuWind = dtm.QryGnUsuar.FieldByName(QStringLiteral("USU_WIND"));

    // 1. The OS password, asked for until one has been accepted.
    if (gStPass.isEmpty()) {
        if (usuWind.IsNull())
            throw rid::Exception(QStringLiteral("Usted no tiene asociado su usario de windows, por favor contactar "
                                                "al administrador del sistema."));
        if (FrmUsuario->exec() == 1) {
            gStPass = FrmUsuario->EdtPass->text();
            // The form's copy is the only one kept.
            FrmUsuario->EdtPass->clear();
        }
    }
    // 2. Cancelled (or accepted empty): nothing happens.
    if (gStPass.isEmpty())
        return;

    // 3. A new client for this decision, with the whole request context.
    _MTOMClientObject = std::make_unique<THTTPrioClientObject>();
    THTTPrioClientObject& cliente = *_MTOMClientObject;
    TRequestContext& contexto = cliente.RequestContext;
    contexto.CompanyCode = rid::Application().Tag;
    contexto.EmployeeCode = CodigoEmpleado(dtm.QryNmTebenCOD_EMPL->AsFloat());
    contexto.RecordNumber = dtm.QryNmTebenCAS_CONT->AsInteger();
    contexto.ProgramCode = QStringLiteral("ZNmBensf");
    contexto.FlowCode = 800;
    contexto.CaseNumber = dtm.QryNmTebenCAS_CONT->AsInteger();
    contexto.WindowsUser = usuWind.AsString();
    contexto.WindowsPassword = gStPass;

    // 4. The document: loaded on approval (and discarded once the server holds
    // it), discarded on rejection. A local file that cannot be removed stays.
    QString mensaje, asunto, estado;
    if (pStAccion == kAccionAprobar) {
        dtm.ArmarCorreo(QStringLiteral("AP"), mensaje, asunto);
        estado = QStringLiteral("A");
        ByteDyArray = cliente.FileToByteArray(gStRutaArchivo);
        cliente.LoadInIntegrationServer(ByteDyArray, gStNomWebse);
        if (cliente.LoadStatus == 0) {
            QFile::remove(gStRutaArchivo);
            cliente.DeleteFileByKey(gStNomWebse);
        }
    } else {
        dtm.ArmarCorreo(QStringLiteral("RZ"), mensaje, asunto);
        estado = QStringLiteral("R");
        QFile::remove(gStRutaArchivo);
        cliente.DeleteFileByKey(gStNomWebse);
    }

    // 5. The subject names the kind of request, whatever the template says.
    asunto = QStringLiteral("Solicitud ") + pStTipSoli;

    // 6. The mail reports its own outcome; the decision is stored either way.
    try {
        DtmCorreo->EnviarCorreo(CodiUsua(), asunto, mensaje, static_cast<qint16>(rid::Application().Tag),
                                dtm.QryNmTebenCOD_EMPL->AsFloat(), dtm.QryNmTebenNRO_CONT->AsString());
        rid::Application().MessageBox(QStringLiteral("Correo Enviado Exitosamente"), kTituloCorreo, 64);
    } catch (const std::exception& e) {
        rid::Application().MessageBox(QStringLiteral("Error en envio de correo") + rid::MessageOf(e), kTituloCorreo,
                                      16);
    }

    // 7. The new state; the post also stores what the reviewer edited.
    dtm.QryNmTeben.Edit();
    dtm.QryNmTebenEST_SOLI->SetAsString(estado);
    dtm.QryNmTeben.Post();
}
