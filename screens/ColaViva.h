#pragma once
// The queue as the other reviewers leave it: the company's counts kept from
// the list's changes, and the list read again (one refresh for what came
// together, by the keys of what changed) once the screen is free for it: never under a record being edited,
// a box or a decision at work, which read it again when they end.
#include "CuentasCola.h"
#include "ListChanges.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class TDtmNmTeben;

class TColaViva : public QObject {
    Q_OBJECT
public:
    TColaViva(TDtmNmTeben& datos, rid::SDCOMConnection& conexion, QObject* parent);
    ~TColaViva() override;

    // True while the screen must not be changed under the clerk (a box, a decision at work).
    std::function<bool()> Ocupada;

    // The company's counts: counted once (and again after changes were
    // missed) a slice at a time between events, then kept from the changes,
    // this session's own included. None while they are being counted
    // (CuentasCambiadas once they are). Raises EDatabaseError when they could
    // not be read.
    std::optional<TCuentasCola> Cuentas(int empresa);

signals:
    // Counts changed by what other sessions (or this one) committed.
    void CuentasCambiadas();

private:
    void seguir();
    void aplicar(const QVector<rid::ListChange>& cambios);
    void perdidos();
    void ponerAlDia();
    void contarTramo();

    TDtmNmTeben& datos_;
    rid::SDCOMConnection& conexion_;
    TLectorCuentasCola lector_;
    std::unique_ptr<rid::ListChanges> cambios_;
    std::optional<std::pair<int, TCuentasCola>> cuentas_;   // company, its counts
    QSet<int> solicitudes_;      // requests (RMT_TEBE) changed since the list was last read: read again by key
    bool listaAtrasada_ = false;
    bool todoAtrasado_ = false;  // changes missed: the list is read again
    QTimer ponerAlDia_;
    QTimer contar_;                  // the counts' next slice
    std::exception_ptr fallo_;       // why they could not be counted, told once
};
