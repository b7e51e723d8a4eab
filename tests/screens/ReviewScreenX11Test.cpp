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
#include "FiltroCola.h"
#include "HostWindow.h"
#include "DCorreos.h"
#include "IntegracionFolder.h"
#include "IntegrationServer.h"
#include "PanelEspera.h"
#include "Shell.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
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
        settings = TestDatabases::Fresh(QStringLiteral("sqlite"), /*withDemo=*/true);
        screen.emplace(settings);
        ASSERT_TRUE(screen->errors.isEmpty()) << screen->errors.join(u'\n').toStdString();
        form = screen->form.get();
    }
    void TearDown() override
    {
        usuario.reset();
        FrmUsuario = nullptr;
        screen.reset();
    }
    // A fresh database and screen, for a case that changes what it decides.
    void Reopen()
    {
        TearDown();
        SetUp();
    }
    TFrmUsuario& dialog()
    {
        if (!usuario) {
            usuario = std::make_unique<TFrmUsuario>(nullptr, *screen->data);
            FrmUsuario = usuario.get();
        }
        return *usuario;
    }

    rid::ConnectionSettings settings;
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

    // The wait panel, while it is up, is an alert that says what is done.
    {
        PanelEspera espera(*form->PnlAprobacion, *form->lblAprobacion, QStringLiteral("La Solicitud esta siendo aprobada"));
        const QVector<Accessible> waiting = accessibilityTree();
        const Accessible* status = find(waiting, QStringLiteral("alert message"), QStringLiteral("La Solicitud esta siendo aprobada"));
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
    // Cells are read by their value: a number's padding in the grid is not said.
    static const QRegularExpression number(QStringLiteral("^\\s*[0-9]+\\s*$"));
    int numbers = 0;
    for (const Accessible& a : grid)
        if (a.role == QLatin1String("cell") && number.match(a.name).hasMatch()) {
            ++numbers;
            EXPECT_EQ(a.name, a.name.trimmed()) << "a number cell named with its padding: '" << a.name.toStdString() << "'";
        }
    EXPECT_GT(numbers, 0) << "the list's number cells are in the tree";
    EXPECT_NE(find(listed, QStringLiteral("page tab"), QStringLiteral("Lista")), nullptr);
    EXPECT_NE(find(listed, QStringLiteral("page tab"), QStringLiteral("Historial")), nullptr);
}

// The events a screen reader hears while the test goes on, heard by another
// process through AT-SPI.
class EventsHeard {
public:
    struct Event { QString kind, detail, path; };
    struct Sender { QString role, name, ancestors; };

    // Listening from when the application is heard saying the probe's
    // description: it sends events once it knows someone listens.
    explicit EventsHeard(QWidget* probe)
    {
        reader_.start(QStringLiteral(ATSPI_TREE), {QStringLiteral("--eventos")});
        EXPECT_TRUE(reader_.waitForStarted());
        EXPECT_TRUE(QTest::qWaitFor([&] { return read(), ready_; }, 30000)) << reader_.readAllStandardError().toStdString();
        int round = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            probe->setAccessibleDescription(QStringLiteral("sonda %1").arg(++round));
            read();
            return !events.isEmpty();
        }, 30000));
        probe->setAccessibleDescription(QString());
        QTest::qWait(0);
        read();
        events.clear();
    }
    ~EventsHeard()
    {
        if (reader_.state() != QProcess::NotRunning)
            Stop();
    }
    // Ends the listening: what was heard, with each sender known.
    void Stop()
    {
        reader_.closeWriteChannel();
        // Each of the reader's questions about the senders is answered as soon as it arrives.
        QEventLoop answering;
        QObject::connect(&reader_, &QProcess::finished, &answering, &QEventLoop::quit);
        QTimer::singleShot(60000, &answering, &QEventLoop::quit);
        if (reader_.state() != QProcess::NotRunning)
            answering.exec();
        EXPECT_EQ(reader_.state(), QProcess::NotRunning);
        read();
    }
    // The events sent by the object named so, or by anything inside it.
    QStringList From(const QString& name) const
    {
        QStringList found;
        for (const Event& e : events) {
            const Sender s = senders.value(e.path);
            if (s.name == name || s.ancestors.split(QStringLiteral(" / ")).contains(name))
                found << QStringLiteral("%1 %2 from %3 \"%4\"").arg(e.kind, e.detail, s.role, s.name);
        }
        return found;
    }
    QVector<Event> events;
    QMap<QString, Sender> senders;

private:
    void read()
    {
        buffer_ += reader_.readAllStandardOutput();
        for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
            const QStringList f = QString::fromUtf8(buffer_.left(end)).split(u'\t');
            buffer_.remove(0, end + 1);
            if (f.value(0) == QLatin1String("listo"))
                ready_ = true;
            else if (f.value(0) == QLatin1String("E") && f.size() == 4)
                events.push_back({f[1], f[2], f[3]});
            else if (f.value(0) == QLatin1String("N") && f.size() == 5)
                senders.insert(f[1], {f[2], f[3], f[4]});
        }
    }
    QProcess reader_;
    QByteArray buffer_;
    bool ready_ = false;
};

// A name a clerk would say: words or figures, not glyphs alone.
bool sayable(const QString& name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

TEST_F(ReviewScreenOnX, EveryControlOnEveryPageHasANameAClerkWouldSay)
{
    static const QStringList controls = {
        QStringLiteral("text"),      QStringLiteral("entry"),     QStringLiteral("push button"),
        QStringLiteral("toggle button"), QStringLiteral("radio button"), QStringLiteral("check box"),
        QStringLiteral("table"),     QStringLiteral("combo box"), QStringLiteral("page tab"),
        QStringLiteral("calendar"),  QStringLiteral("spin button")};
    showAndSettle(form);
    for (const QString& page : {QStringLiteral("Lista"), QStringLiteral("Detalle"), QStringLiteral("Historial")}) {
        SCOPED_TRACE(page.toStdString());
        if (page == QLatin1String("Lista"))
            form->MostrarLista();
        else if (page == QLatin1String("Detalle"))
            form->MostrarDetalle();
        else
            form->MostrarHistorial();
        QApplication::processEvents();
        const QVector<Accessible> tree = accessibilityTree();
        ASSERT_FALSE(tree.isEmpty());
        for (const Accessible& a : tree) {
            if (a.showing && controls.contains(a.role)) {
                EXPECT_TRUE(sayable(a.name)) << a.role.toStdString() << " \"" << a.name.toStdString() << "\"";
            }
        }
        // The navigator by its words, the views as radio buttons, the audit strip's user.
        struct Expected { const char* role; const char* name; };
        static const Expected expected[] = {
            {"push button", "Primero"},   {"push button", "Anterior"},  {"push button", "Siguiente"},
            {"push button", "Último"},    {"push button", "Modificar"}, {"push button", "Grabar"},
            {"push button", "Cancelar"},  {"radio button", "En trámite"}, {"radio button", "Decididas"},
            {"radio button", "Correo pendiente"}, {"radio button", "Todas"}, {"text", "Usuario"},
        };
        for (const Expected& e : expected)
            EXPECT_NE(find(tree, QString::fromLatin1(e.role), QString::fromUtf8(e.name)), nullptr)
                << e.role << " \"" << e.name << "\"";
    }
    // The calendar, as it comes up: a popup is no window of the tree; a
    // screen reader meets it by the focus it takes, named.
    form->MostrarDetalle();
    QApplication::processEvents();
    {
        EventsHeard heard(form->lblCuentasCola);
        QTest::mouseClick(form->ZsFechaFecInic, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->ZsFechaFecInic->Calendario()->isVisible(); }));
        QApplication::processEvents();
        heard.Stop();
        QStringList focused;
        for (const EventsHeard::Event& e : heard.events)
            if (e.kind == QLatin1String("Focus.Focus"))
                focused << heard.senders.value(e.path).name + QStringLiteral(" in ") + heard.senders.value(e.path).ancestors;
        // The grid itself, or (as the bridge may report it when busy) its current day cell: both
        // are read with the calendar's name.
        EXPECT_TRUE(std::any_of(focused.begin(), focused.end(), [](const QString& f) {
            return f.startsWith(QStringLiteral("Días del mes in Calendario de Fecha Inicio"))
                || (f.contains(QStringLiteral(" in Días del mes")) && f.contains(QStringLiteral("Calendario de Fecha Inicio")));
        })) << focused.join(u'|').toStdString();
    }
    form->ZsFechaFecInic->Calendario()->window()->close();
}

TEST_F(ReviewScreenOnX, AScreenReaderHearsTheWaitPanelAndNothingFromAHiddenPage)
{
    showAndSettle(form);
    EventsHeard heard(form->lblCuentasCola);
    // The clerk moves in the list, changes company and back, and decides.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up})
        QTest::keyClick(form->DBGFrm, key);
    for (int company : {2, 1})
        form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(company));
    form->MostrarDetalle();
    QApplication::processEvents();
    {
        PanelEspera espera(*form->PnlAprobacion, *form->lblAprobacion, QStringLiteral("La Solicitud esta siendo aprobada"));
    }
    QApplication::processEvents();
    form->MostrarLista();
    QApplication::processEvents();
    heard.Stop();

    EXPECT_EQ(heard.From(QStringLiteral("Historial de la solicitud")), QStringList());
    // The wait panel is an alert: heard as it comes up saying what is done,
    // and as it goes saying so.
    QStringList panel;
    for (const EventsHeard::Event& e : heard.events)
        if (heard.senders.value(e.path).role == QLatin1String("alert message"))
            panel << e.kind + u' ' + e.detail;
    const QStringList expected = {QStringLiteral("Object.PropertyChange accessible-name"),
                                  QStringLiteral("Object.StateChanged showing"),
                                  QStringLiteral("Object.PropertyChange accessible-name"),
                                  QStringLiteral("Object.StateChanged showing")};
    panel.removeAll(QStringLiteral("Object.PropertyChange accessible-description"));
    EXPECT_EQ(panel, expected);
}

// --- the keyboard alone ---

// A key pressed on the X server's keyboard, as the clerk presses it: it goes
// to the window that has the focus.
void pressKey(const char* key)
{
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)});
}

// Answers every message box that comes up with a key on the keyboard (Enter
// unless told), and keeps their texts.
class BoxesAnswered {
public:
    explicit BoxesAnswered(const char* key = "Return")
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (busy_ || !box || box == answered_ || !box->isActiveWindow())
                return;
            busy_ = true;
            answered_ = box;
            texts << box->text();
            pressKey(key);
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

// The form's window has the keyboard again (after a box, a popup): the
// next key pressed on the X server goes to it.
void waitForTheForm(QWidget* form)
{
    EXPECT_TRUE(QTest::qWaitFor([form] { return !QApplication::activeModalWidget() && !QApplication::activePopupWidget()
                                                  && QApplication::activeWindow() == form; }, 30000));
}

// The peers of a decision: the integration server with the document of case
// 1001, a desktop without a program for it, and the mail (not configured: it
// is said and the decision stands). The OS password was given earlier in the
// session; every box is a real one.
struct DecisionPeers {
    explicit DecisionPeers(TFrmNmTeben& form) : correo(nullptr, form.Datos())
    {
        EXPECT_TRUE(QDir(desk.Path()).mkpath(QStringLiteral("Integracion")));
        rid::integration::LoadedClientSettings::Use(server.SettingsForClient());
        rid::LoadedIntegracionFolder::Use(rid::IntegracionFolderSettings{desk.File(QStringLiteral("Integracion"))});
        rid::SetShellOpener([](const QString&) { return false; });
        server.PutDocument(ridtest::DocKey{1, 10203040, 1001}, "%PDF-1.4\n%%EOF\n", QStringLiteral("Registro civil.pdf"));
        DtmCorreo = &correo;
        form.gStNomWebse = server.Url();
        server.AddAccount(QStringLiteral("rrhh01"), QStringLiteral("Clave-01"));
        form.gStPass = QStringLiteral("Clave-01");
        rid::SetDialogResponder({});
    }
    ~DecisionPeers()
    {
        DtmCorreo = nullptr;
        rid::integration::LoadedClientSettings::Forget();
        rid::LoadedIntegracionFolder::Forget();
        rid::SetShellOpener({});
    }
    rid::test::TempDir desk;
    ridtest::IntegrationServer server;
    TDtmCorreo correo;
};

TEST_F(ReviewScreenOnX, AClerkDecidesARequestByKeyboardAlone)
{
    DecisionPeers peers(*form);
    showAndSettle(form);
    ASSERT_EQ(QApplication::focusWidget(), form->DBGFrm);
    ASSERT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("CAS_CONT")).AsInteger(), 1001);
    BoxesAnswered boxes;
    pressKey("Return");                       // the request's detail
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->PgcFrm->currentWidget() == form->ScBFrm; }, 10000));

    pressKey("F5");                           // Visualizar; "no program for this document": Enter
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->gStRutaArchivo.isEmpty() && boxes.texts.size() == 1; }, 30000));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("No hay un programa instalado"))) << boxes.texts[0].toStdString();

    // Aprobar: the question says that the mail cannot go; Enter is "Sí". The
    // mail's failure is said after; Enter closes it.
    waitForTheForm(form);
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

// A document viewed for case 1001, as "Visualizar" leaves it.
void viewedForCase1001(TFrmNmTeben& form, const rid::test::TempDir& folder)
{
    const QString viewed = folder.File(QStringLiteral("registro.pdf"));
    writeFile(viewed, "%PDF-1.4\n");
    form.gStRutaArchivo = viewed;
    form.gInEmprArchivo = 1;
    form.gInCasoArchivo = 1001;
}

TEST_F(ReviewScreenOnX, EachRefusalLeavesTheKeyboardInTheFieldAtFault)
{
    struct Case {
        const char* name;
        const char* key;        // the command pressed
        bool viewed;
        QWidget* (*emptied)(TFrmNmTeben&);   // the field the clerk emptied, or none
        QWidget* (*atFault)(TFrmNmTeben&);
        const char* typed;      // what the clerk types next, into the field at fault
    };
    using F = TFrmNmTeben;
    static const Case cases[] = {
        {"observación vacía", "F8", true, [](F& f) -> QWidget* { return f.DBMemo1; },
         [](F& f) -> QWidget* { return f.DBMemo1; }, "abc"},
        {"fecha inicial vacía", "F7", true, [](F& f) -> QWidget* { return f.DBEFecInic; },
         [](F& f) -> QWidget* { return f.DBEFecInic; }, "01022026"},
        {"fecha final vacía", "F7", true, [](F& f) -> QWidget* { return f.DBEFecFina; },
         [](F& f) -> QWidget* { return f.DBEFecFina; }, "01022026"},
        {"sin visualizar", "F7", false, nullptr, [](F& f) -> QWidget* { return f.SpdBttnDocumentos; }, nullptr},
    };
    rid::SetDialogResponder({});
    rid::test::TempDir folder;
    showAndSettle(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.viewed)
            viewedForCase1001(*form, folder);
        else
            form->gStRutaArchivo.clear();
        form->MostrarDetalle();
        if (c.emptied) {
            c.emptied(*form)->setFocus(Qt::TabFocusReason);
            pressKey("ctrl+a");
            pressKey("Delete");
            pressKey("Tab");
            EXPECT_TRUE(QTest::qWaitFor([&] { return !c.emptied(*form)->hasFocus(); }, 10000));
        }
        // The clerk presses the command from elsewhere on the page.
        form->DBRadioGroup2->findChild<QRadioButton*>()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        BoxesAnswered boxes;
        pressKey(c.key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 1; }, 10000));
        waitForTheForm(form);
        EXPECT_EQ(focusedControl(), c.atFault(*form)->objectName()) << boxes.texts.join(u'\n').toStdString();
        if (c.typed) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QString::fromLatin1(c.typed)});
            const auto text = [&] {
                QWidget* w = c.atFault(*form);
                if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
                    return memo->toPlainText();
                return qobject_cast<QLineEdit*>(w)->text().remove(u'/');
            };
            EXPECT_TRUE(QTest::qWaitFor([&] { return text() == QLatin1String(c.typed); }, 10000)) << text().toStdString();
        }
        screen->data->QryNmTeben.Cancel();
    }
}

TEST_F(ReviewScreenOnX, EveryDecisionEndsAtItsRequestsRowInTheList)
{
    enum class Outcome { Approved, Rejected, LostToAnother };
    struct Case { const char* name; Outcome outcome; const char* key; int boxes; };
    static const Case cases[] = {
        // The question, then the mail's failure (the mail is not configured).
        {"aprobada", Outcome::Approved, "F7", 2},
        {"rechazada", Outcome::Rejected, "F8", 2},
        // Decided by another reviewer behind the list: said at once.
        {"ganada por otro", Outcome::LostToAnother, "F7", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        DecisionPeers peers(*form);
        rid::test::TempDir folder;
        viewedForCase1001(*form, folder);
        showAndSettle(form);
        form->MostrarDetalle();
        if (c.outcome == Outcome::Rejected) {
            form->DBMemo1->setFocus(Qt::TabFocusReason);
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("Documento ilegible")});
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->DBMemo1->toPlainText() == QLatin1String("Documento ilegible"); }));
        }
        if (c.outcome == Outcome::LostToAnother) {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("otro"));
            other.setDatabaseName(settings.database);
            ASSERT_TRUE(other.open());
            ASSERT_TRUE(QSqlQuery(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE CAS_CONT = 1001"), other).isActive());
            other.close();
            other = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("otro"));
        }
        ASSERT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("CAS_CONT")).AsInteger(), 1001);
        form->BitBtnAprobar->setFocus(Qt::TabFocusReason);
        BoxesAnswered boxes;
        pressKey(c.key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() >= c.boxes && !QApplication::activeModalWidget(); },
                                    60000)) << boxes.texts.join(u'\n').toStdString();
        waitForTheForm(form);
        EXPECT_EQ(boxes.texts.size(), c.boxes) << boxes.texts.join(u'\n').toStdString();
        EXPECT_EQ(form->PgcFrm->currentWidget(), form->DBGFrm);
        EXPECT_EQ(QApplication::focusWidget(), form->DBGFrm);
        EXPECT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("CAS_CONT")).AsInteger(), 1001);
        EXPECT_EQ(form->DBGFrm->currentIndex().row(), screen->data->QryNmTeben.RecNo());
        screen->data->QryNmTeben.Cancel();
    }
}

TEST_F(ReviewScreenOnX, AQuestionOrThePasswordCancelledGivesTheKeyboardBackWhereItWas)
{
    struct Case { const char* name; const char* answer; bool passwordAsked; };
    static const Case cases[] = {
        {"pregunta: No", "n", false},   // its "&No"'s key
        {"contraseña cancelada", "Return", true},
    };
    DecisionPeers peers(*form);
    rid::test::TempDir folder;
    TFrmUsuario& credential = dialog();
    showAndSettle(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewedForCase1001(*form, folder);
        form->gStPass.clear();
        form->MostrarDetalle();
        form->BitBtnAprobar->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        BoxesAnswered boxes(c.answer);
        // The password dialog, when it comes up, is closed with Escape.
        bool cancelled = false;
        QTimer escape;
        QObject::connect(&escape, &QTimer::timeout, [&] {
            if (!cancelled && credential.isActiveWindow()) {
                cancelled = true;
                pressKey("Escape");
            }
        });
        escape.start(50);
        pressKey("F7");
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return boxes.texts.size() == 1 && cancelled == c.passwordAsked && !credential.isVisible();
        }, 30000));
        waitForTheForm(form);
        EXPECT_EQ(focusedControl(), QStringLiteral("BitBtnAprobar"));
        EXPECT_EQ(screen->data->QryNmTeben.FieldByName(QStringLiteral("EST_SOLI")).AsString(), QStringLiteral("T"));
    }
}

TEST_F(ReviewScreenOnX, TabLeavesTheListAndAltKeysChooseTheView)
{
    showAndSettle(form);
    ASSERT_EQ(QApplication::focusWidget(), form->DBGFrm);
    pressKey("Tab");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != form->DBGFrm; }, 10000));
    EXPECT_TRUE(form->GrpVistaCola->buttons().contains(qobject_cast<QAbstractButton*>(QApplication::focusWidget())))
        << focusedControl().toStdString();
    pressKey("shift+Tab");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form->DBGFrm; }, 10000));

    struct Case { const char* key; TVistaCola view; };
    static const Case cases[] = {{"alt+m", TVistaCola::EnTramite}, {"alt+i", TVistaCola::Decididas},
                                 {"alt+p", TVistaCola::CorreoPendiente}, {"alt+s", TVistaCola::Todas}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        pressKey(c.key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->GrpVistaCola->checkedId() == int(c.view); }, 10000));
        EXPECT_EQ(form->FiltroCola->Vista(), c.view);
    }
}

TEST_F(ReviewScreenOnX, AnEmptyViewSaysSoInTheGrid)
{
    showAndSettle(form);
    const auto painted = [this] {
        const QImage image = form->DBGFrm->viewport()->grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        return colours.size();
    };
    // Company 2 has no mail pending.
    form->cmbEmpresa->setCurrentIndex(form->cmbEmpresa->findData(2));
    form->MostrarVista(TVistaCola::CorreoPendiente);
    QApplication::processEvents();
    ASSERT_EQ(form->DBGFrm->model()->rowCount(), 0);
    EXPECT_GT(painted(), 1) << "words in the empty grid";
    EXPECT_EQ(form->DBGFrm->accessibleDescription(), QStringLiteral("No hay solicitudes en esta vista."));
    saveScreenshot(QStringLiteral("empty-view"));
    form->MostrarVista(TVistaCola::Todas);
    QApplication::processEvents();
    EXPECT_GT(form->DBGFrm->model()->rowCount(), 0);
    EXPECT_EQ(form->DBGFrm->accessibleDescription(), QString());
}

TEST_F(ReviewScreenOnX, ADateIsPickedByKeysFromASpanishCalendarUnderTheCLocale)
{
    ASSERT_EQ(QLocale::system().language(), QLocale::C) << "the program runs under LANG=C.UTF-8";
    showAndSettle(form);
    form->MostrarDetalle();
    rid::SClientDataSet& list = screen->data->QryNmTeben;
    const QDate start = list.FieldByName(QStringLiteral("FEC_INIC")).AsDateTime().date();
    ASSERT_TRUE(start.isValid());
    form->ZsFechaFecInic->setFocus(Qt::TabFocusReason);
    QCalendarWidget* calendar = form->ZsFechaFecInic->Calendario();
    const QLocale spanish(QLocale::Spanish, QLocale::Colombia);

    struct Case { const char* name; QStringList keys; int days; };
    const Case cases[] = {
        {"flecha y Enter", {QStringLiteral("Right"), QStringLiteral("Return")}, 1},
        {"flecha y espacio", {QStringLiteral("Right"), QStringLiteral("space")}, 2},
        {"una semana abajo y Enter", {QStringLiteral("Down"), QStringLiteral("Return")}, 9},
        {"Escape cierra sin elegir", {QStringLiteral("Right"), QStringLiteral("Escape")}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pressKey("space");
        ASSERT_TRUE(QTest::qWaitFor([&] { return calendar->isVisible() && calendar->isAncestorOf(QApplication::focusWidget()); }, 10000));
        // The popup on the screen has the X keyboard.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(calendar->window()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == calendar->window()->windowHandle(); }, 10000));
        // Spanish, and named for a screen reader.
        const QDate shown = calendar->selectedDate();
        const auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
        ASSERT_NE(month, nullptr);
        EXPECT_TRUE(month->text() == spanish.monthName(shown.month()) || month->text() == spanish.standaloneMonthName(shown.month()))
            << month->text().toStdString();
        EXPECT_EQ(calendar->accessibleName(), QStringLiteral("Calendario de Fecha Inicio"));
        EXPECT_FALSE(QApplication::focusWidget()->accessibleName().isEmpty());
        for (const QString& key : c.keys)
            pressKey(key.toLatin1().constData());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !calendar->isVisible(); }, 10000));
        waitForTheForm(form);
        EXPECT_EQ(list.FieldByName(QStringLiteral("FEC_INIC")).AsDateTime().date(), start.addDays(c.days));
        EXPECT_EQ(QApplication::focusWidget(), form->ZsFechaFecInic);
    }
    list.Cancel();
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

// The host program's window around the form, as the host embeds it, its
// status line saying the company.
std::unique_ptr<HostWindow> inTheHost(TFrmNmTeben& form)
{
    return std::make_unique<HostWindow>(
        form.winId(), [&form](int w, int h) { form.CambiarTamano(w, h); },
        [](const QString& company) { return QStringLiteral("Empresa %1").arg(company); }, QStringLiteral("1"));
}

// Every frame of the window whole in what can be seen of it: a frame wider
// or taller than the scrolled view it stands in is reachable by that view's
// scroll bar.
QStringList framesNotWhole(QWidget* window)
{
    QStringList found = cutOff(window);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QScrollArea* box = scrolledIn(w);
        if (!w->isVisible() || !box || box->widget() == w)
            continue;
        const QRect inPage(w->mapTo(box->widget(), QPoint(0, 0)), w->size());
        const QRect page = box->widget()->rect();
        if (!page.contains(inPage))
            found << describe(w) + QStringLiteral(" outside its scrolled page");
    }
    for (const QScrollArea* box : window->findChildren<QScrollArea*>()) {
        if (!box->isVisible() || !box->widget())
            continue;
        const QSize need = box->widget()->minimumSizeHint();
        const QSize view = box->viewport()->size();
        if (box->widget()->width() < need.width() || box->widget()->height() < need.height())
            found << describe(box->widget()) + QStringLiteral(" squeezed below what it needs");
        if (box->widget()->width() > view.width() && !box->horizontalScrollBar()->isVisible())
            found << describe(box) + QStringLiteral(" cuts its page's width without a scroll bar");
        if (box->widget()->height() > view.height() && !box->verticalScrollBar()->isVisible())
            found << describe(box) + QStringLiteral(" cuts its page's height without a scroll bar");
    }
    return found;
}

TEST_F(ReviewScreenOnX, AtAWorkstationsSizesEveryFrameIsWholeAndTheStatusLineKeepsItsCounts)
{
    const std::unique_ptr<HostWindow> shown = inTheHost(*form);
    ASSERT_TRUE(shown->Embedded());
    HostWindow& host = *shown;
    showAndSettle(&host);
    auto* moduleStatus = host.statusBar()->findChild<QLabel*>(QStringLiteral("lblEstadoModulo"));
    ASSERT_NE(moduleStatus, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->lblCuentasCola->text().isEmpty(); }));
    for (const QSize size : {QSize(800, 600), QSize(838, 605), QSize(1024, 700)}) {
        const QString name = QStringLiteral("host-%1x%2").arg(size.width()).arg(size.height());
        SCOPED_TRACE(name.toStdString());
        host.resize(size);
        EXPECT_TRUE(QTest::qWaitFor([&] { return host.size() == size && form->width() <= size.width(); }));
        for (const bool detail : {false, true}) {
            detail ? form->MostrarDetalle() : form->MostrarLista();
            QApplication::processEvents();
            EXPECT_EQ(framesNotWhole(form), QStringList());
            saveScreenshot(name + (detail ? QStringLiteral("-detail") : QStringLiteral("-list")));
        }
        // The counts whole on the status line; the keys where they fit.
        const QString counts = form->lblCuentasCola->text();
        EXPECT_GE(moduleStatus->width(), moduleStatus->fontMetrics().horizontalAdvance(counts)) << counts.toStdString();
        EXPECT_TRUE(moduleStatus->text().startsWith(counts));
    }
    form->setParent(nullptr);
}

TEST_F(ReviewScreenOnX, HostStatusLineFollowsTheCompanySelector)
{
    const std::unique_ptr<HostWindow> shown = inTheHost(*form);
    ASSERT_TRUE(shown->Embedded());
    HostWindow& host = *shown;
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
    // The views each user last chose are remembered in the settings: this
    // program's own, not the account's nor another test program's.
    std::optional<QTemporaryDir> settings;
    if (!::testing::GTEST_FLAG(list_tests)) {
        x.emplace(1280, 960);
        bus.emplace();
        settings.emplace();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings->path()));
    }
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The workstation's locale says nothing of the module's language: the
    // program runs under the plainest one.
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_TIME");
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
