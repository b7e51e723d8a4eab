/*
 * Keeps a plain-text notes window behind a button. The first click builds it and later clicks
 * bring the same one back, so typed text lasts as long as the button does.
 */
#include "ZComponents.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace rid {

TZNotas::TZNotas(QWidget* parent) : QToolButton(parent)
{
    setText(QStringLiteral("Notas"));
    setToolTip(QStringLiteral("Notas de la forma"));
    connect(this, &QToolButton::clicked, this, &TZNotas::openNotes);
}

QString TZNotas::Notas() const { return text_ ? text_->toPlainText() : QString(); }

void TZNotas::openNotes()
{
    if (!window_) {
        window_ = new QDialog(this);
        text_ = new QPlainTextEdit(window_);
        text_->setAccessibleName(QStringLiteral("Notas"));
        auto* box = new QVBoxLayout(window_);
        box->addWidget(text_);
        window_->resize(360, 240);
    }
    // Set at each opening, as TituloForma can change after the window is built.
    window_->setWindowTitle(QStringLiteral("Notas - %1").arg(TituloForma));
    window_->show();
    window_->raise();
}

} // namespace rid
