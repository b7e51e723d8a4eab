#pragma once
// The review form: the request list and the detail page of the current
// request, with the view, approve and reject commands.
#include "ColaViva.h"
#include "CuentasCola.h"
#include "DNmTeben.h"
#include "DNmTebenCompletar.h"
#include "FiltroCola.h"
#include "FormaMaestro.h"
#include "Mtomclientlibrary.h"
#include "UNmTebenCorreo.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;
class QButtonGroup;

namespace rid {
class TDataSource;
class TZelvarDBgrid;
class TDBCheckBox;
class TDBEdit;
class TDBMemo;
class TDBRadioGroup;
class TZsFecha;
} // namespace rid

// What the press that finishes a decision knows already: the notification
// as its confirmation showed it, and the record as its own transaction wrote
// it. Unset, each is composed or read again.
struct TYaConocido {
    const TCorreoDecision* Correo = nullptr;
    const TEstadoDecision* Registro = nullptr;
};

class TFrmNmTeben : public rid::TfrmFormaMaestro, public IFrmNmTeben {
    Q_OBJECT
    // What the module has to say on its host's status line: the queue's
    // counts and the commands' keys. The host shows it and follows its changes.
    Q_PROPERTY(QString TextoEstado READ TextoEstado NOTIFY TextoEstadoCambiado)
public:
    // The request data module the form shows and works on; it outlives the form.
    TFrmNmTeben(QObject* owner, TDtmNmTeben& datos);
    ~TFrmNmTeben() override;

    // Shown above the list while it holds rows older than a refresh that failed.
    QLabel* lblListaDesactualizada;

    // --- the queue at a glance, above the list: one-click views and the counts ---
    QWidget* PnlCola;
    QButtonGroup* GrpVistaCola;     // a checkable button per view; each id is its TVistaCola
    QLabel* lblCuentasCola;
    TFiltroCola* FiltroCola;
    QString TextoEstado() const;
    // The counts shown as they stand (a failed read keeps the last ones, said to be old).
    void ActualizarCuentas();
    // Follows the other reviewers: the counts and the list.
    TColaViva* ColaViva;
    // Shows the list in the view and remembers it for the signed-in user.
    void MostrarVista(TVistaCola vista);

    // --- detail page (the names are the controls' objectNames) ---
    QGroupBox* GroupBox3;
    rid::TDBRadioGroup* DBRadioGroup1;
    QFrame* Panel17;
    rid::TDBEdit* DBEDtfNroRadicado;
    rid::TDBCheckBox* DBCheckBox1;
    rid::TDBEdit* DBEdtCasCont;
    rid::TDBEdit* DBEdit8;
    rid::TDBEdit* DBEdit11;
    rid::TDBEdit* DBEdit12;
    QGroupBox* GroupBox1;
    rid::TDBEdit* DBEdit1;
    rid::TDBEdit* DBEdit2;
    rid::TDBEdit* DBEdit3;
    rid::TZsFecha* ZsFechaFecFale;
    QGroupBox* GroupBox2;
    rid::TDBEdit* DBEdit5;
    rid::TDBEdit* DBEdit6;
    rid::TDBEdit* DBEdit4;
    rid::TDBEdit* DBEdit7;
    rid::TZsFecha* ZsFechaFecFalf;
    rid::TDBEdit* DBEdit9;
    rid::TDBEdit* DBEdit10;
    rid::TDBRadioGroup* DBRadioGroup2;
    rid::TDBRadioGroup* DBRgpTipSoli;
    rid::TDBEdit* DBEFecInic;
    rid::TZsFecha* ZsFechaFecInic;
    rid::TDBEdit* DBEFecFina;
    rid::TZsFecha* ZsFechaFecFina;
    rid::TDBEdit* DBEdtFecNove;
    rid::TZsFecha* ZsFechaFecNove;
    rid::TDBMemo* DBMemo1;
    QToolButton* SpdBttnDocumentos;
    QPushButton* BitBtnAprobar;
    QPushButton* BitBtnRechazo;
    QPushButton* BitBtnReenviar;      // sends a failed notification again
    QFrame* PnlAprobacion = nullptr;   // the event filter sees events before the panel exists
    QLabel* lblAprobacion;

    // --- "Historial" page: the current case's workflow steps, read-only ---
    rid::TDataSource* dtsHistorial;
    rid::TZelvarDBgrid* DBGHistorial;

    // --- per-user state ---
    std::unique_ptr<THTTPrioClientObject> _MTOMClientObject; // last client made by a view or decision
    QByteArray ByteDyArray;   // bytes of the last fetched (or uploaded) document
    QString gStRutaArchivo;   // local path of the last fetched document
    int gInEmprArchivo = 0;   // the request (company, case) it was fetched for
    int gInCasoArchivo = 0;
    QString _fileUploadName;  // the server's file name of that document
    QString gStNomWebse;      // the company's integration-server address
    QString gStPass;          // the validated OS password; memory only
    double gDbCodUsua = 0;    // the signed-in user's employee code
    double gDbCodUsuaA = 0;   // the current request's responsible

    // --- commands (each defined with its own feature) ---
    void SpdBttnDocumentosClick(QObject* Sender);
    void BitBtnAprobarClick(QObject* Sender);
    void BitBtnRechazoClick(QObject* Sender);
    void EnvioArchivo(const QString& pStAccion, const QString& pStTipSoli);
    // The OS password, asked for (USU_WIND required) until one has been
    // accepted; false when the reviewer cancelled.
    bool CredencialAceptada();
    void BitBtnReenviarClick(QObject* Sender);
    void MostrarHistorial();
    // Drops what is pending on the request record and shows the request as stored.
    void MostrarEstadoGuardado(const TClaveSolicitud& pClave);
    // Reads only this request again and shows it (the list stays where it is
    // when the request is not the current one).
    void MostrarSolicitud(const TClaveSolicitud& pClave);
    // A decision refused before writing keeps what the reviewer typed only
    // while the list stays on the request: moving away drops it.
    void ConservarBorrador(const TClaveSolicitud& pClave);
    // The completion of the request's decision (EnvioArchivo for its key).
    void TerminarDecision(const TClaveSolicitud& pClave, const QString& pStAccion, const QString& pStTipSoli,
                          const TYaConocido& pConocido = TYaConocido());
    TDtmNmTebenCompletar& Completar() { return *completar_; }
    // The keyboard where the clerk's next key belongs: at the field a refusal
    // names (the detail page shown), or at the list's current row (DBGFrm),
    // where every decision leaves it, whatever its outcome.
    void EnfocarCampo(QWidget* campo);

    void FormCreate(QObject* Sender) override;
    void cmbEmpresaChange(QObject* Sender) override;
    QString CodiUsua() const override;
    QString NomProg() const;

    // IFrmNmTeben: what the data module reaches of the form.
    double CodUsua() const override { return gDbCodUsua; }
    void SetCodUsuaA(double value) override { gDbCodUsuaA = value; }
    void SetAprobarEnabled(bool enabled) override;
    void SetRechazoEnabled(bool enabled) override;
    void SetReenviarEnabled(bool enabled) override;
    rid::SDCOMConnection& DCOMCnction() override { return *TfrmFormaMaestro::DCOMCnction; }
    TDtmNmTeben& Datos() const { return datos_; }

signals:
    void TextoEstadoCambiado(const QString& texto);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TDtmNmTeben& datos_;
    void buildQueueBar();
    void nameForScreenReaders();
    void setShortcuts();
    void setTextoEstado(const QString& cuentas);
    QString textoCuentas_;
    bool cuentasTrasPintura_ = false;   // counts asked for before the list's first paint
    void buildDetailPage();
    void wireCommands();
    void centreWaitPanel();
    void setTabOrderOfPage();
    void buildTrailPage();
    void markNotifications();
    std::unique_ptr<TDtmNmTebenCompletar> completar_;
    std::optional<TClaveSolicitud> borrador_;
};

extern TFrmNmTeben* FrmNmTeben;
