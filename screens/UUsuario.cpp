#include "UUsuario.h"

TFrmUsuario* FrmUsuario = nullptr;

TFrmUsuario::TFrmUsuario(QObject* /*owner: top-level window, freed explicitly at unload*/)
{
    setObjectName(QStringLiteral("FrmUsuario"));
    setWindowTitle(QStringLiteral("Validación de Usuario"));
}

TFrmUsuario::~TFrmUsuario() = default;
