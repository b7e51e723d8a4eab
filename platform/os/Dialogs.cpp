#include "Dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace rid {

namespace {

DialogResponder& responder()
{
    static DialogResponder r;
    return r;
}

QMessageBox::Icon iconOf(TMsgDlgType t)
{
    switch (t) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

QString titleOf(TMsgDlgType t)
{
    switch (t) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Advertencia");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Información");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirmar");
    case TMsgDlgType::mtCustom: break;
    }
    return QApplication::applicationDisplayName();
}

QWidget* activeParent() { return QApplication::activeWindow(); }

// The box's own details button, labelled in the module's language. The box
// sets its untranslated label again at each press, from its button row's
// click signal: following that signal, this runs after it.
void offerDetails(QMessageBox& box, const QString& details,
                  const std::vector<std::pair<QAbstractButton*, int>>& made)
{
    box.setDetailedText(details);
    auto* row = box.findChild<QDialogButtonBox*>();
    for (QPushButton* b : box.findChildren<QPushButton*>()) {
        if (!row || std::any_of(made.begin(), made.end(), [b](const auto& m) { return m.first == b; }))
            continue;
        auto label = [b, shown = false]() mutable {
            b->setText(shown ? QStringLiteral("Ocultar detalles...") : QStringLiteral("Mostrar detalles..."));
            shown = !shown;
        };
        label();
        QObject::connect(row, &QDialogButtonBox::clicked, b, [b, label](QAbstractButton* pressed) mutable {
            if (pressed == b)
                label();
        });
    }
}

} // namespace

void SetDialogResponder(DialogResponder r) { responder() = std::move(r); }

int MessageDlg(const QString& text, TMsgDlgType type, unsigned buttons, int helpContext)
{
    return MessageDlg(text, type, buttons, helpContext, QString());
}

int MessageDlg(const QString& text, TMsgDlgType type, unsigned buttons, int /*helpContext*/, const QString& details)
{
    if (responder())
        return responder()(ShownDialog{ShownDialog::Kind::MessageDlg, text, {}, type, buttons, 0, details});

    QMessageBox box(iconOf(type), titleOf(type), text, QMessageBox::NoButton, activeParent());
    struct Map { TMsgDlgBtn btn; const char* label; QMessageBox::ButtonRole role; int result; };
    static const Map maps[] = {
        {mbYes, "&Sí", QMessageBox::YesRole, mrYes},       {mbNo, "&No", QMessageBox::NoRole, mrNo},
        {mbOK, "Aceptar", QMessageBox::AcceptRole, mrOk},  {mbCancel, "Cancelar", QMessageBox::RejectRole, mrCancel},
        {mbAbort, "&Abortar", QMessageBox::RejectRole, mrAbort}, {mbRetry, "&Reintentar", QMessageBox::AcceptRole, mrRetry},
        {mbIgnore, "&Ignorar", QMessageBox::AcceptRole, mrIgnore},
    };
    std::vector<std::pair<QAbstractButton*, int>> made;
    for (const Map& m : maps) {
        if (!(buttons & m.btn))
            continue;
        QPushButton* b = box.addButton(QString::fromUtf8(m.label), m.role);
        made.emplace_back(b, m.result);
    }
    // Platform rule: the first of Yes or OK present is the default button.
    for (auto& [b, r] : made)
        if (r == mrYes || r == mrOk) {
            box.setDefaultButton(static_cast<QPushButton*>(b));
            break;
        }
    if (!details.isEmpty())
        offerDetails(box, details, made);
    box.exec();
    for (auto& [b, r] : made)
        if (box.clickedButton() == b)
            return r;
    return (buttons & mbCancel) ? mrCancel : (buttons & mbNo ? mrNo : mrCancel);
}

int MessageBoxW(QWidget* parent, const QString& text, const QString& caption, int flags)
{
    if (responder())
        return responder()(ShownDialog{ShownDialog::Kind::MessageBox, text, caption, TMsgDlgType::mtCustom, 0, flags, {}});

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent ? parent : activeParent());
    const int set = flags & 0x0F;
    if (set == MB_YESNO) {
        QPushButton* yes = box.addButton(QStringLiteral("&Sí"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.exec();
        return box.clickedButton() == yes ? IDYES : IDNO;
    }
    QPushButton* ok = box.addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
    if (set == MB_OKCANCEL)
        box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok ? IDOK : IDCANCEL;
}

void ShowErrorMessage(const QString& text)
{
    if (responder()) {
        responder()(ShownDialog{ShownDialog::Kind::Error, text, {}, TMsgDlgType::mtError, mbOK, MB_ICONERROR, {}});
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    activeParent());
    box.exec();
}

} // namespace rid
