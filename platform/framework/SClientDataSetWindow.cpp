// A list read by key: the window of rows around what is shown, moved by a
// seek from a row it holds, from either end, or by position when far; the
// list's length and a record's position counted by the database.
#include "SClientDataSet.h"

#include "Exceptions.h"
#include "FieldValues.h"
#include "SDCOMConnection.h"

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
    }
    return ListReader(RemoteServer->AppServer(), ProviderName, command, params, key);
}

void SClientDataSet::openWindow()
{
    window_ = RowWindow(windowSize());
    const ListReader reader = listReader();
    ProviderResult first = reader.Read(ListReader::Seek::Start, {}, 0, window_.Size());
    const int got = static_cast<int>(first.rows.size());
    const int count = got < window_.Size() ? got : reader.Count();
    adoptResult(std::move(first));
    windowed_ = true;
    listCount_ = count;
    placeWindow(0, std::move(fetched_));
    fetched_ = ResultRows();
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
    int count = 0;
    drain_.stop();
    try {
        const ListReader reader = listReader();
        count = reader.Count();
        if (keyed) {
            Around around = readAround(reader, key);
            result = std::move(around.result);
            start = around.start;
            position = around.position;
        } else {
            start = std::clamp(keep - window_.Margin(), 0, std::max(0, count - window_.Size()));
            result = reader.Read(start ? ListReader::Seek::Offset : ListReader::Seek::Start, {}, start, window_.Size());
        }
    } catch (const std::exception&) {
        setStale(true);
        if (quiet)
            return false;
        throw;
    }
    adoptResult(std::move(result));
    listCount_ = count;
    placeWindow(start, std::move(fetched_));
    fetched_ = ResultRows();
    state_ = TDataSetState::dsBrowse;
    bof_ = true;
    eof_ = IsEmpty();
    settleReloaded(key, keyed ? findKey(key) : std::nullopt, position, settled);
    return true;
}

SClientDataSet::Around SClientDataSet::readAround(const ListReader& reader, const QVector<QVariant>& key) const
{
    Around around;
    around.position = reader.Count(key);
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
    const RowWindow::Read plan = window_.PlanFor(row, listCount_);
    try {
        const ListReader reader = listReader();
        ProviderResult read;
        switch (plan.from) {
        case From::Start: read = reader.Read(ListReader::Seek::Start, {}, 0, window_.Size()); break;
        case From::After: read = reader.Read(ListReader::Seek::After, windowKey(plan.anchor), 0, window_.Size()); break;
        case From::Before: read = reader.Read(ListReader::Seek::Before, windowKey(plan.anchor), 0, window_.Size()); break;
        case From::End: read = reader.Read(ListReader::Seek::End, {}, 0, window_.Size()); break;
        case From::Offset: read = reader.Read(ListReader::Seek::Offset, {}, plan.offset, window_.Size()); break;
        }
        const int got = static_cast<int>(read.rows.size());
        placeWindow(window_.StartOf(plan, listCount_, got), std::move(read.rows));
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

} // namespace rid
