#include "HostWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPainter>
#include <QResizeEvent>
#include <QStatusBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>

// The central area: holds the module's window at its origin and passes its
// own size to the module, which sizes the window itself.
class ModuleArea : public QWidget {
public:
    explicit ModuleArea(HostWindow::Resize resize) : resize_(std::move(resize)) {}

    void Embed(QWidget* module)
    {
        module_ = module;
        module->setParent(this); // also makes it a child widget, not a window
        module->move(0, 0);
        module->show();
        setMinimumSize(200, 150);
    }

    QSize sizeHint() const override { return module_ ? module_->size() : QSize(838, 605); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        resize_(event->size().width(), event->size().height());
    }

private:
    HostWindow::Resize resize_;
    QPointer<QWidget> module_;
};

// The module's words on the status line: when the line is too narrow for
// them beside the host's own, its last parts (" · " between them) are left
// out whole, and only a first part too wide is shortened with "…"; the label
// keeps them whole for screen readers and the tooltip.
class ModuleStatusLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        static const QString separator = QStringLiteral(" · ");
        QString shown = text();
        while (fontMetrics().horizontalAdvance(shown) > room.width() && shown.contains(separator))
            shown.truncate(shown.lastIndexOf(separator));
        painter.drawText(room, int(alignment()), fontMetrics().elidedText(shown, Qt::ElideRight, room.width()));
    }
};

void HostWindow::followModuleStatus(QWidget* module)
{
    // A module that has something to say on the status line offers it as its
    // "TextoEstado" property, with a change signal; it shows on the right.
    const QMetaObject* meta = module->metaObject();
    const int index = meta->indexOfProperty("TextoEstado");
    if (index < 0)
        return;
    const QMetaProperty property = meta->property(index);
    moduleStatus_ = new ModuleStatusLabel(this);
    moduleStatus_->setObjectName(QStringLiteral("lblEstadoModulo"));
    statusBar()->addPermanentWidget(moduleStatus_);
    moduleWidget_ = module;
    if (property.hasNotifySignal()) {
        const int slot = metaObject()->indexOfSlot("showModuleStatus()");
        QMetaObject::connect(module, property.notifySignalIndex(), this, slot);
    }
    showModuleStatus();
}

void HostWindow::showModuleStatus()
{
    if (moduleWidget_ && moduleStatus_) {
        const QString text = moduleWidget_->property("TextoEstado").toString();
        moduleStatus_->setText(text);
        moduleStatus_->setToolTip(text);
    }
    fitModuleStatus();
}

// The host's own message keeps the width it needs; the module's words take
// what is left.
void HostWindow::fitModuleStatus()
{
    if (!moduleStatus_)
        return;
    constexpr int margins = 40;   // the message's indent, the size grip, the gap
    const int message = statusBar()->fontMetrics().horizontalAdvance(statusBar()->currentMessage());
    moduleStatus_->setMaximumWidth(std::max(80, statusBar()->width() - message - margins));
}

void HostWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitModuleStatus();
}

HostWindow::HostWindow(uintptr_t moduleWindow, Resize onResize, Status status, const QString& company)
    : area_(new ModuleArea(std::move(onResize)))
{
    setObjectName(QStringLiteral("HostWindow"));
    setCentralWidget(area_);
    statusBar()->showMessage(status(company));
    connect(statusBar(), &QStatusBar::messageChanged, this, &HostWindow::fitModuleStatus);

    const auto wid = static_cast<WId>(moduleWindow);
    // Same process: the handle is the module's own widget.
    if (QWidget* module = QWidget::find(wid)) {
        setWindowTitle(module->windowTitle());
        area_->Embed(module);
        embedded_ = true;
        // The suite's frame names its company selector "cmbEmpresa"; its items carry the code.
        if (auto* selector = module->findChild<QComboBox*>(QStringLiteral("cmbEmpresa"))) {
            const auto follow = [this, selector, status] {
                const QVariant code = selector->currentData();
                if (code.isValid())
                    statusBar()->showMessage(status(code.toString()));
            };
            connect(selector, &QComboBox::currentIndexChanged, this, follow);
            follow();
        }
        followModuleStatus(module);
    } else if (QWindow* foreign = QWindow::fromWinId(wid)) {
        area_->Embed(QWidget::createWindowContainer(foreign, area_));
        embedded_ = true;
    }
    resize(sizeHint());
}
