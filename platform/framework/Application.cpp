#include "Application.h"

#include "Dialogs.h"
#include "Exceptions.h"
#include "UserAction.h"

namespace rid {

QObject* TApplication::Owner()
{
    if (!owner_) {
        // Lives as long as the process, like the host's application object.
        static QObject owner;
        owner.setObjectName(QStringLiteral("Application"));
        owner_ = &owner;
    }
    return owner_;
}

int TApplication::MessageBox(const QString& text, const QString& caption, int flags)
{
    return MessageBoxW(nullptr, text, caption, flags);
}

void TApplication::ShowException(const std::exception& e) { ShowErrorMessage(MessageOf(e)); }

bool TApplication::Guard(const std::function<void()>& handler)
{
    // A command's press is one action: its waits for a fault are counted once.
    const UserAction action;
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowErrorMessage(QStringLiteral("Error inesperado."));
    }
    return false;
}

TApplication& Application()
{
    static TApplication app;
    return app;
}

} // namespace rid
