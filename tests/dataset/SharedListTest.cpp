// The request list as several reviewers share it, on both engines: a refresh
// keeps the record by its key while other workstations reorder, change or
// remove rows; a refresh that finds no database keeps the rows and marks the
// list stale until a later move reads it again; one record read again on
// its own; and an edit another user overtook no longer blocks the list.
#include "AppServer.h"
#include "Exceptions.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ScopedConnection.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "Ugnnorma.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using rid::SClientDataSet;
using rid::TDataSetState;
using rid::TFieldType;
using Key = QVector<QVariant>;

constexpr int kCompany = 9;

// A request's key as code writes it (ints; the server reads back qlonglong).
Key keyOf(int request) { return Key{kCompany, request}; }
int requestOf(const Key& key) { return key.value(1).toInt(); }

// A plain connection for what the application server does not run (ALTER
// DATABASE cannot be prepared); it outlives the connections it drops.
class DirectConnection {
public:
    explicit DirectConnection(const rid::ConnectionSettings& s) : connection_(s, QStringLiteral("rid_dataset_direct"))
    {
        connection_.Open(rid::ScopedConnection::Session::Plain);
    }
    void Exec(const QString& statement) const
    {
        QSqlQuery q(connection_.Database());
        EXPECT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }

private:
    rid::ScopedConnection connection_;
};

class SharedListTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        settings = rid::test::TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
        connection.Open(settings);
        other = rid::CreateAppServer(settings);
        Ugnnorma::gStCodiUsua = QStringLiteral("RRHH01");
        rid::SetClock([] { return QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12)); });
    }
    void TearDown() override { rid::SetClock({}); }

    bool postgres() const { return GetParam() == QLatin1String("postgresql"); }

    // Another workstation's statement, on a connection of its own.
    void run(const QString& statement)
    {
        QVariantList args{QVariantList{statement}, QVariantList{}, QString()};
        ASSERT_EQ(other->Invoke(QStringLiteral("EjecutarSQL"), args).toInt(), 0) << args[2].toString().toStdString();
    }

    // Requests 1..count of one company, all in process, filed in that order.
    void file(int count)
    {
        run(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                           " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI)"
                           " WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1)"
                           " SELECT 'PORTAL', '2026-02-02T09:15:00.000', 'A', 50000 + i, %2, 10203040, CAST(i AS VARCHAR(12)),"
                           " 1023456789, 120, i, 'T' FROM s")
                .arg(count)
                .arg(kCompany));
    }

    // One request filed again after being withdrawn: a new row for the engine.
    QStringList refiled(int request, const QString& state) const
    {
        return {QStringLiteral("DELETE FROM NM_TEBEN WHERE COD_EMPR = %1 AND RMT_TEBE = %2").arg(kCompany).arg(request),
                QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                               " COD_FAMI, COD_CONC, RMT_TEBE, EST_SOLI) VALUES ('PORTAL', '2026-02-02T09:15:00.000',"
                               " 'A', %3, %1, 10203040, '%2', 1023456789, 120, %2, '%4')")
                    .arg(kCompany)
                    .arg(request)
                    .arg(50000 + request)
                    .arg(state)};
    }

    // The list as the review screen has it: no ORDER BY, keyed by company and request.
    std::unique_ptr<SClientDataSet> requests()
    {
        auto ds = std::make_unique<SClientDataSet>(QStringLiteral("QryNmTeben"));
        ds->ProviderName = QStringLiteral("DtsPTemporal");
        ds->RemoteServer = &connection;
        ds->SMainTable = QStringLiteral("NM_TEBEN");
        ds->SetCommandText(QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_TEBE, EST_SOLI, FEC_INIC,"
                                          " OBS_ERVA FROM NM_TEBEN"));
        const auto field = [&](const char* name, TFieldType type, int size, const char* label) {
            ds->AddField(QString::fromLatin1(name), type, size).DisplayLabel = QString::fromUtf8(label);
        };
        field("ACT_USUA", TFieldType::ftString, 8, "Usuario");
        field("ACT_HORA", TFieldType::ftDateTime, 0, "Fecha");
        field("ACT_ESTA", TFieldType::ftFixedChar, 1, "Operación");
        field("COD_EMPR", TFieldType::ftSmallint, 0, "Codigo Empresa");
        field("RMT_TEBE", TFieldType::ftInteger, 0, "Secuencial");
        field("EST_SOLI", TFieldType::ftFixedChar, 1, "Estado Solicitud");
        field("FEC_INIC", TFieldType::ftDateTime, 0, "Fecha Inicial");
        field("OBS_ERVA", TFieldType::ftMemo, 0, "Observación");
        ds->KeyFields = QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("RMT_TEBE")};
        QObject::connect(ds.get(), &SClientDataSet::currentVanished, [this](const Key& key) { vanished << key; });
        ds->AfterScroll = [this](SClientDataSet&) { ++scrolls; };
        return ds;
    }

    static int request(const SClientDataSet& ds) { return ds.FieldByName(QStringLiteral("RMT_TEBE")).AsInteger(); }
    static QString text(const SClientDataSet& ds, const char* field)
    {
        return ds.FieldByName(QString::fromLatin1(field)).AsString().trimmed();
    }
    static Key keyAt(SClientDataSet& ds, int row)
    {
        return Key{ds.ValueAt(row, ds.FieldByName(QStringLiteral("COD_EMPR")).Index),
                   ds.ValueAt(row, ds.FieldByName(QStringLiteral("RMT_TEBE")).Index)};
    }

    QVariant stored(const QString& column, int request)
    {
        SClientDataSet ds(QStringLiteral("QryOtra"));
        ds.ProviderName = QStringLiteral("DtsPTemporal");
        ds.RemoteServer = &connection;
        ds.SetCommandText(QStringLiteral("SELECT %1 FROM NM_TEBEN WHERE COD_EMPR = %2 AND RMT_TEBE = %3")
                              .arg(column)
                              .arg(kCompany)
                              .arg(request));
        ds.Open();
        return ds.IsEmpty() ? QVariant() : ds.Fields(0).Value();
    }

    rid::ConnectionSettings settings;
    rid::SDCOMConnection connection;
    std::unique_ptr<rid::AppServer> other;
    QVector<Key> vanished;
    int scrolls = 0;
};

// 20,000 requests: what another reviewer does makes the engine return the
// rows in another order; the record the reviewer is on stays current.
TEST_P(SharedListTest, ARefreshKeepsTheCurrentRecordWhileOthersReorderTheList)
{
    file(20000);
    struct Reordering {
        const char* what;
        bool postgresOnly;   // SQLite keeps the row where it is on an update
        std::function<QStringList(int current)> statements;
        QString stateAfter;
    };
    const Reordering reorderings[] = {
        {"other reviewers decide on it and on a request before it", true,
         [](int current) {
             return QStringList{QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = %1 AND RMT_TEBE IN (%2, 10)")
                                    .arg(kCompany)
                                    .arg(current)};
         },
         QStringLiteral("A")},
        {"it and a request before it are withdrawn and filed again", false,
         [this](int current) { return refiled(10, QStringLiteral("S")) + refiled(current, QStringLiteral("S")); },
         QStringLiteral("S")},
    };
    auto ds = requests();
    ds->Open();
    int current = 5000;
    for (const Reordering& r : reorderings) {
        if (r.postgresOnly && !postgres())
            continue;
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(ds->Locate(keyOf(current)));
        const int before = ds->RecNo();
        for (const QString& statement : r.statements(current))
            run(statement);
        scrolls = 0;
        ds->Refresh();
        EXPECT_EQ(request(*ds), current);
        EXPECT_EQ(requestOf(ds->CurrentKey()), current);
        EXPECT_NE(ds->RecNo(), before) << "the rows came back in the same order: nothing was tried";
        EXPECT_EQ(text(*ds, "EST_SOLI"), r.stateAfter);
        EXPECT_EQ(scrolls, 1);
        EXPECT_TRUE(vanished.isEmpty());
        current += 1000;
    }

    // The current request removed: the one after it becomes current, and the screen is told.
    ASSERT_TRUE(ds->Locate(keyOf(4000)));
    const int row = ds->RecNo();
    const Key next = keyAt(*ds, row + 1);
    run(QStringLiteral("DELETE FROM NM_TEBEN WHERE COD_EMPR = %1 AND RMT_TEBE = 4000").arg(kCompany));
    scrolls = 0;
    ds->Refresh();
    EXPECT_EQ(ds->RecNo(), row);
    EXPECT_EQ(ds->CurrentKey(), next);
    EXPECT_EQ(scrolls, 1);
    ASSERT_EQ(vanished.size(), 1);
    EXPECT_EQ(requestOf(vanished[0]), 4000);
}

// The query-by-example panel reopens through Reopen: the request stays current
// while it qualifies; when it no longer does, its neighbour does.
TEST_P(SharedListTest, ReopeningWithNewConditionsKeepsTheRecordThatStillQualifies)
{
    file(40);
    auto ds = requests();
    ds->Open();
    ASSERT_TRUE(ds->Locate(keyOf(30)));
    run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = %1 AND RMT_TEBE IN (5, 30, 31)").arg(kCompany));
    ds->SetQbeConditions({rid::TQbeCondition{QStringLiteral("EST_SOLI"), QStringLiteral("A")}});
    ds->Reopen();
    EXPECT_EQ(request(*ds), 30);
    EXPECT_TRUE(vanished.isEmpty());

    ds->SetQbeConditions({rid::TQbeCondition{QStringLiteral("EST_SOLI"), QStringLiteral("T")}});
    ds->Reopen();
    ASSERT_EQ(vanished.size(), 1);
    EXPECT_EQ(requestOf(vanished[0]), 30);
    EXPECT_EQ(text(*ds, "EST_SOLI"), QStringLiteral("T"));
}

// The database goes away under the list (PostgreSQL refusing connections as
// while it restarts; a SQLite file that is no database any more) and comes back.
TEST_P(SharedListTest, AFailedRefreshKeepsTheRowsAndALaterMoveReadsThemAgain)
{
    file(200);
    std::function<void()> cut;
    std::function<void()> restore;
    QByteArray header;
    std::unique_ptr<DirectConnection> admin;
    if (postgres()) {
        admin = std::make_unique<DirectConnection>(settings);
        cut = [&] {
            admin->Exec(QStringLiteral("ALTER DATABASE %1 CONNECTION LIMIT 0").arg(settings.database));
            admin->Exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                       " WHERE datname = current_database() AND pid <> pg_backend_pid()"));
        };
        restore = [&] {
            admin->Exec(QStringLiteral("ALTER DATABASE %1 CONNECTION LIMIT -1").arg(settings.database));
            other = rid::CreateAppServer(settings);   // the other workstation starts again
        };
    } else {
        cut = [&] {
            QFile f(settings.database);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            header = f.read(100);
            f.seek(0);
            f.write(QByteArray(100, '\0'));
        };
        restore = [&] {
            QFile f(settings.database);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.write(header);
        };
    }
    auto ds = requests();
    QVector<bool> staleSignals;
    QObject::connect(ds.get(), &SClientDataSet::staleChanged, [&](bool stale) { staleSignals << stale; });
    ds->Open();
    ASSERT_TRUE(ds->Locate(keyOf(150)));
    const int row = ds->RecNo();
    const int count = ds->RecordCount();

    cut();
    scrolls = 0;
    try {
        ds->Refresh();
        ADD_FAILURE() << "the refresh found a database";
    } catch (const rid::EDatabaseError& e) {
        if (postgres()) {
            EXPECT_NE(dynamic_cast<const rid::EConnectionLost*>(&e), nullptr) << e.Message().toStdString();
        }
    }
    EXPECT_TRUE(ds->Stale());
    EXPECT_EQ(staleSignals, QVector<bool>{true});
    EXPECT_EQ(ds->RecordCount(), count);
    EXPECT_EQ(ds->RecNo(), row);
    EXPECT_EQ(request(*ds), 150);
    EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(scrolls, 0);
    // Moving on the old rows still works; the list stays stale.
    EXPECT_NO_THROW(ds->Next());
    EXPECT_EQ(request(*ds), 151);
    EXPECT_TRUE(ds->Stale());
    EXPECT_EQ(ds->RecordCount(), count);

    restore();
    run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = %1 AND RMT_TEBE = 1").arg(kCompany));
    ds->Prior();
    EXPECT_FALSE(ds->Stale());
    EXPECT_EQ(staleSignals, (QVector<bool>{true, false}));
    EXPECT_EQ(request(*ds), 150);
    ASSERT_TRUE(ds->Locate(keyOf(1)));
    EXPECT_EQ(text(*ds, "EST_SOLI"), QStringLiteral("A")) << "the move read the list again";
}

TEST_P(SharedListTest, RefreshRecordReadsOnlyTheCurrentRecordAndDropsItWhenGone)
{
    file(60);
    auto ds = requests();
    ds->AddCalcField(QStringLiteral("DtfEstado"), TFieldType::ftString, 10);
    ds->OnCalcFields = [](SClientDataSet& d) {
        d.FieldByName(QStringLiteral("DtfEstado")).SetAsString(QStringLiteral("<%1>").arg(text(d, "EST_SOLI")));
    };
    QVector<int> changedRows;
    QObject::connect(ds.get(), &SClientDataSet::rowChanged, [&](int row) { changedRows << row; });
    ds->Open();
    const int count = ds->RecordCount();
    ASSERT_TRUE(ds->Locate(keyOf(20)));
    const int row = ds->RecNo();
    ASSERT_EQ(requestOf(keyAt(*ds, row + 1)), 21);
    EXPECT_EQ(text(*ds, "DtfEstado"), QStringLiteral("<T>"));

    run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A', OBS_ERVA = 'visto' WHERE COD_EMPR = %1 AND RMT_TEBE IN (20, 21)")
            .arg(kCompany));
    // A pending edit gives way to what the database holds.
    ds->Edit();
    ds->FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("sin guardar"));
    scrolls = 0;
    ds->RefreshRecord();
    EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds->RecNo(), row);
    EXPECT_EQ(ds->RecordCount(), count);
    EXPECT_EQ(text(*ds, "EST_SOLI"), QStringLiteral("A"));
    EXPECT_EQ(text(*ds, "OBS_ERVA"), QStringLiteral("visto"));
    EXPECT_EQ(text(*ds, "DtfEstado"), QStringLiteral("<A>"));
    EXPECT_TRUE(changedRows.contains(row));
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(ds->ValueAt(row + 1, ds->FieldByName(QStringLiteral("EST_SOLI")).Index).toString(), QStringLiteral("T"))
        << "only the current record is read again";

    // Rows below with values of their own (calculated, posted) keep them as they move up.
    ds->SetRecNo(row + 5);
    ds->Edit();
    ds->FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("propio"));
    ds->Post();
    const int calcIndex = ds->FieldByName(QStringLiteral("DtfEstado")).Index;
    EXPECT_EQ(ds->ValueAt(row + 2, calcIndex).toString(), QStringLiteral("<T>"));
    ds->SetRecNo(row);
    run(QStringLiteral("DELETE FROM NM_TEBEN WHERE COD_EMPR = %1 AND RMT_TEBE = 20").arg(kCompany));
    scrolls = 0;
    ds->RefreshRecord();
    EXPECT_EQ(ds->RecordCount(), count - 1);
    EXPECT_EQ(ds->RecNo(), row);
    EXPECT_EQ(request(*ds), 21);
    EXPECT_EQ(scrolls, 1);
    ASSERT_EQ(vanished.size(), 1);
    EXPECT_EQ(requestOf(vanished[0]), 20);
    EXPECT_EQ(requestOf(keyAt(*ds, row + 1)), 22);
    EXPECT_EQ(ds->ValueAt(row + 1, calcIndex).toString(), QStringLiteral("<T>"));
    EXPECT_EQ(ds->ValueAt(row + 4, ds->FieldByName(QStringLiteral("OBS_ERVA")).Index).toString(), QStringLiteral("propio"));
    EXPECT_FALSE(ds->Locate(keyOf(20)));

    // A record that no longer passes the query-by-example leaves the list too.
    ds->SetQbeConditions({rid::TQbeCondition{QStringLiteral("EST_SOLI"), QStringLiteral("T")}});
    ds->Reopen();
    ASSERT_TRUE(ds->Locate(keyOf(40)));
    const int filtered = ds->RecordCount();
    run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE COD_EMPR = %1 AND RMT_TEBE = 40").arg(kCompany));
    vanished.clear();
    ds->RefreshRecord();
    EXPECT_EQ(ds->RecordCount(), filtered - 1);
    EXPECT_EQ(request(*ds), 41);
    ASSERT_EQ(vanished.size(), 1);
    EXPECT_EQ(requestOf(vanished[0]), 40);
}

// Moving off an edit another reviewer overtook (changed or removed the row):
// the edit is dropped, the move happens, the message names what was lost,
// nothing is written, and the list goes on working.
TEST_P(SharedListTest, MovingOffAnOvertakenEditDropsItAndMoves)
{
    file(30);
    struct Move {
        const char* what;
        std::function<void(SClientDataSet&)> move;
        std::function<int(SClientDataSet&, int from)> target;   // row before the other's change
    };
    const Move moves[] = {
        {"Next", [](SClientDataSet& d) { d.Next(); }, [](SClientDataSet&, int from) { return from + 1; }},
        {"Prior", [](SClientDataSet& d) { d.Prior(); }, [](SClientDataSet&, int from) { return from - 1; }},
        {"First", [](SClientDataSet& d) { d.First(); }, [](SClientDataSet&, int) { return 0; }},
        {"Last", [](SClientDataSet& d) { d.Last(); }, [](SClientDataSet& d, int) { return d.RecordCount() - 1; }},
        {"SetRecNo", [](SClientDataSet& d) { d.SetRecNo(d.RecNo() + 3); }, [](SClientDataSet&, int from) { return from + 3; }},
        {"Locate", [](SClientDataSet& d) { d.Locate(keyOf(25)); },
         [](SClientDataSet& d, int) {
             for (int r = 0; r < d.RecordCount(); ++r)
                 if (requestOf(keyAt(d, r)) == 25)
                     return r;
             return -1;
         }},
    };
    const struct {
        const char* what;
        const char* statement;
    } overtakings[] = {
        {"changed", "UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = %1 AND RMT_TEBE = %2"},
        {"removed", "DELETE FROM NM_TEBEN WHERE COD_EMPR = %1 AND RMT_TEBE = %2"},
    };
    auto ds = requests();
    int edited = 10;
    for (const auto& overtaking : overtakings)
        for (const Move& m : moves) {
            SCOPED_TRACE(std::string(overtaking.what) + ", " + m.what);
            ds->Close();
            ds->Open();
            ASSERT_TRUE(ds->Locate(keyOf(edited)));
            const int count = ds->RecordCount();
            const Key landing = keyAt(*ds, m.target(*ds, ds->RecNo()));
            ds->Edit();
            ds->FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("mía"));
            ds->FieldByName(QStringLiteral("FEC_INIC")).SetAsDateTime(QDateTime(QDate(2026, 5, 1), QTime(0, 0)));
            run(QString::fromLatin1(overtaking.statement).arg(kCompany).arg(edited));
            try {
                m.move(*ds);
                ADD_FAILURE() << "the overtaken edit was not reported";
            } catch (const rid::EUpdateConflict& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Otro usuario modificó este registro mientras usted lo editaba; se "
                                                      "descartaron sus cambios sin guardar de: Fecha Inicial, Observación."));
            }
            EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
            EXPECT_EQ(ds->CurrentKey(), landing);
            EXPECT_FALSE(stored(QStringLiteral("OBS_ERVA"), edited).isValid()) << "nothing of the edit was written";
            if (QLatin1String(overtaking.what) == QLatin1String("removed")) {
                EXPECT_EQ(ds->RecordCount(), count - 1);
                EXPECT_FALSE(ds->Locate(keyOf(edited)));
            } else {
                ASSERT_TRUE(ds->Locate(keyOf(edited)));
                EXPECT_EQ(text(*ds, "EST_SOLI"), QStringLiteral("A")) << "the row shows what the other stored";
                EXPECT_TRUE(ds->FieldByName(QStringLiteral("OBS_ERVA")).IsNull());
            }
            EXPECT_NO_THROW(ds->Next());
            ++edited;
        }

    // An edit nobody overtook is still posted by the move.
    ASSERT_TRUE(ds->Locate(keyOf(28)));
    ds->Edit();
    ds->FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("guardada"));
    ds->Next();
    EXPECT_EQ(stored(QStringLiteral("OBS_ERVA"), 28).toString(), QStringLiteral("guardada"));
    EXPECT_EQ(stored(QStringLiteral("ACT_ESTA"), 28).toString().trimmed(), QStringLiteral("M"));

    // A Post of its own keeps the edit for the user to decide.
    ASSERT_TRUE(ds->Locate(keyOf(29)));
    ds->Edit();
    ds->FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("pisada"));
    run(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE COD_EMPR = %1 AND RMT_TEBE = 29").arg(kCompany));
    EXPECT_THROW(ds->Post(), rid::EUpdateConflict);
    EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
    EXPECT_EQ(text(*ds, "OBS_ERVA"), QStringLiteral("pisada"));
}

TEST_P(SharedListTest, LocateFindsARecordByItsKeyAndBeforeScrollMayCancelTheEdit)
{
    file(30);
    auto ds = requests();
    ds->Open();
    scrolls = 0;
    // The key as code writes it, as the server returns it, as a whole number in a double.
    for (const Key& key : {keyOf(7), Key{qlonglong(kCompany), qlonglong(12)}, Key{double(kCompany), 17.0}}) {
        ASSERT_TRUE(ds->Locate(key));
        EXPECT_EQ(requestOf(ds->CurrentKey()), requestOf(key));
        EXPECT_EQ(request(*ds), requestOf(key));
    }
    EXPECT_EQ(scrolls, 3);
    const int row = ds->RecNo();
    EXPECT_FALSE(ds->Locate(keyOf(999)));
    EXPECT_FALSE(ds->Locate(Key{kCompany}));
    EXPECT_EQ(ds->RecNo(), row);
    EXPECT_EQ(scrolls, 3);

    QVector<TDataSetState> seen;
    ds->BeforeScroll = [&](SClientDataSet& d) {
        seen << d.State();
        d.Cancel();
    };
    ds->SetRecNo(ds->RecNo());   // not leaving the row: no BeforeScroll
    EXPECT_TRUE(seen.isEmpty());
    ds->Edit();
    ds->FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("descartada"));
    ds->Next();
    EXPECT_EQ(seen, QVector<TDataSetState>{TDataSetState::dsEdit});
    EXPECT_EQ(request(*ds), 18);
    EXPECT_FALSE(stored(QStringLiteral("OBS_ERVA"), 17).isValid());

    // No current row, no key; a key the statement lacks is a layout error.
    ds->SetQbeConditions({rid::TQbeCondition{QStringLiteral("EST_SOLI"), QStringLiteral("Z")}});
    ds->Reopen();
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->CurrentKey().isEmpty());
    EXPECT_FALSE(ds->Locate(keyOf(7)));
    ds->Close();
    ds->KeyFields = QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("CAS_CONT")};
    EXPECT_THROW(ds->Open(), rid::EDatabaseError);
    EXPECT_FALSE(ds->Active());
}

RID_INSTANTIATE_FOR_ENGINES(SharedListTest);

} // namespace
