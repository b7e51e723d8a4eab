// The master form and its data-aware controls over a real database: company
// change, navigation and editing, query by example and the error display.
#include "FormsFixture.h"
#include "TestSupport.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QLineEdit>
#include <QHeaderView>
#include <QProxyStyle>
#include <QSet>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace rid;
using ridtest::forms::FormsTest;
using ridtest::forms::TFrmPrueba;

namespace {

// Reads through the fixture's own server, so it sees what was written to the table and not what
// the form holds. The code alone picks the row, which works while no two companies in the test
// share one.
QString Stored(FormsTest& t, const QString& column, double codEmpl)
{
    return t.Scalar(QStringLiteral("SELECT %1 FROM NM_PRUEB WHERE COD_EMPL = %2").arg(column).arg(codEmpl)).toString();
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
public:
    // The counter is a child of the widget it watches and is deleted with it. For a grid, watch
    // the viewport, since that is where a scroll area paints.
    explicit PaintCount(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // False passes the event on; returning true would keep the widget from painting at all.
        return false;
    }
};

} // namespace

// Checks that the handler runs exactly once for the starting company and once more for a change,
// and that the rows follow: one for company 2, three for company 1.
TEST_P(FormsTest, InitialCompanyRunsTheHandlerAndAChangeRunsItAgain)
{
    auto form = MakeForm(QStringLiteral("2"));
    EXPECT_EQ(form->changes, QList<int>({2}));
    EXPECT_EQ(Application().Tag, 2);
    EXPECT_EQ(form->cmbEmpresa->count(), 3);
    ASSERT_TRUE(form->qry->Active());
    EXPECT_EQ(form->qry->RecordCount(), 1) << "the list shows the chosen company's rows";

    // The selector is searched by company number, as its positions need not match the numbers.
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(1));
    EXPECT_EQ(form->changes, QList<int>({2, 1}));
    EXPECT_EQ(Application().Tag, 1);
    EXPECT_EQ(form->qry->RecordCount(), 3);
    EXPECT_TRUE(Errors().isEmpty());
}

// Moves through the seeded rows by keyboard, mouse and navigator, and checks after each step that
// grid, dataset and detail controls agree. RecNo counts from 0, so ANA is 0, BEATRIZ 1 and the odd
// name 2.
TEST_P(FormsTest, GridMovesTheRecordAndControlsFollow)
{
    auto form = MakeForm(QStringLiteral("1"));
    ASSERT_EQ(form->qry->RecordCount(), 3);
    form->DBGFrm->setFocus();
    form->DBGFrm->selectRow(0);
    QTest::keyClick(form->DBGFrm, Qt::Key_Down);
    EXPECT_EQ(form->qry->RecNo(), 1);
    EXPECT_EQ(form->DBEdtNombre->text(), QStringLiteral("BEATRIZ"));
    EXPECT_EQ(form->DBRgpEstado->SelectedCaption(), QStringLiteral("En &Tramite"));
    // Dates are shown day first: the seeded 2024-03-05 reads 05/03/2024.
    EXPECT_EQ(form->DBEFecInic->text(), QStringLiteral("05/03/2024"));
    EXPECT_EQ(form->DBEdtEmpleado->text(), QStringLiteral(" 200 ")) << "display format on a read-only edit";

    QTest::keyClick(form->DBGFrm, Qt::Key_Return);
    EXPECT_EQ(form->PgcFrm->currentWidget(), form->ScBFrm) << "Enter on a row opens the detail page";
    form->MostrarLista();
    // Taken after MostrarLista, when the list page is in front again. Row 0 differs from the
    // current row 1, so the click must also move the record.
    const QRect cell = form->DBGFrm->visualRect(form->DBGFrm->model()->index(0, 1));
    // A double click is a click followed by the double-click event.
    QTest::mouseClick(form->DBGFrm->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(form->DBGFrm->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(form->PgcFrm->currentWidget(), form->ScBFrm) << "so does a double click";
    EXPECT_EQ(form->qry->RecNo(), 0);
    EXPECT_EQ(form->DBEdtNombre->text(), QStringLiteral("ANA"));
    // Steps away to record 1, so that choosing the name cell of row 0 below is a real move.
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbNext), Qt::LeftButton);

    // A cell of a column that is not read-only edits the record; the others do not open.
    const QModelIndex name = form->DBGFrm->model()->index(0, 1);
    form->MostrarLista();
    form->DBGFrm->setCurrentIndex(name);
    form->DBGFrm->edit(name);
    // An open cell editor is a child of the grid's viewport; none is found if the column refused
    // to open.
    auto* editor = form->DBGFrm->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("ANITA"));
    EXPECT_EQ(form->qry->State(), TDataSetState::dsEdit) << "typing into the cell edits the record";
    EXPECT_EQ(form->DBEdtNombre->text(), QStringLiteral("ANITA")) << "the detail page follows the grid";
    EXPECT_FALSE(form->DBGFrm->model()->flags(form->DBGFrm->model()->index(0, 0)) & Qt::ItemIsEditable);
    // The cell has not been closed, so Post itself has to take in the text still being typed.
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbPost), Qt::LeftButton);   // the cell still open
    EXPECT_EQ(Stored(*this, QStringLiteral("NOM_EMPL"), 100), QStringLiteral("ANITA"));
    // The calculated name must be worked out again from the new first name, without reopening the
    // list.
    EXPECT_EQ(form->DBGFrm->model()->index(0, 2).data().toString(), QStringLiteral("ANITA PEREZ"));

    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbNext), Qt::LeftButton);
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbNext), Qt::LeftButton);
    EXPECT_EQ(form->qry->RecNo(), 2);
    EXPECT_EQ(form->DBGFrm->currentIndex().row(), 2) << "the grid follows the navigator";
    EXPECT_EQ(form->DBEdtNombre->text(), ridtest::forms::kNombreRaro);
    // The state of this row is "X", which is not among the group's values, so no button is chosen
    // and asking for a caption throws.
    EXPECT_EQ(form->DBRgpEstado->ItemIndex(), -1);
    EXPECT_THROW(form->DBRgpEstado->SelectedCaption(), EListError);
}

TEST_P(FormsTest, LongListComputesOnlyTheRowsShown)
{
    // Added before the form is made, because the form opens its list while it is being created.
    AddRows(2000);
    auto form = MakeForm(QStringLiteral("3"));
    // Only paints from here on are counted; the first calculation is waited for through calcCount
    // instead.
    const auto* grid = new PaintCount(form->DBGFrm->viewport());
    ASSERT_EQ(form->qry->RecordCount(), 2000);
    // The rows shown are calculated as the grid paints them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->calcCount > 0; }, 10000)) << "the grid was never painted";
    // The limit leaves room for several paints of one screen, yet is far below the 2000 rows a
    // full calculation would need.
    EXPECT_LT(form->calcCount, 200) << "calculated fields of rows never shown are not computed";
    // Remembered before the jump, so that the wait below ends on a paint caused after it.
    const int paintedBefore = grid->paints;
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbLast), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->paints > paintedBefore; }, 10000)) << "the grid's end was never painted";
    // The blank at the end comes from the surname, which AddRows leaves empty.
    EXPECT_EQ(form->DBGFrm->model()->index(1999, 2).data().toString(), QStringLiteral("EMPLEADO 1999 "));
    // Covers the first screen and the last one, 200 each; calculating the rows passed over would
    // exceed it.
    EXPECT_LT(form->calcCount, 400);
}

// The palettes the style is asked to draw row headers with: the style keys
// its cached pictures by them.
class HeaderPalettes : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // A set, so a palette used again adds nothing; its size is the number of different palettes
    // drawn with.
    QSet<qint64> keys;
    int sections = 0;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_HeaderSection) {
            // drawControl is const in QStyle, so recording needs the cast; the object itself is
            // created non-const.
            const_cast<HeaderPalettes*>(this)->keys.insert(option->palette.cacheKey());
            ++const_cast<HeaderPalettes*>(this)->sections;
        }
        // Drawing still goes to the underlying style; this class only records.
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// Tinted row headers are drawn with the header's one palette: paging through
// the list adds no cached picture per row painted.
TEST_P(FormsTest, TintedRowHeadersAddNoCacheEntryPerRow)
{
    AddRows(3000);
    auto form = MakeForm(QStringLiteral("3"));
    // The four marks match the states AddRows hands out in turn, so neighbouring rows have
    // different tints. One palette per tint would already exceed the two allowed below.
    form->DBGFrm->Model()->SetRowMarks(QStringLiteral("EST_SOLI"),
                                       {{QStringLiteral("S"), QStringLiteral("○"), QStringLiteral("S"), QColor(255, 248, 220)},
                                        {QStringLiteral("T"), QStringLiteral("●"), QStringLiteral("T"), QColor(226, 236, 250)},
                                        {QStringLiteral("A"), QStringLiteral("✔"), QStringLiteral("A"), QColor(226, 242, 226)},
                                        {QStringLiteral("R"), QStringLiteral("✖"), QStringLiteral("R"), QColor(250, 228, 228)}});
    QHeaderView* header = form->DBGFrm->verticalHeader();
    auto* style = new HeaderPalettes;   // owned by the header
    // setStyle does not take ownership, so the parent is what deletes the style along with the
    // header.
    style->setParent(header);
    header->setStyle(style);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // At least 1, as a page of 0 rows would keep the loop below from ever advancing.
    const int page = std::max(1, form->DBGFrm->viewport()->height() / header->defaultSectionSize());
    int pages = 0;
    // With 20 rows to a page, row runs 0, 20, ... 2960, which is 149 pages.
    for (int row = 0; row + page < 3000; row += page, ++pages) {
        form->DBGFrm->scrollTo(form->DBGFrm->model()->index(row, 0), QAbstractItemView::PositionAtTop);
        // repaint() draws at once, while update() would merge the requests and skip pages.
        header->viewport()->repaint();
    }
    // Shows that the headers really were drawn in quantity; without it a small set of palettes
    // would prove nothing.
    EXPECT_GT(style->sections, 3000);
    EXPECT_LE(style->keys.size(), 2) << "palettes among " << style->sections << " row headers drawn";
}

// A list read by key, longer than what is counted at once: Ctrl+End in the
// grid reaches its true last row, and the grid holds one window of it.
TEST_P(FormsTest, CtrlEndInTheGridReachesTheTrueLastRowOfAListReadByKey)
{
    AddRows(25000);
    auto form = MakeForm(QStringLiteral("3"));
    SClientDataSet& q = *form->qry;
    // Closed while the way of reading is changed; the new packet size and key apply from the Open
    // below.
    q.Close();
    q.PacketRecords = 100;
    // The full primary key in order, since rows read by key need a unique position to continue
    // from.
    q.KeyFields = QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL")};
    q.Open();
    // If the count were already complete, Ctrl+End would not have to find the end by itself.
    EXPECT_FALSE(q.AllFetched()) << "counted between events";
    form->DBGFrm->setFocus();
    QTest::keyClick(form->DBGFrm, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(q.FieldByName(QStringLiteral("NOM_EMPL")).AsString().trimmed(), QStringLiteral("EMPLEADO 24999"));
    // Numbered from 0, so the last of 25000 rows is 24999.
    EXPECT_EQ(q.RecNo(), 24999);
    EXPECT_EQ(form->DBGFrm->model()->rowCount(), 25000);
    EXPECT_EQ(form->DBGFrm->currentIndex().row(), 24999) << "the grid follows the dataset";
    // With packets of 100 this allows 302 rows in memory out of 25000, although the grid reports
    // them all.
    EXPECT_LE(q.HeldRows(), 3 * q.PacketRecords + 2);
    EXPECT_TRUE(Errors().isEmpty());
}

// A record kept far down when the list's conditions change: the grid shows
// it at once, the row stays where it stood on screen while the count between
// events numbers it, and Up on the first row read reaches the rows before.
TEST_P(FormsTest, ARecordKeptFarDownStaysInPlaceInTheGridWhileTheCountNumbersIt)
{
    AddRows(25000);
    auto form = MakeForm(QStringLiteral("3"));
    SClientDataSet& q = *form->qry;
    TZelvarDBgrid& grid = *form->DBGFrm;
    // Replaces the whole set of conditions, the company's included: with an empty state the list
    // holds the rows of all companies. Reopen then reads it again and keeps the current record.
    const auto only = [&](const QString& state) {
        QVector<TQbeCondition> conditions;
        if (!state.isEmpty()) {
            TQbeCondition c;
            c.column = QStringLiteral("EST_SOLI");
            c.value = state;
            conditions << c;
        }
        q.SetQbeConditions(conditions);
        q.Reopen();
    };
    // Lets the count between events run by processing events. The limit of 1000 turns makes a
    // count that never ends fail the test instead of hanging it.
    const auto counted = [&] {
        for (int turns = 0; turns < 1000 && !q.AllFetched(); ++turns)
            QCoreApplication::processEvents();
        return q.AllFetched();
    };
    const auto name = [&] { return q.FieldByName(QStringLiteral("NOM_EMPL")).AsString().trimmed(); };
    // The current row's place on screen in pixels, which shows a jump even where the row number is
    // right.
    const auto top = [&] { return grid.visualRect(grid.currentIndex()).top(); };
    q.Close();
    q.PacketRecords = 100;
    q.KeyFields = QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL")};
    q.Open();
    only(QStringLiteral("A"));   // every fourth row
    ASSERT_TRUE(counted());
    // Values go in KeyFields order: company 3, code 23002. That is EMPLEADO 22002, whose state is
    // A because 22002 % 4 is 2.
    ASSERT_TRUE(q.Locate(QVector<QVariant>{3, 1000 + 22002}));
    // Rows ahead of it by key: the 4 seeded ones of companies 1 and 2, then 22002 of company 3, so
    // 22006. Being counted from 0, this is also the RecNo expected.
    const int rowsBefore = Scalar(QStringLiteral("SELECT COUNT(*) FROM NM_PRUEB WHERE COD_EMPR < 3"
                                                 " OR (COD_EMPR = 3 AND COD_EMPL < 23002)")).toInt();
    const int rows = Scalar(QStringLiteral("SELECT COUNT(*) FROM NM_PRUEB")).toInt();
    const int shownAt = top();
    // A negative top would mean the row is scrolled out above, and the later comparisons would say
    // nothing about what is seen.
    ASSERT_GE(shownAt, 0);

    only(QString());
    // The checks up to the next count are about a list not yet numbered, so the count must still
    // be running.
    ASSERT_FALSE(q.AllFetched());
    EXPECT_EQ(name(), QStringLiteral("EMPLEADO 22002"));
    EXPECT_EQ(grid.currentIndex().row(), q.RecNo()) << "the grid follows the dataset";
    EXPECT_EQ(top(), shownAt) << "the row stays where it stood";
    ASSERT_TRUE(counted());
    // Until now the row's number was provisional; the finished count has to give its true one,
    // with the grid following and the pixels unchanged.
    EXPECT_EQ(q.RecNo(), rowsBefore);
    EXPECT_EQ(grid.currentIndex().row(), rowsBefore);
    EXPECT_EQ(grid.model()->rowCount(), rows);
    EXPECT_EQ(top(), shownAt) << "numbered without a jump";
    EXPECT_EQ(name(), QStringLiteral("EMPLEADO 22002"));

    // Narrowing and widening once more leaves a list again whose reading began around the kept
    // record, with rows before it not read yet.
    only(QStringLiteral("A"));
    ASSERT_TRUE(counted());
    only(QString());
    ASSERT_FALSE(q.AllFetched());
    // Goes to the first row read so far, which is not the first row of the table.
    q.SetRecNo(0);
    const QString first = name();
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_Up);
    EXPECT_NE(name(), first);
    // mid(9) drops "EMPLEADO " and leaves the number: after EMPLEADO 21950, Up must give EMPLEADO
    // 21949.
    EXPECT_EQ(name(), QStringLiteral("EMPLEADO %1").arg(first.mid(9).toInt() - 1)) << "the row before the first one read";
    EXPECT_EQ(grid.currentIndex().row(), q.RecNo());
    EXPECT_TRUE(Errors().isEmpty());
}

// Takes one record through typing, Post, Cancel and the calendar, comparing the controls with the
// stored row at each stage. The stages build on each other: the date typed in the first is the one
// the calendar opens on.
TEST_P(FormsTest, TypedValuesArePostedAndCancelRestores)
{
    auto form = MakeForm(QStringLiteral("1"));
    form->qry->First();

    const auto enabled = [&](TNavigateBtn b) { return form->ZNvgdrFrm->Button(b)->isEnabled(); };
    EXPECT_TRUE(enabled(TNavigateBtn::nbEdit));
    EXPECT_FALSE(enabled(TNavigateBtn::nbPost));
    EXPECT_FALSE(enabled(TNavigateBtn::nbPrior)) << "at the first row";
    // Selected first so that typing replaces ANA instead of adding to it.
    form->DBEdtNombre->selectAll();
    QTest::keyClicks(form->DBEdtNombre, QStringLiteral("ANA MARIA"));
    EXPECT_EQ(form->qry->State(), TDataSetState::dsEdit) << "typing puts the record into edit";
    EXPECT_TRUE(enabled(TNavigateBtn::nbPost));
    EXPECT_TRUE(enabled(TNavigateBtn::nbCancel));
    EXPECT_FALSE(enabled(TNavigateBtn::nbNext)) << "no moving while the record is being edited";
    // The quotes and semicolon must arrive in the table as plain text.
    QTest::keyClicks(form->DBMemo1, QStringLiteral("Revisado; 'sin' novedad"));
    // Buttons are named by position from 0, so _3 is "&Rechazado", stored as R.
    form->DBRgpEstado->findChild<QAbstractButton*>(QStringLiteral("DBRgpEstado_3"))->click();
    EXPECT_TRUE(form->DBChkActivo->isChecked());
    form->DBChkActivo->click();
    form->DBEFecInic->selectAll();
    // Read day first: 7 August, not 8 July.
    QTest::keyClicks(form->DBEFecInic, QStringLiteral("7/8/2025"));
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbPost), Qt::LeftButton);

    EXPECT_EQ(form->qry->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Stored(*this, QStringLiteral("NOM_EMPL"), 100), QStringLiteral("ANA MARIA"));
    EXPECT_EQ(Stored(*this, QStringLiteral("OBS_ERVA"), 100), QStringLiteral("Revisado; 'sin' novedad"));
    EXPECT_EQ(Stored(*this, QStringLiteral("EST_SOLI"), 100), QStringLiteral("R"));
    EXPECT_EQ(Stored(*this, QStringLiteral("IND_ACTI"), 100), QStringLiteral("N"));
    EXPECT_EQ(Scalar("SELECT FEC_INIC FROM NM_PRUEB WHERE COD_EMPL = 100").toDate(), QDate(2025, 8, 7));
    // CLERK01 is the user set in SetUp. The row was seeded with SEED and A, so both texts show
    // that the post renewed them.
    EXPECT_EQ(form->DBEUsuario->text(), QStringLiteral("CLERK01")) << "the audit strip shows the last write";
    EXPECT_EQ(form->DBTOperacion->text(), QStringLiteral("M"));
    EXPECT_FALSE(enabled(TNavigateBtn::nbPost));

    // The read-only edit never writes, and cancel brings back the stored values.
    form->DBEdtEmpleado->setText(QStringLiteral("999"));
    // Starts a new edit, so that Cancel has changed values to take back.
    QTest::keyClicks(form->DBEdtNombre, QStringLiteral(" X"));
    form->DBRgpEstado->findChild<QAbstractButton*>(QStringLiteral("DBRgpEstado_0"))->click();
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
    EXPECT_EQ(form->DBEdtNombre->text(), QStringLiteral("ANA MARIA"));
    EXPECT_EQ(form->DBRgpEstado->SelectedCaption(), QStringLiteral("&Rechazado"));
    EXPECT_EQ(form->DBEdtEmpleado->text(), QStringLiteral(" 100 "));
    EXPECT_EQ(Stored(*this, QStringLiteral("NOM_EMPL"), 100), QStringLiteral("ANA MARIA"));

    // The date button opens its calendar on the field's date and writes the
    // date picked in it; Post by code stores that and what the user typed.
    QTest::mouseClick(form->ZsFechaInic, Qt::LeftButton);
    auto* calendar = form->ZsFechaInic->findChild<QCalendarWidget*>(QStringLiteral("Calendario"));
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(calendar->isVisible());
    EXPECT_EQ(calendar->selectedDate(), QDate(2025, 8, 7));
    // Emits the calendar's own signal, as picking a day would, without having to find the day's
    // cell on screen.
    QMetaObject::invokeMethod(calendar, "clicked", Q_ARG(QDate, QDate(2025, 12, 31)));
    EXPECT_EQ(form->DBEFecInic->text(), QStringLiteral("31/12/2025"));
    // Typed after the date was picked and not followed by a click elsewhere, so Post has to
    // collect the memo's pending text too.
    QTest::keyClicks(form->DBMemo1, QStringLiteral("!"));
    form->qry->Post();
    EXPECT_EQ(Stored(*this, QStringLiteral("OBS_ERVA"), 100), QStringLiteral("Revisado; 'sin' novedad!"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FEC_INIC FROM NM_PRUEB WHERE COD_EMPL = 100")).toDate(), QDate(2025, 12, 31));
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(u'\n').toStdString();
}

// One query by example: the field, the text typed in it, the upper-case option and the codes that
// should remain.
struct QbeCase {
    const char* name;
    const char* field;
    QString typed;
    bool upperCase;
    QList<double> expected;   // COD_EMPL of the rows left, in order
};

// Each case starts from company 1's three rows and must leave exactly the listed codes. Typed text
// counts as a value: only * is a wildcard, so % alone matches no name although one name contains
// it.
TEST_P(FormsTest, QueryByExampleNarrowsByTypedValuesAsData)
{
    const QbeCase cases[] = {
        {"PlainValue", "NOM_EMPL", QStringLiteral("BEATRIZ"), false, {200}},
        {"Number", "COD_EMPL", QStringLiteral("300"), false, {300}},
        {"Date", "FEC_INIC", QStringLiteral("05/03/2024"), false, {200}},
        {"Pattern", "NOM_EMPL", QStringLiteral("*O'*"), false, {300}},
        {"QuotesPercentAndDrop", "NOM_EMPL", ridtest::forms::kNombreRaro, false, {300}},
        {"PercentIsNoWildcard", "NOM_EMPL", QStringLiteral("%"), false, {}},
        {"OtherCaseWithUpperCase", "NOM_EMPL", QStringLiteral("beatriz"), true, {200}},
        {"OtherCaseWithoutUpperCase", "NOM_EMPL", QStringLiteral("beatriz"), false, {}},
    };
    auto form = MakeForm(QStringLiteral("1"));
    form->DBQbe1->ExcluirCampos = {QStringLiteral("APE_EMPL")};
    // FormCreate linked the dataset before the exclusion was set, so it is linked again before the
    // offered fields are read.
    form->DBQbe1->SetDataset(form->qry);
    const QStringList offered = form->DBQbe1->CamposOfrecidos();
    EXPECT_FALSE(offered.contains(QStringLiteral("APE_EMPL")));
    EXPECT_FALSE(offered.contains(QStringLiteral("DtfNombre"))) << "calculated columns are not offered";
    EXPECT_TRUE(offered.contains(QStringLiteral("NOM_EMPL")));
    EXPECT_FALSE(offered.contains(QStringLiteral("COD_EMPR"))) << "the company comes from the selector";

    for (const QbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, so that one case's choice does not carry over into the next.
        form->DBQbe1->SQLUpperCase = c.upperCase;
        form->DBQbe1->SetValor(QString::fromLatin1(c.field), c.typed);
        form->DBQbe1->findChild<QPushButton*>(QStringLiteral("BtnConsultar"))->click();
        QList<double> left;
        const int empl = form->qry->FieldByName(QStringLiteral("COD_EMPL")).Index;
        // Reads the values by row number, without moving the current record.
        for (int row = 0; row < form->qry->RecordCount(); ++row)
            left << form->qry->ValueAt(row, empl).toDouble();
        EXPECT_EQ(left, c.expected);
        EXPECT_EQ(form->DBGFrm->model()->rowCount(), c.expected.size());
        // Emptied again, because values left in other fields would narrow the following cases as
        // well.
        form->DBQbe1->SetValor(QString::fromLatin1(c.field), QString());
    }
    EXPECT_TRUE(Errors().isEmpty()) << Errors().join(u'\n').toStdString();
    // Counts all companies: three rows of company 1 and one of company 2.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NM_PRUEB").toInt(), 4) << "the table is intact";

    form->DBQbe1->SetValor(QStringLiteral("NOM_EMPL"), QStringLiteral("BEATRIZ"));
    form->DBQbe1->Consultar();
    form->DBQbe1->findChild<QPushButton*>(QStringLiteral("BtnLimpiar"))->click();
    EXPECT_EQ(form->qry->RecordCount(), 3) << "clearing shows the whole list of the company again";

    // A value that is no value of its column is refused; the list stays as it was.
    form->DBQbe1->SetValor(QStringLiteral("FEC_INIC"), QStringLiteral("32/13/2024"));
    form->DBQbe1->findChild<QPushButton*>(QStringLiteral("BtnConsultar"))->click();
    // Compares the whole list, so this refusal must also be the only error of the test.
    EXPECT_EQ(Errors(), QStringList{QStringLiteral("'32/13/2024' no es una fecha válida")});
    EXPECT_EQ(form->qry->RecordCount(), 3);
}

// Makes handlers fail one after another and checks that each error is shown once, in order, with
// the form still usable. The expected list depends on the exact sequence of steps, so an added
// move may add an error.
TEST_P(FormsTest, HandlerErrorsReachTheErrorDisplayAndTheFrameGoesOn)
{
    auto form = MakeForm(QStringLiteral("1"));
    // Set after the form is open, so opening does not trigger it; only arriving at record 1 does.
    form->qry->AfterScroll = [](SClientDataSet& ds) {
        if (ds.RecNo() == 1)
            throw Exception(QStringLiteral("Fallo al moverse"));
    };
    form->qry->BeforePost = [](SClientDataSet& ds) {
        if (ds.FieldByName(QStringLiteral("NOM_EMPL")).AsString() == QLatin1String("MALO"))
            throw Exception(QStringLiteral("Nombre no permitido"));
    };
    form->failOnChange = true;

    QTest::mouseClick(form->BtnFalla, Qt::LeftButton);
    // Moves from 0 to 1 and fails there for the first time. Row 2 is then reached quietly, and
    // Key_Up comes back to 1 for the second failure.
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbNext), Qt::LeftButton);
    form->DBGFrm->selectRow(2);
    QTest::keyClick(form->DBGFrm, Qt::Key_Up);
    form->DBEdtNombre->selectAll();
    QTest::keyClicks(form->DBEdtNombre, QStringLiteral("MALO"));
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbPost), Qt::LeftButton);
    // The refused record is still being edited, so the edit has to be dropped before the date is
    // tried.
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
    // A date that does not convert waits in its edit and is refused when the user leaves it.
    form->activateWindow();
    // Without an active window the focus changes below would not reach the edits, and leaving the
    // date would go unnoticed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->DBEFecInic->setFocus();
    form->DBEFecInic->selectAll();
    QTest::keyClicks(form->DBEFecInic, QStringLiteral("31/02/2025"));
    form->DBEdtNombre->setFocus();
    // The refused text never reached the field, which still holds BEATRIZ's seeded date.
    EXPECT_EQ(form->qry->FieldByName(QStringLiteral("FEC_INIC")).AsDateTime().date(), QDate(2024, 3, 5));
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
    EXPECT_EQ(form->DBEFecInic->text(), QStringLiteral("05/03/2024"));
    // Company 2 has a single row, number 0, so AfterScroll stays quiet and only the company
    // handler fails.
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(2));

    EXPECT_EQ(Errors(), QStringList({QStringLiteral("Botón en falla"), QStringLiteral("Fallo al moverse"),
                                     QStringLiteral("Fallo al moverse"), QStringLiteral("Nombre no permitido"),
                                     QStringLiteral("'31/02/2025' no es una fecha válida"),
                                     QStringLiteral("Empresa en falla")}));
    // The frame goes on working; a list whose opening fails still lets the
    // company's own set-up run.
    form->failOnChange = false;
    // This one fails on any move, and so during the opening of the next list.
    form->qry->AfterScroll = [](SClientDataSet&) { throw Exception(QStringLiteral("Fallo al abrir")); };
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(1));
    // The derived handler records the company only after the base call returns, so the opening
    // error must have been shown inside it.
    EXPECT_EQ(form->changes.last(), 1);
    EXPECT_EQ(Errors().last(), QStringLiteral("Fallo al abrir"));
    form->qry->AfterScroll = nullptr;
    QTest::mouseClick(form->ZNvgdrFrm->Button(TNavigateBtn::nbLast), Qt::LeftButton);
    EXPECT_EQ(form->qry->RecNo(), 2);
    EXPECT_EQ(form->DBEdtNombre->text(), ridtest::forms::kNombreRaro);
    // The refused name MALO was typed on this row and must not have been stored.
    EXPECT_EQ(Stored(*this, QStringLiteral("NOM_EMPL"), 200), QStringLiteral("BEATRIZ"));
    // The six listed above and the failed opening; the steps since then added none.
    EXPECT_EQ(Errors().size(), 7);
}

// TEST_P bodies run only for an instantiated suite; the engine name given as parameter reaches the
// fixture through GetParam().
RID_INSTANTIATE_FOR_ENGINES(FormsTest);
