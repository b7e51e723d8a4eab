#include "DCorreos.h"

#include "Exceptions.h"

TDtmCorreo* DtmCorreo = nullptr;

TDtmCorreo::TDtmCorreo(QObject* owner) : QObject(owner) { setObjectName(QStringLiteral("DtmCorreo")); }

TDtmCorreo::~TDtmCorreo() = default;

void TDtmCorreo::EnviarCorreo(const QString&, const QString&, const QString&, qint16, double, const QString&)
{
    throw rid::Exception(QStringLiteral("EnviarCorreo: pendiente"));
}
