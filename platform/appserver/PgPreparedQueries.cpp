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
        if (auto open = open_.lock())
            open->End(false);
        // The connection closes next: the server lets its statements go then.
        if (session_)
            session_->alive = false;
    }

    ProviderResult Select(const QString& text, const QVariantList& values) override
    {
        PGconn* conn = pgHandle(db_);
        if (!session_ || session_->conn != conn) {   // statements belong to the connection they were prepared on
            if (session_)
                session_->alive = false;
            cache_.Clear();
            session_ = std::make_shared<Session>();
            session_->conn = conn;
        }
        const Parameters params(values);
        const QString key = text + QChar(0x1f) + QString::fromLatin1(params.Signature());
        try {
            return run(conn, text, key, params, true);
        } catch (const OutdatedPlan&) {
            return run(conn, text, key, params, false);
        }
    }

    void Clear() override { cache_.Clear(); }
    qsizetype Kept() const override { return cache_.Size(); }

    // A cursor declared in a transaction of its own: the planner picks a plan
    // that gives its first rows soon, and the rows come a packet at a time.
    // The connection must serve nothing else meanwhile (the server gives the
    // list cursors a connection of their own); one cursor at a time on it.
    std::unique_ptr<RowCursor> Cursor(const QString& text, const QVariantList& values, qsizetype rows,
                                      ProviderResult& first) override
    {
        PGconn* conn = pgHandle(db_);
        if (!session_ || session_->conn != conn) {
            if (session_)
                session_->alive = false;
            cache_.Clear();
            session_ = std::make_shared<Session>();
            session_->conn = conn;
        }
        if (auto open = open_.lock())
            open->End(/*commit=*/false);   // its dataset reads its list again when it next asks
        const Parameters params(values);
        command(conn, "BEGIN");
        auto cursor = std::make_shared<PgCursor>(session_, "rid_list_" + QByteArray::number(++prepared_));
        try {
            const QByteArray declare = "DECLARE " + cursor->Name() + " NO SCROLL CURSOR FOR "
                                       + NumberedPlaceholders(text).toUtf8();
            Result r(PQexecParams(conn, declare.constData(), params.Count(), params.Types(), params.Values(),
                                  params.Lengths(), params.Formats(), 0));
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
                throw resultFailure(conn, r.get());
            Result d(PQdescribePortal(conn, cursor->Name().constData()));
            if (PQresultStatus(d.get()) != PGRES_COMMAND_OK)
                throw resultFailure(conn, d.get());
            std::vector<unsigned> types;
            bool binary = true;
            for (int c = 0; c < PQnfields(d.get()); ++c) {
                first.columns << QString::fromUtf8(PQfname(d.get(), c));
                types.push_back(PQftype(d.get(), c));
                binary = binary && readableInBinary(types.back());
            }
            first.rows = ResultRows(PQnfields(d.get()));
            cursor->Described(std::move(types), binary);
        } catch (const EDatabaseError&) {
            cursor->End(false);
            throw;
        }
        if (cursor->FetchInto(first.rows, rows) == RowCursor::Outcome::End)
            return nullptr;
        open_ = cursor;
        return std::make_unique<CursorHandle>(cursor);
    }

private:
    static void command(PGconn* conn, const char* sql)
    {
        Result r(PQexec(conn, sql));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw resultFailure(conn, r.get());
    }

    class PgCursor final : public RowCursor {
    public:
        PgCursor(std::shared_ptr<Session> session, QByteArray name) : session_(std::move(session)), name_(std::move(name)) {}
        ~PgCursor() override { End(false); }
        const QByteArray& Name() const { return name_; }
        void Described(std::vector<unsigned> types, bool binary)
        {
            types_ = std::move(types);
            binary_ = binary;
        }

        Outcome FetchInto(ResultRows& into, qsizetype rows) override
        {
            if (ended_)
                return Outcome::Changed;   // another list took the connection, or it was opened again
            if (!session_->alive)
                throw EDatabaseError(QStringLiteral("Se perdió la conexión con la base de datos."));
            PGconn* conn = session_->conn;
            const QByteArray fetch = rows < 0 ? "FETCH ALL FROM " + name_
                                              : "FETCH FORWARD " + QByteArray::number(rows) + " FROM " + name_;
            // Row by row: a long rest never sits whole in libpq beside the compact store.
            if (!PQsendQueryParams(conn, fetch.constData(), 0, nullptr, nullptr, nullptr, nullptr, binary_ ? 1 : 0))
                fail(EDatabaseError(connectionMessage(conn)));
            PQsetSingleRowMode(conn);
            qsizetype got = 0;
            QString failure;
            QByteArray state;
            while (PGresult* next = PQgetResult(conn)) {
                const Result r(next);
                const ExecStatusType status = PQresultStatus(next);
                if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
                    if (failure.isEmpty()) {
                        failure = resultMessage(conn, next);
                        state = PQresultErrorField(next, PG_DIAG_SQLSTATE);
                    }
                    continue;
                }
                if (failure.isEmpty()) {
                    appendRows(into, next, types_, binary_);
                    got += PQntuples(next);
                }
            }
            if (!failure.isEmpty())
                fail(EDatabaseError(PostgresDialect::Message(state, failure)));
            if (rows >= 0 && got == rows)
                return Outcome::More;
            End(/*commit=*/true);
            return Outcome::End;
        }
        bool HoldsServer() const override { return !ended_; }

        // Ends the cursor's transaction (its read snapshot and locks go with it).
        void End(bool commit)
        {
            if (ended_)
                return;
            ended_ = true;
            if (session_->alive)
                PQclear(PQexec(session_->conn, commit ? "COMMIT" : "ROLLBACK"));
        }

    private:
        [[noreturn]] void fail(const EDatabaseError& e)
        {
            End(false);
            throw e;
        }

        std::shared_ptr<Session> session_;
        QByteArray name_;
        std::vector<unsigned> types_;
        bool binary_ = false;
        bool ended_ = false;
    };

    // What the dataset holds: the cursor ends with it, or earlier when the
    // connection is wanted for another list.
    class CursorHandle final : public RowCursor {
    public:
        explicit CursorHandle(std::shared_ptr<PgCursor> cursor) : cursor_(std::move(cursor)) {}
        Outcome FetchInto(ResultRows& into, qsizetype rows) override { return cursor_->FetchInto(into, rows); }
        bool HoldsServer() const override { return cursor_->HoldsServer(); }

    private:
        std::shared_ptr<PgCursor> cursor_;
    };

    std::weak_ptr<PgCursor> open_;

    struct OutdatedPlan {};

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

    ProviderResult run(PGconn* conn, const QString& text, const QString& key, const Parameters& params, bool mayReuse)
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

        ProviderResult result;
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
            if (!described) {
                described = true;
                const int n = PQnfields(next);
                types.resize(static_cast<size_t>(n));
                for (int c = 0; c < n; ++c) {
                    result.columns << QString::fromUtf8(PQfname(next, c));
                    types[static_cast<size_t>(c)] = PQftype(next, c);
                }
                result.rows = ResultRows(n);
            }
            appendRows(result.rows, next, types, st.Binary());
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
        return result;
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
