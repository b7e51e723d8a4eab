#pragma once
// The framework's master form: the frame every screen of the suite derives
// from. Menu bar, company selector, query by example, notes, the list grid
// and the detail page sharing one place, the navigator, the audit strip and
// the connection to the application server.
//
// C++ constructors do not dispatch virtual calls, so the derived form's
// constructor ends with Create(): that runs the (virtual) FormCreate under
// the standard error display, as the creation event would.
#include "DBControls.h"
#include "DataSource.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ZComponents.h"
#include "ZNavegador.h"
#include "ZSDBQbe.h"
#include "ZelvarDBgrid.h"
#include "ZsFecha.h"

#include <QAccessible>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <optional>

namespace rid {

// A frame that a screen reader knows by the role it is given (a status, an
// alert), where Qt would make it a plain pane.
class TAccessibleFrame : public QFrame {
    Q_OBJECT
public:
    TAccessibleFrame(QAccessible::Role role, QWidget* parent = nullptr);
    QAccessible::Role Role() const { return role_; }

private:
    QAccessible::Role role_;
};

class TfrmFormaMaestro : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFormaMaestro(QWidget* parent = nullptr);
    ~TfrmFormaMaestro() override;

    // --- frame components (layout names) ---
    SDCOMConnection* DCOMCnction;
    TDataSource* dtsFrm;
    QComboBox* cmbEmpresa;
    QToolButton* spbReporte;
    QToolButton* SpdBttnCorreo;
    QToolButton* SpeedButton2;
    QToolButton* SpeedButton4;
    QToolButton* spbPreview;
    QToolButton* SpbConsulta;     // shows or hides the query by example
    TZNotas* NotasZelvar;
    TZSDBQbe* DBQbe1;
    QTabWidget* PgcFrm;           // the list and the detail page share this place
    TZelvarDBgrid* DBGFrm;
    QScrollArea* ScBFrm;
    TZNavegador* ZNvgdrFrm;
    TDBEdit* DBEUsuario;          // audit strip: user, time and operation of the last write
    TDBText* DBTHora;
    TDBText* DBTOperacion;
    TZDatasetLog* ZDatasetLog1;

    // Where the derived form puts its detail controls (inside ScBFrm).
    QWidget* DetailPage() const { return detailPage_; }
    // Where it puts the page's commands: a bar under the scrolled page that
    // stays in sight at any size (shown once it holds something).
    QWidget* DetailCommands() const { return detailCommands_; }
    // The keyboard goes with the page shown (by these, the tab bar or its
    // mnemonics Alt+L and Alt+D):
    // the list at its grid, the detail page at its first control that takes
    // input, counted in tab order from the one set here (else from the page).
    void MostrarDetalle();
    void MostrarLista();
    void SetDetailFirstControl(QWidget* control) { detailFirst_ = control; }

    // Framework part of the creation event: connects DCOMCnction from the
    // globals, fills the companies, opens the list given to DBQbe1 and runs
    // cmbEmpresaChange for the initial company (load argument 7).
    virtual void FormCreate(QObject* sender);
    // Framework part of the company change: Application().Tag becomes the
    // chosen company and the list shows that company's rows.
    virtual void cmbEmpresaChange(QObject* sender);

    void CambiarAltura(int value);
    // Width and height, in the host's order.
    void CambiarTamano(int width, int height);

    // The chosen company's code (-1 when there is none).
    int EmpresaActual() const;

    // Shown and its list not painted yet: what the first screen does not
    // need (the rest of the list read between events, a screen's own
    // look-ups) waits for ListaPintadaPorPrimeraVez, posted after that paint.
    bool EsperaPrimeraPintura() const { return isVisible() && !listPainted_; }

signals:
    void ListaPintadaPorPrimeraVez();

protected:
    // Last step of the derived form's constructor.
    void Create();
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pageShown();
    void fillCompanies();
    void selectCompany(int code);
    void openList();
    void openListFor(SClientDataSet* list);

    QWidget* detailPage_;
    QWidget* detailCommands_;
    QPointer<QWidget> detailFirst_;
    QPointer<QWidget> keyboardAt_;     // where the keyboard was when a box took it
    SClientDataSet* qryEmpresas_;
    std::optional<int> listCompany_;   // company the list was last opened for
    bool listPainted_ = false;
};

} // namespace rid
