// Reading the rows again: the whole list (the old rows stay until the new
// ones are in), or only the current record; finding a record by its key;
// and the stale mark of a list whose refresh failed.
#include "SClientDataSet.h"

#include "Exceptions.h"
#include "FieldValues.h"
#include "QbeStatement.h"
#include "SDCOMConnection.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace rid {

namespace {

// One form per key value, whatever carried it: the server's qlonglong, the
// code's int, a whole double; text without the padding of fixed-width columns.
QVariant canonicalKey(const QVariant& v)
{
    if (IsNullValue(v))
        return {};
    if (IsIntegerValue(v))
        return v.toLongLong();
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (std::trunc(d) == d && std::abs(d) < 9.0e15)
            return static_cast<qlonglong>(d);
        return d;
    }
    if (v.typeId() == QMetaType::QString) {
        QString s = v.toString();
        qsizetype n = s.size();
        while (n > 0 && s.at(n - 1) == u' ')
            --n;
        s.truncate(n);
        return s;
    }
    return v;
}

} // namespace

QVector<ProviderParam> SClientDataSet::providerParams(const QVector<TQbeCondition>& conditions, QString& command) const
{
    if (!RemoteServer)
        throw EDatabaseError(QStringLiteral("%1: falta la conexión con el servidor (RemoteServer)").arg(name_));
    QVector<ProviderParam> params;
    for (const TParam& p : params_)
        params.push_back(ProviderParam{p.Name, p.DataType, p.IsNull() ? QVariant() : p.Value});
    command = QbeStatement(*this, CommandText(), conditions, params);
    return params;
}

ProviderResult SClientDataSet::fetchRows(const QVector<TQbeCondition>& conditions) const
{
    QString command;
    const QVector<ProviderParam> params = providerParams(conditions, command);
    return RemoteServer->AppServer().Fetch(ProviderName, command, params);
}

ProviderResult SClientDataSet::fetchList(int rows, std::unique_ptr<RowCursor>& cursor) const
{
    if (rows <= 0)
        return fetchRows(qbe_);
    QString command;
    const QVector<ProviderParam> params = providerParams(qbe_, command);
    ProviderResult first;
    cursor = RemoteServer->AppServer().FetchFirst(ProviderName, command, params, rows, first);
    return first;
}

int SClientDataSet::FetchMore(int rows)
{
    if (!Active())
        return 0;
    if (windowed_) {   // a windowed list reaches more rows as it is counted (a run: read on by key)
        const int before = FetchedCount();
        if (run_.active && !run_.toEnd) {
            extendRunForward();
        } else {
            countSlice();
            applyCount();
        }
        return std::max(0, FetchedCount() - before);
    }
    return fetchOn(rows > 0 ? rows : std::max(PacketRecords, 1));
}

void SClientDataSet::FetchAll()
{
    if (windowed_ && Active()) {
        countAll();
        return;
    }
    while (!AllFetched() && Active() && fetchOn(-1) > 0) {
    }
}

bool SClientDataSet::ensureRows(int rows)
{
    while (run_.active && !run_.toEnd && heldCount() < rows && Active())
        if (!extendRunForward())
            return false;
    while (windowed_ && !run_.active && counting_.active && heldCount() < rows && Active()) {
        countSlice();
        applyCount();
    }
    while (heldCount() < rows && !AllFetched() && Active())
        if (fetchOn(std::max(rows - heldCount(), PacketRecords)) == 0 && !cursor_)
            break;   // nothing more now (a pending edit holds off reading the list again)
    return heldCount() >= rows;
}

// The next rows of the cursor at the end of the fetched ones. rows < 0: all.
int SClientDataSet::fetchOn(qsizetype rows, bool mayReload)
{
    if (windowed_ || (!cursor_ && !restUnread_))
        return 0;
    const int before = fetchedCount();
    const qsizetype physicalBefore = fetched_.size();
    RowCursor::Outcome outcome = RowCursor::Outcome::Changed;
    if (cursor_) {
        try {
            outcome = cursor_->FetchInto(fetched_, rows);
        } catch (const std::exception&) {
            // The rows held are still good (a lost connection, most often):
            // the rest comes with the list read again, as any read outside a
            // transaction is run again; a lasting fault is reported by that read.
            outcome = RowCursor::Outcome::Changed;
        }
    }
    if (outcome == RowCursor::Outcome::Changed) {
        cursor_.reset();
        restUnread_ = true;
        // Never under a pending edit (reading the list again would drop it),
        // nor between events (a decision waiting on a peer may be under way).
        if (editing() || !mayReload)
            return 0;
        const qsizetype wanted = rows < 0 ? -1 : before + rows;
        Settled settled;
        reload(/*quiet=*/false, settled, wanted < 0 ? -1 : static_cast<int>(std::min<qsizetype>(wanted, INT_MAX)));
        finishSettling(settled, /*scroll=*/false);
        return std::max(0, fetchedCount() - before);
    }
    if (outcome == RowCursor::Outcome::End)
        cursor_.reset();
    const qsizetype added = fetched_.size() - physicalBefore;
    if (renumbered_)
        for (qsizetype i = physicalBefore; i < fetched_.size(); ++i)
            physical_.push_back(static_cast<int>(i));
    if (added > 0)
        emit rowsFetched(before, before + static_cast<int>(added) - 1);
    return static_cast<int>(added);
}

bool SClientDataSet::ReadingTheRest() const
{
    return windowed_ ? counting_.active || counting_.finished : cursor_ && cursor_->HoldsServer();
}

void SClientDataSet::keepDraining()
{
    if (ReadingTheRest() && state_ != TDataSetState::dsInsert)
        drain_.start(0);
}

// A slice of the rest while the server keeps the cursor for it: small
// enough for input to go on between slices.
void SClientDataSet::drainSlice()
{
    constexpr int kSlice = 10000;
    if (windowed_ && Active() && !(DrainWaits && DrainWaits())) {
        if (editing()) {   // the rows are not numbered again under an edit
            drain_.start(100);
            return;
        }
        try {
            countSlice();
            applyCount();
        } catch (const std::exception&) {
            counting_.active = false;   // the list's length stays as it was
            if (run_.active)
                setStale(true);   // a run is numbered only by the count: the next move reads the list again
            return;
        }
        keepDraining();
        return;
    }
    if (!cursor_ || !Active() || (DrainWaits && DrainWaits()))
        return;
    try {
        fetchOn(kSlice, /*mayReload=*/false);
    } catch (const std::exception&) {
        return;   // stale: the next move reads the list again
    }
    keepDraining();
}

void SClientDataSet::adoptResult(ProviderResult&& result)
{
    // Checked before anything changes: a key the statement lacks is a layout error.
    QVector<int> keys;
    for (const QString& name : KeyFields) {
        const auto found = std::find_if(result.columns.begin(), result.columns.end(), [&](const QString& c) {
            return c.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (found == result.columns.end())
            throw EDatabaseError(
                QStringLiteral("%1: el campo clave '%2' no está entre las columnas de la consulta").arg(name_, name));
        keys << static_cast<int>(found - result.columns.begin());
    }

    const bool dynamic = fields_.empty() || dynamicFields_;
    if (dynamic) {
        fields_.clear();
        dynamicFields_ = true;
        for (int c = 0; c < result.columns.size(); ++c) {
            TFieldType t = TFieldType::ftString;
            for (qsizetype r = 0; r < result.rows.size(); ++r) {
                const ResultRows::Kind kind = result.rows.KindAt(r, c);
                if (kind == ResultRows::Kind::Null)
                    continue;
                switch (kind) {
                case ResultRows::Kind::Integer: t = TFieldType::ftInteger; break;
                case ResultRows::Kind::Float: t = TFieldType::ftFloat; break;
                case ResultRows::Kind::DateTime: t = TFieldType::ftDateTime; break;
                case ResultRows::Kind::Blob: t = TFieldType::ftBlob; break;
                default: t = TFieldType::ftString; break;
                }
                break;
            }
            AddField(result.columns[c].toUpper(), t);
        }
    }

    // Field → result column, and column name → result column for updates.
    columnOf_ = QVector<int>(FieldCount(), -1);
    for (int i = 0; i < FieldCount(); ++i)
        for (int c = 0; c < result.columns.size(); ++c)
            if (result.columns[c].compare(fields_[static_cast<size_t>(i)]->FieldName, Qt::CaseInsensitive) == 0) {
                columnOf_[i] = c;
                break;
            }
    rawColumn_.clear();
    for (int c = 0; c < result.columns.size(); ++c)
        rawColumn_.insert(result.columns[c].toLower(), c);
    keyColumns_ = keys;

    fetched_ = std::move(result.rows);
    ++generation_;
    restUnread_ = false;
    renumbered_ = false;
    physical_.clear();
    loaded_.clear();
    appended_.clear();
    pending_.reset();
}

// The rows read again, the current record found by its key. quiet: a
// failed read only leaves the list stale (a move goes on within it).
bool SClientDataSet::reload(bool quiet, Settled& settled, int atLeast)
{
    if (windowed_)
        return reloadWindow(quiet, settled);
    const QVector<QVariant> key = CurrentKey();
    const int keep = current_;
    // In packets, at least as many rows as were held.
    const int rows = PacketRecords <= 0 || atLeast < 0 ? -1 : std::max({PacketRecords, fetchedCount(), atLeast});
    cursor_.reset();
    drain_.stop();
    try {
        std::unique_ptr<RowCursor> cursor;
        adoptResult(fetchList(rows, cursor));
        cursor_ = std::move(cursor);
    } catch (const std::exception&) {
        setStale(true);
        if (quiet)
            return false;
        throw;
    }
    state_ = TDataSetState::dsBrowse;
    bof_ = true;
    eof_ = IsEmpty();
    std::optional<int> found = key.isEmpty() ? std::nullopt : findKey(key);
    if (!found && !key.isEmpty() && !AllFetched() && stillListed(key))
        found = seekKey(key);
    settleReloaded(key, found, keep, settled);
    keepDraining();
    return true;
}

// The list read again: the record found again current (else the row where
// it was), told as gone when it was not found, and the views told.
void SClientDataSet::settleReloaded(const QVector<QVariant>& key, std::optional<int> found, int fallback,
                                    Settled& settled)
{
    current_ = IsEmpty() ? -1 : found.value_or(std::clamp(fallback, 0, heldCount() - 1));
    if (!key.isEmpty() && !found)
        settled.vanished << key;
    settled.rescroll = true;
    emit layoutReset();
    emit stateChanged();
    setStale(false);
    if (AfterOpen)
        AfterOpen(*this);
}

// Whether the list's statement still gives the record (read by its key alone).
bool SClientDataSet::stillListed(const QVector<QVariant>& key) const
{
    QVector<TQbeCondition> conditions = qbe_;
    for (qsizetype k = 0; k < key.size(); ++k) {
        if (IsNullValue(key[k]))
            return true;
        TQbeCondition c;
        c.column = KeyFields[k];
        c.value = key[k];
        conditions << c;
    }
    return !fetchRows(conditions).rows.isEmpty();
}

std::optional<int> SClientDataSet::seekKey(const QVector<QVariant>& key)
{
    // A count that lands while the record is placed numbers the rows again
    // (and may leave the run): the record is then sought once more.
    for (int attempt = 0; windowed_ && attempt < 2; ++attempt) {
        // Within a run, a record it holds keeps the run's numbers.
        if (const std::optional<int> held = run_.active ? findKey(key) : std::nullopt)
            return held;
        const ListReader reader = listReader();
        // Under an edit the rows are not numbered anew: the count goes on to the key.
        std::optional<int> at;
        if (editing()) {
            if (run_.active)
                countAll();
            at = positionOf(reader, key);
        } else {
            at = positionNow(reader, key);
        }
        Around around = readAround(reader, key, at);
        if (!around.listed)
            return std::nullopt;
        placeWindow(around.start, std::move(around.result.rows));
        if (!around.counted || run_.active) {
            if (around.counted)
                leaveRun();
            else
                beginRun(around);
            numberAnew(around.position);
        } else if (window_.End() > listCount_) {
            growList(window_.End());   // a few windows past what was counted
        }
        applyCount();
        if (const std::optional<int> found = findKey(key))
            return found;
    }
    if (windowed_)
        return std::nullopt;
    int from = 0;
    for (;;) {
        if (const std::optional<int> found = findKey(key, from))
            return found;
        if (AllFetched())
            return std::nullopt;
        const quint64 generation = generation_;
        from = fetchedCount();
        // Packets growing with the list: seeking far costs about one read of it.
        if (fetchOn(std::max(PacketRecords, fetchedCount())) == 0 && !cursor_ && generation == generation_)
            return std::nullopt;
        if (generation != generation_)
            from = 0;   // read again from its start
    }
}

void SClientDataSet::RefreshRecord()
{
    if (!Active() || current_ < 0)
        return;
    if (state_ == TDataSetState::dsInsert) {
        Cancel();   // a row not stored yet: the database holds nothing of it
        return;
    }
    Settled settled;
    rereadCurrent(settled);
    finishSettling(settled, /*scroll=*/false);
}

// The current record read by its key through the list's own statement and
// conditions: replaced, or out of the list when it no longer comes back.
bool SClientDataSet::rereadCurrent(Settled& settled)
{
    if (keyColumns_.isEmpty())
        throw EDatabaseError(
            QStringLiteral("%1: sin campos clave no se puede leer de nuevo el registro actual").arg(name_));
    const int row = current_;
    const QVector<QVariant> key = keyOf(row);
    QVector<TQbeCondition> conditions = qbe_;
    for (qsizetype k = 0; k < key.size(); ++k) {
        if (IsNullValue(key[k]))
            throw EDatabaseError(
                QStringLiteral("%1: el registro actual no tiene valor en el campo clave '%2'").arg(name_, KeyFields[k]));
        TQbeCondition c;
        c.column = KeyFields[k];
        c.value = key[k];
        conditions << c;
    }
    std::optional<Row> fresh;
    try {
        const ProviderResult result = fetchRows(conditions);
        if (!result.rows.isEmpty())
            fresh = rowFrom(result);
    } catch (const std::exception&) {
        setStale(true);
        throw;
    }

    if (editing())
        Cancel();
    if (!fresh) {
        removeRow(row);
        settled.vanished << key;
        settled.rescroll = true;
        return true;
    }
    if (Row* own = loadedRow(row)) {
        fresh->fromServer = own->fromServer;
        *own = std::move(*fresh);
    } else {
        loaded_.emplace(row, std::move(*fresh));
    }
    emit rowChanged(row);
    return false;
}

// The first row of a result of the list's statement, typed; calculated
// fields are computed again when next read.
SClientDataSet::Row SClientDataSet::rowFrom(const ProviderResult& result) const
{
    Row r;
    r.raw = result.rows.Row(0);   // the same columns: the statement only got conditions around it
    r.values.resize(FieldCount());
    for (int i = 0; i < FieldCount(); ++i) {
        const int column = columnOf_.value(i, -1);
        if (!fields_[static_cast<size_t>(i)]->Calculated() && column >= 0 && column < r.raw.size())
            r.values[i] = ToFieldValue(*fields_[static_cast<size_t>(i)], r.raw[column]);
    }
    return r;
}

// A record out of the list; the row after it (or the last one) becomes current.
void SClientDataSet::removeRow(int row)
{
    const int fetched = fetchedCount();
    if (row >= fetched) {
        appended_.erase(appended_.begin() + (row - fetched));
    } else {
        const QVector<QVariant> key = windowed_ ? keyOf(row) : QVector<QVariant>();
        if (windowed_) {
            --listCount_;
        } else if (!renumbered_) {
            physical_.resize(static_cast<size_t>(fetched));
            std::iota(physical_.begin(), physical_.end(), 0);
            renumbered_ = true;
        }
        if (!windowed_)
            physical_.erase(physical_.begin() + row);
        // Rows of their own below it move up one.
        std::unordered_map<int, Row> renumbered;
        renumbered.reserve(loaded_.size());
        for (auto& [index, r] : loaded_)
            if (index != row)
                renumbered.emplace(index > row ? index - 1 : index, std::move(r));
        loaded_ = std::move(renumbered);
        if (windowed_)
            rereadWindowWithout(row, key);
    }
    current_ = IsEmpty() ? -1 : std::min(row, heldCount() - 1);
    bof_ = eof_ = IsEmpty();
    emit layoutReset();
}

void SClientDataSet::setStale(bool stale)
{
    if (stale_ == stale)
        return;
    stale_ = stale;
    emit staleChanged(stale);
}

void SClientDataSet::finishSettling(const Settled& settled, bool scroll)
{
    if ((scroll || settled.rescroll) && current_ >= 0)
        scrolled();
    for (const QVector<QVariant>& key : settled.vanished)
        emit currentVanished(key);
}

QVariant SClientDataSet::rawAt(int row, int column) const
{
    if (const Row* own = loadedRow(row))
        return own->raw.value(column);
    return storedValue(row, column);
}

QVector<QVariant> SClientDataSet::keyOf(int row) const
{
    QVector<QVariant> key;
    key.reserve(keyColumns_.size());
    for (int column : keyColumns_)
        key << rawAt(row, column);
    return key;
}

QVector<QVariant> SClientDataSet::CurrentKey() const
{
    if (keyColumns_.isEmpty() || current_ < 0 || current_ >= heldCount())
        return {};
    return keyOf(current_);
}

// A linear pass over the raw cells: no row gets typed values for it. The
// last key column is compared first (the company comes before the number
// that tells requests apart), integers without building a value.
std::optional<int> SClientDataSet::findKey(const QVector<QVariant>& key, int from) const
{
    if (keyColumns_.isEmpty() || key.size() != keyColumns_.size())
        return std::nullopt;
    struct Wanted {
        int column;
        QVariant value;
        bool integer;
    };
    std::vector<Wanted> wanted;
    for (qsizetype k = key.size() - 1; k >= 0; --k) {
        const QVariant v = canonicalKey(key[k]);
        wanted.push_back(Wanted{keyColumns_[k], v, v.typeId() == QMetaType::LongLong});
    }
    const auto fetchedMatches = [&](int row, const Wanted& w) {
        if (w.integer) {
            switch (storedKind(row, w.column)) {
            case ResultRows::Kind::Integer:
                return storedValue(row, w.column).toLongLong() == w.value.toLongLong();
            case ResultRows::Kind::Float:
                return storedValue(row, w.column).toDouble() == w.value.toDouble();
            default:
                return false;
            }
        }
        return canonicalKey(storedValue(row, w.column)) == w.value;
    };
    const int fetched = fetchedCount();
    const int count = heldCount();
    const bool anyOwn = !loaded_.empty();
    const auto scan = [&](int first, int last) -> std::optional<int> {
        for (int row = first; row < last; ++row) {
            const Row* own = row >= fetched || anyOwn ? loadedRow(row) : nullptr;
            const bool same = std::all_of(wanted.begin(), wanted.end(), [&](const Wanted& w) {
                return own ? canonicalKey(own->raw.value(w.column)) == w.value : fetchedMatches(row, w);
            });
            if (same)
                return row;
        }
        return std::nullopt;
    };
    // A windowed list: only the rows held (the window, and those added).
    if (!windowed_)
        return scan(std::max(0, from), count);
    if (const std::optional<int> found = scan(std::max(from, window_.Start()), std::min(window_.End(), fetched)))
        return found;
    return scan(std::max(from, fetched), count);
}

// The edit another user overtook: dropped, and the row shown as it now is
// (best effort: when that read fails too the list is left stale).
QString SClientDataSet::leaveConflictingEdit(const QStringList& unsaved, Settled& settled)
{
    Cancel();
    try {
        if (!keyColumns_.isEmpty())
            rereadCurrent(settled);
    } catch (const std::exception&) {
    }
    const QString what = QStringLiteral("Otro usuario modificó este registro mientras usted lo editaba; "
                                        "se descartaron sus cambios sin guardar");
    return unsaved.isEmpty() ? what + QLatin1Char('.')
                             : QStringLiteral("%1 de: %2.").arg(what, unsaved.join(QStringLiteral(", ")));
}

} // namespace rid
