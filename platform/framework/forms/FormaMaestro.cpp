#include "FormaMaestro.h"

#include "Application.h"
#include "Exceptions.h"
#include "SysUtils.h"
#include "Ugnnorma.h"

#include <QFrame>
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <utility>

namespace rid {

namespace {

QToolButton* MenuButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(text);
    b->setAutoRaise(true);
    return b;
}

QLabel* Caption(QWidget* parent, const QString& text) { return new QLabel(text, parent); }

// A caption before its control, which it names for a screen reader.
QLabel* Caption(QWidget* parent, const QString& text, QWidget* control)
{
    QLabel* label = Caption(parent, text);
    label->setBuddy(control);
    control->setAccessibleName(text);
    return label;
}

} // namespace

// The detail page's scroll box with a command bar under its view: the page
// scrolls when the place is small (the query by example open, a small host
// window) while the commands stay in sight.
class TDetailBox : public QScrollArea {
    Q_OBJECT
public:
    explicit TDetailBox(QWidget* parent) : QScrollArea(parent), bar_(new QWidget(this))
    {
        bar_->setObjectName(QStringLiteral("PnlComandos"));
        bar_->installEventFilter(this);
        bar_->hide();
    }
    QWidget* Bar() const { return bar_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        placeBar();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == bar_ && event->type() == QEvent::LayoutRequest) {
            // The bar shows once the screen puts commands in it.
            const bool used = bar_->layout() && bar_->layout()->count() > 0;
            bar_->setVisible(used);
            placeBar();
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    void placeBar()
    {
        const int height = bar_->isVisibleTo(this) ? bar_->sizeHint().height() : 0;
        setViewportMargins(0, 0, 0, height);
        // Under the view, beside the vertical scroll bar when there is one.
        const QRect view = viewport()->geometry();
        bar_->setGeometry(view.left(), view.bottom() + 1, view.width(), height);
    }

    QWidget* bar_;
};

namespace {

// Qt's own interface of a scroll area lists only its view, its bars and its
// corner: the command bar under the view would be out of a screen reader's
// reach. A frame's interface takes the role the frame was given.
QAccessibleInterface* accessibleOfOurs(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String(TDetailBox::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Pane);
    if (className == QLatin1String(TAccessibleFrame::staticMetaObject.className()))
        return new QAccessibleWidget(widget, static_cast<TAccessibleFrame*>(widget)->Role());
    return nullptr;
}

// The factory is this library's code: it is given back to Qt when the last
// form goes, before the module can be unloaded.
int& formsAlive()
{
    static int count = 0;
    return count;
}

} // namespace

TAccessibleFrame::TAccessibleFrame(QAccessible::Role role, QWidget* parent) : QFrame(parent), role_(role) {}

TfrmFormaMaestro::TfrmFormaMaestro(QWidget* parent)
    : QWidget(parent), DCOMCnction(new SDCOMConnection(this)), dtsFrm(new TDataSource(this)),
      qryEmpresas_(new SClientDataSet(QStringLiteral("QryGnEmpreFrm"), this))
{
    setObjectName(QStringLiteral("frmFormaMaestro"));
    if (formsAlive()++ == 0)
        QAccessible::installFactory(accessibleOfOurs);
    DCOMCnction->setObjectName(QStringLiteral("DCOMCnction"));
    dtsFrm->setObjectName(QStringLiteral("dtsFrm"));

    // Menu bar.
    auto* menu = new QFrame(this);
    menu->setObjectName(QStringLiteral("PnlMenu"));
    menu->setFrameShape(QFrame::StyledPanel);
    spbReporte = MenuButton(menu, "spbReporte", QStringLiteral("Reporte"));
    SpdBttnCorreo = MenuButton(menu, "SpdBttnCorreo", QStringLiteral("Correo"));
    SpeedButton2 = MenuButton(menu, "SpeedButton2", QStringLiteral("Imprimir"));
    SpeedButton4 = MenuButton(menu, "SpeedButton4", QStringLiteral("Exportar"));
    spbPreview = MenuButton(menu, "spbPreview", QStringLiteral("Vista previa"));
    SpbConsulta = MenuButton(menu, "SpbConsulta", QStringLiteral("Consulta"));
    SpbConsulta->setCheckable(true);
    NotasZelvar = new TZNotas(menu);
    NotasZelvar->setObjectName(QStringLiteral("NotasZelvar"));
    NotasZelvar->setAutoRaise(true);
    cmbEmpresa = new QComboBox(menu);
    cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
    cmbEmpresa->setMinimumContentsLength(30);
    auto* menuRow = new QHBoxLayout(menu);
    menuRow->setContentsMargins(2, 2, 2, 2);
    for (QWidget* w : {static_cast<QWidget*>(spbReporte), static_cast<QWidget*>(SpdBttnCorreo),
                       static_cast<QWidget*>(SpeedButton2), static_cast<QWidget*>(SpeedButton4),
                       static_cast<QWidget*>(spbPreview), static_cast<QWidget*>(SpbConsulta),
                       static_cast<QWidget*>(NotasZelvar)})
        menuRow->addWidget(w);
    menuRow->addStretch(1);
    menuRow->addWidget(Caption(menu, QStringLiteral("Empresa"), cmbEmpresa));
    menuRow->addWidget(cmbEmpresa);

    // Query by example, shown on demand.
    DBQbe1 = new TZSDBQbe(this);
    DBQbe1->setObjectName(QStringLiteral("DBQbe1"));
    DBQbe1->setVisible(false);
    DBQbe1->setMaximumHeight(220);
    connect(SpbConsulta, &QToolButton::toggled, DBQbe1, &QWidget::setVisible);

    // The list and the detail page.
    PgcFrm = new QTabWidget(this);
    PgcFrm->setObjectName(QStringLiteral("PgcFrm"));
    DBGFrm = new TZelvarDBgrid(PgcFrm);
    DBGFrm->setObjectName(QStringLiteral("DBGFrm"));
    DBGFrm->SetDataSource(dtsFrm);
    auto* detailBox = new TDetailBox(PgcFrm);
    detailCommands_ = detailBox->Bar();
    ScBFrm = detailBox;
    ScBFrm->setObjectName(QStringLiteral("ScBFrm"));
    ScBFrm->setWidgetResizable(true);
    detailPage_ = new QWidget;
    detailPage_->setObjectName(QStringLiteral("PnlDetalle"));
    ScBFrm->setWidget(detailPage_);
    PgcFrm->addTab(DBGFrm, QStringLiteral("&Lista"));
    PgcFrm->addTab(ScBFrm, QStringLiteral("&Detalle"));
    connect(DBGFrm, &TZelvarDBgrid::rowActivated, this, &TfrmFormaMaestro::MostrarDetalle);
    DBGFrm->viewport()->installEventFilter(this);
    connect(PgcFrm, &QTabWidget::currentChanged, this, &TfrmFormaMaestro::pageShown);

    // Navigator and audit strip.
    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("PnlAuditoria"));
    ZNvgdrFrm = new TZNavegador(bottom);
    ZNvgdrFrm->setObjectName(QStringLiteral("ZNvgdrFrm"));
    ZNvgdrFrm->SetDataSource(dtsFrm);
    DBEUsuario = new TDBEdit(bottom);
    DBEUsuario->setObjectName(QStringLiteral("DBEUsuario"));
    DBEUsuario->setReadOnly(true);
    DBEUsuario->SetLimitToFieldSize(false);
    DBEUsuario->SetDataSource(dtsFrm);
    DBEUsuario->SetDataField(QStringLiteral("ACT_USUA"));
    DBTHora = new TDBText(bottom);
    DBTHora->setObjectName(QStringLiteral("DBTHora"));
    DBTHora->SetDataSource(dtsFrm);
    DBTHora->SetDataField(QStringLiteral("ACT_HORA"));
    DBTOperacion = new TDBText(bottom);
    DBTOperacion->setObjectName(QStringLiteral("DBTOperacion"));
    DBTOperacion->SetDataSource(dtsFrm);
    DBTOperacion->SetDataField(QStringLiteral("ACT_ESTA"));
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(2, 2, 2, 2);
    bottomRow->addWidget(ZNvgdrFrm);
    bottomRow->addStretch(1);
    bottomRow->addWidget(Caption(bottom, QStringLiteral("Usuario"), DBEUsuario));
    bottomRow->addWidget(DBEUsuario);
    bottomRow->addWidget(Caption(bottom, QStringLiteral("Fecha"), DBTHora));
    bottomRow->addWidget(DBTHora);
    bottomRow->addWidget(Caption(bottom, QStringLiteral("Operación"), DBTOperacion));
    bottomRow->addWidget(DBTOperacion);

    ZDatasetLog1 = new TZDatasetLog(this);
    ZDatasetLog1->setObjectName(QStringLiteral("ZDatasetLog1"));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(2);
    page->addWidget(menu);
    page->addWidget(DBQbe1);
    page->addWidget(PgcFrm, 1);
    page->addWidget(bottom);

    qryEmpresas_->ProviderName = QStringLiteral("DtsPTemporal");
    qryEmpresas_->RemoteServer = DCOMCnction;

    connect(cmbEmpresa, &QComboBox::currentIndexChanged, this, [this](int) {
        if (Application().Guard([this] { cmbEmpresaChange(cmbEmpresa); }))
            return;
        // The change was refused before the company changed: show the one in use.
        if (EmpresaActual() != Application().Tag) {
            const QSignalBlocker block(cmbEmpresa);
            const int i = cmbEmpresa->findData(Application().Tag);
            if (i >= 0)
                cmbEmpresa->setCurrentIndex(i);
        }
    });
}

TfrmFormaMaestro::~TfrmFormaMaestro()
{
    if (--formsAlive() == 0)
        QAccessible::removeFactory(accessibleOfOurs);
}

void TfrmFormaMaestro::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A clerk starts on the list: the keyboard works there before any click.
    if (!event->spontaneous() && !window()->focusWidget())
        DBGFrm->setFocus(Qt::ActiveWindowFocusReason);
}

void TfrmFormaMaestro::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    // A box or dialog gives the keyboard back where it was when it came up
    // (a refusal puts it at the field at fault before its box): left to
    // itself, the window's activation can give it to a field's container.
    if (!isActiveWindow()) {
        keyboardAt_ = focusWidget();
        return;
    }
    if (QWidget* w = std::exchange(keyboardAt_, nullptr); w && w->isVisible() && w->isEnabled() && !w->hasFocus())
        w->setFocus(Qt::ActiveWindowFocusReason);
}

bool TfrmFormaMaestro::eventFilter(QObject* watched, QEvent* event)
{
    if (!listPainted_ && watched == DBGFrm->viewport() && event->type() == QEvent::Paint) {
        listPainted_ = true;
        DBGFrm->viewport()->removeEventFilter(this);
        // Posted: what waited runs once this paint is on the screen.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (SClientDataSet* list = DBQbe1->Dataset())
                    list->ResumeDraining();
                emit ListaPintadaPorPrimeraVez();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmFormaMaestro::Create()
{
    Application().Guard([this] { FormCreate(this); });
}

void TfrmFormaMaestro::FormCreate(QObject*)
{
    if (!DCOMCnction->Connected())
        DCOMCnction->Open();
    fillCompanies();
    const QString initial = Trim(Ugnnorma::gStParEmp);
    const int code = initial.isEmpty() ? Application().Tag : StrToInt(initial);
    selectCompany(code);
    Application().Tag = EmpresaActual() >= 0 ? EmpresaActual() : code;
    openList();
    cmbEmpresaChange(cmbEmpresa);
}

void TfrmFormaMaestro::cmbEmpresaChange(QObject*)
{
    SClientDataSet* list = DBQbe1->Dataset();
    if (list && (list->State() == TDataSetState::dsEdit || list->State() == TDataSetState::dsInsert))
        throw Exception(QStringLiteral("Grabe o cancele los cambios del registro antes de cambiar de empresa."));
    if (EmpresaActual() >= 0)
        Application().Tag = EmpresaActual();
    if (list && (!list->Active() || listCompany_ != Application().Tag))
        openList();
}

int TfrmFormaMaestro::EmpresaActual() const
{
    const QVariant code = cmbEmpresa->currentData();
    return code.isValid() ? code.toInt() : -1;
}

void TfrmFormaMaestro::fillCompanies()
{
    qryEmpresas_->Close();
    qryEmpresas_->SetCommandText(QStringLiteral("SELECT COD_EMPR, NOM_EMPR FROM GN_EMPRE ORDER BY COD_EMPR"));
    qryEmpresas_->Open();
    const QSignalBlocker block(cmbEmpresa);
    cmbEmpresa->clear();
    for (int row = 0; row < qryEmpresas_->RecordCount(); ++row) {
        qryEmpresas_->SetRecNo(row);
        const int code = qryEmpresas_->FieldByName(QStringLiteral("COD_EMPR")).AsInteger();
        const QString name = qryEmpresas_->FieldByName(QStringLiteral("NOM_EMPR")).AsString();
        cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(code).arg(name), code);
    }
    qryEmpresas_->Close();
}

void TfrmFormaMaestro::selectCompany(int code)
{
    const QSignalBlocker block(cmbEmpresa);
    const int i = cmbEmpresa->findData(code);
    cmbEmpresa->setCurrentIndex(i >= 0 ? i : (cmbEmpresa->count() > 0 ? 0 : -1));
}

void TfrmFormaMaestro::openList()
{
    SClientDataSet* list = DBQbe1->Dataset();
    if (!list)
        return;
    // A list that fails to open, or whose first row's event fails, is reported
    // here: the company's own set-up still runs after it.
    listCompany_ = Application().Tag;
    // The list outlives the form.
    list->DrainWaits = [form = QPointer<TfrmFormaMaestro>(this)] { return form && form->EsperaPrimeraPintura(); };
    Application().Guard([this, list] { openListFor(list); });
}

void TfrmFormaMaestro::openListFor(SClientDataSet* list)
{
    // A list with a company column shows the chosen company's rows only: the
    // commands of a screen act for the company in the selector.
    QVector<TQbeCondition> fixed;
    if (TField* f = list->FindField(QStringLiteral("COD_EMPR")); f && !f->Calculated())
        fixed << TQbeCondition{f->FieldName, Application().Tag, false, false};
    DBQbe1->SetCondicionesFijas(fixed);
    DBQbe1->Consultar();
}

void TfrmFormaMaestro::MostrarDetalle() { PgcFrm->setCurrentWidget(ScBFrm); }

void TfrmFormaMaestro::MostrarLista() { PgcFrm->setCurrentWidget(DBGFrm); }

void TfrmFormaMaestro::pageShown()
{
    // The keyboard goes on on the page shown, unless the user is on the tab
    // bar itself: the list at its grid, the detail page at its first control
    // that takes input, in tab order (a radio group by its chosen button).
    if (QApplication::focusWidget() == PgcFrm->tabBar())
        return;
    if (PgcFrm->currentWidget() == DBGFrm) {
        DBGFrm->setFocus(Qt::TabFocusReason);
        return;
    }
    // A page the derived form added takes the keyboard itself.
    if (PgcFrm->currentWidget() != ScBFrm) {
        PgcFrm->currentWidget()->setFocus(Qt::TabFocusReason);
        return;
    }
    QWidget* start = detailFirst_ ? detailFirst_.data() : ScBFrm;
    QWidget* w = start;
    do {
        const auto* b = qobject_cast<QAbstractButton*>(w);
        const bool unchosen = b && b->group() && b->group()->checkedButton() && !b->isChecked();
        if (ScBFrm->isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(ScBFrm) && (w->focusPolicy() & Qt::TabFocus) &&
            !unchosen) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
        w = w->nextInFocusChain();
    } while (w && w != start);
}

void TfrmFormaMaestro::CambiarAltura(int value) { resize(width(), value); }

void TfrmFormaMaestro::CambiarTamano(int width, int height) { resize(width, height); }

} // namespace rid

#include "FormaMaestro.moc"
