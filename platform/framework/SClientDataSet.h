#pragma once
// Client dataset of the host framework: typed fields over rows fetched from a
// named provider of the application server; Post sends the row at once.
//
// Who owns what: the dataset keeps the contract (navigation, editing, the
// events, the current record and its edit). A list read in packets by its
// KeyFields holds only a RowWindow of rows around what is shown, read by a
// ListReader by key (its order: the KeyFields, ascending); its counts and
// positions come from the database. Other lists hold their rows as fetched.
#include "AppServer.h"
#include "ListReader.h"
#include "RowWindow.h"
#include "SlicePace.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace rid {

class SClientDataSet;
class SDCOMConnection;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };
enum class TFieldKind { fkData, fkCalculated };

// Provider flags of a field (DataSnap's pfInUpdate, pfInWhere, pfInKey).
struct TProviderFlags {
    bool inUpdate = true;
    bool inWhere = true;
    bool inKey = false;
};

// A persistent (or, for datasets that declare none, dynamic) field. Reads and
// writes go to the dataset's active record: the current row, or the row being
// calculated while OnCalcFields runs.
class TField {
public:
    QString FieldName;
    TFieldType DataType = TFieldType::ftString;
    int Size = 0;               // text length; 0 for other types
    bool Required = false;
    bool FixedChar = false;
    QString Origin;             // origin column name, when the field belongs to the main table
    QString DisplayLabel;
    QString DisplayFormat;      // e.g. " 000 " for numbers
    TFieldKind FieldKind = TFieldKind::fkData;
    TProviderFlags ProviderFlags;
    bool ReadOnly = false;
    int Index = -1;             // position in the dataset's field list

    SClientDataSet& DataSet() const { return *dataSet_; }
    bool Calculated() const { return FieldKind == TFieldKind::fkCalculated; }

    bool IsNull() const;
    QVariant Value() const;            // null: invalid QVariant
    QString AsString() const;          // null: ""
    int AsInteger() const;             // null: 0; raises EConvertError on text that is no number
    double AsFloat() const;            // null: 0
    QDateTime AsDateTime() const;      // null: invalid QDateTime
    QByteArray AsBytes() const;
    QString DisplayText() const;       // with DisplayFormat applied

    // Writing needs the dataset in edit or insert state (or calc state for
    // calculated fields); otherwise EDatabaseError. Values are converted to the
    // field's type (text to number raises EConvertError).
    void SetValue(const QVariant& v);
    void SetAsString(const QString& v);
    void SetAsInteger(int v);
    void SetAsFloat(double v);
    void SetAsDateTime(const QDateTime& v);
    void Clear();

private:
    friend class SClientDataSet;
    SClientDataSet* dataSet_ = nullptr;
};

class TParam {
public:
    QString Name;
    TFieldType DataType = TFieldType::ftUnknown;
    QVariant Value;

    bool IsNull() const { return !Value.isValid() || Value.isNull(); }
    void Clear() { Value = QVariant(); }
    void SetAsString(const QString& v) { Value = v; if (DataType == TFieldType::ftUnknown) DataType = TFieldType::ftString; }
    void SetAsSmallInt(int v) { Value = v; if (DataType == TFieldType::ftUnknown) DataType = TFieldType::ftSmallint; }
    void SetAsInteger(int v) { Value = v; if (DataType == TFieldType::ftUnknown) DataType = TFieldType::ftInteger; }
    void SetAsFloat(double v) { Value = v; if (DataType == TFieldType::ftUnknown) DataType = TFieldType::ftFloat; }
    void SetAsDateTime(const QDateTime& v) { Value = v; if (DataType == TFieldType::ftUnknown) DataType = TFieldType::ftDateTime; }
};

// One bound condition of the query-by-example, added around the statement.
struct TQbeCondition {
    QString column;
    QVariant value;
    bool upperCase = false;  // compare text in upper case
    bool like = false;       // value may hold % and _ wildcards
};

class SClientDataSet : public QObject {
    Q_OBJECT
public:
    explicit SClientDataSet(const QString& name, QObject* owner = nullptr);
    ~SClientDataSet() override;

    // --- layout settings ---
    QString ProviderName;
    SDCOMConnection* RemoteServer = nullptr;
    int Company = 0;
    // Audit columns ACT_USUA, ACT_HORA, ACT_ESTA: when true, a posted row whose
    // code assigned none of them gets the signed-in user, the time and "A"
    // (new row) or "M" (changed row fetched from the server).
    bool SAuditFields = true;
    QString SMainTable;
    QStringList SQL;       // statement lines (layout)
    int Tag = 0;
    // Fields that identify a record (e.g. the table's primary key): a refresh
    // finds the current record again by them, and RefreshRecord reads it by
    // them. They do not change how a posted row is located on the server.
    QStringList KeyFields;
    // Rows read per packet: Open reads the first packet, and the next ones
    // come as views and moves need them (and, when the server keeps a cursor
    // open for them, between events until the last). -1: every row at once.
    // With KeyFields, the list is ordered by them and only a window of a few
    // packets around the rows shown is held, read by key as it moves.
    int PacketRecords = -1;

    // Statement sent with the provider: the SQL lines joined by CR LF plus a
    // final CR LF unless set directly. Setting it leaves one parameter per
    // distinct :NAME of the text (existing values kept by name).
    QString CommandText() const;
    void SetCommandText(const QString& text);

    // --- fields ---
    // Declares a persistent field (layout); returns it for further settings.
    TField& AddField(const QString& name, TFieldType type, int size = 0, bool required = false);
    TField& AddCalcField(const QString& name, TFieldType type, int size = 0);
    int FieldCount() const;
    TField& Fields(int index) const;
    TField& FieldByName(const QString& name) const;   // EDatabaseError when missing
    TField* FindField(const QString& name) const;     // case-insensitive

    // --- parameters ---
    TParam& AddParam(const QString& name, TFieldType type);
    TParam& ParamByName(const QString& name);          // EDatabaseError when missing
    QVector<TParam>& Params() { return params_; }

    // --- query-by-example ---
    void SetQbeConditions(const QVector<TQbeCondition>& conditions);
    const QVector<TQbeCondition>& QbeConditions() const { return qbe_; }

    // --- state and navigation ---
    TDataSetState State() const { return state_; }
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void Open();
    void Close();
    // Reads the rows again with the same parameters and conditions, and stays
    // on the current record (by KeyFields; without them, on the same row
    // number). The old rows are replaced only once the new ones have been
    // read: when the read fails they stay as they were, the dataset becomes
    // Stale and the error propagates. A current record that is no longer
    // listed leaves the neighbour current and emits currentVanished.
    void Refresh();
    // Open when closed, otherwise Refresh: after a change of parameters or
    // query-by-example conditions, the current record stays current while it
    // still qualifies.
    void Reopen();
    // Reads only the current record again, by KeyFields, with the statement,
    // parameters and conditions of the list; a pending edit is cancelled.
    // When the record no longer qualifies it leaves the list (currentVanished).
    // Raises EDatabaseError when the read fails, leaving the rows and the
    // edit as they were (and the dataset Stale).
    void RefreshRecord();
    // The records with these KeyFields values as the database has them now
    // (changed, come into the list or gone from it), the rest as read: a
    // windowed list reads its window again, once, when one of them falls
    // within it, and counts its length again between events when one falls
    // before or after it. Otherwise, and with an edit pending, as Refresh.
    void RefreshKeys(const QVector<QVector<QVariant>>& keys);
    // True while the rows shown are older than a refresh that failed; the
    // next move or Refresh tries again.
    bool Stale() const { return stale_; }
    bool IsEmpty() const;
    // Every row of the list: the rows not fetched yet are read first (a
    // windowed list: counted by the database, once per read of the list).
    // Views and loops that go row by row use FetchedCount and FetchMore instead.
    int RecordCount() const;
    // Rows that can be reached now: fetched so far (a windowed list: all of
    // them, read as they are asked for), and added.
    int FetchedCount() const { return fetchedCount() + static_cast<int>(appended_.size()); }
    bool AllFetched() const { return windowed_ ? !counting_.active && !counting_.finished : !cursor_ && !restUnread_; }
    // Rows of the list held in memory (a windowed list: at most its window
    // and the current record).
    int HeldRows() const;
    // True while the rest of the list is still to be read between events
    // (counted, for a windowed list; read, when the server keeps the cursor
    // for it); false once done, or when the rest is read only as asked for.
    bool ReadingTheRest() const;
    // Reads up to `rows` further rows (a packet when 0) after the fetched
    // ones; returns how many came. A list the database changed under is read
    // again from its start (layoutReset), the current record kept by key.
    // Raises EDatabaseError; the list is then Stale and holds what it had.
    int FetchMore(int rows = 0);
    void FetchAll();
    // Asked before each slice of the rest is read between events: while it
    // answers true the reading waits (a screen shown and not painted yet)
    // until ResumeDraining. Moves and look-ups read what they need meanwhile.
    std::function<bool()> DrainWaits;
    void ResumeDraining() { keepDraining(); }
    // 0-based current row, -1 when empty. A record kept far down a windowed
    // list not counted that far yet is numbered from the rows read around
    // it until the count reaches them (rowsInsertedAt).
    int RecNo() const;
    void SetRecNo(int row);
    void First();
    void Prior();
    void Next();
    void Last();
    // The current record's KeyFields values as the server gave them; empty
    // when there is no current row or no KeyFields.
    QVector<QVariant> CurrentKey() const;
    // Moves to the record with these KeyFields values as SetRecNo does;
    // false, and no move, when no row has them.
    bool Locate(const QVector<QVariant>& key);
    // As the platform has them: Eof becomes true by trying to move past the
    // last row (or Last), Bof by First or trying to move before the first.
    bool Bof() const;
    bool Eof() const;

    // --- editing ---
    void Edit();
    void Append();
    void Post();         // sends the row to the server at once
    void Cancel();
    bool Modified() const;

    // --- events (bound by the layout) ---
    // Called when a move is about to leave the current row, before a pending
    // edit is posted: a handler may Cancel() it instead.
    std::function<void(SClientDataSet&)> BeforeScroll;
    std::function<void(SClientDataSet&)> BeforePost;
    std::function<void(SClientDataSet&)> AfterPost;
    std::function<void(SClientDataSet&)> AfterScroll;
    std::function<void(SClientDataSet&)> OnCalcFields;
    std::function<void(SClientDataSet&)> AfterOpen;

    // --- for views (models, grids): a row's value without moving the record;
    // calculated fields are computed the first time a row's are asked for ---
    QVariant ValueAt(int row, int fieldIndex);

signals:
    void stateChanged();          // open, close, edit, insert, post, cancel
    void currentChanged();        // the current row moved
    void rowChanged(int row);     // a row's values changed (field set, post, cancel)
    void layoutReset();           // rows replaced (open, close, refresh, append, a row gone)
    void rowsFetched(int first, int last);   // rows read on after the fetched ones
    // Rows come in at first..last, the same records moving on by as many
    // (rows read before a run, or the count numbering a run in place).
    void rowsInsertedAt(int first, int last);
    // The record that was current is no longer listed (refresh, RefreshRecord).
    void currentVanished(QVector<QVariant> key);
    void staleChanged(bool stale);

private:
    // A row with typed values of its own: added after the fetch, or a
    // fetched row that was edited, posted or calculated. raw holds what an
    // update of it is checked against.
    struct Row {
        QVector<QVariant> raw;     // by result column; null = invalid QVariant
        QVector<QVariant> values;  // by field, typed
        bool calculated = false;
        bool fromServer = true;
    };
    struct Pending {   // the edit or insert buffer
        bool inserting = false;
        Row before;
        QVector<bool> assigned;
    };
    // What a refresh or a move found out along the way, told once the
    // current row is settled.
    struct Settled {
        bool rescroll = false;                 // the current row may be another record now
        QVector<QVector<QVariant>> vanished;   // keys of current records no longer listed
    };
    // Which row a move goes to, computed on the rows as they are when the
    // move starts; no value: no such row.
    using MoveTarget = std::function<std::optional<int>()>;
    friend class TField;
    QString notEditingMessage() const;
    bool editing() const { return state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert; }
    bool changedSinceEdit(const TField& f) const;

    // Reading and taking in the rows (SClientDataSetRefresh.cpp).
    QVector<ProviderParam> providerParams(const QVector<TQbeCondition>& conditions, QString& command) const;
    ProviderResult fetchRows(const QVector<TQbeCondition>& conditions) const;
    // The list's rows: all, or the first `rows` of them and the cursor of the rest.
    ProviderResult fetchList(int rows, std::unique_ptr<RowCursor>& cursor) const;
    void adoptResult(ProviderResult&& result);
    // Fetches until `rows` rows are held or none remain; whether they are.
    bool ensureRows(int rows);
    int fetchOn(qsizetype rows, bool mayReload = true);
    void drainSlice();
    void keepDraining();
    bool reload(bool quiet, Settled& settled, int atLeast = 0);
    void settleReloaded(const QVector<QVariant>& key, std::optional<int> found, int fallback, Settled& settled);
    bool rereadCurrent(Settled& settled);
    Row rowFrom(const ProviderResult& result) const;
    void removeRow(int row);
    void setStale(bool stale);
    void finishSettling(const Settled& settled, bool scroll);
    QVector<QVariant> keyOf(int row) const;
    std::optional<int> findKey(const QVector<QVariant>& key, int from = 0) const;
    // findKey, fetching on until found or every row is in.
    std::optional<int> seekKey(const QVector<QVariant>& key);
    bool stillListed(const QVector<QVariant>& key) const;

    bool moveTo(const MoveTarget& target, const std::function<void()>& settle = {});
    QStringList unsavedChanges() const;
    QString leaveConflictingEdit(const QStringList& unsaved, Settled& settled);

    int heldCount() const { return FetchedCount(); }
    int fetchedCount() const
    {
        if (windowed_)
            return listCount_;
        return renumbered_ ? static_cast<int>(physical_.size()) : static_cast<int>(fetched_.size());
    }
    qsizetype physicalRow(int row) const { return renumbered_ ? physical_[static_cast<size_t>(row)] : row; }
    // A fetched row's raw cells wherever they are kept; a windowed list reads
    // the row into its window first (null when that fails: the list is stale).
    QVariant storedValue(int row, int column) const;
    ResultRows::Kind storedKind(int row, int column) const;
    QVector<QVariant> storedRow(int row) const;

    // The windowed list (SClientDataSetWindow.cpp).
    int windowSize() const { return std::max(3 * PacketRecords, 150); }
    ListReader listReader() const;
    void openWindow();
    bool reloadWindow(bool quiet, Settled& settled);
    // The rows around a key's position: a margin before it, the key's row
    // (when listed) and the rest of a window after it.
    struct Around {
        ProviderResult result;
        int start = 0;          // row of the list the first one read is
        int position = 0;       // the key's row, or the row it would be
        bool counted = true;    // false: numbered from the first one read (a run, below)
        bool listed = false;    // the key's row came
        bool toEnd = false;     // the rows after it reach the list's end
    };
    // With no position, a key near the list's start is numbered by the
    // rows before it; otherwise what is read is a run.
    Around readAround(const ListReader& reader, const QVector<QVariant>& key, std::optional<int> position) const;
    // A record kept far down a list whose first count has not reached it
    // yet: the list is a run of rows around it, read by key and numbered
    // from the run's first row, until the count gets there and numbers the
    // run in place, once. Moving past either end of the run reads on by key.
    struct Run {
        bool active = false;
        QVector<QVariant> first;   // key of the run's first row
        QVector<QVariant> last;    // key of its last row
        bool toEnd = false;        // its last row is the list's
    };
    void beginRun(const Around& around);
    bool runReached() const;
    void settleRun();
    // The rows of the list from its start: the run's numbers are let go.
    void leaveRun();
    // The rows were numbered otherwise: the current one is `current` now.
    void numberAnew(int current);
    // A window of rows past one of the run's ends; none when the read failed (the list is then stale).
    std::optional<ResultRows> readPastRun(ListReader::Seek seek, const QVector<QVariant>& edge);
    // False when the read failed.
    bool extendRunForward();
    void extendRunBackward();
    void keepRunEdges();
    // The window's rows and the rows of their own numbered delta further on.
    void shiftRows(int delta);
    // Reading the list from its first row.
    void readFirstWindow();
    // The list's length is counted a slice at a time (between events, or
    // when a move needs it); the key closing each kCountSlice rows is kept
    // as a mark, so that a position is counted from the nearest mark before
    // it. A slice reads kCountSlice rows or a whole part of them, as few as
    // keep it within its budget on this engine and server.
    static constexpr int kCountSlice = 5000;
    void startCount(bool fresh);
    void countSlice();
    void countAll();
    // The count's progress told: rows grown at the end, or, when a recount
    // found another length, the rows numbered again from the window's first key.
    void applyCount();
    void growList(int total);
    int positionOf(const ListReader& reader, const QVector<QVariant>& key);
    // The key's row when it costs no count past a few windows now; none
    // while the first count has still to reach it.
    std::optional<int> positionNow(const ListReader& reader, const QVector<QVariant>& key);
    int planCount() const;
    QVector<QVariant> windowKey(int row) const;
    // False when the row is past the list or the read failed (the list is then stale).
    bool bringIntoWindow(int row);
    void readLastWindow();
    void placeWindow(int start, ResultRows&& rows);
    bool rereadWindowFor(const QVector<QVector<QVariant>>& keys, Settled& settled);
    void rereadWindowWithout(int row, const QVector<QVariant>& key);
    QVariant rawAt(int row, int column) const;
    Row* loadedRow(int row);
    const Row* loadedRow(int row) const;
    Row& materialize(int row);
    QVariant fetchedValue(int row, int fieldIndex) const;
    QVariant rowValue(int row, int fieldIndex) const;
    QVariant& activeValue(int fieldIndex);
    QVariant activeValueConst(int fieldIndex) const;
    void ensureCalculated(int row);
    void scrolled();

    QString name_;
    QString commandText_;
    bool commandTextSet_ = false;
    bool dynamicFields_ = false; // fields made from the result (datasets that declare none)
    std::vector<std::unique_ptr<TField>> fields_;
    QVector<TParam> params_;
    QVector<TQbeCondition> qbe_;
    TDataSetState state_ = TDataSetState::dsInactive;
    // Rows 0 .. fetched_.size()-1 are the fetch's, kept compactly and
    // converted when read; rows past them are the ones added since.
    ResultRows fetched_;
    std::unordered_map<int, Row> loaded_;   // fetched rows with values of their own
    std::vector<Row> appended_;
    QVector<int> columnOf_;          // field index → result column (-1: none)
    QHash<QString, int> rawColumn_;  // lower-case column name → result column
    QVector<int> keyColumns_;        // result columns of KeyFields
    // Once a fetched row has left the list, row number → row of fetched_.
    bool renumbered_ = false;
    std::vector<int> physical_;
    bool stale_ = false;
    int current_ = -1;
    bool bof_ = true;   // First, or Prior at the first row
    bool eof_ = true;   // Last, or Next at the last row
    int calcRow_ = -1;   // row whose values the fields read while calculating
    std::unique_ptr<Pending> pending_;
    std::unique_ptr<RowCursor> cursor_;   // the rows not fetched yet; null once all are
    QTimer drain_;
    bool restUnread_ = false;             // the cursor of the rest was lost: read the list again for it
    quint64 generation_ = 0;              // counts the lists read (a reload under a seek)
    // A list read by key: its window of rows and its length as last counted.
    bool windowed_ = false;
    RowWindow window_{150};
    int listCount_ = 0;
    SlicePace countPace_{kCountSlice, kCountSlice / 16};
    QVector<QVector<QVariant>> marks_;   // marks_[i]: key of row (i + 1) * kCountSlice - 1
    struct Counting {
        bool active = false;
        bool growing = false;     // a list counted for the first time: rows grow as counted
        bool finished = false;    // counted to its end, not told yet
        int counted = 0;
        QVector<QVariant> after;  // the last mark counted
    } counting_;
    QString countedFor_;          // the statement the marks belong to (ListReader::Signature)
    Run run_;
    quint64 numbering_ = 0;       // counts the times the rows were numbered anew (a move across it)
};

} // namespace rid
