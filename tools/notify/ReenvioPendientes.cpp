/*
 * Sends again the failed notification mails of one company and gives an outcome for each. Ejecutar
 * collects the case numbers owed, opens the request list and passes the cases one by one to
 * Reenviar, which moves the list to the request, reads its state anew, and either stops with a
 * reason or composes and sends the mail. The list's current row is shared state: the key, the
 * composition and the recipient's data are taken from it, so IrASolicitud has to succeed first.
 * Texto turns an outcome into a log line.
 */
#include "ReenvioPendientes.h"

#include "Application.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "DNmTebenReenvio.h"
#include "Exceptions.h"
#include "SysUtils.h"

#include <algorithm>

namespace {

// The caption of the request's kind ("Tipo Solicitud" on the review form),
// which titles the mail.
QString NombreTipo(const QString& pStTipSoli)
{
    const QString letra = pStTipSoli.trimmed();
    const QString nombre = NombreTipoSolicitud(letra);
    // Raised while the mail is being composed, before the send starts, so Reenviar reports an
    // Error and nothing goes out.
    if (nombre.isEmpty())
        throw rid::Exception(QStringLiteral("La solicitud tiene un tipo desconocido (\"%1\"); no se compone el correo.")
                                 .arg(letra));
    return nombre;
}

// Keeps each outcome on a single log line, since mail and database errors can span several. "550
// no\r\n such user" becomes "550 no such user": the breaks turn into spaces and simplified()
// merges the runs.
QString Una(QString texto)
{
    texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    texto.replace(QChar(13), QChar(32));
    texto.replace(QChar(10), QChar(32));
    return texto.simplified();
}

} // namespace

QString TResultadoReenvio::Texto() const
{
    const QString caso = QStringLiteral("Empresa %1, caso %2: ").arg(Empresa).arg(Caso);
    switch (Tipo) {
    case Tipo::Enviado: return caso + QStringLiteral("correo reenviado.");
    case Tipo::Fallido: return caso + QStringLiteral("el correo no se pudo enviar; sigue pendiente: ") + Una(Detalle);
    // Siguiente is filled in by Reenviar before it chooses this outcome.
    case Tipo::EnEspera:
        return caso + QStringLiteral("pendiente; el próximo intento será desde %1.")
                          .arg(Siguiente.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    case Tipo::Agotado:
        return caso + QStringLiteral("pendiente; agotó los intentos automáticos, se reenvía desde la pantalla.");
    case Tipo::SinConfirmar:
        // Detalle is empty when the mail was already found being sent, and can hold the failure
        // text when this run's own send ended unconfirmed.
        return caso + QStringLiteral("el correo se estaba enviando y no se sabe si llegó; no se reenvía "
                                     "automáticamente (un revisor puede reenviarlo desde la pantalla).")
               + (Detalle.isEmpty() ? QString() : QStringLiteral(" ") + Una(Detalle));
    case Tipo::Tomado: return caso + QStringLiteral("otro usuario acaba de reenviar el correo; no se envía de nuevo.");
    case Tipo::SinRegistrar:
        return caso + QStringLiteral("el correo se envió pero no se pudo registrar; queda como enviándose: ")
               + Una(Detalle);
    // Leaves the switch for the return below it, which also covers a value outside the
    // enumeration.
    case Tipo::Error: break;
    }
    return caso + QStringLiteral("no se reenvió: ") + Una(Detalle);
}

// The data modules are held by reference and must outlive this object.
TReenvioPendientes::TReenvioPendientes(TDtmNmTeben& pDatos, TDtmCorreo& pCorreo, const QString& pStUsuario,
                                       TEsperaReenvio pEspera)
    : datos_(pDatos), correo_(pCorreo), usuario_(pStUsuario), espera_(pEspera)
{
}

QList<TResultadoReenvio> TReenvioPendientes::Ejecutar(int pInEmpresa)
{
    // The templates, the sender's name and the owed list are the company's.
    rid::Application().Tag = pInEmpresa;
    rid::SClientDataSet& p = datos_.QryNmTedecP;
    p.Close();
    // The parameter is set while the query is closed, so that Open runs with this company.
    p.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(pInEmpresa);
    p.Open();
    QList<int> casos;
    const int caso = p.FieldByName(QStringLiteral("CAS_CONT")).Index;
    // The numbers are copied out so that the query can be closed before any mail is sent.
    for (int row = 0; row < p.RecordCount(); ++row)
        casos << p.ValueAt(row, caso).toInt();
    p.Close();
    std::sort(casos.begin(), casos.end());

    QList<TResultadoReenvio> resultados;
    if (casos.isEmpty())
        return resultados;
    // The composition reads the request from the list's current row, as the
    // screen's does.
    datos_.QryNmTeben.Close();
    datos_.QryNmTeben.Open();
    // Reenviar turns its exceptions into outcomes, so one bad case does not keep the rest from
    // being tried.
    for (const int c : casos)
        resultados << Reenviar(pInEmpresa, c);
    datos_.QryNmTeben.Close();
    return resultados;
}

// Scans the list and moves its current row only on a match of both company and case. On false the
// row is still some other request's, and the caller must not go on with it.
bool TReenvioPendientes::IrASolicitud(int pInEmpresa, int pInCaso)
{
    rid::SClientDataSet& lista = datos_.QryNmTeben;
    const int empresa = datos_.QryNmTebenCOD_EMPR->Index;
    const int caso = datos_.QryNmTebenCAS_CONT->Index;
    for (int row = 0; row < lista.RecordCount(); ++row)
        if (lista.ValueAt(row, empresa).toInt() == pInEmpresa && lista.ValueAt(row, caso).toInt() == pInCaso) {
            lista.SetRecNo(row);
            return true;
        }
    return false;
}

TResultadoReenvio TReenvioPendientes::Reenviar(int pInEmpresa, int pInCaso)
{
    using E = TEstadoCorreo;
    TResultadoReenvio r;
    r.Empresa = pInEmpresa;
    r.Caso = pInCaso;
    try {
        if (!IrASolicitud(pInEmpresa, pInCaso))
            throw rid::Exception(QStringLiteral("la solicitud no está en la lista de solicitudes."));
        const TClaveSolicitud clave = datos_.ClaveActual();
        // Read again here because the state may have changed since the case numbers were
        // collected, for instance while earlier mails were going out.
        const TEstadoDecision estado = datos_.LeerEstadoDecision(clave);
        if (estado.Correo == E::Enviando) {
            r.Tipo = TResultadoReenvio::Tipo::SinConfirmar;
            return r;
        }
        if (estado.Correo != E::Fallido) {
            r.Tipo = TResultadoReenvio::Tipo::Tomado;
            return r;
        }
        // With a limit of 10, a mail with 9 attempts gets one more and one with 10 is left alone;
        // a limit of 0 never stops it.
        if (espera_.Agotado(estado.Intentos)) {
            r.Tipo = TResultadoReenvio::Tipo::Agotado;
            return r;
        }
        r.Siguiente = espera_.Siguiente(estado.Marca, estado.Intentos);
        // An invalid date means there is no wait to respect, and the mail goes on to be sent.
        if (r.Siguiente.isValid() && rid::Now() < r.Siguiente) {
            r.Tipo = TResultadoReenvio::Tipo::EnEspera;
            return r;
        }

        TDtmNmTebenReenvio reenvio(datos_);
        const TCorreoDecision correo = reenvio.Componer(estado, NombreTipo(datos_.QryNmTebenTIP_SOLI->AsString()));
        // Copied before the send, so that the callback does not depend on where the list stands
        // when it runs.
        const double empleado = datos_.QryNmTebenCOD_EMPL->AsFloat();
        const QString contrato = datos_.QryNmTebenNRO_CONT->AsString();
        TResultadoEnvio envio;
        try {
            // The callback is what hands the mail over; reenvio.Reenviar receives it together with
            // the state read above and returns the outcome.
            envio = reenvio.Reenviar(clave, estado, correo, [&](const QString& asunto, const QString& mensaje) {
                correo_.EnviarCorreo(usuario_, asunto, mensaje, static_cast<qint16>(pInEmpresa), empleado, contrato);
            });
        } catch (const EReenvioSinRegistrar& e) {
            // Left "being sent": never sent again on its own.
            r.Tipo = e.Enviado() ? TResultadoReenvio::Tipo::SinRegistrar : TResultadoReenvio::Tipo::Error;
            // Handled apart from the outer catch, which would report Error, "nothing sent", even
            // for a mail that did go.
            r.Detalle = e.Message();
            return r;
        }
        switch (envio.Tipo) {
        case TResultadoEnvio::Tipo::Tomado: r.Tipo = TResultadoReenvio::Tipo::Tomado; break;
        case TResultadoEnvio::Tipo::Enviado: r.Tipo = TResultadoReenvio::Tipo::Enviado; break;
        case TResultadoEnvio::Tipo::Fallido: r.Tipo = TResultadoReenvio::Tipo::Fallido; break;
        case TResultadoEnvio::Tipo::SinConfirmar: r.Tipo = TResultadoReenvio::Tipo::SinConfirmar; break;
        }
        r.Detalle = envio.Falla;
    } catch (const std::exception& e) {
        // Covers a request not in the list, an unreadable state and a failed composition; the
        // error stays with this case.
        r.Tipo = TResultadoReenvio::Tipo::Error;
        r.Detalle = rid::MessageOf(e);
    }
    return r;
}
