#pragma once
// The local folder where viewed attachments are written (the suite's
// "C:\Integracion\"): $RIDODARA_INTEGRACION_DIR when set, otherwise
// ${XDG_DATA_HOME:-~/.local/share}/ridodara/Integracion/.
#include <QString>

namespace rid {

// The folder with its final separator; created private to the user (0700)
// when missing.
QString IntegracionFolder();

} // namespace rid
