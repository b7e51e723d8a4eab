/*
 * Ties form controls to the current record in both directions. A move or state change of the
 * dataset reaches showCurrent, then the mapper, then the delegate, which calls the control's
 * ShowValue. A user's change goes through userChanged and write to the model's WriteValue, either
 * at once or later, when the control is left or UpdateRecord runs. The dirty_ flag keeps refreshes
 * from overwriting a control the user has changed, and is cleared on a move, a model reset or the
 * end of editing.
 */
#include "DataSource.h"

#include "Application.h"
#include "Exceptions.h"
#include "FieldText.h"

#include <QWidget>

namespace rid {

// --- TDBFieldControl ---

TDBFieldControl::~TDBFieldControl()
{
    // The source and its mapper hold plain pointers to the control, so it must leave both before
    // it goes. If the source went first, source_ is already null.
    if (source_)
        source_->detach(this);
}

void TDBFieldControl::SetDataSource(TDataSource* source)
{
    if (source_ == source)
        return;
    if (source_)
        source_->detach(this);
    source_ = source;
    if (source_)
        source_->attach(this);
}

void TDBFieldControl::SetDataField(const QString& fieldName)
{
    // A new name can bind, unbind or change the column, so the whole mapping is built again.
    fieldName_ = fieldName;
    if (source_)
        source_->remap();
}

// Looks in the dataset itself, so a field is found here even when the model does not show it as a
// column.
TField* TDBFieldControl::Field() const
{
    if (!source_ || !source_->DataSet() || fieldName_.isEmpty())
        return nullptr;
    return source_->DataSet()->FindField(fieldName_);
}

bool TDBFieldControl::CanWrite() const { return self_->isEnabled(); }

void TDBFieldControl::UserChanged(bool commitNow)
{
    if (source_)
        source_->userChanged(this, commitNow);
}

// --- TDataSource ---

TDataSource::TDataSource(QObject* parent)
    : QObject(parent), model_(new TDataSetModel(this)), mapper_(new QDataWidgetMapper(this))
{
    mapper_->setModel(model_);
    mapper_->setItemDelegate(new TFieldDelegate(this));
    // Leaving a control commits it; typing commits through userChanged.
    mapper_->setSubmitPolicy(QDataWidgetMapper::AutoSubmit);
    // The field list changes when a dataset without persistent fields opens.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // Flags are cleared first, because the delegate skips dirty controls and remap could not
        // refresh them.
        clearDirty();
        remap();
    });
}

TDataSource::~TDataSource()
{
    // Controls may outlive the source; without this their destructors would call back into it.
    for (TDBFieldControl* c : controls_)
        c->source_ = nullptr;
}

void TDataSource::SetDataSet(SClientDataSet* dataSet)
{
    for (const auto& c : links_)
        disconnect(c);
    links_.clear();
    dataSet_ = dataSet;
    if (dataSet) {
        links_ << connect(dataSet, &SClientDataSet::currentChanged, this, [this] {
            // Text pending for the record just left must not stay behind, or it could be written
            // into the new one.
            clearDirty();
            showCurrent();
        });
        // After post or cancel the controls show the record as it now is.
        links_ << connect(dataSet, &SClientDataSet::stateChanged, this, [this] {
            const TDataSetState st = dataSet_ ? dataSet_->State() : TDataSetState::dsInactive;
            // Entering edit or insert is passed over: it is often the user's typing that caused
            // it, and that text must stay.
            if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert) {
                clearDirty();
                showCurrent();
            }
        });
    }
    // Comes after dataSet_ is set, because the model's reset runs remap and showCurrent, which
    // read it.
    model_->SetDataSet(dataSet);
    emit dataSetChanged();
}

bool TDataSource::CanModify() const
{
    if (!dataSet_ || !dataSet_->Active())
        return false;
    // An insert counts even in an empty dataset, since the new record can take values.
    return dataSet_->State() == TDataSetState::dsInsert || !dataSet_->IsEmpty();
}

void TDataSource::attach(TDBFieldControl* control)
{
    if (!controls_.contains(control))
        controls_.push_back(control);
    remap();
}

void TDataSource::detach(TDBFieldControl* control)
{
    controls_.removeAll(control);
    mapper_->removeMapping(control->Widget());
}

// FieldBound runs before showCurrent so that a control knows its field's limits, such as the text
// length, when the value arrives. Controls without a matching column get null and stay unmapped.
void TDataSource::remap()
{
    mapper_->clearMapping();
    for (TDBFieldControl* c : controls_) {
        const int column = c->fieldName_.isEmpty() ? -1 : model_->ColumnOf(c->fieldName_);
        c->FieldBound(column >= 0 ? model_->FieldOf(column) : nullptr);
        if (column >= 0)
            mapper_->addMapping(c->Widget(), column);
    }
    showCurrent();
}

void TDataSource::showCurrent()
{
    const int row = dataSet_ && dataSet_->Active() ? dataSet_->RecNo() : -1;
    if (row >= 0 && row < model_->rowCount()) {
        if (mapper_->currentIndex() == row)
            mapper_->revert();   // same row, new values
        else
            mapper_->setCurrentIndex(row);
        return;
    }
    // No record: the mapper keeps the last values, so blank the controls.
    for (TDBFieldControl* c : controls_)
        if (!c->dirty_)
            c->ShowValue(QVariant(), QString(), QString());
}

void TDataSource::clearDirty()
{
    for (TDBFieldControl* c : controls_)
        c->dirty_ = false;
}

void TDataSource::userChanged(TDBFieldControl* control, bool commitNow)
{
    if (!control->CanWrite() || !CanModify() || !control->Field())
        return;
    // Set before Edit: the state change repaints the row, and the delegate would otherwise put the
    // old value back over what was typed.
    control->dirty_ = true;
    Application().Guard([&] {
        if (dataSet_->State() == TDataSetState::dsBrowse)
            dataSet_->Edit();
        // Otherwise the dataset is in edit but the value waits in the control, as with a
        // half-typed date.
        if (commitNow)
            write(control);
    });
}

// Lets errors through; userChanged and the delegate catch them with Guard, while UpdateRecord
// passes them to its caller.
void TDataSource::write(TDBFieldControl* control)
{
    const int column = model_->ColumnOf(control->fieldName_);
    if (column < 0 || !dataSet_)
        return;
    model_->WriteValue(dataSet_->RecNo(), column, control->EnteredValue(), control->EntersText());
}

void TDataSource::UpdateRecord()
{
    if (!CanModify())
        return;
    // The first value that fails to convert ends the loop, leaving later controls unwritten and
    // still dirty.
    for (TDBFieldControl* c : controls_)
        if (c->dirty_ && c->CanWrite())
            write(c);
}

void TDataSource::WriteField(const QString& fieldName, const QVariant& value, bool asText)
{
    if (!CanModify())
        return;
    const int column = model_->ColumnOf(fieldName);
    // An unknown field raises, whereas a dataset that cannot be modified returned silently above.
    if (column < 0)
        throw EDatabaseError(QStringLiteral("Campo '%1' no encontrado").arg(fieldName));
    model_->WriteValue(dataSet_->RecNo(), column, value, asText);
}

// --- TFieldDelegate ---

void TFieldDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* c = dynamic_cast<TDBFieldControl*>(editor);
    if (!c) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    // A control the user is typing in keeps its text until post, cancel or a move.
    if (c->Dirty())
        return;
    // The raw value lets a control tell null from empty text; the other two are the formatted and
    // the editable form.
    c->ShowValue(index.data(TDataSetModel::RawValueRole), index.data(Qt::DisplayRole).toString(),
                 index.data(Qt::EditRole).toString());
}

void TFieldDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const
{
    auto* c = dynamic_cast<TDBFieldControl*>(editor);
    // Without the dirty test, merely tabbing through the controls would send their shown text back
    // to the record.
    if (!c || !c->Dirty() || !c->CanWrite() || !source_->CanModify())
        return;
    // Runs from focus and key events: a value that does not convert is shown
    // in the error box and stays in the control for the user to correct.
    Application().Guard([&] { source_->write(c); });
}

} // namespace rid
