#include "SClientDataSet.h"

#include "Exceptions.h"
#include "SqlText.h"

#include <algorithm>

namespace rid {

SClientDataSet::SClientDataSet(const QString& name, QObject* owner) : QObject(owner), name_(name)
{
    setObjectName(name);
    // One start gives one timeout, which comes once the event loop has handled what was waiting,
    // so reading the rest does not block the screen.
    drain_.setSingleShot(true);
    drain_.setInterval(0);
    connect(&drain_, &QTimer::timeout, this, &SClientDataSet::drainSlice);
}

SClientDataSet::~SClientDataSet() = default;

QString SClientDataSet::CommandText() const
{
    // A text set directly wins over the SQL lines even when it is empty.
    if (commandTextSet_)
        return commandText_;
    if (SQL.isEmpty())
        return {};
    return SQL.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void SClientDataSet::SetCommandText(const QString& text)
{
    commandText_ = text;
    commandTextSet_ = true;
    // The server's own reader of :NAME parameters: one per distinct name, in
    // order, existing values kept by name.
    QVector<TParam> next;
    // Names match without regard to case: a text with :A, :b and :a leaves two parameters, A and
    // b. Parameters the text does not name are dropped, and a kept one brings its old type along
    // with its value.
    for (const QString& name : ToPositional(text).names) {
        const bool seen = std::any_of(next.begin(), next.end(),
                                      [&](const TParam& p) { return p.Name.compare(name, Qt::CaseInsensitive) == 0; });
        if (seen)
            continue;
        TParam p;
        p.Name = name;
        for (const TParam& old : params_)
            if (old.Name.compare(name, Qt::CaseInsensitive) == 0)
                p = old;
        next.push_back(p);
    }
    params_ = next;
}

TField& SClientDataSet::AddField(const QString& name, TFieldType type, int size, bool required)
{
    auto f = std::make_unique<TField>();
    f->FieldName = name;
    f->DataType = type;
    f->Size = size;
    f->Required = required;
    f->FixedChar = type == TFieldType::ftFixedChar;
    // Index is also the field's slot in a row's values, so it has to match the position in
    // fields_.
    f->Index = static_cast<int>(fields_.size());
    f->dataSet_ = this;
    if (type == TFieldType::ftMemo || type == TFieldType::ftBlob)
        f->ProviderFlags.inWhere = false;
    // The field lives on the heap, so references to it stay valid while fields_ grows.
    fields_.push_back(std::move(f));
    return *fields_.back();
}

TField& SClientDataSet::AddCalcField(const QString& name, TFieldType type, int size)
{
    TField& f = AddField(name, type, size, false);
    f.FieldKind = TFieldKind::fkCalculated;
    f.ProviderFlags = TProviderFlags{false, false, false};
    return f;
}

int SClientDataSet::FieldCount() const { return static_cast<int>(fields_.size()); }

TField& SClientDataSet::Fields(int index) const { return *fields_.at(static_cast<size_t>(index)); }

TField* SClientDataSet::FindField(const QString& name) const
{
    for (const auto& f : fields_)
        if (f->FieldName.compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField& SClientDataSet::FieldByName(const QString& name) const
{
    if (TField* f = FindField(name))
        return *f;
    throw EDatabaseError(QStringLiteral("%1: no se encontró el campo '%2'").arg(name_, name));
}

TParam& SClientDataSet::AddParam(const QString& name, TFieldType type)
{
    TParam p;
    p.Name = name;
    p.DataType = type;
    params_.push_back(p);
    // This reference points into params_: adding another parameter or setting the command text can
    // invalidate it.
    return params_.back();
}

TParam& SClientDataSet::ParamByName(const QString& name)
{
    for (TParam& p : params_)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    throw EDatabaseError(QStringLiteral("%1: no se encontró el parámetro '%2'").arg(name_, name));
}

void SClientDataSet::SetQbeConditions(const QVector<TQbeCondition>& conditions) { qbe_ = conditions; }

void SClientDataSet::Open()
{
    if (Active())
        return;
    if (!KeyFields.isEmpty() && PacketRecords > 0) {
        openWindow();
    } else {
        std::unique_ptr<RowCursor> cursor;
        adoptResult(fetchList(PacketRecords, cursor));
        cursor_ = std::move(cursor);
    }
    state_ = TDataSetState::dsBrowse;
    current_ = IsEmpty() ? -1 : 0;
    bof_ = true;
    eof_ = IsEmpty();
    emit layoutReset();
    emit stateChanged();
    if (AfterOpen)
        AfterOpen(*this);
    if (!IsEmpty())
        scrolled();
    keepDraining();
}

void SClientDataSet::Close()
{
    if (!Active())
        return;
    pending_.reset();
    cursor_.reset();
    restUnread_ = false;
    drain_.stop();
    fetched_ = ResultRows();
    renumbered_ = false;
    physical_.clear();
    loaded_.clear();
    appended_.clear();
    windowed_ = false;
    window_.Clear();
    run_ = {};
    listCount_ = 0;
    current_ = -1;
    state_ = TDataSetState::dsInactive;
    setStale(false);
    emit layoutReset();
    emit stateChanged();
}

void SClientDataSet::Refresh()
{
    if (!Active())
        return;
    // If this Post raises, nothing is read again and the edit keeps its row.
    if (editing())
        Post();
    Settled settled;
    reload(/*quiet=*/false, settled);
    finishSettling(settled, /*scroll=*/true);
}

void SClientDataSet::Reopen()
{
    if (Active())
        Refresh();
    else
        Open();
}

bool SClientDataSet::IsEmpty() const
{
    // Holding no rows does not prove the list empty while some are unread, so one row is asked
    // for; the cast is needed because fetching changes the dataset.
    return heldCount() == 0 && !const_cast<SClientDataSet*>(this)->ensureRows(1);
}

int SClientDataSet::RecordCount() const
{
    const_cast<SClientDataSet*>(this)->FetchAll();
    return heldCount();
}

int SClientDataSet::RecNo() const { return current_; }

// Every move: a stale list is read again first (a failure leaves the move
// within the rows shown), BeforeScroll, the pending edit posted, then the
// move. An edit another user overtook is dropped so that the list stays
// usable; the move happens and EUpdateConflict says what was lost.
bool SClientDataSet::moveTo(const MoveTarget& target, const std::function<void()>& settle)
{
    bof_ = eof_ = IsEmpty();
    if (!Active())
        return false;
    Settled settled;
    if (stale_ && !editing())
        reload(/*quiet=*/true, settled);
    bof_ = eof_ = IsEmpty();
    const int from = current_;
    // A target that numbered the rows anew leaves the current row whatever its number.
    const quint64 numbering = numbering_;
    std::optional<int> row = IsEmpty() ? std::nullopt : target();
    const bool renumbered = numbering != numbering_;
    QString conflict;
    if (row) {
        *row = std::clamp(*row, 0, heldCount() - 1);
        const bool leaving = *row != current_ || renumbered;
        if (leaving && BeforeScroll)
            BeforeScroll(*this);
        // Staying on the row keeps a pending edit pending: only leaving it stores it.
        const bool posting = editing() && leaving;
        if (posting) {
            const int count = heldCount();
            const QStringList unsaved = unsavedChanges();   // before Post stamps the audit columns
            try {
                Post(); // moving away stores the pending edit, as the framework does
            } catch (const EUpdateConflict&) {
                conflict = leaveConflictingEdit(unsaved, settled);
                if (heldCount() < count && from < *row)
                    --*row;   // the edited row left the list above the target
            }
        }
        if (posting && stale_ && !IsEmpty()) {
            // Posted while stale: the target is a record, found again after the read.
            *row = std::clamp(*row, 0, heldCount() - 1);
            const QVector<QVariant> targetKey = keyOf(*row);
            if (reload(/*quiet=*/true, settled) && !targetKey.isEmpty())
                if (const std::optional<int> found = findKey(targetKey))
                    *row = *found;
        }
        if (IsEmpty())
            row.reset();
        else if (*row != from || renumbered)
            current_ = std::clamp(*row, 0, heldCount() - 1);
    }
    if (settle)
        settle();
    finishSettling(settled, (current_ != from || renumbered) && current_ >= 0);
    if (!conflict.isEmpty())
        throw EUpdateConflict(conflict);
    return row.has_value();
}

void SClientDataSet::SetRecNo(int row)
{
    moveTo([this, row] {
        // Row numbers start at 0, so reaching row 99 takes 100 rows. A number past the end is
        // clamped to the last row.
        ensureRows(row + 1);
        return std::optional<int>(row);
    });
}

void SClientDataSet::First()
{
    moveTo(
        [this] {
            // A run's first row is not the list's: the list is read from its start
            // (under an edit, counted to the run instead, so that the rows are not numbered anew).
            if (run_.active && editing())
                countAll();
            if (run_.active) {
                readFirstWindow();
                leaveRun();
                numberAnew(0);
            }
            return std::optional<int>(0);
        },
        [this] { bof_ = true; });
}

void SClientDataSet::Prior()
{
    bool atFirst = false;
    moveTo(
        [&] {
            if (run_.active && current_ == 0 && !editing())
                extendRunBackward();
            atFirst = current_ <= 0;
            return std::optional<int>(current_ - 1);
        },
        [&] { bof_ = atFirst; });
}

void SClientDataSet::Next()
{
    bool atLast = false;
    // Eof is set by trying to move past the last row, so while (!Eof()) loops see every row.
    moveTo(
        [&] {
            // From row 9 the next row is 10, which takes 11 held rows. If only 10 exist, row 9 is
            // the last and Eof is set.
            ensureRows(current_ + 2);
            atLast = current_ >= heldCount() - 1;
            return std::optional<int>(current_ + 1);
        },
        [&] { eof_ = atLast; });
}

void SClientDataSet::Last()
{
    moveTo(
        [this] {
            if (windowed_)
                readLastWindow();
            else
                FetchAll();
            return std::optional<int>(heldCount() - 1);
        },
        [this] { eof_ = true; });
}

bool SClientDataSet::Locate(const QVector<QVariant>& key)
{
    return moveTo([&] { return seekKey(key); });
}

// An empty list is at both ends, even where Next or Prior has just cleared its flag.
bool SClientDataSet::Bof() const { return bof_ || IsEmpty(); }
bool SClientDataSet::Eof() const { return eof_ || IsEmpty(); }

void SClientDataSet::scrolled()
{
    // The current record keeps its values while the window follows the view elsewhere.
    if (windowed_ && current_ >= 0 && current_ < fetchedCount() && bringIntoWindow(current_))
        materialize(current_);
    emit currentChanged();
    if (AfterScroll)
        AfterScroll(*this);
}

} // namespace rid
