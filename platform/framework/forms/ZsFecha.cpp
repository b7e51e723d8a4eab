#include "ZsFecha.h"

#include "Application.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace rid {

TZsFecha::TZsFecha(QWidget* parent) : QToolButton(parent)
{
    setText(QStringLiteral("..."));
    setToolTip(QStringLiteral("Calendario"));
    connect(this, &QToolButton::clicked, this, &TZsFecha::openCalendar);
}

QCalendarWidget* TZsFecha::Calendario()
{
    if (calendar_)
        return calendar_;
    // A popup of its own rather than a menu: a menu takes the arrows and
    // Return for its items, and the calendar would not get them.
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName(QStringLiteral("PnlCalendario"));
    popup_->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(1, 1, 1, 1);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setObjectName(QStringLiteral("Calendario"));
    layout->addWidget(calendar_);
    days_ = calendar_->findChild<QTableView*>();
    if (days_)
        days_->installEventFilter(this);
    nameCalendar();
    const auto chosen = [this](QDate date) {
        popup_->hide();
        Application().Guard([&] { ElegirFecha(date); });
    };
    connect(calendar_, &QCalendarWidget::activated, this, chosen);
    connect(calendar_, &QCalendarWidget::clicked, this, chosen);
    return calendar_;
}

void TZsFecha::nameCalendar()
{
    if (!calendar_)
        return;
    const QString name = accessibleName().isEmpty() ? toolTip() : accessibleName();
    popup_->setAccessibleName(name);
    calendar_->setAccessibleName(name);
    if (days_)
        days_->setAccessibleName(QStringLiteral("Días del mes"));
}

bool TZsFecha::eventFilter(QObject* watched, QEvent* event)
{
    // Space picks the day shown, as Return does.
    if (watched == days_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        emit calendar_->activated(calendar_->selectedDate());
        return true;
    }
    return QToolButton::eventFilter(watched, event);
}

void TZsFecha::openCalendar()
{
    QDate shown = QDate::currentDate();
    if (source_ && source_->DataSet() && source_->DataSet()->Active() && !datField_.isEmpty())
        if (TField* f = source_->DataSet()->FindField(datField_); f && !f->IsNull())
            shown = f->AsDateTime().date();
    // A popup is a window of its own: it speaks the language of its screen,
    // set before the days are laid out (the keyboard's cursor follows them).
    Calendario()->window()->setLocale(locale());
    calendar_->setSelectedDate(shown);
    nameCalendar();
    popup_->move(mapToGlobal(rect().bottomLeft()));
    popup_->show();
    // The keyboard starts on the days: the arrows move, Return or Space picks,
    // Escape closes.
    if (days_)
        days_->setFocus(Qt::PopupFocusReason);
}

void TZsFecha::ElegirFecha(const QDate& date)
{
    if (!isEnabled() || !source_ || datField_.isEmpty() || !date.isValid())
        return;
    // The field gets midnight of the chosen day; a time of day it held is not carried over.
    source_->WriteField(datField_, QDateTime(date, QTime(0, 0)), false);
}

} // namespace rid
