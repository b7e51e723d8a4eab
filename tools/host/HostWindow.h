#pragma once
// The host's main window: the module's window fills its central area, and
// every size change of that area reaches the module through CambiarTamano.
#include <QMainWindow>
#include <QPointer>
#include <functional>

class ModuleArea;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    using Resize = std::function<void(int width, int height)>;

    HostWindow(uintptr_t moduleWindow, Resize onResize, const QString& status);

    // False when the returned handle names no window this process can embed.
    bool Embedded() const { return embedded_; }

private:
    ModuleArea* area_;
    bool embedded_ = false;
};
