/*
 * Switches a list between fixed views by rewriting its SQL: the list's own statement becomes a
 * subquery named COLA and the view adds a condition on it. Preparar leaves the statement ready for
 * a later opening, while Mostrar also runs the query and undoes the change if that throws. Both
 * announce a view only when it differs from the current one.
 */
#include "FiltroCola.h"

#include "SClientDataSet.h"
#include "ZSDBQbe.h"

namespace {

struct DefVista {
    TVistaCola vista;
    const char* clave;
    const char* nombre;
    // The condition on the list's row (COLA); codes, never typed values.
    const char* condicion;
};

// Todas must stay fourth, because DeVista falls back on index 3. Its null condition makes
// sentencia return the statement unwrapped.
const DefVista kVistas[] = {
    {TVistaCola::EnTramite, "EnTramite", "En trámite", "COLA.EST_SOLI = 'T'"},
    {TVistaCola::Decididas, "Decididas", "Decididas", "COLA.EST_SOLI IN ('A', 'R')"},
    {TVistaCola::CorreoPendiente, "CorreoPendiente", "Correo pendiente",
     "EXISTS (SELECT 1 FROM NM_TEDEC D WHERE D.COD_EMPR = COLA.COD_EMPR AND D.CAS_CONT = COLA.CAS_CONT"
     " AND D.IND_CORR IN ('F', 'E'))"},
    {TVistaCola::Todas, "Todas", "Todas", nullptr},
};

const DefVista& DeVista(TVistaCola vista)
{
    for (const DefVista& v : kVistas)
        if (v.vista == vista)
            return v;
    return kVistas[3];
}

} // namespace

// The statement is copied here, before a view is applied, so views wrap the original and do not
// nest.
TFiltroCola::TFiltroCola(rid::SClientDataSet& lista, rid::TZSDBQbe& consulta, QObject* parent)
    : QObject(parent), lista_(lista), consulta_(consulta), base_(lista.CommandText())
{
}

QString TFiltroCola::sentencia(TVistaCola vista) const
{
    const DefVista& v = DeVista(vista);
    if (!v.condicion)
        return base_;
    // Both texts go in at one pass, so a "%2" inside the statement would stay as it is.
    return QStringLiteral("SELECT * FROM (\r\n%1\r\n) COLA WHERE %2").arg(base_, QString::fromLatin1(v.condicion));
}

void TFiltroCola::Preparar(TVistaCola vista)
{
    lista_.SetCommandText(sentencia(vista));
    if (vista_ != vista) {
        vista_ = vista;
        emit VistaCambiada(vista);
    }
}

void TFiltroCola::Mostrar(TVistaCola vista)
{
    const TVistaCola antes = vista_;
    lista_.SetCommandText(sentencia(vista));
    try {
        consulta_.Consultar();
    } catch (...) {
        // vista_ still names the old view, so its statement goes back to match.
        lista_.SetCommandText(sentencia(antes));
        throw;
    }
    if (vista_ != vista) {
        vista_ = vista;
        emit VistaCambiada(vista);
    }
}

QString TFiltroCola::Nombre(TVistaCola vista) { return QString::fromUtf8(DeVista(vista).nombre); }

QString TFiltroCola::Clave(TVistaCola vista) { return QString::fromLatin1(DeVista(vista).clave); }

std::optional<TVistaCola> TFiltroCola::DeClave(const QString& clave)
{
    for (const DefVista& v : kVistas)
        if (clave == QLatin1String(v.clave))
            return v.vista;
    return std::nullopt;
}
