/*
 * Defines a small master-detail form over NM_PRUEB and the parameterized fixture that opens it.
 * The form's constructor builds the dataset, its fields and the bound controls, then calls
 * Create() last. FormCreate hands the dataset to the query panel and the data source, and from
 * there the grid and the controls follow the current record. The public counters and switches let
 * a test watch the handlers run or make one fail. The fixture seeds the database first, makes the
 * form on request and reads the stored rows through its own server.
 */
#pragma once
// A small derived form over a table of its own (NM_PRUEB), on a fresh
// database per test, with the error display answered by the test.
#include "AppServer.h"
#include "Application.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "FormaMaestro.h"
#include "Ugnnorma.h"

#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace ridtest::forms {

// The unescaped text of the third seed row's name; it must stay equal to what kSeed stores,
// because tests compare against it.
inline const QString kNombreRaro = QStringLiteral("CARLOS O'NEIL 100% '; DROP TABLE NM_PRUEB; --");

class TFrmPrueba : public rid::TfrmFormaMaestro {
public:
    explicit TFrmPrueba(std::shared_ptr<rid::AppServer> server)
    {
        // With a null server the connection is left as it stands, which is how MakeForm builds the
        // form.
        if (server)
            DCOMCnction->Attach(std::move(server));
        // Owned by the form through its Qt parent, like the controls below, so nothing here is
        // deleted by hand.
        qry = new rid::SClientDataSet(QStringLiteral("QryNmPrueb"), this);
        qry->ProviderName = QStringLiteral("DtsPTemporal");
        qry->RemoteServer = DCOMCnction;
        qry->SMainTable = QStringLiteral("NM_PRUEB");
        // There is no company condition in this text; the list is narrowed by conditions set on
        // the dataset.
        qry->SQL = {QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL,"),
                    QStringLiteral("       EST_SOLI, FEC_INIC, OBS_ERVA, IND_ACTI"),
                    QStringLiteral("  FROM NM_PRUEB ORDER BY COD_EMPL")};
        using rid::TFieldType;
        qry->AddField(QStringLiteral("ACT_USUA"), TFieldType::ftString, 8);
        qry->AddField(QStringLiteral("ACT_HORA"), TFieldType::ftDateTime);
        qry->AddField(QStringLiteral("ACT_ESTA"), TFieldType::ftFixedChar, 1);
        // Both parts of the primary key are marked, because an employee code is unique only within
        // its company.
        qry->AddField(QStringLiteral("COD_EMPR"), TFieldType::ftSmallint).ProviderFlags.inKey = true;
        rid::TField& empl = qry->AddField(QStringLiteral("COD_EMPL"), TFieldType::ftFloat);
        empl.ProviderFlags.inKey = true;
        // The blanks are part of the format: 200 is shown as " 200 ", and tests compare with them.
        empl.DisplayFormat = QStringLiteral(" 000 ");
        empl.DisplayLabel = QStringLiteral("Empleado");
        qry->AddField(QStringLiteral("NOM_EMPL"), TFieldType::ftString, 60).DisplayLabel = QStringLiteral("Nombres");
        qry->AddField(QStringLiteral("APE_EMPL"), TFieldType::ftString, 25);
        qry->AddField(QStringLiteral("EST_SOLI"), TFieldType::ftFixedChar, 1);
        qry->AddField(QStringLiteral("FEC_INIC"), TFieldType::ftDateTime);
        qry->AddField(QStringLiteral("OBS_ERVA"), TFieldType::ftMemo);
        qry->AddField(QStringLiteral("IND_ACTI"), TFieldType::ftFixedChar, 1);
        // Wide enough for both names and the space between: 60 + 1 + 25 = 86.
        qry->AddCalcField(QStringLiteral("DtfNombre"), TFieldType::ftString, 90);
        // Each run is counted so that a test can tell how many rows were calculated. An empty
        // surname leaves the joining space at the end, as in "EMPLEADO 1999 ".
        qry->OnCalcFields = [this](rid::SClientDataSet& ds) {
            ++calcCount;
            ds.FieldByName(QStringLiteral("DtfNombre"))
                .SetAsString(ds.FieldByName(QStringLiteral("NOM_EMPL")).AsString() + u' ' +
                             ds.FieldByName(QStringLiteral("APE_EMPL")).AsString());
        };

        QWidget* page = DetailPage();
        auto* box = new QVBoxLayout(page);
        DBEdtEmpleado = bound<rid::TDBEdit>("DBEdtEmpleado", "COD_EMPL");
        DBEdtEmpleado->setReadOnly(true);
        DBEdtNombre = bound<rid::TDBEdit>("DBEdtNombre", "NOM_EMPL");
        DBRgpEstado = bound<rid::TDBRadioGroup>("DBRgpEstado", "EST_SOLI");
        DBRgpEstado->SetItems({QStringLiteral("&Solicitado"), QStringLiteral("En &Tramite"), QStringLiteral("&Aprobado"),
                               QStringLiteral("&Rechazado")});
        // Parallel to the captions above: position 3 is both "&Rechazado" and "R". A stored value
        // outside this list, such as the seeded "X", selects no button.
        DBRgpEstado->SetValues({QStringLiteral("S"), QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("R")});
        DBRgpEstado->SetColumns(2);
        DBEFecInic = bound<rid::TDBEdit>("DBEFecInic", "FEC_INIC");
        // Bound by hand because its setter is SetDatField, which the bound() template does not
        // call.
        ZsFechaInic = new rid::TZsFecha(page);
        ZsFechaInic->SetDataSource(dtsFrm);
        ZsFechaInic->SetDatField(QStringLiteral("FEC_INIC"));
        DBMemo1 = bound<rid::TDBMemo>("DBMemo1", "OBS_ERVA");
        DBChkActivo = bound<rid::TDBCheckBox>("DBChkActivo", "IND_ACTI");
        DBChkActivo->ValueChecked = QStringLiteral("S");
        DBChkActivo->ValueUnchecked = QStringLiteral("N");
        BtnFalla = new QPushButton(QStringLiteral("Falla"), page);
        connect(BtnFalla, &QPushButton::clicked, this, [] {
            // Guard catches the exception here, since one must not escape from a slot into Qt's
            // event loop.
            rid::Application().Guard([] { throw rid::Exception(QStringLiteral("Botón en falla")); });
        });
        // Only direct children go into the layout; the buttons inside the radio group must stay
        // with their own parent.
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            box->addWidget(w);

        // True makes a column read-only. Tests address columns by this order: 0 code, 1 name, 2
        // calculated name, 3 state.
        DBGFrm->AddColumn(QStringLiteral("COD_EMPL"), true);
        DBGFrm->AddColumn(QStringLiteral("NOM_EMPL"), false);
        DBGFrm->AddColumn(QStringLiteral("DtfNombre"), true);
        DBGFrm->AddColumn(QStringLiteral("EST_SOLI"), true);
        resize(838, 605);
        // Must come last: the handlers use the dataset and controls built above. Called from this
        // constructor's body, virtual calls reach the overrides of this class.
        Create();
    }

    void FormCreate(QObject* sender) override
    {
        // The dataset is linked before the base handler runs, so that the handler already finds it
        // in place.
        DBQbe1->SetDataset(qry);
        dtsFrm->SetDataSet(qry);
        rid::TfrmFormaMaestro::FormCreate(sender);
    }

    void cmbEmpresaChange(QObject* sender) override
    {
        // The base goes first because it sets the Tag recorded next. The failure comes after the
        // recording, so a failing change is still listed in changes.
        rid::TfrmFormaMaestro::cmbEmpresaChange(sender);
        changes << rid::Application().Tag;
        if (failOnChange)
            throw rid::Exception(QStringLiteral("Empresa en falla"));
    }

    rid::SClientDataSet* qry;
    rid::TDBEdit* DBEdtEmpleado;
    rid::TDBEdit* DBEdtNombre;
    rid::TDBRadioGroup* DBRgpEstado;
    rid::TDBEdit* DBEFecInic;
    rid::TZsFecha* ZsFechaInic;
    rid::TDBMemo* DBMemo1;
    rid::TDBCheckBox* DBChkActivo;
    QPushButton* BtnFalla;
    QList<int> changes;
    bool failOnChange = false;
    int calcCount = 0;

private:
    // Creates a control on the detail page and binds it to one field. The source has no dataset
    // yet at this point; FormCreate supplies it.
    template <class Control>
    Control* bound(const char* name, const char* field)
    {
        auto* c = new Control(DetailPage());
        c->setObjectName(QString::fromLatin1(name));
        c->SetDataSource(dtsFrm);
        c->SetDataField(QString::fromLatin1(field));
        return c;
    }
};

} // namespace ridtest::forms

namespace ridtest::forms {

// One fresh database per test (the engine is the parameter), seeded with two
// companies and four rows of NM_PRUEB; dialogs are answered and errors kept.
class FormsTest : public ::testing::TestWithParam<QString> {
public:
    // The form as the host would create it, with load argument 7 = company.
    std::unique_ptr<TFrmPrueba> MakeForm(const QString& company);
    // Returns the first column of the first row, and throws when the query finds no row.
    QVariant Scalar(const QString& sql);
    // Adds count rows of company 3 to NM_PRUEB in one transaction, their
    // states S, T, A, R in turn.
    void AddRows(int count);
    // In the order shown; dialogs of other kinds are answered but not kept.
    const QStringList& Errors() const { return errors_; }

protected:
    void SetUp() override;
    // Runs after the test body has returned, so a form held there in a local is already gone.
    void TearDown() override;

private:
    rid::ConnectionSettings settings_;
    std::unique_ptr<rid::AppServer> checker_;   // reads the table behind the form's back
    QStringList errors_;
};

} // namespace ridtest::forms

