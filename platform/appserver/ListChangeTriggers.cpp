#include "ListChangeTriggers.h"

#include <QStringList>

namespace rid {

namespace {

// A table the list reads, and the requests one of its rows (%1: OLD or NEW)
// touches, as a condition on RID_COLA_SOLICITUD.
struct Source {
    const char* table;
    const char* requests;
    // Whether a row takes part at all; for an update, also whether it changed
    // what the list shows (both rows are there). Null: always.
    const char* row;
    const char* update;
};

const Source kSources[] = {
    {"NM_TEBEN", "COD_EMPR = %1.COD_EMPR AND RMT_TEBE = %1.RMT_TEBE", nullptr, nullptr},
    {"NM_TEDEC", "COD_EMPR = %1.COD_EMPR AND CAS_CONT = %1.CAS_CONT", nullptr, nullptr},
    {"WF_NHTAR", "COD_EMPR = %1.COD_EMPR AND CAS_CONT = %1.CAS_CONT", "%1.RMT_CONT = 1", nullptr},
    // The requests whose case's first step names the employee: the list shows
    // the employee's name, and lists a request only while the employee is known.
    {"BI_EMPLE",
     "COD_EMPR = %1.COD_EMPR AND CAS_CONT IN (SELECT W.CAS_CONT FROM WF_NHTAR W WHERE W.COD_EMPR = %1.COD_EMPR"
     " AND W.COD_EMPL = %1.COD_EMPL AND W.RMT_CONT = 1)",
     nullptr,
     "OLD.COD_EMPR IS NOT NEW.COD_EMPR OR OLD.COD_EMPL IS NOT NEW.COD_EMPL OR OLD.NOM_EMPL IS NOT NEW.NOM_EMPL"
     " OR OLD.APE_EMPL IS NOT NEW.APE_EMPL"},
};

// The rows an event has: NEW for an insert, OLD for a delete, both for an update.
QStringList rowsOf(const QString& event)
{
    if (event == QLatin1String("INSERT"))
        return {QStringLiteral("NEW")};
    if (event == QLatin1String("DELETE"))
        return {QStringLiteral("OLD")};
    return {QStringLiteral("OLD"), QStringLiteral("NEW")};
}

// "(c(OLD)) OR (c(NEW))" for a condition of one row.
QString eitherRow(const char* condition, const QStringList& rows)
{
    QStringList parts;
    for (const QString& row : rows)
        parts << QLatin1Char('(') + QString::fromLatin1(condition).arg(row) + QLatin1Char(')');
    return parts.join(QStringLiteral(" OR "));
}

// Before a change, what the touched requests added goes (negated); after it,
// what they add comes. An update touches the requests of both rows.
QString trigger(const Source& source, const QString& timing, const QString& event)
{
    const QString table = QString::fromLatin1(source.table);
    const QStringList rows = rowsOf(event);
    QStringList when;
    if (source.row)
        when << eitherRow(source.row, rows);
    if (source.update && rows.size() == 2)
        when << QStringLiteral("(%1)").arg(QString::fromLatin1(source.update));
    const QString name = QStringLiteral("TG_%1_COLA_%2%3").arg(table, timing.left(1), event.left(1));
    const QString sign = timing == QLatin1String("BEFORE") ? QStringLiteral("-") : QString();
    return QStringLiteral("DROP TRIGGER IF EXISTS %1;\n"
                          "CREATE TRIGGER %1 %2 %3 ON %4%5\nBEGIN\n"
                          "    INSERT INTO NM_TECAM (COD_EMPR, RMT_TEBE, CAS_CONT, DIF_SOLI, DIF_TRAM, DIF_CORR)\n"
                          "    SELECT COD_EMPR, RMT_TEBE, CAS_CONT, %6DIF_SOLI, %6DIF_TRAM, %6DIF_CORR\n"
                          "      FROM RID_COLA_SOLICITUD WHERE %7;\nEND;\n")
        .arg(name, timing, event, table,
             when.isEmpty() ? QString() : QStringLiteral(" WHEN ") + when.join(QStringLiteral(" AND ")), sign,
             eitherRow(source.requests, rows));
}

} // namespace

QString SqliteListChangeTriggers()
{
    QString script;
    for (const Source& source : kSources)
        for (const char* timing : {"BEFORE", "AFTER"})
            for (const char* event : {"INSERT", "UPDATE", "DELETE"})
                script += trigger(source, QString::fromLatin1(timing), QString::fromLatin1(event));
    return script;
}

} // namespace rid
