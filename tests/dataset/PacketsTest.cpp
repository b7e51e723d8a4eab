// The request list read in packets, on both engines: the first packet at
// Open, the rest as moves, look-ups and views need it; refreshes and the
// query-by-example keep working; another workstation's write while the list
// is partly read goes through, and the list stays whole afterwards.
#include "AppServer.h"
#include "Exceptions.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "TestSupport.h"

#include <QSet>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using rid::SClientDataSet;
using rid::TFieldType;
using Key = QVector<QVariant>;

constexpr int kCompany = 9;
constexpr int kRequests = 35;
constexpr int kPacket = 10;

class PacketsTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        settings = rid::test::TestDatabases::Fresh(GetParam());
        connection.Open(settings);
        other = rid::CreateAppServer(settings);
        run(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                           " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI)"
                           " WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1)"
                           " SELECT 'PORTAL', '2026-02-02T09:15:00.000', 'A', 50000 + i, %2, 10203040,"
                           " CAST(i AS VARCHAR(12)), 1023456789, 120, i, 'T' FROM s")
                .arg(kRequests)
                .arg(kCompany));
    }

    // Another workstation's statement, on a connection of its own.
    void run(const QString& statement)
    {
        QVariantList args{QVariantList{statement}, QVariantList{}, QString()};
        ASSERT_EQ(other->Invoke(QStringLiteral("EjecutarSQL"), args).toInt(), 0) << args[2].toString().toStdString();
    }

    std::unique_ptr<SClientDataSet> list()
    {
        auto ds = std::make_unique<SClientDataSet>(QStringLiteral("QryNmTeben"));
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
        return ds;
    }

    static int request(const SClientDataSet& ds) { return ds.FieldByName(QStringLiteral("RMT_TEBE")).AsInteger(); }
    static int requestAt(SClientDataSet& ds, int row) { return ds.ValueAt(row, 1).toInt(); }

    // Every request once, whatever order the engine chose.
    static void expectWhole(SClientDataSet& ds)
    {
        ASSERT_EQ(ds.RecordCount(), kRequests);
        QSet<int> seen;
        for (int row = 0; row < ds.FetchedCount(); ++row)
            seen.insert(requestAt(ds, row));
        EXPECT_EQ(seen.size(), kRequests) << "a request listed twice or missing";
    }

    rid::ConnectionSettings settings;
    rid::SDCOMConnection connection;
    std::unique_ptr<rid::AppServer> other;
};

TEST_P(PacketsTest, OpenReadsTheFirstPacketAndTheRestComesAsAsked)
{
    auto ds = list();
    QVector<std::pair<int, int>> fetched;
    QObject::connect(ds.get(), &SClientDataSet::rowsFetched, [&](int first, int last) { fetched.push_back({first, last}); });
    ds->Open();
    EXPECT_EQ(ds->FetchedCount(), kPacket);
    EXPECT_FALSE(ds->AllFetched());
    EXPECT_EQ(ds->FetchMore(), kPacket);
    EXPECT_EQ(fetched, (QVector<std::pair<int, int>>{{kPacket, 2 * kPacket - 1}}));
    // A row past the fetched ones is read when asked for.
    EXPECT_NE(requestAt(*ds, 25), 0);
    EXPECT_GE(ds->FetchedCount(), 26);
    expectWhole(*ds);
    EXPECT_TRUE(ds->AllFetched());
    EXPECT_EQ(ds->FetchMore(), 0);
}

// Each move that needs rows past the fetched ones reads them, and lands
// where it would on the whole list.
TEST_P(PacketsTest, MovesReadTheRowsTheyNeed)
{
    std::vector<int> whole;
    {
        auto all = list();
        all->PacketRecords = -1;
        all->Open();
        for (int row = 0; row < all->RecordCount(); ++row)
            whole.push_back(requestAt(*all, row));
    }
    ASSERT_EQ(int(whole.size()), kRequests);
    struct Case {
        const char* what;
        std::function<void(SClientDataSet&)> move;
        int row;   // where it lands, on the whole list
    };
    const Case cases[] = {
        {"Last", [](SClientDataSet& ds) { ds.Last(); }, kRequests - 1},
        {"Next past the packet", [](SClientDataSet& ds) { ds.SetRecNo(kPacket - 1); ds.Next(); }, kPacket},
        {"SetRecNo past the packet", [](SClientDataSet& ds) { ds.SetRecNo(27); }, 27},
        {"Locate of a late row", [&](SClientDataSet& ds) { ASSERT_TRUE(ds.Locate(Key{kCompany, whole[31]})); }, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ds = list();
        ds->Open();
        c.move(*ds);
        EXPECT_EQ(ds->RecNo(), c.row);
        EXPECT_EQ(request(*ds), whole[size_t(c.row)]);
    }
    auto ds = list();
    ds->Open();
    EXPECT_FALSE(ds->Locate(Key{kCompany, 999})) << "a request nobody filed";
    EXPECT_EQ(ds->RecNo(), 0);
    ds->Last();
    EXPECT_TRUE(ds->Eof());
}

TEST_P(PacketsTest, RefreshRefreshRecordAndTheQueryByExampleKeepWorking)
{
    auto ds = list();
    ds->Open();
    ds->SetRecNo(23);
    const int current = request(*ds);

    run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = %1 AND RMT_TEBE = %2").arg(kCompany).arg(current));
    ds->RefreshRecord();
    EXPECT_EQ(request(*ds), current);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("A"));

    ds->Refresh();
    EXPECT_EQ(request(*ds), current) << "the record stays current past the first packet";
    EXPECT_GE(ds->FetchedCount(), 24) << "at least as many rows as were held";
    expectWhole(*ds);

    // Only late rows qualify: the first packet of the narrowed list holds them.
    run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE COD_EMPR = %1 AND RMT_TEBE > 30").arg(kCompany));
    rid::TQbeCondition rejected;
    rejected.column = QStringLiteral("EST_SOLI");
    rejected.value = QStringLiteral("R");
    ds->SetQbeConditions({rejected});
    ds->Reopen();
    EXPECT_EQ(ds->RecordCount(), kRequests - 30);
    for (int row = 0; row < ds->RecordCount(); ++row)
        EXPECT_GT(requestAt(*ds, row), 30);
}

// Another workstation decides while the list is partly read: its commit does
// not wait for this one (SQLite keeps no statement stepping between packets;
// PostgreSQL reads on a cursor of its own), and the rest of the list comes
// whole, read again on SQLite where the data changed under it.
TEST_P(PacketsTest, AWriteByAnotherWorkstationGoesThroughWhileTheListIsPartlyRead)
{
    auto ds = list();
    ds->Open();
    ASSERT_FALSE(ds->AllFetched());
    ds->SetRecNo(3);
    const int current = request(*ds);
    int late = 0;
    {
        auto all = list();
        all->PacketRecords = -1;
        all->Open();
        late = requestAt(*all, kRequests - 1);
    }
    run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = %1 AND RMT_TEBE = %2").arg(kCompany).arg(late));
    ASSERT_FALSE(HasFailure()) << "the other workstation's write waited for the list";

    ds->FetchAll();
    EXPECT_EQ(request(*ds), current) << "the record stays current";
    expectWhole(*ds);
    ASSERT_TRUE(ds->Locate(Key{kCompany, late}));
    if (GetParam() == QLatin1String("sqlite")) {
        EXPECT_EQ(ds->FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("A"));
    }
    ds->RefreshRecord();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("A"));
}

RID_INSTANTIATE_FOR_ENGINES(PacketsTest);

} // namespace
