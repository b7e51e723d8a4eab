// Decision latency through the review screen's buttons with the dialogs
// answered beforehand, on SQLite and PostgreSQL, on loopback peers: the
// reference integration server, aiosmtpd (STARTTLS and login, or plain) and
// PAM through pam_wrapper. Each figure is the median of the runs.
//
//   build/bench/decision/decision_bench [--runs N] [--base-history M] [--history N] [--calls]
//
// Every decision is measured beside its floor, taken in the same run between
// the decisions: the same statements straight to the engine (sqlite3 or
// libpq, kept prepared) in one transaction, one HTTP call to the same
// integration server and one mail to the same SMTP sink, with the same
// clients. The figures come with M earlier decided requests around the ones
// decided (default 1,000); with --history N the same decisions are measured
// amid N of them too, in rounds that alternate with the first's in the same
// run, and printed beside the first, with the rows the database read per
// decision. Each engine's durability is printed with its
// figures: a cluster without fsync makes every commit cheaper than a site's.
// A missed target is printed as "target missed"; the program ends 0 then,
// and 1 only when a decision itself failed.
//
// Statements and round trips are counted on the module's own connection, as
// the engine sees them: SQLite's statements as they start (its trace), and on
// PostgreSQL the protocol messages libpq sends (its trace): one round trip per
// Sync or simple query, one statement per Bind or simple query. With --calls
// the module's calls to its server during the last decision of each kind are
// printed, counted by kind, with the time spent in them.
//
// Parts of a decision: the data (from the press to the confirmation of the
// decision's transaction: the approval's and the rejection's alike), the
// integration server (the approval's load and the removal of the applicant's
// copy, both as the completion calls them), the mail (the SMTP conversation
// with its look-ups), the save (from the mail on: the outcome, the new state,
// the request read again) and the rest (the completion's own records between
// them).
#include "DecisionEnv.h"

#include "DNmTeben.h"
#include "DNmTebenCompletar.h"
#include "EmployeeCode.h"
#include "EnvironmentSettings.h"
#include "IdMessage.h"
#include "IdSMTP.h"
#include "IdSSLOpenSSL.h"
#include "Mtomclientlibrary.h"
#include "PamWrapper.h"
#include "QtSqlAppServer.h"
#include "PreparedQueries.h"
#include "SmtpSettings.h"
#include "UNmTeben.h"
#include "TestProgram.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace ride2e {
namespace {

int gRuns = 25;
int gBaseHistory = 1000;
int gHistory = 0;
bool gCalls = false;
// The requests decided by the screen, those decided raw for the floor, and
// the history's cases below and above them.
constexpr int kFirstCase = 5000001;
constexpr int kFloorCase = 5010001;
constexpr int kHistoryBelow = 100001;
constexpr int kHistoryAbove = 6000001;
constexpr double kTargetFloor = 1.3;
constexpr double kTargetHistory = 1.1;

struct Figures {
    QVector<double> total, data, integration, mail, post, rest, floor, floorStatements, rows, calls, statements, roundTrips, commits;
    QStringList lastCalls;   // of the last decision, in order
    QMap<QString, double> lastCallMs;   // and the milliseconds of each kind
};

double Ms(const QElapsedTimer& clock) { return clock.nsecsElapsed() / 1e6; }

// Milliseconds of one decision's parts, from the server calls it makes and
// the completion's outside steps.
class Timeline {
public:
    Timeline(RecordingServer& server, TDtmNmTebenCompletar& completion)
        : server_(server), completion_(completion), previous_(server.onCall)
    {
        clock_.start();
        server.onCall = [this](const QString& what, bool begin) {
            if (!begin && what == QLatin1String("DBManageTransaction 1") && dataEnd_ == 0)
                dataEnd_ = Ms(clock_);
            if (!begin && what == QLatin1String("DBManageTransaction 1"))
                ++commits_;
            if (begin) {
                calls_ << what;
                callStart_ = Ms(clock_);
            } else {
                callMs_[what] += Ms(clock_) - callStart_;
            }
            if (previous_)
                previous_(what, begin);
        };
        completion.Observador = [this](TPasoExterno step, bool begin) {
            const double now = Ms(clock_);
            if (begin) {
                stepStart_ = now;
                return;
            }
            // Steps do not nest: each adds what it took since it began.
            if (step == TPasoExterno::Correo) {
                mail_ += now - stepStart_;
                mailEnd_ = now;
            } else {
                integration_ += now - stepStart_;
            }
        };
    }
    ~Timeline()
    {
        server_.onCall = previous_;
        completion_.Observador = nullptr;
    }
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    double Now() const { return Ms(clock_); }
    void Add(Figures& f, double start, double end) const
    {
        f.total << end - start;
        f.data << dataEnd_ - start;
        f.integration << integration_;
        f.mail << mail_;
        f.post << end - mailEnd_;
        f.rest << (end - start) - (dataEnd_ - start) - integration_ - mail_ - (end - mailEnd_);
        f.calls << calls_.size();
        f.commits << commits_;
        f.lastCalls = calls_;
        f.lastCallMs = callMs_;
    }

private:
    RecordingServer& server_;
    TDtmNmTebenCompletar& completion_;
    std::function<void(const QString&, bool)> previous_;
    QElapsedTimer clock_;
    double dataEnd_ = 0, integration_ = 0, mail_ = 0, mailEnd_ = 0, stepStart_ = 0;
    int commits_ = 0;
    QStringList calls_;
    double callStart_ = 0;   // server calls do not nest
    QMap<QString, double> callMs_;
};

[[noreturn]] void Fail(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

// The engine straight: statements with '?' marks, each prepared once and
// kept, values as text (the engine gives each the type its place asks for).
class RawEngine {
public:
    virtual ~RawEngine() = default;
    virtual void Run(const QString& sql, const QVariantList& values) = 0;
    virtual QString ForUpdate() const { return {}; }
    virtual void Begin() = 0;
    virtual void Commit() { Run(QStringLiteral("COMMIT"), {}); }
    // What the engine read since the last call (its own measure, see Reads()).
    virtual double Reads() = 0;
    // The statements run (one round trip each on a wire), Begin and Commit included.
    int statements = 0;
};

QByteArray TextOf(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8();
    if (v.metaType().id() == QMetaType::Double)
        return QByteArray::number(v.toDouble(), 'g', 17);
    return v.toString().toUtf8();
}

// The VM steps of every statement kept on a connection since the last call:
// what SQLite offers for the work of its statements (it counts no rows read).
double SqliteSteps(sqlite3* db)
{
    double steps = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
        steps += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
    return steps;
}

class RawSqlite final : public RawEngine {
public:
    explicit RawSqlite(const QString& file)
    {
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            Fail(QStringLiteral("sqlite3_open: ") + QString::fromUtf8(sqlite3_errmsg(db_)));
        sqlite3_busy_timeout(db_, 10000);
    }
    ~RawSqlite() override
    {
        for (auto& [text, st] : kept_)
            sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    void Begin() override { Run(QStringLiteral("BEGIN IMMEDIATE"), {}); }
    void Run(const QString& sql, const QVariantList& values) override
    {
        ++statements;
        sqlite3_stmt*& st = kept_[sql.toStdString()];
        if (!st && sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            Fail(sql + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db_)));
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            if (v.metaType().id() == QMetaType::Int || v.metaType().id() == QMetaType::LongLong)
                sqlite3_bind_int64(st, i + 1, v.toLongLong());
            else if (v.metaType().id() == QMetaType::Double)
                sqlite3_bind_double(st, i + 1, v.toDouble());
            else
                sqlite3_bind_text(st, i + 1, TextOf(v).constData(), -1, SQLITE_TRANSIENT);
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE)
            Fail(sql + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db_)));
    }
    double Reads() override { return SqliteSteps(db_); }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> kept_;
};

class RawPostgres final : public RawEngine {
public:
    explicit RawPostgres(const rid::ConnectionSettings& s)
    {
        const QStringList hostPort = s.hostPort.split(u':');
        const QByteArray host = hostPort.value(0).toUtf8(), port = hostPort.value(1).toUtf8(),
                         name = s.database.toUtf8(), user = s.user.toUtf8(), password = s.password.toUtf8();
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char* values[] = {host.constData(), port.constData(), name.constData(), user.constData(),
                                password.constData(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn_) != CONNECTION_OK)
            Fail(QStringLiteral("libpq: ") + QString::fromUtf8(PQerrorMessage(conn_)));
    }
    ~RawPostgres() override { PQfinish(conn_); }
    QString ForUpdate() const override { return QStringLiteral(" FOR UPDATE"); }
    void Begin() override { Run(QStringLiteral("BEGIN"), {}); }
    void Run(const QString& sql, const QVariantList& values) override
    {
        ++statements;
        std::string& name = kept_[sql.toStdString()];
        if (name.empty()) {
            name = "floor_" + std::to_string(kept_.size());
            QString numbered;
            int n = 0;
            for (const QChar c : sql)
                numbered += c == u'?' ? QStringLiteral("$%1").arg(++n) : QString(c);
            PGresult* r = PQprepare(conn_, name.c_str(), numbered.toUtf8().constData(), 0, nullptr);
            check(r, sql);
        }
        std::vector<QByteArray> texts;
        std::vector<const char*> pointers;
        for (const QVariant& v : values)
            texts.push_back(TextOf(v));
        for (const QByteArray& t : texts)
            pointers.push_back(t.constData());
        check(PQexecPrepared(conn_, name.c_str(), int(pointers.size()), pointers.data(), nullptr, nullptr, 0), sql);
    }
    // The rows the server's tables gave (sequential and index fetches) since
    // the last call, all sessions together: the caller keeps the others idle.
    double Reads() override
    {
        PGresult* r = PQexec(conn_, "SELECT COALESCE(SUM(seq_tup_read + COALESCE(idx_tup_fetch, 0)), 0)"
                                    " FROM pg_stat_user_tables");
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            Fail(QString::fromUtf8(PQerrorMessage(conn_)));
        const double now = QByteArray(PQgetvalue(r, 0, 0)).toDouble();
        PQclear(r);
        const double read = now - last_;
        last_ = now;
        return read;
    }
    // The statistics of this session reach the others when it next goes idle.
    void Flush() { PQclear(PQexec(conn_, "SELECT pg_stat_force_next_flush()")); }

private:
    void check(PGresult* r, const QString& sql)
    {
        const ExecStatusType status = PQresultStatus(r);
        const QString error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            Fail(sql + QStringLiteral(": ") + error);
    }
    PGconn* conn_ = nullptr;
    std::map<std::string, std::string> kept_;
    double last_ = 0;
};

// What a floor decision needs of its request.
struct FloorCase {
    int caseNo = 0;
    int rmt = 0;
    Request request;
};

class Floor {
public:
    Floor(DecisionEnv& env, bool smtpTls) : env_(env), smtpTls_(smtpTls)
    {
        const rid::ConnectionSettings& s = env.Settings();
        if (s.engine == QLatin1String("postgresql"))
            engine_ = std::make_unique<RawPostgres>(s);
        else
            engine_ = std::make_unique<RawSqlite>(s.database);
        document_ = env.Document(1002);
        const auto box = env.Rows(QStringLiteral("SELECT BOX_MAIL FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL = :P_E"),
                                  {rid::ProviderParam{QStringLiteral("P_E"), rid::TFieldType::ftFloat,
                                                      env.Req(1002).employee}});
        recipient_ = box.value(0).value(0).toString().trimmed();
    }

    FloorCase Case(int caseNo) const
    {
        FloorCase c;
        c.caseNo = caseNo;
        c.request = env_.Req(caseNo);
        c.rmt = env_.Rows(QStringLiteral("SELECT RMT_TEBE FROM NM_TEBEN WHERE COD_EMPR = 1 AND CAS_CONT = :P_C"),
                          {rid::ProviderParam{QStringLiteral("P_C"), rid::TFieldType::ftInteger, caseNo}})
                    .value(0)
                    .value(0)
                    .toInt();
        return c;
    }

    RawEngine& Engine() { return *engine_; }

    // One decision at its floor; milliseconds.
    double Decide(const FloorCase& c, bool approval)
    {
        const QDateTime now = QDateTime::currentDateTime();
        const QString user = QStringLiteral("RRHH01");
        const Request& r = c.request;
        const QVariant empr = 1, caso = c.caseNo;
        QElapsedTimer clock;
        clock.start();
        RawEngine& db = *engine_;
        db.Begin();
        db.Run(QStringLiteral("SELECT EST_SOLI FROM NM_TEBEN WHERE COD_EMPR = ? AND RMT_TEBE = ?") + db.ForUpdate(),
               {empr, c.rmt});
        db.Run(QStringLiteral("SELECT TIP_DECI, IND_DOCU, IND_CORR, NUM_INTE FROM NM_TEDEC"
                              " WHERE COD_EMPR = ? AND CAS_CONT = ?"),
               {empr, caso});
        const int step = approval ? 2 : 3;
        if (approval) {
            db.Run(QStringLiteral("SELECT IND_INAC FROM NM_BENSF WHERE COD_EMPR = ? AND NRO_CONT = ? AND COD_EMPL = ?"
                                  " AND COD_FAMI = ?")
                       + db.ForUpdate(),
                   {empr, r.nroCont, r.employee, r.family});
            db.Run(QStringLiteral("UPDATE NM_BENSF SET ACT_USUA = ?, ACT_HORA = ?, ACT_ESTA = 'M', IND_INAC = 'A'"
                                  " WHERE COD_EMPR = ? AND COD_EMPL = ? AND NRO_CONT = ? AND COD_FAMI = ?"),
                   {user, now, empr, r.employee, r.nroCont, r.family});
            db.Run(QStringLiteral("UPDATE BI_FAMIL SET ACT_USUA = ?, ACT_HORA = ?, ACT_ESTA = 'M', LOC_FAMI = 3,"
                                  " CAS_CONT = ? WHERE COD_EMPR = ? AND COD_EMPL = ? AND COD_FAMI = ?"),
                   {user, now, caso, empr, r.employee, r.family});
        } else {
            db.Run(QStringLiteral("UPDATE NM_TEBEN SET ACT_USUA = ?, ACT_HORA = ?, ACT_ESTA = 'M', OBS_ERVA = ?"
                                  " WHERE COD_EMPR = ? AND RMT_TEBE = ?"),
                   {user, now, QStringLiteral("Documento ilegible"), empr, c.rmt});
        }
        db.Run(QStringLiteral("INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT,"
                              " PAD_CONT, COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)"
                              " VALUES (?, ?, 'A', ?, ?, ?, ?, 800, ?, 79100200, ?, ?, ?)"),
               {user, now, empr, caso, step, step, step, r.employee, now, step});
        db.Run(QStringLiteral("INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI,"
                              " IND_DOCU, IND_CORR) VALUES (?, ?, 'A', ?, ?, ?, 'S', 'E')"),
               {user, now, empr, caso, approval ? QStringLiteral("A") : QStringLiteral("R")});
        db.Run(QStringLiteral("UPDATE NM_TEDEC SET ACT_USUA = ?, ACT_HORA = ?, ACT_ESTA = 'M', IND_CORR = 'S',"
                              " NUM_INTE = 1, FEC_CORR = ? WHERE COD_EMPR = ? AND CAS_CONT = ?"),
               {user, now, now, empr, caso});
        db.Run(QStringLiteral("INSERT INTO NM_TENOT (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, NUM_INTE,"
                              " TIP_DECI, IND_CORR) VALUES (?, ?, 'A', ?, ?, 1, ?, 'S')"),
               {user, now, empr, caso, approval ? QStringLiteral("A") : QStringLiteral("R")});
        db.Run(QStringLiteral("UPDATE NM_TEBEN SET ACT_USUA = ?, ACT_HORA = ?, ACT_ESTA = 'M', EST_SOLI = ?"
                              " WHERE COD_EMPR = ? AND RMT_TEBE = ? AND EST_SOLI = 'T'"),
               {user, now, approval ? QStringLiteral("A") : QStringLiteral("R"), empr, c.rmt});
        db.Commit();

        // One HTTP call: the approval's load, or the rejection's removal.
        THTTPrioClientObject client;
        TRequestContext& context = client.RequestContext;
        context.CompanyCode = 1;
        context.EmployeeCode = rid::integration::EmployeeCode(r.employee);
        context.RecordNumber = c.caseNo;
        context.ProgramCode = QStringLiteral("ZNmBensf");
        context.FlowCode = 800;
        context.CaseNumber = c.caseNo;
        context.WindowsUser = kWindowsUser;
        context.WindowsPassword = kWindowsPassword;
        if (approval) {
            client.LoadInIntegrationServer(document_, env_.Integration().Url());
            if (client.LoadStatus != 0)
                Fail(QStringLiteral("floor: the document was not loaded: ") + client.LoadMessage);
        } else {
            client.DeleteFileByKey(env_.Integration().Url());
        }

        // One mail, as the module's client holds the conversation.
        TIdSMTP smtp;
        TIdSSLIOHandlerSocketOpenSSL ssl;
        smtp.Host = env_.Smtp().Host();
        smtp.Port = env_.Smtp().Port();
        smtp.Username = QStringLiteral("rrhh01@demo.local");
        smtp.Password = QStringLiteral("demo-buzon-01");
        ssl.SSLOptions.Mode = TIdSSLMode::sslmClient;
        if (smtpTls_)
            smtp.IOHandler = &ssl;
        LoadedSmtpSettings::Current().ApplyTo(smtp, ssl);
        TIdMessage message;
        message.Subject = QStringLiteral("Solicitud Ratificación");
        message.From.Address = smtp.Username;
        message.From.Name = QStringLiteral("ROSA HELENA HERRERA");
        message.Recipients.SetEMailAddresses(recipient_);
        message.Body = QStringLiteral("Su solicitud %1 fue decidida.").arg(c.caseNo);
        smtp.Connect();
        smtp.Send(message);
        smtp.Disconnect();
        return Ms(clock);
    }

private:
    DecisionEnv& env_;
    bool smtpTls_;
    std::unique_ptr<RawEngine> engine_;
    QByteArray document_;
    QString recipient_;
};

// The work the module's database did for one decision: rows read on
// PostgreSQL, VM steps on SQLite; the floor's connection and the test's own
// are kept out of the window.
class ReadMeter {
public:
    ReadMeter(DecisionEnv& env, Floor& floor) : env_(env), floor_(floor)
    {
        postgres_ = env.Settings().engine == QLatin1String("postgresql");
        auto* real = dynamic_cast<rid::QtSqlAppServer*>(&env.Server().Real());
        if (!real)
            Fail(QStringLiteral("the module's server is not the Qt SQL one"));
        module_ = real;
    }
    void Start()
    {
        if (!postgres_) {
            SqliteSteps(rid::SqliteHandle(module_->Database()));
            return;
        }
        flushModule();
        env_.Rows(QStringLiteral("SELECT pg_stat_force_next_flush()"), {});
        static_cast<RawPostgres&>(floor_.Engine()).Flush();
        floor_.Engine().Reads();
    }
    double Stop()
    {
        if (!postgres_)
            return SqliteSteps(rid::SqliteHandle(module_->Database()));
        flushModule();
        return floor_.Engine().Reads();
    }

private:
    void flushModule()
    {
        env_.Server().Real().Fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT pg_stat_force_next_flush()"),
                                   {});
    }
    DecisionEnv& env_;
    Floor& floor_;
    rid::QtSqlAppServer* module_ = nullptr;
    bool postgres_ = false;
};

// What the module's connection sends to its engine during a decision:
// statements, and round trips where there is a wire.
class WireMeter {
public:
    struct Count {
        double statements = 0, roundTrips = 0;
    };
    explicit WireMeter(DecisionEnv& env)
    {
        auto* real = dynamic_cast<rid::QtSqlAppServer*>(&env.Server().Real());
        if (!real)
            Fail(QStringLiteral("the module's server is not the Qt SQL one"));
        module_ = real;
        postgres_ = env.Settings().engine == QLatin1String("postgresql");
    }
    void Start()
    {
        count_ = {};
        if (!postgres_) {
            sqlite3_trace_v2(rid::SqliteHandle(module_->Database()), SQLITE_TRACE_STMT, &WireMeter::onStatement, this);
            return;
        }
        trace_ = open_memstream(&buffer_, &size_);
        PQtrace(pg(), trace_);
        PQsetTraceFlags(pg(), PQTRACE_SUPPRESS_TIMESTAMPS);
    }
    Count Stop()
    {
        if (!postgres_) {
            sqlite3_trace_v2(rid::SqliteHandle(module_->Database()), 0, nullptr, nullptr);
            return count_;
        }
        PQuntrace(pg());
        std::fclose(trace_);
        // One message a line: direction, length, type, contents.
        for (const QByteArray& line : QByteArray(buffer_, qsizetype(size_)).split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 3 || fields[0] != "F")
                continue;
            if (fields[2] == "Query") {
                ++count_.statements;
                ++count_.roundTrips;
            } else if (fields[2] == "Bind") {
                ++count_.statements;
            } else if (fields[2] == "Sync") {
                ++count_.roundTrips;
            }
        }
        std::free(buffer_);
        buffer_ = nullptr;
        size_ = 0;
        return count_;
    }

private:
    static int onStatement(unsigned, void* self, void*, void* text)
    {
        // Triggers' programs are reported as they start too, as comments.
        if (std::strncmp(static_cast<const char*>(text), "--", 2) != 0) {
            ++static_cast<WireMeter*>(self)->count_.statements;
            ++static_cast<WireMeter*>(self)->count_.roundTrips;
        }
        return 0;
    }
    PGconn* pg() const
    {
        const QVariant handle = module_->Database().driver()->handle();
        if (std::strcmp(handle.typeName(), "PGconn*") != 0 && std::strcmp(handle.typeName(), "pg_conn*") != 0)
            Fail(QStringLiteral("the module's connection is not a libpq one"));
        return *static_cast<PGconn* const*>(handle.constData());
    }
    rid::QtSqlAppServer* module_ = nullptr;
    bool postgres_ = false;
    Count count_;
    FILE* trace_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

// What makes a commit durable on the engine the figures were taken on.
QString Durability(DecisionEnv& env)
{
    const auto value = [&](const char* sql) {
        return env.Rows(QString::fromLatin1(sql), {}).value(0).value(0).toString();
    };
    if (env.Settings().engine == QLatin1String("postgresql")) {
        const QString fsync = value("SHOW fsync"), commit = value("SHOW synchronous_commit"),
                      pages = value("SHOW full_page_writes");
        QString text = QStringLiteral("fsync %1, synchronous_commit %2, full_page_writes %3").arg(fsync, commit, pages);
        if (fsync != QLatin1String("on") || commit == QLatin1String("off"))
            text += QStringLiteral(": el clúster NO es durable; cada confirmación cuesta menos que en un sitio");
        return text;
    }
    auto* real = dynamic_cast<rid::QtSqlAppServer*>(&env.Server().Real());
    sqlite3* db = rid::SqliteHandle(real->Database());
    QString text;
    for (const char* pragma : {"journal_mode", "synchronous"}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, (QByteArray("PRAGMA ") + pragma).constData(), -1, &st, nullptr);
        if (st && sqlite3_step(st) == SQLITE_ROW)
            text += QStringLiteral("%1%2 %3").arg(text.isEmpty() ? QString() : QStringLiteral(", "),
                                                  QString::fromLatin1(pragma),
                                                  QString::fromUtf8(reinterpret_cast<const char*>(
                                                      sqlite3_column_text(st, 0))));
        sqlite3_finalize(st);
    }
    return text + QStringLiteral(" (synchronous 2: cada confirmación espera al disco)");
}

struct Decisions {
    Figures approvals, rejections;
    double historySeconds = 0;
    QString durability;
};

// One history's database and peers. The module is loaded on it for each
// round and unloaded after, so that the rounds of two histories interleave in
// one run and the machine's load weighs on both alike.
class HistoryBench {
public:
    HistoryBench(const QString& engine, bool smtpTls, int history) : smtpTls_(smtpTls), env_(options(engine, smtpTls))
    {
        // Requests of the same kind (ratification of an existing beneficiary):
        // per round one to warm up and accept the password, one per decision,
        // and as many for the floor; amid the history, as a site's list has them.
        QElapsedTimer built;
        built.start();
        env_.AddHistory(kHistoryBelow, history / 2);
        for (int i = 0; i < 3 * gRuns; ++i)
            env_.CloneRequest(1002, kFirstCase + i);
        for (int i = 0; i < 2 * gRuns; ++i)
            env_.CloneRequest(1002, kFloorCase + i);
        env_.AddHistory(kHistoryAbove, history - history / 2);
        d_.historySeconds = Ms(built) / 1000;
    }

    // Round i: an approval and a rejection through the module, each beside its floor.
    void Round(int i)
    {
        env_.Load(user_, company_);
        Floor floor(env_, smtpTls_);
        ReadMeter meter(env_, floor);
        WireMeter wire(env_);
        if (d_.durability.isEmpty())
            d_.durability = Durability(env_);
        auto decide = [&](int caseNo, bool approval, Figures* figures) {
            env_.GoTo(caseNo);
            env_.View();
            if (!approval)
                env_.TypeObservation(QStringLiteral("Documento ilegible"));
            env_.dialogs.clear();
            rid::SetDialogResponder([&](const rid::ShownDialog& dialog) {
                env_.dialogs << dialog;
                return dialog.kind == rid::ShownDialog::Kind::MessageDlg ? int(rid::mrYes) : int(rid::IDOK);
            });
            if (figures)
                meter.Start();
            Timeline line(env_.Server(), env_.Form().Completar());
            if (figures)
                wire.Start();
            const double start = line.Now();
            approval ? env_.Approve() : env_.Reject();
            const double end = line.Now();
            const WireMeter::Count sent = figures ? wire.Stop() : WireMeter::Count{};
            const double reads = figures ? meter.Stop() : 0;
            if (!env_.Errors().isEmpty()
                || env_.Take(caseNo).estSoli != (approval ? QStringLiteral("A") : QStringLiteral("R")))
                Fail(QStringLiteral("la decisión del caso %1 falló: %2").arg(caseNo).arg(env_.Errors().join(u'\n')));
            if (!figures)
                return;
            line.Add(*figures, start, end);
            figures->rows << reads;
            figures->statements << sent.statements;
            figures->roundTrips << sent.roundTrips;
        };
        auto decideFloor = [&](int caseNo, bool approval, Figures& figures) {
            const FloorCase c = floor.Case(caseNo);
            const int before = floor.Engine().statements;
            figures.floor << floor.Decide(c, approval);
            figures.floorStatements << floor.Engine().statements - before;
        };
        decide(kFirstCase + 3 * i, true, nullptr);   // a fresh load asks for the OS password once
        decide(kFirstCase + 3 * i + 1, true, &d_.approvals);
        decideFloor(kFloorCase + 2 * i, true, d_.approvals);
        decide(kFirstCase + 3 * i + 2, false, &d_.rejections);
        decideFloor(kFloorCase + 2 * i + 1, false, d_.rejections);
        env_.Unload();
    }

    const Decisions& Outcome() const { return d_; }

private:
    static DecisionEnv::Options options(const QString& engine, bool smtpTls)
    {
        DecisionEnv::Options o;
        o.engine = engine;
        o.smtpTls = smtpTls;
        return o;
    }
    const QString user_ = DecisionEnv::Options().user;
    const int company_ = DecisionEnv::Options().company;
    bool smtpTls_;
    DecisionEnv env_;
    Decisions d_;
};

QString Verdict(double value, double target)
{
    return value <= target ? QStringLiteral("ok") : QStringLiteral("target missed");
}

void Print(const QByteArray& engine, const char* what, int history, const Figures& f)
{
    const double total = Median(f.total), floor = Median(f.floor);
    const bool postgres = engine.startsWith("postgresql");
    // SQLite runs in the process: its statements are its only trips.
    const QString trips = postgres ? QStringLiteral(" en %1 idas y vueltas").arg(Median(f.roundTrips)) : QString();
    std::printf("%-30s %-8s historial %7d  total %7.2f ms  piso %7.2f ms  %.2fx (objetivo <= %.1fx: %s)\n"
                "%-30s %-8s   datos %6.2f  integración %6.2f  correo %6.2f  grabación %6.2f  resto %6.2f ms\n"
                "%-30s %-8s   %.0f llamadas al servidor, %.0f sentencias%s, %.0f confirmaciones, %.0f %s;"
                " el piso: %.0f sentencias, 1 confirmación\n",
                engine.constData(), what, history, total, floor, total / floor, kTargetFloor,
                qPrintable(Verdict(total / floor, kTargetFloor)), "", "", Median(f.data), Median(f.integration),
                Median(f.mail), Median(f.post), Median(f.rest), "", "", Median(f.calls), Median(f.statements),
                qPrintable(trips), Median(f.commits), Median(f.rows), postgres ? "filas leídas" : "pasos de SQLite",
                Median(f.floorStatements));
    if (gCalls) {
        // Counted by kind, in the order they first came.
        QStringList kinds;
        QMap<QString, int> times;
        for (const QString& call : f.lastCalls)
            if (times[call]++ == 0)
                kinds << call;
        double inCalls = 0;
        for (const QString& kind : kinds) {
            std::printf("%-30s %-8s     %2d × %-32s %6.2f ms\n", "", "", times[kind], qPrintable(kind),
                        f.lastCallMs.value(kind));
            inCalls += f.lastCallMs.value(kind);
        }
        std::printf("%-30s %-8s     en las llamadas %.2f ms de %.2f ms\n", "", "", inCalls, f.total.last());
    }
    std::fflush(stdout);
}

// The figures amid the long history beside those amid the short one.
void PrintBeside(const QByteArray& engine, const char* what, const Figures& base, const Figures& amid)
{
    const double latency = Median(amid.total) / Median(base.total);
    const double reads = Median(base.rows) > 0 ? Median(amid.rows) / Median(base.rows) : 1;
    std::printf("%-30s %-8s historial %d frente a %d: total %.2f | %.2f ms = %.2fx (objetivo <= %.1fx: %s);"
                " lecturas %.0f | %.0f = %.2fx (objetivo <= %.1fx: %s)\n",
                engine.constData(), what, gHistory, gBaseHistory, Median(amid.total), Median(base.total), latency,
                kTargetHistory, qPrintable(Verdict(latency, kTargetHistory)), Median(amid.rows), Median(base.rows),
                reads, kTargetHistory, qPrintable(Verdict(reads, kTargetHistory)));
    std::fflush(stdout);
}

// With a long history, its rounds and the short one's alternate in one run.
void Measure(const QString& engine, bool smtpTls, bool withHistory)
{
    const QByteArray name = (engine + (smtpTls ? QString() : QStringLiteral(", SMTP sin TLS"))).toUtf8();
    HistoryBench shortOne(engine, smtpTls, gBaseHistory);
    std::optional<HistoryBench> longOne;
    if (withHistory && gHistory > 0)
        longOne.emplace(engine, smtpTls, gHistory);
    for (int i = 0; i < gRuns; ++i) {
        shortOne.Round(i);
        if (longOne)
            longOne->Round(i);
    }
    const Decisions& base = shortOne.Outcome();
    std::printf("%-30s %s\n", name.constData(), qPrintable(base.durability));
    Print(name, "aprobar", gBaseHistory, base.approvals);
    Print(name, "rechazar", gBaseHistory, base.rejections);
    if (!longOne)
        return;
    const Decisions& amid = longOne->Outcome();
    std::printf("%-30s historial de %d solicitudes hecho en %.1f s\n", name.constData(), gHistory, amid.historySeconds);
    Print(name, "aprobar", gHistory, amid.approvals);
    Print(name, "rechazar", gHistory, amid.rejections);
    PrintBeside(name, "aprobar", base.approvals, amid.approvals);
    PrintBeside(name, "rechazar", base.rejections, amid.rejections);
}

TEST(DecisionBench, SQLite) { Measure(QStringLiteral("sqlite"), true, true); }
TEST(DecisionBench, PostgreSQL) { Measure(QStringLiteral("postgresql"), true, true); }
// The demo's kind of sink: no TLS, no login.
TEST(DecisionBench, SQLitePlainSmtp) { Measure(QStringLiteral("sqlite"), false, false); }
TEST(DecisionBench, PostgreSQLPlainSmtp) { Measure(QStringLiteral("postgresql"), false, false); }

} // namespace
} // namespace ride2e

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    rid::NameDefaultTimeZone();   // as the module's load does, so that the figures are the module's
    if (!ridtest::PamWrapper::Active()) {
        ridtest::PamWrapper pam;
        pam.AddAccount(ride2e::kWindowsUser, ride2e::kWindowsPassword, ride2e::kPamService);
        pam.AddMatrixService(ride2e::kPamService);
        return ridtest::RunUnderPamWrapper(argc, argv, pam);
    }
    qunsetenv("LD_PRELOAD");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--runs") == 0)
            ride2e::gRuns = std::max(1, atoi(argv[i + 1]));
        else if (qstrcmp(argv[i], "--base-history") == 0)
            ride2e::gBaseHistory = std::max(0, atoi(argv[i + 1]));
        else if (qstrcmp(argv[i], "--history") == 0)
            ride2e::gHistory = std::max(0, atoi(argv[i + 1]));
    }
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--calls") == 0)
            ride2e::gCalls = true;
    return RUN_ALL_TESTS();
}
