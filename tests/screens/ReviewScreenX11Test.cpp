// The review screen on a real X server with a window manager, as a clerk
// meets it: the list, the detail page with the wait panel up and the
// credential dialog lie whole inside their windows at the sizes the window
// takes and in both companies; read-only values are legible in the rendered
// pixels; Tab and Shift+Tab walk the detail page in its order; "Visualizar"
// on a desktop without a program for the document; the host program's title
// and status line. Screenshots land next to this test's binary.
#include "Application.h"
#include "DBControls.h"
#include "ScreenFixture.h"
#include "FailureRecap.h"
#include "TestProgram.h"
#include "TestSupport.h"
#include "XSession.h"
#include "HostWindow.h"
#include "DCorreos.h"
#include "IntegracionFolder.h"
#include "IntegrationServer.h"
#include "PanelEspera.h"
#include "Shell.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

using rid::test::Screen;
using rid::test::TestDatabases;

void saveScreenshot(const QString& name)
{
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(shot.save(QStringLiteral(RID_SCREENSHOT_DIR "/x11-%1.png").arg(name))) << name.toStdString();
}

void showAndSettle(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QApplication::processEvents();
}

QString describe(const QWidget* w)
{
    return QStringLiteral("%1 (%2) %3,%4 %5x%6")
        .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()))
        .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
}

// The scroll box whose scrolled page holds w, or null.
const QScrollArea* scrolledIn(const QWidget* w)
{
    for (const QWidget* p = w; p && p->parentWidget(); p = p->parentWidget())
        if (const auto* box = qobject_cast<const QScrollArea*>(p->parentWidget()->parentWidget());
            box && box->widget() == p)
            return box;
    return nullptr;
}

// Every visible widget of the window that is not wholly inside its parent
// and the window. A scrolled page may be larger than its view (that is what
// the scroll bars are for): inside it each widget is checked against its
// parent only.
QStringList cutOff(QWidget* window)
{
    QStringList found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow() || w->size().isEmpty())
            continue;
        const QWidget* parent = w->parentWidget();
        const QScrollArea* box = scrolledIn(w);
        if (box && box->widget() == w)
            continue;
        if (!parent->rect().contains(w->geometry()))
            found << describe(w) + QStringLiteral(" outside ") + describe(parent);
        else if (!box && !window->rect().contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size())))
            found << describe(w) + QStringLiteral(" outside the window");
    }
    if (!window->screen()->geometry().contains(window->frameGeometry()))
        found << QStringLiteral("window frame off the screen");
    return found;
}

double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Contrast of a box's text against its background, from its rendered
// pixels: the background is the commonest colour inside the frame, the text
// the pixel that stands out most from it.
double renderedContrast(QWidget* w)
{
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    const QRect inside = image.rect().adjusted(3, 3, -3, -3);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most)
            background = colour, most = count;
    double best = 1;
    for (const auto& entry : counts)
        best = std::max(best, contrast(entry.first, background));
    return best;
}

class ReviewScreenOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen.emplace(TestDatabases::Fresh(QStringLiteral("sqlite"), /*withDemo=*/true));
        ASSERT_TRUE(screen->errors.isEmpty()) << screen->errors.join(u'\n').toStdString();
        form = screen->form.get();
    }
    void TearDown() override
    {
        usuario.reset();
        FrmUsuario = nullptr;
        screen.reset();
    }
    TFrmUsuario& dialog()
    {
        if (!usuario) {
            usuario = std::make_unique<TFrmUsuario>(nullptr);
            FrmUsuario = usuario.get();
        }
        return *usuario;
    }

    std::optional<Screen> screen;
    std::unique_ptr<TFrmUsuario> usuario;
    TFrmNmTeben* form = nullptr;
};

TEST_F(ReviewScreenOnX, ListDetailWithTheWaitPanelAndDialogLieWholeInsideTheirWindows)
{
    struct Case { const char* name; QSize size; int company; bool queryPanel; };
    static const Case cases[] = {
        {"default", QSize(838, 605), 1, false},
        {"large", QSize(1180, 860), 1, false},
        {"small", QSize(700, 500), 1, false},
        {"company2", QSize(838, 605), 2, false},
        {"query", QSize(838, 605), 1, true},
    };
    showAndSettle(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        form->CambiarTamano(c.size.width(), c.size.height());
        form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(c.company));
        ASSERT_EQ(rid::Application().Tag, c.company);
        form->SpbConsulta->setChecked(c.queryPanel);
        form->MostrarLista();
        QApplication::processEvents();
        EXPECT_EQ(form->size(), c.size);
        EXPECT_EQ(cutOff(form), QStringList());
        saveScreenshot(name + QStringLiteral("-list"));

        // The wait panel as a decision puts it up: shown, then painted at once.
        form->MostrarDetalle();
        QApplication::processEvents();
        form->PnlAprobacion->raise();
        form->PnlAprobacion->show();
        form->PnlAprobacion->repaint();
        QApplication::processEvents();
        const QWidget* view = form->ScBFrm->viewport();
        const QPoint panelCentre = form->PnlAprobacion->mapToGlobal(form->PnlAprobacion->rect().center());
        const QPoint viewCentre = view->mapToGlobal(view->rect().center());
        EXPECT_LE((panelCentre - viewCentre).manhattanLength(), 3) << panelCentre.x() << ',' << panelCentre.y()
                                                                    << " vs " << viewCentre.x() << ',' << viewCentre.y();
        // Caption, second line and picture whole: nothing is cut inside the frame.
        for (QLabel* label : form->PnlAprobacion->findChildren<QLabel*>()) {
            EXPECT_TRUE(label->isVisible()) << label->objectName().toStdString();
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
            EXPECT_GE(label->height(), label->sizeHint().height()) << label->objectName().toStdString();
        }
        EXPECT_FALSE(form->findChild<QLabel*>(QStringLiteral("ImgAprobacion"))->pixmap().isNull());
        EXPECT_EQ(cutOff(form), QStringList());
        // The commands stay in sight, also when the page scrolls (the query
        // panel takes room from it); at the usual sizes nothing scrolls.
        for (QWidget* command : {static_cast<QWidget*>(form->SpdBttnDocumentos),
                                 static_cast<QWidget*>(form->BitBtnAprobar), static_cast<QWidget*>(form->BitBtnRechazo)})
            EXPECT_EQ(command->visibleRegion(), QRegion(command->rect())) << command->objectName().toStdString();
        if (c.size.height() >= 605 && !c.queryPanel) {
            EXPECT_FALSE(form->ScBFrm->verticalScrollBar()->isVisible());
        }
        saveScreenshot(name + QStringLiteral("-detail-wait"));
        form->PnlAprobacion->hide();
    }
    form->SpbConsulta->setChecked(false);

    TFrmUsuario& d = dialog();
    d.setModal(false);
    d.show();
    showAndSettle(&d);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Validación de Usuario"));
    EXPECT_EQ(d.size(), QSize(209, 165));
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_EQ(cutOff(&d), QStringList());
    EXPECT_EQ(QApplication::focusWidget(), d.EdtPass);
    saveScreenshot(QStringLiteral("credential-dialog"));
    d.hide();
}

TEST_F(ReviewScreenOnX, ReadOnlyValuesAreLegibleInTheirRenderedPixels)
{
    showAndSettle(form);
    form->MostrarDetalle();
    QApplication::processEvents();
    int measured = 0;
    for (rid::TDBEdit* edit : form->DetailPage()->findChildren<rid::TDBEdit*>()) {
        if (edit->CanWrite() || edit->text().isEmpty())
            continue;
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_FALSE(edit->isEnabled() && !edit->isReadOnly()) << "a read-only value must not take input";
        EXPECT_GE(renderedContrast(edit), 4.5);
        ++measured;
    }
    EXPECT_GE(measured, 10);
    // The captions of the disabled boxes and radio groups are data too.
    for (QWidget* w : {static_cast<QWidget*>(form->findChild<QRadioButton*>(QStringLiteral("DBRadioGroup1_1"))),
                       static_cast<QWidget*>(form->DBCheckBox1),
                       static_cast<QWidget*>(form->findChild<QRadioButton*>(QStringLiteral("DBRgpTipSoli_0")))}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->isEnabled());
        EXPECT_GE(renderedContrast(w), 4.5);
    }

    TFrmUsuario& d = dialog();
    d.setModal(false);
    showAndSettle(&d);
    d.EdtUsuario->setText(QStringLiteral("rrhh01"));
    EXPECT_TRUE(d.EdtUsuario->isReadOnly());
    EXPECT_GE(renderedContrast(d.EdtUsuario), 4.5);
    d.hide();
}

// The control a key press left the focus on, named as the page names it
// (a radio button by its group).
QString focusedControl()
{
    QWidget* w = QApplication::focusWidget();
    if (!w)
        return QStringLiteral("(none)");
    if (auto* group = qobject_cast<rid::TDBRadioGroup*>(w->parentWidget()))
        return group->objectName();
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// The page's controls in the order Tab (or Shift+Tab) visits them, once
// round the window's whole chain, from the control that has the focus.
QStringList walk(TFrmNmTeben& form, bool backwards)
{
    QStringList visited;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 200; ++i) {
        QWidget* w = QApplication::focusWidget();
        const bool onPage = w && (form.DetailPage()->isAncestorOf(w) || form.DetailCommands()->isAncestorOf(w));
        if (onPage && (visited.isEmpty() || visited.last() != focusedControl()))
            visited << focusedControl();
        // Shift+Tab arrives as Backtab, as the X server reports it.
        QTest::keyClick(w ? w : &form, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                        backwards ? Qt::ShiftModifier : Qt::NoModifier);
        if (QApplication::focusWidget() == start)
            return visited;
    }
    visited << QStringLiteral("(the walk never came back)");
    return visited;
}

TEST_F(ReviewScreenOnX, TabAndShiftTabWalkTheDetailPageInItsOrder)
{
    // Case 1001 is in process: both decision buttons take the focus. The
    // form opens with the keyboard on the list.
    showAndSettle(form);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGFrm);
    form->MostrarDetalle();
    QApplication::processEvents();
    ASSERT_TRUE(form->BitBtnAprobar->isEnabled());

    // Employee box, beneficiary box, concept code and name and the request
    // type only display; the case box too.
    // The rest as the page reads: the observations, then the commands as
    // they stand in their bar (the re-send takes no focus while disabled).
    const QStringList order = {QStringLiteral("DBRadioGroup2"),   QStringLiteral("DBEFecInic"),
                               QStringLiteral("ZsFechaFecInic"),  QStringLiteral("DBEFecFina"),
                               QStringLiteral("ZsFechaFecFina"),  QStringLiteral("DBMemo1"),
                               QStringLiteral("SpdBttnDocumentos"), QStringLiteral("BitBtnAprobar"),
                               QStringLiteral("BitBtnRechazo")};
    form->findChild<QRadioButton*>(QStringLiteral("DBRadioGroup2_0"))->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(walk(*form, false), order);
    QStringList reversed(order.rbegin(), order.rend());
    reversed.move(reversed.size() - 1, 0);  // the walk starts where it stands
    EXPECT_EQ(walk(*form, true), reversed);

    // Tab in the observations moves on and types nothing.
    form->DBMemo1->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(form->DBMemo1, QStringLiteral("Revisado"));
    QTest::keyClick(form->DBMemo1, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), form->DBMemo1);
    EXPECT_EQ(form->DBMemo1->toPlainText(), QStringLiteral("Revisado"));
    screen->data->QryNmTeben.Cancel();

    // Enter on the grid opens the detail page of the chosen request.
    form->MostrarLista();
    form->DBGFrm->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->DBGFrm, Qt::Key_Down);
    QTest::keyClick(form->DBGFrm, Qt::Key_Return);
    EXPECT_EQ(form->PgcFrm->currentWidget(), form->ScBFrm);
    EXPECT_EQ(screen->data->QryNmTeben.RecNo(), 1);
    // ... and the keyboard goes on there, at its first control that takes input.
    EXPECT_EQ(focusedControl(), QStringLiteral("DBRadioGroup2"));
    // Alt+L goes back to the list, Alt+D to the page again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(form->PgcFrm->currentWidget(), form->DBGFrm);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGFrm);
    QTest::keyClick(form->DBGFrm, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(form->PgcFrm->currentWidget(), form->ScBFrm);
    EXPECT_EQ(focusedControl(), QStringLiteral("DBRadioGroup2"));

}

TEST_F(ReviewScreenOnX, CredentialDialogIsFixedWithOnlyACloseButton)
{
    TFrmUsuario& d = dialog();
    const Qt::WindowFlags flags = d.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(d.minimumSize(), QSize(209, 165));
    EXPECT_EQ(d.maximumSize(), QSize(209, 165));
    // Closing it from the window manager is "Cancelar".
    QTimer::singleShot(0, &d, [&d] {
        (void)QTest::qWaitForWindowExposed(&d);   // closed whether or not it was shown yet
        d.close();
    });
    EXPECT_EQ(d.exec(), rid::mrCancel);
}

// Sets environment variables for one test and puts the former values back.
class ScopedEnv {
public:
    void Set(const char* name, const QString& value)
    {
        saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv()
    {
        for (auto it = saved_.crbegin(); it != saved_.crend(); ++it)
            it->wasSet ? qputenv(it->name, it->value) : qunsetenv(it->name);
    }

private:
    struct Saved { const char* name; QByteArray value; bool wasSet; };
    QVector<Saved> saved_;
};

void writeFile(const QString& path, const QByteArray& text, QFile::Permissions permissions = {})
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
    f.close();
    if (permissions)
        f.setPermissions(permissions);
}

TEST_F(ReviewScreenOnX, VisualizarSaysWhenTheDesktopHasNoProgramForTheDocument)
{
    // A desktop of its own, with the system's types but no application for PDF documents.
    rid::test::TempDir desk;
    const QDir root(desk.Path());
    for (const char* sub : {"share/applications", "home/applications", "config", "Integracion"})
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(sub)));
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/share/mime"), desk.File(QStringLiteral("share/mime"))));
    ScopedEnv env;
    env.Set("XDG_DATA_DIRS", desk.File(QStringLiteral("share")));
    env.Set("XDG_DATA_HOME", desk.File(QStringLiteral("home")));
    env.Set("XDG_CONFIG_HOME", desk.File(QStringLiteral("config")));
    env.Set("XDG_CONFIG_DIRS", desk.File(QStringLiteral("config")));

    // The module's settings as its load would have read them.
    ridtest::IntegrationServer server;
    rid::integration::LoadedClientSettings::Use(server.SettingsForClient());
    rid::LoadedIntegracionFolder::Use(rid::IntegracionFolderSettings{desk.File(QStringLiteral("Integracion"))});
    const auto forget = qScopeGuard([] {
        rid::integration::LoadedClientSettings::Forget();
        rid::LoadedIntegracionFolder::Forget();
    });
    server.PutDocument(ridtest::DocKey{1, 10203040, 1001}, "%PDF-1.4\n%%EOF\n", QStringLiteral("Registro civil.pdf"));
    form->gStNomWebse = server.Url();
    showAndSettle(form);
    form->MostrarDetalle();
    ASSERT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("CAS_CONT")).AsInteger(), 1001);

    const QString path = desk.File(QStringLiteral("Integracion/Registro civil.pdf"));
    QTest::mouseClick(form->SpdBttnDocumentos, Qt::LeftButton);
    EXPECT_EQ(screen->errors, QStringList{QStringLiteral("No hay un programa instalado para abrir este documento. "
                                                         "El archivo quedó guardado en ") + path});
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(form->gStRutaArchivo, path);

    // The clerk gets a viewer and views again: the desktop opens the document with it.
    const QString opened = desk.File(QStringLiteral("opened"));
    writeFile(desk.File(QStringLiteral("visor.sh")), "#!/bin/sh\necho \"$1\" > '" + QFile::encodeName(opened) + "'\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(desk.File(QStringLiteral("home/applications/rid-visor.desktop")),
              "[Desktop Entry]\nType=Application\nName=Visor\nExec=" + QFile::encodeName(desk.File(QStringLiteral("visor.sh"))) +
                  " %f\nMimeType=application/pdf;\n");
    writeFile(desk.File(QStringLiteral("config/mimeapps.list")), "[Default Applications]\napplication/pdf=rid-visor.desktop\n");
    screen->errors.clear();
    QTest::mouseClick(form->SpdBttnDocumentos, Qt::LeftButton);
    EXPECT_TRUE(screen->errors.isEmpty()) << screen->errors.join(u'\n').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile(opened).size() > 0; }, 30000));
    QFile shown(opened);
    ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(shown.readAll()).trimmed(), path);
}

// --- a screen reader's view: the accessibility tree through AT-SPI ---

struct Accessible {
    int depth = 0;
    QString role, name, description;
    bool showing = false;
};

// The application's tree as the AT-SPI registry gives it to a screen reader,
// read by another process while this one goes on answering.
QVector<Accessible> accessibilityTree()
{
    QProcess reader;
    // The application joins the registry once its bridge has met the bus.
    for (int attempt = 0; attempt < 50; ++attempt) {
        reader.start(QStringLiteral(ATSPI_TREE), {QCoreApplication::applicationName()});
        EXPECT_TRUE(reader.waitForStarted());
        // Each of the reader's questions is answered as soon as it arrives.
        QEventLoop answering;
        QObject::connect(&reader, &QProcess::finished, &answering, &QEventLoop::quit);
        QTimer::singleShot(60000, &answering, &QEventLoop::quit);
        if (reader.state() != QProcess::NotRunning)
            answering.exec();
        if (reader.exitCode() != 3)
            break;
        QTest::qWait(200);
    }
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    QVector<Accessible> nodes;
    for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u'\t');
        if (f.size() == 5)
            nodes.push_back({f[0].toInt(), f[1], f[2], f[3], f[4] == QLatin1String("1")});
    }
    return nodes;
}

// The nodes under the first one with this name (itself excluded).
QVector<Accessible> subtreeOf(const QVector<Accessible>& tree, const QString& name)
{
    for (qsizetype i = 0; i < tree.size(); ++i)
        if (tree[i].name == name) {
            QVector<Accessible> under;
            for (qsizetype j = i + 1; j < tree.size() && tree[j].depth > tree[i].depth; ++j)
                under << tree[j];
            return under;
        }
    return {};
}

const Accessible* find(const QVector<Accessible>& nodes, const QString& role, const QString& name)
{
    for (const Accessible& a : nodes)
        if (a.role == role && a.name == name)
            return &a;
    return nullptr;
}

TEST_F(ReviewScreenOnX, AScreenReaderReadsEveryFieldCommandGridAndTheStateInWords)
{
    showAndSettle(form);
    form->MostrarDetalle();
    QApplication::processEvents();
    const QVector<Accessible> tree = accessibilityTree();
    ASSERT_FALSE(tree.isEmpty());
    const QVector<Accessible> detail = subtreeOf(tree, QStringLiteral("Detalle de la solicitud"));
    ASSERT_FALSE(detail.isEmpty()) << "the detail page is in the tree";

    // Every field, button and radio button of the page has a name.
    static const QStringList named = {QStringLiteral("text"), QStringLiteral("entry"), QStringLiteral("push button"),
                                      QStringLiteral("toggle button"), QStringLiteral("radio button"),
                                      QStringLiteral("check box"), QStringLiteral("table")};
    QStringList texts;
    for (const Accessible& a : detail) {
        if (!named.contains(a.role))
            continue;
        EXPECT_FALSE(a.name.isEmpty() || a.name == QLatin1String("...")) << a.role.toStdString() << " without a name";
        if (a.role == QLatin1String("text"))
            texts << a.name;
    }
    // Every edit and the observations are in the tree under their names.
    int controls = 0;
    for (QWidget* w : form->DetailPage()->findChildren<QWidget*>())
        if (qobject_cast<rid::TDBEdit*>(w) || qobject_cast<rid::TDBMemo*>(w)) {
            ++controls;
            EXPECT_TRUE(texts.contains(w->accessibleName())) << w->objectName().toStdString();
        }
    EXPECT_EQ(controls, 18);

    // Named by their captions, with their box where captions repeat; the
    // calendars by their field; the four commands reachable.
    struct Expected { const char* role; const char* name; };
    static const Expected expected[] = {
        {"text", "Fecha Inicio"},        {"push button", "Calendario de Fecha Inicio"},
        {"text", "Fecha Final"},         {"push button", "Calendario de Fecha Final"},
        {"text", "Nombres (Empleado)"},  {"text", "Nombres (Beneficiario)"},
        {"text", "Observaciones"},       {"text", "Caso"},
        {"push button", "Visualizar"},   {"push button", "Reenviar Correo"},
        {"push button", "Aprobar"},      {"push button", "Rechazar"},
    };
    for (const Expected& e : expected)
        EXPECT_NE(find(detail, QString::fromLatin1(e.role), QString::fromUtf8(e.name)), nullptr)
            << e.role << " \"" << e.name << "\"";
    const Accessible* approve = find(detail, QStringLiteral("push button"), QStringLiteral("Aprobar"));
    ASSERT_NE(approve, nullptr);
    EXPECT_TRUE(approve->showing);

    // The wait panel, while it is up, is a status that says what is done.
    {
        PanelEspera espera(*form->PnlAprobacion, *form->lblAprobacion, QStringLiteral("La Solicitud esta siendo aprobada"));
        const QVector<Accessible> waiting = accessibilityTree();
        const Accessible* status = find(waiting, QStringLiteral("status bar"), QStringLiteral("La Solicitud esta siendo aprobada"));
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->showing);
        EXPECT_EQ(status->description, QStringLiteral("Por Favor Espere..."));
    }

    // The list: a named grid whose rows say their state in words.
    form->MostrarLista();
    QApplication::processEvents();
    const QVector<Accessible> listed = accessibilityTree();
    const QVector<Accessible> grid = subtreeOf(listed, QStringLiteral("Lista de solicitudes"));
    ASSERT_FALSE(grid.isEmpty());
    QStringList rows;
    for (const Accessible& a : grid)
        if (a.role == QLatin1String("row header"))
            rows << a.name;
    EXPECT_TRUE(rows.contains(QStringLiteral("1: Estado Solicitud: En Trámite"))) << rows.join(u'|').toStdString();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const QString& r) { return r.endsWith(QStringLiteral("Aprobado")); }));
    for (const QString& r : rows)
        EXPECT_FALSE(r.contains(u'✔') || r.contains(u'●')) << "a glyph read out: " << r.toStdString();
    EXPECT_NE(find(listed, QStringLiteral("page tab"), QStringLiteral("Lista")), nullptr);
    EXPECT_NE(find(listed, QStringLiteral("page tab"), QStringLiteral("Historial")), nullptr);
}

// --- the keyboard alone ---

// A key pressed on the X server's keyboard, as the clerk presses it: it goes
// to the window that has the focus.
void pressKey(const char* key)
{
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)});
}

// Answers every message box that comes up with Enter on the keyboard, and
// keeps their texts.
class BoxesAnsweredByEnter {
public:
    BoxesAnsweredByEnter()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (busy_ || !box || box == answered_ || !box->isActiveWindow())
                return;
            busy_ = true;
            answered_ = box;
            texts << box->text();
            pressKey("Return");
            busy_ = false;
        });
        timer_.start(50);
    }
    QStringList texts;

private:
    QTimer timer_;
    QPointer<QMessageBox> answered_;
    bool busy_ = false;
};

TEST_F(ReviewScreenOnX, AClerkDecidesARequestByKeyboardAlone)
{
    // The peers of a decision: the integration server with the document, a
    // desktop without a program for it, and the mail (not configured here: it
    // is said and the decision stands).
    rid::test::TempDir desk;
    ASSERT_TRUE(QDir(desk.Path()).mkpath(QStringLiteral("Integracion")));
    ridtest::IntegrationServer server;
    rid::integration::LoadedClientSettings::Use(server.SettingsForClient());
    rid::LoadedIntegracionFolder::Use(rid::IntegracionFolderSettings{desk.File(QStringLiteral("Integracion"))});
    rid::SetShellOpener([](const QString&) { return false; });
    const auto forget = qScopeGuard([] {
        rid::integration::LoadedClientSettings::Forget();
        rid::LoadedIntegracionFolder::Forget();
        rid::SetShellOpener({});
    });
    server.PutDocument(ridtest::DocKey{1, 10203040, 1001}, "%PDF-1.4\n%%EOF\n", QStringLiteral("Registro civil.pdf"));
    TDtmCorreo correo(nullptr);
    DtmCorreo = &correo;
    const auto noMail = qScopeGuard([] { DtmCorreo = nullptr; });
    form->gStNomWebse = server.Url();
    // The OS password was given earlier in the session.
    server.AddAccount(QStringLiteral("rrhh01"), QStringLiteral("Clave-01"));
    form->gStPass = QStringLiteral("Clave-01");
    rid::SetDialogResponder({});

    showAndSettle(form);
    ASSERT_EQ(QApplication::focusWidget(), form->DBGFrm);
    ASSERT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("CAS_CONT")).AsInteger(), 1001);
    BoxesAnsweredByEnter boxes;
    pressKey("Return");                       // the request's detail
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->PgcFrm->currentWidget() == form->ScBFrm; }, 10000));

    pressKey("F5");                           // Visualizar; "no program for this document": Enter
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->gStRutaArchivo.isEmpty() && boxes.texts.size() == 1; }, 30000));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("No hay un programa instalado"))) << boxes.texts[0].toStdString();

    // Aprobar: the question says that the mail cannot go; Enter is "Sí". The
    // mail's failure is said after; Enter closes it.
    pressKey("F7");
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() >= 3 && !QApplication::activeModalWidget(); }, 60000))
        << boxes.texts.join(u'\n').toStdString();
    ASSERT_GE(boxes.texts.size(), 3);
    EXPECT_TRUE(boxes.texts[1].endsWith(QStringLiteral("Esta seguro de que desea aprobar la solicitud?")));
    EXPECT_TRUE(boxes.texts[2].startsWith(QStringLiteral("Error en envio de correo"))) << boxes.texts[2].toStdString();
    EXPECT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("CAS_CONT")).AsInteger(), 1001);
    EXPECT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("A"));
    EXPECT_FALSE(form->BitBtnAprobar->isEnabled());
    // The keys are in the commands' tooltips and on the status line.
    EXPECT_EQ(form->BitBtnAprobar->toolTip(), QStringLiteral("Aprobar (F7)"));
    EXPECT_EQ(form->SpdBttnDocumentos->toolTip(), QStringLiteral("Visualizar (F5)"));
    EXPECT_TRUE(form->TextoEstado().contains(QStringLiteral("F7 Aprobar")));
}

TEST_F(ReviewScreenOnX, ARequiredDateIsRefusedBeforeTheQuestionAndThePasswordAtItsField)
{
    // Case 1001 in process, viewed, with its start date emptied by the clerk.
    rid::test::TempDir folder;
    const QString viewed = folder.File(QStringLiteral("registro.pdf"));
    writeFile(viewed, "%PDF-1.4\n");
    form->gStRutaArchivo = viewed;
    form->gInEmprArchivo = 1;
    form->gInCasoArchivo = 1001;
    QVector<rid::ShownDialog> shown;
    rid::SetDialogResponder([&shown](const rid::ShownDialog& d) {
        shown << d;
        return int(rid::mrYes);
    });
    TFrmUsuario& credential = dialog();
    int asked = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { asked += credential.isVisible(); });
    watch.start(10);

    showAndSettle(form);
    form->MostrarDetalle();
    form->DBEFecInic->setFocus(Qt::TabFocusReason);
    form->DBEFecInic->selectAll();
    QTest::keyClick(form->DBEFecInic, Qt::Key_Delete);
    QTest::keyClick(form->DBEFecInic, Qt::Key_Tab);
    ASSERT_TRUE(screen->data->QryNmTebenFEC_INIC->IsNull());
    form->BitBtnRechazo->setFocus(Qt::TabFocusReason);

    pressKey("F7");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 10000));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].kind, rid::ShownDialog::Kind::Error);
    EXPECT_EQ(shown[0].text, QStringLiteral("La fecha inicial es requerida"));
    EXPECT_EQ(asked, 0) << "no password asked";
    EXPECT_EQ(QApplication::focusWidget(), form->DBEFecInic);
    EXPECT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("T"));
    screen->data->QryNmTeben.Cancel();
}

// Runs a program to its end and returns what it printed.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(HostProgramOnX, WindowTitleIsTheScreensOwn)
{
    const rid::ConnectionSettings s = TestDatabases::Fresh(QStringLiteral("sqlite"), /*withDemo=*/true);
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral(RIDODARA_HOST), {QStringLiteral("--engine"), QStringLiteral("sqlite"),
                                               QStringLiteral("--database"), s.database, QStringLiteral("--user"),
                                               QStringLiteral("RRHH01"), QStringLiteral("--company"), QStringLiteral("1")});
    ASSERT_TRUE(host.waitForStarted());
    // The window manager shows the title the platform sets; nothing may be appended to it.
    const QString exact = QStringLiteral("^GESTION ADMON\\. DE REC\\. HUMANOS - N.+mina - Solicitudes Subsidio Familiar$");
    QString found;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), exact});
        return !found.isEmpty() || host.state() != QProcess::Running;
    }, 60000));
    EXPECT_FALSE(found.isEmpty()) << "titles: "
                                  << run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                                     QStringLiteral("GESTION"), QStringLiteral("getwindowname"),
                                                                     QStringLiteral("%@")}).toStdString();
    host.terminate();
    host.waitForFinished();
}

TEST_F(ReviewScreenOnX, HostStatusLineFollowsTheCompanySelector)
{
    HostWindow host(form->winId(), [this](int w, int h) { form->CambiarTamano(w, h); },
                    [](const QString& company) { return QStringLiteral("Empresa %1").arg(company); },
                    QStringLiteral("1"));
    ASSERT_TRUE(host.Embedded());
    showAndSettle(&host);
    EXPECT_EQ(host.windowTitle(), form->windowTitle());
    EXPECT_EQ(host.statusBar()->currentMessage(), QStringLiteral("Empresa 1"));
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(2));
    EXPECT_EQ(host.statusBar()->currentMessage(), QStringLiteral("Empresa 2"));
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(1));
    EXPECT_EQ(host.statusBar()->currentMessage(), QStringLiteral("Empresa 1"));
    // Beside it, what the module says of itself, as it changes.
    auto* moduleStatus = host.statusBar()->findChild<QLabel*>(QStringLiteral("lblEstadoModulo"));
    ASSERT_NE(moduleStatus, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return moduleStatus->text().contains(QStringLiteral("solicitudes")); }));
    EXPECT_EQ(moduleStatus->text(), form->TextoEstado());
    EXPECT_TRUE(moduleStatus->text().endsWith(QStringLiteral("F8 Rechazar")));
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return moduleStatus->text() == form->TextoEstado() && moduleStatus->text() != form->lblCuentasCola->text(); }));
    EXPECT_TRUE(moduleStatus->text().startsWith(form->lblCuentasCola->text()));
    // The module's window goes with the screen, before the host's.
    form->setParent(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    ::testing::InitGoogleTest(&argc, argv);
    rid::test::RecapFailuresAtTheEnd();
    std::optional<rid::test::XSession> x;
    std::optional<rid::test::SessionBus> bus;
    // Listing the tests needs no display.
    if (!::testing::GTEST_FLAG(list_tests)) {
        x.emplace(1280, 960);
        bus.emplace();
    }
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
