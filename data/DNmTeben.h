#pragma once
// Request data module: the request list and its look-ups, the beneficiary
// writers, the workflow and family statements and the notification text.
#include "SClientDataSet.h"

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

    void DataModuleCreate(QObject* sender);
    void QryNmTebenCalcFields(rid::SClientDataSet& dataSet);
    void QryNmTebenAfterScroll(rid::SClientDataSet& dataSet);
    void QryNmTebenAfterPost(rid::SClientDataSet& dataSet);
    void QryNmTebenBeforePost(rid::SClientDataSet& dataSet);

    void Procesar();
    void InsertarWfNHtar(int pInEstSoli);
    void ActualizaBiFamil(int pInLocFami);
    void ArmarCorreo(const QString& pStTipMail, QString& lStMensaje, QString& lStAsunto);

private:
    IFrmNmTeben* form_ = nullptr;
};

extern TDtmNmTeben* DtmNmTeben;
