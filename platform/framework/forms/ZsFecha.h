#pragma once
// Small date button beside a date edit: opens a calendar and writes the
// chosen date into its field of the current record. Unbound, it only shows.
#include "DataSource.h"

#include <QDate>
#include <QPointer>
#include <QToolButton>

class QCalendarWidget;
class QFrame;
class QTableView;

namespace rid {

class TZsFecha : public QToolButton {
    Q_OBJECT
public:
    explicit TZsFecha(QWidget* parent = nullptr);

    void SetDataSource(TDataSource* source) { source_ = source; }
    TDataSource* DataSource() const { return source_; }
    void SetDatField(const QString& fieldName) { datField_ = fieldName; }
    const QString& DatField() const { return datField_; }

    // The user picked a date in the calendar.
    void ElegirFecha(const QDate& date);

    // The calendar the button opens, made at its first opening: a calendar
    // costs more to build than the rest of a screen's date controls, and a
    // screen opens few of them, if any.
    QCalendarWidget* Calendario();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openCalendar();
    // The popup, the calendar and its days named after the button.
    void nameCalendar();

    QPointer<TDataSource> source_;
    QString datField_;
    QFrame* popup_ = nullptr;
    QCalendarWidget* calendar_ = nullptr;
    QTableView* days_ = nullptr;   // the calendar's grid of days
};

} // namespace rid
