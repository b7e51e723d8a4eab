#include "Dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTranslator>

#include <QPointer>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <optional>

namespace rid {

namespace {

// A static inside the function is built at first use, so setting it from another file's static
// initialisation does not depend on the order of files. The caption and the translator are kept
// the same way.
DialogResponder& responder()
{
    static DialogResponder r;
    return r;
}

QString& caption()
{
    static QString c;
    return c;
}

TextTranslator& translator()
{
    static TextTranslator t;
    return t;
}

const QString kShowDetails = QStringLiteral("Mostrar detalles...");
const QString kHideDetails = QStringLiteral("Ocultar detalles...");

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
    // Reached by mtCustom, which has no title of its own.
    return DialogCaption();
}

QWidget* activeParent() { return QApplication::activeWindow(); }

// The details as tall and wide as the text they hold, up to most of the
// screen: a mail is read whole, without scrolling, unless it is very long.
void fitDetails(QMessageBox& box, bool wrap)
{
    auto* edit = box.findChild<QTextEdit*>();
    if (!edit)
        return;
    if (wrap) {
        edit->setLineWrapMode(QTextEdit::WidgetWidth);
        return;
    }
    edit->setLineWrapMode(QTextEdit::NoWrap);
    const QFontMetrics fm(edit->font());
    const QStringList lines = box.detailedText().split(u'\n');
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, fm.horizontalAdvance(line));
    const int margins = 2 * edit->frameWidth() + 2 * int(edit->document()->documentMargin()) + 4;
    const QRect screen = (box.screen() ? box.screen() : QGuiApplication::primaryScreen())->availableGeometry();
    const int width = std::min(widest + margins + edit->verticalScrollBar()->sizeHint().width(), screen.width() * 3 / 4);
    // Unwrapped, the text is as tall as its laid-out document, whatever the width.
    const int textHeight = int(std::ceil(edit->document()->size().height()));
    // A line to spare: the style's polish may still change the font a little.
    const int height = std::min(std::max(textHeight, int(lines.size() + 1) * fm.lineSpacing()) + margins,
                                screen.height() * 2 / 3);
    edit->setMinimumWidth(width);
    edit->setFixedHeight(height);
}

// The box's own details button, labelled in the module's language and wide
// enough for its longer label (the box sizes it for its own). The box sets
// its label again at each press, from its button row's click signal:
// following that signal, this runs after it.
void offerDetails(QMessageBox& box, const QString& details, bool wrap,
                  const std::vector<std::pair<QAbstractButton*, int>>& made)
{
    box.setDetailedText(details);
    fitDetails(box, wrap);
    auto* row = box.findChild<QDialogButtonBox*>();
    for (QPushButton* b : box.findChildren<QPushButton*>()) {
        if (!row || std::any_of(made.begin(), made.end(), [b](const auto& m) { return m.first == b; }))
            continue;
        auto label = [b, shown = false]() mutable {
            b->setText(shown ? kHideDetails : kShowDetails);
            shown = !shown;
        };
        label();
        QStyleOptionButton option;
        option.initFrom(b);
        int widest = 0;
        for (const QString& text : {kShowDetails, kHideDetails}) {
            option.text = text;
            const QSize sized = b->style()->sizeFromContents(
                QStyle::CT_PushButton, &option, b->fontMetrics().size(Qt::TextShowMnemonic, text), b);
            widest = std::max(widest, sized.width());
        }
        b->setMinimumWidth(widest);
        QObject::connect(row, &QDialogButtonBox::clicked, b, [b, label](QAbstractButton* pressed) mutable {
            if (pressed == b)
                label();
        });
    }
}

// A box of the module: its caption, icon and text, with the details given
// (and the original of a translated text) behind "Mostrar detalles...".
struct Box {
    Box(QMessageBox::Icon icon, const QString& title, const ShownText& shown, QWidget* parent)
        : box(icon, title, shown.text, QMessageBox::NoButton, parent ? parent : activeParent()), details(shown.details),
          wrap(shown.onlyOriginal)
    {
    }
    QPushButton* Add(const QString& label, QMessageBox::ButtonRole role, int result)
    {
        QPushButton* b = box.addButton(label, role);
        made.emplace_back(b, result);
        return b;
    }
    // Shows the box; the result of the button pressed, or none.
    std::optional<int> Exec()
    {
        if (!details.isEmpty())
            offerDetails(box, details, wrap, made);
        box.exec();
        for (auto& [b, r] : made)
            if (box.clickedButton() == b)
                return r;
        return std::nullopt;
    }

    QMessageBox box;
    QString details;
    bool wrap = false;
    std::vector<std::pair<QAbstractButton*, int>> made;
};

} // namespace

void SetDialogResponder(DialogResponder r) { responder() = std::move(r); }

void SetDialogCaption(const QString& c) { caption() = c; }

QString DialogCaption() { return caption().isEmpty() ? QApplication::applicationDisplayName() : caption(); }

void SetTextTranslator(TextTranslator t) { translator() = std::move(t); }

ShownText TextForClerk(const QString& text, const QString& details)
{
    const QString shown = translator() ? translator()(text) : text;
    if (shown == text)
        return {text, details};
    // Only the original's lines the clerk does not read already.
    const QStringList said = shown.split(u'\n');
    QStringList differs = text.split(u'\n');
    differs.removeIf([&said](const QString& line) { return said.contains(line); });
    const QString original = QStringLiteral("Texto original del sistema:\n") + differs.join(u'\n');
    if (details.isEmpty())
        return {shown, original, true};
    return {shown, details + QStringLiteral("\n\n") + original};
}

bool InstallQtTranslations()
{
    // Once per application; the translator goes with it.
    static QPointer<QTranslator> installed;
    // The pointer turns null when the application destroys its translator, so a later application
    // loads the texts again.
    if (installed)
        return true;
    // Nothing is recorded on failure, so a call made before the application exists can be repeated
    // later.
    if (!qApp)
        return false;
    auto* qt = new QTranslator(qApp);
    if (!qt->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Otherwise the empty translator would stay with the application as its child, one more
        // for each failed attempt.
        delete qt;
        return false;
    }
    QCoreApplication::installTranslator(qt);
    installed = qt;
    return true;
}

int MessageDlg(const QString& text, TMsgDlgType type, unsigned buttons, int helpContext)
{
    return MessageDlg(text, type, buttons, helpContext, QString());
}

int MessageDlg(const QString& text, TMsgDlgType type, unsigned buttons, int /*helpContext*/, const QString& details)
{
    const ShownText shown = TextForClerk(text, details);
    // The responder's answer is returned as it is, without checking that the button was offered.
    if (responder())
        return responder()(ShownDialog{ShownDialog::Kind::MessageDlg, shown.text, titleOf(type), type, buttons, 0,
                                       shown.details});

    Box box(iconOf(type), titleOf(type), shown, nullptr);
    struct Map { TMsgDlgBtn btn; const char* label; QMessageBox::ButtonRole role; int result; };
    // Buttons are added in the order of this table, not in that of the bits. The labels are UTF-8
    // and must be decoded as such for "&Sí".
    static const Map maps[] = {
        {mbYes, "&Sí", QMessageBox::YesRole, mrYes},       {mbNo, "&No", QMessageBox::NoRole, mrNo},
        {mbOK, "Aceptar", QMessageBox::AcceptRole, mrOk},  {mbCancel, "Cancelar", QMessageBox::RejectRole, mrCancel},
        {mbAbort, "&Abortar", QMessageBox::RejectRole, mrAbort}, {mbRetry, "&Reintentar", QMessageBox::AcceptRole, mrRetry},
        {mbIgnore, "&Ignorar", QMessageBox::AcceptRole, mrIgnore},
    };
    for (const Map& m : maps)
        if (buttons & m.btn)
            box.Add(QString::fromUtf8(m.label), m.role, m.result);
    // Platform rule: the first of Yes or OK present is the default button.
    for (auto& [b, r] : box.made)
        if (r == mrYes || r == mrOk) {
            // The cast holds because Add puts nothing but QPushButtons into made.
            box.box.setDefaultButton(static_cast<QPushButton*>(b));
            break;
        }
    if (const std::optional<int> pressed = box.Exec())
        return *pressed;
    // No listed button was pressed: answer Cancel if it was offered, else No, else Cancel again.
    // Yes|No gives mrNo, so leaving the box never counts as agreement.
    return (buttons & mbCancel) ? mrCancel : (buttons & mbNo ? mrNo : mrCancel);
}

int MessageBoxW(QWidget* parent, const QString& text, const QString& title, int flags)
{
    const QString shownTitle = title.isEmpty() ? DialogCaption() : title;
    const ShownText shown = TextForClerk(text);
    if (responder())
        return responder()(
            ShownDialog{ShownDialog::Kind::MessageBox, shown.text, shownTitle, TMsgDlgType::mtCustom, 0, flags, shown.details});

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The second hex digit picks the icon, the lowest one the button set: 36 splits into 32
    // (MB_ICONQUESTION) and 4 (MB_YESNO).
    switch (flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    Box box(icon, shownTitle, shown, parent);
    const int set = flags & 0x0F;
    if (set == MB_YESNO) {
        box.box.setDefaultButton(box.Add(QStringLiteral("&Sí"), QMessageBox::YesRole, IDYES));
        box.Add(QStringLiteral("&No"), QMessageBox::NoRole, IDNO);
        // A question left without a button counts as No.
        return box.Exec().value_or(IDNO);
    }
    box.box.setDefaultButton(box.Add(QStringLiteral("Aceptar"), QMessageBox::AcceptRole, IDOK));
    if (set == MB_OKCANCEL)
        box.Add(QStringLiteral("Cancelar"), QMessageBox::RejectRole, IDCANCEL);
    // Callers can get IDCANCEL even from a box that offers only "Aceptar".
    return box.Exec().value_or(IDCANCEL);
}

void ShowErrorMessage(const QString& text)
{
    const ShownText shown = TextForClerk(text);
    if (responder()) {
        // The responder's return value is dropped: an error display has no answer.
        responder()(ShownDialog{ShownDialog::Kind::Error, shown.text, DialogCaption(), TMsgDlgType::mtError, mbOK,
                                MB_ICONERROR, shown.details});
        return;
    }
    Box box(QMessageBox::Critical, DialogCaption(), shown, nullptr);
    box.box.setDefaultButton(box.Add(QStringLiteral("Aceptar"), QMessageBox::AcceptRole, mrOk));
    // Named explicitly so that Escape closes the box even when a details button stands beside
    // "Aceptar".
    box.box.setEscapeButton(box.made.front().first);
    box.Exec();
}

} // namespace rid
