// The request list read by key, on both engines: a window of rows at Open,
// the others as moves, look-ups and views need them; refreshes and the
// query-by-example keep working; another workstation's write while the list
// is shown goes through, and the list stays whole afterwards.
#include "AppServer.h"
#include "Exceptions.h"
#include "QtSqlAppServer.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ScopedConnection.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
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
        insertRequests(kCompany, kRequests, 50000, QStringLiteral("'T'"));
    }

    // `count` requests of a company numbered from 1, their cases from `firstCase` on.
    void insertRequests(int company, int count, int firstCase, const QString& state)
    {
        run(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                           " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI)"
                           " WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1)"
                           " SELECT 'PORTAL', '2026-02-02T09:15:00.000', 'A', %3 + i, %2, 10203040,"
                           " CAST(i AS VARCHAR(12)), 1023456789, 120, i, %4 FROM s")
                .arg(count)
                .arg(company)
                .arg(firstCase)
                .arg(state));
    }

    // Another workstation's statement, on a connection of its own.
    void run(const QString& statement, const QVariantList& values = {})
    {
        QVariantList args{QVariantList{statement} + values, QVariantList{}, QString()};
        ASSERT_EQ(other->Invoke(QStringLiteral("EjecutarSQL"), args).toInt(), 0) << args[2].toString().toStdString();
    }

    std::unique_ptr<SClientDataSet> list(int company = kCompany)
    {
        auto ds = std::make_unique<SClientDataSet>(QStringLiteral("QryNmTeben"));
        ds->ProviderName = QStringLiteral("DtsPTemporal");
        ds->RemoteServer = &connection;
        ds->SMainTable = QStringLiteral("NM_TEBEN");
        ds->PacketRecords = kPacket;
        ds->SetCommandText(QStringLiteral("SELECT COD_EMPR, RMT_TEBE, EST_SOLI FROM NM_TEBEN WHERE COD_EMPR = %1")
                               .arg(company));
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

TEST_P(PacketsTest, OpenReadsAWindowAndTheRestComesAsAsked)
{
    auto ds = list();
    int fetched = 0;
    QObject::connect(ds.get(), &SClientDataSet::rowsFetched, [&](int, int) { ++fetched; });
    ds->Open();
    EXPECT_EQ(ds->FetchedCount(), kRequests) << "every row can be reached";
    EXPECT_TRUE(ds->AllFetched());
    EXPECT_NE(requestAt(*ds, 25), 0);
    expectWhole(*ds);
    EXPECT_EQ(ds->FetchMore(), 0);
    EXPECT_EQ(fetched, 0) << "a window is read, not packets after the rows held";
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

// Another workstation decides while the list is shown: its commit does not
// wait for this one (no statement is kept under way between windows), and
// the rest of the list comes whole.
TEST_P(PacketsTest, AWriteByAnotherWorkstationGoesThroughWhileTheListIsPartlyRead)
{
    auto ds = list();
    ds->Open();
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

// A list far longer than what the connection buffers between the server
// and the workstation, read a window at a time: whatever takes the list's
// place (another list, the same one opened again, a new column, a connection
// lost under it) finds the connection free and reads every row.
TEST_P(PacketsTest, AListLeftPartlyReadGivesWayAndIsReadWholeAgain)
{
    constexpr int kLong = 2500;
    constexpr int kCompanyLong = 10;
    run(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                       " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI, OBS_ERVA)"
                       " WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1)"
                       " SELECT 'PORTAL', '2026-02-02T09:15:00.000', 'A', 70000 + i, %2, 10203040,"
                       " CAST(i AS VARCHAR(12)), 1023456789, 120, i, 'T', CAST(i AS VARCHAR(12)) || :OBS FROM s")
            .arg(kLong)
            .arg(kCompanyLong),
        {QString(10000, u'x')});
    const auto longList = [&](const QString& columns) {
        auto ds = std::make_unique<SClientDataSet>(QStringLiteral("QryLarga"));
        ds->ProviderName = QStringLiteral("DtsPTemporal");
        ds->RemoteServer = &connection;
        ds->PacketRecords = kPacket;
        ds->KeyFields = QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("RMT_TEBE")};
        ds->SetCommandText(QStringLiteral("SELECT %1 FROM NM_TEBEN WHERE COD_EMPR = %2").arg(columns).arg(kCompanyLong));
        return ds;
    };
    // Every long request once, its remark whole.
    const auto expectLongWhole = [&](SClientDataSet& ds) {
        ASSERT_EQ(ds.RecordCount(), kLong);
        const int remark = ds.FindField(QStringLiteral("OBS_ERVA"))->Index;
        QSet<int> seen;
        for (int row = 0; row < kLong; ++row) {
            const int number = ds.ValueAt(row, ds.FindField(QStringLiteral("RMT_TEBE"))->Index).toInt();
            seen.insert(number);
            if (ds.ValueAt(row, remark).toString() != QString::number(number) + QString(10000, u'x')) {
                ADD_FAILURE() << "the remark of request " << number << " came cut or mixed";
                return;
            }
        }
        EXPECT_EQ(seen.size(), kLong) << "a request listed twice or missing";
    };
    const QString columns = QStringLiteral("COD_EMPR, RMT_TEBE, OBS_ERVA");

    auto first = longList(columns);
    first->Open();
    first->SetRecNo(5);
    const int current = request(*first);
    {
        SCOPED_TRACE("another list opened meanwhile");
        auto second = longList(columns);
        second->Open();
        expectLongWhole(*second);
        first->FetchAll();
        EXPECT_EQ(request(*first), current) << "the record stays current";
        expectLongWhole(*first);
    }
    {
        SCOPED_TRACE("closed partly read and opened again");
        first->Close();
        first->Open();
            first->Close();
        first->Open();
        expectLongWhole(*first);
    }
    {
        SCOPED_TRACE("a column added while it was closed");
        auto all = longList(QStringLiteral("*"));
        all->Open();
        all->Close();
        {
            // Schema statements are not prepared: on a plain connection.
            rid::ScopedConnection direct(settings, QStringLiteral("rid-packets-direct"));
            direct.Open(rid::ScopedConnection::Session::Plain);
            QSqlQuery alter(direct.Database());
            ASSERT_TRUE(alter.exec(QStringLiteral("ALTER TABLE NM_TEBEN ADD COLUMN OBS_EXTRA VARCHAR(10)")))
                << alter.lastError().text().toStdString();
        }
        all->Open();
        EXPECT_NE(all->FindField(QStringLiteral("OBS_EXTRA")), nullptr);
        expectLongWhole(*all);
    }
    if (GetParam() == QLatin1String("postgresql")) {
        SCOPED_TRACE("its connection lost under it");
        auto ds = longList(columns);
        ds->Open();
        ds->SetRecNo(7);
        const int seventh = request(*ds);
        run(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                           " WHERE datname = current_database() AND pid <> pg_backend_pid() AND query LIKE '%OBS_ERVA FROM%'"));
        ds->FetchAll();
        EXPECT_EQ(request(*ds), seventh) << "the record stays current";
        expectLongWhole(*ds);
    }
}

RID_INSTANTIATE_FOR_ENGINES(PacketsTest);

// A long request list scrolled end to end and back: it holds one window of
// rows however far it went, and each action afterwards (a refresh, a view
// switch, a query, a move to any position, the keyed re-read after a
// decision) reads one window, as the application server counts its reads.
// Counts and positions come from the database.
constexpr int kLongCompany = 11;
constexpr int kLongList = 20000;
constexpr int kLongPacket = 100;

// The rows a view has been told of, as the grid's model follows them.
struct ToldRows {
    explicit ToldRows(SClientDataSet& ds)
    {
        QObject::connect(&ds, &SClientDataSet::layoutReset, [this, &ds] { rows = ds.FetchedCount(); });
        QObject::connect(&ds, &SClientDataSet::rowsFetched,
                         [this, &ds](int first, int last) { rows = first == rows ? last + 1 : ds.FetchedCount(); });
        QObject::connect(&ds, &SClientDataSet::rowsInsertedAt, [this](int first, int last) { rows += last - first + 1; });
    }
    int rows = 0;
};

class WindowTest : public PacketsTest {
protected:
    void SetUp() override
    {
        PacketsTest::SetUp();
        // Every third request approved: the view of the approved ones.
        insertRequests(kLongCompany, kLongList, 90000, QStringLiteral("CASE WHEN i % 3 = 0 THEN 'A' ELSE 'T' END"));
        ds = list(kLongCompany);
        ds->PacketRecords = kLongPacket;
    }

    rid::QtSqlAppServer::ReadCounts reads() const
    {
        return dynamic_cast<rid::QtSqlAppServer&>(const_cast<rid::SDCOMConnection&>(connection).AppServer()).Reads();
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

    static constexpr int kWindowBound = 3 * kLongPacket + 2;   // the window, the current record, one calculated
    static constexpr int kSmallestCountSlice = 312;            // a slow engine's count slices are no shorter
    std::unique_ptr<SClientDataSet> ds;
};

TEST_P(WindowTest, AfterScrollingEndToEndEachActionReadsOneWindow)
{
    const auto opened = reads();
    ds->Open();
    EXPECT_EQ(ds->RecordCount(), kLongList) << "counted by the database";
    EXPECT_LE(reads().rows - opened.rows, 3 * kLongPacket + kLongList / kSmallestCountSlice + 1)
        << "Open reads one window, the count a key a slice";

    const auto scrolled = reads();
    scroll(0, kLongList - 1);
    scroll(kLongList - 1, 0);
    EXPECT_LE(reads().rows - scrolled.rows, 4 * kLongList) << "each row read about once each way, nothing re-stepped";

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
        // A record kept far down a list counted afresh is numbered once the count reaches it.
        bool numberedOnceCounted = false;
    };
    const Case cases[] = {
        {"refresh in the middle", [&] { ds->SetRecNo(9999); ds->Refresh(); }, 9999, 10000, kLongList},
        // A view without the current record starts at its top.
        {"view switch", [&] { approved(*ds, QStringLiteral("A")); }, 0, 3, kLongList / 3},
        {"query by example", [&] {
             rid::TQbeCondition c;
             c.column = QStringLiteral("RMT_TEBE");
             c.value = 12345;
             ds->SetQbeConditions({c});
             ds->Reopen();
         }, 0, 12345, 1},
        {"back to every request", [&] { ds->SetQbeConditions({}); ds->Reopen(); }, 12344, 12345, kLongList, true},
        {"scroll bar to the middle", [&] { ds->SetRecNo(kLongList / 2 + 17); }, kLongList / 2 + 17, kLongList / 2 + 18, kLongList},
        {"Last", [&] { ds->Last(); }, kLongList - 1, kLongList, kLongList},
        {"First", [&] { ds->First(); }, 0, 1, kLongList},
        {"Locate far", [&] { ASSERT_TRUE(ds->Locate(Key{kLongCompany, 15001})); }, 15000, 15001, kLongList},
        {"re-read after a decision", [&] {
             run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE COD_EMPR = %1 AND RMT_TEBE = 15001").arg(kLongCompany));
             ds->RefreshRecord();
             EXPECT_EQ(ds->FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("R"));
         }, 15000, 15001, kLongList},
        {"Locate an approved request", [&] { ASSERT_TRUE(ds->Locate(Key{kLongCompany, 15000})); }, 14999, 15000, kLongList},
        {"view switch keeping the current request", [&] { approved(*ds, QStringLiteral("A")); }, 4999, 15000, kLongList / 3, true},
        {"Locate in the view", [&] { ASSERT_TRUE(ds->Locate(Key{kLongCompany, 6000})); }, 1999, 6000, kLongList / 3},
        {"a decided request leaves the view", [&] {
             run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE COD_EMPR = %1 AND RMT_TEBE = 6000").arg(kLongCompany));
             ds->RefreshRecord();
         }, 1999, 6003, kLongList / 3 - 1},
        // The current one and another in the window leave the view, one joins
        // it, one before the window leaves it: rows numbered once counted.
        {"other reviewers' changes read by key", [&] {
             run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = CASE WHEN RMT_TEBE = 6010 THEN 'A' ELSE 'R' END"
                                " WHERE COD_EMPR = %1 AND RMT_TEBE IN (3, 6003, 6009, 6010)").arg(kLongCompany));
             QVector<Key> vanished;
             const QMetaObject::Connection told = QObject::connect(
                 ds.get(), &SClientDataSet::currentVanished, [&](const Key& key) { vanished << key; });
             const auto keyed = reads();
             ds->RefreshKeys({Key{kLongCompany, 6003}, Key{kLongCompany, 6009}, Key{kLongCompany, 6010},
                              Key{kLongCompany, 3}});
             EXPECT_LE(reads().calls - keyed.calls, 2) << "the window read once, not the list with its count";
             QObject::disconnect(told);
             ASSERT_EQ(vanished.size(), 1);
             EXPECT_EQ(vanished[0].value(1).toInt(), 6003);
             EXPECT_EQ(ds->RecordCount(), kLongList / 3 - 3);
             EXPECT_EQ(requestAt(ds->RecNo() + 1), 6010);
             EXPECT_EQ(requestAt(ds->RecNo() + 2), 6012);
         }, 1998, 6006, kLongList / 3 - 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = reads();
        c.act();
        const auto after = reads();
        if (!c.numberedOnceCounted) {
            EXPECT_EQ(ds->RecNo(), c.recNo);
        }
        EXPECT_EQ(current(), c.request);
        EXPECT_EQ(ds->RecordCount(), c.count);
        EXPECT_EQ(ds->RecNo(), c.recNo);
        EXPECT_LE(after.rows - before.rows, 2 * (3 * kLongPacket) + 2) << "one window (two, when two reads of it come together)";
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
    EXPECT_EQ(current(), kLongList);
    ds->Prior();
    EXPECT_EQ(current(), kLongList - 1);
    // Filed meanwhile: the count is the one read, the new last row is still
    // reached by the reverse seek from the end.
    run(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                       " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI)"
                       " VALUES ('PORTAL', '2026-02-02T09:15:00.000', 'A', 99999, %1, 10203040, 'X', 1023456789, 120, %2, 'T')")
            .arg(kLongCompany)
            .arg(kLongList + 1));
    ds->Refresh();
    EXPECT_EQ(ds->RecordCount(), kLongList + 1);
    ds->Last();
    EXPECT_EQ(current(), kLongList + 1);
    EXPECT_EQ(ds->RecNo(), kLongList);
    // Back to the top a row at a time from a position near the end.
    ds->SetRecNo(kLongList - 400);
    for (int i = 0; i < 400; ++i)
        ds->Next();
    EXPECT_EQ(current(), kLongList + 1);
}

// The list of every company narrowed to one by a condition, as the screen's
// query panel does: it reads, counts and moves within that company, with
// requests of a company before and after it in the table, and a key of
// another company finds no row.
TEST_P(WindowTest, AListNarrowedToItsCompanyByAConditionStaysWithinIt)
{
    insertRequests(kLongCompany + 1, 500, 200000, QStringLiteral("'T'"));
    ds->SetCommandText(QStringLiteral("SELECT COD_EMPR, RMT_TEBE, EST_SOLI FROM NM_TEBEN"));
    ds->SetQbeConditions({rid::TQbeCondition{QStringLiteral("COD_EMPR"), kLongCompany, false, false}});
    ds->Open();
    EXPECT_EQ(ds->RecordCount(), kLongList);
    scroll(0, kLongList - 1);
    scroll(kLongList - 1, 0);
    ds->Last();
    EXPECT_EQ(current(), kLongList);
    ds->Prior();
    EXPECT_EQ(current(), kLongList - 1);
    ds->SetRecNo(kLongList / 2);
    EXPECT_EQ(current(), kLongList / 2 + 1);
    EXPECT_FALSE(ds->Locate(Key{kCompany, 5})) << "another company's request";
    EXPECT_FALSE(ds->Locate(Key{kLongCompany + 1, 5})) << "another company's request";
    EXPECT_EQ(current(), kLongList / 2 + 1) << "no move";
    ASSERT_TRUE(ds->Locate(Key{kLongCompany, 15001}));
    EXPECT_EQ(ds->RecNo(), 15000);
    ds->Refresh();
    EXPECT_EQ(ds->RecNo(), 15000);
    EXPECT_EQ(current(), 15001);
    for (int row : {0, kLongList - 1})
        EXPECT_EQ(ds->ValueAt(row, 0).toInt(), kLongCompany) << row;
}

// The length is counted between events, a slice at a time; a refresh keeps
// the record current at once and, counted again, numbers the rows anew when
// others filed requests before it.
TEST_P(WindowTest, TheCountComesBetweenEventsAndARecountNumbersTheRowsAgain)
{
    int grown = 0;
    QObject::connect(ds.get(), &SClientDataSet::rowsFetched, [&](int, int) { ++grown; });
    ds->Open();
    EXPECT_FALSE(ds->AllFetched());
    const auto drained = [&] {
        for (int turns = 0; turns < 1000 && !ds->AllFetched(); ++turns)
            QCoreApplication::processEvents();
        return ds->AllFetched();
    };
    ASSERT_TRUE(drained()) << "the count did not end between events";
    EXPECT_EQ(ds->FetchedCount(), kLongList);
    EXPECT_GT(grown, 0) << "the rows grew as counted";

    ds->SetRecNo(15000);
    ASSERT_EQ(current(), 15001);
    run(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                       " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI)"
                       " WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 10)"
                       " SELECT 'PORTAL', '2026-02-02T09:15:00.000', 'A', 80000 + i, %1, 10203040, 'X', 1023456789,"
                       " 120, -i, 'T' FROM s")
            .arg(kLongCompany));
    ds->Refresh();
    EXPECT_EQ(current(), 15001) << "the record stays current";
    ASSERT_TRUE(drained());
    EXPECT_EQ(ds->RecordCount(), kLongList + 10);
    EXPECT_EQ(ds->RecNo(), 15010) << "numbered again once counted";
    EXPECT_EQ(current(), 15001);
    EXPECT_EQ(requestAt(ds->RecNo()), 15001) << "the grid shows the same row";
    EXPECT_EQ(requestAt(0), -10);
}

// A record kept far down the list a view switch goes to: the switch reads
// one window around it by key, and the count between events numbers it. Till
// then the moves around it, and off to either end, find the right rows.
TEST_P(WindowTest, AViewSwitchKeepingARecordFarDownReadsOneWindowAndTheCountNumbersIt)
{
    const auto approved = [&](bool only) {
        QVector<rid::TQbeCondition> conditions;
        if (only) {
            rid::TQbeCondition c;
            c.column = QStringLiteral("EST_SOLI");
            c.value = QStringLiteral("A");
            conditions << c;
        }
        ds->SetQbeConditions(conditions);
        ds->Reopen();
    };
    const auto counted = [&] {
        for (int turns = 0; turns < 1000 && !ds->AllFetched(); ++turns)
            QCoreApplication::processEvents();
        return ds->AllFetched();
    };
    constexpr int kFar = kLongList - 2;   // approved, two slices of the count down every request
    const ToldRows told(*ds);
    ds->Open();
    approved(true);
    ASSERT_TRUE(counted());
    ASSERT_TRUE(ds->Locate(Key{kLongCompany, kFar}));
    ASSERT_EQ(ds->RecNo(), kFar / 3 - 1);

    struct Case {
        const char* what;
        std::function<void()> moves;
        int request;   // where the moves land
        int recNo;     // its row, once counted
    };
    const Case cases[] = {
        {"staying", [] {}, kFar, kFar - 1},
        {"Next to the last row and past it", [&] { for (int i = 0; i < 3; ++i) ds->Next(); }, kLongList, kLongList - 1},
        {"Prior past the rows read before it", [&] { for (int i = 0; i < 200; ++i) ds->Prior(); }, kFar - 200, kFar - 201},
        {"First", [&] { ds->First(); }, 1, 0},
        {"Last", [&] { ds->Last(); }, kLongList, kLongList - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (current() != kFar) {
            approved(true);
            ASSERT_TRUE(counted());
            ASSERT_TRUE(ds->Locate(Key{kLongCompany, kFar}));
        }
        const auto before = reads();
        approved(false);
        const auto after = reads();
        EXPECT_LE(after.rows - before.rows, 3 * kLongPacket + 2) << "one window and two counts of a row";
        EXPECT_LE(after.calls - before.calls, 4);
        EXPECT_EQ(current(), kFar) << "kept current";
        EXPECT_EQ(requestAt(ds->RecNo()), kFar) << "the grid shows the same row";
        ASSERT_FALSE(ds->AllFetched()) << "counted between events, not in the switch";
        c.moves();
        EXPECT_EQ(current(), c.request);
        EXPECT_EQ(requestAt(ds->RecNo()), c.request);
        if (ds->RecNo() > 0) {
            EXPECT_EQ(requestAt(ds->RecNo() - 1), c.request - 1) << "the row above";
        }
        EXPECT_LE(ds->HeldRows(), 2 * kWindowBound) << "a window, and the records visited in it";
        EXPECT_EQ(told.rows, ds->FetchedCount()) << "the views were told of every row";
        ASSERT_TRUE(counted());
        EXPECT_EQ(told.rows, ds->FetchedCount());
        EXPECT_EQ(ds->RecNo(), c.recNo) << "numbered once counted";
        EXPECT_EQ(current(), c.request);
        EXPECT_EQ(requestAt(ds->RecNo()), c.request);
        EXPECT_EQ(ds->RecordCount(), kLongList);
    }
}

// The same for a look-up far down a list just opened: one window read by
// key, the row numbered once counted, and a second look-up within the rows
// read keeps their numbers.
TEST_P(WindowTest, ALocateFarDownAListStillCountedReadsOneWindow)
{
    const ToldRows told(*ds);
    ds->Open();
    ASSERT_FALSE(ds->AllFetched());
    // A few windows past the rows counted: numbered at once.
    ASSERT_TRUE(ds->Locate(Key{kLongCompany, 500}));
    EXPECT_EQ(ds->RecNo(), 499);
    EXPECT_EQ(told.rows, ds->FetchedCount()) << "the views were told of the rows read";
    const auto before = reads();
    ASSERT_TRUE(ds->Locate(Key{kLongCompany, 15001}));
    EXPECT_LE(reads().calls - before.calls, 3) << "a count of a few windows, the rows before it and from it";
    EXPECT_LE(reads().rows - before.rows, 3 * kLongPacket + 1);
    EXPECT_EQ(current(), 15001);
    const int row = ds->RecNo();
    ASSERT_TRUE(ds->Locate(Key{kLongCompany, 15031}));
    EXPECT_EQ(ds->RecNo(), row + 30);
    EXPECT_EQ(requestAt(ds->RecNo() - 30), 15001);
    for (int turns = 0; turns < 1000 && !ds->AllFetched(); ++turns)
        QCoreApplication::processEvents();
    ASSERT_TRUE(ds->AllFetched());
    EXPECT_EQ(told.rows, ds->FetchedCount());
    EXPECT_EQ(ds->RecNo(), 15030);
    EXPECT_EQ(current(), 15031);
    EXPECT_EQ(requestAt(15000), 15001);
}

RID_INSTANTIATE_FOR_ENGINES(WindowTest);

} // namespace
