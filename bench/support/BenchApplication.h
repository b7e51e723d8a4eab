// The application that sees every event after it was delivered: a paint ends
// when its paint event returns, before whatever the event loop does next.
#pragma once

#include <QApplication>
#include <functional>

namespace ridbench {

class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void(QObject*, QEvent*)> delivered;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool handled = QApplication::notify(receiver, event);
        if (delivered)
            delivered(receiver, event);
        return handled;
    }
};

} // namespace ridbench
