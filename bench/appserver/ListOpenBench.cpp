// Opens the module's request list (the data module's own dataset, statement
// and fields) on a generated database and sets it side by side with the
// engine's own C API running the same statement and reading every column:
// sqlite3 stepping on SQLite, libpq on PostgreSQL (under the module's list
// session settings, the server's default plan shown beside). Rounds are interleaved so
// that other load on the machine weighs on both alike; each figure is the
// median with its spread (min-max), next to its target; a target missed is
// said so ("target missed") and the run still ends 0.
//
//   bench_appserver_list [--engine sqlite|postgresql] [--rows N] [--rounds R] [--tiny 1]
#include "AppServer.h"
#include "DNmTeben.h"
#include "EnvironmentSettings.h"
#include "PreparedQueries.h"
#include "BenchOptions.h"
#include "BenchmarkRun.h"
#include "GeneratedRequests.h"
#include "ListAlone.h"
#include "RawConnections.h"
#include "Samples.h"
#include "Exceptions.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ScopedConnection.h"
#include "SqlDialect.h"
#include "TestSupport.h"
#include "TestProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <libpq-fe.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace rid;

namespace {

struct Options {
    QString engine = QStringLiteral("sqlite");
    int rows = 100000;
    int rounds = 7;
    bool tiny = false;   // with the test command: only that it runs and lists every row
};

// ---------------------------------------------------------------- memory

// Peak resident memory that one run adds to what the process holds before it:
// the kernel's high-water mark is reset first (clear_refs 5), freed heap is
// handed back so that earlier rounds leave nothing to reuse.
long runPeakKilobytes(const std::function<void()>& run)
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    const long before = ridbench::StatusKilobytes("VmRSS");
    run();
    return ridbench::StatusKilobytes("VmHWM") - before;
}

// ---------------------------------------------------------------- figures

using ridbench::Samples;

int missed = 0;

void verdict(bool met)
{
    if (met) {
        std::printf("  ok\n");
    } else {
        std::printf("  target missed\n");
        ++missed;
    }
}

// ---------------------------------------------------------------- data

// ---------------------------------------------------------------- the engines alone

class RawEngine {
public:
    virtual ~RawEngine() = default;
    virtual const char* Name() const = 0;
    // Runs the statement to its end reading every column; returns the rows.
    virtual int Run() = 0;
    // Under the module's own session settings: like with like, a candidate
    // for the limit. The others are shown beside it.
    virtual bool AsTheModule() const { return true; }
};

class RawSqlite final : public RawEngine {
public:
    RawSqlite(const ConnectionSettings& s, const QString& statement) : statement_(statement.toUtf8())
    {
        if (sqlite3_open_v2(s.database.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~RawSqlite() override { sqlite3_close(db_); }
    const char* Name() const override { return "sqlite3 stepping"; }

    int Run() override
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, statement_.constData(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        const int n = sqlite3_column_count(st);
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: sink_ += sqlite3_column_int64(st, c); break;
                case SQLITE_FLOAT: sink_ += static_cast<qint64>(sqlite3_column_double(st, c)); break;
                case SQLITE_TEXT: sink_ += sqlite3_column_bytes(st, c) + *sqlite3_column_text(st, c); break;
                default: break;
                }
            }
            ++rows;
        }
        sqlite3_finalize(st);
        return rows;
    }

private:
    QByteArray statement_;
    sqlite3* db_ = nullptr;
    qint64 sink_ = 0;
};

class RawLibpq final : public RawEngine {
public:
    enum class Mode { Text, Binary, BinaryRowByRow };
    // The module's list session (its plan settings) or the server's defaults.
    enum class Plan { ModuleSession, Default };
    RawLibpq(const ConnectionSettings& s, const QString& statement, Mode mode, Plan plan) : mode_(mode), plan_(plan)
    {
        name_ = std::string(modeName()) + (plan == Plan::ModuleSession ? ", module's session" : ", default plan");
        conn_ = ridbench::ConnectLibpq(s);
        if (plan == Plan::ModuleSession) {
            PGresult* set = PQexec(conn_, rid::kPgListSessionSettings);
            const bool said = PQresultStatus(set) == PGRES_COMMAND_OK;
            PQclear(set);
            if (!said)
                throw std::runtime_error(PQerrorMessage(conn_));
        }
        PGresult* r = PQprepare(conn_, "list", statement.toUtf8().constData(), 0, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok)
            throw std::runtime_error(PQerrorMessage(conn_));
    }
    ~RawLibpq() override { PQfinish(conn_); }
    const char* Name() const override { return name_.c_str(); }
    bool AsTheModule() const override { return plan_ == Plan::ModuleSession; }

    int Run() override { return mode_ == Mode::BinaryRowByRow ? rowByRow() : whole(); }

private:
    const char* modeName() const
    {
        switch (mode_) {
        case Mode::Text: return "libpq, text";
        case Mode::Binary: return "libpq, binary";
        default: return "libpq, binary by row";
        }
    }

    // The whole result at once, as a plain C program asks for it.
    int whole()
    {
        PGresult* r = PQexecPrepared(conn_, "list", 0, nullptr, nullptr, nullptr, mode_ == Mode::Binary ? 1 : 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            throw std::runtime_error(PQerrorMessage(conn_));
        }
        const int rows = PQntuples(r), n = PQnfields(r);
        for (int i = 0; i < rows; ++i)
            for (int c = 0; c < n; ++c)
                if (!PQgetisnull(r, i, c))
                    sink_ += PQgetlength(r, i, c) + *PQgetvalue(r, i, c);
        PQclear(r);
        return rows;
    }

    // Single-row mode, binary results: rows read as they arrive.
    int rowByRow()
    {
        if (!PQsendQueryPrepared(conn_, "list", 0, nullptr, nullptr, nullptr, 1) || !PQsetSingleRowMode(conn_))
            throw std::runtime_error(PQerrorMessage(conn_));
        int rows = 0;
        bool failed = false;
        while (PGresult* r = PQgetResult(conn_)) {
            const ExecStatusType status = PQresultStatus(r);
            failed = failed || (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK);
            const int n = PQnfields(r);
            for (int i = 0; i < PQntuples(r); ++i, ++rows)
                for (int c = 0; c < n; ++c)
                    if (!PQgetisnull(r, i, c))
                        sink_ += PQgetlength(r, i, c) + *PQgetvalue(r, i, c);
            PQclear(r);
        }
        if (failed)
            throw std::runtime_error(PQerrorMessage(conn_));
        return rows;
    }

    Mode mode_;
    Plan plan_;
    std::string name_;
    PGconn* conn_ = nullptr;
    qint64 sink_ = 0;
};

// ---------------------------------------------------------------- run

} // namespace

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    rid::NameDefaultTimeZone();   // as the module's load does, so that the figures are the module's
    QCoreApplication app(argc, argv);
    Options o;
    ridbench::ReadOptions(app.arguments(),
                          {{"--engine", &o.engine}, {"--rows", &o.rows}, {"--rounds", &o.rounds}, {"--tiny", &o.tiny}});
    const bool pg = o.engine == QLatin1String("postgresql");
    constexpr double kTimeTarget = 1.1;     // whole list against the engine's fastest way
    constexpr double kMemoryTarget = 0.3;   // KB per fetched request

    return ridbench::RunBenchmark([&] {
        const ConnectionSettings settings = test::TestDatabases::Fresh(o.engine);
        QElapsedTimer t;
        t.start();
        ridbench::GenerateRequests(settings, o.rows);
        std::printf("== list open, %s, %d requests (generated in %.1f s), %d interleaved rounds\n",
                    qPrintable(o.engine), o.rows, t.elapsed() / 1000.0, o.rounds);
        if (pg)
            // The test clusters run without flushing to disk, which changes nothing
            // a read costs but is said beside every figure.
            std::printf("PostgreSQL cluster: %s\n", qPrintable(ridbench::PgDurability(settings)));
        if (o.tiny)
            std::printf("(a tiny run with the test command: it shows that the benchmark works, its figures mean nothing)\n");

        // The open alone is measured: no navigation handler runs.
        ridbench::ListAlone alone(settings);
        AppServer& server = alone.Server();
        SClientDataSet& list = alone.List();
        const int packet = list.PacketRecords;
        const QString statement = list.CommandText();

        // On PostgreSQL whole results as text and binary, and binary row by
        // row, each under the module's list session settings (the fastest is
        // the limit) and, beside them, under the server's default plan.
        std::vector<std::unique_ptr<RawEngine>> raws;
        if (pg) {
            for (auto plan : {RawLibpq::Plan::ModuleSession, RawLibpq::Plan::Default})
                for (auto mode : {RawLibpq::Mode::Text, RawLibpq::Mode::Binary, RawLibpq::Mode::BinaryRowByRow})
                    raws.push_back(std::make_unique<RawLibpq>(settings, statement, mode, plan));
        } else {
            raws.push_back(std::make_unique<RawSqlite>(settings, statement));
        }

        // One warm-up of each side (file cache, plans, kept statements).
        std::vector<int> rawRows;
        for (auto& raw : raws)
            rawRows.push_back(raw->Run());
        list.Open();
        const int listed = list.RecordCount();
        list.Close();

        std::vector<Samples> rawTime(raws.size()), rawMemory(raws.size());
        Samples openTime, fetchTime, openMemory, closeTime, firstTime;
        for (int round = 0; round < o.rounds; ++round) {
            for (size_t k = 0; k < raws.size(); ++k)
                rawMemory[k].values.push_back(runPeakKilobytes([&] {
                    QElapsedTimer r;
                    r.start();
                    rawRows[k] = raws[k]->Run();
                    rawTime[k].values.push_back(r.nsecsElapsed() / 1e6);
                }));
            openMemory.values.push_back(runPeakKilobytes([&] {
                QElapsedTimer r;
                r.start();
                list.Open();
                firstTime.values.push_back(r.nsecsElapsed() / 1e6);
                list.FetchAll();   // the reviewer goes to the end
                openTime.values.push_back(r.nsecsElapsed() / 1e6);
            }));
            QElapsedTimer c;
            c.start();
            list.Close();
            closeTime.values.push_back(c.nsecsElapsed() / 1e6);
            QElapsedTimer f;
            f.start();
            const ProviderResult fetched = server.Fetch(QStringLiteral("DtsPNmTeben"), statement, {});
            fetchTime.values.push_back(f.nsecsElapsed() / 1e6);
        }
        // The fastest like the module, and the fastest on the default plan.
        const auto fastest = [&](bool asTheModule) {
            std::optional<size_t> found;
            for (size_t k = 0; k < raws.size(); ++k)
                if (raws[k]->AsTheModule() == asTheModule && (!found || rawTime[k].median() < rawTime[*found].median()))
                    found = k;
            return found;
        };
        const size_t best = *fastest(true);
        const std::optional<size_t> bestDefault = fastest(false);

        const auto line = [](const char* what, const Samples& s, const char* unit) {
            std::printf("%-46s %9.1f %s (%.1f-%.1f)", what, s.median(), unit, s.min(), s.max());
        };
        std::printf("rows: %d listed, %d by %s\n", listed, rawRows[best], raws[best]->Name());
        for (size_t k = 0; k < raws.size(); ++k) {
            line(raws[k]->Name(), rawTime[k], "ms");
            std::printf("%s\n", k == best ? "  (the limit)" : raws[k]->AsTheModule() ? "" : "  (beside)");
        }
        if (bestDefault)
            std::printf("  the module's session plan against the default one: %.2f\n",
                        rawTime[best].median() / rawTime[*bestDefault].median());
        line("first packet (dataset Open)", firstTime, "ms");
        std::printf("  %d rows\n", packet);
        line("whole list (Open, FetchAll)", openTime, "ms");
        const Samples& limit = rawTime[best];
        const double ratio = openTime.median() / limit.median();
        std::printf("  ratio %.2f (%.2f-%.2f), target <= %.1f", ratio, openTime.min() / limit.max(),
                    openTime.max() / limit.min(), kTimeTarget);
        verdict(ratio <= kTimeTarget && listed == rawRows[best]);
        if (listed != rawRows[best])
            throw std::runtime_error(
                QStringLiteral("the module listed %1 rows, the engine %2").arg(listed).arg(rawRows[best]).toStdString());
        line("  server Fetch alone", fetchTime, "ms");
        std::printf("  ratio %.2f\n", fetchTime.median() / limit.median());
        line("  dataset Close", closeTime, "ms");
        std::printf("\n");

        // Memory against the engine's least.
        double rawPerRow = 1e9;
        for (size_t k = 0; k < raws.size(); ++k) {
            const double perRow = rawMemory[k].median() / std::max(1, rawRows[k]);
            if (raws[k]->AsTheModule())
                rawPerRow = std::min(rawPerRow, perRow);
            std::printf("%-46s %9.3f KB per request (%.1f MB)\n",
                        (QByteArray("peak memory, ") + raws[k]->Name()).constData(), perRow,
                        rawMemory[k].median() / 1024);
        }
        const double openPerRow = openMemory.median() / std::max(1, listed);
        std::printf("%-46s %9.3f KB per request (%.1f MB)\n", "peak memory, module open", openPerRow,
                    openMemory.median() / 1024);
        std::printf("  %.3f KB per request above the engine alone; target <= %.2f KB per fetched request",
                    openPerRow - rawPerRow, kMemoryTarget);
        verdict(openPerRow <= kMemoryTarget);
        return missed;
    });
}
