#include "UNmTeben.h"

#include "Application.h"
#include "DBControls.h"
#include "SDCOMConnection.h"
#include "SqlDialect.h"
#include "Dialogs.h"
#include "TextosSistema.h"
#include "SysUtils.h"
#include "Ugnnorma.h"
#include "ZelvarDBgrid.h"
#include "DataSource.h"
#include "StandardIcon.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QKeySequence>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

// Starts null, and neither the constructor nor the destructor below sets or clears it.
TFrmNmTeben* FrmNmTeben = nullptr;

namespace {

// Background of the four case box fields that stay disabled: case, person responsible, first names
// and surnames.
const QColor kLightGrey(233, 233, 233);
// One text for the boxes' caption, the notes' title and the tabs' accessible name, so that what is
// shown and what a screen reader says agree.
const QString kTituloModulo = QStringLiteral("Solicitudes Subsidio Familiar");

// The commands' keys, in the order the commands stand on the screen.
struct Atajo {
    // Each constant below serves both setShortcuts and TextoEstado, so a key changed here changes
    // on the button, in its tooltip and in the status text together.
    Qt::Key tecla;
    // TextoEstado reads this with fromLatin1, so it has to stay plain ASCII: an accented letter
    // saved as UTF-8 would come out as two characters.
    const char* orden;
};
const Atajo kVisualizar{Qt::Key_F5, "Visualizar"};
const Atajo kReenviar{Qt::Key_F6, "Reenviar Correo"};
const Atajo kAprobar{Qt::Key_F7, "Aprobar"};
const Atajo kRechazar{Qt::Key_F8, "Rechazar"};

// Gives the key as the platform writes it, for instance "F5" for kVisualizar.
QString Tecla(const Atajo& a) { return QKeySequence(a.tecla).toString(QKeySequence::NativeText); }

// Where each user's view of the list is remembered between sessions.
QString claveVista(const QString& usuario)
{
    // QSettings takes a slash as a group separator, so the user's code is percent-encoded: "a/b"
    // gives "Usuarios/a%2Fb/VistaCola". The encoded text is pure ASCII, so fromLatin1 loses
    // nothing. Do not pass the result through another arg(), which would take the "%2" as a place
    // marker.
    return QStringLiteral("Usuarios/%1/VistaCola").arg(QString::fromLatin1(QUrl::toPercentEncoding(usuario)));
}

// QSettings cannot be copied; returning it by value works because the caller's object is built in
// place. Reading and saving the view both come through here, so they use the same store.
QSettings ajustes() { return QSettings(QStringLiteral("RIdOdara"), QStringLiteral("ZNmTeben")); }

// Tahoma as the layout asks; Debian ships a metric-compatible one with Wine's
// fonts, outside fontconfig's folders.
QFont layoutFont()
{
    // A static inside the function runs its lambda once, at the first call rather than when the
    // module loads; the font database needs the application object to exist by then.
    static const bool registered = [] {
        // The files are added only when no installed family is called Tahoma. If they are absent
        // too, addApplicationFont fails without an exception and Qt picks a substitute for the
        // font asked for below.
        if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
            for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
                QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        return true;
    }();
    // The value itself means nothing; the variable exists so that the registration runs once.
    Q_UNUSED(registered);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    return font;
}

// A caption over its control, as the detail page lays out every field. The
// caption names the control (and its calendar button) for a screen reader.
QWidget* captioned(const QString& caption, QWidget* control, QWidget* extra = nullptr)
{
    // Created without a parent: the layout the caller puts it in gives it one. The control, made
    // as a child of the page, moves into this box in the same way, which is how it ends up inside
    // its group box.
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    auto* label = new QLabel(caption);
    // The buddy link ties label and control together for accessibility, and would send the focus
    // to the control if the caption had a mnemonic.
    label->setBuddy(control);
    // This is the plain caption; nameForScreenReaders later adds the title of the enclosing box,
    // and it skips controls that have no name from here.
    control->setAccessibleName(caption);
    v->addWidget(label);
    if (extra) {
        // For the caption "Fecha Inicio" the button is called "Calendario de Fecha Inicio", and
        // its tooltip says the same.
        extra->setAccessibleName(QStringLiteral("Calendario de ") + caption);
        extra->setToolTip(extra->accessibleName());
        auto* h = new QHBoxLayout;
        h->setSpacing(2);
        // The stretch of 1 gives the spare width to the control; the calendar button keeps its
        // own.
        h->addWidget(control, 1);
        h->addWidget(extra);
        v->addLayout(h);
    } else {
        v->addWidget(control);
    }
    return box;
}

// Values and captions the clerk reads but cannot change keep the normal text
// colour, as edits inside a disabled box do on the platform: the grey of Qt's
// disabled group is too faint for data that must be checked. Disabled buttons
// still look disabled.
void keepTextLegibleWhenDisabled(QWidget* w)
{
    // Starting from the widget's own palette keeps its other colours. Children take these colours
    // from the page unless they set the same roles themselves, and paint() sets just Base and
    // Window.
    QPalette p = w->palette();
    // ButtonText is left out on purpose: adding it would make a disabled button look like an
    // enabled one.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText})
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    w->setPalette(p);
}

// The wait panel's 32 by 32 picture: a navy hourglass, drawn so that it does
// not depend on an icon theme.
QPixmap hourglass()
{
    QPixmap pm(32, 32);
    // A new QPixmap holds undefined pixels, so it must be filled before drawing; the transparent
    // fill lets the panel's background show around the glass.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor navy(0, 0, 128);
    p.setPen(QPen(navy, 2));
    p.drawLine(7, 3, 25, 3);
    p.drawLine(7, 29, 25, 29);
    // The outline is symmetrical about x = 16: it runs from 9 to 23 at the top and bottom and
    // narrows to 15 and 17 at the neck, at y = 16. Keep both sides in step when moving a point.
    QPainterPath glass;
    glass.moveTo(9, 4);
    glass.lineTo(23, 4);
    glass.cubicTo(23, 12, 17, 14, 17, 16);
    glass.cubicTo(17, 18, 23, 20, 23, 28);
    glass.lineTo(9, 28);
    glass.cubicTo(9, 20, 15, 18, 15, 16);
    glass.cubicTo(15, 14, 9, 12, 9, 4);
    p.setPen(QPen(navy, 1.5));
    p.drawPath(glass);
    // Without this the sand would get the navy outline as well; from here on shapes are filled
    // only.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(218, 165, 32));
    // The upper sand starts at y = 9, below the rim at 4, and runs to a point in the neck, so the
    // top looks partly emptied.
    QPainterPath sand;
    sand.moveTo(11, 9);
    sand.lineTo(21, 9);
    sand.cubicTo(19, 12, 16, 13, 16, 15);
    sand.cubicTo(16, 13, 13, 12, 11, 9);
    p.drawPath(sand);
    // The lower heap rises from y = 27 to a tip at 19, staying inside the glass, whose bottom is
    // at 28.
    QPainterPath heap;
    heap.moveTo(10, 27);
    heap.lineTo(22, 27);
    heap.cubicTo(21, 23, 17, 22, 16, 19);
    heap.cubicTo(15, 22, 11, 23, 10, 27);
    p.drawPath(heap);
    return pm;
}

// Sets both roles because edits draw their background with Base and plain widgets with Window; the
// auto fill makes a widget that paints no background of its own show the colour.
void paint(QWidget* w, const QColor& color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, color);
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

} // namespace

TFrmNmTeben::TFrmNmTeben(QObject* /*owner: top-level window, freed explicitly at unload*/, TDtmNmTeben& datos)
    : datos_(datos), completar_(std::make_unique<TDtmNmTebenCompletar>(datos))
{
    setObjectName(QStringLiteral("FrmNmTeben"));
    // Every box of the module speaks with its caption and in Spanish, what
    // the libraries say included.
    rid::SetDialogCaption(kTituloModulo);
    rid::SetTextTranslator(&TextoEnEspanol);
    rid::InstallQtTranslations();
    setWindowTitle(QStringLiteral("GESTION ADMON. DE REC. HUMANOS - Nómina - Solicitudes Subsidio Familiar"));
    setFont(layoutFont());
    // Dates, calendars and numbers in the suite's language, whatever the
    // workstation's locale; the module's windows take it from the form.
    setLocale(QLocale(QLocale::Spanish, QLocale::Colombia));
    resize(838, 605);

    TfrmFormaMaestro::DCOMCnction->ServerGUID = QStringLiteral("{1F350CC1-6404-4C12-8D7D-8CB77931C84E}");
    TfrmFormaMaestro::DCOMCnction->ServerName = QStringLiteral("ZNmTeben.ZNmTebenDmr");

    DBQbe1->Tag = 1;
    DBQbe1->PermiteFiltro = false;
    DBQbe1->SQLUpperCase = true;
    DBQbe1->ExcluirCampos = QStringList{QStringLiteral("NOM_EMPL"), QStringLiteral("APE_EMPL"), QStringLiteral("IND_CORR")};
    NotasZelvar->TituloForma = kTituloModulo;
    ZNvgdrFrm->SetVisibleButtons({rid::TNavigateBtn::nbFirst, rid::TNavigateBtn::nbPrior, rid::TNavigateBtn::nbNext,
                                  rid::TNavigateBtn::nbLast, rid::TNavigateBtn::nbEdit, rid::TNavigateBtn::nbPost,
                                  rid::TNavigateBtn::nbCancel});
    ZNvgdrFrm->setFixedWidth(224);
    for (QToolButton* b : {spbReporte, SpdBttnCorreo, SpeedButton2, SpeedButton4, spbPreview})
        b->setEnabled(false);
    DBEUsuario->setMaxLength(32767);

    DBGFrm->AddColumns({
        {QStringLiteral("CAS_CONT"), true}, {QStringLiteral("COD_RESP"), false}, {QStringLiteral("NOM_EMPL"), false},
        {QStringLiteral("APE_EMPL"), false}, {QStringLiteral("COD_EMPL"), true}, {QStringLiteral("DtfNmbEmpl"), true},
        {QStringLiteral("FEC_FALE"), true}, {QStringLiteral("COD_FAMI"), true}, {QStringLiteral("DtfNmbFami"), true},
        {QStringLiteral("FEC_FALF"), true}, {QStringLiteral("COD_CONC"), true}, {QStringLiteral("DtfNmbConc"), true},
        {QStringLiteral("TIP_APLI"), true}, {QStringLiteral("TIP_SOLI"), true}, {QStringLiteral("FEC_INIC"), true},
        {QStringLiteral("FEC_FINA"), true}, {QStringLiteral("FEC_NOVE"), true},
    });
    // Each request's state at a glance, without a column of its own: a
    // symbol, a tint and the same in words; a code the screen does not know
    // is marked too.
    DBGFrm->Model()->SetRowMarks(
        QStringLiteral("EST_SOLI"),
        {{QStringLiteral("S"), QStringLiteral("○"), QStringLiteral("Estado Solicitud: Solicitado"), QColor(255, 248, 220)},
         {QStringLiteral("T"), QStringLiteral("●"), QStringLiteral("Estado Solicitud: En Trámite"), QColor(226, 236, 250)},
         {QStringLiteral("A"), QStringLiteral("✔"), QStringLiteral("Estado Solicitud: Aprobado"), QColor(226, 242, 226)},
         {QStringLiteral("R"), QStringLiteral("✖"), QStringLiteral("Estado Solicitud: Rechazado"), QColor(250, 228, 228)}},
        {QString(), QStringLiteral("?"), QStringLiteral("Estado Solicitud: desconocido (\"%1\")"), QColor(238, 238, 238)});

    lblListaDesactualizada = new QLabel(QStringLiteral("La lista no está al día: se perdió la conexión con la base de"
                                                       " datos. Se actualizará al moverse por la lista."),
                                        this);
    lblListaDesactualizada->setObjectName(QStringLiteral("lblListaDesactualizada"));
    lblListaDesactualizada->setAccessibleName(QStringLiteral("Lista desactualizada"));
    lblListaDesactualizada->setWordWrap(true);
    lblListaDesactualizada->setStyleSheet(QStringLiteral("QLabel { background: #fff3cd; color: #664d03; padding: 3px; }"));
    lblListaDesactualizada->setVisible(datos_.QryNmTeben.Stale());
    if (auto* page = qobject_cast<QBoxLayout*>(layout()))
        page->insertWidget(page->indexOf(PgcFrm), lblListaDesactualizada);
    connect(&datos_.QryNmTeben, &rid::SClientDataSet::staleChanged, lblListaDesactualizada, &QWidget::setVisible);
    // A connection to another machine's database that the workstation's
    // settings relax (not encrypted, or its certificate not checked) is said
    // for as long as the screen is up.
    if (const QString aviso = rid::DatabaseTlsNotice(rid::SettingsFromGlobals()); !aviso.isEmpty()) {
        auto* lblConexionSinVerificar = new QLabel(aviso, this);
        lblConexionSinVerificar->setObjectName(QStringLiteral("lblConexionSinVerificar"));
        lblConexionSinVerificar->setAccessibleName(QStringLiteral("Conexión sin verificar"));
        lblConexionSinVerificar->setWordWrap(true);
        lblConexionSinVerificar->setStyleSheet(lblListaDesactualizada->styleSheet());
        if (auto* page = qobject_cast<QBoxLayout*>(layout()))
            page->insertWidget(page->indexOf(lblListaDesactualizada), lblConexionSinVerificar);
    }
    // What was typed for a decision that was refused goes only with that
    // decision: leaving the request drops it instead of saving it.
    datos_.QryNmTeben.BeforeScroll = [this](rid::SClientDataSet& ds) {
        if (borrador_ && ds.State() == rid::TDataSetState::dsEdit
            && ds.CurrentKey() == QVector<QVariant>{borrador_->Empresa, borrador_->RmtTebe})
            ds.Cancel();
        borrador_.reset();
    };

    DBGFrm->SetTextoVacio(QStringLiteral("No hay solicitudes en esta vista."));
    markNotifications();
    buildDetailPage();
    buildTrailPage();
    buildQueueBar();
    nameForScreenReaders();
    setShortcuts();

    // The data module reaches the form (and its connection) before the list opens.
    datos_.SetForm(this);
    Create();
}

TFrmNmTeben::~TFrmNmTeben()
{
    // Only the form still registered withdraws itself: if another has registered since, that one
    // stays in place.
    if (datos_.Form() == this)
        datos_.SetForm(nullptr);
    // The translator points to a function of this module, so it must not stay registered once the
    // module is unloaded.
    rid::SetTextTranslator({});
    rid::SetDialogCaption(QString());
}

void TFrmNmTeben::buildQueueBar()
{
    PnlCola = new QWidget(this);
    PnlCola->setObjectName(QStringLiteral("PnlCola"));
    PnlCola->setAccessibleName(QStringLiteral("Vista de la lista"));
    auto* row = new QHBoxLayout(PnlCola);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(new QLabel(QStringLiteral("Mostrar:"), PnlCola));
    GrpVistaCola = new QButtonGroup(this);
    GrpVistaCola->setExclusive(true);
    // One view of four: radio buttons, each with its Alt key (letters the
    // tab bar and the commands leave free).
    static const struct { TVistaCola vista; char tecla; const char* ayuda; } vistas[] = {
        {TVistaCola::EnTramite, 'm', "Solo las solicitudes en trámite: las que faltan por decidir"},
        {TVistaCola::Decididas, 'i', "Solo las solicitudes aprobadas o rechazadas"},
        {TVistaCola::CorreoPendiente, 'p', "Solo las solicitudes cuyo correo al empleado no se envió o no se confirmó"},
        {TVistaCola::Todas, 's', "Todas las solicitudes de la empresa"},
    };
    for (const auto& v : vistas) {
        QString texto = TFiltroCola::Nombre(v.vista);
        texto.insert(texto.indexOf(QLatin1Char(v.tecla)), u'&');
        auto* b = new QRadioButton(texto, PnlCola);
        b->setObjectName(QStringLiteral("BtnVista") + TFiltroCola::Clave(v.vista));
        b->setToolTip(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(v.ayuda),
                                                   QKeySequence(Qt::ALT | Qt::Key(QChar(v.tecla).toUpper().unicode()))
                                                       .toString(QKeySequence::NativeText)));
        GrpVistaCola->addButton(b, int(v.vista));
        row->addWidget(b);
    }
    row->addStretch(1);
    lblCuentasCola = new QLabel(PnlCola);
    lblCuentasCola->setObjectName(QStringLiteral("lblCuentasCola"));
    lblCuentasCola->setAccessibleName(QStringLiteral("Solicitudes de la empresa"));
    row->addWidget(lblCuentasCola);
    if (auto* page = qobject_cast<QBoxLayout*>(layout()))
        page->insertWidget(page->indexOf(lblListaDesactualizada), PnlCola);
    // Tab leaves the list for the views above it.
    QWidget* antes = DBGFrm;
    for (QAbstractButton* b : GrpVistaCola->buttons())
        QWidget::setTabOrder(std::exchange(antes, b), b);

    FiltroCola = new TFiltroCola(datos_.QryNmTeben, *DBQbe1, this);
    const auto marcar = [this](TVistaCola vista) {
        if (QAbstractButton* b = GrpVistaCola->button(int(vista)))
            b->setChecked(true);
    };
    connect(FiltroCola, &TFiltroCola::VistaCambiada, this, marcar);
    connect(GrpVistaCola, &QButtonGroup::idClicked, this, [this, marcar](int id) {
        // Refused (a record being edited): the button of the view shown stays pressed.
        if (!rid::Application().Guard([this, id] { MostrarVista(TVistaCola(id)); }))
            marcar(FiltroCola->Vista());
    });
    // The list opens in the view the user had last time.
    const QString guardada = ajustes().value(claveVista(CodiUsua())).toString();
    FiltroCola->Preparar(TFiltroCola::DeClave(guardada).value_or(TVistaCola::Todas));
    marcar(FiltroCola->Vista());

    ColaViva = new TColaViva(datos_, *TfrmFormaMaestro::DCOMCnction, this);
    ColaViva->Ocupada = [this] { return QApplication::activeModalWidget() || PnlAprobacion->isVisible(); };
    // The counts follow the list's openings (another company's come then), its
    // edits and the changes of every session, this one's decisions and
    // re-sends included, once the command at work is over: never from inside
    // one (its wait panel or a box of it is up).
    auto* cuentasPendientes = new QTimer(this);
    cuentasPendientes->setSingleShot(true);
    cuentasPendientes->setInterval(0);
    // Nor before the list's first paint: the list comes first on the screen.
    connect(cuentasPendientes, &QTimer::timeout, this, [this, cuentasPendientes] {
        if (QApplication::activeModalWidget() || PnlAprobacion->isVisible())
            cuentasPendientes->start(100);
        else if (EsperaPrimeraPintura())
            cuentasTrasPintura_ = true;
        else
            ActualizarCuentas();
    });
    connect(&datos_.QryNmTeben, &rid::SClientDataSet::stateChanged, cuentasPendientes, qOverload<>(&QTimer::start));
    connect(ColaViva, &TColaViva::CuentasCambiadas, cuentasPendientes, qOverload<>(&QTimer::start));
    connect(this, &TfrmFormaMaestro::ListaPintadaPorPrimeraVez, cuentasPendientes, [this, cuentasPendientes] {
        if (std::exchange(cuentasTrasPintura_, false))
            cuentasPendientes->start();
    });
    setTextoEstado(QString());
}

// The view is saved only after Mostrar returns: if it throws, the user's saved choice stays as it
// was and the caller marks the former button again.
void TFrmNmTeben::MostrarVista(TVistaCola vista)
{
    FiltroCola->Mostrar(vista);
    QSettings guardadas = ajustes();
    guardadas.setValue(claveVista(CodiUsua()), TFiltroCola::Clave(vista));
}

void TFrmNmTeben::ActualizarCuentas()
{
    QString texto;
    try {
        const std::optional<TCuentasCola> cuentas = ColaViva->Cuentas(rid::Application().Tag);
        // While they are counted (CuentasCambiadas brings them) none is shown, not another company's.
        texto = cuentas ? TLectorCuentasCola::Texto(*cuentas) : QString();
    } catch (const std::exception&) {
        // The status is no reason to interrupt the clerk: the last counts stay, said to be old.
        const QString vieja = QStringLiteral(" (sin actualizar)");
        texto = textoCuentas_.isEmpty() || textoCuentas_.endsWith(vieja) ? textoCuentas_ : textoCuentas_ + vieja;
    }
    setTextoEstado(texto);
}

// The one place that changes the counts: the stored text, the label and the signal stay in step
// only if callers come through here. ActualizarCuentas takes the stored text as the last known
// counts.
void TFrmNmTeben::setTextoEstado(const QString& cuentas)
{
    textoCuentas_ = cuentas;
    lblCuentasCola->setText(cuentas);
    emit TextoEstadoCambiado(TextoEstado());
}

// Joins the counts, if there are any, with the keys. Without counts it gives "F5 Visualizar · F6
// Reenviar Correo · F7 Aprobar · F8 Rechazar".
QString TFrmNmTeben::TextoEstado() const
{
    QStringList partes;
    if (!textoCuentas_.isEmpty())
        partes << textoCuentas_;
    for (const Atajo* a : {&kVisualizar, &kReenviar, &kAprobar, &kRechazar})
        partes << Tecla(*a) + u' ' + QString::fromLatin1(a->orden);
    return partes.join(QStringLiteral(" · "));
}

// Must run once, after the buttons have their texts and tooltips: a second run would add the key
// to each tooltip again.
void TFrmNmTeben::setShortcuts()
{
    // Function keys leave the commands' captions as they are; each tooltip says its key.
    const struct { QAbstractButton* boton; const Atajo& atajo; } comandos[] = {
        {SpdBttnDocumentos, kVisualizar}, {BitBtnReenviar, kReenviar}, {BitBtnAprobar, kAprobar}, {BitBtnRechazo, kRechazar}};
    for (const auto& c : comandos) {
        // QAbstractButton::setText replaces or clears the shortcut, so a command whose text is
        // changed later needs its key set again.
        c.boton->setShortcut(QKeySequence(c.atajo.tecla));
        // A button without a tooltip uses its caption: BitBtnAprobar gets "Aprobar (F7)", while
        // BitBtnRechazo, which has one, gets "Rechazo (F8)".
        const QString ayuda = c.boton->toolTip().isEmpty() ? c.boton->text() : c.boton->toolTip();
        c.boton->setToolTip(QStringLiteral("%1 (%2)").arg(ayuda, Tecla(c.atajo)));
    }
}

// Completes the names that captioned() began. It relies on the pages being built and on the fields
// already sitting inside their group boxes.
void TFrmNmTeben::nameForScreenReaders()
{
    DBGFrm->setAccessibleName(QStringLiteral("Lista de solicitudes"));
    DBGHistorial->setAccessibleName(QStringLiteral("Historial de la solicitud"));
    PgcFrm->setAccessibleName(kTituloModulo);
    ScBFrm->setAccessibleName(QStringLiteral("Detalle de la solicitud"));
    DetailCommands()->setAccessibleName(QStringLiteral("Comandos de la solicitud"));
    // Copies the label's text as it is now; a later change of the label does not change this name
    // by itself.
    PnlAprobacion->setAccessibleName(lblAprobacion->text());
    // The employee's and the beneficiary's fields share their captions: each
    // is named with its box as well.
    for (QWidget* w : DetailPage()->findChildren<QWidget*>()) {
        // Passes over widgets that captioned() did not name, and those that are not an edit, a
        // calendar button or a memo.
        if (w->accessibleName().isEmpty()
            || !(qobject_cast<rid::TDBEdit*>(w) || qobject_cast<rid::TZsFecha*>(w) || qobject_cast<rid::TDBMemo*>(w)))
            continue;
        // Climbs to the nearest box with a title: DBEdit3 becomes "Fecha Fallecimiento (Empleado)"
        // and DBEdit7 "Fecha Fallecimiento (Beneficiario)". GroupBox3 has no title, so the case
        // fields keep their plain captions.
        for (QWidget* p = w->parentWidget(); p && p != DetailPage(); p = p->parentWidget())
            if (auto* box = qobject_cast<QGroupBox*>(p); box && !box->title().isEmpty()) {
                w->setAccessibleName(QStringLiteral("%1 (%2)").arg(w->accessibleName(), box->title()));
                break;
            }
    }
}

void TFrmNmTeben::EnfocarCampo(QWidget* campo)
{
    if (campo == DBGFrm) {
        MostrarLista();
    } else {
        MostrarDetalle();
        ScBFrm->ensureWidgetVisible(campo);
    }
    campo->setFocus(Qt::OtherFocusReason);
}

void TFrmNmTeben::buildDetailPage()
{
    rid::TDataSource* ds = dtsFrm;
    QWidget* page = DetailPage();
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setSpacing(6);

    const auto edit = [&](const char* name, const char* field) {
        auto* e = new rid::TDBEdit(page);
        e->setObjectName(QString::fromLatin1(name));
        e->SetDataSource(ds);
        e->SetDataField(QString::fromLatin1(field));
        return e;
    };
    const auto dateButton = [&](const char* name, const char* field, bool enabled) {
        auto* b = new rid::TZsFecha(page);
        b->setObjectName(QString::fromLatin1(name));
        if (field) {
            b->SetDataSource(ds);
            b->SetDatField(QString::fromLatin1(field));
        }
        b->setEnabled(enabled);
        return b;
    };
    const auto radio = [&](const char* name, const QString& caption, const char* field, int cols,
                           const QStringList& items, const QStringList& values) {
        auto* r = new rid::TDBRadioGroup(page);
        r->setObjectName(QString::fromLatin1(name));
        r->setTitle(caption);
        r->SetColumns(cols);
        r->SetItems(items);
        r->SetValues(values);
        r->SetDataSource(ds);
        r->SetDataField(QString::fromLatin1(field));
        return r;
    };
    const auto buttonFace = [](rid::TDBEdit* e) { paint(e, e->palette().color(QPalette::Button)); };

    // 1. Case box.
    GroupBox3 = new QGroupBox(page);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* caseLayout = new QGridLayout(GroupBox3);
    DBRadioGroup1 = radio("DBRadioGroup1", QStringLiteral("Estado Solicitud"), "EST_SOLI", 2,
                          {QStringLiteral("&Solicitado"), QStringLiteral("En &Tramite"), QStringLiteral("&Aprobado"),
                           QStringLiteral("&Rechazado")},
                          {QStringLiteral("S"), QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("R")});
    DBRadioGroup1->setEnabled(false);
    Panel17 = new QFrame(GroupBox3);
    Panel17->setObjectName(QStringLiteral("Panel17"));
    Panel17->setFrameShape(QFrame::Panel);
    Panel17->setFrameShadow(QFrame::Sunken);
    Panel17->setEnabled(false);
    auto* radLayout = new QVBoxLayout(Panel17);
    DBEDtfNroRadicado = edit("DBEDtfNroRadicado", "DtfNroRadi");
    DBEDtfNroRadicado->setEnabled(false);
    DBCheckBox1 = new rid::TDBCheckBox(Panel17);
    DBCheckBox1->setObjectName(QStringLiteral("DBCheckBox1"));
    DBCheckBox1->setText(QStringLiteral("Contingencia"));
    DBCheckBox1->ValueChecked = QStringLiteral("S");
    DBCheckBox1->ValueUnchecked = QStringLiteral("N");
    DBCheckBox1->SetDataSource(ds);
    DBCheckBox1->SetDataField(QStringLiteral("DtfIndRadi"));
    DBCheckBox1->setEnabled(false);
    radLayout->addWidget(captioned(QStringLiteral("Nro. Radicado"), DBEDtfNroRadicado));
    radLayout->addWidget(DBCheckBox1);
    DBEdtCasCont = edit("DBEdtCasCont", "CAS_CONT");
    DBEdit8 = edit("DBEdit8", "COD_RESP");
    DBEdit11 = edit("DBEdit11", "NOM_EMPL");
    DBEdit12 = edit("DBEdit12", "APE_EMPL");
    for (rid::TDBEdit* e : {DBEdtCasCont, DBEdit8, DBEdit11, DBEdit12}) {
        e->setEnabled(false);
        paint(e, kLightGrey);
    }
    caseLayout->addWidget(DBRadioGroup1, 0, 0, 2, 1);
    caseLayout->addWidget(Panel17, 0, 1, 2, 1);
    caseLayout->addWidget(captioned(QStringLiteral("Caso"), DBEdtCasCont), 0, 2);
    caseLayout->addWidget(captioned(QStringLiteral("Responsable"), DBEdit8), 0, 3);
    caseLayout->addWidget(captioned(QStringLiteral("Nombres"), DBEdit11), 1, 2);
    caseLayout->addWidget(captioned(QStringLiteral("Apellidos"), DBEdit12), 1, 3);
    pageLayout->addWidget(GroupBox3);

    // 2 and 3. Employee and beneficiary boxes.
    auto* people = new QHBoxLayout;
    GroupBox1 = new QGroupBox(QStringLiteral("Empleado"), page);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setEnabled(false);
    auto* emplLayout = new QGridLayout(GroupBox1);
    DBEdit1 = edit("DBEdit1", "COD_EMPL");
    DBEdit2 = edit("DBEdit2", "DtfNmbEmpl");
    DBEdit2->setReadOnly(true);
    buttonFace(DBEdit2);
    DBEdit3 = edit("DBEdit3", "FEC_FALE");
    ZsFechaFecFale = dateButton("ZsFechaFecFale", nullptr, false);
    emplLayout->setColumnStretch(1, 2);
    emplLayout->addWidget(captioned(QStringLiteral("Identificación"), DBEdit1), 0, 0);
    emplLayout->addWidget(captioned(QStringLiteral("Nombres"), DBEdit2), 0, 1, 1, 2);
    emplLayout->addWidget(captioned(QStringLiteral("Fecha Fallecimiento"), DBEdit3, ZsFechaFecFale), 1, 0);
    people->addWidget(GroupBox1);

    GroupBox2 = new QGroupBox(QStringLiteral("Beneficiario"), page);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setEnabled(false);
    auto* famLayout = new QGridLayout(GroupBox2);
    DBEdit5 = edit("DBEdit5", "COD_FAMI");
    DBEdit6 = edit("DBEdit6", "DtfNmbFami");
    DBEdit6->setReadOnly(true);
    buttonFace(DBEdit6);
    DBEdit4 = edit("DBEdit4", "DtfEdadFami");
    DBEdit4->setReadOnly(true);
    buttonFace(DBEdit4);
    DBEdit7 = edit("DBEdit7", "FEC_FALF");
    ZsFechaFecFalf = dateButton("ZsFechaFecFalf", nullptr, false);
    famLayout->setColumnStretch(1, 2);
    famLayout->addWidget(captioned(QStringLiteral("Identificación"), DBEdit5), 0, 0);
    famLayout->addWidget(captioned(QStringLiteral("Nombres"), DBEdit6), 0, 1, 1, 2);
    famLayout->addWidget(captioned(QStringLiteral("Edad"), DBEdit4), 1, 0);
    famLayout->addWidget(captioned(QStringLiteral("Fecha Fallecimiento"), DBEdit7, ZsFechaFecFalf), 1, 1);
    people->addWidget(GroupBox2);
    pageLayout->addLayout(people);

    // 4. Concept row.
    auto* conceptRow = new QHBoxLayout;
    DBEdit9 = edit("DBEdit9", "COD_CONC");
    DBEdit9->setEnabled(false);
    DBEdit10 = edit("DBEdit10", "DtfNmbConc");
    DBEdit10->setEnabled(false);
    buttonFace(DBEdit10);
    DBRadioGroup2 = radio("DBRadioGroup2", QStringLiteral("Tipo Aplicación"), "TIP_APLI", 2,
                          {QStringLiteral("Normal (1)"), QStringLiteral("Inválido (2)")},
                          {QStringLiteral("1"), QStringLiteral("2")});
    conceptRow->addWidget(captioned(QStringLiteral("Concepto"), DBEdit9));
    conceptRow->addWidget(captioned(QStringLiteral("Nombre Concepto"), DBEdit10), 2);
    conceptRow->addWidget(DBRadioGroup2, 2);
    pageLayout->addLayout(conceptRow);

    // 5. Dates row.
    auto* dates = new QHBoxLayout;
    DBRgpTipSoli = radio("DBRgpTipSoli", QStringLiteral("Tipo Solicitud"), "TIP_SOLI", 3,
                         {QStringLiteral("Primera Vez"), QStringLiteral("Ratificación"), QStringLiteral("Cancelación")},
                         {QStringLiteral("P"), QStringLiteral("R"), QStringLiteral("C")});
    DBRgpTipSoli->setEnabled(false);
    DBEFecInic = edit("DBEFecInic", "FEC_INIC");
    ZsFechaFecInic = dateButton("ZsFechaFecInic", "FEC_INIC", true);
    DBEFecFina = edit("DBEFecFina", "FEC_FINA");
    ZsFechaFecFina = dateButton("ZsFechaFecFina", "FEC_FINA", true);
    DBEdtFecNove = edit("DBEdtFecNove", "FEC_NOVE");
    DBEdtFecNove->setEnabled(false);
    ZsFechaFecNove = dateButton("ZsFechaFecNove", "FEC_NOVE", false);
    dates->addWidget(DBRgpTipSoli, 3);
    dates->addWidget(captioned(QStringLiteral("Fecha Inicio"), DBEFecInic, ZsFechaFecInic), 1);
    dates->addWidget(captioned(QStringLiteral("Fecha Final"), DBEFecFina, ZsFechaFecFina), 1);
    dates->addWidget(captioned(QStringLiteral("Fecha Novedad"), DBEdtFecNove, ZsFechaFecNove), 1);
    pageLayout->addLayout(dates);

    // 6. Observations.
    DBMemo1 = new rid::TDBMemo(page);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    DBMemo1->SetDataSource(ds);
    DBMemo1->SetDataField(QStringLiteral("OBS_ERVA"));
    DBMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DBMemo1->setMinimumHeight(70);
    pageLayout->addWidget(captioned(QStringLiteral("Observaciones"), DBMemo1), 1);

    // 7. Commands, in the bar under the page: they stay in sight when the
    // page scrolls.
    QWidget* bar = DetailCommands();
    auto* commands = new QHBoxLayout(bar);
    commands->setContentsMargins(9, 4, 9, 4);
    SpdBttnDocumentos = new QToolButton(bar);
    SpdBttnDocumentos->setObjectName(QStringLiteral("SpdBttnDocumentos"));
    SpdBttnDocumentos->setText(QStringLiteral("Visualizar"));
    rid::SetStandardIconWhenShown(SpdBttnDocumentos, QStyle::SP_FileDialogContentsView);
    SpdBttnDocumentos->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    BitBtnAprobar = new QPushButton(QStringLiteral("Aprobar"), bar);
    rid::SetStandardIconWhenShown(BitBtnAprobar, QStyle::SP_DialogApplyButton);
    BitBtnAprobar->setObjectName(QStringLiteral("BitBtnAprobar"));
    BitBtnAprobar->setEnabled(false);
    BitBtnRechazo = new QPushButton(QStringLiteral("Rechazar"), bar);
    rid::SetStandardIconWhenShown(BitBtnRechazo, QStyle::SP_DialogCancelButton);
    BitBtnRechazo->setObjectName(QStringLiteral("BitBtnRechazo"));
    BitBtnRechazo->setToolTip(QStringLiteral("Rechazo"));
    BitBtnRechazo->setEnabled(false);
    BitBtnReenviar = new QPushButton(QStringLiteral("Reenviar Correo"), bar);
    rid::SetStandardIconWhenShown(BitBtnReenviar, QStyle::SP_BrowserReload);
    BitBtnReenviar->setObjectName(QStringLiteral("BitBtnReenviar"));
    BitBtnReenviar->setToolTip(QStringLiteral("Envía de nuevo al empleado el correo de la decisión que no se pudo enviar"));
    BitBtnReenviar->setEnabled(false);
    commands->addWidget(SpdBttnDocumentos);
    commands->addWidget(BitBtnReenviar);
    commands->addStretch(1);
    commands->addWidget(BitBtnAprobar);
    commands->addWidget(BitBtnRechazo);
    wireCommands();

    // 8. Wait panel, over the middle of the page while a decision runs.
    // It lives on the scroll box's viewport, not on the scrolled page, so it
    // stays over the middle of what the clerk sees at any size and scroll.
    // A screen reader knows it as an alert, and says it when it comes up.
    PnlAprobacion = new rid::TAccessibleFrame(QAccessible::AlertMessage, ScBFrm->viewport());
    PnlAprobacion->setObjectName(QStringLiteral("PnlAprobacion"));
    PnlAprobacion->setFixedSize(275, 51);
    PnlAprobacion->setStyleSheet(QStringLiteral(
        "#PnlAprobacion { background: white; border: 2px solid navy; }"
        "#PnlAprobacion QLabel { color: navy; background: transparent; }"));
    QFont waitFont(QStringLiteral("Arial"));
    waitFont.setPointSize(8);
    waitFont.setBold(true);
    auto* waitLayout = new QHBoxLayout(PnlAprobacion);
    waitLayout->setContentsMargins(8, 2, 8, 2);
    waitLayout->setSpacing(8);
    auto* picture = new QLabel(PnlAprobacion);
    picture->setObjectName(QStringLiteral("ImgAprobacion"));
    picture->setPixmap(hourglass());
    picture->setFixedSize(32, 32);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    lblAprobacion = new QLabel(QStringLiteral("La Solicitud esta siendo aprobada"), PnlAprobacion);
    lblAprobacion->setObjectName(QStringLiteral("lblAprobacion"));
    auto* wait = new QLabel(QStringLiteral("Por Favor Espere..."), PnlAprobacion);
    wait->setObjectName(QStringLiteral("lblEspere"));
    lblAprobacion->setFont(waitFont);
    wait->setFont(waitFont);
    texts->addWidget(lblAprobacion);
    texts->addWidget(wait);
    waitLayout->addWidget(picture);
    waitLayout->addLayout(texts);
    PnlAprobacion->hide();
    ScBFrm->viewport()->installEventFilter(this);
    PnlAprobacion->installEventFilter(this);
    centreWaitPanel();

    keepTextLegibleWhenDisabled(page);
    setTabOrderOfPage();
}

// Each click runs its handler through Application's Guard, as the view buttons do, and hands the
// button over as the Sender. A function key presses the button, so it takes the same way.
void TFrmNmTeben::wireCommands()
{
    connect(SpdBttnDocumentos, &QToolButton::clicked, this,
            [this] { rid::Application().Guard([this] { SpdBttnDocumentosClick(SpdBttnDocumentos); }); });
    connect(BitBtnAprobar, &QPushButton::clicked, this,
            [this] { rid::Application().Guard([this] { BitBtnAprobarClick(BitBtnAprobar); }); });
    connect(BitBtnRechazo, &QPushButton::clicked, this,
            [this] { rid::Application().Guard([this] { BitBtnRechazoClick(BitBtnRechazo); }); });
    connect(BitBtnReenviar, &QPushButton::clicked, this,
            [this] { rid::Application().Guard([this] { BitBtnReenviarClick(BitBtnReenviar); }); });
}

// Only watches: the event goes on to the base class, whose answer is returned, so nothing is
// swallowed here.
bool TFrmNmTeben::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport's size is only known once the layouts have run: follow it,
    // and place the panel again each time it is shown.
    if ((watched == ScBFrm->viewport() && event->type() == QEvent::Resize) ||
        (watched == PnlAprobacion && event->type() == QEvent::Show))
        centreWaitPanel();
    return TfrmFormaMaestro::eventFilter(watched, event);
}

// In a view of 800 by 400 the panel of 275 by 51 goes to (262, 174). In a view 200 wide the sum
// gives -37, which max turns into 0, so the left edge, with the picture, stays visible.
void TFrmNmTeben::centreWaitPanel()
{
    const QWidget* view = PnlAprobacion->parentWidget();
    // A view smaller than the panel keeps the panel's caption and picture in sight.
    PnlAprobacion->move(std::max(0, (view->width() - PnlAprobacion->width()) / 2),
                        std::max(0, (view->height() - PnlAprobacion->height()) / 2));
    // Keeps the panel above any sibling on the viewport, the scrolled page among them.
    PnlAprobacion->raise();
}

// Runs after the layouts have taken the controls, because QWidget::setTabOrder needs both widgets
// in the same window. A new field on the page has to be added to the list below to get its place.
void TFrmNmTeben::setTabOrderOfPage()
{
    // As the page reads, top to bottom and left to right: the case box, the
    // employee and beneficiary boxes, the concept row, the dates, the
    // observations, then the commands as they stand in their bar. Disabled
    // controls are passed over by Tab.
    const QList<QWidget*> order = {DBRadioGroup1, DBEDtfNroRadicado, DBCheckBox1, DBEdtCasCont, DBEdit8, DBEdit11,
                                   DBEdit12, DBEdit1, DBEdit2, DBEdit3, ZsFechaFecFale, DBEdit5, DBEdit6, DBEdit4,
                                   DBEdit7, ZsFechaFecFalf, DBEdit9, DBEdit10, DBRadioGroup2, DBRgpTipSoli, DBEFecInic,
                                   ZsFechaFecInic, DBEFecFina, ZsFechaFecFina, DBEdtFecNove, ZsFechaFecNove, DBMemo1,
                                   SpdBttnDocumentos, BitBtnReenviar, BitBtnAprobar, BitBtnRechazo, PnlAprobacion};
    // Links each control to the one before it, so the whole chain follows the list.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    SetDetailFirstControl(order.first());
    // Tab leaves the observations; a tab character is no part of them.
    DBMemo1->setTabChangesFocus(true);
    // A speed button takes the focus from Tab as the other commands do.
    SpdBttnDocumentos->setFocusPolicy(Qt::StrongFocus);
}

void TFrmNmTeben::markNotifications()
{
    // A notification owed is remarked beside the request's state, with what
    // is known of it; the mark comes with the row and is read again with it.
    rid::TDataSetModel* model = DBGFrm->Model();
    model->SetRowNotes([this](int row) -> rid::TRowNote {
        const QString correo = datos_.EstadoNotificacion(row);
        if (correo == QLatin1String("F"))
            return {QStringLiteral(" ✉!"), QStringLiteral("Correo al empleado pendiente: no se pudo enviar; "
                                                           "puede reenviarlo desde el detalle")};
        if (correo == QLatin1String("E"))
            return {QStringLiteral(" ✉?"), QStringLiteral("Correo al empleado sin confirmar: se estaba enviando; "
                                                           "verifique que el empleado lo haya recibido, o "
                                                           "reenvíelo desde el detalle")};
        return {};
    });
}

// Adds the history tab with its own data source over QryWfNhtarH, apart from dtsFrm, so the detail
// fields and this grid do not share a dataset.
void TFrmNmTeben::buildTrailPage()
{
    // Beside the list and the detail page: who filed the request, who decided
    // it and when. Read-only; it follows the current request.
    dtsHistorial = new rid::TDataSource(this);
    dtsHistorial->setObjectName(QStringLiteral("dtsHistorial"));
    dtsHistorial->SetDataSet(&datos_.QryWfNhtarH);
    DBGHistorial = new rid::TZelvarDBgrid(PgcFrm);
    DBGHistorial->setObjectName(QStringLiteral("DBGHistorial"));
    DBGHistorial->SetDataSource(dtsHistorial);
    DBGHistorial->AddColumns({{QStringLiteral("RMT_CONT"), true}, {QStringLiteral("DtfNmbPaso"), true},
                              {QStringLiteral("COD_RESP"), true}, {QStringLiteral("DtfNmbResp"), true},
                              {QStringLiteral("ACT_USUA"), true}, {QStringLiteral("FEC_REGI"), true}});
    DBGHistorial->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PgcFrm->addTab(DBGHistorial, QStringLiteral("&Historial"));
}

// Goes by the widget and not by a tab number, so adding or moving tabs does not break it.
void TFrmNmTeben::MostrarHistorial() { PgcFrm->setCurrentWidget(DBGHistorial); }

// The datasets and the program's name are set first, so that they are in place when the base
// method runs.
void TFrmNmTeben::FormCreate(QObject* Sender)
{
    DBQbe1->SetDataset(&datos_.QryNmTeben);
    dtsFrm->SetDataSet(&datos_.QryNmTeben);
    Ugnnorma::gStNombProg = QStringLiteral("ZNmTeben");
    TfrmFormaMaestro::FormCreate(Sender);
}

// Runs the base method first, then reads again what depends on the company and the user. Both
// queries are closed, given their parameter and reopened, since a new parameter takes effect only
// when the query is opened.
void TFrmNmTeben::cmbEmpresaChange(QObject* Sender)
{
    TfrmFormaMaestro::cmbEmpresaChange(Sender);

    rid::SClientDataSet& webse = datos_.QryGnWebse;
    webse.Close();
    webse.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(rid::Application().Tag);
    webse.Open();
    if (!webse.IsEmpty()) {
        const rid::TField& url = webse.FieldByName(QStringLiteral("WES_URLU"));
        // RUT_CONT stands in only when WES_URLU is null; an empty WES_URLU is used as it is.
        gStNomWebse = url.IsNull() ? webse.FieldByName(QStringLiteral("RUT_CONT")).AsString() : url.AsString();
    }

    rid::SClientDataSet& usuar = datos_.QryGnUsuar;
    usuar.Close();
    usuar.ParamByName(QStringLiteral("P_COD_USUA")).SetAsString(CodiUsua());
    usuar.Open();
    gDbCodUsua = usuar.FieldByName(QStringLiteral("COD_EMPL")).AsFloat();
}

// Read anew from the shared variable at each call. It is both the user parameter of QryGnUsuar and
// part of the settings key under which the view is saved.
QString TFrmNmTeben::CodiUsua() const { return Ugnnorma::gStCodiUsua; }

// Gives "ZNmTeben" once FormCreate has run, as long as nothing else changes the shared variable.
QString TFrmNmTeben::NomProg() const { return Ugnnorma::gStNombProg; }

// This method and the two below let other code switch the commands without reaching the buttons.
// They change only the enabled state, so the caller decides whether the request allows the
// command.
void TFrmNmTeben::SetAprobarEnabled(bool enabled) { BitBtnAprobar->setEnabled(enabled); }

void TFrmNmTeben::SetRechazoEnabled(bool enabled) { BitBtnRechazo->setEnabled(enabled); }

void TFrmNmTeben::SetReenviarEnabled(bool enabled) { BitBtnReenviar->setEnabled(enabled); }
