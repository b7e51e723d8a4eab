#pragma once
// The completion of a decision once its data is stored: the document settled
// on the integration server, the employee's notification, and the request's
// decided state, each written for the request's key and recorded as it is
// done, so that pressing the decision again finishes exactly what is missing.
// Free of widgets: the review form supplies the steps that reach the peers and
// the user.
#include "DNmTeben.h"
#include "Exceptions.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <utility>

// The notification went whole to an SMTP server whose answer was lost: it may
// have been delivered, so it is never taken as owed.
class ECorreoSinConfirmar : public rid::Exception {
public:
    using Exception::Exception;
};

// What the completion does outside the database, supplied by the review form.
// A load or discard that raises may have been done all the same (its answer
// lost, or an error status after the work): the next run asks the server.
struct TPasosCompletar {
    // Approval: loads the viewed document; true when the server holds it.
    std::function<bool()> CargarDocumento;
    // The local copy and the server's uploaded copy.
    std::function<void()> DescartarDocumento;
    // Whether the server holds the request's settled copy now.
    std::function<bool()> ConsultarAsentado;
    // Sends the notification; raises when no SMTP server accepted it, and
    // ECorreoSinConfirmar when one may have.
    std::function<void(const QString& asunto, const QString& mensaje)> EnviarCorreo;
    // A message box for the reviewer (flags 64 information, 48 warning, 16 error).
    std::function<void(const QString& texto, int flags)> Avisar;
};

// The completion's steps that reach outside the database.
enum class TPasoExterno { Documento, Descarte, Correo, Consulta };

// One decision to finish: its request and what it sends, fixed at the press.
struct TDecisionPorTerminar {
    TClaveSolicitud Clave;
    bool Aprobar = true;
    QString Asunto;    // the notification, composed from the request as stored
    QString Mensaje;
    // The record as the press's own transaction has just written it, under
    // the turn it still holds: nobody else can have changed it since, so it
    // is not read again. Unset: read.
    std::optional<TEstadoDecision> Registro;
};

class TDtmNmTebenCompletar {
public:
    explicit TDtmNmTebenCompletar(TDtmNmTeben& datos) : datos_(datos) {}

    // Runs the steps still missing for the decision. Raises the failing step's
    // error; Faltante() then says what is still to be done.
    void Ejecutar(const TDecisionPorTerminar& pDecision, const TPasosCompletar& pPasos);

    // What the last run left undone, as a list for the reviewer ("asentar el
    // documento…, enviar el correo, guardar el estado de la solicitud").
    QString Faltante() const;

    // Told as each outside step begins and ends (a measurement splits a
    // decision's time by them); unset, nothing is told.
    std::function<void(TPasoExterno, bool inicio)> Observador;

    // An outcome of the notification that an SMTP server gave but the
    // database has not recorded yet (it went down, or the save failed).
    bool CorreoSinRegistrar(const TClaveSolicitud& pClave) const;
    // Records such an outcome while the decision record still says "being
    // sent", also when another reviewer has finished the decision meanwhile.
    void RegistrarCorreoConocido(const TClaveSolicitud& pClave);

private:
    struct Resultado {
        TEstadoCorreo estado = TEstadoCorreo::Enviado;
        QString error;
    };
    using Clave = std::pair<int, int>;   // company, case
    static Clave De(const TClaveSolicitud& c) { return {c.Empresa, c.CasCont}; }
    void AsegurarTurno(const TClaveSolicitud& pClave);
    // pTomado: the record as this run took the mail for sending, when it did.
    void GuardarEstado(const TDecisionPorTerminar& pDecision, const Resultado* pCorreo,
                       const TEstadoDecision* pTomado);
    template <typename Paso> auto Externo(TPasoExterno pPaso, Paso&& pHacer);

    TDtmNmTeben& datos_;
    // Survives the run that failed to record it: the next press records it
    // instead of sending the mail again.
    std::map<Clave, Resultado> sinRegistrar_;
    // Mails this process took for sending and has not sent, with the time it
    // wrote on the record: when the claim's commit answer was lost, the next
    // press finds its own claim and sends, instead of leaving it unconfirmed.
    std::map<Clave, QDateTime> tomadoSinEnviar_;
    // Progress of the last run, for Faltante().
    bool documentoHecho_ = false;
    bool correoHecho_ = false;
    bool correoRegistrado_ = false;
};
