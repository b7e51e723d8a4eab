/*
 * Defines the shared globals: the strings start empty, and gSlParams is null until a list is
 * stored.
 */
#include "Ugnnorma.h"

namespace Ugnnorma {

QString gStParSrv, gStParUsu, gStParPas, gStParEmp, gStParHpv;
QString gStAliasCnx, gStProtocolo, gStVersionCliente, gStFechaCliente;
QString gStServerGUID, gStServerName, gStServerGUIDNet, gStServerNameNet, gStPublicKeyToken;
std::shared_ptr<QStringList> gSlParams;
QString gStNombProg;
QString gStCodiUsua;

} // namespace Ugnnorma
