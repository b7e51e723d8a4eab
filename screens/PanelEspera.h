#pragma once
// The detail page's wait panel while a command makes the screen wait.
#include "WaitHeartbeat.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// While a wait the user may cancel is up, the screen keeps painting and hears
// "Cancelar" (its button, or Escape), and nothing else runs: other clicks
// are dropped, timers wait (they fire again afterwards), and keys typed
// meanwhile are kept and delivered, in order, once the wait is over.
class FiltroEsperaCancelable : public QObject {
public:
    explicit FiltroEsperaCancelable(QPushButton& cancelar) : cancelar_(&cancelar) { qApp->installEventFilter(this); }
    ~FiltroEsperaCancelable() override
    {
        qApp->removeEventFilter(this);
        for (auto& [destino, tecla] : teclas_)
            if (destino)
                QCoreApplication::postEvent(destino, tecla.release());
    }
    FiltroEsperaCancelable(const FiltroEsperaCancelable&) = delete;
    FiltroEsperaCancelable& operator=(const FiltroEsperaCancelable&) = delete;

protected:
    bool eventFilter(QObject* destino, QEvent* evento) override
    {
        switch (evento->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* tecla = static_cast<QKeyEvent*>(evento);
            if (tecla->key() == Qt::Key_Escape) {
                if (evento->type() == QEvent::KeyPress)
                    rid::RequestWaitCancel();
                return true;
            }
            teclas_.emplace_back(destino, std::unique_ptr<QEvent>(tecla->clone()));
            return true;
        }
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Close:   // the screen stays until its command is done
        case QEvent::Timer:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            // The window hands a click on to the widget under it: only the
            // button gets it.
            return !destino->isWindowType() && destino != cancelar_;
        default:
            return false;
        }
    }

private:
    QPointer<QPushButton> cancelar_;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> teclas_;
};

// The wait panel is up from construction to destruction, so it is hidden on
// every path before an error reaches the standard error display.
class PanelEspera {
public:
    enum class Cancelable { No, Si };

    PanelEspera(QFrame& panel, QLabel& etiqueta, const QString& texto, Cancelable cancelable = Cancelable::No)
        : panel_(panel), tamano_(panel.minimumSize(), panel.maximumSize()), pintado_(latido(cancelable))
    {
        etiqueta.setText(texto);
        if (cancelable == Cancelable::Si)
            ponerCancelar();
        // An alert a screen reader says as it comes up: what is being done, and to wait.
        panel_.setAccessibleName(texto);
        panel_.setAccessibleDescription(QStringLiteral("Por Favor Espere..."));
        panel_.raise();
        panel_.show();
        anunciar();
        // The blocking work that follows paints nothing: paint the panel now.
        panel_.repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // The end is said too, before the panel goes.
    ~PanelEspera()
    {
        filtro_.reset();
        delete cancelar_;
        panel_.setMinimumSize(tamano_.first);
        panel_.setMaximumSize(tamano_.second);
        panel_.setAccessibleName(QStringLiteral("Terminó la espera"));
        panel_.setAccessibleDescription(QString());
        anunciar();
        panel_.hide();
    }
    PanelEspera(const PanelEspera&) = delete;
    PanelEspera& operator=(const PanelEspera&) = delete;

private:
    void anunciar()
    {
        QAccessibleEvent alerta(&panel_, QAccessible::Alert);
        QAccessible::updateAccessibility(&alerta);
    }

    std::function<void()> latido(Cancelable cancelable)
    {
        if (cancelable == Cancelable::No)
            return [this] { panel_.repaint(); };
        // The filter lets through only what paints and the cancel.
        return [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    }

    void ponerCancelar()
    {
        cancelar_ = new QPushButton(QStringLiteral("Cancelar"), &panel_);
        cancelar_->setObjectName(QStringLiteral("BtnCancelarEspera"));
        cancelar_->setFocusPolicy(Qt::NoFocus);
        QObject::connect(cancelar_, &QPushButton::clicked, [] { rid::RequestWaitCancel(); });
        if (panel_.layout())
            panel_.layout()->addWidget(cancelar_);
        // Room for a server's name and the button.
        panel_.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        panel_.setFixedSize(panel_.sizeHint().expandedTo(tamano_.first));
        filtro_ = std::make_unique<FiltroEsperaCancelable>(*cancelar_);
    }

    QFrame& panel_;
    std::pair<QSize, QSize> tamano_;   // the panel's own, back when it goes
    QPushButton* cancelar_ = nullptr;
    std::unique_ptr<FiltroEsperaCancelable> filtro_;
    // Kept painted while a peer makes the screen wait.
    rid::ScopedWaitHeartbeat pintado_;
};
