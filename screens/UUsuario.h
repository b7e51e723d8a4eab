#pragma once
// Credential dialog: re-validates the user's associated OS account.
#include <QDialog>

class TFrmUsuario : public QDialog {
    Q_OBJECT
public:
    explicit TFrmUsuario(QObject* owner);
    ~TFrmUsuario() override;
};

extern TFrmUsuario* FrmUsuario;
