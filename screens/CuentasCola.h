#pragma once
// How many requests of a company the list lists, how many of them are in
// process and how many have a notification owed: what the views "Todas", "En
// trámite" and "Correo pendiente" list. Counted once, a slice of requests at
// a time between events; the list's changes keep them current (TColaViva).
#include "ListChanges.h"
#include "SClientDataSet.h"

#include <QString>

namespace rid {
class SDCOMConnection;
}

// What the reader counts is what the list's changes move.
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
    // Whether the request is in the slices counted so far: a change of it
    // moves the counts; one of a request further on is counted with its slice.
    bool Contada(int rmtTebe) const { return rmtTebe <= hasta_; }
    TCuentasCola& Parcial() { return parcial_; }
    // "1.234 solicitudes · 56 en trámite · 2 correos pendientes".
    static QString Texto(const TCuentasCola& cuentas);

private:
    static constexpr int kTramo = 10000;   // requests a slice
    TCuentasCola leerTramo(int empresa, int desde, int hasta);
    rid::SClientDataSet consulta_;
    rid::SClientDataSet corte_;
    int empresa_ = 0;
    int hasta_ = 0;   // the last key counted
    TCuentasCola parcial_;
};
