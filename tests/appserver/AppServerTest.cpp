// The application server on each engine: providers, EjecutarSQL, server
// transactions and posted rows, against the demo data set.
#include "AppServer.h"
#include "Exceptions.h"
#include "ListStatement.h"
#include "ScopedConnection.h"
#include "ScopedTransaction.h"
#include "TestSupport.h"
#include "UserAction.h"
#include "WaitHeartbeat.h"

#include <QDateTime>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace rid {
namespace {

// Compared whole with the message of a refused edit, so a change of wording in the server has to
// be made here too.
const QString kStale = QStringLiteral(
    "El registro fue modificado o eliminado por otro usuario. Actualice los datos e intente de nuevo.");

using test::kListStatement;

// Has thirteen parameters, filled by position: insertWfValues must list its values in the order in
// which the VALUES clause names them.
const QString kInsertWf = QStringLiteral(
    "INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR,   CAS_CONT, RMT_CONT, PAD_CONT, COD_FLUJ,   "
    "COD_PROC, COD_RESP, COD_EMPL, FEC_REGI,  COD_ESTA )      VALUES (:P_ACT_USUA, :P_ACT_HORA, :P_ACT_ESTA, "
    ":P_COD_EMPR,   :P_CAS_CONT, :P_RMT_CONT, :P_PAD_CONT, :P_COD_FLUJ,   :P_COD_PROC, :P_COD_RESP, :P_COD_EMPL, "
    ":P_FEC_REGI,  :P_COD_ESTA)");

// Has eight parameters; the test of a wrong value count looks for that 8 in the error text.
const QString kUpdateFamil = QStringLiteral(
    "UPDATE BI_FAMIL    SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA,        ACT_ESTA = :P_ACT_ESTA, "
    "LOC_FAMI = :P_LOC_FAMI,        CAS_CONT = :P_CAS_CONT WHERE COD_EMPR = :P_COD_EMPR   AND COD_EMPL = "
    ":P_COD_EMPL   AND COD_FAMI = :P_COD_FAMI ");

using T = TFieldType;

// Compares without case because PostgreSQL folds unquoted names to lower case while the tests
// write them in capitals. A missing column records a failure and gives -1, and the test goes on.
int column(const ProviderResult& r, const QString& name)
{
    for (int i = 0; i < r.columns.size(); ++i)
        if (r.columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    ADD_FAILURE() << "no column " << name.toStdString();
    return -1;
}

// A missing column or a row past the end gives an invalid QVariant instead of an index out of
// range. A null field looks the same, and a missing row records no failure here, so callers check
// the row count or compare with a value that an empty variant does not give.
QVariant value(const ProviderResult& r, int row, const QString& name)
{
    const int c = column(r, name);
    return c < 0 || row >= r.rows.size() ? QVariant() : r.rows[row][c];
}

// Calls EjecutarSQL with the statement and its values in one list. The result is 0 when it went
// through and 1 when it failed; the server writes the reason into the third argument, which starts
// empty and is copied out after the call.
QVariant invokeSql(AppServer& server, const QVariantList& statement, QString* error = nullptr)
{
    QVariantList args{QVariant(statement), QVariant(QVariantList()), QVariant(QString())};
    const QVariant result = server.Invoke(QStringLiteral("EjecutarSQL"), args);
    if (error)
        *error = args[2].toString();
    return result;
}

// Sends a transaction code: 0 begins, 1 commits, 2 undoes. A begin or commit that works gives a
// value other than 0. The code is a QVariant so that tests can send it as an int or as a byte.
QVariant transaction(AppServer& server, QVariant code)
{
    QVariantList args{QStringLiteral("DBManageTransaction"), QVariant(QVariantList{code}), QVariant(QVariantList()),
                      QVariant(QString())};
    return server.Invoke(QStringLiteral("ExecRemoteFunction"), args);
}

// The statement followed by its thirteen values. The second time is 3 ms after the first, so that
// swapped columns or lost milliseconds show up when the row is read back.
QVariantList insertWfValues(int caseNo, int step, const QDateTime& when)
{
    return {kInsertWf, QStringLiteral("RRHH01"), when, QStringLiteral("A"), 1, caseNo, step, step,
            QVariant::fromValue<quint16>(800), step, 79100200.0, 10203040.0, when.addMSecs(3), step};
}

// The steps of one case in order, so that row 0 is the first step and a step inserted as number 2
// comes at row 1.
ProviderResult steps(AppServer& server, int caseNo)
{
    return server.Fetch(QStringLiteral("DtsPWfNhtar"), {}, {{QStringLiteral("P_CAS_CONT"), T::ftInteger, caseNo}});
}

// Finds a request by company and sequence, which is not its case number: request 1/1 belongs to
// case 1001. Selecting all columns gives editOf the whole row as read.
ProviderResult request(AppServer& server, int company, int sequence)
{
    return server.Fetch(QStringLiteral("DtsPTemporal"),
                        QStringLiteral("SELECT * FROM NM_TEBEN WHERE COD_EMPR = :P_COD_EMPR AND RMT_TEBE = :P_RMT_TEBE"),
                        {{QStringLiteral("P_COD_EMPR"), T::ftSmallint, company},
                         {QStringLiteral("P_RMT_TEBE"), T::ftInteger, sequence}});
}

// The posted row as the client dataset sends it: every fetched column, with
// the given changes.
UpdateRequest editOf(const ProviderResult& fetched, int row, const QString& table,
                     const QList<QPair<QString, QVariant>>& changes, const QStringList& keys = {})
{
    // Starts from an edit that changes nothing, with old and new value equal in each column, then
    // overrides the columns named in changes. Names are matched in capitals, and a change for a
    // column that was not fetched is dropped silently. With keys given, the server finds the row
    // by them; with none, by the values as read. The caller makes sure that the row exists.
    UpdateRequest u{UpdateRequest::Kind::Update, QStringLiteral("DtsPNmTeben"), table, {}};
    for (int c = 0; c < fetched.columns.size(); ++c) {
        const QString name = fetched.columns[c].toUpper();
        const QVariant old = fetched.rows[row][c];
        UpdateColumn col{name, name == QLatin1String("OBS_ERVA") ? T::ftMemo : T::ftUnknown, old, old, false,
                         keys.contains(name), true};
        for (const auto& [n, v] : changes)
            if (n == name) {
                col.newValue = v;
                col.modified = true;
            }
        u.columns.push_back(col);
    }
    return u;
}

// The parameter is the engine's name. A test starts on a fresh demo database, so rows it writes do
// not reach the next one; the settings are kept so that a test can open a second server, with its
// own connection, on the same data.
class AppServerTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        settings = test::TestDatabases::Fresh(GetParam(), true);
        server = CreateAppServer(settings);
    }
    ConnectionSettings settings;
    std::unique_ptr<AppServer> server;
};

// One provider call and what it must give: the column names in their order and the number of rows
// in the demo data.
struct ProviderCase {
    const char* provider;
    QVector<ProviderParam> params;
    QStringList columns;
    int rows;
};

// Walks the providers by name, then looks closer at typed values, nulls and order. A case with 0
// rows still counts, since its columns must come back even when there is no data.
TEST_P(AppServerTest, ProvidersReturnTheirColumnsWithTypedParameters)
{
    const QVector<ProviderCase> cases = {
        {"DtsPGnEmpre", {{"P_COD_EMPR", T::ftSmallint, 1}}, {"BMP_REPO", "INI_EMPR", "NOM_EMPR", "NIT_EMPR"}, 1},
        {"DtsPGnWebse", {{"P_COD_EMPR", T::ftSmallint, 2}}, {"RUT_CONT", "WES_URLU"}, 1},
        {"DtsPNmParfs", {{"P_COD_EMPR", T::ftSmallint, 1}}, {"COD_CONC"}, 1},
        {"DtsPNmConce", {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_COD_CONC", T::ftSmallint, 121}}, {"NOM_CONC"}, 1},
        {"DtsPBiFamil",
         {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_COD_EMPL", T::ftFloat, 10203040.0}, {"P_COD_FAMI", T::ftFloat, 1023456789.0}},
         {"NOM_FAMI", "APE_FAMI", "FEC_NACI"}, 1},
        // Values arriving as text are bound with the declared type.
        {"DtsPBiEmple", {{"P_COD_EMPR", T::ftSmallint, QStringLiteral("1")}, {"P_COD_EMPL", T::ftFloat, QStringLiteral("10203040")}},
         {"NOM_EMPL", "APE_EMPL", "FEC_NACI"}, 1},
        {"DtsPGnLogfi",
         {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_COD_EMPL", T::ftInteger, 10203040}, {"P_RMT_REGI", T::ftInteger, 1001},
          {"P_COD_PROG", T::ftString, QStringLiteral("ZNmBensf")}},
         {"LOG_IDFL", "LOG_USCO"}, 1},
        {"DtsPWfNhtar", {{"P_CAS_CONT", T::ftInteger, 1009}}, {"CAS_CONT", "COD_RESP", "COD_FLUJ"}, 2},
        {"DtsPGnUsuari", {{"P_COD_USUA", T::ftString, QStringLiteral("RRHH01")}}, {"COD_EMPL", "USU_WIND"}, 1},
        {"DtsPNmBensf",
         {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_NRO_CONT", T::ftString, QStringLiteral("1001")},
          {"P_COD_EMPL", T::ftFloat, 10203040.0}, {"P_COD_FAMI", T::ftFloat, 1023456790.0}, {"P_COD_CONC", T::ftSmallint, 120}},
         {"ACT_USUA", "ACT_HORA", "ACT_ESTA", "IND_INAC", "FEC_NOVE", "FEC_FINA", "FEC_NOVS", "TIP_APLI", "COD_EMPR",
          "COD_EMPL", "NRO_CONT", "COD_FAMI", "COD_CONC"},
         1},
        {"DtsPNmBensfI", {},
         {"ACT_USUA", "ACT_HORA", "ACT_ESTA", "COD_EMPR", "COD_EMPL", "NRO_CONT", "TIP_APLI", "FEC_FALE", "FEC_FALF",
          "IND_INAC", "FEC_NOVE", "FEC_FINA", "FEC_NOVS", "COD_FAMI", "COD_CONC"},
         0},
        // Case 1009's two steps, each with its responsible's name.
        {"DtsPWfNhtarH", {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_CAS_CONT", T::ftInteger, 1009}},
         {"RMT_CONT", "COD_ESTA", "COD_RESP", "NOM_EMPL", "APE_EMPL", "ACT_USUA", "FEC_REGI", "ACT_HORA"}, 2},
        {"DtsPNmTedecP", {{"P_COD_EMPR", T::ftSmallint, 1}}, {"CAS_CONT", "IND_CORR", "NUM_INTE", "ERR_CORR", "FEC_CORR"}, 0},
        {"DtsPNmVarig", {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_COD_VARI", T::ftString, QStringLiteral("NOM_MAIL")}}, {"NOM_VARI"}, 1},
        {"DtsPGnInfno",
         {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_COD_PROG", T::ftString, QStringLiteral("ZNmTeben")},
          {"P_TIP_MAIL", T::ftString, QStringLiteral("RZ")}},
         {"COD_EMPR", "COD_PROG", "ASU_NTOM", "CUE_RPOM", "COR_EMPL", "TIP_MAIL"}, 1},
    };
    for (const ProviderCase& c : cases) {
        SCOPED_TRACE(c.provider);
        // A provider with its own statement must not run the text it is sent; "ignored" is not
        // valid SQL and would fail if it did.
        const ProviderResult r = server->Fetch(QString::fromLatin1(c.provider), QStringLiteral("ignored"), c.params);
        // Asserted, not just expected, because the loop below indexes the returned columns by the
        // expected count.
        ASSERT_EQ(r.columns.size(), c.columns.size());
        for (int i = 0; i < c.columns.size(); ++i)
            EXPECT_EQ(r.columns[i].toUpper(), c.columns[i]);
        EXPECT_EQ(r.rows.size(), c.rows);
    }

    // The dates and numbers are read back as typed values, so that a provider returning the right
    // names with unconverted text is noticed.
    const ProviderResult emple = server->Fetch(
        QStringLiteral("DtsPBiEmple"), {}, {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_COD_EMPL", T::ftFloat, 10203040.0}});
    EXPECT_EQ(value(emple, 0, "NOM_EMPL").toString(), QStringLiteral("CARLOS ANDRES"));
    EXPECT_EQ(value(emple, 0, "FEC_NACI").toDateTime(), QDateTime(QDate(1985, 5, 5), QTime(0, 0)));
    const ProviderResult webse = server->Fetch(QStringLiteral("DtsPGnWebse"), {}, {{"P_COD_EMPR", T::ftSmallint, 2}});
    EXPECT_FALSE(value(webse, 0, "WES_URLU").isValid()) << "null comes back as an invalid value";
    EXPECT_EQ(value(steps(*server, 1009), 0, "COD_RESP").toDouble(), 79100300.0) << "first step first";

    // The list: one row per request with a first step whose employee exists,
    // with its owed mail's mark.
    const ProviderResult list = server->Fetch(QStringLiteral("DtsPNmTeben"), kListStatement, {});
    // Both numbers belong to the demo data and the list statement together: a request added to the
    // data or a column added to the statement changes them.
    EXPECT_EQ(list.columns.size(), 23);
    EXPECT_EQ(list.rows.size(), 15);

    // An unknown provider must throw rather than give an empty result, which a caller could take
    // for "no rows".
    EXPECT_THROW(server->Fetch(QStringLiteral("DtsPNoExiste"), {}, {}), EDatabaseError);
}

// DtsPTemporal is the provider that does run the statement sent by the client, with parameters
// bound by name. The first query sends the user code in lower case and relies on UPPER on both
// sides to find the row.
TEST_P(AppServerTest, TemporalRunsTheClientStatementWithItsParameters)
{
    const ProviderResult user = server->Fetch(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral(" SELECT NOM_USUA, USU_MBOX, PAS_MBOX  FROM GN_USUAR  WHERE (UPPER (COD_USUA) = UPPER (:P_COD_USUA)) "),
        {{"P_COD_USUA", T::ftString, QStringLiteral("rrhh01")}});
    ASSERT_EQ(user.rows.size(), 1);
    EXPECT_EQ(value(user, 0, "USU_MBOX").toString(), QStringLiteral("rrhh01@demo.local"));

    const ProviderResult mail = server->Fetch(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral(" SELECT BOX_MAIL  FROM BI_EMPLE  WHERE (COD_EMPR = :P_COD_EMPR) AND        (COD_EMPL = :P_COD_EMPL) "),
        {{"P_COD_EMPR", T::ftSmallint, 2}, {"P_COD_EMPL", T::ftFloat, 71222333.0}});
    ASSERT_EQ(mail.rows.size(), 1);
    EXPECT_EQ(value(mail, 0, "BOX_MAIL").toString(), QStringLiteral("andres.restrepo@demo.local"));

    // Upper-casing folds letters beyond ASCII on both engines.
    const ProviderResult byName = server->Fetch(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("SELECT COD_EMPL FROM BI_EMPLE WHERE UPPER(APE_EMPL) = UPPER(:P_APE)"),
        {{"P_APE", T::ftString, QStringLiteral("hoyos peña")}});
    // SQLite's built-in UPPER folds ASCII letters only and would leave the "ñ" of "peña" as it is,
    // so this row is found there only if the connection brings its own folding.
    ASSERT_EQ(byName.rows.size(), 1);
    EXPECT_EQ(value(byName, 0, "COD_EMPL").toDouble(), 79100300.0);

    EXPECT_THROW(server->Fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT * FROM NO_TABLA"), {}), EDatabaseError);
}

// EjecutarSQL reports a failed statement through its result and error text, not by throwing; an
// unknown function name, at the end, does throw.
TEST_P(AppServerTest, EjecutarSqlBindsValuesAndReportsFailures)
{
    // The 456 ms are there on purpose: a time cut to whole seconds on its way in or out would no
    // longer compare equal.
    const QDateTime when(QDate(2026, 3, 4), QTime(10, 20, 30, 456));
    QString error;
    EXPECT_EQ(invokeSql(*server, insertWfValues(1001, 2, when), &error), QVariant(0)) << error.toStdString();
    const ProviderResult wf = steps(*server, 1001);
    // Case 1001 starts with one step, so the insert of step 2 makes two.
    ASSERT_EQ(wf.rows.size(), 2);
    // 800 went in as an unsigned 16-bit value, a variant type that the binding has to accept as a
    // number.
    EXPECT_EQ(value(wf, 1, "COD_FLUJ").toInt(), 800);
    const ProviderResult wfAll = server->Fetch(
        QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT ACT_HORA, FEC_REGI FROM WF_NHTAR WHERE CAS_CONT = :P_C AND RMT_CONT = 2"),
        {{"P_C", T::ftInteger, 1001}});
    EXPECT_EQ(value(wfAll, 0, "ACT_HORA").toDateTime(), when);
    EXPECT_EQ(value(wfAll, 0, "FEC_REGI").toDateTime(), when.addMSecs(3));

    // The same step again breaks the key: result 1 and the database's reason.
    EXPECT_EQ(invokeSql(*server, insertWfValues(1001, 2, when), &error), QVariant(1));
    EXPECT_FALSE(error.trimmed().isEmpty());

    // A value count that does not match the parameters is a failure too.
    EXPECT_EQ(invokeSql(*server, {kUpdateFamil, QStringLiteral("RRHH01")}, &error), QVariant(1));
    // One value was sent for eight parameters; the message must name the expected count.
    EXPECT_TRUE(error.contains(QStringLiteral("8"))) << error.toStdString();

    EXPECT_EQ(invokeSql(*server, {kUpdateFamil, QStringLiteral("RRHH01"), when, QStringLiteral("M"), 3, 1002, 1,
                                  10203040.0, 1023456790.0}, &error),
              QVariant(0))
        << error.toStdString();

    // Quotes and statement text inside a value stay data; ':P_' inside a literal is no parameter.
    const QString hostile = QStringLiteral("O'Brien dijo \"sí\" '; DROP TABLE NM_TEBEN; --");
    // Three values for three parameters. If the ':P_X' inside the literal were taken for one, the
    // count would be four and the call would fail.
    EXPECT_EQ(invokeSql(*server, {QStringLiteral("UPDATE NM_TEBEN SET OBS_ERVA = :P_OBS_ERVA, ACT_USUA = ':P_X' "
                                                 "WHERE COD_EMPR = :P_COD_EMPR AND RMT_TEBE = :P_RMT_TEBE"),
                                  hostile, 1, 2}, &error),
              QVariant(0))
        << error.toStdString();
    const ProviderResult row = request(*server, 1, 2);
    EXPECT_EQ(value(row, 0, "OBS_ERVA").toString(), hostile);
    EXPECT_EQ(value(row, 0, "ACT_USUA").toString().trimmed(), QStringLiteral(":P_X"));
    // The list still has its 15 rows, so the DROP TABLE inside the value was stored and not run.
    EXPECT_EQ(server->Fetch(QStringLiteral("DtsPNmTeben"), kListStatement, {}).rows.size(), 15);

    QVariantList args;
    EXPECT_THROW(server->Invoke(QStringLiteral("NoExiste"), args), EDatabaseError);
}

// A statement through EjecutarSQL and a posted row through ApplyUpdate must share one connection;
// otherwise an undo would take back one and leave the other.
TEST_P(AppServerTest, TransactionsUndoOrKeepEverythingOnTheOneConnection)
{
    // Builds an insert of a beneficiary row for the given family code. FEC_FALE is an invalid
    // QVariant, which posts a null.
    const auto bensfInsert = [](double family) {
        UpdateRequest u{UpdateRequest::Kind::Insert, QStringLiteral("DtsPNmBensfI"), QStringLiteral("NM_BENSF"), {}};
        const QList<QPair<QString, QVariant>> values = {
            {"ACT_USUA", QStringLiteral("RRHH01")}, {"ACT_HORA", QDateTime::currentDateTime()}, {"ACT_ESTA", QStringLiteral("A")},
            {"COD_EMPR", 1}, {"COD_EMPL", 10203040.0}, {"NRO_CONT", QStringLiteral("1001")}, {"COD_FAMI", family},
            {"COD_CONC", 120}, {"IND_INAC", QStringLiteral("N")}, {"FEC_FALE", QVariant()}};
        // An inserted row has no old values, and its columns are all marked as modified so that
        // they reach the statement.
        for (const auto& [n, v] : values)
            u.columns.push_back(UpdateColumn{n, T::ftUnknown, v, {}, true, false, true});
        return u;
    };
    // Takes both counts in one statement, which gives one row with the columns W and B.
    const auto counts = [](AppServer& s) {
        const ProviderResult r = s.Fetch(QStringLiteral("DtsPTemporal"),
                                         QStringLiteral("SELECT (SELECT COUNT(*) FROM WF_NHTAR) AS W, (SELECT COUNT(*) FROM NM_BENSF) AS B"), {});
        return qMakePair(value(r, 0, "W").toInt(), value(r, 0, "B").toInt());
    };
    const auto before = counts(*server);

    // Undo: the code arrives as a byte, as the module sends it.
    transaction(*server, QVariant::fromValue<quint8>(0));
    EXPECT_EQ(invokeSql(*server, insertWfValues(1001, 2, QDateTime::currentDateTime())), QVariant(0));
    server->ApplyUpdate(bensfInsert(1023456789.0));
    EXPECT_EQ(counts(*server), qMakePair(before.first + 1, before.second + 1)) << "visible inside the transaction";
    transaction(*server, QVariant::fromValue<quint8>(2));
    // Both counts must be back to their start, which shows that the undo reached the posted row as
    // well as the statement.
    EXPECT_EQ(counts(*server), before);

    // Keep: both writes survive and another connection sees them.
    transaction(*server, 0);
    EXPECT_EQ(invokeSql(*server, insertWfValues(1001, 2, QDateTime::currentDateTime())), QVariant(0));
    server->ApplyUpdate(bensfInsert(1023456789.0));
    // The result of a commit matters: 0 would mean that nothing was kept.
    EXPECT_NE(transaction(*server, QVariant::fromValue<quint8>(1)).toInt(), 0);
    // A second server has its own connection and so sees only what was committed, unlike the count
    // taken earlier inside the transaction.
    const auto other = CreateAppServer(settings);
    EXPECT_EQ(counts(*other), qMakePair(before.first + 1, before.second + 1));

    // Committing with no transaction open reports 0.
    EXPECT_EQ(transaction(*server, 1).toInt(), 0);

    // A statement that fails inside the transaction: PostgreSQL then refuses
    // the commit (0 and its reason, nothing kept); SQLite keeps the rest.
    const auto kept = counts(*server);
    transaction(*server, 0);
    EXPECT_EQ(invokeSql(*server, insertWfValues(1002, 2, QDateTime::currentDateTime())), QVariant(0));
    // The same key a second time, so that exactly one statement fails while the transaction is
    // open.
    EXPECT_EQ(invokeSql(*server, insertWfValues(1002, 2, QDateTime::currentDateTime())), QVariant(1));
    // Written out instead of using transaction(), because the reason for a refused commit comes
    // back in the fourth argument.
    QVariantList commit{QStringLiteral("DBManageTransaction"), QVariant(QVariantList{1}), QVariant(QVariantList()),
                        QVariant(QString())};
    const int committed = server->Invoke(QStringLiteral("ExecRemoteFunction"), commit).toInt();
    // PostgreSQL marks the whole transaction as failed after one bad statement, while SQLite takes
    // back just that statement.
    if (GetParam() == QLatin1String("postgresql")) {
        EXPECT_EQ(committed, 0);
        EXPECT_FALSE(commit[3].toString().isEmpty());
        EXPECT_EQ(counts(*server), kept);
    } else {
        EXPECT_NE(committed, 0);
        // Two inserts were tried and the first one stays, hence one more than before.
        EXPECT_EQ(counts(*server).first, kept.first + 1);
    }
}

// Covers the two ways a posted row finds its target, by key columns and by the values as read, and
// then the refusal when those values no longer hold.
TEST_P(AppServerTest, PostedRowsReachTheTableAndStaleOnesFail)
{
    // By the key: the beneficiary row of request 1002, company sent only to locate it.
    const ProviderResult bensf = server->Fetch(
        QStringLiteral("DtsPNmBensf"), {},
        {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_NRO_CONT", T::ftString, QStringLiteral("1001")},
         {"P_COD_EMPL", T::ftFloat, 10203040.0}, {"P_COD_FAMI", T::ftFloat, 1023456790.0}, {"P_COD_CONC", T::ftSmallint, 120}});
    // editOf reads row 0 without checking, so the test must stop here if the row is missing.
    ASSERT_EQ(bensf.rows.size(), 1);
    const QDateTime now(QDate(2026, 3, 5), QTime(8, 9, 10, 11));
    // Four columns are marked as keys, so the row is found by them and not by comparing the other
    // values.
    server->ApplyUpdate(editOf(bensf, 0, QStringLiteral("NM_BENSF"),
                               {{"IND_INAC", QStringLiteral("C")}, {"ACT_HORA", now}, {"ACT_ESTA", QStringLiteral("M")}},
                               {"COD_EMPR", "COD_EMPL", "NRO_CONT", "COD_FAMI"}));
    const ProviderResult bensfAfter = server->Fetch(
        QStringLiteral("DtsPNmBensf"), {},
        {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_NRO_CONT", T::ftString, QStringLiteral("1001")},
         {"P_COD_EMPL", T::ftFloat, 10203040.0}, {"P_COD_FAMI", T::ftFloat, 1023456790.0}, {"P_COD_CONC", T::ftSmallint, 120}});
    EXPECT_EQ(value(bensfAfter, 0, "IND_INAC").toString(), QStringLiteral("C"));
    EXPECT_EQ(value(bensfAfter, 0, "ACT_HORA").toDateTime(), now);

    // Without a key: by the values as read (the memo is not compared), joined columns ignored.
    ProviderResult list = server->Fetch(QStringLiteral("DtsPNmTeben"), kListStatement, {});
    // Searches by case number, so that the test does not depend on the list's order; -1 stands for
    // not found and stops the test below.
    int row = -1;
    for (int i = 0; i < list.rows.size(); ++i)
        if (value(list, i, "CAS_CONT").toInt() == 1001)
            row = i;
    ASSERT_GE(row, 0);
    // No keys are passed, so the row is located by its old values. The list also carries columns
    // joined from other tables, which must not end up in the update of NM_TEBEN.
    server->ApplyUpdate(editOf(list, row, QStringLiteral("NM_TEBEN"),
                               {{"EST_SOLI", QStringLiteral("A")}, {"OBS_ERVA", QStringLiteral("Aprobada")}}));
    EXPECT_EQ(value(request(*server, 1, 1), 0, "EST_SOLI").toString(), QStringLiteral("A"));

    // Stale: read, then another connection changes the row; the edit fails and changes nothing.
    const ProviderResult read = request(*server, 1, 3);
    // A separate server, because the change has to come from another connection.
    const auto other = CreateAppServer(settings);
    // Changes FEC_FINA, which the later edit does not touch. The edit must fail all the same,
    // since it compares the columns as read and not just those it writes.
    EXPECT_EQ(invokeSql(*other, {QStringLiteral("UPDATE NM_TEBEN SET FEC_FINA = :P_FEC_FINA WHERE COD_EMPR = :P_E AND RMT_TEBE = :P_R"),
                                 QDateTime(QDate(2026, 4, 30), QTime(0, 0)), 1, 3}),
              QVariant(0));
    try {
        server->ApplyUpdate(editOf(read, 0, QStringLiteral("NM_TEBEN"), {{"EST_SOLI", QStringLiteral("R")}}));
        ADD_FAILURE() << "the stale edit went through";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), kStale);
    }
    // The state is still "T" and not the "R" of the refused edit.
    EXPECT_EQ(value(request(*server, 1, 3), 0, "EST_SOLI").toString(), QStringLiteral("T"));
}

// Checks the guard object in its three cases: left without a commit, committed, and begun while
// another one is open.
TEST_P(AppServerTest, AScopedTransactionKeepsItsWorkOnlyWhenCommitted)
{
    const auto stepCount = [&] { return steps(*server, 1001).rows.size(); };
    const qsizetype before = stepCount();
    ServerTransactionControl control(*server);
    {
        // The inner braces matter: the undo happens when this object is destroyed at their end,
        // before the count below.
        ScopedTransaction left(control);
        ASSERT_EQ(invokeSql(*server, insertWfValues(1001, 2, QDateTime::currentDateTime())), QVariant(0));
    }
    EXPECT_EQ(stepCount(), before) << "left without commit: undone";
    {
        ScopedTransaction kept(control);
        ASSERT_EQ(invokeSql(*server, insertWfValues(1001, 2, QDateTime::currentDateTime())), QVariant(0));
        EXPECT_TRUE(kept.commit()) << kept.Error().toStdString();
    }
    EXPECT_EQ(stepCount(), before + 1);
    // A second transaction at once is refused with its reason, and the first goes on.
    ScopedTransaction open(control);
    try {
        // The constructor throws, so this object never exists and no destructor of its own can
        // undo the transaction already open.
        ScopedTransaction second(control);
        ADD_FAILURE() << "a second transaction began";
    } catch (const EDatabaseError& e) {
        EXPECT_FALSE(e.Message().isEmpty());
    }
    // The first transaction can still commit, so the refused second one has not ended it.
    EXPECT_TRUE(open.commit());
}

// A database wait's variable (nullptr: unset) for the servers made while it lives.
class WaitSetting {
public:
    // Sets the variable, or removes it for nullptr. It must be built before CreateAppServer for
    // that server to take the value; the fixture's own server, made in SetUp, came earlier. The
    // name is kept as a pointer, so it has to be a string that outlives the object, such as a
    // literal.
    WaitSetting(const char* name, const char* value) : name_(name)
    {
        if (value)
            qputenv(name_, value);
        else
            qunsetenv(name_);
    }
    // Removes the variable rather than putting an earlier value back, so two settings of the same
    // name must not be nested.
    ~WaitSetting() { qunsetenv(name_); }
    WaitSetting(const WaitSetting&) = delete;
    WaitSetting& operator=(const WaitSetting&) = delete;

private:
    const char* name_;
};

struct LockTimeoutSetting : WaitSetting {
    // The value is text in seconds: "1" becomes a wait of 1000 ms.
    explicit LockTimeoutSetting(const char* value) : WaitSetting("RIDODARA_DB_LOCK_TIMEOUT", value) {}
};

// Ends at the open parenthesis because what follows is the detail and may differ by engine; tests
// compare only this beginning.
const QString kBusy = QStringLiteral("La base de datos está ocupada por otro usuario; intente de nuevo en un momento (");

// Another workstation in the middle of its own work on request 1/3: SQLite
// holds the write lock (BEGIN IMMEDIATE) or the whole file (BEGIN EXCLUSIVE),
// PostgreSQL the request's row (FOR UPDATE) or the whole table. A plain
// session, without the module's time-outs, that lets go when it goes. Should
// the module wait for it regardless, PostgreSQL ends it after twenty seconds,
// so that the test fails rather than hangs.
class OtherSession {
public:
    enum class Holds { Row, Table };

    // Takes its lock in the constructor, so the other session is in the way from the declaration
    // to the end of the scope. If a statement fails, the constructor throws and the connection,
    // already built, is closed as a member.
    OtherSession(const ConnectionSettings& settings, Holds holds) : connection_(settings, QStringLiteral("rid_other"))
    {
        connection_.Open(ScopedConnection::Session::Plain);
        if (settings.engine != QLatin1String("postgresql")) {
            exec(holds == Holds::Row ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN EXCLUSIVE"));
            // What follows is PostgreSQL's way of locking; SQLite has its lock from the BEGIN
            // alone.
            return;
        }
        exec(QStringLiteral("BEGIN"));
        // SET LOCAL lasts until the end of the transaction, so it must come after BEGIN.
        exec(QStringLiteral("SET LOCAL idle_in_transaction_session_timeout = '20s'"));
        // Request 1/3 is the row that the locked calls write, so they meet this lock.
        if (holds == Holds::Row)
            exec(QStringLiteral("SELECT EST_SOLI FROM NM_TEBEN WHERE COD_EMPR = ? AND RMT_TEBE = ? FOR UPDATE"), {1, 3});
        else
            exec(QStringLiteral("LOCK TABLE NM_TEBEN IN ACCESS EXCLUSIVE MODE"));
    }
    // The rollback releases the lock. Its result is ignored, as a destructor should not throw.
    ~OtherSession() { QSqlQuery(connection_.Database()).exec(QStringLiteral("ROLLBACK")); }
    OtherSession(const OtherSession&) = delete;
    OtherSession& operator=(const OtherSession&) = delete;

private:
    // Runs plain statements directly and prepares those that have values. A failed prepare leaves
    // done false, so it raises the same error as a failed run.
    void exec(const QString& statement, const QVariantList& values = {})
    {
        QSqlQuery q(connection_.Database());
        bool done = false;
        if (values.isEmpty()) {
            done = q.exec(statement);
        } else if (q.prepare(statement)) {
            for (const QVariant& v : values)
                q.addBindValue(v);
            done = q.exec();
        }
        if (!done)
            throw EDatabaseError(QStringLiteral("La otra sesión no pudo ejecutar %1: %2").arg(statement, q.lastError().text()));
    }

    ScopedConnection connection_;
};

// Takes the note, the company and the sequence, in this order.
const QString kNoteUpdate = QStringLiteral(
    "UPDATE NM_TEBEN SET OBS_ERVA = :P_OBS_ERVA WHERE COD_EMPR = :P_COD_EMPR AND RMT_TEBE = :P_RMT_TEBE");

QString noteOf(AppServer& server) { return value(request(server, 1, 3), 0, "OBS_ERVA").toString(); }

// A call of the module on request 1/3, writing the note into its OBS_ERVA
// when it writes: empty when it went through, else its message.
struct LockedCall {
    // The calls turn both kinds of failure, a thrown error or a returned text, into one string, so
    // that a single loop can check them all.
    const char* name;
    bool writes;
    bool waitsForARow;   // else only for a table (a whole SQLite file) held
    std::function<QString(AppServer&, const QString& note)> run;
};

// The order is part of the contract: kPressCalls and the tests pick entries by index, with 0 the
// decision, 1 the bare statement and 2 the posted row. A new entry goes at the end.
const LockedCall kLockedCalls[] = {
    {"Decision", true, true,
     [](AppServer& s, const QString& note) {
         // As the decision runs: the row held first, then written, in one transaction.
         ServerTransactionControl control(s);
         try {
             ScopedTransaction t(control);
             // This read takes the row's lock, so a decision meets the other session here, before
             // it writes anything.
             s.Fetch(QStringLiteral("DtsPNmTebenB"), {},
                     {{QStringLiteral("P_COD_EMPR"), T::ftSmallint, 1}, {QStringLiteral("P_RMT_TEBE"), T::ftInteger, 3}});
             QString error;
             // Returning here leaves the transaction without a commit, and its destructor undoes
             // it.
             if (invokeSql(s, {kNoteUpdate, note, 1, 3}, &error) != QVariant(0))
                 return error;
             return t.commit() ? QString() : t.Error();
         } catch (const EDatabaseError& e) {
             return e.Message();
         }
     }},
    {"StatementOutsideATransaction", true, true,
     [](AppServer& s, const QString& note) {
         QString error;
         invokeSql(s, {kNoteUpdate, note, 1, 3}, &error);
         return error;
     }},
    {"PostedRow", true, true,
     [](AppServer& s, const QString& note) {
         try {
             // Reads the row first and posts it with its old values. With the whole table held,
             // the read already waits; with just the row held, the post does.
             s.ApplyUpdate(editOf(request(s, 1, 3), 0, QStringLiteral("NM_TEBEN"), {{"OBS_ERVA", note}}));
             return QString();
         } catch (const EDatabaseError& e) {
             return e.Message();
         }
     }},
    {"ListRead", false, false,
     [](AppServer& s, const QString&) {
         try {
             s.Fetch(QStringLiteral("DtsPNmTeben"), kListStatement, {});
             return QString();
         } catch (const EDatabaseError& e) {
             return e.Message();
         }
     }},
};

// Runs the four calls against both kinds of lock, in three steps: once free, once while the lock
// is held, once after it is released.
TEST_P(AppServerTest, TheModuleWaitsBoundedlyForAnotherSessionsLock)
{
    // A decision on a request another workstation holds waits, but not for
    // ever: it gives up with the same words on both engines, writes nothing,
    // and works once the other session is done.
    const LockTimeoutSetting quick("1");
    // Made after the setting, so its wait is one second; the fixture's server was made before it.
    const auto module = CreateAppServer(settings);
    for (const auto holds : {OtherSession::Holds::Row, OtherSession::Holds::Table}) {
        for (const LockedCall& call : kLockedCalls) {
            SCOPED_TRACE(std::string(call.name) + (holds == OtherSession::Holds::Row ? " / row held" : " / table held"));
            // Writes a known note first, which also shows that the call works when nothing is in
            // the way.
            ASSERT_EQ(call.run(*module, QStringLiteral("antes")), QString());
            // Of the eight combinations seven wait; the exception is the list read while just the
            // row is held.
            const bool waits = call.waitsForARow || holds == OtherSession::Holds::Table;
            {
                // The braces end the other session before the note is read back, since that read
                // would itself wait for a table lock.
                const OtherSession other(settings, holds);
                const QString message = call.run(*module, QStringLiteral("durante"));
                if (waits) {
                    EXPECT_TRUE(message.startsWith(kBusy)) << message.toStdString();
                } else {
                    EXPECT_EQ(message, QString());
                }
            }
            if (call.writes) {
                EXPECT_EQ(noteOf(*module), QStringLiteral("antes")) << "nothing written while it was held";
            }
            EXPECT_EQ(call.run(*module, QStringLiteral("después")), QString()) << "once the other session is done";
            if (call.writes) {
                EXPECT_EQ(noteOf(*module), QStringLiteral("después"));
            }
        }
    }
}

// The session's lock wait as the engine reports it, in milliseconds.
int lockWaitMs(AppServer& server, bool pg)
{
    const ProviderResult r = server.Fetch(
        QStringLiteral("DtsPTemporal"),
        pg ? QStringLiteral("SELECT (SELECT setting FROM pg_settings WHERE name = 'lock_timeout') AS L")
           : QStringLiteral("PRAGMA busy_timeout"),
        {});
    return value(r, 0, pg ? "L" : "timeout").toString().toInt();
}

// UserAction marks the span of one press. Once a call inside it has waited in vain for a lock, the
// later calls of the same press must fail at once with the same words.
TEST_P(AppServerTest, APressGivesUpALockWaitOnce)
{
    // A press whose decision met another session's lock says so after one
    // wait: its refusal and whatever else it reads or writes do not wait again.
    const LockTimeoutSetting setting("3");
    // One wait of 3 s plus 2 s for the rest. Three calls try the lock, so two waits would take 6 s
    // and three 9 s, both beyond the bound of 5 s.
    const qint64 boundMs = 3000 + 2000;
    const bool pg = GetParam() == QLatin1String("postgresql");
    const auto module = CreateAppServer(settings);
    {
        const OtherSession other(settings, OtherSession::Holds::Row);
        const UserAction press;
        QElapsedTimer elapsed;
        elapsed.start();
        for (const LockedCall& call : kLockedCalls) {
            // The list read passes a held row and would go through, so it has no place in this
            // check.
            if (!call.waitsForARow)
                continue;
            SCOPED_TRACE(call.name);
            const QString message = call.run(*module, QStringLiteral("durante"));
            EXPECT_TRUE(message.startsWith(kBusy)) << message.toStdString();
        }
        EXPECT_LE(elapsed.elapsed(), boundMs) << "the press waited for the lock more than once";
    }
    // The next press waits in full again, and goes through.
    const UserAction next;
    // The shortened wait must not stay on the session: the new press finds the full 3000 ms again.
    EXPECT_EQ(lockWaitMs(*module, pg), 3000);
    EXPECT_EQ(kLockedCalls[0].run(*module, QStringLiteral("después")), QString());
    EXPECT_EQ(noteOf(*module), QStringLiteral("después"));
}

// What only a server has: connections to lose, statements it cuts.
class AppServerOnPostgresTest : public AppServerTest {};

// The lock wait is a setting of the database session and is lost with it, so a reopened connection
// has to be given it again.
TEST_P(AppServerOnPostgresTest, TheLockWaitHoldsAgainOnAConnectionOpenedAgain)
{
    const LockTimeoutSetting quick("1");
    const auto module = CreateAppServer(settings);
    // Ends the other sessions on this database, the module's among them. The condition on
    // pg_backend_pid() spares the one that runs the statement.
    ASSERT_EQ(invokeSql(*server, {QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                                 " WHERE datname = current_database() AND pid <> pg_backend_pid()")}),
              QVariant(0));
    EXPECT_EQ(steps(*module, 1001).rows.size(), 1) << "read again on a new connection";

    const OtherSession other(settings, OtherSession::Holds::Row);
    QString error;
    // Without the wait set again, this call would sit until the other session is ended after 20 s,
    // and then go through instead of failing.
    EXPECT_EQ(invokeSql(*module, {kNoteUpdate, QStringLiteral("durante"), 1, 3}, &error), QVariant(1));
    EXPECT_TRUE(error.startsWith(kBusy)) << error.toStdString();
}

// One value of the variable and the bounds expected from it. The statement bounds equal six times
// the lock wait with a floor of 60000 ms: 1000 gives 60000, 20000 gives 120000 and 600000 gives
// 3600000.
struct WaitCase {
    const char* setting;   // nullptr: unset
    int lockMs;
    int statementMs;       // PostgreSQL's bound on any one statement
};

TEST_P(AppServerTest, OneSettingGivesBothEnginesTheirLockWait)
{
    // "1" and "600" are the ends of the accepted range; "0" and "601" lie just outside it and fall
    // back to 10000 ms, like an empty text or a word.
    const WaitCase cases[] = {
        {nullptr, 10000, 60000}, {"1", 1000, 60000},  {"20", 20000, 120000}, {"600", 600000, 3600000},
        // Not valid: the default.
        {"", 10000, 60000},      {"0", 10000, 60000}, {"601", 10000, 60000}, {"diez", 10000, 60000},
    };
    const bool pg = GetParam() == QLatin1String("postgresql");
    // Two scalar subqueries bring both PostgreSQL settings back in one row, as columns L and S.
    const QString asked = pg ? QStringLiteral("SELECT (SELECT setting FROM pg_settings WHERE name = 'lock_timeout') AS L,"
                                              " (SELECT setting FROM pg_settings WHERE name = 'statement_timeout') AS S")
                             : QStringLiteral("PRAGMA busy_timeout");
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        const LockTimeoutSetting setting(c.setting);
        // A new server per case, because the setting has to be in place when the server is made.
        const auto module = CreateAppServer(settings);
        const ProviderResult r = module->Fetch(QStringLiteral("DtsPTemporal"), asked, {});
        if (pg) {
            EXPECT_EQ(value(r, 0, "L").toString().toInt(), c.lockMs);
            EXPECT_EQ(value(r, 0, "S").toString().toInt(), c.statementMs);
        } else {
            EXPECT_EQ(value(r, 0, "timeout").toInt(), c.lockMs);
        }
    }
}

// Checks both ways of reporting: Fetch throws and EjecutarSQL gives 1 with the text. The false in
// set_config makes the 200 ms last for the session, so the second sleep of 5 s meets the bound as
// well.
TEST_P(AppServerOnPostgresTest, AStatementCutByTheTimeOutSaysTheDatabaseWasSlow)
{
    // The session's bound made short, so that a sleep outlasts it.
    server->Fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT set_config('statement_timeout', :P_T, false) AS V"),
                  {{QStringLiteral("P_T"), T::ftString, QStringLiteral("200ms")}});
    const QString slow = QStringLiteral("La base de datos tardó demasiado en responder; intente de nuevo en un momento (");
    try {
        server->Fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT pg_sleep(5) AS Z"), {});
        ADD_FAILURE() << "the read outlasted the bound";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(slow)) << e.Message().toStdString();
    }
    QString error;
    EXPECT_EQ(invokeSql(*server, {QStringLiteral("SELECT pg_sleep(5)")}, &error), QVariant(1));
    EXPECT_TRUE(error.startsWith(slow)) << error.toStdString();
}

// What a call said: its message, empty when it went through.
QString said(const std::function<void()>& call)
{
    // Catches only EDatabaseError; another kind of exception goes on and fails the test.
    try {
        call();
        return QString();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
}

// The calls of a decision's press, in order, each with what it said.
const std::function<QString(AppServer&)> kPressCalls[] = {
    [](AppServer& s) { return said([&] { request(s, 1, 3); }); },
    [](AppServer& s) { return kLockedCalls[0].run(s, QStringLiteral("decidida")); },
    [](AppServer& s) { return said([&] { steps(s, 1001); }); },
    [](AppServer& s) {
        // The bare statement returns its error as text, but a call may also throw. Both are
        // gathered here, and a thrown message wins.
        QString message;
        const QString thrown = said([&] { message = kLockedCalls[1].run(s, QStringLiteral("terminada")); });
        return thrown.isEmpty() ? message : thrown;
    },
    [](AppServer& s) { return kLockedCalls[2].run(s, QStringLiteral("correo")); },
    [](AppServer& s) { return said([&] { s.Fetch(QStringLiteral("DtsPNmTeben"), kListStatement, {}); }); },
};

// A moment at which the server stops, given as an index into kPressCalls: 0 stops it before the
// first of the six calls, 5 before the last.
struct StoppedCell {
    const char* name;
    int callsBefore;   // calls of the press that go through before the server stops
};

TEST_P(AppServerOnPostgresTest, APressMeetsAStoppedServerWithinItsReconnectWindow)
{
    // However many calls of the press find the server gone, the reviewer is
    // told within the one reconnect window (and a second for the calls, which
    // a second window would pass).
    const WaitSetting window("RIDODARA_DB_RECONNECT_TIMEOUT", "1");
    // One window of 1 s and 1 s for the calls themselves; a second window would use up the 2 s
    // alone.
    const qint64 boundMs = 1000 + 1000;
    // The test stops and starts the server, so it uses a cluster of its own and leaves the other
    // tests' server running.
    test::PgCluster own(test::PgCluster::Options{});
    // Must be in place before Fresh is called, so that the database is created in this cluster.
    const test::UsingPgCluster inIt(own);
    const ConnectionSettings ownSettings = test::TestDatabases::Fresh(GetParam(), true);
    const StoppedCell cells[] = {{"stopped before the press", 0}, {"stopped after the first call", 1},
                                 {"stopped after the decision", 2}, {"stopped before the last call", 5}};
    for (const StoppedCell& cell : cells) {
        SCOPED_TRACE(cell.name);
        const auto module = CreateAppServer(ownSettings);
        {
            const UserAction press;
            QElapsedTimer elapsed;
            for (int call = 0; call < int(std::size(kPressCalls)); ++call) {
                if (call == cell.callsBefore) {
                    own.Stop();
                    // Started after Stop returns, so the time taken to shut the server down does
                    // not count.
                    elapsed.start();
                }
                const QString message = kPressCalls[call](*module);
                // Calls before the stop must succeed, and those from it on must fail with a
                // message about the connection, also when the window is already used up.
                if (call < cell.callsBefore) {
                    EXPECT_EQ(message, QString()) << "call " << call;
                } else {
                    // Two fragments are accepted because the accented "conexión" does not contain
                    // "conect", the stem of the verb.
                    EXPECT_TRUE(message.contains(QStringLiteral("conect")) || message.contains(QStringLiteral("conexión")))
                        << "call " << call << ": " << message.toStdString();
                }
            }
            EXPECT_LE(elapsed.elapsed(), boundMs) << "the press waited for the server more than once";
        }
        // The cluster has to run again both for the check below and for the next cell of the loop.
        own.Start();
        // The next press finds the server again.
        const UserAction next;
        EXPECT_EQ(kPressCalls[0](*module), QString());
    }
}

// The wait panel's beat runs events while the connection is opened again: a
// timer's call then is told so instead of opening it under the reopening
// (whose statements it would leave on a connection closed beneath them), and
// the connection opened serves the calls after it.
TEST_P(AppServerOnPostgresTest, ACallMadeWhileTheConnectionIsReopenedLeavesTheReopeningToFinish)
{
    // Long enough for the server to start again within it.
    const WaitSetting window("RIDODARA_DB_RECONNECT_TIMEOUT", "3");
    test::PgCluster own(test::PgCluster::Options{});
    const test::UsingPgCluster inIt(own);
    const auto module = CreateAppServer(test::TestDatabases::Fresh(GetParam(), true));
    // Opens the module's connection, so that stopping the server later breaks one that was in use.
    ASSERT_EQ(kPressCalls[0](*module), QString());
    own.Stop();
    {
        const UserAction press;
        // Makes the module notice the loss in a press of its own, so that the press further down
        // starts by reopening the connection.
        ASSERT_NE(kPressCalls[0](*module), QString()) << "the stopped server went unnoticed";
    }
    // While this object lives, waiting runs the event loop, which is what lets the timer below
    // fire in the middle of the reopening.
    const ScopedWaitHeartbeat beat([] { QCoreApplication::processEvents(); });
    // A marker that contains neither fragment looked for below, so the test also fails if the
    // timer never fires.
    QString nested = QStringLiteral("(sin llamar)");
    // Fires after 300 ms, well inside the window of 3 s: it starts the server so that the outer
    // call can succeed, then makes a call of its own while that one is still reopening.
    QTimer::singleShot(300, [&] {
        own.Start();
        const UserAction timers;
        nested = kPressCalls[5](*module);
    });
    {
        const UserAction press;
        // The outer call must finish its reopening and succeed in spite of the call nested in it.
        EXPECT_EQ(kPressCalls[0](*module), QString());
    }
    EXPECT_TRUE(nested.contains(QStringLiteral("conexión")) || nested.contains(QStringLiteral("conect")))
        << nested.toStdString();
    const UserAction next;
    // The calls go through afterwards, so the refused nested call left nothing behind on the new
    // connection.
    EXPECT_EQ(kPressCalls[5](*module), QString());
    EXPECT_EQ(kPressCalls[0](*module), QString());
}

// Separates three cases after a lost connection: a write reports the loss, a read outside a
// transaction is repeated unseen, and an open transaction stays lost until it is undone.
TEST_P(AppServerOnPostgresTest, ALostConnectionIsSaidSoAndOpenedAgainOutsideATransaction)
{
    const auto other = CreateAppServer(settings);
    // Ends the sessions on this database except that of the server called other. The assertion
    // leaves just this lambda, which can hold it because it returns nothing.
    const auto dropTheOthers = [&] {
        ASSERT_EQ(invokeSql(*other, {QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                                    " WHERE datname = current_database() AND pid <> pg_backend_pid()")}),
                  QVariant(0));
    };
    const QString lost = QStringLiteral("Se perdió la conexión con la base de datos");
    // Read before the connection is dropped, so that the edit below is the first call to meet the
    // loss.
    ProviderResult read = request(*server, 1, 3);

    // A posted row: the loss, not a missing table; then the connection is back.
    dropTheOthers();
    try {
        server->ApplyUpdate(editOf(read, 0, QStringLiteral("NM_TEBEN"), {{"OBS_ERVA", QStringLiteral("x")}}));
        ADD_FAILURE() << "the update went through";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(lost)) << e.Message().toStdString();
    }
    // The state can be read again without any step in between: the failed write was enough for the
    // next call to reopen the connection.
    EXPECT_EQ(value(request(*server, 1, 3), 0, "EST_SOLI").toString(), QStringLiteral("T"));

    // A read is simply run again on a new connection.
    dropTheOthers();
    EXPECT_EQ(steps(*server, 1001).rows.size(), 1);

    // Inside a transaction the work is gone: every call says so until the undo.
    transaction(*server, 0);
    dropTheOthers();
    QString error;
    EXPECT_EQ(invokeSql(*server, insertWfValues(1001, 2, QDateTime::currentDateTime()), &error), QVariant(1));
    EXPECT_TRUE(error.startsWith(lost)) << error.toStdString();
    // A read is not repeated on a new connection here, since it would hide that the transaction's
    // earlier work is gone.
    EXPECT_THROW(steps(*server, 1001), EDatabaseError);
    // The undo has nothing left to take back on the database, but it ends the lost state, and the
    // next begin depends on it.
    transaction(*server, 2);
    EXPECT_NE(transaction(*server, 0).toInt(), 0) << "opened again for the next transaction";
    EXPECT_EQ(invokeSql(*server, insertWfValues(1001, 2, QDateTime::currentDateTime())), QVariant(0));
    EXPECT_NE(transaction(*server, 1).toInt(), 0);
    // The first step and the one just committed make two; the insert that met the lost connection
    // has left no row.
    EXPECT_EQ(steps(*server, 1001).rows.size(), 2);
}

// Runs the AppServerTest cases once for each engine, which reach them as GetParam().
RID_INSTANTIATE_FOR_ENGINES(AppServerTest);
// The derived suite reuses the fixture but runs only its own cases, so the shared ones are not
// repeated here.
RID_INSTANTIATE_FOR_POSTGRESQL(AppServerOnPostgresTest);

} // namespace
} // namespace rid
