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

    // Age in whole years from a birth date to a moment: the days between them,
    // with the fraction of the day, over 365, cut toward zero.
    static int EdadEnAnos(const QDateTime& nacimiento, const QDateTime& ahora);

private:
    void CrearConjuntos();
    void CrearSolicitudes();
    void ReglaBotones();
    IFrmNmTeben& Forma() const;
    IFrmNmTeben* form_ = nullptr;
};

extern TDtmNmTeben* DtmNmTeben;
