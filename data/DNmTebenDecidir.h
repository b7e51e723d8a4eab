#pragma once
// What may refuse one decision on a request, decided by the data side: the
// responsible, the request's state and whoever is finishing it, the viewed
// document, the reason of a rejection, the kind, the dates and the OS user;
// then the turn and the decision's data, stored once. The review form asks,
// shows the refusal and puts the keyboard at the field it names.
#include "DNmTeben.h"
#include "Exceptions.h"

#include <QString>
#include <functional>
#include <optional>

class TDtmNmTebenCompletar;

// The texts of the two decisions side by side.
struct TTextosDecision {
    QString Accion;           // "Aprobar" / "Rechazar"
    QString Letra;            // the new state and the record's decision: "A" / "R"
    QString NoAutorizado;
    QString Pregunta;
    QString Espera;
    QString Nombre;           // "la aprobación" / "el rechazo"
    QString Registrada;       // "registrada" / "registrado", agreeing with it
    QString Participio;       // "aprobada" / "rechazada": of the request
    bool PrefijoTransaccion;  // failures of the data side carry "Error en la transacion "
};
const TTextosDecision& TextosAprobacion();
const TTextosDecision& TextosRechazo();
// "A" approval; any other letter, rejection.
const TTextosDecision& TextosDecision(const QString& pStLetra);

// A decision refused before anything was written. Campo: the request field
// at fault (its TField name), empty when no field is.
class TRehusada : public rid::Exception {
public:
    explicit TRehusada(const QString& pStMensaje, const QString& pStCampo = QString())
        : Exception(pStMensaje), campo_(pStCampo)
    {
    }
    // The request's field at fault by its name, or one of these.
    const QString& Campo() const { return campo_; }
    static inline const QString kDocumento = QStringLiteral("(documento)");   // the document is to be viewed first
    static inline const QString kSolicitud = QStringLiteral("(solicitud)");   // the request as stored decides it

private:
    QString campo_;
};

// Refuses, in the system's words, a signed-in user without an OS account.
void ExigirUsuarioWindows(const TDtmNmTeben& pDatos);

// What the form knows of a press and the data side does not.
struct TPedidoDecision {
    double CodUsua = 0;    // the signed-in user's employee code
    double CodUsuaA = 0;   // the request's responsible
    // The document "Visualizar" fetched last and the request it was for.
    QString RutaArchivo;
    int EmprArchivo = 0;
    int CasoArchivo = 0;
    bool ConClave = false;   // an OS password was accepted already
    // Shows the request as stored, dropping what was typed for it.
    std::function<void()> MostrarGuardado;
    // Asks the integration server whether it holds the request's settled
    // copy: a stored approval whose load went through although its answer
    // was lost needs no view (the applicant's copy may be gone already).
    std::function<bool()> AsentadoEnServidor;
};

// A decision that may be asked for: what the database held when it was admitted.
struct TDecisionAdmitida {
    TEstadoDecision Estado;
    bool Pendiente = false;   // stored earlier and still to finish
    QString Tipo;             // the caption of the request's kind, which the mail's subject names
};

// One press of a decision on one request. Holds the request's turn from the
// first check that takes it and gives it back when it ends.
class TDtmNmTebenDecidir {
public:
    TDtmNmTebenDecidir(TDtmNmTeben& pDatos, TDtmNmTebenCompletar& pCompletar, const TTextosDecision& pTextos,
                       const TClaveSolicitud& pClave, TPedidoDecision pPedido);
    ~TDtmNmTebenDecidir();
    TDtmNmTebenDecidir(const TDtmNmTebenDecidir&) = delete;
    TDtmNmTebenDecidir& operator=(const TDtmNmTebenDecidir&) = delete;

    // Everything that would refuse the decision after the question and the
    // password, in the order the reviewer meets it; raises TRehusada.
    TDecisionAdmitida Admitir();
    // After the question: the turn, unless another process finishes it now.
    void TomarTurno();
    // The decision's data in its transaction, for a new one (the record as
    // stored is returned), or only its record for a stored one that has none.
    std::optional<TEstadoDecision> Registrar(const TDecisionAdmitida& pAdmitida);

private:
    // The request's state and whoever finishes a stored decision.
    void RevisarEstado(TDecisionAdmitida& pAdmitida);
    // What the reviewer gave: the document, the reason, the kind, the dates, the OS user.
    void RevisarCampos(TDecisionAdmitida& pAdmitida);
    // pLeido: the record as read just before, for the refusal's text; unset, read again.
    void TomarTurno(const std::optional<TEstadoDecision>& pLeido);
    bool DocumentoVisto() const;
    [[noreturn]] void RehusarYaDecidida(const TEstadoDecision& pEstado);
    [[noreturn]] void RehusarOtroTerminando(const TEstadoDecision& pEstado);
    [[noreturn]] void RehusarGuardado(const QString& pStMensaje);

    TDtmNmTeben& datos_;
    TDtmNmTebenCompletar& completar_;
    const TTextosDecision& textos_;
    const TClaveSolicitud clave_;
    TPedidoDecision pedido_;
    bool turno_ = false;
};
