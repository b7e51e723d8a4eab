#pragma once
// How many requests a company has, how many are in process and how many
// notifications are owed: indexed counts in the database, cheap whatever the
// list holds.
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
