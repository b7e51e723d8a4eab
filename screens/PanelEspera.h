#pragma once
// The detail page's wait panel while a command makes the screen wait.
#include "WaitHeartbeat.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QString>

// The wait panel is up from construction to destruction, so it is hidden on
// every path before an error reaches the standard error display.
class PanelEspera {
public:
    PanelEspera(QFrame& panel, QLabel& etiqueta, const QString& texto)
        : panel_(panel), pintado_([this] { panel_.repaint(); })
    {
        etiqueta.setText(texto);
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
    QFrame& panel_;
    // Kept painted while a peer makes the screen wait.
    rid::ScopedWaitHeartbeat pintado_;
};
