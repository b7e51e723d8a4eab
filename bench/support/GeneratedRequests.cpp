/*
 * Fills a database with benchmark requests and tells whether a PostgreSQL server flushes its
 * commits. Three INSERT ... SELECT statements run in one transaction: employees, then requests
 * pointing at them, then workflow steps read back from the requests, so their order matters. The
 * rows come from a number series inside the engine, with the SQL text adapted to PostgreSQL or
 * SQLite, and only start codes and counts are bound. A failed statement throws std::runtime_error
 * with the driver's text.
 */
#include "GeneratedRequests.h"

#include "ScopedConnection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace ridbench {

using rid::ConnectionSettings;
using rid::ScopedConnection;

void Exec(QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw std::runtime_error(q.lastError().text().toStdString());
    // Values bind by position, so their order must follow the question marks in the final SQL
    // text, after the arg() substitutions.
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
}

void GenerateRequests(const ConnectionSettings& settings, int requests, const RequestCodes& codes)
{
    if (requests <= 0)
        return;
    const bool pg = settings.engine == QLatin1String("postgresql");
    // One employee per five requests: 1000 requests give 200, 200000 stop at 20000, and 3 are
    // raised from 0 to 1 because this number is also a divisor of % below.
    const int employees = std::max(1, std::min(20000, requests / 5));
    {
        ScopedConnection connection(settings, QStringLiteral("generate"));
        connection.Open(ScopedConnection::Session::Plain);
        QSqlDatabase db = connection.Database();
        // Both forms yield i from 0 to count - 1, so 3 gives 0, 1 and 2. Their single placeholder
        // stands last in each statement, which is why the count is bound last.
        const QString series = pg ? QStringLiteral("generate_series(0, ? - 1) AS s(i)")
                                  : QStringLiteral("(WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s "
                                                   "WHERE i + 1 < ?) SELECT i FROM s) AS s");
        // Day d after 2025-01-01 plus n seconds, in each engine's own form.
        const auto stamp = [pg](const QString& days, const QString& seconds) {
            // The inner parentheses matter: the arguments may be expressions such as i % 700, and
            // || binds tighter than % in SQLite.
            return pg ? QStringLiteral("(TIMESTAMP '2025-01-01' + (%1) * INTERVAL '1 day' + (%2) * INTERVAL '1 second')")
                            .arg(days, seconds)
                      : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%f', '2025-01-01', '+' || (%1) || ' days', "
                                       "'+' || (%2) || ' seconds')")
                            .arg(days, seconds);
        };
        const QString text = pg ? QStringLiteral("CAST(i AS TEXT)") : QStringLiteral("i");
        db.transaction();
        Exec(db, QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, FEC_NACI, BOX_MAIL) "
                                "SELECT 1, ? + i, 'NOMBRE ' || %1, 'APELLIDO ' || %1, %2, "
                                "'empleado' || %1 || '@demo.local' FROM %3")
                     .arg(text, stamp(QStringLiteral("i % 700"), QStringLiteral("0")), series),
             {codes.firstEmployee, employees});
        const QString n = QStringLiteral("(i + 1)");
        // Here n starts at 1. With 1000 requests, 200 employees and the default codes, n = 50 gets
        // case 100050, employee 10000050, contract 1050, type C, state A and a death date. The
        // remainder of n by employees stays below the employee count, so the code is one inserted
        // above.
        Exec(db, QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, "
                                "NRO_CONT, COD_FAMI, COD_CONC, RMT_TEBE, TIP_APLI, FEC_FALE, FEC_FALF, TIP_SOLI, "
                                "FEC_FINA, FEC_INIC, EST_SOLI, FEC_NOVE, OBS_ERVA) "
                                "SELECT 'PORTAL', %1, 'A', 100000 + %2, 1, ? + %2 % ?, "
                                "CAST(1000 + %2 % ? AS %7), ? + %2, 120, ? + %2, 1 + %2 % 2, "
                                "CASE WHEN %2 % 50 = 0 THEN %3 END, NULL, "
                                "CASE %2 % 3 WHEN 0 THEN 'P' WHEN 1 THEN 'R' ELSE 'C' END, %4, %5, "
                                "CASE %2 % 4 WHEN 0 THEN 'S' WHEN 1 THEN 'T' WHEN 2 THEN 'A' ELSE 'R' END, %6, "
                                "CASE WHEN %2 % 3 = 0 THEN 'Solicitud generada ' || CAST(%2 AS %7) END FROM %8")
                     .arg(stamp(n, n + QStringLiteral(" * 7 % 86400")), n, stamp(n + QStringLiteral(" + 30"), "0"),
                          stamp(n + QStringLiteral(" + 365"), "0"), stamp(n, "0"), stamp(n + QStringLiteral(" + 15"), "0"),
                          pg ? QStringLiteral("VARCHAR") : QStringLiteral("TEXT"), series),
             {codes.firstEmployee, employees, employees, codes.firstMember, codes.firstRecord, requests});
        // Reads the requests just inserted, so it must follow them. The parity of RMT_TEBE splits
        // the cases between two responsibles.
        Exec(db, QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, "
                                "PAD_CONT, COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA) "
                                "SELECT 'PORTAL', ACT_HORA, 'A', 1, CAS_CONT, 1, 0, 800, 1, "
                                "CASE WHEN RMT_TEBE % 2 = 1 THEN 79100200.0 ELSE 79100300.0 END, COD_EMPL, ACT_HORA, 1 "
                                "FROM NM_TEBEN WHERE CAS_CONT > 100000"));
        db.commit();
        // Refreshes the planner's statistics once the rows are in, so that queries are planned for
        // the loaded sizes.
        for (const char* table : {"BI_EMPLE", "NM_TEBEN", "WF_NHTAR"}) {
            QSqlQuery analyze(db);
            if (!analyze.exec(QStringLiteral("ANALYZE ") + QLatin1String(table)))
                throw std::runtime_error(analyze.lastError().text().toStdString());
        }
    }
}

QString PgDurability(const ConnectionSettings& settings)
{
    ScopedConnection connection(settings, QStringLiteral("durability"));
    connection.Open(ScopedConnection::Session::Plain);
    QSqlQuery q(connection.Database());
    QStringList said;
    bool durable = true;
    for (const char* setting : {"fsync", "synchronous_commit", "full_page_writes"}) {
        if (!q.exec(QStringLiteral("SHOW ") + QLatin1String(setting)) || !q.next())
            throw std::runtime_error(q.lastError().text().toStdString());
        const QString value = q.value(0).toString();
        // Any value but off counts as durable, synchronous_commit at local included; a single off
        // among the three settles the verdict.
        durable = durable && value != QLatin1String("off");
        said << QStringLiteral("%1 %2").arg(QLatin1String(setting), value);
    }
    return QStringLiteral("%1 (%2)").arg(said.join(QStringLiteral(", ")),
                                         durable ? QStringLiteral("durable")
                                                 : QStringLiteral("not durable: commits are not flushed to disk"));
}

} // namespace ridbench
