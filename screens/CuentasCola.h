#pragma once
// How many requests of a company the list lists, how many of them are in
// process and how many have a notification owed: what the views "Todas", "En
// trámite" and "Correo pendiente" list. Counted once, a slice of requests at
// a time between events; the list's changes keep them current (TColaViva).
#include "ListChanges.h"
#include "SClientDataSet.h"
#include "SlicePace.h"

#include <QString>
#include <QVector>
#include <utility>

namespace rid {
class SDCOMConnection;
}

using TCuentasCola = rid::ListCounts;

class TLectorCuentasCola {
public:
    explicit TLectorCuentasCola(rid::SDCOMConnection& conexion);
    // Every request of the company at once.
    TCuentasCola Leer(int empresa);
    // The same a slice at a time, in the table's key order: Empezar, then
    // Seguir until it answers true. Each raises EDatabaseError.
    void Empezar(int empresa);
    bool Seguir();
    int Empresa() const { return empresa_; }
    // Whether the change is in the counts read, or will be: a request in a
    // slice still to be read is counted with it; one in a slice read, when
    // the slice's read saw the change. Another change moves the counts.
    bool Incluye(const rid::ListChange& cambio) const;
    TCuentasCola& Parcial() { return parcial_; }
    // "1.234 solicitudes · 56 en trámite · 2 correos pendientes".
    static QString Texto(const TCuentasCola& cuentas);

private:
    // Requests a slice: as few as keep it within its budget on this engine.
    static constexpr int kTramo = 5000;
    rid::SlicePace ritmo_{kTramo, kTramo / 16};
    // A slice's counts, and what its read saw of the changes.
    std::pair<TCuentasCola, rid::ListChangeMark> leerTramo(int empresa, int desde, int hasta);
    rid::SClientDataSet consulta_;
    rid::SClientDataSet corte_;
    int empresa_ = 0;
    int hasta_ = 0;   // the last key counted
    TCuentasCola parcial_;
    // Each slice read: its last key, and what its read saw of the changes.
    QVector<std::pair<int, rid::ListChangeMark>> tramos_;
};
