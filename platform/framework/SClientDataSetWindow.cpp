// A list read by key: the window of rows around what is shown, moved by a
// seek from a row it holds, from either end, or by position when far; the
// list's length and a record's position counted by the database.
#include "SClientDataSet.h"

#include "Exceptions.h"
#include "FieldValues.h"
#include "SDCOMConnection.h"

#include <QElapsedTimer>

#include <chrono>
#include <limits>

namespace rid {

QVariant SClientDataSet::storedValue(int row, int column) const
{
    if (!windowed_)
        return fetched_.Value(physicalRow(row), column);
    if (!const_cast<SClientDataSet*>(this)->bringIntoWindow(row))
        return {};
    return window_.Rows().Value(window_.Physical(row), column);
}

ResultRows::Kind SClientDataSet::storedKind(int row, int column) const
{
    if (!windowed_)
        return fetched_.KindAt(physicalRow(row), column);
    if (!const_cast<SClientDataSet*>(this)->bringIntoWindow(row))
        return ResultRows::Kind::Null;
    return window_.Rows().KindAt(window_.Physical(row), column);
}

QVector<QVariant> SClientDataSet::storedRow(int row) const
{
    if (!windowed_)
        return fetched_.Row(physicalRow(row));
    if (!const_cast<SClientDataSet*>(this)->bringIntoWindow(row))
        return {};
    return window_.Rows().Row(window_.Physical(row));
}

int SClientDataSet::HeldRows() const
{
    const qsizetype rows = windowed_ ? window_.Rows().size() + static_cast<qsizetype>(loaded_.size()) : fetched_.size();
    return static_cast<int>(rows) + static_cast<int>(appended_.size());
}

ListReader SClientDataSet::listReader() const
{
    QString command;
    QVector<ProviderParam> params = providerParams(qbe_, command);
    ListReader::Key key;
    for (const QString& name : KeyFields) {
        const TField* f = FindField(name);
        key.columns << name;
        key.types << (f ? f->DataType : TFieldType::ftUnknown);
        const auto equal = std::find_if(qbe_.begin(), qbe_.end(), [&](const TQbeCondition& c) {
            return !c.like && !c.upperCase && c.column.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (equal != qbe_.end() && key.fixed.size() == key.columns.size() - 1)
            key.fixed << equal->value;
    }
    return ListReader(RemoteServer->AppServer(), ProviderName, command, params, key);
}

void SClientDataSet::openWindow()
{
    window_ = RowWindow(windowSize());
    const ListReader reader = listReader();
    ProviderResult first = reader.Read(ListReader::Seek::Start, {}, 0, window_.Size());
    const int got = static_cast<int>(first.rows.size());
    adoptResult(std::move(first));
    windowed_ = true;
    listCount_ = got;
    placeWindow(0, std::move(fetched_));
    fetched_ = ResultRows();
    countedFor_ = reader.Signature();
    marks_.clear();
    counting_ = Counting();
    if (got == window_.Size())
        startCount(/*fresh=*/true);   // the rest is counted between events
}

// Read again around the current record: the count, its position, and a
// window around it; the old rows stay until all of it is in.
bool SClientDataSet::reloadWindow(bool quiet, Settled& settled)
{
    const QVector<QVariant> key = CurrentKey();
    const int keep = current_;
    const bool keyed = !key.isEmpty() && std::none_of(key.begin(), key.end(), IsNullValue);
    ProviderResult result;
    int start = 0;
    int position = keep;
    drain_.stop();
    const ListReader reader = listReader();
    // Other conditions make another list: counted afresh. The same list
    // keeps its marks and length meanwhile and is counted again after.
    const bool fresh = reader.Signature() != countedFor_;
    if (fresh) {
        countedFor_ = reader.Signature();
        marks_.clear();
        listCount_ = 0;
        startCount(/*fresh=*/true);
    }
    try {
        if (fresh && (!keyed || !stillListed(key))) {
            // Another list without the record: its first rows shown.
            result = reader.Read(ListReader::Seek::Start, {}, 0, window_.Size());
            start = 0;
            position = 0;
        } else if (keyed) {
            position = positionOf(reader, key);
            Around around = readAround(reader, key, position);
            result = std::move(around.result);
            start = around.start;
        } else {
            start = std::clamp(keep - window_.Margin(), 0, std::max(0, listCount_ - window_.Size()));
            result = reader.Read(ListReader::Seek::Start, {}, start, window_.Size());
        }
    } catch (const std::exception&) {
        if (fresh)
            countedFor_.clear();   // the marks are half made: the next read counts afresh
        setStale(true);
        if (quiet)
            return false;
        throw;
    }
    adoptResult(std::move(result));
    placeWindow(start, std::move(fetched_));
    fetched_ = ResultRows();
    if (!fresh)
        startCount(/*fresh=*/counting_.active && counting_.growing);   // a first count not ended starts again as one
    if (window_.Rows().size() < window_.Size() && (start == 0 || !keyed)) {
        // The whole list (or its end) is in the window: its length is known.
        counting_ = Counting();
        marks_.resize(window_.End() / kCountSlice);
        listCount_ = window_.End();
    } else {
        listCount_ = std::max({listCount_, window_.End(), counting_.growing ? counting_.counted : 0});
        if (counting_.finished) {
            listCount_ = counting_.counted;
            counting_.finished = false;
        }
    }
    state_ = TDataSetState::dsBrowse;
    bof_ = true;
    eof_ = IsEmpty();
    settleReloaded(key, keyed ? findKey(key) : std::nullopt, position, settled);
    keepDraining();
    return true;
}

SClientDataSet::Around SClientDataSet::readAround(const ListReader& reader, const QVector<QVariant>& key,
                                                  int position) const
{
    Around around;
    around.position = position;
    const ProviderResult before = reader.Read(ListReader::Seek::Before, key, 0, window_.Margin());
    ProviderResult after = reader.Read(ListReader::Seek::AtOrAfter, key, 0,
                                       window_.Size() - static_cast<int>(before.rows.size()));
    around.start = around.position - static_cast<int>(before.rows.size());
    around.result.columns = after.columns;
    ResultRows rows(after.rows.ColumnCount());
    for (const ResultRows* part : {&before.rows, static_cast<const ResultRows*>(&after.rows)})
        for (qsizetype r = 0; r < part->size(); ++r)
            for (int c = 0; c < part->ColumnCount(); ++c)
                rows.AddValue(part->Value(r, c));
    around.result.rows = std::move(rows);
    return around;
}

QVector<QVariant> SClientDataSet::windowKey(int row) const
{
    QVector<QVariant> key;
    for (int column : keyColumns_)
        key << window_.Rows().Value(window_.Physical(row), column);
    return key;
}

bool SClientDataSet::bringIntoWindow(int row)
{
    if (window_.Contains(row))
        return true;
    if (row < 0 || row >= listCount_)
        return false;
    using From = RowWindow::Read::From;
    const RowWindow::Read plan = window_.PlanFor(row, planCount());
    try {
        const ListReader reader = listReader();
        ProviderResult read;
        switch (plan.from) {
        case From::Start: read = reader.Read(ListReader::Seek::Start, {}, 0, window_.Size()); break;
        case From::After: read = reader.Read(ListReader::Seek::After, windowKey(plan.anchor), 0, window_.Size()); break;
        case From::Before: read = reader.Read(ListReader::Seek::Before, windowKey(plan.anchor), 0, window_.Size()); break;
        case From::End: read = reader.Read(ListReader::Seek::End, {}, 0, window_.Size()); break;
        case From::Offset: {
            // From the nearest mark before the position: fewer than a slice of rows skipped.
            const qsizetype mark = std::min<qsizetype>(plan.offset / kCountSlice, marks_.size()) - 1;
            read = mark < 0 ? reader.Read(ListReader::Seek::Start, {}, plan.offset, window_.Size())
                            : reader.Read(ListReader::Seek::After, marks_[mark],
                                          plan.offset - static_cast<int>(mark + 1) * kCountSlice, window_.Size());
            break;
        }
        }
        const int got = static_cast<int>(read.rows.size());
        placeWindow(window_.StartOf(plan, planCount(), got), std::move(read.rows));
    } catch (const std::exception&) {
        setStale(true);   // the next move reads the list again
        return false;
    }
    return window_.Contains(row);
}

// The true last rows, by a reverse seek from the end of the list.
void SClientDataSet::readLastWindow()
{
    ProviderResult read;
    try {
        countAll();
        read = listReader().Read(ListReader::Seek::End, {}, 0, window_.Size());
    } catch (const std::exception&) {
        setStale(true);
        throw;
    }
    const int got = static_cast<int>(read.rows.size());
    const bool shorter = got < window_.Size() && got != listCount_;
    if (shorter)
        listCount_ = got;   // the whole list is in the window: its length is known
    placeWindow(std::max(0, listCount_ - got), std::move(read.rows));
    if (shorter)
        emit layoutReset();
}

// Rows of their own outside the window go with it, except the current
// record and the one being calculated: what is held stays one window.
void SClientDataSet::placeWindow(int start, ResultRows&& rows)
{
    window_.Place(start, std::move(rows));
    for (auto it = loaded_.begin(); it != loaded_.end();) {
        if (window_.Contains(it->first) || it->first == current_ || it->first == calcRow_)
            ++it;
        else
            it = loaded_.erase(it);
    }
}

void SClientDataSet::RefreshKeys(const QVector<QVector<QVariant>>& keys)
{
    if (!Active() || keys.isEmpty())
        return;
    Settled settled;
    if (editing() || !rereadWindowFor(keys, settled)) {
        Refresh();
        return;
    }
    finishSettling(settled, /*scroll=*/true);
}

// The window read again from its first key when a changed record falls
// within it; the length moved by the records that came or went there. A
// change before or after it leaves the rows shown as they are and has the
// list counted again. False when the window cannot stand for the list (a
// whole read is due instead).
bool SClientDataSet::rereadWindowFor(const QVector<QVector<QVariant>>& keys, Settled& settled)
{
    if (!windowed_ || stale_ || window_.IsEmpty() || (current_ >= 0 && !window_.Contains(current_)))
        return false;
    const int start = window_.Start();
    const QVector<QVariant> first = windowKey(start);
    const QVector<QVariant> last = windowKey(window_.End() - 1);
    const bool toEnd = window_.End() >= listCount_ && !(counting_.active && counting_.growing);
    QVector<QVector<QVariant>> within;
    bool outside = false;
    for (const QVector<QVariant>& key : keys) {
        if ((start > 0 && ListReader::KeyBefore(key, first)) || (!toEnd && ListReader::KeyBefore(last, key)))
            outside = true;
        else
            within << key;
    }
    drain_.stop();
    if (outside)
        startCount(/*fresh=*/counting_.active && counting_.growing);
    if (within.isEmpty()) {
        keepDraining();
        return true;
    }
    const auto held = [this](const QVector<QVariant>& key) {
        for (int row = window_.Start(); row < window_.End(); ++row) {
            const QVector<QVariant> k = windowKey(row);
            if (!ListReader::KeyBefore(k, key) && !ListReader::KeyBefore(key, k))
                return true;
        }
        return false;
    };
    QVector<bool> wasListed;
    for (const QVector<QVariant>& key : within)
        wasListed << held(key);
    const QVector<QVariant> currentKey = CurrentKey();
    int moved = 0;
    try {
        const ListReader reader = listReader();
        // From its first key, a range on the key's index; from the start only
        // for a record come before the first one.
        const bool before = std::any_of(within.begin(), within.end(),
                                        [&](const QVector<QVariant>& key) { return ListReader::KeyBefore(key, first); });
        ProviderResult read = before ? reader.Read(ListReader::Seek::Start, {}, 0, window_.Size())
                                     : reader.Read(ListReader::Seek::AtOrAfter, first, 0, window_.Size());
        // Rows of their own in the window come anew with it.
        for (auto it = loaded_.begin(); it != loaded_.end();)
            it = window_.Contains(it->first) && it->first != calcRow_ ? loaded_.erase(it) : std::next(it);
        placeWindow(start, std::move(read.rows));
        const bool full = window_.End() - start == window_.Size();
        const QVector<QVariant> newLast = window_.IsEmpty() ? QVector<QVariant>() : windowKey(window_.End() - 1);
        for (qsizetype i = 0; i < within.size(); ++i) {
            // Past a full window only the database says whether it is listed.
            const bool listed = !full || !ListReader::KeyBefore(newLast, within[i]) ? held(within[i])
                                                                                    : stillListed(within[i]);
            moved += int(listed) - int(wasListed[i]);
        }
        listCount_ = full ? std::max(listCount_ + moved, window_.End()) : window_.End();
    } catch (const std::exception&) {
        setStale(true);
        throw;
    }
    state_ = TDataSetState::dsBrowse;
    bof_ = true;
    eof_ = IsEmpty();
    settleReloaded(currentKey, currentKey.isEmpty() ? std::nullopt : findKey(currentKey), current_, settled);
    keepDraining();
    return true;
}

// A record gone from the list: the rows below it move up one, so the window
// is read again from where it began.
void SClientDataSet::rereadWindowWithout(int row, const QVector<QVariant>& key)
{
    const int start = window_.Start();
    try {
        const ListReader reader = listReader();
        ProviderResult read = row == start || window_.IsEmpty()
                                  ? reader.Read(ListReader::Seek::After, key, 0, window_.Size())
                                  : reader.Read(ListReader::Seek::AtOrAfter, windowKey(start), 0, window_.Size());
        placeWindow(start, std::move(read.rows));
    } catch (const std::exception&) {
        window_.Clear();
        setStale(true);
    }
}

// While a list is counted for the first time its end is not known yet.
int SClientDataSet::planCount() const
{
    return counting_.active && counting_.growing ? std::numeric_limits<int>::max() / 2 : listCount_;
}

void SClientDataSet::startCount(bool fresh)
{
    counting_ = Counting();
    counting_.active = true;
    counting_.growing = fresh;
}

// One slice: the key a slice further on is where the next starts (a mark
// at each kCountSlice rows, which no slice passes), or the rest is counted.
void SClientDataSet::countSlice()
{
    if (!counting_.active)
        return;
    const ListReader reader = listReader();
    const int rows = std::min(countPace_.Rows(), kCountSlice - counting_.counted % kCountSlice);
    QElapsedTimer took;
    took.start();
    const QVector<QVariant> last = reader.KeyAt(counting_.after, rows - 1);
    if (last.isEmpty()) {
        counting_.counted += reader.Count(counting_.after, {}, rows);
        counting_.active = false;
        counting_.finished = true;
        marks_.resize(counting_.counted / kCountSlice);
        countPace_.Took(std::chrono::nanoseconds(took.nsecsElapsed()));
        return;
    }
    counting_.counted += rows;
    counting_.after = last;
    if (counting_.counted % kCountSlice == 0) {
        const qsizetype index = counting_.counted / kCountSlice - 1;
        if (index < marks_.size())
            marks_[index] = last;
        else
            marks_.push_back(last);
    }
    countPace_.Took(std::chrono::nanoseconds(took.nsecsElapsed()));
}

void SClientDataSet::countAll()
{
    while (counting_.active)
        countSlice();
    applyCount();
}

void SClientDataSet::applyCount()
{
    if (counting_.active) {
        if (counting_.growing && counting_.counted > listCount_)
            growList(counting_.counted);
        return;
    }
    if (!counting_.finished)
        return;
    counting_.finished = false;
    const int total = counting_.counted;
    if (total == listCount_)
        return;
    if (counting_.growing && total > listCount_) {
        growList(total);
        return;
    }
    // Counted again to another length: the window's rows are numbered again from its first key.
    const bool onAdded = current_ >= listCount_;
    const int delta = window_.IsEmpty() ? 0 : positionOf(listReader(), windowKey(window_.Start())) - window_.Start();
    window_.Shift(delta);
    std::unordered_map<int, Row> shifted;
    for (auto& [index, r] : loaded_)
        shifted.emplace(index + delta, std::move(r));
    loaded_ = std::move(shifted);
    if (onAdded)
        current_ += total - listCount_;
    else if (current_ >= 0)
        current_ = std::clamp(current_ + delta, 0, total - 1);
    listCount_ = total;
    current_ = std::min(current_, heldCount() - 1);
    emit layoutReset();
}

// More of the list counted: its rows are told as fetched; rows added stay after them.
void SClientDataSet::growList(int total)
{
    const int before = FetchedCount();
    if (current_ >= listCount_)
        current_ += total - listCount_;
    listCount_ = total;
    emit rowsFetched(before, FetchedCount() - 1);
}

int SClientDataSet::positionOf(const ListReader& reader, const QVector<QVariant>& key)
{
    // A first count short of the key goes on to it.
    while (counting_.active && counting_.growing
           && (counting_.after.isEmpty() || ListReader::KeyBefore(counting_.after, key)))
        countSlice();
    const auto after = std::partition_point(marks_.begin(), marks_.end(), [&](const QVector<QVariant>& m) {
        return ListReader::KeyBefore(m, key);
    });
    // Fewer than a slice of rows lie between a mark and the key (more only
    // when the list grew since it was counted: the next count says so).
    if (after == marks_.begin())
        return reader.Count({}, key, 2 * kCountSlice);
    const qsizetype mark = (after - marks_.begin()) - 1;
    return static_cast<int>(mark + 1) * kCountSlice + reader.Count(marks_[mark], key, 2 * kCountSlice);
}

} // namespace rid
