// The review form as a reviewer meets it: the detail page's controls and
// their fields, what takes input, the frame settings, and the per-user state
// of a company change, on the demo data of each engine.
#include "AppServer.h"
#include "Application.h"
#include "DBControls.h"
#include "DNmTeben.h"
#include "Dialogs.h"
#include "HttpExchange.h"
#include "IdSMTP.h"
#include "Exceptions.h"
#include "TestProgram.h"
#include "TestSupport.h"
#include "ScreenFixture.h"
#include "UNmTeben.h"
#include "ZsFecha.h"
#include "Ugnnorma.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <thread>

#include <curl/curl.h>
#include <security/pam_appl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using rid::test::TestDatabases;

// Runs one statement through a server object of its own, apart from any open screen. A result of 1
// counts as failure, and args[2] is printed as its text. The ASSERT leaves only this helper: the
// calling test is marked as failed but runs on, so look at the first failure when several follow.
void runSql(const rid::ConnectionSettings& s, const QString& statement)
{
    auto server = rid::CreateAppServer(s);
    QVariantList args{QVariantList{statement}, QVariantList{}, QString()};
    ASSERT_NE(server->Invoke(QStringLiteral("EjecutarSQL"), args).toInt(), 1) << args[2].toString().toStdString();
}

using rid::test::Screen;

// The parameter is the engine's name, such as "postgresql", which each test hands to
// TestDatabases::Fresh. The fixture holds nothing itself, so every test makes its own data and
// screen.
class ReviewFormTest : public ::testing::TestWithParam<QString> {};

// Checks the page in both directions: each row of the table must find its control with that field,
// source and write permission, and the count at the end must find no bound control the table
// lacks.
TEST_P(ReviewFormTest, EveryControlShowsItsFieldAndOnlyTheEditableOnesTakeInput)
{
    Screen screen(TestDatabases::Fresh(GetParam(), /*withDemo=*/true));
    ASSERT_TRUE(screen.errors.isEmpty()) << screen.errors.join(u'\n').toStdString();

    // takesInput is the expected CanWrite(). Four rows have it set: TIP_APLI, FEC_INIC, FEC_FINA
    // and OBS_ERVA.
    struct Bound { const char* control; const char* field; bool takesInput; };
    static const Bound bound[] = {
        {"DBRadioGroup1", "EST_SOLI", false},  {"DBEDtfNroRadicado", "DtfNroRadi", false},
        {"DBCheckBox1", "DtfIndRadi", false},  {"DBEdtCasCont", "CAS_CONT", false},
        {"DBEdit8", "COD_RESP", false},        {"DBEdit11", "NOM_EMPL", false},
        {"DBEdit12", "APE_EMPL", false},       {"DBEdit1", "COD_EMPL", false},
        {"DBEdit2", "DtfNmbEmpl", false},      {"DBEdit3", "FEC_FALE", false},
        {"DBEdit5", "COD_FAMI", false},        {"DBEdit6", "DtfNmbFami", false},
        {"DBEdit4", "DtfEdadFami", false},     {"DBEdit7", "FEC_FALF", false},
        {"DBEdit9", "COD_CONC", false},        {"DBEdit10", "DtfNmbConc", false},
        {"DBRadioGroup2", "TIP_APLI", true},   {"DBRgpTipSoli", "TIP_SOLI", false},
        {"DBEFecInic", "FEC_INIC", true},      {"DBEFecFina", "FEC_FINA", true},
        {"DBEdtFecNove", "FEC_NOVE", false},   {"DBMemo1", "OBS_ERVA", true},
    };
    for (const Bound& b : bound) {
        SCOPED_TRACE(b.control);
        auto* control = screen.child<QWidget>(b.control);
        ASSERT_NE(control, nullptr);
        // The controls are different widget classes that share this interface beside QWidget, so
        // it is reached by a run-time cast, which gives null for a widget that is not bound to
        // data.
        auto* link = dynamic_cast<rid::TDBFieldControl*>(control);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->DataField(), QString::fromLatin1(b.field));
        EXPECT_EQ(link->DataSource(), screen.form->dtsFrm);
        EXPECT_EQ(link->CanWrite(), b.takesInput);
    }
    // Every bound control of the page is in the table above.
    int boundControls = 0;
    // Controls of the bound kind that have no data source are left out of the count.
    for (QWidget* w : screen.form->DetailPage()->findChildren<QWidget*>())
        if (auto* link = dynamic_cast<rid::TDBFieldControl*>(w); link && link->DataSource())
            ++boundControls;
    // The table has 22 rows. A bound control added to the page fails here until it gets a row,
    // which forces a decision on whether it takes input.
    EXPECT_EQ(boundControls, static_cast<int>(std::size(bound)));

    // Date buttons: only those of the two editable dates.
    for (const char* name : {"ZsFechaFecFale", "ZsFechaFecFalf", "ZsFechaFecNove"})
        EXPECT_FALSE(screen.child<QWidget>(name)->isEnabled()) << name;
    for (const char* name : {"ZsFechaFecInic", "ZsFechaFecFina"})
        EXPECT_TRUE(screen.child<QWidget>(name)->isEnabled()) << name;

    // The current request is shown with its derived columns.
    rid::SClientDataSet& list = screen.data->QryNmTeben;
    ASSERT_FALSE(list.IsEmpty());
    EXPECT_EQ(screen.form->DBEdtCasCont->text(), list.FieldByName(QStringLiteral("CAS_CONT")).DisplayText());
    EXPECT_EQ(screen.form->DBEdit2->text(), list.FieldByName(QStringLiteral("DtfNmbEmpl")).AsString());
    // The expected state of the buttons is worked out from the current row, so the check holds
    // whichever demo request comes first: only a request in state T can be decided.
    const bool inProcess = list.FieldByName(QStringLiteral("EST_SOLI")).AsString() == QLatin1String("T");
    EXPECT_EQ(screen.form->BitBtnAprobar->isEnabled(), inProcess);
    EXPECT_EQ(screen.form->BitBtnRechazo->isEnabled(), inProcess);
}

// Uses an empty database, since with demo data the first request could already have switched the
// decision buttons on. The viewing button does not depend on that and stays enabled.
TEST_P(ReviewFormTest, CreatedWithDecisionsDisabledAndTheWaitPanelHidden)
{
    // No requests: nothing enables the decision buttons after creation.
    Screen screen(TestDatabases::Fresh(GetParam(), /*withDemo=*/false));
    EXPECT_FALSE(screen.form->BitBtnAprobar->isEnabled());
    EXPECT_FALSE(screen.form->BitBtnRechazo->isEnabled());
    EXPECT_TRUE(screen.form->SpdBttnDocumentos->isEnabled());
    EXPECT_FALSE(screen.form->PnlAprobacion->isVisible());
    EXPECT_EQ(screen.form->PnlAprobacion->size(), QSize(275, 51));
    EXPECT_EQ(screen.form->lblAprobacion->text(), QStringLiteral("La Solicitud esta siendo aprobada"));
    EXPECT_EQ(screen.form->BitBtnAprobar->text(), QStringLiteral("Aprobar"));
    EXPECT_EQ(screen.form->BitBtnRechazo->text(), QStringLiteral("Rechazar"));
    // The layout's hint, with the command's key.
    EXPECT_EQ(screen.form->BitBtnRechazo->toolTip(), QStringLiteral("Rechazo (F8)"));
    EXPECT_EQ(screen.form->SpdBttnDocumentos->text(), QStringLiteral("Visualizar"));
}

// Pins the settings that other parts look up by exact text, among them the server name and the
// program name, and the grid's 17 columns in their order.
TEST_P(ReviewFormTest, FrameSettingsAndGridColumns)
{
    Screen screen(TestDatabases::Fresh(GetParam(), /*withDemo=*/true));
    TFrmNmTeben& f = *screen.form;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("GESTION ADMON. DE REC. HUMANOS - Nómina - Solicitudes Subsidio Familiar"));
    EXPECT_EQ(f.DBQbe1->Tag, 1);
    EXPECT_FALSE(f.DBQbe1->PermiteFiltro);
    EXPECT_TRUE(f.DBQbe1->SQLUpperCase);
    EXPECT_FALSE(f.DBQbe1->CamposOfrecidos().contains(QStringLiteral("NOM_EMPL")));
    EXPECT_FALSE(f.DBQbe1->CamposOfrecidos().contains(QStringLiteral("APE_EMPL")));
    EXPECT_EQ(f.NotasZelvar->TituloForma, QStringLiteral("Solicitudes Subsidio Familiar"));
    for (QToolButton* b : {f.spbReporte, f.SpdBttnCorreo, f.SpeedButton2, f.SpeedButton4, f.spbPreview})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_EQ(f.DCOMCnction().ServerName, QStringLiteral("ZNmTeben.ZNmTebenDmr"));
    EXPECT_EQ(f.NomProg(), QStringLiteral("ZNmTeben"));

    const QStringList expected = {
        QStringLiteral("Caso"), QStringLiteral("Responsable"), QStringLiteral("Nombre Responsable"),
        QStringLiteral("Apellido Responsable"), QStringLiteral("Empleado"), QStringLiteral("Nombre Empleado"),
        QStringLiteral("Fecha Fallecimiento Empleado"), QStringLiteral("Familiar"), QStringLiteral("Nombre Familiar"),
        QStringLiteral("Fecha Fallecimiento Familiar"), QStringLiteral("Concepto"), QStringLiteral("Nombre Concepto"),
        QStringLiteral("Tipo Aplicación"), QStringLiteral("Tipo Solicitud"), QStringLiteral("Fecha Inicial"),
        QStringLiteral("Fecha Final"), QStringLiteral("Fecha Novedad")};
    QAbstractItemModel* model = f.DBGFrm->model();
    // Fatal on purpose: the loop below pairs headers and expected titles by position, so a missing
    // column would turn into a row of misleading mismatches.
    ASSERT_EQ(model->columnCount(), expected.size());
    for (int c = 0; c < expected.size(); ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), expected[c]) << c;
        // Responsable and the responsible's names are looked up from the case
        // and the employee: like the calculated columns, nothing of them is stored.
        EXPECT_FALSE(model->flags(model->index(0, c)) & Qt::ItemIsEditable) << c;
    }
}

// The stored audit columns of case 1001, read past the screen.
QStringList auditOf1001(const rid::ConnectionSettings& s)
{
    // A new server object reads the table directly, so the result is what was stored and not what
    // the screen's data set holds.
    auto server = rid::CreateAppServer(s);
    const rid::ProviderResult r = server->Fetch(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA, FEC_FINA FROM NM_TEBEN WHERE CAS_CONT = 1001"), {});
    QStringList values;
    // value(0) gives an empty row when the case is not there, and the list then comes back empty.
    // Callers check for 4 values before they index: 0 is the user, 1 the time, 2 the record's
    // state and 3 FEC_FINA.
    for (const QVariant& v : r.rows.value(0))
        values << v.toString();
    return values;
}

// The audit columns must tell who really changed a record. The test goes through three steps on
// case 1001: keys typed into a column that is not stored, an edit posted without changes, and a
// real change. Only the last may alter the stored values.
TEST_P(ReviewFormTest, TypingIntoALookUpColumnOrAnEmptyEditStampsNothing)
{
    const rid::ConnectionSettings s = TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
    // Read before the screen opens, so that anything the screen writes by itself on opening would
    // show as a difference too.
    const QStringList stored = auditOf1001(s);
    ASSERT_EQ(stored.size(), 4);
    Screen screen(s, QStringLiteral("RRHH02"));
    TFrmNmTeben& f = *screen.form;
    rid::SClientDataSet& list = screen.data->QryNmTeben;
    f.show();
    f.MostrarLista();
    QApplication::processEvents();
    // The grid steps below work on row 0 while auditOf1001 reads case 1001; the test means
    // something only if they are the same record.
    ASSERT_EQ(list.FieldByName(QStringLiteral("CAS_CONT")).AsInteger(), 1001);
    // Taken before any key is pressed, to compare with what the grid and the detail page show
    // afterwards.
    const QString responsable = list.FieldByName(QStringLiteral("COD_RESP")).DisplayText();

    // The clerk types over "Responsable" of the first row, then presses Enter.
    const int column = f.DBGFrm->Model()->ColumnOf(QStringLiteral("COD_RESP"));
    f.DBGFrm->setFocus();
    f.DBGFrm->setCurrentIndex(f.DBGFrm->model()->index(0, column));
    // Typing over a cell and pressing F2 are two ways to open an editor in a grid; both are tried
    // before Enter would commit one.
    QTest::keyClicks(f.DBGFrm, QStringLiteral("123"));
    QTest::keyClick(f.DBGFrm, Qt::Key_F2);
    QTest::keyClick(f.DBGFrm, Qt::Key_Return);
    // Still browsing means the keys never put the data set into edit, so there was nothing for a
    // post to stamp.
    EXPECT_EQ(list.State(), rid::TDataSetState::dsBrowse);
    EXPECT_EQ(f.DBGFrm->model()->index(0, column).data().toString(), responsable);
    EXPECT_EQ(f.DBEdit8->text(), responsable);

    // Edit and post with nothing changed: the row keeps its stamp.
    list.Edit();
    list.Post();
    // The comparison includes ACT_HORA, so even a rewrite by the same user with the same values
    // would be noticed through its time.
    EXPECT_EQ(auditOf1001(s), stored);
    EXPECT_TRUE(screen.errors.isEmpty()) << screen.errors.join(u'\n').toStdString();

    // A real change is still stamped with the user who made it.
    list.Edit();
    // The date must differ from the one the demo stores for this case, or the change would be no
    // change and the last check below would fail.
    list.FieldByName(QStringLiteral("FEC_FINA")).SetAsDateTime(QDateTime(QDate(2026, 11, 30), QTime(0, 0)));
    list.Post();
    const QStringList changed = auditOf1001(s);
    ASSERT_EQ(changed.size(), 4);
    // Trimmed so that padding around a stored code does not matter. Together the three checks show
    // the new user, the modification mark M and the new date in the same record.
    EXPECT_EQ(changed[0].trimmed(), QStringLiteral("RRHH02"));
    EXPECT_EQ(changed[2].trimmed(), QStringLiteral("M"));
    EXPECT_NE(changed[3], stored[3]);
}

// For each row the expected mark is found from the stored state, then compared with every form the
// grid gives it: header symbol, tool tip, accessible text and background. Afterwards one state is
// changed, to see the mark follow.
TEST_P(ReviewFormTest, EachRowShowsItsRequestsStateAtAGlance)
{
    Screen screen(TestDatabases::Fresh(GetParam(), /*withDemo=*/true));
    rid::SClientDataSet& list = screen.data->QryNmTeben;
    QAbstractItemModel* model = screen.form->DBGFrm->model();
    struct Mark { const char* state; const char* symbol; const char* toolTip; bool tinted; };
    // The last entry differs from the second only in case: "T" is a known state and "t" is not. A
    // lookup that ignored case would show the wrong symbol for it.
    static const Mark marks[] = {
        {"S", "○", "Estado Solicitud: Solicitado", true},
        {"T", "●", "Estado Solicitud: En Trámite", true},
        {"A", "✔", "Estado Solicitud: Aprobado", true},
        {"R", "✖", "Estado Solicitud: Rechazado", true},
        // No state the screen knows (codes compare exactly): marked as such.
        {"t", "?", "Estado Solicitud: desconocido (\"t\")", true},
    };
    QSet<QString> seen;
    for (int row = 0; row < model->rowCount(); ++row) {
        // State and mark are read by the same row number, one from the data set and the other from
        // the grid's model, so a row showing its neighbour's mark is caught.
        const QString state = list.ValueAt(row, list.FieldByName(QStringLiteral("EST_SOLI")).Index).toString().trimmed();
        const auto m = std::find_if(std::begin(marks), std::end(marks),
                                    [&](const Mark& k) { return state == QString::fromUtf8(k.state); });
        // Fatal because m is dereferenced right after it; a demo row in a state missing from the
        // table must stop the test here.
        ASSERT_NE(m, std::end(marks)) << state.toStdString();
        SCOPED_TRACE(m->state);
        seen << state;
        const QString number = QString::number(row + 1);
        // The first row in state T reads "1 ●" on the header, while its accessible text is "1:
        // Estado Solicitud: En Trámite".
        EXPECT_EQ(model->headerData(row, Qt::Vertical).toString(), number + u' ' + QString::fromUtf8(m->symbol));
        EXPECT_EQ(model->headerData(row, Qt::Vertical, Qt::ToolTipRole).toString(), QString::fromUtf8(m->toolTip));
        // A screen reader reads the state in words, not the symbol.
        EXPECT_EQ(model->headerData(row, Qt::Vertical, Qt::AccessibleTextRole).toString(),
                  number + QStringLiteral(": ") + QString::fromUtf8(m->toolTip));
        // A cell carries the state as well as the header, because focus moves through cells;
        // column 5 stands for them here and column 0 for the tint.
        EXPECT_EQ(model->index(row, 5).data(Qt::AccessibleDescriptionRole).toString(), QString::fromUtf8(m->toolTip));
        EXPECT_EQ(model->index(row, 5).data(Qt::ToolTipRole).toString(), QString::fromUtf8(m->toolTip));
        EXPECT_EQ(model->index(row, 0).data(Qt::BackgroundRole).isValid(), m->tinted);
    }
    // All five states must have occurred in the demo data. Without this, a state that disappeared
    // from it would leave its mark untested with no sign of it.
    EXPECT_EQ(seen.size(), int(std::size(marks)));
    EXPECT_EQ(model->columnCount(), 17);

    // A decision changes the state: the row's mark follows.
    ASSERT_EQ(list.FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("T"));
    // The spy must exist before the edit. A view repaints its header only when the model announces
    // a change, so a correct headerData() without this signal would leave the old symbol on the
    // screen.
    QSignalSpy header(model, &QAbstractItemModel::headerDataChanged);
    list.Edit();
    list.FieldByName(QStringLiteral("EST_SOLI")).SetAsString(QStringLiteral("A"));
    list.Post();
    EXPECT_FALSE(header.isEmpty());
    // Row 0 is the record just edited, because the data set still stands on its first row.
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("1 ✔"));
    EXPECT_EQ(model->index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Estado Solicitud: Aprobado"));
}

// Switches the company on an open form and checks that the values kept per company and user are
// read again, not carried over from the company before.
TEST_P(ReviewFormTest, CompanyChangeReadsTheIntegrationAddressAndTheUsersEmployeeCode)
{
    const rid::ConnectionSettings s = TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
    // The new address differs from company 1's only by its last folder, so an address left over
    // from company 1 is told apart.
    runSql(s, QStringLiteral("UPDATE GN_WEBSE SET RUT_CONT = 'http://127.0.0.1:8765/dos/' WHERE COD_EMPR = 2"));

    Screen screen(s);
    // Company 1 has both addresses: WES_URLU wins.
    EXPECT_EQ(screen.form->gStNomWebse, QStringLiteral("http://127.0.0.1:8765/"));
    // A whole number of this size is exact in a double, so comparing for equality is sound.
    EXPECT_EQ(screen.form->gDbCodUsua, 79100200.0);
    // Company 2 has only RUT_CONT.
    screen.form->cmbEmpresa->setCurrentIndex(screen.form->cmbEmpresa->findData(2));
    // findData(2) picks the entry by its company code, not by its position in the box, and the
    // application's Tag must then hold that same code.
    EXPECT_EQ(rid::Application().Tag, 2);
    EXPECT_EQ(screen.form->gStNomWebse, QStringLiteral("http://127.0.0.1:8765/dos/"));
}

// A user with no row must give 0, not a failure and not another user's code.
TEST_P(ReviewFormTest, UserWithoutARowHasEmployeeCodeZero)
{
    Screen screen(TestDatabases::Fresh(GetParam(), /*withDemo=*/true), QStringLiteral("NADIE"));
    EXPECT_EQ(screen.form->gDbCodUsua, 0.0);
}

// --- the queue at a glance ---

// The list's states, read row by row.
QStringList statesListed(rid::SClientDataSet& list)
{
    QStringList states;
    // The column is looked up once and the rows are read by number, so the states come out in the
    // list's order, repeated values included.
    const int column = list.FieldByName(QStringLiteral("EST_SOLI")).Index;
    for (int row = 0; row < list.RecordCount(); ++row)
        states << list.ValueAt(row, column).toString().trimmed();
    return states;
}

// A statement of the test's own through the screen's connection: one number.
qint64 countOf(TFrmNmTeben& form, const QString& sql)
{
    // A data set of its own keeps the query away from the form's list, whose rows, position and
    // edit state stay as they were. The provider takes the statement as text.
    rid::SClientDataSet q(QStringLiteral("QryPrueba"));
    q.ProviderName = QStringLiteral("DtsPTemporal");
    q.RemoteServer = &form.DCOMCnction();
    q.SetCommandText(sql);
    q.Open();
    // Reads the first column of the first row, so the statement must return one, as COUNT(*) does.
    // A query on a case that does not exist has no value to give here.
    return q.Fields(0).Value().toLongLong();
}

// Three sessions on one database: the first goes through the views and leaves one selected, the
// second opens as the same user and must find that view, and the third opens as someone else and
// must not.
TEST_P(ReviewFormTest, ViewsNarrowTheListComposeWithTheQueryAndAreRememberedPerUser)
{
    const rid::ConnectionSettings s = TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
    // One decided request whose mail is owed.
    runSql(s, QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU,"
                             " IND_CORR, NUM_INTE) SELECT 'RRHH01', ACT_HORA, 'A', COD_EMPR, CAS_CONT, EST_SOLI, 'S', 'F', 1"
                             " FROM NM_TEBEN WHERE COD_EMPR = 1 AND CAS_CONT = 1007"));
    {
        Screen screen(s);
        TFrmNmTeben& f = *screen.form;
        rid::SClientDataSet& list = screen.data->QryNmTeben;
        EXPECT_EQ(f.FiltroCola->Vista(), TVistaCola::Todas) << "a user without a view sees every request";
        // This unfiltered list is the reference: what each view should show is computed from it,
        // so it has to be read while the view is still Todas.
        const QStringList all = statesListed(list);
        ASSERT_FALSE(all.isEmpty());

        // admits tells which of the reference states should remain when both the view and the
        // typed state apply.
        struct Case { TVistaCola view; QString typedState; std::function<bool(const QString&)> admits; };
        const auto inProcess = [](const QString& st) { return st == QLatin1String("T"); };
        const auto decided = [](const QString& st) { return st == QLatin1String("A") || st == QLatin1String("R"); };
        // The fourth case asks for requests in process that are approved, which no row can be, so
        // the list must come out empty. The last one drops both conditions and must bring every
        // row back.
        const Case cases[] = {
            {TVistaCola::EnTramite, {}, inProcess},
            {TVistaCola::Decididas, {}, decided},
            // With the query panel: the view and the typed value both hold.
            {TVistaCola::Decididas, QStringLiteral("A"), [](const QString& st) { return st == QLatin1String("A"); }},
            {TVistaCola::EnTramite, QStringLiteral("A"), [](const QString&) { return false; }},
            {TVistaCola::Todas, QStringLiteral("R"), [](const QString& st) { return st == QLatin1String("R"); }},
            {TVistaCola::Todas, {}, [](const QString&) { return true; }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(TFiltroCola::Nombre(c.view).toStdString() + " / " + c.typedState.toStdString());
            // The typed value waits in the query panel until the click below; one click must apply
            // both conditions.
            f.DBQbe1->SetValor(QStringLiteral("EST_SOLI"), c.typedState);
            // One click on the view's button.
            QTest::mouseClick(f.GrpVistaCola->button(int(c.view)), Qt::LeftButton);
            EXPECT_TRUE(screen.errors.isEmpty()) << screen.errors.join(u'\n').toStdString();
            EXPECT_EQ(f.FiltroCola->Vista(), c.view);
            EXPECT_TRUE(f.GrpVistaCola->button(int(c.view))->isChecked());
            QStringList expected;
            for (const QString& st : all)
                if (c.admits(st))
                    expected << st;
            // Lists are compared and not counts, so a row missing, repeated or out of order fails
            // too.
            EXPECT_EQ(statesListed(list), expected);
        }
        f.DBQbe1->SetValor(QStringLiteral("EST_SOLI"), QString());

        // Only the request whose mail is owed.
        QTest::mouseClick(f.GrpVistaCola->button(int(TVistaCola::CorreoPendiente)), Qt::LeftButton);
        // Only the row inserted at the start owes its mail, which is why its case number can be
        // named here.
        ASSERT_EQ(list.RecordCount(), 1);
        EXPECT_EQ(list.FieldByName(QStringLiteral("CAS_CONT")).AsInteger(), 1007);

        // A record being edited is saved or cancelled first: the view stays.
        list.Edit();
        list.FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("a medias"));
        QTest::mouseClick(f.GrpVistaCola->button(int(TVistaCola::Todas)), Qt::LeftButton);
        EXPECT_EQ(screen.errors, QStringList{QStringLiteral("Grabe o cancele los cambios del registro antes de consultar.")});
        // The refused click must leave both sides in step: the view in force is unchanged, and the
        // button that the click would have checked has given the mark back to the old one.
        EXPECT_EQ(f.FiltroCola->Vista(), TVistaCola::CorreoPendiente);
        EXPECT_TRUE(f.GrpVistaCola->button(int(TVistaCola::CorreoPendiente))->isChecked());
        list.Cancel();
        screen.errors.clear();
        // This is the view the session ends in and so the one the next block expects; a click
        // added after it would change that expectation.
        QTest::mouseClick(f.GrpVistaCola->button(int(TVistaCola::Decididas)), Qt::LeftButton);
    }
    // The next session of the same user opens in the view left; another user's does not.
    {
        // Same database and same user as the first session, whose screen was destroyed at the end
        // of its block.
        Screen again(s);
        EXPECT_EQ(again.form->FiltroCola->Vista(), TVistaCola::Decididas);
        EXPECT_TRUE(again.form->GrpVistaCola->button(int(TVistaCola::Decididas))->isChecked());
        for (const QString& st : statesListed(again.data->QryNmTeben))
            EXPECT_TRUE(st == QLatin1String("A") || st == QLatin1String("R")) << st.toStdString();
    }
    {
        Screen other(s, QStringLiteral("RRHH02"));
        EXPECT_EQ(other.form->FiltroCola->Vista(), TVistaCola::Todas);
    }
}

// The counts and the lists are obtained separately, so each can check the other. The test compares
// the label with the number of rows each view really lists, on data large enough for a wrong
// condition to show.
TEST_P(ReviewFormTest, StatusLineCountsWhatTheListListsInEveryView)
{
    const rid::ConnectionSettings s = TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
    // A large history of company 1 beside the demo's requests: 20,000
    // requests in every state, one in a thousand with its mail owed; only the
    // half whose case has a first step is listed.
    constexpr int kMany = 20000;
    runSql(s, QStringLiteral(
                  "INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI,"
                  " COD_CONC, RMT_TEBE, TIP_SOLI, EST_SOLI)"
                  " WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < %1)"
                  " SELECT 'CARGA', CURRENT_TIMESTAMP, 'A', 500000 + I, 1, 10203040, 'C1', I, 1, 500000 + I, 'P',"
                  " CASE I %% 4 WHEN 0 THEN 'T' WHEN 1 THEN 'A' WHEN 2 THEN 'R' ELSE 'S' END FROM N")
                  .arg(kMany).replace(QStringLiteral("%%"), QStringLiteral("%")));
    // Only even cases get a step, so 10,000 of the 20,000 are listed. Even numbers leave remainder
    // 0 or 2, which means the listed ones are all in state T or R.
    runSql(s, QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT,"
                             " PAD_CONT, COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)"
                             " SELECT 'CARGA', ACT_HORA, 'A', 1, CAS_CONT, 1, 0, 800, 1, 79100200, COD_EMPL, ACT_HORA, 1"
                             " FROM NM_TEBEN WHERE CAS_CONT > 500000 AND CAS_CONT % 2 = 0"));
    // Cases divisible by 500 get a decision row, 40 in all. Those also divisible by 2000, 10 of
    // them, carry E as their mail mark and the other 30 carry F.
    runSql(s, QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU,"
                             " IND_CORR, NUM_INTE) SELECT 'CARGA', ACT_HORA, 'A', COD_EMPR, CAS_CONT, EST_SOLI, 'S',"
                             " CASE WHEN CAS_CONT % 2000 = 0 THEN 'E' ELSE 'F' END, 1"
                             " FROM NM_TEBEN WHERE COD_EMPR = 1 AND CAS_CONT > 500000 AND CAS_CONT % 500 = 0"));

    Screen screen(s);
    TFrmNmTeben& f = *screen.form;
    QSignalSpy said(&f, &TFrmNmTeben::TextoEstadoCambiado);
    // The counts arrive some time after the screen is built, so the label is waited for instead of
    // read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.lblCuentasCola->text().contains(QStringLiteral("solicitudes")); }));

    // Each count is what its view lists.
    const auto listedIn = [&](TVistaCola vista) {
        f.MostrarVista(vista);
        return qint64(f.Datos().QryNmTeben.RecordCount());
    };
    // Goes through the views and counts their rows. Todas comes last on purpose: the form is left
    // showing every request, whatever view it had.
    const auto expectedFor = [&] {
        TCuentasCola k;
        k.enTramite = listedIn(TVistaCola::EnTramite);
        k.correos = listedIn(TVistaCola::CorreoPendiente);
        k.solicitudes = listedIn(TVistaCola::Todas);
        return k;
    };
    const TCuentasCola first = expectedFor();
    // 10,000 of the added requests are listed, and the demo's own bring the count above kMany / 2.
    ASSERT_GT(first.solicitudes, kMany / 2);
    // The table holds at least 10,000 requests more than the list. Counts taken straight from the
    // table would match this larger number.
    EXPECT_LT(first.solicitudes, countOf(f, QStringLiteral("SELECT COUNT(*) FROM NM_TEBEN WHERE COD_EMPR = 1")))
        << "the data holds requests the list leaves out";
    EXPECT_GT(first.correos, kMany / 1000);
    EXPECT_EQ(f.lblCuentasCola->text(), TLectorCuentasCola::Texto(first));
    // 10,000 added requests plus fewer than a hundred of the demo's read "10.0" and two more
    // digits, with the point as thousands separator.
    EXPECT_TRUE(f.lblCuentasCola->text().startsWith(QStringLiteral("10.0"))) << f.lblCuentasCola->text().toStdString();
    EXPECT_TRUE(f.TextoEstado().startsWith(TLectorCuentasCola::Texto(first)));
    EXPECT_TRUE(f.TextoEstado().endsWith(QStringLiteral("F5 Visualizar · F6 Reenviar Correo · F7 Aprobar · F8 Rechazar")))
        << f.TextoEstado().toStdString();

    // The other company has its own counts, told to the host as they change.
    said.clear();
    f.cmbEmpresa->setCurrentIndex(f.cmbEmpresa->findData(2));
    // Worked out from the second company's own lists, after the change, in the same way as for the
    // first.
    const TCuentasCola second = expectedFor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.lblCuentasCola->text() == TLectorCuentasCola::Texto(second); }))
        << f.lblCuentasCola->text().toStdString();
    // The host draws the status text from this signal, so the last one sent has to carry the text
    // the form holds now.
    EXPECT_FALSE(said.isEmpty());
    EXPECT_EQ(said.last().first().toString(), f.TextoEstado());

    // Singular and plural, thousands with a point.
    EXPECT_EQ(TLectorCuentasCola::Texto({1234, 56, 2}), QStringLiteral("1.234 solicitudes · 56 en trámite · 2 correos pendientes"));
    // With 1 of each, the nouns turn singular but "en trámite" stays the same.
    EXPECT_EQ(TLectorCuentasCola::Texto({1, 1, 1}), QStringLiteral("1 solicitud · 1 en trámite · 1 correo pendiente"));
    EXPECT_EQ(TLectorCuentasCola::Texto({1234567, 0, 0}),
              QStringLiteral("1.234.567 solicitudes · 0 en trámite · 0 correos pendientes"));
}

// Another reviewer's work reaches an open screen nobody touches: states and
// buttons, counts and the views' rows follow; the row being edited does not.
TEST_P(ReviewFormTest, AnOpenScreenFollowsTheOtherReviewers)
{
    // The steps build on each other: every expected count is the starting one plus the changes
    // made so far, so a step added or removed alters the numbers in all that follow.
    const rid::ConnectionSettings s = TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
    Screen screen(s);
    TFrmNmTeben& f = *screen.form;
    rid::SClientDataSet& list = screen.data->QryNmTeben;
    // Cuentas(1) has no value until the first count is finished, and value() below would throw.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.lblCuentasCola->text().contains(QStringLiteral("solicitudes")); }));
    const auto counted = [&] {
        return f.lblCuentasCola->text() == TLectorCuentasCola::Texto(screen.form->ColaViva->Cuentas(1).value());
    };
    // Runs the event loop for up to 5 seconds while it compares, since changes made elsewhere
    // arrive through events. It waits for all three numbers together, so passing through a
    // half-updated state does no harm.
    const auto countsAre = [&](qint64 solicitudes, qint64 tramite, qint64 correos) {
        return QTest::qWaitFor([&] { return f.lblCuentasCola->text() == TLectorCuentasCola::Texto({solicitudes, tramite, correos}); },
                               5000);
    };
    const TCuentasCola before = screen.form->ColaViva->Cuentas(1).value();
    ASSERT_TRUE(counted());
    // Locate wants the record's key, company and RMT_TEBE, while the test speaks of case numbers;
    // this turns one into the other through a query.
    const auto key = [&](int caso) {
        return QVector<QVariant>{1, countOf(f, QStringLiteral("SELECT RMT_TEBE FROM NM_TEBEN WHERE COD_EMPR = 1"
                                                               " AND CAS_CONT = %1").arg(caso))};
    };
    const auto rmtTebe = [&](const QVector<QVariant>& k) { return k[1].toInt(); };
    // Goes through a separate server object, so the open screen can learn of the change only by
    // following the database.
    const auto other = [&](const QString& statement) { runSql(s, statement); };

    // Another reviewer decides the request the clerk stands on: its state
    // shows, its buttons go, the counts follow.
    const QVector<QVariant> decided = key(1003);
    ASSERT_TRUE(list.Locate(decided));
    ASSERT_EQ(list.FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("T"));
    ASSERT_TRUE(f.BitBtnAprobar->isEnabled());
    // The mail mark F makes this decision one that still owes its mail, which is the +1 expected
    // in the count of mails below.
    other(QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU,"
                         " IND_CORR, NUM_INTE) VALUES ('RRHH02', '2026-12-22T10:00:00.000', 'A', 1, 1003, 'A', 'S', 'F', 1)"));
    other(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = 1 AND CAS_CONT = 1003"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.FieldByName(QStringLiteral("EST_SOLI")).AsString() == QLatin1String("A"); },
                                5000));
    // The row was refreshed in place: the clerk still stands on the same request, and only its
    // state and buttons changed.
    EXPECT_EQ(list.CurrentKey(), decided);
    EXPECT_FALSE(f.BitBtnAprobar->isEnabled());
    EXPECT_FALSE(f.BitBtnRechazo->isEnabled());
    EXPECT_TRUE(countsAre(before.solicitudes, before.enTramite - 1, before.correos + 1))
        << f.lblCuentasCola->text().toStdString();

    // The mail sent again elsewhere: the count of those owed follows.
    other(QStringLiteral("UPDATE NM_TEDEC SET IND_CORR = 'S' WHERE COD_EMPR = 1 AND CAS_CONT = 1003"));
    // The mark S settles the mail, so that count returns to where it began, while the request
    // stays decided.
    EXPECT_TRUE(countsAre(before.solicitudes, before.enTramite - 1, before.correos))
        << f.lblCuentasCola->text().toStdString();

    // A request filed meanwhile comes into the view it belongs to; one
    // decided leaves it.
    f.MostrarVista(TVistaCola::EnTramite);
    // Counted after the earlier decision has reached the list, so the steps below can be stated as
    // one row more and then one row less.
    const int inProcess = list.RecordCount();
    // The request alone is not listed yet; it needs the first step that the next statement gives
    // its case. Only then can the row count grow.
    other(QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT,"
                         " COD_FAMI, COD_CONC, RMT_TEBE, TIP_SOLI, EST_SOLI) VALUES ('RRHH02',"
                         " '2026-12-22T10:00:00.000', 'A', 990001, 1, 10203040, '1001', 3990001, 120, 990001, 'P', 'T')"));
    other(QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, PAD_CONT,"
                         " COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA) VALUES ('RRHH02',"
                         " '2026-12-22T10:00:00.000', 'A', 1, 990001, 1, 0, 800, 1, 79100200, 10203040,"
                         " '2026-12-22T10:00:00.000', 1)"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.RecordCount() == inProcess + 1; }, 5000));
    // One decided and one filed: 1 taken from those in process and 1 added leaves that number as
    // at the start, while the total is 1 higher.
    EXPECT_TRUE(countsAre(before.solicitudes + 1, before.enTramite, before.correos))
        << f.lblCuentasCola->text().toStdString();
    // The key is fetched before the decision, to look for the same record after it has left the
    // view.
    const QVector<QVariant> leaving = key(1005);
    ASSERT_TRUE(list.Locate(leaving));
    // This decision is entered with its mail already sent, so the count of mails must not move
    // this time.
    other(QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU,"
                         " IND_CORR, NUM_INTE) VALUES ('RRHH02', '2026-12-22T10:00:00.000', 'A', 1, 1005, 'R', 'S', 'S', 1)"));
    other(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE COD_EMPR = 1 AND CAS_CONT = 1005"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.RecordCount() == inProcess; }, 5000));
    // The clerk stood on the row that disappeared, so the list must have moved to another one; the
    // failed Locate then shows the row itself is gone.
    EXPECT_NE(list.CurrentKey(), leaving);
    EXPECT_FALSE(list.Locate(leaving));
    EXPECT_TRUE(countsAre(before.solicitudes + 1, before.enTramite - 1, before.correos));

    // The row being edited stays as the clerk has it while others' changes
    // come; once the edit is left, the list shows them.
    f.MostrarVista(TVistaCola::Todas);
    const QVector<QVariant> edited = key(1003);
    ASSERT_TRUE(list.Locate(edited));
    list.Edit();
    list.FieldByName(QStringLiteral("OBS_ERVA")).SetAsString(QStringLiteral("a medias"));
    other(QStringLiteral("UPDATE NM_TEBEN SET OBS_ERVA = 'de otro' WHERE COD_EMPR = 1 AND RMT_TEBE = %1").arg(rmtTebe(edited)));
    // The remark changed just before moves no count and cannot be seen while the row is being
    // edited. This second change does move one, and so tells when the news has arrived.
    other(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE COD_EMPR = 1 AND CAS_CONT = 990001"));
    // Must pass before the checks below mean anything: an edit that survived only because no
    // change had come yet would look just the same.
    ASSERT_TRUE(countsAre(before.solicitudes + 1, before.enTramite - 2, before.correos))
        << "the counts follow meanwhile";
    EXPECT_EQ(list.State(), rid::TDataSetState::dsEdit);
    EXPECT_EQ(list.CurrentKey(), edited);
    EXPECT_EQ(list.FieldByName(QStringLiteral("OBS_ERVA")).AsString(), QStringLiteral("a medias"));
    // Cancelling drops the clerk's text, and what shows next must be the other reviewer's remark
    // and not the one read before the edit began.
    list.Cancel();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return list.FieldByName(QStringLiteral("OBS_ERVA")).AsString() == QLatin1String("de otro"); }, 5000));
    EXPECT_TRUE(screen.errors.isEmpty()) << screen.errors.join(u'\n').toStdString();
}

// What the list's viewport showed at its first paint, and what had been read by then.
class FirstPaintWitness : public QObject {
public:
    // A scrolling view paints on its viewport, so the paint event is delivered there and not to
    // the grid itself. The witness must be made before the form is shown, or the first paint
    // passes unseen.
    FirstPaintWitness(TFrmNmTeben& form) : form_(form) { form.DBGFrm->viewport()->installEventFilter(this); }
    bool painted = false;
    // The rows the grid offers and the rows already read are kept apart, because a list can know
    // its length before it holds all its records.
    int rowsShown = 0;
    int rowsHeld = 0;
    QString counts;

protected:
    // Runs before the viewport handles the event, so the values are those the first paint starts
    // from. Later paints are ignored, and returning false lets the painting go on.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            rowsShown = form_.DBGFrm->model()->rowCount();
            rowsHeld = form_.Datos().QryNmTeben.HeldRows();
            counts = form_.lblCuentasCola->text();
        }
        return false;
    }

private:
    // Only a reference: the form has to outlive the witness, which it does when the witness is
    // declared after the screen.
    TFrmNmTeben& form_;
};

// Checks the order of work on opening: the grid paints with the first rows, and the counts and the
// remaining rows come afterwards.
TEST_P(ReviewFormTest, ShownTheListPaintsFirstAndWhatItDoesNotNeedFollows)
{
    // More requests than a packet, and than a slice of the rest read between events.
    const rid::ConnectionSettings s = TestDatabases::Fresh(GetParam(), /*withDemo=*/true);
    constexpr int kMany = 15000;
    runSql(s, QStringLiteral(
                  "INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI,"
                  " COD_CONC, RMT_TEBE, TIP_SOLI, EST_SOLI)"
                  " WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < %1)"
                  " SELECT 'CARGA', CURRENT_TIMESTAMP, 'A', 700000 + I, 1, 10203040, '1001', 3000000000 + I, 120,"
                  " 700000 + I, 'P', 'T' FROM N")
                  .arg(kMany));
    // Every added case gets its first step, so all 15,000 are listed and the list is certain to be
    // longer than one read.
    runSql(s, QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT,"
                             " PAD_CONT, COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)"
                             " SELECT 'CARGA', ACT_HORA, 'A', 1, CAS_CONT, 1, 0, 800, 1, 79100200, COD_EMPL, ACT_HORA, 1"
                             " FROM NM_TEBEN WHERE CAS_CONT > 700000"));

    Screen screen(s);
    TFrmNmTeben& f = *screen.form;
    // The view is set while the form is still hidden, so its paint cannot be mistaken for the one
    // on showing.
    f.MostrarVista(TVistaCola::Todas);
    FirstPaintWitness witness(f);
    f.show();
    // By the time the counts are on the label, the first paint must be over; waiting for them
    // gives everything the witness records time to happen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.lblCuentasCola->text().contains(QStringLiteral("solicitudes")); }));
    ASSERT_TRUE(witness.painted);
    EXPECT_GT(witness.rowsShown, 0);
    EXPECT_TRUE(witness.counts.isEmpty()) << "the counts were read before the list was painted: "
                                          << witness.counts.toStdString();
    // Rows held at the paint must be fewer than the added ones alone. Reading the whole list first
    // would give at least 15,000.
    EXPECT_LT(witness.rowsHeld, kMany) << "the rest of the list was read before its first paint";
    rid::SClientDataSet& list = f.Datos().QryNmTeben;
    // Where the server keeps a cursor for the rest, it comes between events after the paint.
    if (GetParam() == QLatin1String("postgresql")) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return list.AllFetched(); }, 30000)) << list.FetchedCount();
    }
    // Holds on every engine, also where the rest has not been waited for: the count covers the
    // 15,000 added and the demo's requests.
    EXPECT_GT(list.RecordCount(), kMany);

    // The detail page's commands and its date buttons come with it.
    f.MostrarDetalle();
    // Waited for, since these commands are completed after the list has been shown, not while the
    // form is built.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.BitBtnAprobar->isVisible(); }));
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{f.SpdBttnDocumentos, f.BitBtnReenviar,
                                                                      f.BitBtnAprobar, f.BitBtnRechazo})
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
    QTest::mouseClick(f.ZsFechaFecInic, Qt::LeftButton);
    auto* calendar = f.ZsFechaFecInic->findChild<QCalendarWidget*>(QStringLiteral("Calendario"));
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(calendar->isVisible());
    // An empty start date opens the calendar on today, and a filled one on its own date. The test
    // accepts whichever applies to the current request.
    EXPECT_EQ(calendar->selectedDate(), list.FieldByName(QStringLiteral("FEC_INIC")).IsNull()
                                            ? QDate::currentDate()
                                            : list.FieldByName(QStringLiteral("FEC_INIC")).AsDateTime().date());
    // The calendar sits in a window of its own, which would otherwise stay open over the form.
    calendar->window()->hide();
    EXPECT_TRUE(screen.errors.isEmpty()) << screen.errors.join(u'\n').toStdString();
}

// --- one voice: what the libraries say reaches the clerk in Spanish ---

// A loopback peer that takes one connection and resets it at once.
class ResettingPeer {
public:
    ResettingPeer() : listener_(1)
    {
        // The connection is accepted on another thread because the client under test blocks this
        // one while it connects. One connection is served and the thread ends, so each peer is
        // good for a single attempt.
        thread_ = std::thread([this] {
            const int peer = ::accept(listener_.Descriptor(), nullptr, nullptr);
            if (peer < 0)
                return;
            // Lingering switched on with a time of 0 makes close() drop the connection with a
            // reset instead of the usual orderly end, which is the failure wanted here.
            const linger reset{1, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(peer);
        });
    }
    ~ResettingPeer()
    {
        // Must come before the join: if no client ever connected, the thread is still waiting in
        // accept and the join would not return.
        listener_.Shutdown();
        thread_.join();
    }
    quint16 Port() const { return listener_.Port(); }

private:
    // Declared before the thread so that it exists when the thread starts, and the destructor
    // joins the thread before the socket goes away.
    rid::test::ListeningSocket listener_;
    std::thread thread_;
};

// Returns the text of what the call threw, or an empty one if it succeeded, which the test
// rejects. The transport error has its own handler first because its Detail() is wanted, not the
// general message.
QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const rid::integration::TransportError& e) {
        return e.Detail();
    } catch (const std::exception& e) {
        return rid::MessageOf(e);
    }
    return {};
}

// No phrase of libcurl's or PAM's English is left in the text.
QString englishIn(const QString& text)
{
    // Starts at 1, as code 0 is success. Codes without a message of their own all give "Unknown
    // error" and are passed over.
    for (int c = 1; c < CURL_LAST; ++c)
        if (const QString p = QString::fromUtf8(curl_easy_strerror(CURLcode(c)));
            p != QLatin1String("Unknown error") && text.contains(p))
            return p;
    for (int c = 1; c <= PAM_INCOMPLETE; ++c)
        if (const QString p = QString::fromUtf8(pam_strerror(nullptr, c)); text.contains(p))
            return p;
    // Single words catch what the phrase lists miss, such as the system's own error texts. They
    // are matched in any case, and as parts of words, so a word that also occurs inside a Spanish
    // one cannot be added here.
    for (const char* word : {"failure", "failed", "connection", "couldn't", "errno", "peer", "refused", "reset"})
        if (text.contains(QString::fromLatin1(word), Qt::CaseInsensitive))
            return QString::fromLatin1(word);
    return {};
}

// Real failures are provoked and their text passed through the error dialog. The box must speak
// Spanish, while the details keep the library's own words for whoever has to look into the
// problem.
TEST(LibraryTexts, PamAndCurlFailuresReachTheClerkInSpanishWithTheOriginalInTheDetails)
{
    Screen screen(TestDatabases::Fresh(QStringLiteral("sqlite"), /*withDemo=*/true));
    QVector<rid::ShownDialog> shown;
    // Records each dialog and answers it with OK, so none waits for a click. It holds a reference
    // to the list, which is why the list is declared first.
    rid::SetDialogResponder([&shown](const rid::ShownDialog& d) {
        shown << d;
        return int(rid::IDOK);
    });

    ResettingPeer resetting;
    const quint16 closed = rid::test::ClosedPort();
    // Returns the attempt without running it, so that failureOf can make the call inside its own
    // try block.
    const auto smtpTo = [](quint16 port) {
        return [port] {
            TIdSMTP smtp;
            smtp.Host = QStringLiteral("127.0.0.1");
            smtp.Port = port;
            smtp.ConnectTimeout = 5000;
            smtp.Connect();
        };
    };
    const auto httpTo = [](quint16 port) {
        return [port] {
            rid::integration::HttpRequest request;
            request.url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
            request.direct = true;
            rid::integration::Perform(request);
        };
    };
    // The first line names the code and the second carries the library's text; only the second has
    // to be translated.
    const QString windows = QStringLiteral("Error de Windows. Código: %1.\n%2");
    struct Case {
        const char* name;
        QString original;
        QString spanish;   // empty: only that no English is left
    };
    // Originals are produced while this table is built, by real calls and connection attempts. The
    // resetting peer appears once because it takes only one connection. Where the Spanish text is
    // empty, the exact wording is left open.
    const Case cases[] = {
        {"PAM: wrong password", windows.arg(PAM_AUTH_ERR).arg(QString::fromUtf8(pam_strerror(nullptr, PAM_AUTH_ERR))),
         windows.arg(PAM_AUTH_ERR).arg(QStringLiteral("El usuario o la contraseña no son válidos"))},
        {"PAM: unknown account", windows.arg(PAM_USER_UNKNOWN).arg(QString::fromUtf8(pam_strerror(nullptr, PAM_USER_UNKNOWN))),
         windows.arg(PAM_USER_UNKNOWN).arg(QStringLiteral("El usuario no existe en el sistema de autenticación"))},
        {"PAM: expired account", windows.arg(PAM_ACCT_EXPIRED).arg(QString::fromUtf8(pam_strerror(nullptr, PAM_ACCT_EXPIRED))),
         windows.arg(PAM_ACCT_EXPIRED).arg(QStringLiteral("La cuenta del usuario venció"))},
        {"mail server refuses the connection", failureOf(smtpTo(closed)),
         QStringLiteral("No se pudo conectar con el servidor de correo 127.0.0.1:%1.").arg(closed)},
        {"mail server resets the connection", failureOf(smtpTo(resetting.Port())), QString()},
        {"integration server refuses the connection", failureOf(httpTo(closed)), QStringLiteral("no se pudo conectar")},
        // Inside the module's own message: its own parentheses stay.
        {"a decision left to finish", QStringLiteral("Falta terminarla (asentar el documento, enviar el correo): %1. Pulse "
                                                     "\"Aprobar\" de nuevo (HTTP 403).").arg(failureOf(httpTo(closed))),
         QStringLiteral("Falta terminarla (asentar el documento, enviar el correo): no se pudo conectar. Pulse \"Aprobar\" "
                        "de nuevo (HTTP 403).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.original.isEmpty());
        // Without this the test could pass for the wrong reason: a text that held no English to
        // begin with would come out clean even if nothing were translated.
        ASSERT_FALSE(englishIn(c.original).isEmpty()) << "the library said it in English: " << c.original.toStdString();
        shown.clear();
        rid::ShowErrorMessage(c.original);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, QStringLiteral("Solicitudes Subsidio Familiar"));
        EXPECT_EQ(englishIn(shown[0].text), QString()) << shown[0].text.toStdString();
        if (!c.spanish.isEmpty()) {
            EXPECT_EQ(shown[0].text, c.spanish);
        }
        // The original's lines the box does not say already, and only those.
        QStringList unsaid = c.original.split(u'\n');
        // For a PAM failure the line with the code is in the box as it was, so it is dropped, and
        // the details keep just the English line. A text of one translated line stays whole.
        unsaid.removeIf([&](const QString& line) { return shown[0].text.split(u'\n').contains(line); });
        EXPECT_FALSE(unsaid.isEmpty());
        EXPECT_EQ(shown[0].details, QStringLiteral("Texto original del sistema:\n") + unsaid.join(u'\n'));
        EXPECT_FALSE(shown[0].details.contains(QStringLiteral("Error de Windows")));
    }
    // The same in a message box of the module (a mail that could not go).
    shown.clear();
    // The module joins its own words and the library's without a space. The translation has to
    // recognise the failure in the middle of a line and leave what comes before it, as the
    // expected text shows.
    rid::Application().MessageBox(QStringLiteral("Error en envio de correo") + failureOf(smtpTo(closed)),
                                  QStringLiteral("Solicitudes Subsidio Familiar"), 16);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Error en envio de correoNo se pudo conectar con el servidor de correo "
                                            "127.0.0.1:%1.").arg(closed));
    EXPECT_FALSE(shown[0].details.isEmpty());
}

TEST(ReviewFormPicture, RendersForAReviewer)
{
    Screen screen(TestDatabases::Fresh(QStringLiteral("sqlite"), /*withDemo=*/true));
    screen.form->show();
    screen.form->MostrarDetalle();
    // Lets pending layout and paint work finish, so the picture shows the detail page as it
    // settles.
    QApplication::processEvents();
    const QImage list = screen.form->grab().toImage();
    // The size is fixed so that pictures from different runs can be compared.
    EXPECT_EQ(screen.form->size(), QSize(838, 605));
    // RID_SCREENSHOT_DIR is joined to the file name when compiling, so it has to be defined as a
    // string literal. The folder must exist beforehand: saving an image does not create it.
    EXPECT_TRUE(list.save(QStringLiteral(RID_SCREENSHOT_DIR "/review-form-detail.png")));
}

// Repeats the tests written with TEST_P for each engine. The two plain TESTs above name sqlite
// themselves and run once.
RID_INSTANTIATE_FOR_ENGINES(ReviewFormTest);

} // namespace

int main(int argc, char** argv)
{
    // Also when the build lists the tests, with no display around.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application object and kept to the end of main, so it covers everything the
    // tests do.
    const rid::test::OwnConfigFolder ownSettings;
    QApplication app(argc, argv);
    return rid::test::RunAllTests(argc, argv);
}
