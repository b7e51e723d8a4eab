#pragma once
// The re-send of a decision's notification owed, for the reviewer's command
// and for the unattended re-send alike: taken under the request's row lock
// only while it is still as its sender read it (so that of two senders at
// once one sends), sent, and its outcome recorded with the attempt.
#include "DNmTeben.h"
#include "Exceptions.h"

#include <QString>
#include <functional>

// The outcome of an attempt could not be recorded: the mail stays "being
// sent", so that it is not sent again on its own. Enviado: it went.
class EReenvioSinRegistrar : public rid::Exception {
public:
    EReenvioSinRegistrar(const QString& pStMensaje, bool pBoEnviado) : Exception(pStMensaje), enviado_(pBoEnviado) {}
    bool Enviado() const { return enviado_; }

private:
    bool enviado_;
};

struct TResultadoEnvio {
    enum class Tipo {
        Tomado,    // another process took it or it went meanwhile: nothing sent
        Enviado,   // an SMTP server accepted it
        Fallido,   // none did: still owed
        SinConfirmar,   // it went whole and the answer was lost: left "being sent", never owed
    } Tipo = Tipo::Tomado;
    QString Falla;   // Fallido, SinConfirmar: why
};

class TDtmNmTebenReenvio {
public:
    // Sends a composed mail; raises when no SMTP server accepted it.
    using TEnviar = std::function<void(const QString& asunto, const QString& mensaje)>;

    explicit TDtmNmTebenReenvio(TDtmNmTeben& pDatos) : datos_(pDatos) {}

    // The notification of the current request's decision as read, titled by
    // the request's kind (its caption).
    TCorreoDecision Componer(const TEstadoDecision& pVisto, const QString& pStNombreTipo);
    // Takes the mail when it is still as pVisto, sends it and records the
    // outcome. Raises EReenvioSinRegistrar when the outcome is not stored.
    TResultadoEnvio Reenviar(const TClaveSolicitud& pClave, const TEstadoDecision& pVisto,
                             const TCorreoDecision& pCorreo, const TEnviar& pEnviar);

private:
    TDtmNmTeben& datos_;
};
