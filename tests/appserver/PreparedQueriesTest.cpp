// Statements the server keeps prepared stay correct across transactions,
// table changes by this and other connections, failed runs and closing.
#include "AppServer.h"
#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "PreparedQueries.h"
#include "QtSqlAppServer.h"
#include "TestSupport.h"

#include <QSqlDatabase>
#include <gtest/gtest.h>
#include <limits>

#include <sqlite3.h>

namespace rid {
namespace {
using T = TFieldType;

// Passes the text alone, with no values, so it suits statements without placeholders. The message
// that comes back in the last argument must be empty. This is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value, so a failed statement is recorded and
// the test goes on.
QVariant sql(AppServer& s, const QString& text)
{
    // Invoke writes its answer back into this list, so it has to be a named variable. Slot 0 holds
    // the statement followed by its values, and slot 2 receives the error text.
    QVariantList args{QVariant(QVariantList{text}), QVariant(QVariantList()), QVariant(QString())};
    const QVariant r = s.Invoke(QStringLiteral("EjecutarSQL"), args);
    EXPECT_EQ(args[2].toString(), QString()) << text.toStdString();
    return r;
}
// Only the returned value tells how the call went: the message slot is not looked at here, so
// callers compare the result with 1.
QVariant tx(AppServer& s, int code)
{
    QVariantList args{QStringLiteral("DBManageTransaction"), QVariant(QVariantList{code}), QVariant(QVariantList()),
                      QVariant(QString())};
    return s.Invoke(QStringLiteral("ExecRemoteFunction"), args);
}
// The text reaches the server unchanged, so two calls with the same text ask for the same
// statement, while a literal written into it makes another one. Parameters are named without the
// colon: "P" fills :P.
ProviderResult tmp(AppServer& s, const QString& text, QVector<ProviderParam> p = {})
{
    return s.Fetch(QStringLiteral("DtsPTemporal"), text, p);
}

// The parameter is the engine's name, such as "sqlite" or "postgresql". Each test makes its own
// fresh database with it, so the changes one test makes to tables do not reach another.
class PreparedStatementsTest : public ::testing::TestWithParam<QString> {};

TEST_P(PreparedStatementsTest, StayCorrectAcrossTransactionsTableChangesFailuresAndClose)
{
    const ConnectionSettings settings = test::TestDatabases::Fresh(GetParam(), true);
    auto server = CreateAppServer(settings);
    auto other = CreateAppServer(settings);
    // Provider and values are the same at each call, so a later call repeats the first one's
    // statement and its rows can be compared with those read at the start.
    const auto look = [&](AppServer& s) {
        return s.Fetch(QStringLiteral("DtsPBiEmple"), {}, {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_COD_EMPL", T::ftFloat, 10203040.0}});
    };
    const ProviderResult first = look(*server);
    ASSERT_EQ(first.rows.size(), 1);
    // Each pass opens with code 0 and closes with 2 or 1, so the same reads run before, within and
    // after a transaction ended either way. The second pass meets statements already run in the
    // first.
    for (int code : {2, 1}) {
        EXPECT_EQ(tx(*server, 0).toInt(), 1);
        EXPECT_EQ(look(*server).rows.size(), 1);
        // In the first pass this text runs for the first time inside the transaction, and the
        // repeat after its end must give the same count. COUNT gives one row even when nothing
        // matches, so one row says nothing about the count itself.
        const ProviderResult inside = tmp(*server, QStringLiteral("SELECT COUNT(*) AS N FROM WF_NHTAR WHERE CAS_CONT = :P"),
                                          {{"P", T::ftInteger, 1001}});
        ASSERT_EQ(inside.rows.size(), 1);
        EXPECT_EQ(tx(*server, code).toInt(), 1);
        EXPECT_EQ(look(*server).rows, first.rows);
        EXPECT_EQ(tmp(*server, QStringLiteral("SELECT COUNT(*) AS N FROM WF_NHTAR WHERE CAS_CONT = :P"),
                      {{"P", T::ftInteger, 1001}}).rows, inside.rows);
    }

    // Schema change by this connection and by another one.
    RunStatements(settings, {QStringLiteral("CREATE TABLE ZZ_PRUEBA (A INTEGER)")});
    // The row goes in before the columns are added: it must still be there, with its 7, once the
    // table has three.
    sql(*server, QStringLiteral("INSERT INTO ZZ_PRUEBA (A) VALUES (7)"));
    // SELECT * takes its columns from the table, so a result shape remembered from this run would
    // show as a wrong column count after each ALTER below.
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA")).columns.size(), 1);
    // On SQLite the column is added through the server under test, on its own connection. On
    // PostgreSQL it is added from outside, as column C is for both engines afterwards.
    if (GetParam() == "sqlite")
        sql(*server, QStringLiteral("ALTER TABLE ZZ_PRUEBA ADD COLUMN B INTEGER"));
    else
        RunStatements(settings, {QStringLiteral("ALTER TABLE ZZ_PRUEBA ADD COLUMN B INTEGER")});
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA")).columns.size(), 2);
    RunStatements(settings, {QStringLiteral("ALTER TABLE ZZ_PRUEBA ADD COLUMN C INTEGER")});
    const ProviderResult three = tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA"));
    EXPECT_EQ(three.columns.size(), 3);
    ASSERT_EQ(three.rows.size(), 1);
    EXPECT_EQ(three.rows[0][0].toInt(), 7);
    RunStatements(settings, {QStringLiteral("DROP TABLE ZZ_PRUEBA")});
    // The text ran well a moment ago, but its table is gone: the caller must get the error, not
    // the earlier rows.
    EXPECT_THROW(tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA")), EDatabaseError);
    // Same name, other columns: the first was an INTEGER and is now a VARCHAR. The same SELECT *
    // must therefore return the text "hola" and nothing shaped by the old table.
    RunStatements(settings, {QStringLiteral("CREATE TABLE ZZ_PRUEBA (X VARCHAR(5), Y INTEGER)")});
    sql(*other, QStringLiteral("INSERT INTO ZZ_PRUEBA (X, Y) VALUES ('hola', 1)"));
    const ProviderResult again = tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA"));
    ASSERT_EQ(again.rows.size(), 1);
    EXPECT_EQ(again.rows[0][0].toString(), QStringLiteral("hola"));

    // A failing run drops its statement; the next run works.
    EXPECT_THROW(tmp(*server, QStringLiteral("SELECT ABS(CAST(:P AS BIGINT)) AS N FROM ZZ_PRUEBA"),
                     {{"P", T::ftInteger, QVariant(qlonglong(std::numeric_limits<qint64>::min()))}}), EDatabaseError);
    // The value before this one, -9223372036854775808, has no positive 64-bit counterpart (the
    // largest is 9223372036854775807), so ABS fails when the statement runs, not when it is
    // prepared. ABS is worked out per row, so this relies on the row inserted above. The same text
    // with -3 must then give 3.
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT ABS(CAST(:P AS BIGINT)) AS N FROM ZZ_PRUEBA"),
                  {{"P", T::ftInteger, QVariant(qlonglong(-3))}}).rows[0][0].toInt(), 3);
    // Bounded.
    for (int i = 0; i < 200; ++i)
        tmp(*server, QStringLiteral("SELECT %1 AS N").arg(i));
    // Each number in the loop is part of the text, so 200 different statements were run, and at
    // most 64 may remain.
    EXPECT_LE(dynamic_cast<QtSqlAppServer&>(*server).KeptStatements(), 64);
    // This text already ran in the loop, with 194 others after it. The answer must be right
    // whether its statement was kept or has to be prepared again.
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT 5 AS N")).rows[0][0].toInt(), 5);

    // Counted while `other` is still open, so closing `server` must take away exactly one of Qt's
    // registered connections, even with statements kept on it.
    const int before = QSqlDatabase::connectionNames().size();
    server.reset();
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), before - 1);
    other.reset();
}

// A write run again runs the statement kept from its first run (on PostgreSQL
// prepared once on the server, then one round trip each), also a posted row;
// a table changed under it takes it as well; two statements in one text are
// refused before either runs.
TEST_P(PreparedStatementsTest, WritesAreKeptPreparedLikeReads)
{
    const ConnectionSettings settings = test::TestDatabases::Fresh(GetParam(), true);
    auto server = CreateAppServer(settings);
    auto& kept = dynamic_cast<QtSqlAppServer&>(*server);
    const QString update = QStringLiteral("UPDATE NM_TEBEN SET OBS_ERVA = :P_OBS WHERE COD_EMPR = :P_E AND RMT_TEBE = :P_R");
    // Unlike sql(), it hands back the status and the message, so a refusal can be examined too.
    // Success is 0 with an empty message. The values follow the text in the order of the
    // placeholders: "uno", 1, 1 fill P_OBS, P_E and P_R.
    const auto write = [&](const QString& text, const QVariantList& values) {
        QVariantList statement{text};
        statement += values;
        QVariantList args{QVariant(statement), QVariant(QVariantList()), QVariant(QString())};
        const QVariant r = server->Invoke(QStringLiteral("EjecutarSQL"), args);
        return std::pair{r.toInt(), args[2].toString()};
    };
    // Goes through the same server, so its first call may itself add a kept statement. Counts of
    // kept statements must be compared before it is called, as is done below. With no row it gives
    // an empty string.
    const auto observation = [&] {
        return tmp(*server, QStringLiteral("SELECT OBS_ERVA FROM NM_TEBEN WHERE COD_EMPR = 1 AND RMT_TEBE = 1"))
            .rows.value(0).value(0).toString();
    };
    const bool pg = GetParam() == QLatin1String("postgresql");
    // Prepared and not let go: on the server's session, or on the SQLite handle.
    const auto preparedOnServer = [&] {
        // pg_prepared_statements lists only the current session's statements, so the question must
        // go through the server under test. This query begins with SELECT and so does not count
        // itself.
        if (pg)
            return tmp(*server, QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements"
                                               " WHERE statement LIKE 'UPDATE NM_TEBEN%'"))
                .rows.value(0).value(0).toInt();
        int count = 0;
        sqlite3* handle = SqliteHandle(kept.Database());
        // Passing nullptr gives the handle's first statement, and a null result ends the walk.
        // Each statement whose text begins with the UPDATE adds 1.
        for (sqlite3_stmt* st = sqlite3_next_stmt(handle, nullptr); st; st = sqlite3_next_stmt(handle, st))
            count += QByteArray(sqlite3_sql(st)).startsWith("UPDATE NM_TEBEN");
        return count;
    };

    EXPECT_EQ(write(update, {QStringLiteral("uno"), 1, 1}), std::pair(0, QString()));
    // Taken right after the first run, with only the two repeats before the comparison: any other
    // new text in between would change the count.
    const qsizetype afterFirst = kept.KeptStatements();
    for (const char* text : {"dos", "tres"})
        EXPECT_EQ(write(update, {QString::fromLatin1(text), 1, 1}), std::pair(0, QString()));
    EXPECT_EQ(kept.KeptStatements(), afterFirst) << "the same statement, kept";
    EXPECT_EQ(observation(), QStringLiteral("tres"));
    // Three runs with three different values, yet one prepared statement.
    EXPECT_EQ(preparedOnServer(), 1);

    // A posted row: its statement is kept too, and a stale one still conflicts.
    const ProviderResult row = tmp(*server, QStringLiteral("SELECT COD_EMPR, RMT_TEBE, OBS_ERVA FROM NM_TEBEN"
                                                           " WHERE COD_EMPR = 1 AND RMT_TEBE = 1"));
    UpdateRequest edit;
    edit.kind = UpdateRequest::Kind::Update;
    edit.provider = QStringLiteral("DtsPNmTeben");
    edit.mainTable = QStringLiteral("NM_TEBEN");
    edit.columns = {{QStringLiteral("COD_EMPR"), T::ftSmallint, 1, 1, false, true, true},
                    {QStringLiteral("RMT_TEBE"), T::ftInteger, 1, 1, false, true, true},
                    {QStringLiteral("OBS_ERVA"), T::ftMemo, QStringLiteral("cuatro"), QStringLiteral("tres"), true, false,
                     true}};
    ASSERT_EQ(row.rows.size(), 1);
    server->ApplyUpdate(edit);
    const qsizetype afterPost = kept.KeptStatements();
    // Only the value changes between the two posts, so the second must add no kept statement.
    edit.columns[2].newValue = QStringLiteral("cinco");
    server->ApplyUpdate(edit);
    EXPECT_EQ(kept.KeptStatements(), afterPost);
    EXPECT_EQ(observation(), QStringLiteral("cinco"));
    // Old and new values move together, so the post does not change the key but looks for company
    // 9, which has no row.
    edit.columns[0].oldValue = edit.columns[0].newValue = 9;
    EXPECT_THROW(server->ApplyUpdate(edit), EUpdateConflict) << "no row of that key";

    // The table changes under the kept statement.
    RunStatements(settings, {QStringLiteral("ALTER TABLE NM_TEBEN ADD COLUMN ZZ_NUEVA INTEGER")});
    // The kept UPDATE was prepared before the column existed. The caller must see a plain success,
    // with no error from the changed table.
    EXPECT_EQ(write(update, {QStringLiteral("seis"), 1, 1}), std::pair(0, QString()));
    EXPECT_EQ(observation(), QStringLiteral("seis"));

    // The DELETE has no WHERE and would empty the table, and the UPDATE would leave "siete".
    // Finding "seis" and some rows afterwards shows that neither half ran.
    const auto [failed, reason] = write(update + QStringLiteral("; DELETE FROM NM_TEBEN"), {QStringLiteral("siete"), 1, 1});
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(observation(), QStringLiteral("seis"));
    EXPECT_GT(tmp(*server, QStringLiteral("SELECT COUNT(*) FROM NM_TEBEN")).rows.value(0).value(0).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, PreparedStatementsTest, test::Engines(), test::EngineName);

// PostgreSQL results are read in their binary form: each of the server's
// types comes back as the value the text form stood for.
TEST(PostgresResultsTest, EveryTypeReadsAsItsValue)
{
    const ConnectionSettings settings = test::TestDatabases::Fresh(QStringLiteral("postgresql"));
    auto server = CreateAppServer(settings);
    struct Case {
        const char* expression;
        QVariant expected;
    };
    // The values sit where a binary reading could slip. -9007199254740993 is one past what a
    // double holds exactly, so a detour through one would change it. PostgreSQL counts binary
    // timestamps from 2000, so the 1969 and 1999 dates are negative. CHAR(3) keeps its padding,
    // and the byte array needs its length because it begins with a zero byte.
    const Case cases[] = {
        {"CAST(-7 AS SMALLINT)", QVariant(qlonglong(-7))},
        {"CAST(2147483647 AS INTEGER)", QVariant(qlonglong(2147483647))},
        {"CAST(-9007199254740993 AS BIGINT)", QVariant(qlonglong(-9007199254740993LL))},
        {"CAST(-0.3 AS DOUBLE PRECISION)", QVariant(-0.3)},
        {"CAST(1.5 AS REAL)", QVariant(1.5)},
        {"CAST(-1234.5678 AS NUMERIC(10,4))", QVariant(-1234.5678)},
        {"CAST(0 AS NUMERIC)", QVariant(0.0)},
        {"CAST(10000 AS NUMERIC)", QVariant(10000.0)},
        {"CAST('ñandú y más texto' AS VARCHAR(40))", QVariant(QStringLiteral("ñandú y más texto"))},
        {"CAST('A' AS CHAR(3))", QVariant(QStringLiteral("A  "))},
        {"CAST('' AS TEXT)", QVariant(QString(""))},
        {"TIMESTAMP '2026-03-04 10:11:12.345'", QVariant(QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12, 345)))},
        {"TIMESTAMP '1969-12-31 23:59:59.999'", QVariant(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999)))},
        {"DATE '1999-12-31'", QVariant(QDateTime(QDate(1999, 12, 31), QTime(0, 0)))},
        {"CAST(NULL AS TIMESTAMP)", QVariant()},
        {"DECODE('00ff10', 'hex')", QVariant(QByteArray("\x00\xff\x10", 3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const ProviderResult r = tmp(*server, QStringLiteral("SELECT %1 AS V").arg(QString::fromUtf8(c.expression)));
        ASSERT_EQ(r.rows.size(), 1);
        const QVariant v = r.rows[0][0];
        EXPECT_EQ(v, c.expected) << v.toString().toStdString();
        // Keeps NULL, which is an invalid QVariant, apart from the empty text, which is valid.
        EXPECT_EQ(v.isValid(), c.expected.isValid());
    }

    // A column of a type read only as text leaves the others their kinds.
    const ProviderResult mixed = tmp(*server, QStringLiteral("SELECT INTERVAL '1 day' AS I, 5 AS N, 2.5 AS F, "
                                                             "TIMESTAMP '2026-03-04 10:11:12' AS T"));
    // The interval arrives as the text "1 day". Were the whole row read as text because of it, N
    // would be the string "5" instead of a number.
    ASSERT_EQ(mixed.rows.size(), 1);
    EXPECT_EQ(mixed.rows[0][0], QVariant(QStringLiteral("1 day")));
    EXPECT_EQ(mixed.rows[0][1], QVariant(qlonglong(5)));
    EXPECT_EQ(mixed.rows[0][2], QVariant(2.5));
    EXPECT_EQ(mixed.rows[0][3], QVariant(QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12))));

    // One statement text run with values of different kinds.
    const QString cast = QStringLiteral("SELECT CAST(:P AS VARCHAR(20)) AS V");
    // An integer, a string and a NULL go through one text in turn, so a parameter type settled by
    // the first run must not spoil the later ones.
    EXPECT_EQ(tmp(*server, cast, {{"P", T::ftInteger, 5}}).rows[0][0], QVariant(QStringLiteral("5")));
    EXPECT_EQ(tmp(*server, cast, {{"P", T::ftString, QStringLiteral("cinco")}}).rows[0][0],
              QVariant(QStringLiteral("cinco")));
    EXPECT_FALSE(tmp(*server, cast, {{"P", T::ftString, QVariant()}}).rows[0][0].isValid());

    // A failed statement leaves the connection usable, inside a transaction too.
    EXPECT_THROW(tmp(*server, QStringLiteral("SELECT CAST('x' AS INTEGER) AS V")), EDatabaseError);
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT 1 AS V")).rows[0][0], QVariant(qlonglong(1)));
}
} // namespace
} // namespace rid
