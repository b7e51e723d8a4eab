// The module's message dialog as the user meets it (no responder): the
// confirmation with a longer text on demand, and the same call without one
// as every other caller makes it.
#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

namespace {

// Filled by the queued reader while the box is up and compared once the dialog call has returned.
// A string that stays empty means the thing was not there: without a details button,
// detailsAfterPress keeps its empty value, which is what the first case expects.
struct Seen {
    QString text, detailed;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;       // labels, in the order they were made
    QString defaultButton;
    QString detailsAfterPress; // the details button's label once pressed
};

// Once the box is up: reads it, presses the details button when there is
// one, then answers Yes.
void AnswerWhenShown(Seen& seen)
{
    // The zero timer must be queued before the dialog is opened: the dialog call blocks in its own
    // event loop, and that loop is what runs this reader. The reference to seen stays valid
    // because the caller's frame waits inside the dialog call meanwhile.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.text = box->text();
        seen.detailed = box->detailedText();
        seen.icon = box->icon();
        QPushButton* yes = nullptr;
        QPushButton* details = nullptr;
        // Labels are compared with their mnemonic, so "&Sí" matches and "Sí" would not. The
        // details button is a child of the box like the answers, so it is listed with them.
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            seen.buttons << b->text();
            if (b->text() == QStringLiteral("&Sí"))
                yes = b;
            else if (b->text() == QStringLiteral("Mostrar detalles..."))
                details = b;
        }
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text();
        // Pressing the details button leaves the box open and changes its label within click(), so
        // the new label can be read on the next line. It has to come before Yes, which ends the
        // box.
        if (details) {
            details->click();
            seen.detailsAfterPress = details->text();
        }
        ASSERT_NE(yes, nullptr);
        yes->click();
    });
}

TEST(MessageDialog, OffersTheDetailsOnlyWhenGivenAndKeepsQuestionIconAndButtons)
{
    // With no responder a real box appears; with one set, the dialog goes to the responder
    // instead, as the last test here does.
    rid::SetDialogResponder({});
    const struct {
        const char* name;
        QString details;
        QStringList buttons;
        // An empty QString compares equal to a null one, so QString() stands here for "no details
        // button was pressed".
        QString afterPress;
    } cases[] = {
        {"without details, as every caller had it", QString(), {QStringLiteral("&Sí"), QStringLiteral("&No")}, QString()},
        {"with the mail to come", QStringLiteral("De: A <a@x.test>\nPara: b@x.test\n\nCuerpo"),
         {QStringLiteral("&Sí"), QStringLiteral("&No"), QStringLiteral("Mostrar detalles...")},
         QStringLiteral("Ocultar detalles...")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        AnswerWhenShown(seen);
        // Empty details take the call without the last argument, so the form the other callers use
        // is run itself rather than imitated with an empty text.
        const int result = c.details.isEmpty()
                               ? rid::MessageDlg(QStringLiteral("Esta seguro de que desea aprobar la solicitud?"),
                                                 rid::TMsgDlgType::mtConfirmation, rid::mbYes | rid::mbNo, 0)
                               : rid::MessageDlg(QStringLiteral("Esta seguro de que desea aprobar la solicitud?"),
                                                 rid::TMsgDlgType::mtConfirmation, rid::mbYes | rid::mbNo, 0,
                                                 c.details);
        EXPECT_EQ(result, rid::mrYes);
        EXPECT_EQ(seen.text, QStringLiteral("Esta seguro de que desea aprobar la solicitud?"));
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        EXPECT_EQ(seen.defaultButton, QStringLiteral("&Sí"));
        EXPECT_EQ(seen.detailed, c.details);
        // Both lists are sorted because the order in which the box makes its buttons is not under
        // test: {"&Sí", "&No"} becomes {"&No", "&Sí"} on either side.
        QStringList buttons = seen.buttons;
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
        EXPECT_EQ(seen.detailsAfterPress, c.afterPress);
    }
}

// What a box shows, read once it is up; then it is answered with its default
// button (or closed when it has none).
struct Box {
    QString caption, text;
    QStringList buttons;
};

void ReadAndAnswer(Box& seen)
{
    // Queued ahead of the box for the same reason as in AnswerWhenShown. Either branch at the end
    // closes the box, so the blocked call returns whether or not there is a default button.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.caption = box->windowTitle();
        seen.text = box->text();
        for (QPushButton* b : box->findChildren<QPushButton*>())
            seen.buttons << b->text();
        seen.buttons.sort();
        if (box->defaultButton())
            box->defaultButton()->click();
        else
            box->reject();
    });
}

TEST(MessageDialog, EveryBoxHasTheModulesCaptionAndSpanishButtons)
{
    rid::SetDialogResponder({});
    // The caption set here is the one expected of boxes that bring none; "Correo", "Confirmar" and
    // "Advertencia" show which boxes keep their own.
    rid::SetDialogCaption(QStringLiteral("Solicitudes Subsidio Familiar"));
    const QString module = QStringLiteral("Solicitudes Subsidio Familiar");
    const struct {
        const char* name;
        // Held as a function so that the box opens only at c.show(), after its reader has been
        // queued; opening it while the table is built would block with nobody to answer. The last
        // argument of MessageBoxW selects the buttons: 64 gives Aceptar, 65 adds Cancelar, 36
        // gives Sí and No.
        std::function<void()> show;
        QString caption;
        QStringList buttons;
    } cases[] = {
        {"the error display", [] { rid::ShowErrorMessage(QStringLiteral("La fecha inicial es requerida")); }, module,
         {QStringLiteral("Aceptar")}},
        {"a box without a caption of its own", [] { rid::MessageBoxW(nullptr, QStringLiteral("Hecho"), QString(), 64); },
         module, {QStringLiteral("Aceptar")}},
        {"a box with its caption", [] { rid::MessageBoxW(nullptr, QStringLiteral("Hecho"), QStringLiteral("Correo"), 65); },
         QStringLiteral("Correo"), {QStringLiteral("Aceptar"), QStringLiteral("Cancelar")}},
        {"a question box", [] { rid::MessageBoxW(nullptr, QStringLiteral("¿Seguir?"), QString(), 36); }, module,
         {QStringLiteral("&No"), QStringLiteral("&Sí")}},
        {"a confirmation", [] { rid::MessageDlg(QStringLiteral("¿Seguir?"), rid::TMsgDlgType::mtConfirmation, rid::mbYes | rid::mbNo, 0); },
         QStringLiteral("Confirmar"), {QStringLiteral("&No"), QStringLiteral("&Sí")}},
        {"a warning", [] { rid::MessageDlg(QStringLiteral("Cuidado"), rid::TMsgDlgType::mtWarning, rid::mbOK, 0); },
         QStringLiteral("Advertencia"), {QStringLiteral("Aceptar")}},
        {"a custom dialog", [] { rid::MessageDlg(QStringLiteral("Aviso"), rid::TMsgDlgType::mtCustom, rid::mbOK | rid::mbCancel, 0); },
         module, {QStringLiteral("Aceptar"), QStringLiteral("Cancelar")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Box seen;
        ReadAndAnswer(seen);
        c.show();
        EXPECT_EQ(seen.caption, c.caption);
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(seen.buttons, expected);
    }
    // The caption outlives the test, so it is emptied again for whatever runs next in the process.
    rid::SetDialogCaption(QString());
}

// The width a push button needs to show its label whole, as the style draws it.
int NeededWidth(const QPushButton& b, const QString& label)
{
    // The option takes font, state and palette from the real button, and the style adds its own
    // margins to the text size. TextShowMnemonic keeps an "&" out of the measured width. Passing
    // the label separately lets one button be measured for a text it is not showing.
    QStyleOptionButton option;
    option.initFrom(&b);
    option.text = label;
    return b.style()->sizeFromContents(QStyle::CT_PushButton, &option, b.fontMetrics().size(Qt::TextShowMnemonic, label),
                                       &b).width();
}

TEST(MessageDialog, TheDetailsButtonShowsItsWholeLabelAndTheDetailsTheWholeMail)
{
    rid::SetDialogResponder({});
    QStringList mail{QStringLiteral("De: Recursos Humanos <rrhh@empresa.test>"), QStringLiteral("Para: empleado@empresa.test"),
                     QStringLiteral("Asunto: Solicitud Primera Vez"), QString()};
    // Four heading lines, the blank one included, and sixteen of body make a mail of 20 lines, all
    // of which must fit.
    for (int line = 1; line <= 16; ++line)
        mail << QStringLiteral("Línea %1 del cuerpo del correo que el empleado va a recibir.").arg(line);
    // Before and after Qt's own translations are loaded: the box sizes its
    // details button for its own labels, in either language.
    for (const bool translated : {false, true}) {
        // The pass without translations has to come first, since nothing here removes them once
        // they are installed.
        SCOPED_TRACE(translated ? "with Qt's Spanish" : "without Qt's translations");
        if (translated) {
            ASSERT_TRUE(rid::InstallQtTranslations()) << "package qt6-translations-l10n";
        }
        // scroll starts at -1 so that a box without a text area fails the check for 0 instead of
        // passing as "nothing to scroll".
        struct { int width = 0, neededShow = 0, neededHide = 0, scroll = -1; QString shown, hidden; } seen;
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            QPushButton* details = nullptr;
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text().startsWith(QStringLiteral("Mostrar")))
                    details = b;
            ASSERT_NE(details, nullptr);
            seen.shown = details->text();
            seen.neededShow = NeededWidth(*details, QStringLiteral("Mostrar detalles..."));
            seen.neededHide = NeededWidth(*details, QStringLiteral("Ocultar detalles..."));
            details->click();
            // Showing the details changes the layout; the pending events are handled first so that
            // the button's width and the scroll range are the final ones.
            QApplication::processEvents();
            seen.hidden = details->text();
            seen.width = details->width();
            // A scroll bar whose maximum is 0 has no range left, meaning the whole text is
            // visible.
            if (auto* edit = box->findChild<QTextEdit*>())
                seen.scroll = edit->verticalScrollBar()->maximum();
            // Closes the box without choosing a button; the result of the call is not looked at in
            // this test.
            box->done(0);
        });
        rid::MessageDlg(QStringLiteral("Esta seguro de que desea aprobar la solicitud?"), rid::TMsgDlgType::mtConfirmation,
                        rid::mbYes | rid::mbNo, 0, mail.join(u'\n'));
        EXPECT_EQ(seen.shown, QStringLiteral("Mostrar detalles..."));
        EXPECT_EQ(seen.hidden, QStringLiteral("Ocultar detalles..."));
        // The button is measured while it shows "Ocultar", yet it must have room for both labels,
        // because it switches between them.
        EXPECT_GE(seen.width, seen.neededShow);
        EXPECT_GE(seen.width, seen.neededHide);
        // The whole mail without scrolling.
        EXPECT_EQ(seen.scroll, 0);
    }
}

TEST(MessageDialog, ALongOriginalInTheDetailsDoesNotWidenTheBox)
{
    rid::SetDialogResponder({});
    // One unbroken line of 396 characters: 24 of heading and six times 62.
    const QString original = QStringLiteral("Authentication failure: ")
                             + QStringLiteral("the service said a great deal more than a clerk needs to read ").repeated(6);
    // The translator has to change the text, because the original goes into the details only when
    // the text shown differs from it.
    rid::SetTextTranslator([](const QString& text) {
        return QString(text).replace(QStringLiteral("Authentication failure"), QStringLiteral("falló la autenticación"));
    });
    int closed = 0, opened = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        closed = box->width();
        for (QPushButton* b : box->findChildren<QPushButton*>())
            if (b->text().startsWith(QStringLiteral("Mostrar")))
                b->click();
        // Lets the box lay itself out with the details open before its width is read again.
        QApplication::processEvents();
        opened = box->width();
        box->done(0);
    });
    rid::ShowErrorMessage(QStringLiteral("Error de Windows. Código: 7.\n") + original);
    rid::SetTextTranslator({});
    // Zero would mean that the reader never measured a box, and the comparison below would then
    // say nothing.
    ASSERT_GT(closed, 0);
    // Opening the details may bring a narrow box up to 600 but may not widen one already beyond
    // that: closed at 450 it may reach 600, closed at 700 it must stay within 700.
    EXPECT_LE(opened, std::max(closed, 600));
}

TEST(MessageDialog, ATranslatedTextKeepsItsOriginalInTheDetails)
{
    QVector<rid::ShownDialog> shown;
    // The responder answers in place of a box, so nothing blocks and no timer is needed; each
    // dialog is kept with its final text and details.
    rid::SetDialogResponder([&shown](const rid::ShownDialog& d) {
        shown << d;
        return int(rid::IDOK);
    });
    rid::SetTextTranslator([](const QString& text) {
        return QString(text).replace(QStringLiteral("Authentication failure"), QStringLiteral("falló la autenticación"));
    });
    // Only the second line is changed by the translator. The first, "Error de Windows. Código:
    // 7.", reads the same in both texts and is therefore left out of the details.
    rid::ShowErrorMessage(QStringLiteral("Error de Windows. Código: 7.\nAuthentication failure"));
    rid::ShowErrorMessage(QStringLiteral("La fecha inicial es requerida"));
    // Both hooks are removed before the assertions: a failing ASSERT leaves the test at once, and
    // the responder refers to the local list.
    rid::SetTextTranslator({});
    rid::SetDialogResponder({});
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].text, QStringLiteral("Error de Windows. Código: 7.\nfalló la autenticación"));
    // The original's lines the box says already are not said again.
    EXPECT_EQ(shown[0].details, QStringLiteral("Texto original del sistema:\nAuthentication failure"));
    // The translator finds nothing to replace here, so there is no original to keep and the
    // details stay empty.
    EXPECT_EQ(shown[1].text, QStringLiteral("La fecha inicial es requerida"));
    EXPECT_TRUE(shown[1].details.isEmpty());
}

} // namespace
