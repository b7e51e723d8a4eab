#pragma once
// The detail page's wait panel while a command makes the screen wait.
#include "WaitHeartbeat.h"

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
        panel_.raise();
        panel_.show();
        // The blocking work that follows paints nothing: paint the panel now.
        panel_.repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~PanelEspera() { panel_.hide(); }
    PanelEspera(const PanelEspera&) = delete;
    PanelEspera& operator=(const PanelEspera&) = delete;

private:
    QFrame& panel_;
    // Kept painted while a peer makes the screen wait.
    rid::ScopedWaitHeartbeat pintado_;
};
