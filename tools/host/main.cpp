// ridodara-host: loads the module as the suite's client does and shows its
// window in the host's main window.
#include "AutomationQt.h"
#include "EnvironmentSettings.h"
#include "HostOptions.h"
#include "HostWindow.h"
#include "ModuleLibrary.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>
#include <cstdio>
#include <memory>

namespace {

// Offscreen nobody can answer a message box: its text goes to stderr and the
// box is closed, so a screenshot run never blocks.
void AnswerBoxesOnStderr(QObject* parent)
{
    auto* timer = new QTimer(parent);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "%s\n", qPrintable(box->text()));
            box->done(QMessageBox::Ok);
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    timer->start(50);
}

void ShowFailure(const HostOptions& o, const QString& text)
{
    std::fprintf(stderr, "ridodara-host: %s\n", qPrintable(text));
    if (o.screenshot.isEmpty())
        QMessageBox::critical(nullptr, QStringLiteral("Solicitudes Subsidio Familiar"), text);
}

uintptr_t Load(const ModuleLibrary& m, const HostOptions& o)
{
    const QString args[] = {o.engine, o.database, o.server, o.user, o.password, o.company, o.filter, o.version};
    if (o.wide) {
        auto w = [&](int i) { return reinterpret_cast<const char16_t*>(args[i].utf16()); };
        return m.ZOpLoadDllW(0, w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7));
    }
    // The host allocates the strings and frees them after the call.
    rid::BStr b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = rid::BStr(args[i]);
    return m.ZOpLoadDll(0, b[0].get(), b[1].get(), b[2].get(), b[3].get(), b[4].get(), b[5].get(), b[6].get(),
                        b[7].get());
}

// Calls back once, a moment after the window's first paint: by then the
// module's start-up events (data opening, layout, the queue's counts) have run.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* window, std::function<void()> then) : QObject(window), then_(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && then_) {
            watched->removeEventFilter(this);
            // The counts and the rest of the list come between events after
            // the first paint, the live queue within its second: a picture
            // of the screen as a clerk first reads it waits for them.
            QTimer::singleShot(kSettle, this, std::exchange(then_, {}));
        }
        return false;
    }

private:
    static constexpr int kSettle = 1500;   // ms
    std::function<void()> then_;
};

int Screenshot(HostWindow& window, const QString& file)
{
    int result = 1;
    const auto grab = [&] {
        const QPixmap shot = window.grab();
        if (!shot.isNull() && shot.save(file, "PNG") && QFileInfo(file).size() > 0) {
            std::printf("Captura guardada en %s (%dx%d)\n", qPrintable(file), shot.width(), shot.height());
            result = 0;
        } else {
            std::fprintf(stderr, "ridodara-host: no se pudo guardar la captura en %s\n", qPrintable(file));
        }
        QApplication::quit();
    };
    new FirstPaint(&window, grab);
    window.show();
    QApplication::exec();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt starts threads of its own; the module's load does the same
    // for the suite's hosts.
    rid::NameDefaultTimeZone();
    const bool screenshot = HasOption(argc, argv, "--screenshot");
    if (screenshot || HasOption(argc, argv, "--help") || HasOption(argc, argv, "-h"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
             qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "ridodara-host: no hay pantalla (DISPLAY y WAYLAND_DISPLAY vacías).\n"
                             "Para ver la ventana sin pantalla: ridodara-host --screenshot captura.png\n");
        return 2;
    }

    QApplication app(argc, argv);
    // No display name: the platform would append it to every window title,
    // the module's own included.
    QApplication::setApplicationName(QStringLiteral("ridodara-host"));
    // Qt's own texts (the host's boxes, context menus) in Spanish, as the module's.
    auto* qtSpanish = new QTranslator(&app);
    if (qtSpanish->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qtSpanish);

    int exitCode = 0;
    const std::optional<HostOptions> options = ParseHostOptions(QApplication::arguments(), exitCode);
    if (!options)
        return exitCode;
    const HostOptions& o = *options;
    if (screenshot)
        AnswerBoxesOnStderr(&app);

    std::unique_ptr<ModuleLibrary> module;
    try {
        module = std::make_unique<ModuleLibrary>(o.module);
    } catch (const std::exception& e) {
        ShowFailure(o, QString::fromUtf8(e.what()));
        return 1;
    }

    // A failed load has already shown its error through the module's error
    // display; it answers 0 and keeps what it created until unload.
    const uintptr_t handle = Load(*module, o);
    if (handle == 0) {
        module->ZOpUnLoadDll();
        std::fprintf(stderr, "ridodara-host: el módulo no se pudo cargar.\n");
        return 1;
    }

    int result = 0;
    {
        const QString where = o.server.isEmpty() ? o.database : o.server + '/' + o.database;
        const auto status = [&](const QString& company) {
            return QStringLiteral("Usuario %1 · Empresa %2 · %3 %4").arg(o.user, company, o.engine, where);
        };
        HostWindow window(handle, [&](int w, int h) { module->CambiarTamano(w, h); }, status, o.company);
        if (!window.Embedded()) {
            module->ZOpUnLoadDll();
            ShowFailure(o, QStringLiteral("La ventana que devolvió el módulo no se puede incrustar."));
            return 1;
        }
        result = screenshot ? Screenshot(window, o.screenshot) : (window.show(), QApplication::exec());
        // The module frees its window itself, before the host's window goes.
        module->ZOpUnLoadDll();
    }
    return result;
}
