// What refuses a decision, decided by the data module alone: no review form,
// only what a press knows of it (the user, the document viewed, the password
// given) and the request as the database holds it.
#include "DatosPrueba.h"

#include "Application.h"
#include "DNmTebenCompletar.h"
#include "DNmTebenDecidir.h"
#include "TestSupport.h"

#include <QFile>

namespace ridtest {
namespace {

struct CasoRehusado {
    const char* nombre;
    int cas;
    char decision;          // 'A' / 'R'
    double responsable;     // the request's, against the user's 9001
    int casoVisto;          // the case the document was fetched for; 0: none fetched
    bool conClave;
    const char* mensaje;    // empty: admitted
    const char* campo;      // the field the refusal names
};

class ReglasDeDecision : public DatosTest {
protected:
    // A document fetched earlier, still at its path.
    QString Documento()
    {
        QFile archivo(documento_.File(QStringLiteral("visto.pdf")));
        if (!archivo.exists() && archivo.open(QIODevice::WriteOnly))
            archivo.write("%PDF-1.4\n%%EOF\n");
        return archivo.fileName();
    }

    // The press on a case as the form would make it, with its refusal (or
    // none) and how often the stored state was asked to be shown.
    struct Respuesta {
        QString mensaje;
        QString campo;
        QString tipo;
        int mostrado = 0;
    };
    Respuesta Pulsar(const CasoRehusado& c)
    {
        AbrirSolicitudes();
        IrA(c.cas);
        TDtmNmTebenCompletar completar(*dtm);
        Respuesta r;
        TPedidoDecision pedido;
        pedido.CodUsua = 9001;
        pedido.CodUsuaA = c.responsable;
        if (c.casoVisto) {
            pedido.RutaArchivo = Documento();
            pedido.EmprArchivo = rid::Application().Tag;
            pedido.CasoArchivo = c.casoVisto;
        }
        pedido.ConClave = c.conClave;
        pedido.MostrarGuardado = [&r] { ++r.mostrado; };
        TDtmNmTebenDecidir reglas(*dtm, completar, c.decision == 'A' ? TextosAprobacion() : TextosRechazo(),
                                  dtm->ClaveActual(), pedido);
        try {
            r.tipo = reglas.Admitir().Tipo;
        } catch (const TRehusada& e) {
            r.mensaje = e.Message();
            r.campo = e.Campo();
        }
        return r;
    }

    rid::test::TempDir documento_;
};

const CasoRehusado kCasos[] = {
    {"AdmitidaNombraElTipo", 70, 'A', 9001, 70, true, "", ""},
    {"OtroResponsable", 70, 'A', 9001.0001, 70, true, "Usted no esta autorizado para aprobar esta solicitud.", ""},
    {"SinDocumento", 70, 'R', 9001, 0, true, "No ha visualizado el archivo por favor verifique...", "(documento)"},
    {"DocumentoDeOtraSolicitud", 70, 'A', 9001, 71, true, "No ha visualizado el archivo por favor verifique...", "(documento)"},
    {"RechazoSinObservacion", 70, 'R', 9001, 70, true, "Debe Escribir alguna observación Por Favor Verifique...",
     "OBS_ERVA"},
    {"TipoDesconocido", 66, 'A', 9001, 66, true,
     "El tipo de solicitud \"X\" no es válido (debe ser Primera Vez, Ratificación o Cancelación); la solicitud no "
     "se puede decidir.",
     ""},
    {"SinFechaInicial", 71, 'A', 9001, 71, true, "La fecha inicial es requerida", "FEC_INIC"},
    {"SinFechaFinal", 72, 'A', 9001, 72, true, "La fecha Final es requerida", "FEC_FINA"},
    {"SinClaveNiUsuarioWindows", 70, 'A', 9001, 70, false,
     "Usted no tiene asociado su usario de windows, por favor contactar al administrador del sistema.", ""},
};

TEST_P(ReglasDeDecision, CadaRehusoConSuMensajeYSuCampo)
{
    for (const CasoRehusado& c : kCasos) {
        SCOPED_TRACE(c.nombre);
        const Respuesta r = Pulsar(c);
        EXPECT_EQ(r.mensaje.toStdString(), c.mensaje);
        EXPECT_EQ(r.campo.toStdString(), c.campo);
        EXPECT_EQ(r.mostrado, 0) << "a request in process undecided is shown as it is";
        if (r.mensaje.isEmpty()) {
            EXPECT_EQ(r.tipo.toStdString(), "Primera Vez");
        }
    }
}

TEST_P(ReglasDeDecision, UnaSolicitudYaDecididaSeMuestraGuardadaYSeRehusa)
{
    // Case 53 is approved already; its responsible is 9104.
    const Respuesta r = Pulsar({"YaAprobada", 53, 'R', 9001, 53, true, "", ""});
    EXPECT_EQ(r.mensaje.toStdString(), "La solicitud ya fue aprobada por otro usuario; su estado es \"Aprobado\".");
    EXPECT_EQ(r.campo, TRehusada::kSolicitud) << "the reviewer is left at the request as stored";
    EXPECT_EQ(r.mostrado, 1);
}

RID_INSTANTIATE_FOR_ENGINES(ReglasDeDecision);

} // namespace
} // namespace ridtest
