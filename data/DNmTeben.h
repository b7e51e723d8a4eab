#pragma once
// Request data module: the request list and its look-ups, the beneficiary
// writers, the workflow and family statements and the notification text.
#include "SClientDataSet.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace rid {
class SDCOMConnection;
}

// What the data module needs of the review form. The review form implements
// it; tests of the data side can stand in for it without widgets.
class IFrmNmTeben {
public:
    virtual ~IFrmNmTeben() = default;
    virtual QString CodiUsua() const = 0;             // signed-in user's code
    virtual double CodUsua() const = 0;               // gDbCodUsua
    virtual void SetCodUsuaA(double value) = 0;       // gDbCodUsuaA
    virtual void SetAprobarEnabled(bool enabled) = 0; // BitBtnAprobar
    virtual void SetRechazoEnabled(bool enabled) = 0; // BitBtnRechazo
    // The re-send of a notification owed; a stand-in without it ignores it.
    virtual void SetReenviarEnabled(bool /*enabled*/) {}
    virtual rid::SDCOMConnection& DCOMCnction() = 0;
};

// The PDF export component placed on the module; nothing uses it.
struct TfrxPDFExport {
    bool UseFileCache = true, ShowProgress = true, OverwritePrompt = false;
    int Quality = 95;
    bool HTMLTags = true;
    QString Author = QStringLiteral("FastReport");
    QString Subject = QStringLiteral("FastReport PDF export");
    bool ProtectionPrint = true, ProtectionModify = true, ProtectionCopy = true, ProtectionAnnot = true;
    bool DataOnly = false, PrintOptimized = false, Outline = false, Background = false,
         Transparency = false, HideToolbar = false, HideMenubar = false, HideWindowUI = false,
         FitWindow = false, CenterWindow = false, PrintScaling = false, PdfA = false;
};

// A request as a decision names it from the press to its last write: never
// "the current row", which a refresh or another reviewer's update can move.
struct TClaveSolicitud {
    int Empresa = 0;   // COD_EMPR
    int RmtTebe = 0;   // RMT_TEBE: with the company, the request row's key
    int CasCont = 0;   // CAS_CONT: the case, key of its decision record
    bool operator==(const TClaveSolicitud&) const = default;
};

// The notification's outcome as the decision record keeps it (IND_CORR).
enum class TEstadoCorreo : char {
    PorEnviar = 'N',   // not attempted yet
    Enviando = 'E',    // taken for sending: outcome unknown until recorded
    Enviado = 'S',     // an SMTP server accepted it
    Fallido = 'F',     // no SMTP server accepted it: owed
};
TEstadoCorreo EstadoCorreoDe(const QString& pStLetra);   // unknown letters read as "Enviando"
QString LetraCorreo(TEstadoCorreo pEstado);
// The only changes a record's mark may go through: N→E (taken), E→S / E→F
// (the attempt's outcome), E→N (the document's settling undone), F→E (a
// re-send), E→E (an unconfirmed mail re-sent on purpose).
bool CambioCorreoPermitido(TEstadoCorreo pDe, TEstadoCorreo pA);

// What the database holds of a request's decision. A decision whose data is
// stored while the request is still "T" is pending: the steps after its commit
// (document, mail, the new state) are still to be finished.
struct TEstadoDecision {
    QString EstSoli;             // EST_SOLI as stored now
    QString Decision;            // "A" or "R": the decision whose data is stored; empty: none
    bool Registrada = false;     // the module's record of it exists
    bool DocumentoResuelto = false;
    TEstadoCorreo Correo = TEstadoCorreo::PorEnviar;
    int Intentos = 0;            // attempts to send it so far
    QString Usuario;             // who wrote the record last (ACT_USUA)
    QDateTime Marca;             // when the record was last written
    bool Pendiente() const { return EstSoli == QLatin1String("T") && !Decision.isEmpty(); }
};

// A decision's notification, composed one way for the confirmation's
// preview, the completion and the re-send.
struct TCorreoDecision {
    QString Asunto;
    QString Mensaje;
    bool Plantilla = true;   // the company has a template for the mail type
};

// The company's template of a decision's mail: "AP" for an approval ("A"),
// "RZ" for a rejection.
QString TipoCorreo(const QString& pStDecision);
// The caption of a request's kind (TIP_SOLI), as "Tipo Solicitud" shows it:
// "Primera Vez", "Ratificación", "Cancelación"; empty for any other letter.
QString NombreTipoSolicitud(const QString& pStTipSoli);
// A decision's mail is titled by the request's kind, whatever the template says.
QString AsuntoCorreo(const QString& pStNombreTipo);

// How an attempt to take a decision ended.
struct TIntentoDecision {
    enum class Resultado { Registrada, YaDecidida, NoConfirmada } resultado = Resultado::Registrada;
    TEstadoDecision estado;   // YaDecidida: what another user stored; Registrada: what this one did
    QString razon;            // NoConfirmada: why the database refused the commit
};

class TDtmNmTeben : public QObject {
    Q_OBJECT
public:
    explicit TDtmNmTeben(QObject* owner);
    ~TDtmNmTeben() override;

    // The review form (or a stand-in); its connection becomes every dataset's
    // RemoteServer.
    void SetForm(IFrmNmTeben* form);
    IFrmNmTeben* Form() const { return form_; }

    rid::SClientDataSet QryNmTeben{QStringLiteral("QryNmTeben"), this};
    rid::SClientDataSet QryGnEmpre{QStringLiteral("QryGnEmpre"), this};
    rid::SClientDataSet QryGnWebse{QStringLiteral("QryGnWebse"), this};
    rid::SClientDataSet QryNmConce{QStringLiteral("QryNmConce"), this};
    rid::SClientDataSet QryBiFamil{QStringLiteral("QryBiFamil"), this};
    rid::SClientDataSet QryBiEmple{QStringLiteral("QryBiEmple"), this};
    rid::SClientDataSet QryGnLogfi{QStringLiteral("QryGnLogfi"), this};
    rid::SClientDataSet QryWfNhtar{QStringLiteral("QryWfNhtar"), this};
    rid::SClientDataSet QryGnUsuar{QStringLiteral("QryGnUsuar"), this};
    rid::SClientDataSet QryNmBensf{QStringLiteral("QryNmBensf"), this};
    rid::SClientDataSet QryNmBensfI{QStringLiteral("QryNmBensfI"), this};
    rid::SClientDataSet QryTemporal{QStringLiteral("QryTemporal"), this};
    rid::SClientDataSet QryNmParfs{QStringLiteral("QryNmParfs"), this};
    rid::SClientDataSet QryNmVarig{QStringLiteral("QryNmVarig"), this};
    rid::SClientDataSet QryGnInfno{QStringLiteral("QryGnInfno"), this};
    rid::SClientDataSet QryNmTedec{QStringLiteral("QryNmTedec"), this};
    rid::SClientDataSet QryNmTebenB{QStringLiteral("QryNmTebenB"), this};
    rid::SClientDataSet QryWfNhtarH{QStringLiteral("QryWfNhtarH"), this};   // the current case's trail
    rid::SClientDataSet QryNmTedecP{QStringLiteral("QryNmTedecP"), this};   // the company's notifications owed
    TfrxPDFExport frxPDFExport1;

    // Persistent fields of the request record, in the order of the layout.
    rid::TField* QryNmTebenACT_USUA = nullptr;
    rid::TField* QryNmTebenACT_HORA = nullptr;
    rid::TField* QryNmTebenACT_ESTA = nullptr;
    rid::TField* QryNmTebenCAS_CONT = nullptr;
    rid::TField* QryNmTebenCOD_RESP = nullptr;
    rid::TField* QryNmTebenCOD_EMPR = nullptr;
    rid::TField* QryNmTebenCOD_EMPL = nullptr;
    rid::TField* QryNmTebenNRO_CONT = nullptr;
    rid::TField* QryNmTebenCOD_FAMI = nullptr;
    rid::TField* QryNmTebenCOD_CONC = nullptr;
    rid::TField* QryNmTebenRMT_TEBE = nullptr;
    rid::TField* QryNmTebenTIP_APLI = nullptr;
    rid::TField* QryNmTebenFEC_FALE = nullptr;
    rid::TField* QryNmTebenFEC_FALF = nullptr;
    rid::TField* QryNmTebenTIP_SOLI = nullptr;
    rid::TField* QryNmTebenFEC_FINA = nullptr;
    rid::TField* QryNmTebenFEC_INIC = nullptr;
    rid::TField* QryNmTebenEST_SOLI = nullptr;
    rid::TField* QryNmTebenFEC_NOVE = nullptr;
    rid::TField* QryNmTebenOBS_ERVA = nullptr;
    rid::TField* QryNmTebenNOM_EMPL = nullptr;
    rid::TField* QryNmTebenAPE_EMPL = nullptr;
    rid::TField* QryNmTebenIND_CORR = nullptr;   // the notification owed: "F", "E" or none
    rid::TField* QryNmTebenDtfNmbEmpl = nullptr;
    rid::TField* QryNmTebenDtfNmbFami = nullptr;
    rid::TField* QryNmTebenDtfNmbConc = nullptr;
    rid::TField* QryNmTebenDtfIndRadi = nullptr;
    rid::TField* QryNmTebenDtfNroRadi = nullptr;
    rid::TField* QryNmTebenDtfEdadFami = nullptr;

    void DataModuleCreate(QObject* sender);
    void QryNmTebenCalcFields(rid::SClientDataSet& dataSet);
    void QryNmTebenAfterScroll(rid::SClientDataSet& dataSet);
    void QryNmTebenAfterPost(rid::SClientDataSet& dataSet);
    void QryNmTebenBeforePost(rid::SClientDataSet& dataSet);

    void Procesar();
    void InsertarWfNHtar(int pInEstSoli);
    void ActualizaBiFamil(int pInLocFami);
    void ArmarCorreo(const QString& pStTipMail, QString& lStMensaje, QString& lStAsunto);
    // The notification of the current request's decision ("A" / "R"): its
    // template filled in from the request record, titled by the request's
    // kind (its caption).
    TCorreoDecision ComponerCorreo(const QString& pStDecision, const QString& pStNombreTipo);

    // --- the decision's own record (one per case), always for a request's key ---
    // The current request's key; raises when the list has no current request.
    TClaveSolicitud ClaveActual() const;
    // Reads it; with pBoRetener (inside a transaction) the request row is held
    // first, until the transaction ends, so that what is read stays true.
    TEstadoDecision LeerEstadoDecision(const TClaveSolicitud& pClave, bool pBoRetener = false);
    TEstadoDecision LeerEstadoDecision() { return LeerEstadoDecision(ClaveActual()); }
    // The data side of a decision ("A": Procesar; "R": the rejection step) with
    // its record, in one server transaction that holds the request and checks,
    // inside it, that it is still in process and undecided; otherwise nothing is
    // written. The reviewer's pending edit of the request (the observation, the
    // dates) is stored in the same transaction, so that what the mail says is
    // what is stored. Procesar works on the current row: it must be the key's.
    // A failure of the work is undone and raised with the prefix in front of
    // its message; a failure of the undo itself is raised as it is.
    TIntentoDecision TomarDecision(const TClaveSolicitud& pClave, const QString& pStDecision,
                                   const QString& pStPrefijo);
    // Written in the decision's transaction: "A" approval, "R" rejection.
    void RegistrarDecision(const TClaveSolicitud& pClave, const QString& pStDecision);
    void MarcarDocumentoResuelto(const TClaveSolicitud& pClave);
    // In one transaction under the request's lock: records the document as
    // settled (when pBoDocumento), and takes the notification for this process:
    // true when it was still to send (it is then "being sent"), false when
    // another process took it or it went.
    // pMarca is the time written on the record (now when not given): the
    // taker can tell its own claim afterwards, also when the commit's answer
    // was lost. pTomado: the record as it stands once taken (read under the lock).
    bool ReservarCorreo(const TClaveSolicitud& pClave, bool pBoDocumento = false, const QDateTime& pMarca = {},
                        TEstadoDecision* pTomado = nullptr);
    void MarcarCorreo(const TClaveSolicitud& pClave, TEstadoCorreo pDe, TEstadoCorreo pA,
                      const QDateTime& pMarca = {});
    // The outcome of one attempt to send the notification (sent, or failed
    // with its error): the mark, the count, the last error and time, and the
    // attempt's own row. Only a mail being sent takes an outcome.
    // pVisto: the record as read under the lock that took the mail, in this
    // process's turn; without it the record is read again.
    void RegistrarIntento(const TClaveSolicitud& pClave, TEstadoCorreo pEstado, const QString& pStError,
                          const TEstadoDecision* pVisto = nullptr);
    // The request's decided state, for its key, only while it is in process
    // (a keyed statement: the list's current row may be another request).
    void GuardarEstadoSolicitud(const TClaveSolicitud& pClave, const QString& pStEstado);
    // Takes a notification owed for sending it again, under the request's
    // lock: true when it is still as the reviewer saw it (failed; or left
    // "being sent" and untouched since), it is then "being sent" anew; false
    // when another process took it or it went meanwhile.
    bool ReservarReenvio(const TClaveSolicitud& pClave, const TEstadoDecision& pVisto);
    // Finishing a decision belongs to one process at a time: taken while this
    // process works on the request's decision, released after. False when
    // another live process holds it (it goes with that process, also when it
    // is killed). Taking it again while held is free.
    bool TomarTurno(const TClaveSolicitud& pClave);
    void SoltarTurno(const TClaveSolicitud& pClave);

    // --- what the reviewer sees of decisions ---
    // The current request's steps, in order (QryWfNhtarH).
    void AbrirHistorial();
    // "F" failed, "E" unconfirmed, empty: nothing owed, for a row the list
    // holds. It comes with the row: read again with it (RefreshRecord, the
    // list's changes by key), never for the whole company.
    QString EstadoNotificacion(int pInFila)
    {
        return QryNmTeben.ValueAt(pInFila, QryNmTebenIND_CORR->Index).toString().trimmed();
    }

    // Age in whole years from a birth date to a moment: the days between them,
    // with the fraction of the day, over 365, cut toward zero.
    static int EdadEnAnos(const QDateTime& nacimiento, const QDateTime& ahora);

private:
    void CrearConjuntos();
    void CrearHistorial();
    void CrearSolicitudes();
    void ReglaBotones();
    IFrmNmTeben& Forma() const;
    IFrmNmTeben* form_ = nullptr;
};

extern TDtmNmTeben* DtmNmTeben;
