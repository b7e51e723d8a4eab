// The status line's counts while they are first counted, a slice of requests
// at a time between events, as other sessions commit: a change committed just
// before a slice is read is in that slice, and is told afterwards too; it must
// move the counts once, not twice.
#include "ColaViva.h"
#include "DNmTeben.h"
#include "QtSqlAppServer.h"
#include "SDCOMConnection.h"
#include "TestSupport.h"

#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <ostream>
#include <memory>

// The counts as a failing check shows them.
void PrintTo(const TCuentasCola& c, std::ostream* os)
{
    *os << c.Solicitudes << " solicitudes, " << c.EnTramite << " en trámite, " << c.CorreosPendientes << " correos";
}

namespace {

using rid::test::TestDatabases;

// The real server, with something run on another connection right before
// each read of a slice of the counts.
class SliceWitness : public rid::QtSqlAppServer {
public:
    using QtSqlAppServer::QtSqlAppServer;
    std::function<void()> beforeSlice;

    rid::ProviderResult Fetch(const QString& provider, const QString& commandText,
                              const QVector<rid::ProviderParam>& params) override
    {
        if (provider == QLatin1String("DtsPNmTebenCuentas") && beforeSlice)
            std::exchange(beforeSlice, {})();
        return QtSqlAppServer::Fetch(provider, commandText, params);
    }
};

void otherSession(const rid::ConnectionSettings& s, const QString& statement)
{
    auto server = rid::CreateAppServer(s);
    QVariantList args{QVariantList{statement}, QVariantList{}, QString()};
    ASSERT_NE(server->Invoke(QStringLiteral("EjecutarSQL"), args).toInt(), 1) << args[2].toString().toStdString();
}

class ColaVivaTest : public ::testing::TestWithParam<QString> {};

TEST_P(ColaVivaTest, AChangeCommittedAsASliceIsCountedMovesTheCountsOnce)
{
    const rid::ConnectionSettings s = TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
    // Two slices of requests: the demo's and 15,000 more in process, each listed.
    otherSession(s, QStringLiteral(
                        "INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                        " COD_FAMI, COD_CONC, RMT_TEBE, TIP_SOLI, EST_SOLI)"
                        " WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 15000)"
                        " SELECT 'CARGA', CURRENT_TIMESTAMP, 'A', 700000 + I, 1, 10203040, '1001', I, 120, 700000 + I,"
                        " 'P', 'T' FROM N"));
    otherSession(s, QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT,"
                                   " PAD_CONT, COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)"
                                   " SELECT 'CARGA', ACT_HORA, 'A', 1, CAS_CONT, 1, 0, 800, 1, 79100200, COD_EMPL,"
                                   " ACT_HORA, 1 FROM NM_TEBEN WHERE CAS_CONT > 700000"));
    // Decided elsewhere, each just before the slice that holds it is read:
    // one of the first slice, one of the last.
    const struct {
        const char* name;
        int slice;     // reads of slices before the one that holds the request
        int caso;
        int later;     // a case whose mail is owed afterwards: once it shows, all before it came
    } cases[] = {{"the first slice", 0, 700001, 700002}, {"the last slice", 1, 715000, 714999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<SliceWitness>(s);
        rid::SDCOMConnection connection;
        connection.Attach(server);
        TDtmNmTeben data(nullptr);
        TColaViva queue(data, connection, nullptr);
        const TCuentasCola truth = TLectorCuentasCola(connection).Leer(1);
        int slices = 0;
        std::function<void()> decide = [&] {
            if (slices++ < c.slice) {
                server->beforeSlice = decide;
                return;
            }
            otherSession(s, QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = 1 AND CAS_CONT = %1")
                                .arg(c.caso));
        };
        server->beforeSlice = decide;
        EXPECT_FALSE(queue.Cuentas(1).has_value()) << "counted at once";
        ASSERT_TRUE(QTest::qWaitFor([&] { return queue.Cuentas(1).has_value(); }, 30000));
        EXPECT_GE(slices, c.slice + 1);
        otherSession(s, QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI,"
                                       " IND_DOCU, IND_CORR, NUM_INTE) VALUES ('RRHH02', '2026-12-22T10:00:00.000', 'A',"
                                       " 1, %1, 'A', 'S', 'F', 1)")
                            .arg(c.later));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return queue.Cuentas(1)->CorreosPendientes == truth.CorreosPendientes + 1; }, 5000));
        const TCuentasCola expected{truth.Solicitudes, truth.EnTramite - 1, truth.CorreosPendientes + 1};
        EXPECT_EQ(TLectorCuentasCola(connection).Leer(1), expected);
        EXPECT_EQ(queue.Cuentas(1).value(), expected);
    }
}

RID_INSTANTIATE_FOR_ENGINES(ColaVivaTest);

} // namespace
