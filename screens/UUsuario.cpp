/*
 * Shows a modal dialog that asks for a Windows password and proves it with a logon call. On
 * showing, it takes the account name from the data module's user row and puts the focus on the
 * password; accepting passes both to the logon. A successful check closes with rid::mrOk, while a
 * refused logon throws before done() is reached, so the dialog stays open for another try.
 * Cancelling goes through done(rid::mrCancel). Success also leaves the account impersonated, so
 * accepting changes more than the dialog's result.
 */
#include "UUsuario.h"

#include "Application.h"
#include "DNmTeben.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Logon.h"
#include "StandardIcon.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <cstring>
#include <string>

TFrmUsuario* FrmUsuario = nullptr;

namespace {

// The password edit shows every character as '*', at once.
class PasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The platform call takes the password as a wide string; this copy is wiped
// on every path.
class WideSecret {
public:
    explicit WideSecret(const QString& s) : text_(s.toStdWString()) {}
    // The size is given in bytes: with the 4-byte wchar_t of Linux, 8 characters wipe 32 bytes.
    // Unlike a plain memset, explicit_bzero is not dropped as a dead store before the string is
    // freed.
    ~WideSecret() { explicit_bzero(text_.data(), text_.size() * sizeof(wchar_t)); }
    WideSecret(const WideSecret&) = delete;
    WideSecret& operator=(const WideSecret&) = delete;
    const wchar_t* c_str() const { return text_.c_str(); }

private:
    std::wstring text_;
};

QLabel* label(const QString& text, int left, int top, QWidget* parent, const char* name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(left, top);
    l->adjustSize();
    return l;
}

QLineEdit* edit(int left, int top, QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(left, top, 150, 21);
    return e;
}

// Both buttons share the row at top 132, below the panel that ends at 126. At 73 wide, lefts of 25
// and 108 leave a gap of 10.
QPushButton* button(const QString& text, QStyle::StandardPixmap glyph, int left, QWidget* parent, const char* name)
{
    auto* b = new QPushButton(text, parent);
    rid::SetStandardIconWhenShown(b, glyph);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(left, 132, 73, 25);
    return b;
}

} // namespace

// A fixed-size dialog that asks the window manager for a close button only
// (X window managers keep one whatever a window asks); closing it is "Cancelar".
TFrmUsuario::TFrmUsuario(QObject* /*owner*/, TDtmNmTeben& datos)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      datos_(datos)
{
    setObjectName(QStringLiteral("FrmUsuario"));
    setWindowTitle(QStringLiteral("Validación de Usuario"));
    setModal(true);
    setFixedSize(209, 165);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(4, 2, 197, 124);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    Label1 = label(QStringLiteral("Usuario Windows"), 24, 16, Panel1, "Label1");
    EdtUsuario = edit(24, 35, Panel1, "EdtUsuario");
    EdtUsuario->setReadOnly(true);
    QPalette grey = EdtUsuario->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Midlight));
    EdtUsuario->setPalette(grey);

    Label2 = label(QStringLiteral("Contraseña"), 24, 64, Panel1, "Label2");
    EdtPass = edit(24, 83, Panel1, "EdtPass");
    auto* passwordStyle = new PasswordStyle;
    // QWidget::setStyle does not take ownership, so the dialog is made the parent that frees the
    // style.
    passwordStyle->setParent(this);
    EdtPass->setStyle(passwordStyle);
    EdtPass->setEchoMode(QLineEdit::Password);

    BitBtnAprobar = button(QStringLiteral("Aceptar"), QStyle::SP_DialogOkButton, 25, this, "BitBtnAprobar");
    BitBtnAprobar->setDefault(true);
    BitBtnRechazo = button(QStringLiteral("Cancelar"), QStyle::SP_DialogCancelButton, 108, this, "BitBtnRechazo");
    BitBtnRechazo->setToolTip(QStringLiteral("Rechazo"));

    // Each edit is named by its caption for a screen reader.
    Label1->setBuddy(EdtUsuario);
    Label2->setBuddy(EdtPass);
    EdtUsuario->setAccessibleName(Label1->text());
    EdtPass->setAccessibleName(Label2->text());

    // Tab order starts at the password, although the read-only user name stands above it.
    setTabOrder(EdtPass, EdtUsuario);
    setTabOrder(EdtUsuario, BitBtnAprobar);
    setTabOrder(BitBtnAprobar, BitBtnRechazo);

    // A refused logon throws, and Qt does not support exceptions that leave a slot, so the handler
    // runs inside Guard.
    connect(BitBtnAprobar, &QPushButton::clicked, this,
            [this] { rid::Application().Guard([this] { BitBtnAprobarClick(BitBtnAprobar); }); });
    connect(BitBtnRechazo, &QPushButton::clicked, this, [this] { done(rid::mrCancel); });
}

TFrmUsuario::~TFrmUsuario() = default;

void TFrmUsuario::reject() { done(rid::mrCancel); }

void TFrmUsuario::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore after minimising; going
    // on would move the focus and read the user again.
    if (event->spontaneous())
        return;
    EdtPass->setFocus();
    rid::Application().Guard([this] { FormShow(this); });
}

void TFrmUsuario::FormShow(QObject* /*sender*/)
{
    EdtUsuario->setText(datos_.QryGnUsuar.FieldByName(QStringLiteral("USU_WIND")).AsString());
}

void TFrmUsuario::BitBtnAprobarClick(QObject* /*sender*/)
{
    // False leaves the dialog open without a message.
    if (ValidarUsuarioWindows(EdtUsuario->text(), EdtPass->text(), QStringLiteral("VALDORIAN")))
        done(rid::mrOk);
}

bool TFrmUsuario::ValidarUsuarioWindows(const QString& pStUsuario, const QString& pStClave,
                                        const QString& pStDominio)
{
    const std::wstring usuario = pStUsuario.toStdWString();
    const std::wstring dominio = pStDominio.toStdWString();
    const WideSecret clave(pStClave);
    rid::HANDLE token = nullptr;
    // An empty domain is passed as a null pointer, not as an empty string.
    if (rid::LogonUserW(usuario.c_str(), pStDominio.isEmpty() ? nullptr : dominio.c_str(), clave.c_str(),
                        rid::LOGON32_LOGON_INTERACTIVE, rid::LOGON32_PROVIDER_DEFAULT, &token)) {
        // Impersonation needs the open token, so it comes before CloseHandle, and its failure
        // makes the whole check false.
        const bool impersonated = rid::ImpersonateLoggedOnUser(token);
        // The impersonation outlives the token.
        rid::CloseHandle(token);
        return impersonated;
    }
    // Read straight after the failed call, before another platform call can replace the code.
    const rid::DWORD code = rid::GetLastError();
    if (code == 0)
        return false;
    throw rid::EOSError(code, QString::asprintf("Error de Windows. Código: %d.\n%s", int(code),
                                                qUtf8Printable(rid::SysErrorMessage(code))));
}
