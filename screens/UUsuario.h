#pragma once
// Credential dialog: re-validates the password of the OS account associated
// with the signed-in user before a decision is settled.
//
// Results of exec(): 1 (accepted: EdtPass holds the validated password) or
// 2 (cancelled). Every way of closing other than "Aceptar" (Cancelar,
// Escape, the window manager) gives 2, never QDialog::Rejected (0), so
// callers check `FrmUsuario->exec() == 1`.
#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class TDtmNmTeben;

class TFrmUsuario : public QDialog {
    Q_OBJECT
public:
    // Top-level window: the owner does not parent it; it is freed explicitly
    // at unload. The user's row it shows is the data module's, which outlives it.
    TFrmUsuario(QObject* owner, TDtmNmTeben& datos);
    ~TFrmUsuario() override;

    QFrame* Panel1;
    QLabel* Label1;
    QLineEdit* EdtUsuario;
    QLabel* Label2;
    QLineEdit* EdtPass;
    QPushButton* BitBtnAprobar;
    QPushButton* BitBtnRechazo;

    void FormShow(QObject* sender);
    void BitBtnAprobarClick(QObject* sender);

    // Closing by any way but "Aceptar" is the cancelled result.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TDtmNmTeben& datos_;
    bool ValidarUsuarioWindows(const QString& pStUsuario, const QString& pStClave, const QString& pStDominio);
};

extern TFrmUsuario* FrmUsuario;
