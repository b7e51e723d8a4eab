#include "UNmTeben.h"

#include "Ugnnorma.h"

TFrmNmTeben* FrmNmTeben = nullptr;

TFrmNmTeben::TFrmNmTeben(QObject* /*owner: top-level window, freed explicitly at unload*/) : DCOMCnction_(new rid::SDCOMConnection(this))
{
    setObjectName(QStringLiteral("FrmNmTeben"));
    setWindowTitle(QStringLiteral("GESTION ADMON. DE REC. HUMANOS - Nómina - Solicitudes Subsidio Familiar"));
    setWindowFlags(Qt::Window);
    resize(838, 605);
}

TFrmNmTeben::~TFrmNmTeben() = default;

QString TFrmNmTeben::CodiUsua() const { return Ugnnorma::gStCodiUsua; }

void TFrmNmTeben::CambiarAltura(int value) { resize(width(), value); }

void TFrmNmTeben::CambiarTamano(int a, int b) { resize(a, b); }
