// Where a dataset's rows live: the fetch's rows in the compact store, read
// and converted one value at a time; typed rows of their own for the ones
// edited, posted, calculated or added.
#include "SClientDataSet.h"

#include "Exceptions.h"
#include "FieldValues.h"

namespace rid {

SClientDataSet::Row* SClientDataSet::loadedRow(int row)
{
    return const_cast<Row*>(static_cast<const SClientDataSet*>(this)->loadedRow(row));
}

const SClientDataSet::Row* SClientDataSet::loadedRow(int row) const
{
    const int fetched = fetchedCount();
    if (row >= fetched)
        return &appended_[static_cast<size_t>(row - fetched)];
    const auto it = loaded_.find(row);
    return it == loaded_.end() ? nullptr : &it->second;
}

// A fetched row gets typed values of its own when it is edited, posted or
// calculated; the others stay in the compact store.
SClientDataSet::Row& SClientDataSet::materialize(int row)
{
    if (Row* r = loadedRow(row))
        return *r;
    Row r;
    r.raw = storedRow(row);
    r.values.resize(FieldCount());
    for (int i = 0; i < FieldCount(); ++i)
        if (!fields_[static_cast<size_t>(i)]->Calculated())
            r.values[i] = fetchedValue(row, i);
    return loaded_.emplace(row, std::move(r)).first->second;
}

QVariant SClientDataSet::fetchedValue(int row, int fieldIndex) const
{
    const int column = columnOf_.value(fieldIndex, -1);
    if (column < 0)
        return {};
    return ToFieldValue(*fields_[static_cast<size_t>(fieldIndex)], storedValue(row, column));
}

QVariant SClientDataSet::rowValue(int row, int fieldIndex) const
{
    if (const Row* r = loadedRow(row))
        return r->values[fieldIndex];
    if (fields_[static_cast<size_t>(fieldIndex)]->Calculated())
        return {};
    return fetchedValue(row, fieldIndex);
}

QVariant& SClientDataSet::activeValue(int fieldIndex)
{
    const int row = state_ == TDataSetState::dsCalcFields ? calcRow_ : current_;
    if (row < 0 || row >= heldCount())
        throw EDatabaseError(QStringLiteral("%1: no hay un registro actual").arg(name_));
    return materialize(row).values[fieldIndex];
}

QVariant SClientDataSet::activeValueConst(int fieldIndex) const
{
    const int row = state_ == TDataSetState::dsCalcFields ? calcRow_ : current_;
    if (row < 0 || row >= heldCount())
        return {};
    if (state_ != TDataSetState::dsCalcFields && fields_[static_cast<size_t>(fieldIndex)]->Calculated())
        const_cast<SClientDataSet*>(this)->ensureCalculated(row);
    return rowValue(row, fieldIndex);
}

void SClientDataSet::ensureCalculated(int row)
{
    if (!OnCalcFields)
        return;
    Row& r = materialize(row);
    if (r.calculated)
        return;
    // Marked first: a failing look-up is reported once, not at every repaint.
    r.calculated = true;
    for (const auto& f : fields_)
        if (f->Calculated())
            r.values[f->Index] = QVariant();
    const TDataSetState saved = state_;
    const int savedRow = calcRow_;
    state_ = TDataSetState::dsCalcFields;
    calcRow_ = row;
    struct Restore {
        SClientDataSet* ds;
        TDataSetState st;
        int row;
        ~Restore() { ds->state_ = st; ds->calcRow_ = row; }
    } restore{this, saved, savedRow};
    OnCalcFields(*this);
}

QVariant SClientDataSet::ValueAt(int row, int fieldIndex)
{
    if (row >= heldCount())
        ensureRows(row + 1);
    if (row < 0 || row >= heldCount())
        return {};
    if (fields_[static_cast<size_t>(fieldIndex)]->Calculated() && state_ != TDataSetState::dsCalcFields)
        ensureCalculated(row);
    return rowValue(row, fieldIndex);
}

} // namespace rid
