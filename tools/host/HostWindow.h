#pragma once
// The host's main window: the module's window fills its central area, and
// every size change of that area reaches the module through CambiarTamano.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>

class ModuleArea;
class QLabel;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    using Resize = std::function<void(int width, int height)>;
    // The status line's text for a company code.
    using Status = std::function<QString(const QString& company)>;

    // The status line follows the module's company selector when the window
    // is the module's own widget; otherwise it shows the load's company. What
    // the module says of itself (its "TextoEstado" property) shows beside it.
    HostWindow(uintptr_t moduleWindow, Resize onResize, Status status, const QString& company);

    // False when the returned handle names no window this process can embed.
    bool Embedded() const { return embedded_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void showModuleStatus();
    void fitModuleStatus();

private:
    void followModuleStatus(QWidget* module);
    QPointer<QWidget> moduleWidget_;
    QLabel* moduleStatus_ = nullptr;
    ModuleArea* area_;
    bool embedded_ = false;
};
