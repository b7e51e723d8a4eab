#pragma once
// The data module's statements with values, sent to the application server.
#include "DNmTeben.h"

#include <QString>
#include <QVariantList>

// Sends a statement (element 0) with its values; a result of 1 raises the fixed
// text followed by the server's reason.
void EjecutarSentencia(IFrmNmTeben& forma, const QVariantList& sentencia, const QString& mensaje);
