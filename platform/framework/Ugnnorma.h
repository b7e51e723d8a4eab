#pragma once
// Shared globals of the host framework: written by the module's load entry
// point and by the framework, read by the module.
#include <QString>
#include <QStringList>
#include <memory>

namespace Ugnnorma {

// Written at load, never read back by the module.
extern QString gStParSrv, gStParUsu, gStParPas, gStParEmp, gStParHpv;
extern QString gStAliasCnx, gStProtocolo, gStVersionCliente, gStFechaCliente;
extern QString gStServerGUID, gStServerName, gStServerGUIDNet, gStServerNameNet, gStPublicKeyToken;
// The tokenizer's items. Each run stores a new list; a list replaced here stays
// alive for whoever still holds it and is released with its last holder.
extern std::shared_ptr<QStringList> gSlParams;

// Program code of the running screen.
extern QString gStNombProg;
// The signed-in user's code (load argument 5).
extern QString gStCodiUsua;

} // namespace Ugnnorma
