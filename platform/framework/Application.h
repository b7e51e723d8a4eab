#pragma once
// The host's application object as the module sees it: owner of the module's
// long-lived objects, carrier of the company code in Tag, and the standard
// error display.
#include <QObject>
#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace rid {

class TApplication {
public:
    // Company code chosen in the company selector.
    int Tag = 0;

    // Parent of every object the module creates at load; its children are
    // freed explicitly at unload, in the module's order.
    QObject* Owner();

    // Windows-style message box: flags 64 information + OK, 16 error + OK,
    // 32 question, 48 warning; 0 OK, 1 OK/Cancel, 4 Yes/No. Returns the
    // Windows button id (1 OK, 2 Cancel, 6 Yes, 7 No).
    int MessageBox(const QString& text, const QString& caption, int flags);

    // The standard error display: shows the exception's message in an error box.
    void ShowException(const std::exception& e);

    // Runs an event handler; an exception that leaves it goes to the standard
    // error display and the program goes on. Returns false when one did.
    bool Guard(const std::function<void()>& handler);

private:
    QObject* owner_ = nullptr;
};

TApplication& Application();

} // namespace rid
