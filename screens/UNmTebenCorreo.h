#pragma once
// The notification of a decision, composed one way for the confirmation's
// preview, the completion and the re-send.
#include <QString>

struct TCorreoDecision {
    QString Asunto;
    QString Mensaje;
    bool Plantilla = true;   // the company has a template for the mail type
};

// The template of the mail type ("AP"/"RZ") filled in from the request
// record; the subject names the kind of request ("Solicitud " + caption).
TCorreoDecision ComponerCorreo(const QString& pStTipMail, const QString& pStTipSoli);

// What a confirmation offers as its details: the notification as it will be
// addressed, or why it cannot be sent. Sends nothing. pAviso, when given,
// receives what keeps the mail from going whole (no mailbox, no template),
// for the confirmation's own text; empty when it goes as shown.
QString DetalleCorreo(const TCorreoDecision& pCorreo, QString* pAviso = nullptr);
