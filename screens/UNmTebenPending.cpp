// Commands whose features have not landed yet. Each feature removes its entry
// here when it brings its own definition.
#include "Exceptions.h"
#include "UNmTeben.h"

void TFrmNmTeben::BitBtnAprobarClick(QObject*) { throw rid::Exception(QStringLiteral("Aprobar: no disponible")); }
void TFrmNmTeben::BitBtnRechazoClick(QObject*) { throw rid::Exception(QStringLiteral("Rechazar: no disponible")); }
void TFrmNmTeben::EnvioArchivo(const QString&, const QString&) {}
