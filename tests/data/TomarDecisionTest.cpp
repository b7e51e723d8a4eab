// Taking a decision in one transaction that holds the request: exactly one
// decision per request, also for two reviewers at the same moment, each in a
// process of its own with its own connection.
#include "DatosPrueba.h"
#include "Exceptions.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include "ChildProcess.h"

#include <memory>

namespace ridtest {
namespace {

using Resultado = TIntentoDecision::Resultado;

class TomaDeDecision : public DatosTest {
protected:
    void SetUp() override
    {
        DatosTest::SetUp();
        if (IsSkipped())
            return;
        AbrirSolicitudes();
    }

    // RMT_CONT of the case's decision steps, and the module's record of it.
    QString Pasos(int cas)
    {
        QStringList pasos;
        for (const auto& row : Consultar(QStringLiteral("SELECT RMT_CONT FROM WF_NHTAR WHERE CAS_CONT = :P_1 AND "
                                                        "RMT_CONT > 1 ORDER BY RMT_CONT"),
                                         {cas})
                                   .rows)
            pasos << row.first().toString();
        return pasos.join(u',');
    }
    QString Registro(int cas)
    {
        QStringList registros;
        for (const auto& row : Consultar(QStringLiteral("SELECT TIP_DECI, IND_DOCU, IND_CORR FROM NM_TEDEC "
                                                        "WHERE COD_EMPR = 1 AND CAS_CONT = :P_1"),
                                         {cas})
                                   .rows)
            registros << row[0].toString() + row[1].toString() + row[2].toString();
        return registros.join(u',');
    }
    int Beneficiarios(int cas)
    {
        return Valor(QStringLiteral("SELECT COUNT(*) FROM NM_BENSF WHERE COD_EMPR = 1 AND NRO_CONT = :P_1"),
                     {QStringLiteral("CT-%1").arg(cas)})
            .toInt();
    }
};

TEST_P(TomaDeDecision, RegistraUnaVezYLaSegundaEncuentraLaPrimera)
{
    IrA(60);
    const TIntentoDecision primera = dtm->TomarDecision(dtm->ClaveActual(), QStringLiteral("A"), QString());
    EXPECT_EQ(primera.resultado, Resultado::Registrada);
    EXPECT_EQ(Pasos(60), QStringLiteral("2"));
    EXPECT_EQ(Registro(60), QStringLiteral("ANN"));
    EXPECT_EQ(Beneficiarios(60), 1);
    // The state changes only when the decision has been finished.
    EXPECT_EQ(Valor(QStringLiteral("SELECT EST_SOLI FROM NM_TEBEN WHERE CAS_CONT = 60")).toString(), QStringLiteral("T"));

    const TEstadoDecision estado = dtm->LeerEstadoDecision();
    EXPECT_TRUE(estado.Pendiente());
    EXPECT_EQ(estado.Decision, QStringLiteral("A"));

    for (const char* otra : {"A", "R"}) {
        SCOPED_TRACE(otra);
        const TIntentoDecision segunda = dtm->TomarDecision(dtm->ClaveActual(), QString::fromLatin1(otra), QString());
        EXPECT_EQ(segunda.resultado, Resultado::YaDecidida);
        EXPECT_EQ(segunda.estado.Decision, QStringLiteral("A"));
    }
    EXPECT_EQ(Pasos(60), QStringLiteral("2"));
    EXPECT_EQ(Registro(60), QStringLiteral("ANN"));
    EXPECT_EQ(Beneficiarios(60), 1);
}

TEST_P(TomaDeDecision, NadaSeEscribeEnUnaSolicitudQueNoEstaEnTramite)
{
    struct Caso {
        int cas;
        const char* estado;
    };
    for (const Caso c : {Caso{52, "S"}, Caso{53, "A"}, Caso{54, "R"}, Caso{51, "t"}}) {
        SCOPED_TRACE(c.cas);
        IrA(c.cas);
        const TIntentoDecision intento = dtm->TomarDecision(dtm->ClaveActual(), QStringLiteral("R"), QString());
        EXPECT_EQ(intento.resultado, Resultado::YaDecidida);
        EXPECT_EQ(intento.estado.EstSoli, QString::fromLatin1(c.estado));
        EXPECT_EQ(Pasos(c.cas), QString());
        EXPECT_EQ(Registro(c.cas), QString());
    }
}

TEST_P(TomaDeDecision, UnPasoSinRegistroDeUnaVersionAnteriorCuentaComoDecision)
{
    // A step committed by an older version of the module, whose completion
    // never ran: the request is pending, not decidable anew.
    Ejecutar(QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, "
                            "COD_FLUJ, COD_RESP) VALUES ('VIEJO', :P_1, 'A', 1, 62, 3, 800, 9001)"),
             {QDateTime::currentDateTime()});
    IrA(62);
    const TEstadoDecision estado = dtm->LeerEstadoDecision();
    EXPECT_TRUE(estado.Pendiente());
    EXPECT_EQ(estado.Decision, QStringLiteral("R"));
    EXPECT_FALSE(estado.Registrada);
    EXPECT_EQ(dtm->TomarDecision(dtm->ClaveActual(), QStringLiteral("A"), QString()).resultado, Resultado::YaDecidida);
    EXPECT_EQ(Pasos(62), QStringLiteral("3"));
}

TEST_P(TomaDeDecision, UnaFallaDelTrabajoDeshaceTodoYLlevaElPrefijo)
{
    IrA(70);   // "P" for a member who already has a beneficiary row
    try {
        dtm->TomarDecision(dtm->ClaveActual(), QStringLiteral("A"), QStringLiteral("Error en la transacion "));
        ADD_FAILURE() << "no error";
    } catch (const rid::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error en la transacion El familiar")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(Pasos(70), QString());
    EXPECT_EQ(Registro(70), QString());
    // Nothing is left open: the next decision runs.
    IrA(60);
    EXPECT_EQ(dtm->TomarDecision(dtm->ClaveActual(), QStringLiteral("A"), QString()).resultado, Resultado::Registrada);
}

// --- two reviewers at the same moment, each its own process and connection ---

// A reviewer process: it goes to the case and decides at the start signal.
std::unique_ptr<ChildProcess> Revisor(const rid::ConnectionSettings& ajustes, int caso, const QString& decision)
{
    return std::make_unique<ChildProcess>(
        QStringLiteral(RID_RACE_REVIEWER),
        QStringList{ajustes.engine, ajustes.database, ajustes.hostPort, ajustes.user, QString::number(caso), decision},
        QMap<QString, QString>{{QStringLiteral("RIDODARA_RACE_PASSWORD"), ajustes.password}});
}

TEST_P(TomaDeDecision, DosRevisoresALaVezDejanExactamenteUnaDecision)
{
    struct Ronda {
        int cas;
        const char* primero;
        const char* segundo;
    };
    // Kinds P, P, R, C, R, C: approval against approval and against rejection.
    const Ronda rondas[] = {{60, "A", "A"}, {61, "A", "R"}, {62, "R", "A"},
                            {63, "A", "A"}, {64, "A", "R"}, {65, "R", "R"}};
    // Each decision takes a while once its step is written, so that the other
    // reviewer reads while it is still open.
    Ddl(QStringLiteral("CREATE TRIGGER ZZ_LENTO AFTER INSERT ON NM_TEDEC BEGIN"
                       " SELECT length(randomblob(60000000)); END"),
        QStringLiteral("CREATE FUNCTION ZZ_LENTO() RETURNS TRIGGER AS $$ BEGIN PERFORM pg_sleep(0.2); RETURN NEW;"
                       " END $$ LANGUAGE plpgsql; CREATE TRIGGER ZZ_LENTO AFTER INSERT ON NM_TEDEC FOR EACH ROW"
                       " EXECUTE FUNCTION ZZ_LENTO()"));
    for (const Ronda& r : rondas) {
        SCOPED_TRACE(r.cas);
        const int beneficiariosAntes = Beneficiarios(r.cas);
        const auto uno = Revisor(ajustes_, r.cas, QString::fromLatin1(r.primero));
        const auto dos = Revisor(ajustes_, r.cas, QString::fromLatin1(r.segundo));
        ASSERT_TRUE(uno->Ready());
        ASSERT_TRUE(dos->Ready());
        uno->Start();
        dos->Start();
        const QStringList resultados{uno->Output(), dos->Output()};

        EXPECT_EQ(resultados.count(QStringLiteral("Registrada")), 1) << resultados.join(u'|').toStdString();
        EXPECT_EQ(resultados.count(QStringLiteral("YaDecidida")), 1) << resultados.join(u'|').toStdString();
        const QString ganador = QString::fromLatin1(resultados[0] == QLatin1String("Registrada") ? r.primero : r.segundo);
        EXPECT_EQ(Pasos(r.cas), ganador == QLatin1String("A") ? QStringLiteral("2") : QStringLiteral("3"));
        EXPECT_EQ(Registro(r.cas), ganador + QStringLiteral("NN"));
        const bool nuevaFila = ganador == QLatin1String("A") && (r.cas == 60 || r.cas == 61);
        EXPECT_EQ(Beneficiarios(r.cas), beneficiariosAntes + (nuevaFila ? 1 : 0));
        const QVariant loc = Valor(QStringLiteral("SELECT LOC_FAMI FROM BI_FAMIL WHERE COD_EMPR = 1 AND COD_FAMI = :P_1"),
                                   {double(7000 + r.cas - 60)});
        EXPECT_EQ(loc.toInt() != 9, ganador == QLatin1String("A")) << loc.toInt();
    }
}

} // namespace

RID_INSTANTIATE_FOR_ENGINES(TomaDeDecision);

} // namespace ridtest
