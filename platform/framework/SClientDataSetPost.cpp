// Editing: the edit and insert buffer, the audit stamp of a posted row, the
// update sent to the server, and cancelling.
#include "SClientDataSet.h"

#include "Exceptions.h"
#include "FieldValues.h"
#include "SDCOMConnection.h"
#include "SysUtils.h"
#include "Ugnnorma.h"

#include <algorithm>

namespace rid {

QString SClientDataSet::notEditingMessage() const
{
    return QStringLiteral("El conjunto de datos %1 no está en modo de edición o inserción").arg(name_);
}

void SClientDataSet::Edit()
{
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        return;
    if (!Active())
        throw EDatabaseError(QStringLiteral("%1: el conjunto de datos está cerrado").arg(name_));
    // With no row to edit, the call turns into an insert.
    if (IsEmpty()) {
        Append();
        return;
    }
    pending_ = std::make_unique<Pending>();
    // This copy, taken before a field is written, is what Cancel puts back and what
    // changedSinceEdit compares with.
    pending_->before = materialize(current_);
    pending_->assigned = QVector<bool>(FieldCount(), false);
    state_ = TDataSetState::dsEdit;
    emit stateChanged();
}

void SClientDataSet::Append()
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("%1: el conjunto de datos está cerrado").arg(name_));
    // If this Post raises, no row is added and the earlier edit stays pending.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        Post();
    // Added rows come after every fetched one.
    FetchAll();
    Row r;
    r.raw.resize(rawColumn_.size());
    r.values.resize(FieldCount());
    // Post leaves this false, so a later edit of the same added row is not stamped "M".
    r.fromServer = false;
    r.calculated = false;
    appended_.push_back(r);
    pending_ = std::make_unique<Pending>();
    pending_->inserting = true;
    pending_->assigned = QVector<bool>(FieldCount(), false);
    current_ = heldCount() - 1;
    state_ = TDataSetState::dsInsert;
    emit layoutReset();
    emit stateChanged();
    // A new row emits the signal only; AfterScroll is not called.
    emit currentChanged();
}

// Compares values, not assignments: a field changed from 5 to 7 and back to 5 is unchanged, and
// two nulls are equal. For an insert the before row has no values, so whatever is not null counts
// as changed.
bool SClientDataSet::changedSinceEdit(const TField& f) const
{
    const Row* row = loadedRow(current_);
    if (!pending_ || !row)
        return false;
    const QVariant& now = row->values[f.Index];
    const QVariant before = pending_->before.values.value(f.Index);
    return IsNullValue(now) != IsNullValue(before) || (!IsNullValue(now) && now != before);
}

// The fields whose values the edit changed, by the names the user sees.
QStringList SClientDataSet::unsavedChanges() const
{
    QStringList labels;
    for (const auto& f : fields_)
        if (!f->Calculated() && changedSinceEdit(*f))
            labels << (f->DisplayLabel.isEmpty() ? f->FieldName : f->DisplayLabel);
    return labels;
}

bool SClientDataSet::Modified() const
{
    // Goes by the assigned flags, unlike changedSinceEdit, which compares values.
    return pending_ && std::any_of(pending_->assigned.begin(), pending_->assigned.end(), [](bool b) { return b; });
}

void SClientDataSet::Post()
{
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        throw EDatabaseError(notEditingMessage());
    // Runs before the row is examined, so values the handler writes are covered by the audit check
    // and the update.
    if (BeforePost)
        BeforePost(*this);

    Row& row = materialize(current_);
    const bool inserting = pending_->inserting;
    const auto rawIndex = [&](const QString& name) { return rawColumn_.value(name.toLower(), -1); };

    if (SAuditFields) {
        TField* user = FindField(QStringLiteral("ACT_USUA"));
        TField* hora = FindField(QStringLiteral("ACT_HORA"));
        TField* esta = FindField(QStringLiteral("ACT_ESTA"));
        const auto assigned = [&](TField* f) { return f && pending_->assigned[f->Index]; };
        // An edit that changed no value of the row is no change to stamp.
        const bool dataChanged = std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) {
            return !f->Calculated() && f.get() != user && f.get() != hora && f.get() != esta && changedSinceEdit(*f);
        });
        // Writes to the row directly and leaves the assigned flags alone; the stamps still reach
        // the server because changedSinceEdit compares values.
        const auto stamp = [&](TField* f, const QVariant& v, bool onlyIfNull) {
            if (f && (!onlyIfNull || IsNullValue(row.values[f->Index])))
                row.values[f->Index] = ToFieldValue(*f, v);
        };
        // An insert fills each empty audit column on its own, so code that set only ACT_USUA still
        // gets the other two. For an edit, one assigned audit column holds back all three stamps.
        if (inserting) {
            // New rows: whatever the code left empty.
            stamp(user, Ugnnorma::gStCodiUsua, true);
            stamp(hora, Now(), true);
            stamp(esta, QStringLiteral("A"), true);
        } else if (row.fromServer && dataChanged && !assigned(user) && !assigned(hora) && !assigned(esta)) {
            // A change to a stored row that set no audit column of its own.
            stamp(user, Ugnnorma::gStCodiUsua, false);
            stamp(hora, Now(), false);
            stamp(esta, QStringLiteral("M"), false);
        }
    }

    UpdateRequest request;
    request.kind = inserting ? UpdateRequest::Kind::Insert : UpdateRequest::Kind::Update;
    request.provider = ProviderName;
    request.mainTable = SMainTable;
    for (const auto& f : fields_) {
        const int column = rawIndex(f->FieldName);
        // The old value comes from raw, as last read or stored, not from the converted copy in
        // values. A field without a result column has a null one.
        const QVariant old = column >= 0 && column < row.raw.size() ? row.raw[column] : QVariant();
        if (f->Calculated()) {
            // A calculated key column only locates the row it was fetched with.
            if (f->ProviderFlags.inKey && !inserting && column >= 0)
                request.columns.push_back(UpdateColumn{f->FieldName, f->DataType, {}, old, false, true, false});
            continue;
        }
        const QVariant& now = row.values[f->Index];
        // In an insert, null fields are not marked as modified.
        const bool changed = inserting ? !IsNullValue(now) : changedSinceEdit(*f);
        // Unchanged columns go along too, with their old values and their key and where flags.
        request.columns.push_back(UpdateColumn{f->FieldName, f->DataType, now, old, changed,
                                               f->ProviderFlags.inKey, f->ProviderFlags.inWhere});
    }

    const bool anyChange = std::any_of(request.columns.begin(), request.columns.end(),
                                       [](const UpdateColumn& c) { return c.modified; });
    // An insert is sent even when all its fields are null. An edit that changed nothing sends no
    // request but still ends like a successful post, AfterPost included.
    if (inserting || anyChange) {
        if (!RemoteServer)
            throw EDatabaseError(QStringLiteral("%1: falta la conexión con el servidor (RemoteServer)").arg(name_));
        // When this raises, raw, pending_ and state_ are as before, so the edit can be posted
        // again or cancelled.
        RemoteServer->AppServer().ApplyUpdate(request);
    }

    // The stored values are now what the next change is checked against.
    for (const UpdateColumn& c : request.columns)
        if (inserting || c.modified)
            if (const int column = rawIndex(c.name); column >= 0 && column < row.raw.size())
                row.raw[column] = c.newValue;
    // Calculated values may depend on what was just stored, so they have to be computed again.
    row.calculated = false;
    // The edit is closed before the signals and AfterPost, so a handler finds the dataset browsing
    // and can start another edit.
    pending_.reset();
    state_ = TDataSetState::dsBrowse;
    emit rowChanged(current_);
    emit stateChanged();
    if (AfterPost)
        AfterPost(*this);
}

void SClientDataSet::Cancel()
{
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        return;
    const bool inserting = pending_->inserting;
    if (inserting) {
        // A row being inserted is always one of the added ones.
        appended_.erase(appended_.begin() + (current_ - fetchedCount()));
        current_ = IsEmpty() ? -1 : std::min(current_, heldCount() - 1);
    } else {
        // This also takes back audit stamps left in the row by a Post that failed.
        materialize(current_) = pending_->before;
    }
    pending_.reset();
    state_ = TDataSetState::dsBrowse;
    if (inserting)
        emit layoutReset();
    else
        emit rowChanged(current_);
    emit stateChanged();
    // Only a cancelled insert puts another record in the current place; a cancelled edit stays on
    // its own.
    if (inserting && current_ >= 0)
        scrolled();
}

} // namespace rid
