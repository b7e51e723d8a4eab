// The client dataset as the module uses it: ad-hoc statements with their
// parameters, walking the rows, and rows posted back to the server (the
// audit columns, optimistic checks, cancel), on both engines.
#include "AppServer.h"
#include "Exceptions.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "Ugnnorma.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using rid::SClientDataSet;
using rid::TFieldType;

// Fixture for the client dataset, parameterised by engine name. The dataset under test works
// through the shared connection, while stored() and execute() open their own, so a test can
// compare what the dataset holds with what the table really contains, or change a row behind its
// back.
class DataSetTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        // The tests lean on the demo rows: users RRHH01 and RRHH02, and the NM_TEBEN row whose
        // CAS_CONT is 1001.
        settings = rid::test::TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
        connection.Open(settings);
        // This is the user code the audit test later expects to find in ACT_USUA.
        Ugnnorma::gStCodiUsua = QStringLiteral("RRHH01");
        // A fixed clock lets the audit test compare ACT_HORA with rid::Now() for equality; with a
        // running clock the two readings would differ.
        rid::SetClock([] { return QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12)); });
    }
    // The clock is set outside the fixture, so the fixed time would otherwise stay in force for
    // tests that run later in the same process.
    void TearDown() override { rid::SetClock({}); }

    // An ad-hoc statement, as the module's temporary dataset runs them.
    std::unique_ptr<SClientDataSet> temporal(const QString& statement)
    {
        auto ds = std::make_unique<SClientDataSet>(QStringLiteral("QryPrueba"));
        ds->ProviderName = QStringLiteral("DtsPTemporal");
        // The dataset holds a pointer to the fixture's connection and must not outlive it;
        // datasets local to a test body are destroyed first.
        ds->RemoteServer = &connection;
        ds->SetCommandText(statement);
        return ds;
    }

    // Reads one value through a connection of its own.
    QVariant stored(const QString& statement)
    {
        rid::SDCOMConnection other;
        other.Open(settings);
        SClientDataSet ds(QStringLiteral("QryOtra"));
        ds.ProviderName = QStringLiteral("DtsPTemporal");
        ds.RemoteServer = &other;
        ds.SetCommandText(statement);
        ds.Open();
        // No row gives an invalid QVariant. A NULL column is expected to look the same, so a
        // caller cannot tell a missing row from a NULL value.
        return ds.IsEmpty() ? QVariant() : ds.Fields(0).Value();
    }

    // Runs a statement through a server object of its own, so the dataset under test learns
    // nothing of the change. A result of 1 is a failure, with its text in args[2]. The ASSERT
    // leaves this helper but not the calling test.
    void execute(const QString& statement)
    {
        auto server = rid::CreateAppServer(settings);
        QVariantList args{QVariantList{statement}, QVariantList{}, QString()};
        ASSERT_NE(server->Invoke(QStringLiteral("EjecutarSQL"), args).toInt(), 1) << args[2].toString().toStdString();
    }

    // The users' table with persistent fields, as a layout declares them.
    std::unique_ptr<SClientDataSet> users()
    {
        // The order matters to the long list test, which expects a user code starting with Z to
        // come last after reopening.
        auto ds = temporal(QStringLiteral("SELECT COD_USUA, NOM_USUA, USU_MBOX, COD_EMPL FROM GN_USUAR ORDER BY COD_USUA"));
        // Datasets that post changes name their table here; those that just read leave it unset.
        ds->SMainTable = QStringLiteral("GN_USUAR");
        ds->AddField(QStringLiteral("COD_USUA"), TFieldType::ftString, 8, true);
        ds->AddField(QStringLiteral("NOM_USUA"), TFieldType::ftString, 60);
        ds->AddField(QStringLiteral("USU_MBOX"), TFieldType::ftString, 100);
        ds->AddField(QStringLiteral("COD_EMPL"), TFieldType::ftFloat);
        return ds;
    }

    // Walks from the first row and stops with the cursor on the match, comparing case exactly. If
    // nobody matches, FAIL returns from this helper alone: the test is marked failed but goes on,
    // with the cursor at the end.
    void moveTo(SClientDataSet& ds, const QString& user)
    {
        for (ds.First(); !ds.Eof(); ds.Next())
            if (ds.FieldByName(QStringLiteral("COD_USUA")).AsString() == user)
                return;
        FAIL() << "no user " << user.toStdString();
    }

    rid::ConnectionSettings settings;
    rid::SDCOMConnection connection;
};

TEST_P(DataSetTest, CommandTextLeavesOneParameterPerNameAndBindsThem)
{
    auto ds = temporal(QStringLiteral(" SELECT COD_USUA, USU_WIND, COD_EMPL FROM GN_USUAR "
                                      " WHERE (UPPER (COD_USUA) = UPPER (:P_COD_USUA)) AND COD_EMPL > :P_MIN "
                                      "   AND NOM_USUA <> 'a :P_NO_PARAM' AND COD_EMPL <> :P_MIN "));
    // P_MIN appears twice but counts once, and the colon inside the quoted literal starts no
    // parameter, which leaves two, in order of first appearance.
    ASSERT_EQ(ds->Params().size(), 2);
    EXPECT_EQ(ds->Params()[0].Name, QStringLiteral("P_COD_USUA"));
    EXPECT_EQ(ds->Params()[1].Name, QStringLiteral("P_MIN"));
    // The lower-case value still finds the row because the statement applies UPPER to both sides.
    ds->ParamByName(QStringLiteral("P_COD_USUA")).SetAsString(QStringLiteral("rrhh01"));
    ds->ParamByName(QStringLiteral("P_MIN")).SetAsFloat(1.0);
    ds->Open();
    ASSERT_EQ(ds->RecordCount(), 1);
    // Columns of a dataset without a layout become fields by their names.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("USU_WIND")).AsString(), QStringLiteral("rrhh01"));
    // Field names are found whatever their case.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("cod_empl")).AsFloat(), 79100200.0);
    EXPECT_THROW(ds->ParamByName(QStringLiteral("P_NO_PARAM")), rid::EDatabaseError);

    // A new text keeps the values of the names it still has.
    ds->Close();
    ds->SetCommandText(QStringLiteral("SELECT NOM_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(:P_COD_USUA)"));
    ASSERT_EQ(ds->Params().size(), 1);
    ds->Open();
    ASSERT_EQ(ds->FieldCount(), 1);
    // The parameter was not set again after the new text. Had its value been lost, the comparison
    // with NULL would match no row and the dataset would be empty.
    EXPECT_FALSE(ds->IsEmpty());
}

TEST_P(DataSetTest, WalkingToEofVisitsEveryRow)
{
    auto ds = users();
    ds->Open();
    int seen = 0;
    for (ds->First(); !ds->Eof(); ds->Next())
        ++seen;
    EXPECT_EQ(seen, ds->RecordCount());
    // Running off the end leaves the cursor on the last row, not past it: with 5 rows, RecNo is 4
    // while Eof is true.
    EXPECT_EQ(ds->RecNo(), ds->RecordCount() - 1);
    ds->Last();
    // Last() raises Eof at once, whereas reaching the last row with Next() does not; otherwise the
    // loop above would miss that row.
    EXPECT_TRUE(ds->Eof());
    ds->Prior();
    EXPECT_FALSE(ds->Eof());
    EXPECT_FALSE(ds->Bof());
    ds->First();
    EXPECT_TRUE(ds->Bof());

    auto none = temporal(QStringLiteral("SELECT COD_USUA FROM GN_USUAR WHERE COD_USUA = 'NADIE'"));
    none->Open();
    EXPECT_TRUE(none->IsEmpty());
    EXPECT_TRUE(none->Eof());
    EXPECT_TRUE(none->Bof());
    // With no rows the field still exists and reads as null instead of throwing.
    EXPECT_TRUE(none->FieldByName(QStringLiteral("COD_USUA")).IsNull());
}

TEST_P(DataSetTest, PostedEditReachesTheTableAndCancelRestores)
{
    auto ds = users();
    ds->Open();
    moveTo(*ds, QStringLiteral("RRHH02"));
    ds->Edit();
    // The quote, semicolon and comment marks must arrive as plain text, which they do only if the
    // value is never read as part of the statement.
    ds->FieldByName(QStringLiteral("NOM_USUA")).SetAsString(QStringLiteral("O'Brien; DROP TABLE GN_USUAR; --"));
    ds->Post();
    // Read over another connection, so the new name shows up only once the post has been
    // committed.
    EXPECT_EQ(stored(QStringLiteral("SELECT NOM_USUA FROM GN_USUAR WHERE COD_USUA = 'RRHH02'")).toString(),
              QStringLiteral("O'Brien; DROP TABLE GN_USUAR; --"));

    // The next change is checked against what was just stored.
    ds->Edit();
    ds->FieldByName(QStringLiteral("USU_MBOX")).SetAsString(QStringLiteral("nuevo@demo.local"));
    // There was no reopening in between. If the dataset still compared against the name read at
    // Open, its own first post would make this one look stale.
    ds->Post();
    EXPECT_EQ(stored(QStringLiteral("SELECT USU_MBOX FROM GN_USUAR WHERE COD_USUA = 'RRHH02'")).toString(),
              QStringLiteral("nuevo@demo.local"));

    ds->Edit();
    ds->FieldByName(QStringLiteral("NOM_USUA")).SetAsString(QStringLiteral("descartado"));
    ds->Cancel();
    // Cancel goes back to the last posted value, not to the one read at Open.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NOM_USUA")).AsString(), QStringLiteral("O'Brien; DROP TABLE GN_USUAR; --"));
    EXPECT_EQ(ds->State(), rid::TDataSetState::dsBrowse);

    const int before = ds->RecordCount();
    ds->Append();
    ds->FieldByName(QStringLiteral("COD_USUA")).SetAsString(QStringLiteral("TEMPORAL"));
    ds->Cancel();
    // Cancelling an append takes the new row away again, not just its values.
    EXPECT_EQ(ds->RecordCount(), before);
    EXPECT_FALSE(stored(QStringLiteral("SELECT COD_USUA FROM GN_USUAR WHERE COD_USUA = 'TEMPORAL'")).isValid());
}

// A list of thousands of rows (several blocks of the compact store): values
// far down, calculated fields computed only for the rows read, an edit, an
// added row cancelled and one posted, then the list opened again.
TEST_P(DataSetTest, ALongListKeepsItsRowsEditsAndCalculatedFields)
{
    constexpr int kUsers = 9000;
    // Row i gets code L<i>, no mailbox and employee i + 0.5, so row 8765 is L8765 with 8765.5. The
    // half shows that fractions survive storage.
    execute(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, USU_MBOX, COD_EMPL) "
                           "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1) "
                           "SELECT 'L' || CAST(i AS VARCHAR(8)), 'Usuario número ' || CAST(i AS VARCHAR(8)), NULL, "
                           "i + 0.5 FROM s")
                .arg(kUsers));
    auto ds = users();
    ds->AddCalcField(QStringLiteral("DtfNombre"), TFieldType::ftString, 80);
    int calculated = 0;
    ds->OnCalcFields = [&](SClientDataSet& d) {
        // Counts the handler's runs, so the test can tell when calculated fields are really
        // computed.
        ++calculated;
        d.FieldByName(QStringLiteral("DtfNombre")).SetAsString(d.FieldByName(QStringLiteral("NOM_USUA")).AsString().toUpper());
    };
    ds->Open();
    const int listed = ds->RecordCount();
    // The demo users are in the list too, hence more rows than were inserted.
    ASSERT_GT(listed, kUsers);
    // Neither opening nor counting the rows may run the handler.
    EXPECT_EQ(calculated, 0);

    moveTo(*ds, QStringLiteral("L8765"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NOM_USUA")).AsString(), QStringLiteral("Usuario número 8765"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("COD_EMPL")).AsFloat(), 8765.5);
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("USU_MBOX")).IsNull());
    EXPECT_EQ(ds->FieldByName(QStringLiteral("DtfNombre")).AsString(), QStringLiteral("USUARIO NÚMERO 8765"));
    // moveTo read COD_USUA on thousands of rows without computing anything. The single run belongs
    // to the row whose fields were read, and its result is kept.
    EXPECT_EQ(calculated, 1);
    const int row = ds->RecNo();
    EXPECT_EQ(ds->ValueAt(row, ds->FieldByName(QStringLiteral("DtfNombre")).Index).toString(),
              QStringLiteral("USUARIO NÚMERO 8765"));
    // Reading the same row by number reuses the kept result.
    EXPECT_EQ(calculated, 1);

    ds->Edit();
    ds->FieldByName(QStringLiteral("NOM_USUA")).SetAsString(QStringLiteral("Cambiado"));
    ds->Post();
    // Posting must discard the calculated value kept for the row, or the old name would still show
    // here.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("DtfNombre")).AsString(), QStringLiteral("CAMBIADO"));
    ds->Append();
    ds->FieldByName(QStringLiteral("COD_USUA")).SetAsString(QStringLiteral("DESCARTE"));
    ds->Cancel();
    EXPECT_EQ(ds->RecordCount(), listed);
    // After the cancelled append the cursor rests on the last remaining row, not on L8765 where it
    // stood before.
    EXPECT_EQ(ds->RecNo(), listed - 1);
    ds->Append();
    ds->FieldByName(QStringLiteral("COD_USUA")).SetAsString(QStringLiteral("ZNUEVO"));
    ds->FieldByName(QStringLiteral("NOM_USUA")).SetAsString(QStringLiteral("Nuevo"));
    ds->Post();
    EXPECT_EQ(ds->RecordCount(), listed + 1);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("DtfNombre")).AsString(), QStringLiteral("NUEVO"));
    // Appending at the end does not shift earlier rows, so the number saved before the edit still
    // points to L8765.
    ds->SetRecNo(row);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NOM_USUA")).AsString(), QStringLiteral("Cambiado"));

    // The next opening reads what was stored.
    ds->Close();
    ds->Open();
    // One more than at first: the posted row was stored, the cancelled one was not.
    EXPECT_EQ(ds->RecordCount(), listed + 1);
    moveTo(*ds, QStringLiteral("L8765"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NOM_USUA")).AsString(), QStringLiteral("Cambiado"));
    ds->Last();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("COD_USUA")).AsString(), QStringLiteral("ZNUEVO"));
}

TEST_P(DataSetTest, StaleEditFailsAndChangesNothing)
{
    auto ds = users();
    ds->Open();
    moveTo(*ds, QStringLiteral("RRHH02"));
    // Another workstation changes the row after it was read.
    execute(QStringLiteral("UPDATE GN_USUAR SET NOM_USUA = 'OTRO USUARIO' WHERE COD_USUA = 'RRHH02'"));

    ds->Edit();
    // The edit touches a different column from the one changed outside. The post must fail all the
    // same, so the check covers more than the edited columns.
    ds->FieldByName(QStringLiteral("USU_MBOX")).SetAsString(QStringLiteral("pisado@demo.local"));
    try {
        ds->Post();
        FAIL() << "a stale row was stored";
    } catch (const rid::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("modificado o eliminado por otro usuario")))
            << e.Message().toStdString();
    }
    // A refused post leaves the dataset in edit state with the change pending; the caller has to
    // cancel it or deal with it.
    EXPECT_EQ(ds->State(), rid::TDataSetState::dsEdit);
    EXPECT_EQ(stored(QStringLiteral("SELECT USU_MBOX FROM GN_USUAR WHERE COD_USUA = 'RRHH02'")).toString(),
              QStringLiteral("rrhh02@demo.local"));
    // The other user's change survives, and the mailbox checked above kept its old value.
    EXPECT_EQ(stored(QStringLiteral("SELECT NOM_USUA FROM GN_USUAR WHERE COD_USUA = 'RRHH02'")).toString(),
              QStringLiteral("OTRO USUARIO"));
}

TEST_P(DataSetTest, AChangeThatSetsNoAuditColumnIsStampedWithUserTimeAndOperation)
{
    auto ds = temporal(QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_TEBE, CAS_CONT, OBS_ERVA "
                                      "FROM NM_TEBEN WHERE CAS_CONT = 1001"));
    ds->SMainTable = QStringLiteral("NM_TEBEN");
    ds->AddField(QStringLiteral("ACT_USUA"), TFieldType::ftString, 8, true);
    ds->AddField(QStringLiteral("ACT_HORA"), TFieldType::ftDateTime, 0, true);
    ds->AddField(QStringLiteral("ACT_ESTA"), TFieldType::ftFixedChar, 1, true);
    ds->AddField(QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 0, true);
    ds->AddField(QStringLiteral("RMT_TEBE"), TFieldType::ftInteger, 0, true);
    ds->AddField(QStringLiteral("CAS_CONT"), TFieldType::ftInteger);
    ds->AddField(QStringLiteral("OBS_ERVA"), TFieldType::ftMemo);
    ds->Open();
    ASSERT_EQ(ds->RecordCount(), 1);
    ds->Edit();
    // Only the remark is set, so the audit values checked below must come from the post itself.
    ds->FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("Revisado"));
    ds->Post();
    EXPECT_EQ(stored(QStringLiteral("SELECT ACT_USUA FROM NM_TEBEN WHERE CAS_CONT = 1001")).toString(),
              QStringLiteral("RRHH01"));
    // Trimmed because a fixed-length column may come back padded with blanks. M is the mark an
    // edit receives.
    EXPECT_EQ(stored(QStringLiteral("SELECT ACT_ESTA FROM NM_TEBEN WHERE CAS_CONT = 1001")).toString().trimmed(),
              QStringLiteral("M"));
    // The stamp is also written into the row the dataset holds, so it can be read without
    // reopening.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ACT_HORA")).AsDateTime(), rid::Now());

    // Audit columns the code sets itself are left as set.
    ds->Edit();
    // Without this assignment the post would stamp M again, as it did above.
    ds->FieldByName(QStringLiteral("ACT_ESTA")).SetAsString(QStringLiteral("A"));
    ds->FieldByName(QStringLiteral("OBS_ERVA")).Clear();
    ds->Post();
    EXPECT_EQ(stored(QStringLiteral("SELECT ACT_ESTA FROM NM_TEBEN WHERE CAS_CONT = 1001")).toString().trimmed(),
              QStringLiteral("A"));
    // The row exists, so an invalid value here means that Clear() stored NULL.
    EXPECT_FALSE(stored(QStringLiteral("SELECT OBS_ERVA FROM NM_TEBEN WHERE CAS_CONT = 1001")).isValid());
}

TEST_P(DataSetTest, ValuesAreConvertedToTheFieldsTypes)
{
    auto ds = users();
    ds->Open();
    moveTo(*ds, QStringLiteral("RRHH01"));
    // The reference is kept through Edit and Cancel, and reads the current value each time.
    rid::TField& empl = ds->FieldByName(QStringLiteral("COD_EMPL"));
    empl.DisplayFormat = QStringLiteral(" 000 ");
    // The three zeros do not cut a longer number, and the blanks around them are kept.
    EXPECT_EQ(empl.DisplayText(), QStringLiteral(" 79100200 "));
    EXPECT_EQ(empl.AsInteger(), 79100200);
    EXPECT_THROW(empl.SetAsString(QStringLiteral("1")), rid::EDatabaseError); // browse state
    ds->Edit();
    // Text that is no number is refused on assignment, before any post.
    EXPECT_THROW(empl.SetAsString(QStringLiteral("doce")), rid::EConvertError);
    // Empty text makes a numeric field null; it is neither zero nor a conversion error.
    empl.SetAsString(QStringLiteral(""));
    EXPECT_TRUE(empl.IsNull());
    ds->Cancel();
    EXPECT_EQ(empl.AsFloat(), 79100200.0);
}

// A TEST_P body runs only for the parameters given by an instantiation; this one supplies the
// engines.
RID_INSTANTIATE_FOR_ENGINES(DataSetTest);

} // namespace
