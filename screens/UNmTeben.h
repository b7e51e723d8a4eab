#pragma once
// The review form. (Grows into the full screen as the frame and its commands land.)
#include "DNmTeben.h"
#include "SDCOMConnection.h"

#include <QWidget>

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

private:
    rid::SDCOMConnection* DCOMCnction_;
};

extern TFrmNmTeben* FrmNmTeben;
