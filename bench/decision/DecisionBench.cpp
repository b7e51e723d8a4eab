// Decision latency through the review screen's buttons with the dialogs
// answered beforehand, on SQLite and PostgreSQL, on loopback peers: the
// reference integration server, aiosmtpd (STARTTLS and login) and PAM
// through pam_wrapper. Each figure is the median of the runs.
//
//   build/bench/decision/decision_bench [--runs N] [--history N]
//
// --history N: each figure also with N earlier decided requests in the
// database around the ones decided (DecisionEnv::AddHistory), printed beside
// the one without them.
//
// Parts of an approval: the server transaction (start, Procesar, confirm),
// the integration server (reading, loading and removing the document), the
// mail (mailbox look-ups, SMTP conversation, the result box) and the post of
// the new state. A rejection has no transaction: its first part is the
// workflow step.
#include "DecisionEnv.h"

#include "DNmTeben.h"
#include "EnvironmentSettings.h"
#include "PamWrapper.h"
#include "UNmTeben.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <gtest/gtest.h>

namespace ride2e {
namespace {

int gRuns = 25;
int gHistory = 0;
// The requests decided, and the history's cases below and above them.
constexpr int kFirstCase = 150001;
constexpr int kHistoryBelow = 100001;
constexpr int kHistoryAbove = 200001;

struct Figures {
    QVector<double> total, data, integration, mail, post;
};

// Milliseconds between marks of one decision, from the server calls it makes.
class Timeline {
public:
    // Listens to the server's calls while it lives, after the listener in place.
    explicit Timeline(RecordingServer& server) : server_(server), previous_(server.onCall)
    {
        clock_.start();
        server.onCall = [this](const QString& what, bool begin) {
            marks_.push_back({clock_.nsecsElapsed() / 1e6, what, begin});
            if (previous_)
                previous_(what, begin);
        };
    }
    ~Timeline() { server_.onCall = previous_; }
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;
    void Box() { box_ = clock_.nsecsElapsed() / 1e6; }
    double Now() const { return clock_.nsecsElapsed() / 1e6; }

    // End of the data part: the confirm call (approval) or the workflow
    // step (rejection) returning.
    double DataEnd(bool approval) const
    {
        for (const auto& m : marks_)
            if (!m.begin && m.what == (approval ? QStringLiteral("DBManageTransaction 1") : QStringLiteral("EjecutarSQL")))
                return m.t;
        return 0;
    }
    // The integration server's part lies between the template read and the
    // mail's first look-up.
    std::pair<double, double> Integration() const
    {
        double from = 0;
        for (const auto& m : marks_) {
            if (!m.begin && m.what == QLatin1String("Fetch DtsPGnInfno"))
                from = m.t;
            else if (from > 0 && m.begin)
                return {from, m.t};
        }
        return {0, 0};
    }
    double BoxAt() const { return box_; }

private:
    struct Mark {
        double t;
        QString what;
        bool begin;
    };
    RecordingServer& server_;
    std::function<void(const QString&, bool)> previous_;
    QElapsedTimer clock_;
    std::vector<Mark> marks_;
    double box_ = 0;
};

void Print(const char* engine, const char* what, const Figures& f, double target)
{
    std::printf("%-26s %-9s runs %3lld  total %7.2f ms  datos %6.2f  integración %6.2f  correo %6.2f  grabación %6.2f%s\n",
                engine, what, static_cast<long long>(f.total.size()), Median(f.total), Median(f.data),
                Median(f.integration), Median(f.mail), Median(f.post),
                target > 0 ? qPrintable(QStringLiteral("  (target <= %1 ms) %2").arg(target).arg(
                                 Median(f.total) <= target ? QStringLiteral("ok") : QStringLiteral("target missed")))
                           : "");
    std::fflush(stdout);
}

struct Decisions {
    Figures approvals, rejections;
};

Decisions Run(const QString& engine, bool smtpTls, int history)
{
    DecisionEnv::Options o;
    o.engine = engine;
    o.smtpTls = smtpTls;
    DecisionEnv env(o);
    // Requests of the same kind (ratification of an existing beneficiary),
    // one per run and decision, plus one to warm up and accept the password;
    // amid the history, as a site's list has them.
    const int first = kFirstCase;
    const int count = 2 * gRuns + 1;
    env.AddHistory(kHistoryBelow, history / 2);
    for (int i = 0; i < count; ++i)
        env.CloneRequest(1002, first + i);
    env.AddHistory(kHistoryAbove, history - history / 2);
    env.Load(o.user, o.company);

    auto decide = [&](int caseNo, bool approval, Figures* figures) {
        env.GoTo(caseNo);
        env.View();
        if (!approval)
            env.TypeObservation(QStringLiteral("Documento ilegible"));
        Timeline line(env.Server());
        env.dialogs.clear();
        rid::SetDialogResponder([&](const rid::ShownDialog& d) {
            if (d.kind == rid::ShownDialog::Kind::MessageBox)
                line.Box();
            env.dialogs << d;
            return d.kind == rid::ShownDialog::Kind::MessageDlg ? int(rid::mrYes) : int(rid::IDOK);
        });
        const double start = line.Now();
        approval ? env.Approve() : env.Reject();
        const double end = line.Now();
        if (!env.Errors().isEmpty() || env.Take(caseNo).estSoli != (approval ? QStringLiteral("A") : QStringLiteral("R"))) {
            std::fprintf(stderr, "la decisión del caso %d falló: %s\n", caseNo,
                         qPrintable(env.Errors().join(QLatin1Char('\n'))));
            std::exit(1);
        }
        if (!figures)
            return;
        const auto [intFrom, intTo] = line.Integration();
        const double dataEnd = line.DataEnd(approval);
        figures->total << end - start;
        figures->data << dataEnd - start;
        figures->integration << intTo - intFrom;
        figures->mail << line.BoxAt() - intTo;
        figures->post << end - line.BoxAt();
    };

    decide(first, true, nullptr);  // asks for the OS password once
    Decisions d;
    for (int i = 0; i < gRuns; ++i) {
        decide(first + 1 + 2 * i, true, &d.approvals);
        decide(first + 2 + 2 * i, false, &d.rejections);
    }
    return d;
}

// The figure without history beside the one with it.
void PrintBeside(const char* engine, const char* what, const Figures& without, const Figures& with)
{
    std::printf("%-26s %-9s total %7.2f ms sin historial | %7.2f ms con %d solicitudes anteriores"
                "  (datos %6.2f | %6.2f, grabación %6.2f | %6.2f)\n",
                engine, what, Median(without.total), Median(with.total), gHistory, Median(without.data),
                Median(with.data), Median(without.post), Median(with.post));
    std::fflush(stdout);
}

void Measure(const QString& engine, bool smtpTls, double approvalTarget)
{
    const Decisions plain = Run(engine, smtpTls, 0);
    const QByteArray name = (engine + (smtpTls ? QString() : QStringLiteral(", SMTP sin TLS"))).toUtf8();
    Print(name.constData(), "aprobar", plain.approvals, approvalTarget);
    Print(name.constData(), "rechazar", plain.rejections, 0);
    if (gHistory <= 0)
        return;
    const Decisions amid = Run(engine, smtpTls, gHistory);
    PrintBeside(name.constData(), "aprobar", plain.approvals, amid.approvals);
    PrintBeside(name.constData(), "rechazar", plain.rejections, amid.rejections);
}

TEST(DecisionBench, SQLite) { Measure(QStringLiteral("sqlite"), true, 50); }
TEST(DecisionBench, PostgreSQL) { Measure(QStringLiteral("postgresql"), true, 80); }
// The demo's kind of sink: no TLS, no login.
TEST(DecisionBench, SQLitePlainSmtp) { Measure(QStringLiteral("sqlite"), false, 50); }
TEST(DecisionBench, PostgreSQLPlainSmtp) { Measure(QStringLiteral("postgresql"), false, 80); }

} // namespace
} // namespace ride2e

int main(int argc, char** argv)
{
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
        else if (qstrcmp(argv[i], "--history") == 0)
            ride2e::gHistory = std::max(0, atoi(argv[i + 1]));
    }
    return RUN_ALL_TESTS();
}
