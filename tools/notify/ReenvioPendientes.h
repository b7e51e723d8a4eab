#pragma once
// The re-send of a company's notifications owed without a reviewer: each
// failed one ("F") whose wait is over is taken, sent and recorded as
// "Reenviar Correo" does it (the same claim under the request's row lock, so
// that of this command and a reviewer, or two runs, one sends); one left
// "being sent" ("E") is never sent again here, since nobody knows whether it
// went: that stays the reviewer's choice.
#include "ReenvioAjustes.h"

#include <QDateTime>
#include <QList>
#include <QString>

class TDtmNmTeben;
class TDtmCorreo;

struct TResultadoReenvio {
    enum class Tipo {
        Enviado,        // an SMTP server accepted it; recorded
        Fallido,        // no SMTP server accepted it; recorded, still owed
        EnEspera,       // its wait after the last attempt is not over
        Agotado,        // as many attempts as the settings allow: left to the reviewers
        SinConfirmar,   // "being sent" by someone, left so, or its outcome unknown: never re-sent here
        Tomado,         // another process took it or it went meanwhile
        Error,          // nothing sent: the database or the composition failed
        SinRegistrar,   // it went, but its outcome could not be recorded: stays "being sent"
    } Tipo = Tipo::Error;
    int Empresa = 0;
    int Caso = 0;
    QString Detalle;        // the error, when there is one
    QDateTime Siguiente;    // EnEspera: when it may go again
    // A line for the log, in Spanish.
    QString Texto() const;
    bool EsFalla() const { return Tipo == Tipo::Fallido || Tipo == Tipo::Error || Tipo == Tipo::SinRegistrar; }
};

class TReenvioPendientes {
public:
    // pStUsuario: the module's user code the mails go from (its GN_USUAR mailbox).
    TReenvioPendientes(TDtmNmTeben& pDatos, TDtmCorreo& pCorreo, const QString& pStUsuario, TEsperaReenvio pEspera);

    // Every notification owed of the company, each with its outcome.
    QList<TResultadoReenvio> Ejecutar(int pInEmpresa);

private:
    TResultadoReenvio Reenviar(int pInEmpresa, int pInCaso);
    bool IrASolicitud(int pInEmpresa, int pInCaso);

    TDtmNmTeben& datos_;
    TDtmCorreo& correo_;
    QString usuario_;
    TEsperaReenvio espera_;
};
