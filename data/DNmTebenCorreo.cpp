// Notification text: the company's template for a decision, filled in from
// the request record.
#include "DNmTeben.h"

#include "Application.h"

#include <QHash>

void TDtmNmTeben::ArmarCorreo(const QString& pStTipMail, QString& lStMensaje, QString& lStAsunto)
{
    QryGnInfno.Close();
    QryGnInfno.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(rid::Application().Tag);
    QryGnInfno.ParamByName(QStringLiteral("P_COD_PROG")).SetAsString(QStringLiteral("ZNmTeben"));
    QryGnInfno.ParamByName(QStringLiteral("P_TIP_MAIL")).SetAsString(pStTipMail);
    QryGnInfno.Open();

    QString asunto = QryGnInfno.FieldByName(QStringLiteral("ASU_NTOM")).AsString();
    QString mensaje = QryGnInfno.FieldByName(QStringLiteral("CUE_RPOM")).AsString();
    const QString nombre = QryNmTebenNOM_EMPL->AsString() + QStringLiteral(" ") + QryNmTebenAPE_EMPL->AsString();

    // Each replacement is one left-to-right pass over the previous result:
    // inserted text is never searched again by the same replacement.
    mensaje.replace(QStringLiteral("<<nomempl>>"), nombre, Qt::CaseInsensitive);
    mensaje.replace(QStringLiteral("<<numsoli>>"), QString::number(QryNmTebenCAS_CONT->AsInteger()),
                    Qt::CaseInsensitive);
    if (pStTipMail == QStringLiteral("RZ"))
        mensaje.replace(QStringLiteral("<<motrech>>"), QryNmTebenOBS_ERVA->AsString(), Qt::CaseInsensitive);

    lStAsunto = asunto;
    lStMensaje = mensaje;
}

QString TipoCorreo(const QString& pStDecision)
{
    return pStDecision == QLatin1String("A") ? QStringLiteral("AP") : QStringLiteral("RZ");
}

QString NombreTipoSolicitud(const QString& pStTipSoli)
{
    static const QHash<QString, QString> kNombres{{QStringLiteral("P"), QStringLiteral("Primera Vez")},
                                                  {QStringLiteral("R"), QStringLiteral("Ratificación")},
                                                  {QStringLiteral("C"), QStringLiteral("Cancelación")}};
    return kNombres.value(pStTipSoli);
}

QString AsuntoCorreo(const QString& pStNombreTipo) { return QStringLiteral("Solicitud ") + pStNombreTipo; }

TCorreoDecision TDtmNmTeben::ComponerCorreo(const QString& pStDecision, const QString& pStNombreTipo)
{
    TCorreoDecision correo;
    ArmarCorreo(TipoCorreo(pStDecision), correo.Mensaje, correo.Asunto);
    // ArmarCorreo leaves the template's dataset open: it tells whether there was one.
    correo.Plantilla = !QryGnInfno.IsEmpty();
    correo.Asunto = AsuntoCorreo(pStNombreTipo);
    return correo;
}
