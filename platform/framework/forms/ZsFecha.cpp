#include "ZsFecha.h"

#include "Application.h"

#include <QCalendarWidget>
#include <QMenu>
#include <QWidgetAction>

namespace rid {

TZsFecha::TZsFecha(QWidget* parent)
    : QToolButton(parent), popup_(new QMenu(this)), calendar_(new QCalendarWidget(popup_))
{
    setText(QStringLiteral("..."));
    setToolTip(QStringLiteral("Calendario"));
    calendar_->setObjectName(QStringLiteral("Calendario"));
    auto* action = new QWidgetAction(popup_);
    action->setDefaultWidget(calendar_);
    popup_->addAction(action);
    connect(this, &QToolButton::clicked, this, &TZsFecha::openCalendar);
    connect(calendar_, &QCalendarWidget::activated, this, [this](QDate date) {
        popup_->hide();
        Application().Guard([&] { ElegirFecha(date); });
    });
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate date) {
        popup_->hide();
        Application().Guard([&] { ElegirFecha(date); });
    });
}

void TZsFecha::openCalendar()
{
    QDate shown = QDate::currentDate();
    if (source_ && source_->DataSet() && source_->DataSet()->Active() && !datField_.isEmpty())
        if (TField* f = source_->DataSet()->FindField(datField_); f && !f->IsNull())
            shown = f->AsDateTime().date();
    calendar_->setSelectedDate(shown);
    popup_->popup(mapToGlobal(rect().bottomLeft()));
}

void TZsFecha::ElegirFecha(const QDate& date)
{
    if (!isEnabled() || !source_ || datField_.isEmpty() || !date.isValid())
        return;
    source_->WriteField(datField_, QDateTime(date, QTime(0, 0)), false);
}

} // namespace rid
