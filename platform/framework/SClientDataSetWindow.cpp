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
    run_ = Run();
    if (got == window_.Size())
        startCount(/*fresh=*/true);   // the rest is counted between events
}

// Read again around the current record: the count, its position, and a
// window around it; the old rows stay until all of it is in. A record the
// first count has not reached yet is shown at once in a run of its own.
bool SClientDataSet::reloadWindow(bool quiet, Settled& settled)
{
    const QVector<QVariant> key = CurrentKey();
    const int keep = current_;
    const bool keyed = !key.isEmpty() && std::none_of(key.begin(), key.end(), IsNullValue);
    ProviderResult result;
    int start = 0;
    int position = keep;
    std::optional<Around> around;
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
            around = readAround(reader, key, positionNow(reader, key));
            result = std::move(around->result);
            start = around->start;
            position = around->position;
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
    run_ = Run();
    if (!fresh)
        startCount(/*fresh=*/counting_.active && counting_.growing);   // a first count not ended starts again as one
    if (around && !around->counted) {
        beginRun(*around);
    } else if (window_.Rows().size() < window_.Size() && (start == 0 || !keyed)) {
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
                                                  std::optional<int> position) const
{
    Around around;
    const ProviderResult before = reader.Read(ListReader::Seek::Before, key, 0, window_.Margin());
    const int wanted = window_.Size() - static_cast<int>(before.rows.size());
    ProviderResult after = reader.Read(ListReader::Seek::AtOrAfter, key, 0, wanted);
    const int rowsBefore = static_cast<int>(before.rows.size());
    // Fewer rows before it than asked for: it is that near the list's start.
    if (!position && rowsBefore < window_.Margin())
        position = rowsBefore;
    around.counted = position.has_value();
    around.position = position.value_or(rowsBefore);
    around.start = around.position - rowsBefore;
    around.toEnd = after.rows.size() < wanted;
    if (!after.rows.isEmpty()) {
        QVector<QVariant> first;
        for (const QString& name : KeyFields)
            for (int column = 0; column < after.columns.size(); ++column)
                if (after.columns[column].compare(name, Qt::CaseInsensitive) == 0)
                    first << after.rows.Value(0, column);
        around.listed = !ListReader::KeyBefore(first, key) && !ListReader::KeyBefore(key, first);
    }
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
    RowWindow::Read plan = window_.PlanFor(row, planCount());
    // A run is read from its first key: its ends are not the list's.
    if (run_.active && plan.from != From::After && plan.from != From::Before)
        plan = RowWindow::Read{From::Offset, -1,
                               std::clamp(row - window_.Margin(), 0, std::max(0, listCount_ - window_.Size()))};
    try {
        const ListReader reader = listReader();
        ProviderResult read;
        switch (plan.from) {
        case From::Start: read = reader.Read(ListReader::Seek::Start, {}, 0, window_.Size()); break;
        case From::After: read = reader.Read(ListReader::Seek::After, windowKey(plan.anchor), 0, window_.Size()); break;
        case From::Before: read = reader.Read(ListReader::Seek::Before, windowKey(plan.anchor), 0, window_.Size()); break;
        case From::End: read = reader.Read(ListReader::Seek::End, {}, 0, window_.Size()); break;
        case From::Offset: {
            if (run_.active) {
                read = reader.Read(ListReader::Seek::AtOrAfter, run_.first, plan.offset, window_.Size());
                break;
            }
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
    // A run's first row is not the list's, nor its last one unless it reached the end.
    const bool toEnd = window_.End() >= listCount_ && (run_.active ? run_.toEnd : !(counting_.active && counting_.growing));
    const bool atStart = start == 0 && !run_.active;
    QVector<QVector<QVariant>> within;
    bool outside = false;
    for (const QVector<QVariant>& key : keys) {
        if ((!atStart && ListReader::KeyBefore(key, first)) || (!toEnd && ListReader::KeyBefore(last, key)))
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
        if (!full && run_.active)
            run_.toEnd = true;
        const QVector<QVariant> newLast = window_.IsEmpty() ? QVector<QVariant>() : windowKey(window_.End() - 1);
        for (qsizetype i = 0; i < within.size(); ++i) {
            // Past a full window only the database says whether it is listed.
            const bool listed = !full || !ListReader::KeyBefore(newLast, within[i]) ? held(within[i])
                                                                                    : stillListed(within[i]);
            moved += int(listed) - int(wasListed[i]);
        }
        listCount_ = full ? std::max(listCount_ + moved, window_.End()) : window_.End();
        keepRunEdges();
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
        keepRunEdges();
    } catch (const std::exception&) {
        window_.Clear();
        setStale(true);
    }
}

// While a list is counted for the first time its end is not known yet
// (a run's is: the rows read so far).
int SClientDataSet::planCount() const
{
    return counting_.active && counting_.growing && !run_.active ? std::numeric_limits<int>::max() / 2 : listCount_;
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
    if (run_.active) {
        if (!runReached())
            return;   // the run's rows keep their numbers, and the list its length, till then
        settleRun();
    }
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
    shiftRows(delta);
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

void SClientDataSet::shiftRows(int delta)
{
    window_.Shift(delta);
    std::unordered_map<int, Row> shifted;
    for (auto& [index, r] : loaded_)
        shifted.emplace(index + delta, std::move(r));
    loaded_ = std::move(shifted);
}

std::optional<int> SClientDataSet::positionNow(const ListReader& reader, const QVector<QVariant>& key)
{
    const bool ahead = counting_.active && counting_.growing
                       && (counting_.after.isEmpty() || ListReader::KeyBefore(counting_.after, key));
    if (!ahead)
        return positionOf(reader, key);
    const int near = 2 * window_.Size();
    const int between = reader.Count(counting_.after, key, near + 1);
    if (between > near)
        return std::nullopt;
    return counting_.counted + between;
}

void SClientDataSet::beginRun(const Around& around)
{
    run_.active = true;
    run_.first = windowKey(window_.Start());
    run_.last = windowKey(window_.End() - 1);
    run_.toEnd = around.toEnd;
    listCount_ = window_.End();
}

bool SClientDataSet::runReached() const
{
    return counting_.finished
           || (counting_.active && !counting_.after.isEmpty() && !ListReader::KeyBefore(counting_.after, run_.first));
}

// The same records stay current and shown: only their numbers change.
void SClientDataSet::settleRun()
{
    const int at = positionOf(listReader(), run_.first);
    const int length = listCount_;
    run_ = Run();
    shiftRows(at);
    if (current_ >= 0)
        current_ += at;
    listCount_ = at + length;
    if (at > 0)
        emit rowsInsertedAt(0, at - 1);
}

void SClientDataSet::leaveRun()
{
    run_ = Run();
    listCount_ = std::max(window_.End(), counting_.growing ? counting_.counted : 0);
}

void SClientDataSet::numberAnew(int current)
{
    // Rows of their own carry the old numbers.
    for (auto it = loaded_.begin(); it != loaded_.end();)
        it = it->first == calcRow_ ? std::next(it) : loaded_.erase(it);
    ++numbering_;
    current_ = current;
    emit layoutReset();
}

void SClientDataSet::readFirstWindow()
{
    ProviderResult read;
    try {
        read = listReader().Read(ListReader::Seek::Start, {}, 0, window_.Size());
    } catch (const std::exception&) {
        setStale(true);
        throw;
    }
    placeWindow(0, std::move(read.rows));
}

std::optional<ResultRows> SClientDataSet::readPastRun(ListReader::Seek seek, const QVector<QVariant>& edge)
{
    try {
        return listReader().Read(seek, edge, 0, window_.Size()).rows;
    } catch (const std::exception&) {
        setStale(true);
        return std::nullopt;
    }
}

bool SClientDataSet::extendRunForward()
{
    std::optional<ResultRows> read = readPastRun(ListReader::Seek::After, run_.last);
    if (!read)
        return false;
    const int got = static_cast<int>(read->size());
    run_.toEnd = got < window_.Size();
    if (got == 0)
        return true;
    const int shown = FetchedCount();
    const int end = listCount_;
    if (current_ >= end)
        current_ += got;   // a row added after the fetched ones
    placeWindow(end, std::move(*read));
    listCount_ += got;
    run_.last = windowKey(listCount_ - 1);
    emit rowsFetched(shown, FetchedCount() - 1);
    return true;
}

// The rows before the run come in at its start, moving its rows on; fewer
// than asked for: the run starts the list, and its numbers are the list's.
void SClientDataSet::extendRunBackward()
{
    std::optional<ResultRows> read = readPastRun(ListReader::Seek::Before, run_.first);
    if (!read)
        return;
    const int got = static_cast<int>(read->size());
    if (got > 0) {
        shiftRows(got);
        if (current_ >= 0)
            current_ += got;
        listCount_ += got;
        placeWindow(0, std::move(*read));
        run_.first = windowKey(0);
        emit rowsInsertedAt(0, got - 1);
    }
    if (got < window_.Size()) {
        run_ = Run();
        const int shown = FetchedCount();
        listCount_ = std::max(listCount_, counting_.growing ? counting_.counted : 0);
        if (FetchedCount() > shown)
            emit rowsFetched(shown, FetchedCount() - 1);
    }
}

// A run's first and last keys follow the rows read again at its ends.
void SClientDataSet::keepRunEdges()
{
    if (!run_.active || window_.IsEmpty())
        return;
    if (window_.Contains(0))
        run_.first = windowKey(0);
    if (window_.Contains(listCount_ - 1))
        run_.last = windowKey(listCount_ - 1);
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
