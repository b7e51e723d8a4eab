#include "DNmTebenDecidir.h"

#include "Application.h"
#include "DNmTebenCompletar.h"

#include <QFileInfo>

namespace {

const QString kAccionAprobar = QStringLiteral("Aprobar");
const QString kAccionRechazar = QStringLiteral("Rechazar");

QString Mayuscula(const QString& texto) { return texto.left(1).toUpper() + texto.mid(1); }

QString NombreEstado(const QString& estado)
{
    if (estado == QLatin1String("S"))
        return QStringLiteral("Solicitado");
    if (estado == QLatin1String("T"))
        return QStringLiteral("En Trámite");
    if (estado == QLatin1String("A"))
        return QStringLiteral("Aprobado");
    if (estado == QLatin1String("R"))
        return QStringLiteral("Rechazado");
    return estado.isEmpty() ? QStringLiteral("sin estado") : estado;
}

// What the loser of two decisions at once, or a reviewer with an old list, is told.
QString MensajeYaDecidida(const TEstadoDecision& estado)
{
    if (estado.EstSoli == QLatin1String("T") && !estado.Decision.isEmpty())
        return QStringLiteral("Otro usuario acaba de registrar %1 de esta solicitud; no se puede decidir de nuevo.")
            .arg(TextosDecision(estado.Decision).Nombre);
    if (estado.EstSoli == QLatin1String("A") || estado.EstSoli == QLatin1String("R"))
        return QStringLiteral("La solicitud ya fue %1 por otro usuario; su estado es \"%2\".")
            .arg(TextosDecision(estado.EstSoli).Participio, NombreEstado(estado.EstSoli));
    return QStringLiteral("La solicitud ya no está en trámite; su estado es \"%1\".").arg(NombreEstado(estado.EstSoli));
}

// An observation of blanks, tabs or line breaks says nothing.
bool SinObservacion(const rid::TField& observacion)
{
    return observacion.IsNull() || observacion.AsString().trimmed().isEmpty();
}

} // namespace

const TTextosDecision& TextosAprobacion()
{
    static const TTextosDecision textos{kAccionAprobar,
                                        QStringLiteral("A"),
                                        QStringLiteral("Usted no esta autorizado para aprobar esta solicitud."),
                                        QStringLiteral("Esta seguro de que desea aprobar la solicitud?"),
                                        QStringLiteral("La Solicitud esta siendo aprobada"),
                                        QStringLiteral("la aprobación"),
                                        QStringLiteral("registrada"),
                                        QStringLiteral("aprobada"),
                                        true};
    return textos;
}

const TTextosDecision& TextosRechazo()
{
    static const TTextosDecision textos{kAccionRechazar,
                                        QStringLiteral("R"),
                                        QStringLiteral("Usted no esta autorizado para Rechazar esta solicitud."),
                                        QStringLiteral("Esta seguro de que desea Rechazar la solicitud?"),
                                        QStringLiteral("La Solicitud esta siendo rechazada"),
                                        QStringLiteral("el rechazo"),
                                        QStringLiteral("registrado"),
                                        QStringLiteral("rechazada"),
                                        false};
    return textos;
}

const TTextosDecision& TextosDecision(const QString& pStLetra)
{
    return pStLetra == QLatin1String("A") ? TextosAprobacion() : TextosRechazo();
}

void ExigirUsuarioWindows(const TDtmNmTeben& pDatos)
{
    if (pDatos.QryGnUsuar.FieldByName(QStringLiteral("USU_WIND")).IsNull())
        throw TRehusada(QStringLiteral("Usted no tiene asociado su usario de windows, por favor contactar al "
                                       "administrador del sistema."));
}

TDtmNmTebenDecidir::TDtmNmTebenDecidir(TDtmNmTeben& pDatos, TDtmNmTebenCompletar& pCompletar,
                                       const TTextosDecision& pTextos, const TClaveSolicitud& pClave,
                                       TPedidoDecision pPedido)
    : datos_(pDatos), completar_(pCompletar), textos_(pTextos), clave_(pClave), pedido_(std::move(pPedido))
{
}

TDtmNmTebenDecidir::~TDtmNmTebenDecidir()
{
    if (!turno_)
        return;
    try {
        datos_.SoltarTurno(clave_);
    } catch (const std::exception&) {
        // A hold that cannot be given back goes with the connection.
    }
}

TDecisionAdmitida TDtmNmTebenDecidir::Admitir()
{
    // Exact comparison: any difference refuses.
    if (pedido_.CodUsua != pedido_.CodUsuaA)
        throw TRehusada(textos_.NoAutorizado);
    TDecisionAdmitida admitida;
    RevisarEstado(admitida);
    RevisarCampos(admitida);
    return admitida;
}

void TDtmNmTebenDecidir::RevisarEstado(TDecisionAdmitida& pAdmitida)
{
    // A mail this process sent and could not record is recorded first,
    // whoever finished the decision since.
    completar_.RegistrarCorreoConocido(clave_);
    pAdmitida.Estado = datos_.LeerEstadoDecision(clave_);
    const TEstadoDecision& estado = pAdmitida.Estado;
    pAdmitida.Pendiente = estado.Pendiente();
    if (!pAdmitida.Pendiente) {
        if (estado.EstSoli != QLatin1String("T"))
            RehusarYaDecidida(estado);
        return;
    }
    // A stored decision belongs to whoever is finishing it now.
    TomarTurno(estado);
    if (estado.Decision != textos_.Letra) {
        const TTextosDecision& otra = TextosDecision(estado.Decision);
        RehusarGuardado(QStringLiteral("%1 de esta solicitud ya está %2 y falta terminarla; pulse \"%3\" para "
                                       "terminarla.")
                            .arg(Mayuscula(otra.Nombre), otra.Registrada, otra.Accion));
    }
    // Finishing a stored decision sends what is stored: nothing typed now
    // goes with it.
    if (pedido_.MostrarGuardado)
        pedido_.MostrarGuardado();
}

void TDtmNmTebenDecidir::RevisarCampos(TDecisionAdmitida& pAdmitida)
{
    const TEstadoDecision& estado = pAdmitida.Estado;
    const bool pendiente = pAdmitida.Pendiente;
    // A stored decision needs the document only to load it: not when it is
    // settled already, nor for a rejection, which discards it.
    const bool sinDocumento = pendiente && (estado.DocumentoResuelto || estado.Decision == QLatin1String("R"));
    if (!sinDocumento && !DocumentoVisto() && !(pendiente && pedido_.AsentadoEnServidor && pedido_.AsentadoEnServidor()))
        throw TRehusada(QStringLiteral("No ha visualizado el archivo por favor verifique..."), TRehusada::kDocumento);
    // Whatever would refuse the decision after the question and the password
    // is refused before asking either, at the field at fault.
    const bool aprobar = textos_.Letra == QLatin1String("A");
    if (!aprobar && SinObservacion(*datos_.QryNmTebenOBS_ERVA))
        throw TRehusada(QStringLiteral("Debe Escribir alguna observación Por Favor Verifique..."),
                        datos_.QryNmTebenOBS_ERVA->FieldName);
    const QString letraTipo = datos_.QryNmTebenTIP_SOLI->AsString();
    pAdmitida.Tipo = NombreTipoSolicitud(letraTipo);
    if (pAdmitida.Tipo.isEmpty())
        throw TRehusada(QStringLiteral("El tipo de solicitud \"%1\" no es válido (debe ser Primera Vez, "
                                       "Ratificación o Cancelación); la solicitud no se puede decidir.")
                            .arg(letraTipo));
    // A stored approval keeps the dates it was stored with.
    if (!pendiente && aprobar) {
        if (datos_.QryNmTebenFEC_INIC->IsNull())
            throw TRehusada(QStringLiteral("La fecha inicial es requerida"), datos_.QryNmTebenFEC_INIC->FieldName);
        if (datos_.QryNmTebenFEC_FINA->IsNull())
            throw TRehusada(QStringLiteral("La fecha Final es requerida"), datos_.QryNmTebenFEC_FINA->FieldName);
    }
    if (!pedido_.ConClave)
        ExigirUsuarioWindows(datos_);
}

void TDtmNmTebenDecidir::TomarTurno() { TomarTurno(std::nullopt); }

void TDtmNmTebenDecidir::TomarTurno(const std::optional<TEstadoDecision>& pLeido)
{
    if (turno_ || (turno_ = datos_.TomarTurno(clave_)))
        return;
    RehusarOtroTerminando(pLeido ? *pLeido : datos_.LeerEstadoDecision(clave_));
}

std::optional<TEstadoDecision> TDtmNmTebenDecidir::Registrar(const TDecisionAdmitida& pAdmitida)
{
    if (pAdmitida.Pendiente) {
        if (!pAdmitida.Estado.Registrada)
            datos_.RegistrarDecision(clave_, textos_.Letra);
        return std::nullopt;
    }
    // Either all of the data side is stored with the decision's record, or nothing.
    TIntentoDecision intento;
    try {
        intento = datos_.TomarDecision(clave_, textos_.Letra,
                                       textos_.PrefijoTransaccion ? QStringLiteral("Error en la transacion ")
                                                                  : QString());
    } catch (const std::exception&) {
        // Nothing was stored. What the reviewer typed and the failed attempt
        // had taken into its transaction is shown as stored again; given up
        // before that (a lock, a lost server), it stays typed for the next press.
        if (datos_.QryNmTeben.State() != rid::TDataSetState::dsEdit && pedido_.MostrarGuardado)
            pedido_.MostrarGuardado();
        throw;
    }
    if (intento.resultado == TIntentoDecision::Resultado::YaDecidida)
        RehusarYaDecidida(intento.estado);
    if (intento.resultado == TIntentoDecision::Resultado::NoConfirmada)
        RehusarGuardado(QStringLiteral("La solicitud no fue %1: la base de datos no confirmó la transacción (%2). "
                                       "Nada quedó registrado; puede intentarlo de nuevo.")
                            .arg(textos_.Participio, intento.razon));
    return intento.estado;
}

bool TDtmNmTebenDecidir::DocumentoVisto() const
{
    // The file at the remembered path, viewed for this very request. Links
    // are followed; an empty path never exists.
    const QString& ruta = pedido_.RutaArchivo;
    return !ruta.isEmpty() && QFileInfo(ruta).exists() && pedido_.EmprArchivo == rid::Application().Tag
           && pedido_.CasoArchivo == clave_.CasCont;
}

void TDtmNmTebenDecidir::RehusarYaDecidida(const TEstadoDecision& pEstado)
{
    RehusarGuardado(MensajeYaDecidida(pEstado));
}

void TDtmNmTebenDecidir::RehusarOtroTerminando(const TEstadoDecision& pEstado)
{
    const QString quien = pEstado.Usuario.isEmpty() ? QStringLiteral("Otro usuario")
                                                    : QStringLiteral("Otro usuario (%1)").arg(pEstado.Usuario);
    if (pEstado.Pendiente())
        RehusarGuardado(QStringLiteral("%1 está terminando %2 de esta solicitud en este momento; no se cambió nada. "
                                       "Cuando termine, la lista mostrará el resultado.")
                            .arg(quien, TextosDecision(pEstado.Decision).Nombre));
    RehusarGuardado(QStringLiteral("Otro usuario está decidiendo esta solicitud en este momento; no se cambió nada."));
}

void TDtmNmTebenDecidir::RehusarGuardado(const QString& pStMensaje)
{
    if (pedido_.MostrarGuardado)
        pedido_.MostrarGuardado();
    throw TRehusada(pStMensaje, TRehusada::kSolicitud);
}
