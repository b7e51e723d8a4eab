#pragma once
// The decision's notification as the reviewer sees it before it goes.
#include "DNmTeben.h"

#include <QString>

// What a confirmation offers as its details: the notification as it will be
// addressed, or why it cannot be sent. Sends nothing. pAviso, when given,
// receives what keeps the mail from going whole (no mailbox, no template),
// for the confirmation's own text; empty when it goes as shown.
QString DetalleCorreo(TDtmNmTeben& pDatos, const TCorreoDecision& pCorreo, QString* pAviso = nullptr);
