/*
 * A click runs openCalendar, which marks the bound field's date, or today's, and opens the popup
 * under the button. A picked day goes through ElegirFecha to the data source. Calendario makes
 * popup_ and calendar_ together, so popup_ may be used only after that call.
 */
#include "ZsFecha.h"

#include "Application.h"

#include <QCalendarWidget>
#include <QMenu>
#include <QWidgetAction>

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
    popup_ = new QMenu(this);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setObjectName(QStringLiteral("Calendario"));
    auto* action = new QWidgetAction(popup_);
    action->setDefaultWidget(calendar_);
    popup_->addAction(action);
    const auto chosen = [this](QDate date) {
        popup_->hide();
        Application().Guard([&] { ElegirFecha(date); });
    };
    // Enter emits activated and a plain mouse click emits clicked, so both are needed to pick a
    // day either way.
    connect(calendar_, &QCalendarWidget::activated, this, chosen);
    connect(calendar_, &QCalendarWidget::clicked, this, chosen);
    return calendar_;
}

void TZsFecha::openCalendar()
{
    QDate shown = QDate::currentDate();
    if (source_ && source_->DataSet() && source_->DataSet()->Active() && !datField_.isEmpty())
        if (TField* f = source_->DataSet()->FindField(datField_); f && !f->IsNull())
            shown = f->AsDateTime().date();
    Calendario()->setSelectedDate(shown);
    popup_->popup(mapToGlobal(rect().bottomLeft()));
}

void TZsFecha::ElegirFecha(const QDate& date)
{
    if (!isEnabled() || !source_ || datField_.isEmpty() || !date.isValid())
        return;
    // The field gets midnight of the chosen day; a time of day it held is not carried over.
    source_->WriteField(datField_, QDateTime(date, QTime(0, 0)), false);
}

} // namespace rid
