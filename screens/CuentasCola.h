#pragma once
// How many requests of a company the list lists, how many of them are in
// process and how many have a notification owed: what the views "Todas", "En
// trámite" and "Correo pendiente" list. Read once; the list's changes keep
// them current (TColaViva).
#include "ListChanges.h"
#include "SClientDataSet.h"

#include <QString>

namespace rid {
class SDCOMConnection;
}

struct TCuentasCola {
    qint64 Solicitudes = 0;
    qint64 EnTramite = 0;
    qint64 CorreosPendientes = 0;
    bool operator==(const TCuentasCola&) const = default;
    void Aplicar(const rid::ListChange& cambio)
    {
        Solicitudes += cambio.solicitudes;
        EnTramite += cambio.enTramite;
        CorreosPendientes += cambio.correos;
    }
};

class TLectorCuentasCola {
public:
    explicit TLectorCuentasCola(rid::SDCOMConnection& conexion);
    TCuentasCola Leer(int empresa);
    // "1.234 solicitudes · 56 en trámite · 2 correos pendientes".
    static QString Texto(const TCuentasCola& cuentas);

private:
    rid::SClientDataSet consulta_;
};
