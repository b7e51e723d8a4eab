// Statements the server keeps prepared stay correct across transactions,
// table changes by this and other connections, failed runs and closing.
#include "AppServer.h"
#include "Exceptions.h"
#include "QtSqlAppServer.h"
#include "TestSupport.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <limits>

namespace rid {
namespace {
using T = TFieldType;

QVariant sql(AppServer& s, const QString& text)
{
    QVariantList args{QVariant(QVariantList{text}), QVariant(QVariantList()), QVariant(QString())};
    const QVariant r = s.Invoke(QStringLiteral("EjecutarSQL"), args);
    EXPECT_EQ(args[2].toString(), QString()) << text.toStdString();
    return r;
}
QVariant tx(AppServer& s, int code)
{
    QVariantList args{QStringLiteral("DBManageTransaction"), QVariant(QVariantList{code}), QVariant(QVariantList()),
                      QVariant(QString())};
    return s.Invoke(QStringLiteral("ExecRemoteFunction"), args);
}
ProviderResult tmp(AppServer& s, const QString& text, QVector<ProviderParam> p = {})
{
    return s.Fetch(QStringLiteral("DtsPTemporal"), text, p);
}

void raw(const ConnectionSettings& st, const QString& text)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(st.engine == "sqlite" ? "QSQLITE" : "QPSQL", "raw");
        db.setDatabaseName(st.database);
        if (st.engine != "sqlite") {
            const QStringList hp = st.hostPort.split(':');
            db.setHostName(hp[0]);
            if (hp.size() > 1) db.setPort(hp[1].toInt());
            db.setUserName(st.user);
            db.setPassword(st.password);
        }
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(text)) << q.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase("raw");
}

class PreparedStatementsTest : public ::testing::TestWithParam<QString> {};

TEST_P(PreparedStatementsTest, StayCorrectAcrossTransactionsTableChangesFailuresAndClose)
{
    const ConnectionSettings settings = test::TestDatabases::Fresh(GetParam(), true);
    auto server = CreateAppServer(settings);
    auto other = CreateAppServer(settings);
    const auto look = [&](AppServer& s) {
        return s.Fetch(QStringLiteral("DtsPBiEmple"), {}, {{"P_COD_EMPR", T::ftSmallint, 1}, {"P_COD_EMPL", T::ftFloat, 10203040.0}});
    };
    const ProviderResult first = look(*server);
    ASSERT_EQ(first.rows.size(), 1);
    for (int code : {2, 1}) {
        EXPECT_EQ(tx(*server, 0).toInt(), 1);
        EXPECT_EQ(look(*server).rows.size(), 1);
        const ProviderResult inside = tmp(*server, QStringLiteral("SELECT COUNT(*) AS N FROM WF_NHTAR WHERE CAS_CONT = :P"),
                                          {{"P", T::ftInteger, 1001}});
        ASSERT_EQ(inside.rows.size(), 1);
        EXPECT_EQ(tx(*server, code).toInt(), 1);
        EXPECT_EQ(look(*server).rows, first.rows);
        EXPECT_EQ(tmp(*server, QStringLiteral("SELECT COUNT(*) AS N FROM WF_NHTAR WHERE CAS_CONT = :P"),
                      {{"P", T::ftInteger, 1001}}).rows, inside.rows);
    }

    // Schema change by this connection and by another one.
    raw(settings, QStringLiteral("CREATE TABLE ZZ_PRUEBA (A INTEGER)"));
    sql(*server, QStringLiteral("INSERT INTO ZZ_PRUEBA (A) VALUES (7)"));
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA")).columns.size(), 1);
    if (GetParam() == "sqlite")
        sql(*server, QStringLiteral("ALTER TABLE ZZ_PRUEBA ADD COLUMN B INTEGER"));
    else
        raw(settings, QStringLiteral("ALTER TABLE ZZ_PRUEBA ADD COLUMN B INTEGER"));
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA")).columns.size(), 2);
    raw(settings, QStringLiteral("ALTER TABLE ZZ_PRUEBA ADD COLUMN C INTEGER"));
    const ProviderResult three = tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA"));
    EXPECT_EQ(three.columns.size(), 3);
    ASSERT_EQ(three.rows.size(), 1);
    EXPECT_EQ(three.rows[0][0].toInt(), 7);
    raw(settings, QStringLiteral("DROP TABLE ZZ_PRUEBA"));
    EXPECT_THROW(tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA")), EDatabaseError);
    raw(settings, QStringLiteral("CREATE TABLE ZZ_PRUEBA (X VARCHAR(5), Y INTEGER)"));
    sql(*other, QStringLiteral("INSERT INTO ZZ_PRUEBA (X, Y) VALUES ('hola', 1)"));
    const ProviderResult again = tmp(*server, QStringLiteral("SELECT * FROM ZZ_PRUEBA"));
    ASSERT_EQ(again.rows.size(), 1);
    EXPECT_EQ(again.rows[0][0].toString(), QStringLiteral("hola"));

    // A failing run drops its statement; the next run works.
    EXPECT_THROW(tmp(*server, QStringLiteral("SELECT ABS(CAST(:P AS BIGINT)) AS N FROM ZZ_PRUEBA"),
                     {{"P", T::ftInteger, QVariant(qlonglong(std::numeric_limits<qint64>::min()))}}), EDatabaseError);
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT ABS(CAST(:P AS BIGINT)) AS N FROM ZZ_PRUEBA"),
                  {{"P", T::ftInteger, QVariant(qlonglong(-3))}}).rows[0][0].toInt(), 3);
    // Bounded.
    for (int i = 0; i < 200; ++i)
        tmp(*server, QStringLiteral("SELECT %1 AS N").arg(i));
    EXPECT_LE(dynamic_cast<QtSqlAppServer&>(*server).KeptStatements(), 64);
    EXPECT_EQ(tmp(*server, QStringLiteral("SELECT 5 AS N")).rows[0][0].toInt(), 5);

    const int before = QSqlDatabase::connectionNames().size();
    server.reset();
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), before - 1);
    other.reset();
}

INSTANTIATE_TEST_SUITE_P(Engines, PreparedStatementsTest, test::Engines(), test::EngineName);
} // namespace
} // namespace rid
