// The module's message dialog as the user meets it (no responder): the
// confirmation with a longer text on demand, and the same call without one
// as every other caller makes it.
#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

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
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.text = box->text();
        seen.detailed = box->detailedText();
        seen.icon = box->icon();
        QPushButton* yes = nullptr;
        QPushButton* details = nullptr;
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            seen.buttons << b->text();
            if (b->text() == QStringLiteral("&Sí"))
                yes = b;
            else if (b->text() == QStringLiteral("Mostrar detalles..."))
                details = b;
        }
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text();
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
    rid::SetDialogResponder({});
    const struct {
        const char* name;
        QString details;
        QStringList buttons;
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
        QStringList buttons = seen.buttons;
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
        EXPECT_EQ(seen.detailsAfterPress, c.afterPress);
    }
}

} // namespace
