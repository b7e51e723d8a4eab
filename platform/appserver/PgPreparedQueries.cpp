#include "PreparedQueries.h"

#include "Exceptions.h"
#include "SqlDialect.h"
#include "SqlText.h"
#include "StatementCache.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <libpq-fe.h>

namespace rid {

namespace {

// Type OIDs of the server's catalogue (pg_type) that are read in binary form.
enum PgType : ::Oid {
    kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
    kFloat4 = 700, kFloat8 = 701, kUnknown = 705, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
    kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700,
};

bool readableInBinary(::Oid oid)
{
    switch (oid) {
    case kBool: case kBytea: case kChar: case kName: case kInt8: case kInt2: case kInt4: case kText: case kOid:
    case kFloat4: case kFloat8: case kUnknown: case kBpchar: case kVarchar: case kDate: case kTimestamp:
    case kTimestampTz: case kNumeric:
        return true;
    default:
        return false;
    }
}

constexpr qint64 kMsecsPerDay = 86400000;
// The server counts date-times from 2000-01-01 (microseconds) and dates in days from it.
constexpr qint64 kEpoch2000Days = 10957;

PGconn* pgHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver declares it under libpq's own struct name.
    if (!handle.isValid()
        || (std::strcmp(handle.typeName(), "PGconn*") != 0 && std::strcmp(handle.typeName(), "pg_conn*") != 0))
        throw EDatabaseError(QStringLiteral("La conexión PostgreSQL no está abierta."));
    PGconn* h = *static_cast<PGconn* const*>(handle.constData());
    if (!h)
        throw EDatabaseError(QStringLiteral("La conexión PostgreSQL no está abierta."));
    return h;
}

QString connectionMessage(PGconn* conn) { return QString::fromUtf8(PQerrorMessage(conn)).trimmed(); }

struct ClearResult {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

QString resultMessage(PGconn* conn, const PGresult* r)
{
    const QString text = r ? QString::fromUtf8(PQresultErrorMessage(r)).trimmed() : QString();
    return text.isEmpty() ? connectionMessage(conn) : text;
}

// The failure of a result as the user reads it (a lock waited out, a statement cut).
EDatabaseError resultFailure(PGconn* conn, const PGresult* r)
{
    const QByteArray state = r ? QByteArray(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : QByteArray();
    return EDatabaseError(PostgresDialect::Message(state, resultMessage(conn, r)));
}

// Whether the connection of the kept statements is still the one they were
// prepared on: after the connection went, nothing is sent to release them.
struct Session {
    PGconn* conn = nullptr;
    bool alive = true;
};

// A statement prepared on the server, released there when it is let go.
class PgStatement {
public:
    PgStatement(std::shared_ptr<Session> session, QByteArray name, bool binary)
        : session_(std::move(session)), name_(std::move(name)), binary_(binary) {}
    PgStatement(PgStatement&& other) noexcept = default;
    PgStatement& operator=(PgStatement&&) = delete;
    ~PgStatement()
    {
        if (session_ && session_->alive && !name_.isEmpty())
            PQclear(PQexec(session_->conn, ("DEALLOCATE " + name_).constData()));
    }
    const QByteArray& Name() const { return name_; }
    // The server no longer has it (a new connection): nothing to release.
    void Forget() { name_.clear(); }
    bool Binary() const { return binary_; }

private:
    std::shared_ptr<Session> session_;
    QByteArray name_;   // generated: rid_<n>
    bool binary_;
};

// The parameters as libpq takes them: text for numbers and text (the server
// gives each the type its place in the statement asks for), bytes for BLOBs.
class Parameters {
public:
    explicit Parameters(const QVariantList& values)
    {
        const auto n = static_cast<size_t>(values.size());
        storage_.resize(n);
        types_.assign(n, 0);
        pointers_.assign(n, nullptr);
        lengths_.assign(n, 0);
        formats_.assign(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const QVariant& v = values[static_cast<qsizetype>(i)];
            if (!v.isValid() || v.isNull()) {
                signature_ += 'n';
                continue;
            }
            switch (v.metaType().id()) {
            case QMetaType::LongLong:
            case QMetaType::Int:
            case QMetaType::Bool:
                storage_[i] = QByteArray::number(v.toLongLong());
                types_[i] = kInt8;
                signature_ += 'i';
                break;
            case QMetaType::Double:
                storage_[i] = QByteArray::number(v.toDouble(), 'g', 17);
                types_[i] = kFloat8;
                signature_ += 'f';
                break;
            case QMetaType::QByteArray:
                storage_[i] = v.toByteArray();
                types_[i] = kBytea;
                formats_[i] = 1;
                signature_ += 'b';
                break;
            default:
                storage_[i] = v.toString().toUtf8();
                signature_ += 't';
                break;
            }
            pointers_[i] = storage_[i].constData();
            lengths_[i] = static_cast<int>(storage_[i].size());
        }
    }
    int Count() const { return static_cast<int>(pointers_.size()); }
    // The kinds of the values, part of a kept statement's key: a statement
    // prepared for a number is not run with a text.
    const QByteArray& Signature() const { return signature_; }
    const ::Oid* Types() const { return types_.data(); }
    const char* const* Values() const { return pointers_.data(); }
    const int* Lengths() const { return lengths_.data(); }
    const int* Formats() const { return formats_.data(); }

private:
    std::vector<QByteArray> storage_;
    std::vector<::Oid> types_;
    std::vector<const char*> pointers_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
    QByteArray signature_;
};

qint16 int16At(const char* p) { return qFromBigEndian<qint16>(p); }
qint32 int32At(const char* p) { return qFromBigEndian<qint32>(p); }
qint64 int64At(const char* p) { return qFromBigEndian<qint64>(p); }

// NUMERIC in the server's binary form: digit count, weight, sign, scale, then
// base-10000 digits.
double numericAt(const char* p, int length)
{
    if (length < 8)
        return 0;
    const int digits = int16At(p), weight = int16At(p + 2);
    const auto sign = static_cast<quint16>(int16At(p + 4));
    if (sign == 0xC000)
        return std::numeric_limits<double>::quiet_NaN();
    double value = 0;
    for (int i = 0; i < digits && 8 + 2 * i + 1 < length; ++i)
        value += int16At(p + 8 + 2 * i) * std::pow(10000.0, weight - i);
    return sign == 0x4000 ? -value : value;
}

// A date-time counted from 2000-01-01 in microseconds, as wall-clock
// milliseconds from 1970; the infinities have no date and read as null.
bool wallMsecs(qint64 micros, qint64* msecs)
{
    if (micros == std::numeric_limits<qint64>::max() || micros == std::numeric_limits<qint64>::min())
        return false;
    const qint64 millis = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
    *msecs = millis + kEpoch2000Days * kMsecsPerDay;
    return true;
}

void addBinary(ResultRows& rows, unsigned oid, const char* p, int length)
{
    switch (oid) {
    case kBool:
        rows.AddInteger(length > 0 && p[0] != 0);
        return;
    case kInt2:
        rows.AddInteger(int16At(p));
        return;
    case kInt4:
        rows.AddInteger(int32At(p));
        return;
    case kOid:
        rows.AddInteger(static_cast<quint32>(int32At(p)));
        return;
    case kInt8:
        rows.AddInteger(int64At(p));
        return;
    case kFloat4: {
        const quint32 bits = qFromBigEndian<quint32>(p);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        rows.AddFloat(f);
        return;
    }
    case kFloat8: {
        const quint64 bits = qFromBigEndian<quint64>(p);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        rows.AddFloat(d);
        return;
    }
    case kNumeric:
        rows.AddFloat(numericAt(p, length));
        return;
    case kTimestamp: {
        qint64 msecs = 0;
        if (wallMsecs(int64At(p), &msecs))
            rows.AddDateTime(msecs);
        else
            rows.AddNull();
        return;
    }
    case kTimestampTz: {
        // An instant: shown, like every date-time, as local wall-clock time.
        qint64 msecs = 0;
        if (!wallMsecs(int64At(p), &msecs)) {
            rows.AddNull();
            return;
        }
        rows.AddValue(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime());
        return;
    }
    case kDate: {
        const qint32 days = int32At(p);
        if (days == std::numeric_limits<qint32>::max() || days == std::numeric_limits<qint32>::min())
            rows.AddNull();
        else
            rows.AddDateTime((days + kEpoch2000Days) * kMsecsPerDay);
        return;
    }
    case kBytea:
        rows.AddBlob(p, length);
        return;
    default:   // texts: UTF-8, the connection's encoding
        rows.AddText(p, length);
        return;
    }
}

// A value in the server's text form, for results with a column of a type not
// read in binary (intervals, identifiers, ...): the known types still get
// their kinds, the others stay text.
void addText(ResultRows& rows, unsigned oid, const char* p, int length)
{
    const QByteArrayView text(p, length);
    switch (oid) {
    case kInt2: case kInt4: case kInt8: case kOid:
        rows.AddInteger(text.toLongLong());
        return;
    case kFloat4: case kFloat8: case kNumeric:
        rows.AddFloat(text.toDouble());
        return;
    case kBool:
        rows.AddInteger(length > 0 && p[0] == 't');
        return;
    case kDate: case kTimestamp: case kTimestampTz: {
        QDateTime d = QDateTime::fromString(QString::fromLatin1(text).replace(u' ', u'T'), Qt::ISODateWithMs);
        if (oid == kTimestampTz)
            d = d.toLocalTime();
        rows.AddValue(d);
        return;
    }
    case kBytea:
        rows.AddValue(QByteArray::fromHex(text.startsWith("\\x") ? text.sliced(2).toByteArray() : text.toByteArray()));
        return;
    default:
        rows.AddText(p, length);
        return;
    }
}

class PgQueries final : public PreparedQueries {
public:
    PgQueries(const QSqlDatabase& db, qsizetype capacity) : db_(db), cache_(capacity) {}
    ~PgQueries() override
    {
        endOpenList();
        // The connection closes next: the server lets its statements go then.
        if (session_)
            session_->alive = false;
    }

    ProviderResult Select(const QString& text, const QVariantList& values) override
    {
        ProviderResult result;
        runKept(text, values, &result);
        return result;
    }

    qint64 Execute(const QString& text, const QVariantList& values) override
    {
        return runKept(text, values, nullptr);
    }

    void Clear() override
    {
        endOpenList();   // the statements are let go on the connection
        cache_.Clear();
    }
    qsizetype Kept() const override { return cache_.Size(); }

private:
    struct OutdatedPlan {};

    // The rows go into result; without one they are dropped. Returns the
    // rows the statement changed.
    qint64 runKept(const QString& text, const QVariantList& values, ProviderResult* result)
    {
        PGconn* conn = connection();
        endOpenList();   // the connection answers one statement at a time
        const Parameters params(values);
        const QString key = text + QChar(0x1f) + QString::fromLatin1(params.Signature());
        try {
            return run(conn, text, key, params, true, result);
        } catch (const OutdatedPlan&) {
            if (result)
                *result = {};
            return run(conn, text, key, params, false, result);
        }
    }

public:
    // The statement sent once and read as the dataset asks for its rows: the
    // server streams them one by one and, its send buffer full, waits while
    // the rest is not wanted. A FETCH from a cursor would first store on the
    // server every row it returns, which costs about half as much again as
    // running the statement; here a whole list costs what the statement costs.
    // The connection serves nothing else meanwhile (the server gives the
    // lists a connection of their own); one list at a time on it.
    std::unique_ptr<RowCursor> Cursor(const QString& text, const QVariantList& values, qsizetype rows,
                                      ProviderResult& first) override
    {
        PGconn* conn = connection();
        endOpenList();   // its dataset reads its list again when it next asks
        if (!planned_) {
            // Said once for the connection, which serves only lists.
            command(conn, kPgListSessionSettings);
            planned_ = true;
        }
        const Parameters params(values);
        const QString key = text + QChar(0x1f) + QString::fromLatin1(params.Signature());
        std::shared_ptr<PgStream> stream;
        for (bool mayReuse : {true, false}) {
            PgStatement* kept = mayReuse ? cache_.Find(key) : nullptr;
            if (!kept) {
                cache_.Remove(key);
                kept = &cache_.Insert(key, prepare(conn, text, params));
            }
            if (!PQsendQueryPrepared(conn, kept->Name().constData(), params.Count(), params.Values(), params.Lengths(),
                                     params.Formats(), kept->Binary() ? 1 : 0))
                throw EDatabaseError(connectionMessage(conn));
            PQsetSingleRowMode(conn);
            stream = std::make_shared<PgStream>(session_, kept->Binary());
            const QByteArray state = stream->Describe(first);
            if (state.isEmpty())
                break;
            // "prepared statement does not exist": the connection was opened again.
            if (state == "26000")
                kept->Forget();
            cache_.Remove(key);
            // "cached plan must not change result type" (the table changed
            // under it), or gone with the connection: prepared again, once.
            if (!mayReuse || (state != "0A000" && state != "26000"))
                throw EDatabaseError(PostgresDialect::Message(state, stream->Failure()));
        }
        if (stream->FetchInto(first.rows, rows) == RowCursor::Outcome::End)
            return nullptr;
        open_ = stream;
        return std::make_unique<StreamHandle>(stream);
    }

private:
    PGconn* connection()
    {
        PGconn* conn = pgHandle(db_);
        if (!session_ || session_->conn != conn) {   // statements belong to the connection they were prepared on
            if (session_)
                session_->alive = false;
            cache_.Clear();
            session_ = std::make_shared<Session>();
            session_->conn = conn;
            planned_ = false;
        }
        return conn;
    }

    void endOpenList()
    {
        if (auto open = open_.lock())
            open->End();
    }

    static void command(PGconn* conn, const char* sql)
    {
        Result r(PQexec(conn, sql));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw resultFailure(conn, r.get());
    }

    // One statement's rows as they arrive in single-row mode, taken a packet
    // at a time.
    class PgStream final : public RowCursor {
    public:
        PgStream(std::shared_ptr<Session> session, bool binary) : session_(std::move(session)), binary_(binary) {}
        ~PgStream() override { End(); }

        // Waits for the first answer: the columns go into `first` (its rows
        // made for them), the row that came with them is kept for FetchInto.
        // Returns the SQLSTATE when the statement failed (Failure says why),
        // everything of it then taken.
        QByteArray Describe(ProviderResult& first)
        {
            PGconn* conn = session_->conn;
            PGresult* r = PQgetResult(conn);
            const ExecStatusType status = PQresultStatus(r);
            if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
                failure_ = resultMessage(conn, r);
                QByteArray state = r ? QByteArray(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : QByteArray();
                PQclear(r);
                drain();
                return state.isEmpty() ? QByteArray("?") : state;
            }
            for (int c = 0; c < PQnfields(r); ++c) {
                first.columns << QString::fromUtf8(PQfname(r, c));
                types_.push_back(PQftype(r, c));
            }
            first.rows = ResultRows(PQnfields(r));
            next_.reset(r);
            return {};
        }
        const QString& Failure() const { return failure_; }

        Outcome FetchInto(ResultRows& into, qsizetype rows) override
        {
            if (ended_)
                return finished_ ? Outcome::End : Outcome::Changed;   // another list took the connection
            if (!session_->alive)
                throw EDatabaseError(QStringLiteral("Se perdió la conexión con la base de datos."));
            PGconn* conn = session_->conn;
            for (qsizetype got = 0; rows < 0 || got < rows;) {
                Result r(next_ ? next_.release() : PQgetResult(conn));
                const ExecStatusType status = PQresultStatus(r.get());
                if (status == PGRES_SINGLE_TUPLE) {
                    appendRows(into, r.get(), types_, binary_);
                    ++got;
                    continue;
                }
                if (status == PGRES_TUPLES_OK) {   // the end: no row of its own, then nothing
                    drain();
                    finished_ = true;
                    return Outcome::End;
                }
                const QByteArray state = r ? QByteArray(PQresultErrorField(r.get(), PG_DIAG_SQLSTATE)) : QByteArray();
                const QString message = resultMessage(conn, r.get());
                drain();
                throw EDatabaseError(PostgresDialect::Message(state, message));
            }
            return Outcome::More;
        }
        bool HoldsServer() const override { return !ended_; }

        // Gives the connection back: what the server still sends is cut
        // short and dropped.
        void End()
        {
            if (ended_)
                return;
            next_.reset();
            // A connection already broken has nothing under way to cut short.
            if (session_->alive && PQstatus(session_->conn) == CONNECTION_OK) {
                if (PGcancel* cancel = PQgetCancel(session_->conn)) {
                    char error[256];
                    PQcancel(cancel, error, sizeof error);
                    PQfreeCancel(cancel);
                }
                while (PGresult* rest = PQgetResult(session_->conn))
                    PQclear(rest);
            }
            ended_ = true;
        }

    private:
        void drain()
        {
            next_.reset();
            while (PGresult* rest = PQgetResult(session_->conn))
                PQclear(rest);
            ended_ = true;
        }

        std::shared_ptr<Session> session_;
        bool binary_;
        std::vector<unsigned> types_;
        Result next_;   // the answer Describe waited for
        QString failure_;
        bool ended_ = false;
        bool finished_ = false;   // every row handed over
    };

    // What the dataset holds: the stream ends with it, or earlier when the
    // connection is wanted for another list.
    class StreamHandle final : public RowCursor {
    public:
        explicit StreamHandle(std::shared_ptr<PgStream> stream) : stream_(std::move(stream)) {}
        Outcome FetchInto(ResultRows& into, qsizetype rows) override { return stream_->FetchInto(into, rows); }
        bool HoldsServer() const override { return stream_->HoldsServer(); }

    private:
        std::shared_ptr<PgStream> stream_;
    };

    std::weak_ptr<PgStream> open_;
    bool planned_ = false;   // the session's planner settings for lists were given

    PgStatement prepare(PGconn* conn, const QString& text, const Parameters& params)
    {
        QByteArray name = "rid_" + QByteArray::number(++prepared_);
        const QByteArray sql = NumberedPlaceholders(text).toUtf8();
        Result r(PQprepare(conn, name.constData(), sql.constData(), params.Count(), params.Types()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw resultFailure(conn, r.get());
        // Binary results when every column is of a type read that way.
        Result d(PQdescribePrepared(conn, name.constData()));
        if (PQresultStatus(d.get()) != PGRES_COMMAND_OK) {
            PgStatement dropped(session_, std::move(name), false);
            throw resultFailure(conn, d.get());
        }
        bool binary = true;
        for (int i = 0; i < PQnfields(d.get()); ++i)
            binary = binary && readableInBinary(PQftype(d.get(), i));
        return PgStatement(session_, std::move(name), binary);
    }

    qint64 run(PGconn* conn, const QString& text, const QString& key, const Parameters& params, bool mayReuse,
               ProviderResult* result)
    {
        PgStatement* kept = mayReuse ? cache_.Find(key) : nullptr;
        std::optional<PgStatement> fresh;
        if (!kept) {
            cache_.Remove(key);
            fresh.emplace(prepare(conn, text, params));
        }
        const PgStatement& st = kept ? *kept : *fresh;
        // Row by row: the rows go into the compact store as they arrive, and
        // the whole result is never held twice.
        if (!PQsendQueryPrepared(conn, st.Name().constData(), params.Count(), params.Values(), params.Lengths(),
                                 params.Formats(), st.Binary() ? 1 : 0))
            throw EDatabaseError(connectionMessage(conn));
        if (result)
            PQsetSingleRowMode(conn);
        // Whatever happens below, every result is taken before returning, so
        // that the connection is free for the next statement.
        struct Drain {
            PGconn* conn;
            ~Drain()
            {
                while (PGresult* rest = PQgetResult(conn))
                    PQclear(rest);
            }
        } drain{conn};

        qint64 changed = 0;
        std::vector<unsigned> types;
        bool described = false;
        QString failure;
        QByteArray state;
        while (PGresult* next = PQgetResult(conn)) {
            const Result r(next);
            const ExecStatusType status = PQresultStatus(next);
            if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                if (failure.isEmpty()) {
                    failure = resultMessage(conn, next);
                    state = PQresultErrorField(next, PG_DIAG_SQLSTATE);
                }
                continue;
            }
            if (!failure.isEmpty())
                continue;
            if (!result) {
                changed += QByteArray(PQcmdTuples(next)).toLongLong();
                continue;
            }
            if (!described) {
                described = true;
                const int n = PQnfields(next);
                types.resize(static_cast<size_t>(n));
                for (int c = 0; c < n; ++c) {
                    result->columns << QString::fromUtf8(PQfname(next, c));
                    types[static_cast<size_t>(c)] = PQftype(next, c);
                }
                result->rows = ResultRows(n);
            }
            appendRows(result->rows, next, types, st.Binary());
        }
        if (!failure.isEmpty()) {
            if (kept) {
                // "prepared statement does not exist": the connection was opened again.
                if (state == "26000")
                    kept->Forget();
                cache_.Remove(key);
                // "cached plan must not change result type": the table changed under it.
                if (state == "0A000" || state == "26000")
                    throw OutdatedPlan{};
            }
            throw EDatabaseError(PostgresDialect::Message(state, failure));
        }
        if (fresh)
            cache_.Insert(key, std::move(*fresh));
        return changed;
    }

    static void appendRows(ResultRows& rows, const PGresult* res, const std::vector<unsigned>& types, bool binary)
    {
        const int n = static_cast<int>(types.size()), count = PQntuples(res);
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < n; ++c) {
                if (PQgetisnull(res, i, c)) {
                    rows.AddNull();
                    continue;
                }
                const char* p = PQgetvalue(res, i, c);
                const int length = PQgetlength(res, i, c);
                if (binary)
                    addBinary(rows, types[static_cast<size_t>(c)], p, length);
                else
                    addText(rows, types[static_cast<size_t>(c)], p, length);
            }
        }
    }

    QSqlDatabase db_;
    std::shared_ptr<Session> session_;
    quint64 prepared_ = 0;
    StatementCache<PgStatement> cache_;
};

} // namespace

std::unique_ptr<PreparedQueries> PgPreparedQueries(const QSqlDatabase& db, qsizetype capacity)
{
    return std::make_unique<PgQueries>(db, capacity);
}

} // namespace rid
