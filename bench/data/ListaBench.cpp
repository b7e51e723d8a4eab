// Cost of the request list's derived columns on a large SQLite database:
// the list alone, the first screenful with its derived columns (computed only
// for the rows shown), the cost per shown row, and the same look-ups written
// as one direct query for comparison. Prints figures; asserts nothing.
#include "Application.h"
#include "DatabaseSetup.h"
#include "EnvironmentSettings.h"
#include "ScopedConnection.h"
#include "DNmTeben.h"
#include "SDCOMConnection.h"
#include "SysUtils.h"
#include "Ugnnorma.h"
#include "TestProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

// Request count, replaced in main by --rows before Generar reads it. The run fills a temporary
// database, opens the list through a counting server and times, in turn, the plain list, a
// screenful with its derived columns, one employee look-up and a joined query. The steps share one
// database, and the screenful's ratio divides by the list time taken before it, so their order
// matters.
int kSolicitudes = 100000;   // --rows N
// Rows taken as one screenful. It is also the floor for --rows, so the loop over the first
// kPantalla rows never runs past the list.
constexpr int kPantalla = 30;

// Counts the server's look-ups.
class Contador : public rid::AppServer {
public:
    explicit Contador(std::unique_ptr<rid::AppServer> real) : real_(std::move(real)) {}
    rid::ProviderResult Fetch(const QString& p, const QString& c, const QVector<rid::ProviderParam>& ps) override
    {
        ++lecturas;
        return real_->Fetch(p, c, ps);
    }
    // One look-up is counted per call. The cursor goes back unwrapped, so rows read from it later
    // leave lecturas as it is.
    std::unique_ptr<rid::RowCursor> FetchFirst(const QString& p, const QString& c, const QVector<rid::ProviderParam>& ps,
                                               qsizetype rows, rid::ProviderResult& first) override
    {
        ++lecturas;
        return real_->FetchFirst(p, c, ps, rows, first);
    }
    void ApplyUpdate(const rid::UpdateRequest& r) override { real_->ApplyUpdate(r); }
    QVariant Invoke(const QString& m, QVariantList& a) override { return real_->Invoke(m, a); }
    // Public so that main can set it to zero between opening the list and reading the derived
    // columns.
    int lecturas = 0;

private:
    std::unique_ptr<rid::AppServer> real_;
};

// The least the data module needs as its form: fixed user values, setters that do nothing, and the
// connection that main attaches to the counting server.
struct Forma : IFrmNmTeben {
    rid::SDCOMConnection conexion;
    QString CodiUsua() const override { return QStringLiteral("BENCH"); }
    double CodUsua() const override { return 0; }
    void SetCodUsuaA(double) override {}
    void SetAprobarEnabled(bool) override {}
    void SetRechazoEnabled(bool) override {}
    rid::SDCOMConnection& DCOMCnction() override { return conexion; }
};

// Ends the process with code 1 at the first failed statement, so no figure is printed from a
// half-filled database.
void Exec(QSqlQuery& q)
{
    if (!q.exec()) {
        std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        std::exit(1);
    }
}

// Employees with one family member each, a concept, the first workflow step
// of every case and a filing-log row for every other case.
void Generar(QSqlDatabase& db)
{
    // One transaction around all the inserts. Without it SQLite would commit each row on its own,
    // and generating would take far longer.
    db.transaction();
    QSqlQuery emp(db), fam(db), teb(db), wf(db), log(db), con(db);
    emp.prepare(QStringLiteral("INSERT INTO BI_EMPLE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NOM_EMPL, "
                               "APE_EMPL, FEC_NACI) VALUES ('B', ?, 'A', 1, ?, ?, ?, ?)"));
    fam.prepare(QStringLiteral("INSERT INTO BI_FAMIL (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, COD_FAMI, "
                               "NOM_FAMI, APE_FAMI, FEC_NACI, LOC_FAMI) VALUES ('B', ?, 'A', 1, ?, ?, ?, ?, ?, 0)"));
    // Nine placeholders, filled by position: the addBindValue calls in the request loop must keep
    // this column order.
    teb.prepare(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, COD_EMPL, "
                               "NRO_CONT, COD_FAMI, COD_CONC, RMT_TEBE, TIP_APLI, TIP_SOLI, FEC_FINA, FEC_INIC, "
                               "EST_SOLI, FEC_NOVE) VALUES ('B', ?, 'A', 1, ?, ?, ?, ?, 40, ?, 1, 'P', ?, ?, 'T', ?)"));
    wf.prepare(QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, "
                              "PAD_CONT, COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA) "
                              "VALUES ('B', ?, 'A', 1, ?, 1, 0, 800, 1, 9001, ?, ?, 1)"));
    // RMT_REGI receives the request's CAS_CONT, and COD_PROG must stay equal to the literal in the
    // direct query at the end, which joins on both.
    log.prepare(QStringLiteral("INSERT INTO GN_LOGFI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, RMT_REGI, "
                               "COD_PROG, LOG_IDFL, LOG_USCO) VALUES ('B', ?, 'A', 1, ?, ?, 'ZNmBensf', ?, 'S')"));
    con.prepare(QStringLiteral("INSERT INTO NM_CONCE (COD_EMPR, COD_CONC, NOM_CONC) VALUES (1, 40, 'SUBSIDIO FAMILIAR')"));
    const QDateTime hora(QDate(2024, 1, 1), QTime(8, 0));
    Exec(con);
    // Two requests per employee: 100000 requests give 50000 employees. The floor of 30 requests
    // keeps this at 15 or more, so the remainder taken below never divides by zero.
    const int empleados = kSolicitudes / 2;
    for (int e = 0; e < empleados; ++e) {
        emp.addBindValue(hora);
        emp.addBindValue(double(100000 + e));
        emp.addBindValue(QStringLiteral("Nombre%1").arg(e));
        emp.addBindValue(QStringLiteral("Apellido%1").arg(e));
        // The day stays within 1 to 28, so the date is valid in every month: e = 29 gives 2 June
        // 1999.
        emp.addBindValue(QDateTime(QDate(1970 + e % 30, 1 + e % 12, 1 + e % 28), QTime(0, 0)));
        Exec(emp);
        fam.addBindValue(hora);
        fam.addBindValue(double(100000 + e));
        fam.addBindValue(double(500000 + e));
        fam.addBindValue(QStringLiteral("Hijo%1").arg(e));
        fam.addBindValue(QStringLiteral("Apellido%1").arg(e));
        fam.addBindValue(QDateTime(QDate(2005 + e % 15, 1 + e % 12, 1 + e % 28), QTime(0, 0)));
        Exec(fam);
    }
    for (int s = 0; s < kSolicitudes; ++s) {
        // Wraps round the employees: with 50000 of them, requests 0 and 50000 both belong to
        // employee 100000.
        const int e = s % empleados;
        teb.addBindValue(hora);
        teb.addBindValue(s + 1);
        teb.addBindValue(double(100000 + e));
        teb.addBindValue(QStringLiteral("CT-%1").arg(s));
        // Every third request names a family member the table does not hold.
        teb.addBindValue(double(s % 3 == 0 ? 900000 + e : 500000 + e));
        teb.addBindValue(s + 1);
        teb.addBindValue(QDateTime(QDate(2024, 12, 31), QTime(0, 0)));
        teb.addBindValue(QDateTime(QDate(2024, 2, 1), QTime(0, 0)));
        teb.addBindValue(QDateTime(QDate(2024, 1, 15), QTime(0, 0)));
        Exec(teb);
        wf.addBindValue(hora);
        wf.addBindValue(s + 1);
        wf.addBindValue(double(100000 + e));
        wf.addBindValue(hora);
        Exec(wf);
        // An even s means an odd case number: case 1 gets RAD-1, case 2 gets no row, so look-ups
        // that find nothing are measured too.
        if (s % 2 == 0) {
            log.addBindValue(hora);
            log.addBindValue(100000 + e);
            log.addBindValue(s + 1);
            log.addBindValue(QStringLiteral("RAD-%1").arg(s + 1));
            Exec(log);
        }
    }
    db.commit();
}

// Works from nanoseconds because whole milliseconds would be too coarse for a single look-up.
double Ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    rid::NameDefaultTimeZone();   // as the module's load does, so that the figures are the module's
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Text that is not a number converts to 0 and so ends up as kPantalla, as does any smaller
    // count.
    if (const qsizetype at = args.indexOf(QStringLiteral("--rows")); at > 0 && at + 1 < args.size())
        kSolicitudes = std::max(kPantalla, args[at + 1].toInt());
    // Declared ahead of the server and the data module, so the folder is deleted only after they
    // are destroyed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    rid::ConnectionSettings settings;
    settings.engine = QStringLiteral("sqlite");
    settings.database = path;
    rid::CreateDatabase(settings, false);
    {
        rid::ScopedConnection generar(settings, QStringLiteral("generar"));
        generar.Open(rid::ScopedConnection::Session::Plain);
        QSqlDatabase db = generar.Database();
        QElapsedTimer t;
        t.start();
        Generar(db);
        std::printf("generated %d requests in %.0f ms\n", kSolicitudes, Ms(t));
    }

    rid::Application().Tag = 1;
    // A fixed clock keeps values that depend on the current date the same from run to run.
    rid::SetClock([] { return QDateTime(QDate(2025, 6, 30), QTime(12, 0)); });
    // Shared with the connection, so main keeps its own handle to read the count.
    auto contador = std::make_shared<Contador>(rid::CreateAppServer(settings));
    Forma forma;
    forma.conexion.Attach(contador);
    TDtmNmTeben dtm(nullptr);
    dtm.SetForm(&forma);
    rid::SClientDataSet& q = dtm.QryNmTeben;

    // The list alone, with the workflow read of its first row: its first
    // packet, and the whole of it.
    double abrir = 0, paquete = 0;
    // Best of three passes. The first pass assigns outright, since a minimum against the initial 0
    // would stay 0. The two minimums are independent and may come from different passes.
    for (int pass = 0; pass < 3; ++pass) {
        q.Close();
        QElapsedTimer t;
        t.start();
        q.Open();
        paquete = pass == 0 ? Ms(t) : std::min(paquete, Ms(t));
        q.FetchAll();
        // The timer has run since before Open, so this includes the first packet.
        abrir = pass == 0 ? Ms(t) : std::min(abrir, Ms(t));
    }
    std::printf("list open, first packet (%d rows): %.1f ms\n", q.PacketRecords, paquete);
    std::printf("list open, every row (%d rows): %.1f ms\n", q.RecordCount(), abrir);

    // The first screenful: the list, then the derived columns of the rows shown.
    std::vector<int> calc;
    // The indexes are gathered once, outside the timed passes.
    for (int f = 0; f < q.FieldCount(); ++f)
        if (q.Fields(f).Calculated())
            calc.push_back(f);
    double pantalla = 0, derivados = 0;
    int lecturas = 0;
    for (int pass = 0; pass < 3; ++pass) {
        q.Close();
        QElapsedTimer t;
        t.start();
        q.Open();
        // Fetches every row so that this pass contains the same work as abrir; what the ratio
        // shows beyond 1 is then the derived columns. With abrir at 400 ms, a total of 600 ms
        // gives 1.5 and just meets the target.
        q.FetchAll();
        const double abierto = Ms(t);
        // Reset after the list is open, so its own reads are left out of the count.
        contador->lecturas = 0;
        for (int r = 0; r < kPantalla; ++r)
            for (int f : calc)
                q.ValueAt(r, f);
        const double total = Ms(t);
        // The three figures are taken together from the fastest pass, so the look-ups and the time
        // they are divided into belong to the same run.
        if (pass == 0 || total < pantalla) {
            pantalla = total;
            derivados = total - abierto;
            lecturas = contador->lecturas;
        }
    }
    const auto verdict = [](bool met) { return met ? "ok" : "target missed"; };
    std::printf("first screenful (%d rows): %.1f ms = %.2f x the list open (target <= 1.5)  %s\n", kPantalla, pantalla,
                pantalla / abrir, verdict(pantalla / abrir <= 1.5));
    // The time is spread over 30 rows, so 3 ms in all is exactly the 0.1 target. The lower bound
    // of 1 avoids dividing by zero when nothing was looked up.
    std::printf("derived columns: %d look-ups, %.3f ms per row shown (target <= 0.1)  %s, %.3f ms per look-up\n",
                lecturas, derivados / kPantalla, verdict(derivados / kPantalla <= 0.1), derivados / std::max(1, lecturas));

    // One employee look-up, through the dataset and server, against the same
    // statement prepared once on a connection of its own.
    {
        constexpr int kVeces = 2000;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kVeces; ++i) {
            dtm.QryBiEmple.Close();
            dtm.QryBiEmple.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(1);
            // 7919 shares no factor with 50000, so the 2000 keys are all different and scattered:
            // i = 1 gives 107919, i = 7 gives 105433.
            dtm.QryBiEmple.ParamByName(QStringLiteral("P_COD_EMPL")).SetAsFloat(100000 + (i * 7919) % 50000);
            dtm.QryBiEmple.Open();
        }
        const double porDataset = Ms(t) / kVeces;
        rid::ScopedConnection conexion(settings, QStringLiteral("cruda"));
        conexion.Open(rid::ScopedConnection::Session::Plain);
        QSqlDatabase db = conexion.Database();
        double cruda = 0;
        {
            QSqlQuery sql(db);
            sql.prepare(QStringLiteral("SELECT NOM_EMPL, APE_EMPL, FEC_NACI FROM BI_EMPLE WHERE COD_EMPR = ? AND COD_EMPL = ?"));
            // Restarted after prepare, so only binding, running and reading are timed.
            t.restart();
            for (int i = 0; i < kVeces; ++i) {
                sql.addBindValue(1);
                // The same key sequence as the dataset loop, so both sides look up the same
                // employees.
                sql.addBindValue(double(100000 + (i * 7919) % 50000));
                Exec(sql);
                while (sql.next())
                    sql.value(0);
            }
            cruda = Ms(t) / kVeces;
        }
        std::printf("one employee look-up: %.3f ms through the dataset and server, %.3f ms as a prepared Qt SQL query\n",
                    porDataset, cruda);
    }

    // The same look-ups as one direct query over the first screenful.
    {
        rid::ScopedConnection conexion(settings, QStringLiteral("directa"));
        conexion.Open(rid::ScopedConnection::Session::Plain);
        QSqlDatabase db = conexion.Database();
        QSqlQuery sql(db);
        // The LIMIT sits inside the subquery, so it picks the requests before the joins. The left
        // joins keep requests without a match, and COALESCE then falls back to the employee:
        // request 0 names an absent family member and shows Nombre0 Apellido0, request 1 shows
        // Hijo1 Apellido1.
        sql.prepare(QStringLiteral(
            "SELECT A.CAS_CONT, E.NOM_EMPL || ' ' || E.APE_EMPL, "
            "COALESCE(F.NOM_FAMI || ' ' || F.APE_FAMI, E.NOM_EMPL || ' ' || E.APE_EMPL), "
            "COALESCE(F.FEC_NACI, E.FEC_NACI), N.NOM_CONC, L.LOG_USCO, L.LOG_IDFL "
            "FROM (SELECT * FROM NM_TEBEN LIMIT :P_N) A "
            "LEFT JOIN BI_EMPLE E ON E.COD_EMPR = :P_E AND E.COD_EMPL = A.COD_EMPL "
            "LEFT JOIN BI_FAMIL F ON F.COD_EMPR = :P_E AND F.COD_EMPL = A.COD_EMPL AND F.COD_FAMI = A.COD_FAMI "
            "LEFT JOIN NM_CONCE N ON N.COD_EMPR = :P_E AND N.COD_CONC = A.COD_CONC "
            "LEFT JOIN GN_LOGFI L ON L.COD_EMPR = :P_E AND L.COD_EMPL = A.COD_EMPL AND L.RMT_REGI = A.CAS_CONT "
            "AND L.COD_PROG = 'ZNmBensf'"));
        double directa = 0;
        int filas = 0;
        for (int pass = 0; pass < 3; ++pass) {
            QElapsedTimer t;
            t.start();
            sql.bindValue(QStringLiteral(":P_N"), kPantalla);
            // One binding serves all four uses of the name in the statement.
            sql.bindValue(QStringLiteral(":P_E"), 1);
            Exec(sql);
            filas = 0;
            // SQLite produces rows as they are stepped through, so the time must include reading
            // to the end.
            while (sql.next())
                ++filas;
            directa = pass == 0 ? Ms(t) : std::min(directa, Ms(t));
        }
        std::printf("one direct SQLite query for the same %d rows: %.3f ms (%.4f ms per row)\n", filas, directa,
                    directa / std::max(1, filas));
        // Releases the statement before the connection it runs on goes away.
        sql.finish();
    }
    // A missed target is only printed and leaves the exit code at 0.
    return 0;
}
