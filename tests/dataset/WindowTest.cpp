// A long request list on both engines, scrolled end to end and back: it
// holds one window of rows however far it went, and each action afterwards
// (a refresh, a view switch, a query, a move to any position, the keyed
// re-read after a decision) reads one window, as the application server
// counts its reads. Counts and positions come from the database.
#include "AppServer.h"
#include "QtSqlAppServer.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using rid::SClientDataSet;
using rid::TFieldType;
using Key = QVector<QVariant>;

constexpr int kCompany = 11;
constexpr int kRequests = 20000;
constexpr int kPacket = 100;

class WindowTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        settings = rid::test::TestDatabases::Fresh(GetParam());
        connection.Open(settings);
        other = rid::CreateAppServer(settings);
        // Every third request approved: the view of the approved ones.
        run(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                           " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI)"
                           " WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1)"
                           " SELECT 'PORTAL', '2026-02-02T09:15:00.000', 'A', 90000 + i, %2, 10203040,"
                           " CAST(i AS VARCHAR(12)), 1023456789, 120, i,"
                           " CASE WHEN i % 3 = 0 THEN 'A' ELSE 'T' END FROM s")
                .arg(kRequests)
                .arg(kCompany));
        ds = std::make_unique<SClientDataSet>(QStringLiteral("QryNmTeben"));
        ds->ProviderName = QStringLiteral("DtsPTemporal");
        ds->RemoteServer = &connection;
        ds->SMainTable = QStringLiteral("NM_TEBEN");
        ds->PacketRecords = kPacket;
        ds->SetCommandText(QStringLiteral("SELECT COD_EMPR, RMT_TEBE, EST_SOLI FROM NM_TEBEN WHERE COD_EMPR = %1")
                               .arg(kCompany));
        ds->AddField(QStringLiteral("COD_EMPR"), TFieldType::ftSmallint);
        ds->AddField(QStringLiteral("RMT_TEBE"), TFieldType::ftInteger);
        ds->AddField(QStringLiteral("EST_SOLI"), TFieldType::ftFixedChar, 1);
        ds->KeyFields = QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("RMT_TEBE")};
    }

    void run(const QString& statement)
    {
        QVariantList args{QVariantList{statement}, QVariantList{}, QString()};
        ASSERT_EQ(other->Invoke(QStringLiteral("EjecutarSQL"), args).toInt(), 0) << args[2].toString().toStdString();
    }

    rid::QtSqlAppServer::ReadCounts reads() const
    {
        return dynamic_cast<rid::QtSqlAppServer&>(connection.AppServer()).Reads();
    }

    int requestAt(int row) const { return ds->ValueAt(row, 1).toInt(); }
    int current() const { return ds->FieldByName(QStringLiteral("RMT_TEBE")).AsInteger(); }

    // Scrolls as a view does, a row at a time, checking each row and what is held.
    void scroll(int from, int to)
    {
        const int step = from < to ? 1 : -1;
        for (int row = from; row != to + step; row += step) {
            if (requestAt(row) != row + 1) {
                ADD_FAILURE() << "row " << row << " shows request " << requestAt(row);
                return;
            }
            if (ds->HeldRows() > kWindowBound) {
                ADD_FAILURE() << ds->HeldRows() << " rows held at row " << row;
                return;
            }
        }
    }

    static constexpr int kWindowBound = 3 * kPacket + 2;   // the window, the current record, one calculated
    rid::ConnectionSettings settings;
    mutable rid::SDCOMConnection connection;
    std::unique_ptr<rid::AppServer> other;
    std::unique_ptr<SClientDataSet> ds;
};

TEST_P(WindowTest, AfterScrollingEndToEndEachActionReadsOneWindow)
{
    const auto opened = reads();
    ds->Open();
    EXPECT_EQ(ds->RecordCount(), kRequests) << "counted by the database";
    EXPECT_LE(reads().rows - opened.rows, 3 * kPacket + 1) << "Open reads one window and a count";

    const auto scrolled = reads();
    scroll(0, kRequests - 1);
    scroll(kRequests - 1, 0);
    EXPECT_LE(reads().rows - scrolled.rows, 4 * kRequests) << "each row read about once each way, nothing re-stepped";

    const auto approved = [](SClientDataSet& d, const QString& state) {
        rid::TQbeCondition c;
        c.column = QStringLiteral("EST_SOLI");
        c.value = state;
        d.SetQbeConditions({c});
        d.Reopen();
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        int recNo;     // where the current record is then
        int request;   // and which request it is
        int count;     // the list's length
    };
    const Case cases[] = {
        {"refresh in the middle", [&] { ds->SetRecNo(9999); ds->Refresh(); }, 9999, 10000, kRequests},
        {"view switch", [&] { approved(*ds, QStringLiteral("A")); }, 3333, 10002, kRequests / 3},
        {"query by example", [&] {
             rid::TQbeCondition c;
             c.column = QStringLiteral("RMT_TEBE");
             c.value = 12345;
             ds->SetQbeConditions({c});
             ds->Reopen();
         }, 0, 12345, 1},
        {"back to every request", [&] { ds->SetQbeConditions({}); ds->Reopen(); }, 12344, 12345, kRequests},
        {"scroll bar to the middle", [&] { ds->SetRecNo(kRequests / 2 + 17); }, kRequests / 2 + 17, kRequests / 2 + 18, kRequests},
        {"Last", [&] { ds->Last(); }, kRequests - 1, kRequests, kRequests},
        {"First", [&] { ds->First(); }, 0, 1, kRequests},
        {"Locate far", [&] { ASSERT_TRUE(ds->Locate(Key{kCompany, 15001})); }, 15000, 15001, kRequests},
        {"re-read after a decision", [&] {
             run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE COD_EMPR = %1 AND RMT_TEBE = 15001").arg(kCompany));
             ds->RefreshRecord();
             EXPECT_EQ(ds->FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("R"));
         }, 15000, 15001, kRequests},
        {"view switch away from the current request", [&] { approved(*ds, QStringLiteral("A")); }, 5000, 15003, kRequests / 3},
        {"Locate in the view", [&] { ASSERT_TRUE(ds->Locate(Key{kCompany, 6000})); }, 1999, 6000, kRequests / 3},
        {"a decided request leaves the view", [&] {
             run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE COD_EMPR = %1 AND RMT_TEBE = 6000").arg(kCompany));
             ds->RefreshRecord();
         }, 1999, 6003, kRequests / 3 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = reads();
        c.act();
        const auto after = reads();
        EXPECT_EQ(ds->RecNo(), c.recNo);
        EXPECT_EQ(current(), c.request);
        EXPECT_EQ(ds->RecordCount(), c.count);
        EXPECT_LE(after.rows - before.rows, 2 * (3 * kPacket) + 2) << "one window (two, when two reads of it come together)";
        EXPECT_LE(after.calls - before.calls, 8);
        EXPECT_LE(ds->HeldRows(), kWindowBound);
        EXPECT_EQ(requestAt(ds->RecNo()), c.request) << "the grid shows the same row";
    }
}

TEST_P(WindowTest, TheLastRowIsTheTrueLastOneAndTheNeighboursAreRight)
{
    ds->Open();
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(current(), kRequests);
    ds->Prior();
    EXPECT_EQ(current(), kRequests - 1);
    // Filed meanwhile: the count is the one read, the new last row is still
    // reached by the reverse seek from the end.
    run(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                       " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI)"
                       " VALUES ('PORTAL', '2026-02-02T09:15:00.000', 'A', 99999, %1, 10203040, 'X', 1023456789, 120, %2, 'T')")
            .arg(kCompany)
            .arg(kRequests + 1));
    ds->Refresh();
    EXPECT_EQ(ds->RecordCount(), kRequests + 1);
    ds->Last();
    EXPECT_EQ(current(), kRequests + 1);
    EXPECT_EQ(ds->RecNo(), kRequests);
    // Back to the top a row at a time from a position near the end.
    ds->SetRecNo(kRequests - 400);
    for (int i = 0; i < 400; ++i)
        ds->Next();
    EXPECT_EQ(current(), kRequests + 1);
}

RID_INSTANTIATE_FOR_ENGINES(WindowTest);

} // namespace
