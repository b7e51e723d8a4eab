// The reviewer's first screen: from the module's load export (ZOpLoadDllW,
// as a host calls it) to the first paint of the request list showing rows,
// on the demo database grown by N generated requests, on SQLite (a file) and
// PostgreSQL (the test cluster). Every case is loaded once to warm the caches,
// then the cases are measured in interleaved rounds, so that other load on
// the machine weighs on all alike; each figure is the median with its spread
// (min-max), next to its target. Beside each warm load (in this process, the
// caches warm) a fresh one: the first load of a new process, as a clerk's
// host does it. Beside the time, the resident memory the screen holds above
// the module loaded on the demo list alone, read once the list's reading in
// the background has ended.
//
//   bench_first_screen [--engines sqlite,postgresql] [--sizes 1000,100000,1000000]
//                      [--rounds R] [--tiny 1]
//
// Figures, not checks: it ends 0 when a target is missed (and says so), 2
// when the module could not be loaded or painted.
#include "Application.h"
#include "Dialogs.h"
#include "EnvironmentSettings.h"
#include "Exceptions.h"
#include "BenchApplication.h"
#include "BenchOptions.h"
#include "GeneratedRequests.h"
#include "RawConnections.h"
#include "Samples.h"
#include "RIdOdara.h"
#include "ScopedConnection.h"
#include "TestSupport.h"
#include "UNmTeben.h"
#include "ZelvarDBgrid.h"
#include "TestProgram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QWidget>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

using namespace rid;

namespace {

struct Options {
    QStringList engines = {QStringLiteral("sqlite"), QStringLiteral("postgresql")};
    QList<int> sizes = {1000, 100000, 1000000};
    int rounds = 5;
    bool tiny = false;   // with the test command: only that it loads, paints and unloads
};

const QString kUser = QStringLiteral("RRHH01");
constexpr int kTargetSize = 1000000;    // where the targets are set
constexpr double kTargetSqliteMs = 100;
constexpr double kTargetPostgresMs = 100;
constexpr double kTargetMemoryMb = 50;

// ---------------------------------------------------------------- figures

using ridbench::Samples;

// ---------------------------------------------------------------- data

// On PostgreSQL the user's code is its login: a member of the cluster's
// login role, with its password.
void ensureLogin(const ConnectionSettings& settings)
{
    ScopedConnection connection(settings, QStringLiteral("login"));
    connection.Open(ScopedConnection::Session::Plain);
    QSqlQuery q(connection.Database());
    if (!q.exec(QStringLiteral("DO $$ BEGIN CREATE ROLE \"%1\" LOGIN PASSWORD '%2' IN ROLE \"%3\";"
                               " EXCEPTION WHEN duplicate_object THEN NULL; END $$")
                    .arg(kUser, settings.password, settings.user)))
        throw std::runtime_error(q.lastError().text().toStdString());
}

// ---------------------------------------------------------------- the first screen

// The end of the list's first paint is when its viewport's paint event
// returns (BenchApplication).
using ridbench::BenchApplication;

// Set when the list's viewport has been painted with rows in its model.
class FirstListPaint {
public:
    FirstListPaint(BenchApplication& app, TZelvarDBgrid* grid, const QElapsedTimer& clock) : app_(app)
    {
        app.delivered = [this, grid, &clock](QObject* receiver, QEvent* event) {
            if (ms < 0 && receiver == grid->viewport() && event->type() == QEvent::Paint && grid->model()->rowCount() > 0) {
                ms = clock.nsecsElapsed() / 1e6;
                rows = grid->model()->rowCount();
            }
        };
    }
    ~FirstListPaint() { app_.delivered = nullptr; }
    FirstListPaint(const FirstListPaint&) = delete;
    FirstListPaint& operator=(const FirstListPaint&) = delete;
    double ms = -1;
    int rows = 0;

private:
    BenchApplication& app_;
};

struct Case {
    QString engine;
    int requests = 0;   // generated above the demo's
    ConnectionSettings settings;
    int rows = 0;       // in the list at its first paint
};

struct Screen {
    double ms = 0;
    double residentMb = 0;   // once the whole list is read, above what the process held before the load
};

QStringList gShown;   // dialogs the module showed: a load that failed

Screen firstScreen(BenchApplication& app, Case& c)
{
    malloc_trim(0);
    const long before = ridbench::StatusKilobytes("VmRSS");
    const bool pg = c.engine == QLatin1String("postgresql");
    const QString args[] = {c.engine, c.settings.database, c.settings.hostPort, kUser,
                            pg ? c.settings.password : QString(), QStringLiteral("1"), QString(),
                            QStringLiteral("1.0;2026-12-22")};
    const auto w = [&](int i) { return reinterpret_cast<const char16_t*>(args[i].utf16()); };

    QElapsedTimer clock;
    clock.start();
    const uintptr_t handle = ZOpLoadDllW(0, w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7));
    QWidget* form = handle ? QWidget::find(static_cast<WId>(handle)) : nullptr;
    if (!form || !FrmNmTeben)
        throw std::runtime_error("the module did not load: " + gShown.join(u'\n').toStdString());
    FirstListPaint watch(app, FrmNmTeben->DBGFrm, clock);
    form->show();
    while (watch.ms < 0) {
        if (clock.elapsed() > 120000)
            throw std::runtime_error("the list was not painted with rows within two minutes");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // The rest of the list is read between events after the first paint.
    const rid::SClientDataSet& list = FrmNmTeben->Datos().QryNmTeben;
    while (list.ReadingTheRest()) {
        if (clock.elapsed() > 300000)
            throw std::runtime_error("the list was not read to its end within five minutes");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    Screen s;
    s.ms = watch.ms;
    s.residentMb = (ridbench::StatusKilobytes("VmRSS") - before) / 1024.0;
    c.rows = watch.rows;
    if (!gShown.isEmpty())
        throw std::runtime_error("the module showed a dialog: " + gShown.join(u'\n').toStdString());
    ZOpUnLoadDll();
    QCoreApplication::processEvents();
    return s;
}

// The first load of a new process: this program again with --fresh, the
// case's database named in its arguments and the password in its
// environment; it prints "fresh MS MB ROWS".
constexpr char kPasswordVariable[] = "RIDODARA_BENCH_PASSWORD";

Screen freshScreen(const Case& c)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kPasswordVariable), c.settings.password);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--fresh"), c.engine, c.settings.database, c.settings.hostPort});
    if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        throw std::runtime_error("a fresh load failed: " + child.readAllStandardOutput().toStdString());
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 4 || figures[0] != "fresh")
        throw std::runtime_error("a fresh load said: " + figures.join(' ').toStdString());
    return Screen{figures[1].toDouble(), figures[2].toDouble()};
}

int runFresh(BenchApplication& app, const QStringList& args)
{
    Case c;
    c.engine = args.value(2);
    c.settings.engine = c.engine;
    c.settings.database = args.value(3);
    c.settings.hostPort = args.value(4);
    c.settings.password = qEnvironmentVariable(kPasswordVariable);
    const Screen s = firstScreen(app, c);
    std::printf("fresh %.3f %.3f %d\n", s.ms, s.residentMb, c.rows);
    return 0;
}

// ---------------------------------------------------------------- run

} // namespace

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    // The offscreen platform says at every load that it keeps no size hints.
    static const QtMessageHandler qtDefault = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.contains(QLatin1String("propagateSizeHints")))
            qtDefault(type, context, text);
    });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);
    Options o;
    ridbench::ReadOptions(app.arguments(),
                          {{"--engines", &o.engines}, {"--sizes", &o.sizes}, {"--rounds", &o.rounds}, {"--tiny", &o.tiny}});
    o.rounds = std::max(1, o.rounds);
    SetDialogResponder([](const ShownDialog& d) {
        gShown << d.text;
        return int(mrOk);
    });

    int missed = 0;
    try {
        if (app.arguments().value(1) == QLatin1String("--fresh"))
            return runFresh(app, app.arguments());
        // The module on the demo list alone is each engine's reference for memory.
        std::vector<Case> cases;
        for (const QString& engine : o.engines) {
            for (int requests : QList<int>{0} + o.sizes) {
                Case c{engine, requests, test::TestDatabases::Fresh(engine, /*withDemo=*/true)};
                QElapsedTimer t;
                t.start();
                // Above the demo's codes.
                ridbench::GenerateRequests(c.settings, requests, {11000000.0, 2000000000.0, 100000});
                if (engine == QLatin1String("postgresql"))
                    ensureLogin(c.settings);
                std::printf("%s: %d requests generated in %.1f s\n", qPrintable(engine), requests,
                            t.elapsed() / 1000.0);
                cases.push_back(c);
            }
            if (engine == QLatin1String("postgresql"))
                std::printf("PostgreSQL: the test cluster, %s; the first screen only reads\n",
                            qPrintable(ridbench::PgDurability(cases.back().settings)));
        }
        std::fflush(stdout);

        for (Case& c : cases)
            firstScreen(app, c);   // warm-up: file cache, plans, fonts, the style's pixmaps
        std::vector<Samples> time(cases.size()), memory(cases.size()), freshTime(cases.size()),
            freshMemory(cases.size());
        for (int round = 0; round < o.rounds; ++round)
            for (size_t k = 0; k < cases.size(); ++k) {
                const Screen s = firstScreen(app, cases[k]);
                time[k].values.push_back(s.ms);
                memory[k].values.push_back(s.residentMb);
                const Screen f = freshScreen(cases[k]);
                freshTime[k].values.push_back(f.ms);
                freshMemory[k].values.push_back(f.residentMb);
            }

        std::printf("== first screen: ZOpLoadDllW to the list's first paint with rows, median of %d interleaved "
                    "rounds (min-max); warm: in this process, after a load of each case; fresh: the first load "
                    "of a new process; memory once the whole list is read\n",
                    o.rounds);
        // The targets are the fresh loads': a clerk's host loads the module once.
        std::map<QString, double> demoMemory, demoFreshMemory;
        for (size_t k = 0; k < cases.size(); ++k)
            if (cases[k].requests == 0) {
                demoMemory[cases[k].engine] = memory[k].median();
                demoFreshMemory[cases[k].engine] = freshMemory[k].median();
            }
        for (size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            const bool pg = c.engine == QLatin1String("postgresql");
            const auto figures = [&](const char* kind, const Samples& t, const Samples& m,
                                     std::map<QString, double>& demo) {
                if (c.requests == 0)
                    std::printf("%-10s demo list only   %-5s %9.1f ms (%.1f-%.1f), %.1f MB resident above the "
                                "process before the load\n",
                                qPrintable(c.engine), kind, t.median(), t.min(), t.max(), m.median());
                else
                    std::printf("%-10s %8d requests %-5s %9.1f ms (%.1f-%.1f), %d rows in the list, %+.1f MB "
                                "resident above the demo list",
                                qPrintable(c.engine), c.requests, kind, t.median(), t.min(), t.max(), c.rows,
                                m.median() - demo[c.engine]);
            };
            figures("warm", time[k], memory[k], demoMemory);
            if (c.requests != 0)
                std::printf("\n");
            figures("fresh", freshTime[k], freshMemory[k], demoFreshMemory);
            if (c.requests == kTargetSize) {
                const double target = pg ? kTargetPostgresMs : kTargetSqliteMs;
                const double above = freshMemory[k].median() - demoFreshMemory[c.engine];
                const bool met = freshTime[k].median() <= target && above <= kTargetMemoryMb;
                std::printf(", targets <= %.0f ms and <= %.0f MB%s", target, kTargetMemoryMb,
                            met ? "  ok" : "  target missed");
                missed += met ? 0 : 1;
            }
            if (c.requests != 0)
                std::printf("\n");
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (missed && !o.tiny)
        std::printf("%d target(s) missed\n", missed);
    return 0;
}
