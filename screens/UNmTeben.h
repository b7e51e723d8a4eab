#pragma once
// The review form. (Grows into the full screen as the frame and its commands land.)
#include "DNmTeben.h"
#include "Mtomclientlibrary.h"
#include "SDCOMConnection.h"

#include <QByteArray>
#include <QWidget>
#include <memory>

class TFrmNmTeben : public QWidget, public IFrmNmTeben {
    Q_OBJECT
public:
    explicit TFrmNmTeben(QObject* owner);
    ~TFrmNmTeben() override;

    QString CodiUsua() const override;
    double CodUsua() const override { return gDbCodUsua; }
    void SetCodUsuaA(double value) override { gDbCodUsuaA = value; }
    void SetAprobarEnabled(bool) override {}
    void SetRechazoEnabled(bool) override {}
    rid::SDCOMConnection& DCOMCnction() override { return *DCOMCnction_; }

    void CambiarAltura(int value);
    void CambiarTamano(int a, int b);

    double gDbCodUsua = 0;
    double gDbCodUsuaA = 0;

    // --- Attachment viewing ("Visualizar", UNmTebenDocumentos.cpp) ---
    void SpdBttnDocumentosClick(QObject* Sender);
    std::unique_ptr<THTTPrioClientObject> _MTOMClientObject; // last client made by a view or decision
    QByteArray ByteDyArray;       // bytes of the last fetched (or uploaded) document
    QString gStRutaArchivo;       // local path the last viewed document was written to
    QString _fileUploadName;      // file name the server gave for it
    QString gStNomWebse;          // the company's integration-server address
    // --- end of attachment viewing ---

private:
    rid::SDCOMConnection* DCOMCnction_;
};

extern TFrmNmTeben* FrmNmTeben;
