// Opens the request list through the client dataset on a generated SQLite
// database of 100,000 requests and compares the time with SQLite running the
// same statement on the same file, then prints the peak resident memory.
#include "AppServer.h"
#include "DNmTeben.h"
#include "DatabaseSetup.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace rid;

namespace {

constexpr int kRequests = 100000;
constexpr int kEmployees = 20000;


void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, sql);
    return st;
}

QByteArray stamp(int day, int seconds)
{
    const QDateTime t = QDateTime(QDate(2025, 1, 1).addDays(day % 700), QTime(0, 0)).addSecs(seconds % 86400);
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
}

void generate(const QString& path)
{
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");

    sqlite3_stmt* emp = prepare(db, "INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, FEC_NACI, BOX_MAIL) "
                                    "VALUES (1, ?, ?, ?, ?, ?)");
    for (int e = 0; e < kEmployees; ++e) {
        const QByteArray nom = "NOMBRE " + QByteArray::number(e);
        const QByteArray ape = "APELLIDO " + QByteArray::number(e);
        const QByteArray naci = stamp(e, 0);
        const QByteArray mail = "empleado" + QByteArray::number(e) + "@demo.local";
        sqlite3_bind_double(emp, 1, 10000000.0 + e);
        sqlite3_bind_text(emp, 2, nom.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(emp, 3, ape.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(emp, 4, naci.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(emp, 5, mail.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(emp), db, "employee");
        sqlite3_reset(emp);
    }
    sqlite3_finalize(emp);

    sqlite3_stmt* req = prepare(
        db, "INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI, COD_CONC, "
            "RMT_TEBE, TIP_APLI, FEC_FALE, FEC_FALF, TIP_SOLI, FEC_FINA, FEC_INIC, EST_SOLI, FEC_NOVE, OBS_ERVA) "
            "VALUES ('PORTAL', ?, 'A', ?, 1, ?, ?, ?, 120, ?, ?, ?, NULL, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* wf = prepare(
        db, "INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, PAD_CONT, COD_FLUJ, COD_PROC, "
            "COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA) VALUES ('PORTAL', ?, 'A', 1, ?, 1, 0, 800, 1, ?, ?, ?, 1)");
    static const char* kinds[] = {"P", "R", "C"};
    static const char* states[] = {"S", "T", "A", "R"};
    for (int i = 1; i <= kRequests; ++i) {
        const int employee = i % kEmployees;
        const QByteArray hora = stamp(i, i * 7);
        const QByteArray contrato = QByteArray::number(1000 + employee);
        const QByteArray inicio = stamp(i, 0), fin = stamp(i + 365, 0), novedad = stamp(i + 15, 0);
        const QByteArray fale = stamp(i + 30, 0);
        const QByteArray obs = "Solicitud generada " + QByteArray::number(i);
        sqlite3_bind_text(req, 1, hora.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(req, 2, 100000 + i);
        sqlite3_bind_double(req, 3, 10000000.0 + employee);
        sqlite3_bind_text(req, 4, contrato.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(req, 5, 1000000000.0 + i);
        sqlite3_bind_int(req, 6, i);
        sqlite3_bind_int(req, 7, 1 + i % 2);
        if (i % 50 == 0)
            sqlite3_bind_text(req, 8, fale.constData(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(req, 8);
        sqlite3_bind_text(req, 9, kinds[i % 3], -1, SQLITE_STATIC);
        sqlite3_bind_text(req, 10, fin.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(req, 11, inicio.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(req, 12, states[i % 4], -1, SQLITE_STATIC);
        sqlite3_bind_text(req, 13, novedad.constData(), -1, SQLITE_TRANSIENT);
        if (i % 3 == 0)
            sqlite3_bind_text(req, 14, obs.constData(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(req, 14);
        check(sqlite3_step(req), db, "request");
        sqlite3_reset(req);

        sqlite3_bind_text(wf, 1, hora.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(wf, 2, 100000 + i);
        sqlite3_bind_double(wf, 3, i % 2 ? 79100200.0 : 79100300.0);
        sqlite3_bind_double(wf, 4, 10000000.0 + employee);
        sqlite3_bind_text(wf, 5, hora.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(wf), db, "step");
        sqlite3_reset(wf);
    }
    sqlite3_finalize(req);
    sqlite3_finalize(wf);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    check(sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr), db, "analyze");
    sqlite3_close(db);
}

// SQLite alone: the same statement stepped to the end, every value read.
double sqliteSeconds(const QString& path, const QString& statement, int* rows)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* st = prepare(db, statement.toUtf8().constData());
    const int n = sqlite3_column_count(st);
    int count = 0;
    qint64 touched = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: touched += sqlite3_column_int64(st, c); break;
            case SQLITE_FLOAT: touched += static_cast<qint64>(sqlite3_column_double(st, c)); break;
            case SQLITE_TEXT: touched += sqlite3_column_bytes(st, c) + *sqlite3_column_text(st, c); break;
            default: break;
            }
        }
        ++count;
    }
    sqlite3_finalize(st);
    const double s = t.nsecsElapsed() / 1e9;
    sqlite3_close(db);
    *rows = count + static_cast<int>(touched & 0);
    return s;
}


long peakKilobytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--keep"))
        dir.setAutoRemove(false), std::printf("database in %s\n", qPrintable(dir.path()));
    ConnectionSettings settings;
    settings.engine = QStringLiteral("sqlite");
    settings.database = dir.filePath(QStringLiteral("bench.sqlite"));

    try {
        CreateDatabase(settings, false);
        generate(settings.database);
        const long afterGenerate = peakKilobytes();

        auto server = std::shared_ptr<AppServer>(CreateAppServer(settings));
        SDCOMConnection connection;
        connection.Attach(server);
        // The module's own request list: its statement and its fields; the
        // open alone is measured, so no navigation handler runs.
        TDtmNmTeben dataModule(nullptr);
        SClientDataSet& list = dataModule.QryNmTeben;
        list.RemoteServer = &connection;
        list.AfterScroll = nullptr;
        const QString statement = list.CommandText();

        int sqliteRows = 0;
        sqliteSeconds(settings.database, statement, &sqliteRows);   // warms the file cache
        double sqliteBest = 1e9, openBest = 1e9, fetchBest = 1e9;
        int openRows = 0;
        // Best of several rounds, SQLite alone interleaved, so that other load
        // on the machine weighs on both sides alike. The server alone first,
        // so that its peak memory shows on its own.
        constexpr int kRounds = 5;
        for (int round = 0; round < kRounds; ++round) {
            sqliteBest = std::min(sqliteBest, sqliteSeconds(settings.database, statement, &sqliteRows));
            QElapsedTimer t;
            t.start();
            const ProviderResult r = server->Fetch(QStringLiteral("DtsPNmTeben"), statement, {});
            fetchBest = std::min(fetchBest, t.nsecsElapsed() / 1e9);
        }
        const long peakFetch = peakKilobytes();
        for (int round = 0; round < kRounds; ++round) {
            sqliteBest = std::min(sqliteBest, sqliteSeconds(settings.database, statement, &sqliteRows));
            QElapsedTimer t;
            t.start();
            list.Open();
            openBest = std::min(openBest, t.nsecsElapsed() / 1e9);
            openRows = list.RecordCount();
            list.Close();
        }
        const long peakOpen = peakKilobytes();

        std::printf("requests listed            %d (SQLite %d)\n", openRows, sqliteRows);
        std::printf("SQLite alone               %8.3f s\n", sqliteBest);
        std::printf("module open (dataset Open) %8.3f s  ratio %.2f (target <= 1.5)\n", openBest, openBest / sqliteBest);
        std::printf("  server Fetch alone       %8.3f s  ratio %.2f\n", fetchBest, fetchBest / sqliteBest);
        std::printf("peak resident memory       %8.1f MB (target <= 150)\n", peakOpen / 1024.0);
        std::printf("  with the server alone    %8.1f MB (%.1f MB before the first fetch)\n", peakFetch / 1024.0,
                    afterGenerate / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
