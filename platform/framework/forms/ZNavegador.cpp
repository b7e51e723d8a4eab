/*
 * Turns clicks on a row of buttons into calls on the dataset behind a data source, and enables the
 * buttons from that dataset's state. A new source, or a new dataset in it, leads to bindDataSet,
 * which moves the signal connections over. From then on state, current row and layout changes end
 * in updateButtons. A click goes through the application's Guard into BtnClick, which acts on the
 * dataset and then updates the buttons itself.
 */
#include "ZNavegador.h"

#include "Application.h"

#include <QHBoxLayout>

namespace rid {

namespace {

struct ButtonLook {
    TNavigateBtn button;
    const char* name;
    const char* text;
    const char* hint;
};

// The order here is the order on screen. Each TNavigateBtn value needs an entry: updateButtons
// looks them all up with at(), which throws for a missing one.
const ButtonLook kButtons[] = {
    {TNavigateBtn::nbFirst, "nbFirst", "|<", "Primero"},
    {TNavigateBtn::nbPrior, "nbPrior", "<", "Anterior"},
    {TNavigateBtn::nbNext, "nbNext", ">", "Siguiente"},
    {TNavigateBtn::nbLast, "nbLast", ">|", "Último"},
    {TNavigateBtn::nbInsert, "nbInsert", "+", "Insertar"},
    {TNavigateBtn::nbDelete, "nbDelete", "-", "Borrar"},
    {TNavigateBtn::nbEdit, "nbEdit", "^", "Modificar"},
    {TNavigateBtn::nbPost, "nbPost", "\u2713", "Grabar"},
    {TNavigateBtn::nbCancel, "nbCancel", "X", "Cancelar"},
    {TNavigateBtn::nbRefresh, "nbRefresh", "\u21bb", "Refrescar"},
};

} // namespace

TZNavegador::TZNavegador(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    for (const ButtonLook& b : kButtons) {
        auto* tb = new QToolButton(this);
        tb->setObjectName(QString::fromLatin1(b.name));
        tb->setText(QString::fromUtf8(b.text));
        tb->setToolTip(QString::fromUtf8(b.hint));
        // The glyph is for the eye; a screen reader says the word.
        tb->setAccessibleName(tb->toolTip());
        tb->setAutoRaise(true);
        row->addWidget(tb);
        buttons_[b.button] = tb;
        const TNavigateBtn which = b.button;
        connect(tb, &QToolButton::clicked, this, [this, which] { Application().Guard([&] { BtnClick(which); }); });
    }
    updateButtons();
}

void TZNavegador::SetDataSource(TDataSource* source)
{
    // Without this the previous source, if still alive, would go on triggering bindDataSet here.
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_)
        connect(source_, &TDataSource::dataSetChanged, this, &TZNavegador::bindDataSet);
    bindDataSet();
}

void TZNavegador::bindDataSet()
{
    // The links are kept one by one so the old dataset can be let go without a pointer to it; by
    // now the source already gives the new one.
    for (const auto& c : links_)
        disconnect(c);
    links_.clear();
    if (SClientDataSet* ds = source_ ? source_->DataSet() : nullptr) {
        links_ << connect(ds, &SClientDataSet::stateChanged, this, &TZNavegador::updateButtons);
        links_ << connect(ds, &SClientDataSet::currentChanged, this, &TZNavegador::updateButtons);
        links_ << connect(ds, &SClientDataSet::layoutReset, this, &TZNavegador::updateButtons);
    }
    updateButtons();
}

void TZNavegador::SetVisibleButtons(std::initializer_list<TNavigateBtn> visible)
{
    // Buttons left out of the list are hidden, so an empty list hides the whole row.
    for (auto& [which, tb] : buttons_)
        tb->setVisible(std::find(visible.begin(), visible.end(), which) != visible.end());
}

void TZNavegador::updateButtons()
{
    SClientDataSet* ds = source_ ? source_->DataSet() : nullptr;
    // No dataset counts as inactive: both flags below are then false and every button goes off.
    const TDataSetState st = ds ? ds->State() : TDataSetState::dsInactive;
    const bool browsing = st == TDataSetState::dsBrowse;
    const bool editing = st == TDataSetState::dsEdit || st == TDataSetState::dsInsert;
    const bool hasRows = ds && ds->Active() && !ds->IsEmpty();
    const bool atStart = !hasRows || ds->RecNo() <= 0;
    // RecNo counts from 0. With 50 rows fetched, row 49 is the end only once AllFetched holds;
    // until then Next and Last stay on.
    const bool atEnd = !hasRows || (ds->AllFetched() && ds->RecNo() >= ds->FetchedCount() - 1);
    const auto set = [this](TNavigateBtn b, bool on) { buttons_.at(b)->setEnabled(on); };
    set(TNavigateBtn::nbFirst, browsing && !atStart);
    set(TNavigateBtn::nbPrior, browsing && !atStart);
    set(TNavigateBtn::nbNext, browsing && !atEnd);
    set(TNavigateBtn::nbLast, browsing && !atEnd);
    set(TNavigateBtn::nbInsert, browsing);
    // The datasets delete no rows: the button stays off.
    set(TNavigateBtn::nbDelete, false);
    set(TNavigateBtn::nbEdit, browsing && hasRows);
    set(TNavigateBtn::nbPost, editing);
    set(TNavigateBtn::nbCancel, editing);
    set(TNavigateBtn::nbRefresh, browsing);
}

void TZNavegador::BtnClick(TNavigateBtn button)
{
    SClientDataSet* ds = source_ ? source_->DataSet() : nullptr;
    if (!ds)
        return;
    switch (button) {
    case TNavigateBtn::nbFirst: ds->First(); break;
    case TNavigateBtn::nbPrior: ds->Prior(); break;
    case TNavigateBtn::nbNext: ds->Next(); break;
    case TNavigateBtn::nbLast: ds->Last(); break;
    case TNavigateBtn::nbInsert: ds->Append(); break;
    case TNavigateBtn::nbDelete: break;
    case TNavigateBtn::nbEdit: ds->Edit(); break;
    case TNavigateBtn::nbPost:
        source_->UpdateRecord();
        ds->Post();
        break;
    case TNavigateBtn::nbCancel: ds->Cancel(); break;
    case TNavigateBtn::nbRefresh: ds->Refresh(); break;
    }
    // Skipped when the call above throws; the buttons then change only through the dataset's
    // signals.
    updateButtons();
}

} // namespace rid
