/*
 * Runs SQL text on a Qt SQLite connection through the sqlite3 C API, keeping prepared statements
 * by text for reuse. Select and Cursor call useHandle and then run, which borrows a statement
 * through a Lease, binds the values, steps it and appends the rows to the result. Cursor reads
 * just the first packet and may return a SteppingCursor, which goes back through the same run for
 * later packets. That cursor refers to its owner, so it checks alive_, the handle and the Version
 * before relying on its row count.
 */
#include "PreparedQueries.h"

#include "Exceptions.h"
#include "SqlDialect.h"
#include "StatementCache.h"

#include <QSqlDriver>
#include <cstring>

#include <sqlite3.h>

namespace rid {

// Returns the driver's own handle, so the caller must not close it. The type name is compared
// before the cast because the variant's content is read as raw memory; a null pointer inside a
// valid variant is refused separately.
sqlite3* SqliteHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        throw EDatabaseError(QStringLiteral("La conexión SQLite no está abierta."));
    sqlite3* h = *static_cast<sqlite3* const*>(handle.constData());
    if (!h)
        throw EDatabaseError(QStringLiteral("La conexión SQLite no está abierta."));
    return h;
}

namespace {

struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Reads the connection's last error, so it has to run before another sqlite3 call on db replaces
// that error.
[[noreturn]] void failSqlite(sqlite3* db)
{
    throw EDatabaseError(SqliteDialect::Message(sqlite3_errcode(db),
                                                QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(db))),
                                                QString::fromUtf8(sqlite3_db_filename(db, "main"))));
}

SqliteStatement prepareSqlite(sqlite3* db, const QString& text)
{
    sqlite3_stmt* st = nullptr;
    // The length is in bytes, not characters: SELECT 1 has 8 UTF-16 units and passes 16.
    const int rc = sqlite3_prepare16_v2(db, text.utf16(), static_cast<int>(text.size() * sizeof(char16_t)), &st, nullptr);
    // Ownership is taken before rc is examined, so the throwing path leaves no raw statement
    // behind.
    SqliteStatement owned(st);
    if (rc != SQLITE_OK)
        failSqlite(db);
    return owned;
}

// The index counts from 1, as SQLite does, and db serves only to report a failure. Integers and
// booleans go in as 64-bit integers (true becomes 1); a type without its own case goes in as its
// toString text.
void bindSqlite(sqlite3* db, sqlite3_stmt* st, int index, const QVariant& v)
{
    int rc = SQLITE_OK;
    if (!v.isValid() || v.isNull()) {
        rc = sqlite3_bind_null(st, index);
    } else {
        switch (v.metaType().id()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(st, index, v.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(st, index, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            // The local b is gone before the statement is stepped, so SQLITE_TRANSIENT makes
            // SQLite take its own copy. The text case below needs the same.
            rc = sqlite3_bind_blob(st, index, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QString s = v.toString();
            rc = sqlite3_bind_text16(st, index, s.utf16(), static_cast<int>(s.size() * sizeof(char16_t)),
                                     SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        failSqlite(db);
}

// A DATETIME value in the dialect's text form 'yyyy-MM-ddTHH:mm:ss.zzz' as
// wall-clock milliseconds; false for any other text (kept as text).
bool parseDateTime(const char* s, int n, qint64* msecs)
{
    // The length is tested first, so the fixed positions after it lie within the text.
    if (n != 23 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.')
        return false;
    static constexpr int starts[7] = {0, 5, 8, 11, 14, 17, 20};
    static constexpr int lengths[7] = {4, 2, 2, 2, 2, 2, 3};
    int parts[7];
    // Each part is read from its fixed position: 2024-03-05T07:08:09.250 gives 2024, 3, 5, 7, 8, 9
    // and 250. A sign or space fails the digit test.
    for (int p = 0; p < 7; ++p) {
        int value = 0;
        for (int i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            const char ch = s[i];
            if (ch < '0' || ch > '9')
                return false;
            value = value * 10 + (ch - '0');
        }
        parts[p] = value;
    }
    // The loop proves only that the parts are digits; whether they form a valid moment is left to
    // LocalMsecs, which answers through ok.
    bool ok = false;
    *msecs = ResultRows::LocalMsecs(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], &ok);
    return ok;
}

class SqliteQueries final : public PreparedQueries {
public:
    SqliteQueries(const QSqlDatabase& db, qsizetype capacity) : db_(db), cache_(capacity) {}

    ProviderResult Select(const QString& text, const QVariantList& values) override
    {
        useHandle();
        ProviderResult result;
        // SQLite prepares a statement again itself when the schema changed;
        // should that give up, the statement is prepared afresh once.
        if (run(text, values, result) == SQLITE_SCHEMA) {
            // The failed run's lease has already dropped the kept statement, so this run prepares
            // it from the text again.
            result = {};
            if (run(text, values, result) == SQLITE_SCHEMA)
                failSqlite(handle_);
        }
        return result;
    }

    void Clear() override { cache_.Clear(); }
    qsizetype Kept() const override { return cache_.Size(); }

private:
    // A statement lent for one run: kept ones go back reset and unbound (no
    // lock, no copy of the values held), or are dropped when the run failed.
    class Lease {
    public:
        Lease(SqliteQueries& owner, const QString& text) : owner_(owner), text_(text)
        {
            SqliteStatement* kept = owner.cache_.Find(text);
            // A busy statement has been stepped and not yet reset or finished. Resetting it here
            // would break the run that is still reading from it.
            if (kept && !sqlite3_stmt_busy(kept->get())) {
                st_ = kept->get();
                return;
            }
            // Preparing comes before any change to the cache, so a syntax error throws with the
            // cached entries untouched.
            SqliteStatement fresh = prepareSqlite(owner.handle_, text);
            if (kept) {   // the kept one is in use further up: this run gets its own
                own_ = std::move(fresh);
                st_ = own_.get();
            } else {
                // Insert may finalize the least recently used statement to make room.
                st_ = owner.cache_.Insert(text, std::move(fresh)).get();
            }
        }
        ~Lease()
        {
            if (own_)
                return;
            // The reset must come first: SQLite refuses new bindings on a statement that is still
            // active, so the next borrower depends on it. Its return code only repeats the error
            // of the last step.
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
            // This comes last because Remove finalizes st_.
            if (failed_)
                owner_.cache_.Remove(text_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        sqlite3_stmt* get() const { return st_; }
        void Failed() { failed_ = true; }

    private:
        SqliteQueries& owner_;
        const QString& text_;
        SqliteStatement own_;
        sqlite3_stmt* st_ = nullptr;
        bool failed_ = false;
    };

    // What readRow needs to know about the result's columns; dateTime has one flag per column, by
    // the same index.
    struct Described {
        int columns = 0;
        QVector<bool> dateTime;
    };

    // The count is checked up front because SQLite reads an unbound parameter as NULL: two values
    // for three marks would otherwise run and give wrong rows.
    void bind(sqlite3_stmt* st, const QVariantList& values)
    {
        const int expected = sqlite3_bind_parameter_count(st);
        if (expected != values.size())
            throw EDatabaseError(
                QStringLiteral("La sentencia espera %1 valores y recibió %2.").arg(expected).arg(values.size()));
        for (int i = 0; i < values.size(); ++i)
            bindSqlite(handle_, st, i + 1, values[i]);
    }

    // Columns as of the first step: a statement SQLite re-prepared for a
    // changed schema shows its new ones only then.
    static Described describe(sqlite3_stmt* st, QStringList* names)
    {
        Described d;
        d.columns = sqlite3_column_count(st);
        d.dateTime.fill(false, d.columns);
        for (int i = 0; i < d.columns; ++i) {
            if (names)
                *names << QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_name16(st, i)));
            // SQLite reports a declared type only for a plain table column. An expression such as
            // max(d) has none, so its date text stays text.
            const char* declared = sqlite3_column_decltype(st, i);
            d.dateTime[i] = declared && sqlite3_stricmp(declared, "DATETIME") == 0;
        }
        return d;
    }

    static void readRow(sqlite3_stmt* st, const Described& d, ResultRows& rows)
    {
        for (int i = 0; i < d.columns; ++i) {
            // SQLite types each value, not the column, so the type is asked again for every row,
            // and before any call that could convert the value.
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                rows.AddInteger(sqlite3_column_int64(st, i));
                break;
            case SQLITE_FLOAT:
                rows.AddFloat(sqlite3_column_double(st, i));
                break;
            case SQLITE_TEXT: {
                // The text is fetched before its length, since fetching may convert it to UTF-8
                // and the byte count must be that of the converted form.
                const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                const int len = sqlite3_column_bytes(st, i);
                qint64 msecs = 0;
                if (d.dateTime[i] && parseDateTime(p, len, &msecs))
                    rows.AddDateTime(msecs);
                else
                    rows.AddText(p, len);
                break;
            }
            case SQLITE_BLOB:
                rows.AddBlob(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i));
                break;
            default:
                rows.AddNull();
                break;
            }
        }
    }

    // Steps the statement past `skip` rows and reads up to `limit` more
    // (all when negative) into result. SQLITE_ROW: rows remain.
    int run(const QString& text, const QVariantList& values, ProviderResult& result, qsizetype skip = 0,
            qsizetype limit = -1, bool describeColumns = true)
    {
        // The lease is taken before the binding and stepping that can throw, so the statement is
        // given back on every way out.
        Lease lease(*this, text);
        sqlite3_stmt* st = lease.get();
        bind(st, values);

        Described d;
        bool described = false;
        qsizetype read = 0;
        for (;;) {
            // Tested before the step, so SQLITE_ROW means that the limit was reached, not that
            // another row is certain. With a limit of 50 and exactly 50 rows, the next packet
            // finds the end and adds nothing.
            if (limit >= 0 && read == limit)
                return SQLITE_ROW;
            const int rc = sqlite3_step(st);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                lease.Failed();
                // Before the first successful step no row has been read, so the caller can run the
                // text again. Later on, rows are already in the result and the error is thrown.
                if (rc == SQLITE_SCHEMA && !described)
                    return rc;
                failSqlite(handle_);
            }
            // This also happens when the first step gives SQLITE_DONE, so an empty result still
            // has its column names.
            if (!described) {
                described = true;
                d = describe(st, describeColumns ? &result.columns : nullptr);
                // Replaces the rows with a new set, which is why a cursor's later packets pass
                // describeColumns as false and add to the rows they already have.
                if (describeColumns)
                    result.rows = ResultRows(d.columns);
            }
            if (rc == SQLITE_DONE)
                return rc;
            // Skipped rows are stepped but not read: with skip 100 and limit 50, rows 101 to 150
            // are added.
            if (skip > 0) {
                --skip;
                continue;
            }
            readRow(st, d, result.rows);
            ++read;
        }
    }

    // What tells whether the rows a cursor handed over are still the
    // statement's: another connection's commit (data_version), this
    // connection's own changes, a change of schema (the plan may differ).
    struct Version {
        qint64 others = 0, own = 0, schema = 0;
        bool operator==(const Version&) const = default;
    };
    Version version()
    {
        Version v;
        v.own = sqlite3_total_changes64(handle_);
        for (auto [pragma, into] : {std::pair{"PRAGMA data_version", &v.others}, {"PRAGMA schema_version", &v.schema}}) {
            ProviderResult r;
            run(QString::fromLatin1(pragma), {}, r);
            *into = r.rows.isEmpty() ? 0 : r.rows.Value(0, 0).toLongLong();
        }
        return v;
    }

    // Between packets nothing is held: a statement kept stepping would keep
    // its read lock, and another workstation's commit would wait for it. The
    // next packet runs the statement again and steps past the rows handed
    // over, which are the same rows while nothing changed the database.
    class SteppingCursor final : public RowCursor {
    public:
        SteppingCursor(SqliteQueries& owner, QString text, QVariantList values, qsizetype handed, Version version)
            : owner_(owner), alive_(owner.alive_), handle_(owner.handle_), text_(std::move(text)),
              values_(std::move(values)), handed_(handed), version_(version) {}

        // The caller must pass the rows with all earlier packets still in them, because the new
        // ones are appended and the total becomes the next skip count.
        Outcome FetchInto(ResultRows& into, qsizetype rows) override
        {
            // alive_ is asked first: once the owner is gone, owner_ must not be touched, and the
            // || stops before it is.
            if (alive_.expired() || SqliteHandle(owner_.db_) != handle_)
                return Outcome::Changed;   // the connection was opened again
            owner_.useHandle();
            if (owner_.version() != version_)
                return Outcome::Changed;
            ProviderResult part;
            part.rows = std::move(into);
            struct Back {   // the rows go back to the caller also when a step fails
                ResultRows& into;
                ProviderResult& part;
                ~Back() { into = std::move(part.rows); }
            };
            int rc = SQLITE_OK;
            {
                Back back{into, part};
                rc = owner_.run(text_, values_, part, handed_, rows, /*describeColumns=*/false);
            }
            if (rc == SQLITE_SCHEMA)
                return Outcome::Changed;
            // Back has already returned the rows at this point, so the size is the new total: 100
            // held and 50 added give 150.
            handed_ = into.size();
            return rc == SQLITE_ROW ? Outcome::More : Outcome::End;
        }
        bool HoldsServer() const override { return false; }

    private:
        SqliteQueries& owner_;
        std::weak_ptr<void> alive_;
        sqlite3* handle_;
        QString text_;
        QVariantList values_;
        qsizetype handed_;
        Version version_;
    };

public:
    // Returns nullptr when the statement finished within the first packet; first then holds the
    // whole result and there is nothing to continue.
    std::unique_ptr<RowCursor> Cursor(const QString& text, const QVariantList& values, qsizetype rows,
                                      ProviderResult& first) override
    {
        useHandle();
        // Taken before the first run, so a commit that lands between the two makes the next fetch
        // report Changed instead of skipping rows by an outdated count.
        const Version before = version();
        first = {};
        int rc = run(text, values, first, 0, rows);
        if (rc == SQLITE_SCHEMA) {
            first = {};
            rc = run(text, values, first, 0, rows);
            if (rc == SQLITE_SCHEMA)
                failSqlite(handle_);
        }
        if (rc != SQLITE_ROW)
            return nullptr;
        return std::make_unique<SteppingCursor>(*this, text, values, first.rows.size(), before);
    }

private:
    // Each public path that runs a statement calls this first, since run and version use handle_
    // as it stands. Reopening the connection can give another handle, and then the cache starts
    // empty.
    void useHandle()
    {
        sqlite3* handle = SqliteHandle(db_);
        if (handle != handle_) {   // statements belong to the handle they were prepared on
            cache_.Clear();
            handle_ = handle;
        }
    }

    // The number is never read. A cursor's weak_ptr watches only its lifetime, which ends with
    // this object.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    QSqlDatabase db_;
    sqlite3* handle_ = nullptr;
    // Declared after db_ and so destroyed before it: the statements are finalized while this
    // object still holds the connection.
    StatementCache<SqliteStatement> cache_;
};

} // namespace

// The connection need not be open yet, as the handle is looked up on first use. A capacity below 1
// counts as 1.
std::unique_ptr<PreparedQueries> SqlitePreparedQueries(const QSqlDatabase& db, qsizetype capacity)
{
    return std::make_unique<SqliteQueries>(db, capacity);
}

} // namespace rid
