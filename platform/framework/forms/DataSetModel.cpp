/*
 * Presents a client dataset to Qt's views as a flat table, with marks and notes on its rows. The
 * dataset's signals drive it: they end in a reset, a row insertion or a repaint, and rows_ is the
 * count the views have been told, which can differ for a moment from the dataset's own. Columns
 * are kept by field name and resolved to field indexes again at each reset. Reads go through
 * valueAt, which prefers the record being edited. Writes from views pass the checks in setData and
 * then WriteValue, which makes the row current and editable before it sets the field.
 */
#include "DataSetModel.h"

#include "Application.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "FieldText.h"

#include <QCoreApplication>
#include <QStringList>

namespace rid {

TDataSetModel::TDataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void TDataSetModel::SetDataSet(SClientDataSet* dataSet)
{
    // The old dataset's links go first; otherwise its signals would keep changing rows_ after the
    // model shows another dataset.
    for (const auto& c : links_)
        disconnect(c);
    links_.clear();
    dataSet_ = dataSet;
    if (dataSet) {
        links_ << connect(dataSet, &SClientDataSet::layoutReset, this, &TDataSetModel::reset);
        links_ << connect(dataSet, &SClientDataSet::rowChanged, this, &TDataSetModel::rowRepaint);
        links_ << connect(dataSet, &SClientDataSet::rowsFetched, this, &TDataSetModel::rowsFetched);
        links_ << connect(dataSet, &SClientDataSet::rowsInsertedAt, this, &TDataSetModel::rowsInsertedAt);
        // Post, cancel and edit change what the current row shows; an append
        // or a cancelled insert changes the row count.
        links_ << connect(dataSet, &SClientDataSet::stateChanged, this, [this] {
            // A count that went from 10 to 11 resets the model; an unchanged count repaints just
            // the current row, which keeps the views' selection and scroll position.
            const int count = dataSet_ && dataSet_->Active() ? dataSet_->FetchedCount() : 0;
            if (count != rows_) {
                reset();
                return;
            }
            rowRepaint(dataSet_ ? dataSet_->RecNo() : -1);
        });
    }
    reset();
}

void TDataSetModel::rowRepaint(int row)
{
    // Checked against rows_, not the dataset's count: a row the views have not been told about has
    // no valid index to repaint.
    if (row < 0 || row >= rows_)
        return;
    if (!columns_.isEmpty())
        emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
    // The row's mark follows its marking field.
    if (!markField_.isEmpty())
        emit headerDataChanged(Qt::Vertical, row, row);
}

void TDataSetModel::AddColumn(const QString& fieldName, bool readOnly) { AddColumns({{fieldName, readOnly}}); }

void TDataSetModel::AddColumns(const QVector<TColumnSpec>& columns)
{
    beginResetModel();
    // The first explicit columns replace the automatic list of all fields; later calls append to
    // what is there.
    if (allFields_) {
        columns_.clear();
        allFields_ = false;
    }
    for (const TColumnSpec& c : columns)
        columns_.push_back(Column{c.fieldName, c.readOnly, -1});
    resolveColumns();
    endResetModel();
}

void TDataSetModel::SetRowMarks(const QString& fieldName, const QVector<TRowMark>& marks, const TRowMark& otherwise)
{
    beginResetModel();
    markField_ = fieldName;
    marks_ = marks;
    otherwise_ = otherwise;
    resolveColumns();
    endResetModel();
}

void TDataSetModel::SetRowNotes(TRowNoter noter)
{
    noter_ = std::move(noter);
    // Notes are not stored but asked of the noter at each read, so whoever changes what they
    // depend on must call RowNotesChanged for the views to ask again.
    RowNotesChanged();
}

void TDataSetModel::RowNotesChanged()
{
    if (rows_ == 0)
        return;
    emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    if (!columns_.isEmpty())
        emit dataChanged(index(0, 0), index(rows_ - 1, int(columns_.size()) - 1), {Qt::ToolTipRole});
}

TRowNote TDataSetModel::noteOf(int row) const
{
    if (!noter_ || row < 0 || row >= rows_)
        return {};
    return noter_(row);
}

std::optional<TRowMark> TDataSetModel::markOf(int row) const
{
    if (markIndex_ < 0)
        return std::nullopt;
    // Only the field's text is trimmed: a padded "A  " matches the mark "A", while a mark value
    // given with padding would match nothing. The first match wins.
    const QString value = valueAt(row, markIndex_).toString().trimmed();
    for (const TRowMark& m : marks_)
        if (m.value == value)
            return m;
    // A blank value gets no fallback mark, and a fallback without a symbol counts as none.
    if (value.isEmpty() || otherwise_.symbol.isEmpty())
        return std::nullopt;
    TRowMark other = otherwise_;
    other.value = value;
    // QString::arg warns when there is no placeholder to fill, hence the test. "State %1" with the
    // value X becomes "State X".
    if (other.toolTip.contains(QLatin1String("%1")))
        other.toolTip = other.toolTip.arg(value);
    return other;
}

QString TDataSetModel::wordsOf(int row) const
{
    QStringList words;
    if (const std::optional<TRowMark> m = markOf(row))
        words << m->toolTip;
    if (const TRowNote n = noteOf(row); !n.symbol.isEmpty())
        words << n.toolTip;
    return words.join(u'\n');
}

int TDataSetModel::ColumnOf(const QString& fieldName) const
{
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].fieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TField* TDataSetModel::FieldOf(int column) const
{
    // Null stands for a column whose name the dataset does not have, as well as for an index out
    // of range; callers must test for it.
    if (!dataSet_ || column < 0 || column >= columns_.size() || columns_[column].fieldIndex < 0)
        return nullptr;
    return &dataSet_->Fields(columns_[column].fieldIndex);
}

void TDataSetModel::resolveColumns()
{
    if (allFields_) {
        columns_.clear();
        if (dataSet_)
            for (int i = 0; i < dataSet_->FieldCount(); ++i)
                columns_.push_back(Column{dataSet_->Fields(i).FieldName, false, i});
    } else {
        // A name that is not found keeps its column with index -1: the header shows the name,
        // while the cells stay empty and cannot be edited.
        for (Column& c : columns_) {
            TField* f = dataSet_ ? dataSet_->FindField(c.fieldName) : nullptr;
            c.fieldIndex = f ? f->Index : -1;
        }
    }
    const TField* mark = dataSet_ && !markField_.isEmpty() ? dataSet_->FindField(markField_) : nullptr;
    markIndex_ = mark ? mark->Index : -1;
    // A layout that names the origin of its main table's fields makes every
    // other field a look-up: a joined column the server does not store.
    bool origins = false;
    if (dataSet_ && !dataSet_->SMainTable.isEmpty())
        for (int i = 0; i < dataSet_->FieldCount() && !origins; ++i)
            origins = !dataSet_->Fields(i).Origin.isEmpty();
    for (Column& c : columns_) {
        // The position comes from the element's address, so the loop must run over references into
        // columns_ itself, not copies.
        const TField* f = FieldOf(int(&c - columns_.data()));
        // With origins in use, a field without one is not stored and flags refuses to edit it.
        // When no field names an origin, every field that is not calculated counts as stored.
        c.stored = f && !f->Calculated() && (!origins || !f->Origin.isEmpty());
    }
}

void TDataSetModel::reset()
{
    beginResetModel();
    resolveColumns();
    rows_ = dataSet_ && dataSet_->Active() ? dataSet_->FetchedCount() : 0;
    endResetModel();
}

void TDataSetModel::rowsFetched(int first, int last)
{
    // Only rows that follow directly on the known ones can be appended. With 50 rows known, 50 to
    // 99 makes rows_ 100; a start at 60 would leave a gap, so the model resets.
    if (first != rows_ || last < first) {
        reset();
        return;
    }
    beginInsertRows({}, first, last);
    rows_ = last + 1;
    endInsertRows();
}

// The views' current row and selection move on with the rows: nothing shown is dropped.
void TDataSetModel::rowsInsertedAt(int first, int last)
{
    // A start equal to rows_ is allowed and appends. Two rows inserted at 3 to 4 turn 10 rows into
    // 12.
    if (first < 0 || first > rows_ || last < first) {
        reset();
        return;
    }
    beginInsertRows({}, first, last);
    rows_ += last - first + 1;
    endInsertRows();
}

bool TDataSetModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && dataSet_ && dataSet_->Active() && !dataSet_->AllFetched();
}

void TDataSetModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // Packets that grow with the list: scrolling far costs about one read of it.
    SClientDataSet* ds = dataSet_;
    // With packets of 50, a list of 60 rows asks for 50 more and one of 1000 asks for 500. rows_
    // is left alone here; the handlers of the dataset's signals bring it up to date.
    Application().Guard([ds] { ds->FetchMore(std::max(ds->PacketRecords, ds->FetchedCount() / 2)); });
}

QVariant TDataSetModel::valueAt(int row, int fieldIndex) const
{
    SClientDataSet* ds = dataSet_;
    // Tested against the dataset's present count rather than rows_, since a view may still ask for
    // a row that the dataset has dropped.
    if (!ds || !ds->Active() || fieldIndex < 0 || row < 0 || row >= ds->FetchedCount())
        return {};
    const TDataSetState st = ds->State();
    // The current record under edit is read from its fields, so that entries not yet posted show
    // in the grid.
    if (row == ds->RecNo() && (st == TDataSetState::dsEdit || st == TDataSetState::dsInsert))
        return ds->Fields(fieldIndex).Value();
    return ds->ValueAt(row, fieldIndex);
}

int TDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDataSetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant TDataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    TField* f = FieldOf(index.column());
    if (!f)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
    case RawValueRole: {
        QVariant v;
        // A failing calculated-field handler must not stop the painting: its
        // error is shown once painting is over (the dataset runs it once a row).
        try {
            // The field's own Index is used, not the column number: the two differ once columns
            // are chosen explicitly.
            v = valueAt(index.row(), f->Index);
        } catch (const std::exception& e) {
            // The message is captured by value because the exception is gone when the queued call
            // runs.
            QMetaObject::invokeMethod(
                qApp, [message = MessageOf(e)] { ShowErrorMessage(message); }, Qt::QueuedConnection);
            return {};
        }
        if (role == RawValueRole)
            return v;
        // A screen reader says the value, not the padding that aligns it in the grid.
        if (role == Qt::AccessibleTextRole)
            return FieldDisplayText(*f, v).trimmed();
        return role == Qt::DisplayRole ? FieldDisplayText(*f, v) : FieldEditText(*f, v);
    }
    case Qt::TextAlignmentRole:
        if (IsNumericField(f->DataType))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::BackgroundRole:
        if (const std::optional<TRowMark> m = markOf(index.row()); m && m->tint.isValid())
            return m->tint;
        return {};
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
        const QString words = wordsOf(index.row());
        return words.isEmpty() ? QVariant() : QVariant(words);
    }
    default:
        return {};
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // The range is tested here because markOf itself checks only against the dataset, whereas
        // noteOf tests rows_ on its own.
        const std::optional<TRowMark> m = section >= 0 && section < rows_ ? markOf(section) : std::nullopt;
        const TRowNote n = noteOf(section);
        const bool marked = m || !n.symbol.isEmpty();
        // The row at index 4 with mark "!" and note "*" reads "5 !*". Both symbols go in through
        // one arg call, so a percent sign in the first cannot be taken for the second's
        // placeholder.
        if (marked && role == Qt::DisplayRole)
            return QStringLiteral("%1 %2%3").arg(section + 1).arg(m ? m->symbol : QString(), n.symbol);
        if (marked && role == Qt::ToolTipRole)
            return wordsOf(section);
        // A screen reader reads the row's number and its marks in words, not the symbols.
        if (marked && role == Qt::AccessibleTextRole)
            return QStringLiteral("%1: %2").arg(section + 1).arg(wordsOf(section).replace(u'\n', QStringLiteral("; ")));
        if (m && role == HeaderTintRole && m->tint.isValid())
            return m->tint;
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < 0 || section >= columns_.size())
        return {};
    if (TField* f = FieldOf(section))
        return f->DisplayLabel.isEmpty() ? f->FieldName : f->DisplayLabel;
    return columns_[section].fieldName;
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    TField* f = FieldOf(index.column());
    // Column, dataset layout and field must all agree: a look-up or calculated field stays
    // read-only even in a column declared writable.
    if (f && !columns_[index.column()].readOnly && columns_[index.column()].stored && !f->ReadOnly)
        fl |= Qt::ItemIsEditable;
    return fl;
}

void TDataSetModel::WriteValue(int row, int column, const QVariant& value, bool asText)
{
    SClientDataSet* ds = dataSet_;
    TField* f = FieldOf(column);
    if (!ds || !f || !ds->Active() || row < 0 || row >= ds->FetchedCount())
        return;
    const QVariant v = asText ? FieldValueFromText(*f, value.toString()) : value;
    // An editor closing after the record moved on holds what the row has:
    // it must not pull the dataset back.
    if (SameFieldValue(*f, valueAt(row, f->Index), v))
        return;
    // The row becomes current before Edit, because the dataset edits its current record. Setting
    // RecNo is skipped when the row is already current.
    if (ds->RecNo() != row)
        ds->SetRecNo(row);
    // A record already in edit or insert state is left as it is, with its other pending changes.
    if (ds->State() == TDataSetState::dsBrowse)
        ds->Edit();
    f->SetValue(v);
}

bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Views write only what they may edit; the data source's controls write through WriteValue.
    if (!index.isValid() || (role != Qt::EditRole && role != RawValueRole) || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // Text from an editor is converted for the field, while a raw value is stored as given. The
    // result is Guard's and does not tell whether anything changed, since WriteValue also returns
    // quietly for an equal value.
    return Application().Guard([&] { WriteValue(index.row(), index.column(), value, role == Qt::EditRole); });
}

} // namespace rid
