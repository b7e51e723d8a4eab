// The live queue: an open review screen, untouched, over the demo database
// grown by N generated requests, while R reviewers (sessions of their own, on
// threads of the benchmark) decide shared requests in process, one after
// another at a reviewer's pace. Figures: from each decision's commit to the
// end of the list's paint that no longer shows it in "En trámite" (p50/p95),
// and what the status line's counts cost once read (p50/p95), beside the
// count the screen reads once at its opening (whole, and the slices it reads
// between events). The screen shows the shared
// requests only ("En trámite" and their contract typed in the query), so the
// time includes reading that list's window again by its first key.
//
//   bench_live_queue [--engines sqlite,postgresql] [--requests N] [--reviewers R]
//                    [--decisions D] [--tiny 1]
//
// Figures, not checks: it ends 0 when a target is missed (and says so), 2
// when the screen could not be set up.
#include "Application.h"
#include "Dialogs.h"
#include "BenchApplication.h"
#include "BenchOptions.h"
#include "TestProgram.h"
#include "GeneratedRequests.h"
#include "SDCOMConnection.h"
#include "ScopedConnection.h"
#include "TestSupport.h"
#include "UNmTeben.h"
#include "Ugnnorma.h"
#include "ZelvarDBgrid.h"
#include "ZSDBQbe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <vector>

using namespace rid;

namespace {

struct Options {
    QStringList engines = {QStringLiteral("sqlite"), QStringLiteral("postgresql")};
    int requests = 1000;
    int reviewers = 30;
    int decisions = 300;
    bool tiny = false;
};

constexpr double kTargetNoticeMs = 1000;   // p95
constexpr double kTargetCountsMs = 5;      // p95, at 1M
constexpr int kFirstShared = 5000001;     // RMT_TEBE and CAS_CONT of the shared requests
const QString kShared = QStringLiteral("VIVA");   // their contract: the screen's query

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

using Clock = std::chrono::steady_clock;

using ridbench::BenchApplication;

void exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw std::runtime_error((sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

QString series(const ConnectionSettings& s, int count)
{
    return s.engine == QLatin1String("postgresql")
               ? QStringLiteral("SELECT generate_series(1, %1) AS I").arg(count)
               : QStringLiteral("WITH RECURSIVE S(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM S WHERE I < %1) SELECT I FROM S")
                     .arg(count);
}

// The shared requests in process, each with the first step of its case.
void addShared(const ConnectionSettings& s, int count)
{
    ScopedConnection c(s, QStringLiteral("compartidas"));
    c.Open(ScopedConnection::Session::Plain);
    QSqlDatabase db = c.Database();
    exec(db, QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                            " COD_FAMI, COD_CONC, RMT_TEBE, TIP_SOLI, EST_SOLI)"
                            " SELECT 'CARGA', '2026-12-22T10:00:00.000', 'A', %1 + I, 1, 10203040, '%2', 3000000000 + I,"
                            " 120, %1 + I, 'P', 'T' FROM (%3) N")
                         .arg(kFirstShared - 1).arg(kShared).arg(series(s, count)));
    exec(db, QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, PAD_CONT,"
                            " COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)"
                            " SELECT 'CARGA', ACT_HORA, 'A', 1, CAS_CONT, 1, 0, 800, 1, 79100200, COD_EMPL, ACT_HORA, 1"
                            " FROM NM_TEBEN WHERE NRO_CONT = '%1'").arg(kShared));
}

struct Figures {
    std::vector<double> noticeMs;
    std::vector<double> countsMs;
    double firstCountMs = 0;
    std::vector<double> countSliceMs;   // the same a slice at a time, between events
    int missed = 0;   // decisions never seen
};

Figures run(const QString& engine, const Options& o, BenchApplication& app)
{
    const ConnectionSettings s = test::TestDatabases::Fresh(engine, /*withDemo=*/true);
    if (o.requests > 0)
        ridbench::GenerateRequests(s, o.requests, {11000000.0, 2000000000.0, 100000});
    addShared(s, o.decisions);

    SettingsToGlobals(s);
    Ugnnorma::gStCodiUsua = QStringLiteral("RRHH01");
    Ugnnorma::gStParEmp = QStringLiteral("1");
    SetDialogResponder([](const ShownDialog& d) {
        std::fprintf(stderr, "caja: %s\n", qPrintable(d.text));
        return mrOk;
    });
    Figures f;
    {
        TDtmNmTeben data(nullptr);
        DtmNmTeben = &data;
        TFrmNmTeben form(nullptr, data);
        FrmNmTeben = &form;
        form.show();
        // The shared requests in process: the decided ones leave the list.
        form.DBQbe1->SetValor(QStringLiteral("NRO_CONT"), kShared);
        form.MostrarVista(TVistaCola::EnTramite);
        SClientDataSet& list = data.QryNmTeben;
        const int rmt = list.FieldByName(QStringLiteral("RMT_TEBE")).Index;
        if (list.RecordCount() != o.decisions)
            throw std::runtime_error("the shared requests are not listed");

        QElapsedTimer clock;
        clock.start();
        TLectorCuentasCola lector(form.DCOMCnction());
        lector.Leer(1);
        f.firstCountMs = clock.nsecsElapsed() / 1e6;
        lector.Empezar(1);
        for (bool ultimo = false; !ultimo;) {
            clock.restart();
            ultimo = lector.Seguir();
            f.countSliceMs.push_back(clock.nsecsElapsed() / 1e6);
        }
        if (!QTest::qWaitFor([&] { return form.ColaViva->Cuentas(1).has_value(); }, 600000))
            throw std::runtime_error("the counts never came");
        for (int i = 0; i < 50; ++i) {
            clock.restart();
            form.ColaViva->Cuentas(1);
            f.countsMs.push_back(clock.nsecsElapsed() / 1e6);
        }

        QMutex mutex;
        std::map<int, Clock::time_point> committed;   // decided, not seen gone yet
        app.delivered = [&](QObject* receiver, QEvent* event) {
            if (receiver != form.DBGFrm->viewport() || event->type() != QEvent::Paint)
                return;
            const Clock::time_point now = Clock::now();
            std::vector<int> shown;
            for (int row = 0; row < list.FetchedCount(); ++row)
                shown.push_back(list.ValueAt(row, rmt).toInt());
            const QMutexLocker lock(&mutex);
            for (auto it = committed.begin(); it != committed.end();)
                if (std::find(shown.begin(), shown.end(), it->first) == shown.end()) {
                    f.noticeMs.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
                    it = committed.erase(it);
                } else {
                    ++it;
                }
        };

        std::atomic<int> next{0};
        std::atomic<int> done{0};
        std::vector<std::thread> reviewers;
        for (int r = 0; r < o.reviewers; ++r)
            reviewers.emplace_back([&, r] {
                ScopedConnection c(s, QStringLiteral("revisor%1").arg(r));
                c.Open(ScopedConnection::Session::Plain);
                QSqlDatabase db = c.Database();
                std::mt19937 pace{unsigned(r)};
                for (int i; (i = next++) < o.decisions;) {
                    // A reviewer's pace: a decision every few hundred milliseconds.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100 + pace() % 400));
                    const int key = kFirstShared + i;
                    try {
                        exec(db, QStringLiteral("BEGIN"));
                        exec(db, QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT,"
                                                " TIP_DECI, IND_DOCU, IND_CORR, NUM_INTE) VALUES ('RRHH02',"
                                                " '2026-12-22T10:00:00.000', 'A', 1, %1, 'A', 'S', 'S', 1)").arg(key));
                        exec(db, QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = 1 AND RMT_TEBE = %1").arg(key));
                        exec(db, QStringLiteral("COMMIT"));
                        const QMutexLocker lock(&mutex);
                        committed[key] = Clock::now();
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "revisor %d: %s\n", r, e.what());
                        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                    }
                    ++done;
                }
            });
        const auto allSeen = [&] {
            const QMutexLocker lock(&mutex);
            return done == o.decisions && committed.empty();
        };
        if (!QTest::qWaitFor(allSeen, 60000 + o.decisions * 1000))
            std::fprintf(stderr, "%s: no todas las decisiones llegaron a la pantalla\n", qPrintable(engine));
        for (std::thread& t : reviewers)
            t.join();
        app.delivered = nullptr;
        f.missed = int(committed.size());
        FrmNmTeben = nullptr;
        DtmNmTeben = nullptr;
    }
    SetDialogResponder({});
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    BenchApplication app(argc, argv);
    Options o;
    ridbench::ReadOptions(app.arguments(), {{"--engines", &o.engines}, {"--requests", &o.requests},
                                            {"--reviewers", &o.reviewers}, {"--decisions", &o.decisions},
                                            {"--tiny", &o.tiny}});
    int missedTargets = 0;
    for (const QString& engine : o.engines) {
        Figures f;
        try {
            f = run(engine, o, app);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(engine), e.what());
            return 2;
        }
        const double noticeP95 = percentile(f.noticeMs, 0.95);
        const double countsP95 = percentile(f.countsMs, 0.95);
        std::printf("%-10s %d solicitudes, %d revisores, %d decisiones\n", qPrintable(engine), o.requests, o.reviewers,
                    o.decisions);
        std::printf("  aviso (commit -> pintura)   p50 %7.1f ms  p95 %7.1f ms  (objetivo p95 <= %.0f ms)%s\n",
                    percentile(f.noticeMs, 0.5), noticeP95, kTargetNoticeMs,
                    f.missed ? qPrintable(QStringLiteral("  %1 sin ver").arg(f.missed)) : "");
        std::printf("  cuentas por accion          p50 %7.3f ms  p95 %7.3f ms  (objetivo p95 <= %.0f ms a 1M)\n",
                    percentile(f.countsMs, 0.5), countsP95, kTargetCountsMs);
        std::printf("  cuentas al abrir (una vez)  %7.1f ms de una vez; entre eventos %zu tramos, p95 %.1f ms, max %.1f ms\n",
                    f.firstCountMs, f.countSliceMs.size(), percentile(f.countSliceMs, 0.95),
                    percentile(f.countSliceMs, 1.0));
        if (o.tiny)
            std::printf("  (tamano minimo: las cifras no significan nada)\n");
        else
            missedTargets += (noticeP95 > kTargetNoticeMs || f.missed) + (countsP95 > kTargetCountsMs);
    }
    if (missedTargets)
        std::printf("%d cifras fuera de objetivo\n", missedTargets);
    return 0;
}
