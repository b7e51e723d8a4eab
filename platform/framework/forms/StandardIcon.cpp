/*
 * Gives a visible button its standard icon at once; on any other button it leaves an event filter
 * that sets the icon at the first show event, then removes and deletes itself.
 */
#include "StandardIcon.h"

#include <QAbstractButton>
#include <QEvent>

namespace rid {

namespace {

class TIconAtFirstShow : public QObject {
public:
    TIconAtFirstShow(QAbstractButton* button, QStyle::StandardPixmap icon) : QObject(button), icon_(icon)
    {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* button = static_cast<QAbstractButton*>(watched);
            button->removeEventFilter(this);
            button->setIcon(button->style()->standardIcon(icon_, nullptr, button));
            // Deletion is deferred because this object is still inside its own event handler. A
            // button that is never shown frees the filter as its parent.
            deleteLater();
        }
        return false;
    }

private:
    QStyle::StandardPixmap icon_;
};

} // namespace

void SetStandardIconWhenShown(QAbstractButton* button, QStyle::StandardPixmap icon)
{
    if (button->isVisible())
        button->setIcon(button->style()->standardIcon(icon, nullptr, button));
    else
        new TIconAtFirstShow(button, icon);
}

} // namespace rid
