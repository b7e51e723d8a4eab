/*
 * Gives each test a seeded database, a form opened on a chosen company, and a separate server that
 * reads the stored data apart from the form. SetUp creates the table, fills it and sets the
 * globals before a form can be made; MakeForm then builds the form against those globals. Error
 * texts shown in dialogs gather in a list the test reads, and TearDown takes the dialog responder
 * away again.
 */
#include "FormsFixture.h"

#include "DatabaseSetup.h"
#include "SDCOMConnection.h"
#include "TestSupport.h"

#include <QTest>

namespace ridtest::forms {

namespace {

// Both %1 marks get the same type, since arg() replaces each occurrence of the lowest mark: TEXT
// for sqlite, TIMESTAMP(3) otherwise.
QString Table(const QString& engine)
{
    const QString stamp = engine == QLatin1String("sqlite") ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMP(3)");
    return QStringLiteral("CREATE TABLE NM_PRUEB (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %1 NOT NULL,"
                          " ACT_ESTA CHAR(1) NOT NULL, COD_EMPR SMALLINT NOT NULL, COD_EMPL DOUBLE PRECISION NOT NULL,"
                          " NOM_EMPL VARCHAR(60), APE_EMPL VARCHAR(25), EST_SOLI CHAR(1), FEC_INIC %1, OBS_ERVA TEXT, IND_ACTI CHAR(1),"
                          " PRIMARY KEY (COD_EMPR, COD_EMPL))")
        .arg(stamp);
}

// A doubled quote stores one quote, so row 300 holds exactly kNombreRaro; change both together.
// GN_EMPRE must already exist when this runs.
const char* const kSeed =
    "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'EMPRESA UNO'), (2, 'EMPRESA DOS'), (3, 'EMPRESA TRES');"
    "INSERT INTO NM_PRUEB VALUES"
    " ('SEED', '2024-01-01T08:00:00.000', 'A', 1, 100, 'ANA', 'PEREZ', 'S', '2024-01-10T00:00:00.000', NULL, 'S'),"
    " ('SEED', '2024-01-01T08:00:00.000', 'A', 1, 200, 'BEATRIZ', 'GOMEZ', 'T', '2024-03-05T00:00:00.000', NULL, 'N'),"
    " ('SEED', '2024-01-01T08:00:00.000', 'A', 1, 300, 'CARLOS O''NEIL 100% ''; DROP TABLE NM_PRUEB; --', 'RUIZ', 'X',"
    "  NULL, NULL, 'N'),"
    " ('SEED', '2024-01-01T08:00:00.000', 'A', 2, 400, 'DIANA', 'LOPEZ', 'A', NULL, NULL, 'S')";

} // namespace

void FormsTest::SetUp()
{
    settings_ = rid::test::TestDatabases::Fresh(GetParam());
    rid::RunScript(settings_, Table(GetParam()) + u';' + QString::fromLatin1(kSeed));
    checker_ = rid::CreateAppServer(settings_);

    // The load arguments the connection opens with.
    rid::SettingsToGlobals(settings_);
    Ugnnorma::gStCodiUsua = QStringLiteral("CLERK01");
    rid::Application().Tag = 0;
    // The lambda captures this, so it must not outlive the fixture; TearDown removes it.
    rid::SetDialogResponder([this](const rid::ShownDialog& d) {
        if (d.kind == rid::ShownDialog::Kind::Error)
            errors_ << d.text;
        return int(rid::IDOK);
    });
}

void FormsTest::TearDown()
{
    rid::SetDialogResponder({});
    checker_.reset();
}

std::unique_ptr<TFrmPrueba> FormsTest::MakeForm(const QString& company)
{
    // Set before construction, so the form finds its company while it is being created.
    Ugnnorma::gStParEmp = company;
    auto form = std::make_unique<TFrmPrueba>(nullptr);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
}

void FormsTest::AddRows(int count)
{
    QStringList statements;
    for (int first = 0; first < count; first += 500) {
        QStringList rows;
        // Codes start at 1000 on each call, so a second call in one test would repeat primary
        // keys. A count of 1200 gives batches of 500, 500 and 200.
        for (int i = first; i < std::min(count, first + 500); ++i)
            rows << QStringLiteral("('SEED', '2024-01-01T08:00:00.000', 'A', 3, %1, 'EMPLEADO %2', '%3')")
                        .arg(1000 + i)
                        .arg(i)
                        .arg(QChar(u"STAR"[i % 4]));
        statements << QStringLiteral("INSERT INTO NM_PRUEB (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NOM_EMPL, EST_SOLI) VALUES ") +
                          rows.join(u',');
    }
    rid::RunScript(settings_, statements.join(u';'));
}

QVariant FormsTest::Scalar(const QString& sql)
{
    const rid::ProviderResult r = checker_->Fetch(QStringLiteral("DtsPTemporal"), sql, {});
    // A missing row throws, so a wrong condition cannot pass for an empty value.
    if (r.rows.isEmpty() || r.rows.first().isEmpty())
        throw rid::EDatabaseError(QStringLiteral("Sin resultado: ") + sql);
    return r.rows.first().first();
}

} // namespace ridtest::forms
