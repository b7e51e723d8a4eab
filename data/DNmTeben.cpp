#include "DNmTeben.h"

#include "Exceptions.h"

TDtmNmTeben* DtmNmTeben = nullptr;

TDtmNmTeben::TDtmNmTeben(QObject* owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmNmTeben"));
    DataModuleCreate(this);
}

TDtmNmTeben::~TDtmNmTeben() = default;

void TDtmNmTeben::SetForm(IFrmNmTeben* form) { form_ = form; }

void TDtmNmTeben::DataModuleCreate(QObject*) {}
void TDtmNmTeben::QryNmTebenCalcFields(rid::SClientDataSet&) {}
void TDtmNmTeben::QryNmTebenAfterScroll(rid::SClientDataSet&) {}
void TDtmNmTeben::QryNmTebenAfterPost(rid::SClientDataSet&) {}
void TDtmNmTeben::QryNmTebenBeforePost(rid::SClientDataSet&) {}
void TDtmNmTeben::Procesar() { throw rid::Exception(QStringLiteral("Procesar: pendiente")); }
void TDtmNmTeben::InsertarWfNHtar(int) { throw rid::Exception(QStringLiteral("InsertarWfNHtar: pendiente")); }
void TDtmNmTeben::ActualizaBiFamil(int) { throw rid::Exception(QStringLiteral("ActualizaBiFamil: pendiente")); }
void TDtmNmTeben::ArmarCorreo(const QString&, QString&, QString&) {}
