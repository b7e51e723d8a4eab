// The notification text from the company's templates.
#include "DatosPrueba.h"

#include "Application.h"

namespace ridtest {
namespace {

TEST_P(DatosTest, ArmarCorreoLlenaLaPlantilla)
{
    AbrirSolicitudes();
    struct Caso {
        int cas;
        const char* tipo;
        const char* cuerpo;
        const char* asunto;
    };
    const Caso casos[] = {
        // Placeholders in any letter case; the rejection one only for "RZ"; subject untouched.
        {10, "AP", "Hola Ana Ruiz: la solicitud 10 de Ana Ruiz fue aprobada. <<motrech>>",
         "Solicitud <<numsoli>> aprobada"},
        // The observation goes in last and is not searched again.
        {10, "RZ", "Hola Ana Ruiz: la solicitud 10 fue rechazada: Falta <<nomempl>> y <<NUMSOLI>>.",
         "Solicitud <<numsoli>> rechazada"},
        // A name is not searched again by its own pass, but the number pass sees it;
        // an empty observation removes the placeholder.
        {16, "RZ", "Hola <<NOMEMPL>> 16: la solicitud 16 fue rechazada: .", "Solicitud <<numsoli>> rechazada"},
        // A rejection type in lower case finds its own template but fills no reason.
        {10, "rz", "Motivo: <<motrech>> de 10", "minusculas"},
        // No template: both empty, no error.
        {10, "XX", "", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.tipo) + " " + std::to_string(c.cas));
        IrA(c.cas);
        QString cuerpo = QStringLiteral("antes");
        QString asunto = QStringLiteral("antes");
        dtm->ArmarCorreo(QString::fromLatin1(c.tipo), cuerpo, asunto);
        EXPECT_EQ(cuerpo, QString::fromUtf8(c.cuerpo));
        EXPECT_EQ(asunto, QString::fromUtf8(c.asunto));
    }
    const auto plantillas = servidor->ReadsOf(QStringLiteral("DtsPGnInfno"));
    ASSERT_FALSE(plantillas.empty());
    EXPECT_EQ(plantillas.back().Param(QStringLiteral("P_COD_EMPR")).toInt(), 1);
    EXPECT_EQ(plantillas.back().Param(QStringLiteral("P_COD_PROG")).toString(), QStringLiteral("ZNmTeben"));
}

} // namespace
} // namespace ridtest
