/*
 * Drives the request form of the loaded module through end-to-end decisions and reads back what
 * they left in the database, the integration server, the mail server and the documents folder.
 * Constructing a DecisionEnv prepares the database and the peers, then loads the module as a user.
 * A test then goes to a case, presses a command and compares Snapshots or digests. The form works
 * through a recording server put in after the load, while checks go through checker_, a separate
 * server object on the same settings. Dialogs and the credential form are answered by hooks, so
 * the answers must be set before a press. The remaining code seeds decided history in bulk and
 * starts further processes of this program on the same database.
 */
#include "DecisionEnv.h"
#include "PamWrapper.h"
#include "TestProgram.h"

#include "Application.h"
#include "DBControls.h"
#include "DNmTeben.h"
#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "IntegracionFolder.h"
#include "DCorreos.h"
#include "ModuleLoad.h"
#include "RIdOdara.h"
#include "Ugnnorma.h"
#include "SDCOMConnection.h"
#include "ScopedConnection.h"
#include "ScopedTransaction.h"
#include "SqlDialect.h"
#include "Shell.h"
#include "UNmTeben.h"
#include "UUsuario.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>

namespace ride2e {

namespace {

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

rid::ProviderParam Param(const char* name, rid::TFieldType type, const QVariant& value)
{
    return rid::ProviderParam{QString::fromLatin1(name), type, value};
}

// A NULL is spelled out so that snapshots and digests tell it from an empty string, which would
// otherwise print the same.
QString Text(const QVariant& v) { return v.isValid() && !v.isNull() ? v.toString() : QStringLiteral("<null>"); }

// Counts the paints of a widget since it was last shown.
class PaintCounter : public QObject {
public:
    // The number of shows goes into the caller's variable, which must outlive this object; the
    // paints are kept here and start again with each show.
    PaintCounter(int& shows, QObject* parent) : QObject(parent), shows_(shows) {}
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Paints of an earlier showing must not count: a panel shown a second time but not yet
        // painted has to read 0, whatever it had reached before.
        if (e->type() == QEvent::Show) {
            paints = 0;
            ++shows_;
        }
        else if (e->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget. Returning true would swallow the very show or
        // paint being counted.
        return false;
    }

private:
    int& shows_;
};

// Answers the credential dialog each time it is shown.
class ShowWatcher : public QObject {
public:
    ShowWatcher(std::function<void()> onShow, QObject* parent) : QObject(parent), onShow_(std::move(onShow)) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        // The answer is queued for the event loop because the dialog is still in the middle of
        // being shown when this event arrives. With this object as the timer's context, a pending
        // answer is dropped if the watcher is destroyed first.
        if (e->type() == QEvent::Show)
            QTimer::singleShot(0, this, onShow_);
        return false;
    }

private:
    std::function<void()> onShow_;
};

} // namespace

// Prints a snapshot in one line for test messages. The indInac list is left out because the same
// value is already a cell of each NM_BENSF row.
std::ostream& operator<<(std::ostream& os, const Snapshot& s)
{
    return os << "{EST_SOLI " << s.estSoli.toStdString() << ", OBS_ERVA " << s.obsErva.toStdString() << ", NM_BENSF ["
              << s.nmBensf.join(QStringLiteral("; ")).toStdString() << "], WF_NHTAR ["
              << s.wfNhtar.join(u',').toStdString() << "], BI_FAMIL " << s.biFamil.toStdString()
              << ", upload " << s.upload << ", settled " << s.settled << ", local file " << s.localFile
              << ", mails " << s.mails << ", decision " << s.decision.toStdString() << "}";
}

// --- DecisionEnv ---

DecisionEnv::DecisionEnv(const Options& options)
    : options_(options),
      settings_(options.attachTo ? *options.attachTo : rid::test::TestDatabases::Fresh(options.engine, /*withDemo=*/true)),
      workstation_(rid::module::WorkstationSettings::FromEnvironment(QProcessEnvironment::systemEnvironment()))
{
    // Without a folder given in the options, documents go below this environment's own temporary
    // directory, apart from those of other environments.
    workstation_.folder.path =
        options.documents.isEmpty() ? dir_.File(QStringLiteral("Integracion")) : options.documents;
    workstation_.logon.Service = kPamService;
    checker_ = rid::CreateAppServer(settings_);
    // An attached environment shares another one's database. Starting peers here would overwrite
    // the service addresses that startPeers writes into it for every user of that database.
    if (!options.attachTo)
        startPeers();
    // Read once and keyed by case number, this is what Req, Key and Take rely on. CloneRequest
    // adds its new case itself; AddHistory does not, so history cases are unknown to Req.
    for (const auto& row :
         Rows(QStringLiteral("SELECT COD_EMPR, CAS_CONT, COD_EMPL, COD_FAMI, NRO_CONT FROM NM_TEBEN"), {}))
        requests_.insert(row[1].toInt(), Request{row[0].toInt(), row[1].toInt(), row[2].toDouble(),
                                                 row[3].toDouble(), row[4].toString()});

    // The viewer would be the desktop's: the document is only written.
    rid::SetShellOpener([](const QString&) { return true; });
    // Installed before Load, because Load decides whether the module came up by looking at the
    // error dialogs recorded here. The value returned stands for the button pressed.
    rid::SetDialogResponder([this](const rid::ShownDialog& d) {
        dialogs << d;
        // Times the first error after a press: -1 means none has been seen since beginPress, and
        // the timer is not valid until the first press, so errors during loading are not timed.
        if (d.kind == rid::ShownDialog::Kind::Error && errorShownAfterMs < 0 && pressed_.isValid())
            errorShownAfterMs = pressed_.elapsed();
        switch (d.kind) {
        case rid::ShownDialog::Kind::MessageDlg: return confirmAnswer;
        case rid::ShownDialog::Kind::MessageBox: return int(rid::IDOK);
        case rid::ShownDialog::Kind::Error: return int(rid::IDOK);
        }
        return 0;
    });
    Load(options_.user, options_.company);
}

// Fills workstation_ with the addresses, certificates and file names of the local servers, so it
// has to run before Load hands workstation_ to the module.
void DecisionEnv::startPeers()
{
    // Both companies' integration server is this one.
    integration_ = std::make_unique<ridtest::IntegrationServer>();
    integration_->AddAccount(kWindowsUser, kWindowsPassword);
    workstation_.client = integration_->SettingsForClient();
    // There is no WHERE, so every row of the table gets the address. The values are matched by
    // position: the first goes to WES_URLU and the second to RUT_CONT.
    Exec(QStringLiteral("UPDATE GN_WEBSE SET WES_URLU = :P_WES_URLU, RUT_CONT = :P_RUT_CONT"),
         {integration_->Url(), integration_->Url()});

    // The demo user's mailbox is the one the SMTP server lets in.
    rid::test::SmtpServer::Options smtp;
    smtp.user = QStringLiteral("rrhh01@demo.local");
    smtp.password = QStringLiteral("demo-buzon-01");
    // Certificate and authentication are dropped together, and the USEASSL entry written below
    // follows the same option, so the server and the module's settings agree.
    if (!options_.smtpTls) {
        smtp.certificate = rid::test::SmtpServer::Certificate::None;
        smtp.requireAuth = false;
    }
    smtp.afterData = options_.smtpAfterData;
    smtp_ = std::make_unique<rid::test::SmtpServer>(smtp);
    workstation_.smtp.RootCertFile = rid::test::SmtpServer::CaFile();
    QFile ini(dir_.File(QStringLiteral("Textos.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        throw failure(QStringLiteral("cannot write Textos.ini"));
    ini.write(QStringLiteral("[CORREO]\r\nSERVIDOR=%1\r\nPORT=%2\r\nUSEASSL=%3\r\nUSEAEXCHANGE=N\r\n")
                  .arg(smtp_->Host())
                  .arg(smtp_->Port())
                  .arg(options_.smtpTls ? QStringLiteral("S") : QStringLiteral("N"))
                  .toUtf8());
    // Closing flushes the text to disk before the file's name is handed on; the module is loaded
    // later and must find the complete file.
    ini.close();
    workstation_.mail.TextosIni = ini.fileName();
}

// Gives the peers' settings as environment variables. StartWorkstation passes them to a child
// process, whose constructor builds its own workstation_ from the environment and so reaches the
// servers started here.
QMap<QString, QString> DecisionEnv::ProgramSettings() const
{
    return {{QStringLiteral("RIDODARA_INTEGRATION_SECRET"), workstation_.client.secret},
            {QStringLiteral("RIDODARA_INTEGRATION_CAFILE"), workstation_.client.caFile},
            {QStringLiteral("RIDODARA_SMTP_CAFILE"), workstation_.smtp.RootCertFile},
            {QStringLiteral("RIDODARA_TEXTOS_INI"), workstation_.mail.TextosIni},
            {QStringLiteral("RIDODARA_PAM_SERVICE"), workstation_.logon.Service}};
}

// Throws in an environment attached to an existing database, since startPeers did not run there
// and the pointer is empty.
ridtest::IntegrationServer& DecisionEnv::Integration()
{
    if (!integration_)
        throw failure(QStringLiteral("this process started no integration server"));
    return *integration_;
}

// The module is unloaded while the dialog hook is still in place, so a dialog raised on the way
// out is still answered. The hooks are then cleared because the responder captures this object.
DecisionEnv::~DecisionEnv()
{
    Unload();
    rid::SetDialogResponder({});
    rid::SetShellOpener({});
}

// Can be called again to change the user or the company: the previous session is unloaded first.
// On return the form is visible, its connection goes through a fresh RecordingServer and the event
// filters are in place.
void DecisionEnv::Load(const QString& user, int company)
{
    Unload();
    // Through the module's own load, signed in as the user: on PostgreSQL the
    // user's code is its login, made here once in the test cluster.
    const bool pg = settings_.engine == QLatin1String("postgresql");
    // The role has to exist before the module signs in with it. The other engine gets an empty
    // password and needs no login made.
    if (pg)
        EnsureLogin(user);
    // Set before the call, so that after a load that fails halfway the next Unload still runs the
    // module's own unload.
    loaded_ = true;
    rid::module::Load(rid::module::LoadArguments{settings_.engine, settings_.database, settings_.hostPort, user,
                                                 pg ? settings_.password : QString(), QString::number(company),
                                                 QString(), QStringLiteral("1.0;2026-12-22")},
                      false, workstation_);
    // Errors() covers all dialogs recorded so far, so the list must hold no error of an earlier
    // session when Load is called again.
    if (!Errors().isEmpty())
        throw failure(QStringLiteral("the module did not load: ") + Errors().join(u'\n'));
    FrmNmTeben->show();

    // The same database through a server that keeps what the form asks of it.
    server_ = std::make_shared<RecordingServer>(std::shared_ptr<rid::AppServer>(rid::CreateAppServer(settings_)));
    // The recording server is put in after the load, so its record starts with what the form asks
    // from here on and leaves out the queries of the load itself.
    FrmNmTeben->DCOMCnction().Attach(server_);

    // The wait panel must be up and painted when the blocking work starts.
    auto* paints = new PaintCounter(panelShows, FrmNmTeben->PnlAprobacion);
    // The counter is a child of the panel and lives as long as it. The panel is new after each
    // load, so the filter has to be installed again each time.
    FrmNmTeben->PnlAprobacion->installEventFilter(paints);
    server_->onCall = [this, paints](const QString& what, bool begin) {
        // The first piece of blocking work of a decision.
        if (begin && !workSeen_ &&
            (what.startsWith(QLatin1String("DBManageTransaction")) || what == QLatin1String("EjecutarSQL"))) {
            // Latches the first blocking call after beginPress; later calls leave the verdict
            // alone. A panel that is visible with 0 paints gives false, with 1 paint or more true.
            workSeen_ = true;
            panelSeenPainted = FrmNmTeben->PnlAprobacion->isVisible() && paints->paints > 0;
        }
        // Runs after the panel's state has been noted, so a fault that throws at the first
        // blocking call does not lose that measurement.
        if (fault)
            fault(what, begin);
    };
    FrmUsuario->installEventFilter(new ShowWatcher([this] { answerCredentials(); }, FrmUsuario));
}

// Safe to repeat: without a loaded module it returns at once. Load, the destructor and a test may
// therefore each call it.
void DecisionEnv::Unload()
{
    if (!loaded_)
        return;
    loaded_ = false;
    rid::module::Unload();
    // Released after the module, whose form was attached to this server and may still use it while
    // it is being unloaded.
    server_.reset();
}

// PostgreSQL has no CREATE ROLE IF NOT EXISTS, so a block catches the duplicate instead. The role
// gets the cluster password because Load signs every user in with that one. The three values are
// filled in by a single arg call, so a percent sign in one is not taken for a marker of the next.
void DecisionEnv::EnsureLogin(const QString& user) const
{
    // A member of the cluster's own login, with its password; made once per
    // cluster. Roles are the cluster's, and the test run's cluster is shared
    // by programs that may make the same one at once (unique_violation).
    rid::RunStatements(settings_,
                       {QStringLiteral("DO $$ BEGIN CREATE ROLE \"%1\" LOGIN PASSWORD '%2' IN ROLE \"%3\";"
                                       " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$")
                            .arg(user, settings_.password, settings_.user)});
}

// Runs from the event loop after each show of the credential form. A form shown again, for
// instance after a refused password, is answered again with the same values, and credentialShows
// tells how often that happened.
void DecisionEnv::answerCredentials()
{
    // The call was queued, so the form may have been closed since; clicking it then would count a
    // showing that was not answered.
    if (!FrmUsuario->isVisible())
        return;
    ++credentialShows;
    if (acceptCredentials) {
        // The password must be in the field before the click, which is what makes the form read
        // it.
        FrmUsuario->EdtPass->setText(typedPassword);
        FrmUsuario->BitBtnAprobar->click();
    } else {
        FrmUsuario->BitBtnRechazo->click();
    }
}

// Turns use without a loaded module into a test failure with a clear message instead of following
// a null pointer.
TFrmNmTeben& DecisionEnv::Form() const
{
    if (!FrmNmTeben)
        throw failure(QStringLiteral("the module is not loaded"));
    return *FrmNmTeben;
}

// Makes the case the current record and opens the detail page. Throws when the case is not in the
// list, since a press would then act on whichever request happened to be current.
void DecisionEnv::GoTo(int caseNo)
{
    rid::SClientDataSet& list = DtmNmTeben->QryNmTeben;
    // By the list's key, as the module finds a request: a long windowed list
    // is read by a seek, not window after window. Without the database (a
    // fault under way) the rows held are searched.
    const int company = rid::Application().Tag;
    // Empty both when the database has no such case and when it could not be asked; the two are
    // treated alike and lead to the search through the rows held.
    const std::optional<int> record = RecordOf(company, caseNo);
    bool found = false;
    if (record) {
        // The values follow the order of the list's key: company first, then the request's record
        // number, which is not the case number.
        found = list.Locate({company, *record});
    } else {
        for (int row = 0; row < list.RecordCount() && !found; ++row)
            if (list.ValueAt(row, DtmNmTeben->QryNmTebenCAS_CONT->Index).toInt() == caseNo) {
                list.SetRecNo(row);
                found = true;
            }
    }
    if (found) {
        // The commands are on the detail page.
        Form().MostrarDetalle();
        return;
    }
    // The message lists the cases held and the error dialogs so far, enough to tell a filtered
    // list from one that failed to load.
    QStringList listed;
    for (int row = 0; row < list.RecordCount(); ++row)
        listed << list.ValueAt(row, DtmNmTeben->QryNmTebenCAS_CONT->Index).toString();
    throw failure(QStringLiteral("case %1 is not in the list (%2)").arg(caseNo).arg(listed.join(u' ')) + Errors().join(u'\n'));
}

// Finds the record number behind a case and remembers it, so later calls need no query and still
// work while the database is cut off. A case not found is not remembered, so one added afterwards
// is found on the next call.
std::optional<int> DecisionEnv::RecordOf(int company, int caseNo)
{
    const auto known = recordOf_.constFind({company, caseNo});
    if (known != recordOf_.cend())
        return *known;
    using T = rid::TFieldType;
    try {
        const auto rows = Rows(QStringLiteral("SELECT RMT_TEBE FROM NM_TEBEN WHERE COD_EMPR = :P_COD_EMPR"
                                              " AND CAS_CONT = :P_CAS_CONT"),
                               {{QStringLiteral("P_COD_EMPR"), T::ftSmallint, company},
                                {QStringLiteral("P_CAS_CONT"), T::ftInteger, caseNo}});
        if (rows.isEmpty())
            return std::nullopt;
        return recordOf_[{company, caseNo}] = rows[0][0].toInt();
    } catch (const std::exception&) {
        // Swallowed on purpose: tests call GoTo while a fault is under way, and an empty result
        // sends it to the rows already held.
        return std::nullopt;
    }
}

// The case number makes the bytes differ from case to case. For 1007 the second line reads "%%
// solicitud 1007": arg replaces the numbered marker and leaves both percent signs.
QByteArray DecisionEnv::Document(int caseNo) const
{
    return QStringLiteral("%PDF-1.4\n%% solicitud %1\n").arg(caseNo).toUtf8();
}

// The file name matches the one View gives to the upload. The folder is joined without a
// separator, so IntegracionFolder() has to end with one.
QString DecisionEnv::LocalPath(int caseNo) const
{
    return rid::IntegracionFolder() + QStringLiteral("solicitud-%1.pdf").arg(caseNo);
}

// The reference points into requests_, so take a copy before adding to that map, as CloneRequest
// does.
const Request& DecisionEnv::Req(int caseNo) const
{
    auto it = requests_.find(caseNo);
    if (it == requests_.end())
        throw failure(QStringLiteral("no request %1").arg(caseNo));
    return *it;
}

ridtest::DocKey DecisionEnv::Key(int caseNo) const
{
    const Request& r = Req(caseNo);
    // The employee code is held as a double; rounding keeps a value such as 1234.9999 from being
    // cut to 1234 and naming another employee.
    return ridtest::DocKey{r.company, static_cast<int>(std::lround(r.employee)), r.caseNo};
}

// Presses the document button for the current record. When uploadOnView is set and the integration
// server holds nothing for the case, a document is put there first; an existing upload is left as
// it is. An attached environment has no server of its own and just presses.
void DecisionEnv::View()
{
    const int caseNo = DtmNmTeben->QryNmTebenCAS_CONT->AsInteger();
    if (uploadOnView && integration_ && !integration_->HasUpload(Key(caseNo)))
        integration_->PutDocument(Key(caseNo), Document(caseNo), QStringLiteral("solicitud-%1.pdf").arg(caseNo));
    Form().SpdBttnDocumentos->click();
}

// Clears the measures of one press, and must run before the click because the work starts inside
// it. The recorded dialogs and credentialShows are not cleared: they add up over several presses.
void DecisionEnv::beginPress()
{
    panelSeenPainted = workSeen_ = false;
    panelShows = 0;
    errorShownAfterMs = -1;
    pressed_.start();
}

void DecisionEnv::Approve()
{
    beginPress();
    Form().BitBtnAprobar->click();
}

void DecisionEnv::Reject()
{
    beginPress();
    Form().BitBtnRechazo->click();
}

void DecisionEnv::ReSend()
{
    beginPress();
    Form().BitBtnReenviar->click();
}

// Replaces the whole text instead of adding to it, with the focus already in the memo.
void DecisionEnv::TypeObservation(const QString& text)
{
    Form().DBMemo1->setFocus();
    Form().DBMemo1->setPlainText(text);
}

// Collects the errors in the order they were shown, over the whole life of the environment unless
// a test empties dialogs.
QStringList DecisionEnv::Errors() const
{
    QStringList out;
    for (const auto& d : dialogs)
        if (d.kind == rid::ShownDialog::Kind::Error)
            out << d.text;
    return out;
}

// Each box becomes "text|caption|flags", so a test can compare wording, title and buttons at once:
// text A, caption B and flags 36 give "A|B|36".
QStringList DecisionEnv::Boxes() const
{
    QStringList out;
    for (const auto& d : dialogs)
        if (d.kind == rid::ShownDialog::Kind::MessageBox)
            out << QStringLiteral("%1|%2|%3").arg(d.text, d.caption).arg(d.flags);
    return out;
}

// Counts just the questions offering exactly Yes and No; a message of another type or with a
// further button is left out.
int DecisionEnv::Confirmations() const
{
    return int(std::count_if(dialogs.begin(), dialogs.end(), [](const rid::ShownDialog& d) {
        return d.kind == rid::ShownDialog::Kind::MessageDlg && d.dlgType == rid::TMsgDlgType::mtConfirmation &&
               d.buttons == (rid::mbYes | rid::mbNo);
    }));
}

QVector<rid::test::ReceivedMail> DecisionEnv::Mails() const
{
    // A mail may still be on its way in when the press returns; without the wait the count would
    // depend on timing.
    smtp_->WaitUntilIdle();
    return smtp_->Messages();
}

// Reads through checker_ and not through the form's connection, so the result does not include
// edits that the form still holds in memory.
QVector<QVector<QVariant>> DecisionEnv::Rows(const QString& sql, const QVector<rid::ProviderParam>& params) const
{
    return checker_->Fetch(QStringLiteral("DtsPTemporal"), sql, params).rows;
}

// Runs one statement through the same EjecutarSQL call the form uses. The list starts with the SQL
// text, followed by its values in the order of the placeholders.
void DecisionEnv::Exec(const QString& sql, const QVariantList& values) const
{
    QVariantList statement{sql};
    statement += values;
    QVariantList args{QVariant(statement), QVariant(QVariantList()), QVariant(QString())};
    const QVariant result = checker_->Invoke(QStringLiteral("EjecutarSQL"), args);
    // A result of 1 means failure, and the call has then put the error text into the third
    // argument.
    if (result.toInt() == 1)
        throw failure(QStringLiteral("%1: %2").arg(sql, args.value(2).toString()));
}

// Every statement of the decision succeeds and the commit itself fails: a new WF_NHTAR row for
// this case puts its number into ZZ_VETO, while ZZ_PADRE stays empty. Other cases are not
// affected. It can be set up once per database, as the tables are created without a check for
// existing ones.
void DecisionEnv::VetoCommit(int caseNo) const
{
    // A workflow step of the case leaves a row whose parent never exists;
    // the constraint is checked only when the transaction is confirmed.
    QStringList script;
    // PostgreSQL needs a separate trigger function, which tests the case inside its body; the
    // other branch writes the condition and the insert directly into the trigger.
    if (options_.engine == QLatin1String("postgresql")) {
        script << QStringLiteral("CREATE TABLE ZZ_PADRE (CAS_CONT INTEGER PRIMARY KEY)")
               << QStringLiteral("CREATE TABLE ZZ_VETO (CAS_CONT INTEGER REFERENCES ZZ_PADRE (CAS_CONT)"
                                 " DEFERRABLE INITIALLY DEFERRED)")
               << QStringLiteral("CREATE FUNCTION ZZ_VETAR() RETURNS TRIGGER AS $$ BEGIN"
                                 " IF NEW.CAS_CONT = %1 THEN INSERT INTO ZZ_VETO VALUES (NEW.CAS_CONT); END IF;"
                                 " RETURN NEW; END $$ LANGUAGE plpgsql")
                      .arg(caseNo)
               << QStringLiteral("CREATE TRIGGER ZZ_VETO_WF AFTER INSERT ON WF_NHTAR FOR EACH ROW"
                                 " EXECUTE FUNCTION ZZ_VETAR()");
    } else {
        // SQLite checks foreign keys just on connections that have them switched on, so the veto
        // depends on the deciding connection having done so.
        script << QStringLiteral("CREATE TABLE ZZ_PADRE (CAS_CONT INTEGER PRIMARY KEY)")
               << QStringLiteral("CREATE TABLE ZZ_VETO (CAS_CONT INTEGER REFERENCES ZZ_PADRE (CAS_CONT)"
                                 " DEFERRABLE INITIALLY DEFERRED)")
               << QStringLiteral("CREATE TRIGGER ZZ_VETO_WF AFTER INSERT ON WF_NHTAR WHEN NEW.CAS_CONT = %1"
                                 " BEGIN INSERT INTO ZZ_VETO VALUES (NEW.CAS_CONT); END")
                      .arg(caseNo);
    }
    // Passed as a list of statements because the trigger bodies contain semicolons of their own.
    rid::RunStatements(settings_, script);
}

// With veto set, an update that leaves the case in a state other than 'T' fails, while updates
// that keep 'T' still pass. So the steps before the final save go through and the last one does
// not. Call it again with veto false to lift it.
void DecisionEnv::VetoFinalSave(int caseNo, bool veto) const
{
    const bool pg = options_.engine == QLatin1String("postgresql");
    if (!veto) {
        // On PostgreSQL the trigger goes first, because the function cannot be dropped while a
        // trigger depends on it.
        rid::RunStatements(settings_, pg ? QStringList{QStringLiteral("DROP TRIGGER ZZ_VETO_ESTADO ON NM_TEBEN"),
                                                       QStringLiteral("DROP FUNCTION ZZ_VETAR_ESTADO()")}
                                         : QStringList{QStringLiteral("DROP TRIGGER ZZ_VETO_ESTADO")});
        return;
    }
    // The engines leave the caller in different positions: after the exception PostgreSQL refuses
    // further statements until a rollback, whereas RAISE(ABORT) in SQLite undoes the statement and
    // keeps the transaction open.
    if (pg)
        rid::RunStatements(settings_,
                           {QStringLiteral("CREATE FUNCTION ZZ_VETAR_ESTADO() RETURNS TRIGGER AS $$ BEGIN"
                                           " IF NEW.CAS_CONT = %1 AND NEW.EST_SOLI <> 'T' THEN"
                                           " RAISE EXCEPTION 'estado vetado'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql")
                                .arg(caseNo),
                            QStringLiteral("CREATE TRIGGER ZZ_VETO_ESTADO BEFORE UPDATE ON NM_TEBEN FOR EACH ROW"
                                           " EXECUTE FUNCTION ZZ_VETAR_ESTADO()")});
    else
        rid::RunStatements(settings_, {QStringLiteral("CREATE TRIGGER ZZ_VETO_ESTADO BEFORE UPDATE ON NM_TEBEN"
                                                      " WHEN NEW.CAS_CONT = %1 AND NEW.EST_SOLI <> 'T'"
                                                      " BEGIN SELECT RAISE(ABORT, 'estado vetado'); END")
                                           .arg(caseNo)});
}

// For PostgreSQL. The query spares its own backend, so checker_ stays usable, but all other
// sessions on this database end, including one kept by a RowHeld.
void DecisionEnv::DropConnections() const
{
    // From the module's side, as if the server had restarted.
    Exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                        " WHERE datname = current_database() AND pid <> pg_backend_pid()"),
         {});
}

// Holds a case's row locked from a second session for as long as the object lives: it begins a
// transaction, updates the row and leaves the transaction open. On SQLite the lock covers the
// whole database and not just the row.
DecisionEnv::RowHeld::RowHeld(const DecisionEnv& env, int caseNo) : session_(rid::CreateAppServer(env.Settings()))
{
    // Mind the two conventions: here 1 means the transaction began, while EjecutarSQL below
    // reports success with 0.
    if (transaction(0) != 1)
        throw failure(QStringLiteral("the other session could not begin"));
    // Setting the column to its own value takes the lock without changing the data.
    QVariantList args{QVariantList{QStringLiteral("UPDATE NM_TEBEN SET ACT_ESTA = ACT_ESTA WHERE CAS_CONT = :P_CAS_CONT"), caseNo},
                      QVariantList{}, QString()};
    if (session_->Invoke(QStringLiteral("EjecutarSQL"), args).toInt() != 0)
        throw failure(QStringLiteral("the other session could not take the row: %1").arg(args[2].toString()));
}

// Ends the open transaction and so lets go of the row. The update changed no value, so nothing has
// to be restored.
DecisionEnv::RowHeld::~RowHeld() { transaction(2); }

// The four arguments are the remote function's name, its inputs, its outputs and the error text;
// the transaction code is the single input.
int DecisionEnv::RowHeld::transaction(int code) const
{
    QVariantList args{QStringLiteral("DBManageTransaction"), QVariantList{code}, QVariantList{}, QString()};
    return session_->Invoke(QStringLiteral("ExecRemoteFunction"), args).toInt();
}

// Gathers everything a decision can touch for one case, so that comparing the snapshots before and
// after shows each effect. It needs an environment that started its own peers, and a case known to
// Req. Fields whose rows do not exist keep their initial value.
Snapshot DecisionEnv::Take(int caseNo) const
{
    const Request& r = Req(caseNo);
    using T = rid::TFieldType;
    Snapshot s;
    const auto teben = Rows(QStringLiteral("SELECT EST_SOLI, OBS_ERVA FROM NM_TEBEN WHERE CAS_CONT = :P_CAS_CONT"),
                            {Param("P_CAS_CONT", T::ftInteger, caseNo)});
    if (!teben.isEmpty()) {
        s.estSoli = Text(teben[0][0]);
        s.obsErva = Text(teben[0][1]);
    }
    // The fixed ORDER BY keeps two snapshots comparable, since SQL promises no row order without
    // it.
    for (const auto& row : Rows(QStringLiteral("SELECT COD_CONC, NRO_CONT, FEC_NOVE, FEC_NOVS, FEC_FINA, IND_INAC,"
                                               " TIP_APLI, ACT_ESTA FROM NM_BENSF WHERE COD_EMPR = :P_COD_EMPR"
                                               " AND COD_EMPL = :P_COD_EMPL AND COD_FAMI = :P_COD_FAMI"
                                               " ORDER BY NRO_CONT, COD_CONC"),
                                {Param("P_COD_EMPR", T::ftSmallint, r.company),
                                 Param("P_COD_EMPL", T::ftFloat, r.employee),
                                 Param("P_COD_FAMI", T::ftFloat, r.family)})) {
        QStringList cells;
        for (const QVariant& v : row)
            cells << Text(v);
        s.nmBensf << cells.join(u'/');
        // Index 5 is IND_INAC, the sixth column selected; changing the SELECT list means changing
        // this index. The entries run parallel to nmBensf.
        s.indInac << Text(row[5]);
    }
    for (const auto& row : Rows(QStringLiteral("SELECT COD_ESTA FROM WF_NHTAR WHERE CAS_CONT = :P_CAS_CONT"
                                               " ORDER BY RMT_CONT"),
                                {Param("P_CAS_CONT", T::ftInteger, caseNo)}))
        s.wfNhtar << Text(row[0]);
    const auto famil = Rows(QStringLiteral("SELECT LOC_FAMI, CAS_CONT FROM BI_FAMIL WHERE COD_EMPR = :P_COD_EMPR"
                                           " AND COD_EMPL = :P_COD_EMPL AND COD_FAMI = :P_COD_FAMI"),
                            {Param("P_COD_EMPR", T::ftSmallint, r.company), Param("P_COD_EMPL", T::ftFloat, r.employee),
                             Param("P_COD_FAMI", T::ftFloat, r.family)});
    if (!famil.isEmpty())
        s.biFamil = Text(famil[0][0]) + u'/' + Text(famil[0][1]);
    // The three columns are run together, so the values A, S and N read "ASN"; with no decision
    // recorded the text stays empty.
    for (const auto& row : Rows(QStringLiteral("SELECT TIP_DECI, IND_DOCU, IND_CORR FROM NM_TEDEC"
                                               " WHERE COD_EMPR = :P_COD_EMPR AND CAS_CONT = :P_CAS_CONT"),
                                {Param("P_COD_EMPR", T::ftSmallint, r.company), Param("P_CAS_CONT", T::ftInteger, caseNo)}))
        s.decision += Text(row[0]) + Text(row[1]) + Text(row[2]);
    s.upload = integration_->HasUpload(Key(caseNo));
    s.settled = integration_->Settled(Key(caseNo)).has_value();
    s.localFile = QFile::exists(LocalPath(caseNo));
    // Counts all mails the server has received, not those of this case, so compare it with an
    // earlier snapshot and not with a fixed number.
    s.mails = int(Mails().size());
    return s;
}

// Adds an undecided copy of a request: state 'T', no observation and just the first workflow step,
// even when the source was already decided. The family member is not copied, so the clone and its
// source share the same BI_FAMIL and NM_BENSF rows, and deciding one shows in the snapshot of the
// other.
void DecisionEnv::CloneRequest(int fromCase, int newCase)
{
    // A copy and not a reference, because the insert at the end changes the map it comes from.
    const Request from = Req(fromCase);
    const auto next = Rows(QStringLiteral("SELECT MAX(RMT_TEBE) FROM NM_TEBEN WHERE COD_EMPR = :P_COD_EMPR"),
                           {Param("P_COD_EMPR", rid::TFieldType::ftSmallint, from.company)});
    // One above the highest record number of the company: 57 gives 58. With no rows MAX is NULL,
    // which converts to 0 and gives 1.
    const int rmt = next.value(0).value(0).toInt() + 1;
    // Whole numbers of this program only: no outside text reaches the statements.
    rid::RunScript(settings_,
                   QStringLiteral("INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL,"
                                  " NRO_CONT, COD_FAMI, COD_CONC, RMT_TEBE, TIP_APLI, FEC_FALE, FEC_FALF, TIP_SOLI,"
                                  " FEC_FINA, FEC_INIC, EST_SOLI, FEC_NOVE, OBS_ERVA)"
                                  " SELECT ACT_USUA, ACT_HORA, ACT_ESTA, %2, COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI,"
                                  " COD_CONC, %3, TIP_APLI, FEC_FALE, FEC_FALF, TIP_SOLI, FEC_FINA, FEC_INIC, 'T',"
                                  " FEC_NOVE, NULL FROM NM_TEBEN WHERE CAS_CONT = %1;"
                                  "INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT,"
                                  " PAD_CONT, COD_FLUJ, COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)"
                                  " SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, %2, RMT_CONT, PAD_CONT, COD_FLUJ,"
                                  " COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA FROM WF_NHTAR"
                                  " WHERE CAS_CONT = %1 AND RMT_CONT = 1")
                       .arg(fromCase)
                       .arg(newCase)
                       .arg(rmt));
    Request copy = from;
    copy.caseNo = newCase;
    // Without this entry Req would throw for the new case, and with it Key, View and Take.
    requests_.insert(newCase, copy);
}

// --- the history ---

namespace {

// A family member of a history case: its code tells the case.
constexpr qint64 kHistoryFamily = 1100000000;
// The demo's decided requests that the history copies, in turn.
constexpr int kApprovedTemplate = 1007;
constexpr int kRejectedTemplate = 1008;

// The numbers 0 .. count-1, for the set-based inserts of both engines.
const QString kSeries = QStringLiteral("WITH RECURSIVE N (I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N"
                                       " WHERE I + 1 < :P_CANTIDAD) ");
// The demo request that the I-th history request copies (even approved, odd rejected).
const QString kTemplate =
    QStringLiteral("CASE WHEN N.I % 2 = 0 THEN CAST(:P_APROBADA AS INTEGER) ELSE CAST(:P_RECHAZADA AS INTEGER) END");

// A connection of its own with one transaction, rolled back unless committed.
class HistoryTransaction {
public:
    // The members build on each other in the order they are declared. The connection is opened
    // while control_ is being initialised, so that the transaction begins on an open database.
    explicit HistoryTransaction(const rid::ConnectionSettings& settings)
        : dialect_(rid::SqlDialect::ForEngine(settings.engine)),
          connection_(*dialect_, settings, QStringLiteral("ride2e_history")),
          control_(opened(connection_), *dialect_),
          transaction_(control_)
    {
    }

    // Each value's name stands once in the statement; values it does not name are left out.
    void Run(const QString& sql, const QVariantMap& values) const
    {
        QSqlQuery q(connection_.Database());
        if (!q.prepare(sql))
            throw failure(sql + QStringLiteral(": ") + q.lastError().text());
        // Names are looked up as plain text in the SQL, so no placeholder may be the beginning of
        // another: a ":P_CAS" next to ":P_CASO" would be bound where it does not occur.
        for (auto it = values.begin(); it != values.end(); ++it)
            if (sql.contains(it.key()))
                q.bindValue(it.key(), it.value());
        // The throw leaves the transaction uncommitted, so a failure in a later statement also
        // takes back the rows of the earlier ones.
        if (!q.exec())
            throw failure(sql + QStringLiteral(": ") + q.lastError().text());
    }
    void Commit()
    {
        if (!transaction_.commit())
            throw failure(QStringLiteral("history: ") + transaction_.Error());
    }

private:
    // Static because it runs while the object is still being constructed; it touches nothing but
    // the connection handed to it.
    static QSqlDatabase opened(rid::ScopedConnection& connection)
    {
        connection.Open(rid::ScopedConnection::Session::Plain);
        return connection.Database();
    }

    // Keep this order: destruction runs in reverse, so the transaction rolls back while its
    // connection and dialect still exist.
    std::unique_ptr<rid::SqlDialect> dialect_;
    rid::ScopedConnection connection_;
    rid::SqlTransactionControl control_;
    rid::ScopedTransaction transaction_;
};

} // namespace

// Adds count decided requests numbered from first, built by the database itself instead of row by
// row. With first 5000 and count 3, cases 5000 and 5002 copy the approved request 1007 and case
// 5001 copies the rejected 1008; their family codes are 1100005000 to 1100005002. The range must
// hold no other cases, since the later statements select by case number alone.
void DecisionEnv::AddHistory(int first, int count)
{
    // The number series yields its first row, 0, whatever the count is, so a count of zero or less
    // would still add one case.
    if (count <= 0)
        return;
    using T = rid::TFieldType;
    const auto top = Rows(QStringLiteral("SELECT MAX(RMT_TEBE) FROM NM_TEBEN WHERE COD_EMPR = :P_COD_EMPR"),
                          {Param("P_COD_EMPR", T::ftSmallint, 1)});
    // The first case appears under two names, :P_CASO as the base of the numbering and :P_DESDE as
    // the lower end of the range, because each statement binds just the names it contains.
    const QVariantMap values{
        {QStringLiteral(":P_CANTIDAD"), count},
        {QStringLiteral(":P_APROBADA"), kApprovedTemplate},
        {QStringLiteral(":P_RECHAZADA"), kRejectedTemplate},
        {QStringLiteral(":P_CASO"), first},
        {QStringLiteral(":P_RMT"), top.value(0).value(0).toInt() + 1},
        {QStringLiteral(":P_FAMILIAR"), kHistoryFamily + first},
        {QStringLiteral(":P_DESDE"), first},
        {QStringLiteral(":P_HASTA"), first + count - 1},
    };
    HistoryTransaction history(settings_);
    // The requests go first: the decision and notification rows further down are derived from
    // these new rows, which are visible within the same transaction.
    history.Run(kSeries + QStringLiteral(
        "INSERT INTO NM_TEBEN (ACT_USUA, ACT_HORA, ACT_ESTA, CAS_CONT, COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI,"
        " COD_CONC, RMT_TEBE, TIP_APLI, FEC_FALE, FEC_FALF, TIP_SOLI, FEC_FINA, FEC_INIC, EST_SOLI, FEC_NOVE, OBS_ERVA)"
        " SELECT T.ACT_USUA, T.ACT_HORA, T.ACT_ESTA, :P_CASO + N.I, T.COD_EMPR, T.COD_EMPL, T.NRO_CONT,"
        " :P_FAMILIAR + N.I, T.COD_CONC, :P_RMT + N.I, T.TIP_APLI, T.FEC_FALE, T.FEC_FALF, T.TIP_SOLI, T.FEC_FINA,"
        " T.FEC_INIC, T.EST_SOLI, T.FEC_NOVE, T.OBS_ERVA FROM N JOIN NM_TEBEN T ON T.CAS_CONT = ") + kTemplate,
                values);
    // Every step of the template: 1 and 2 (approved) or 1 and 3 (rejected).
    history.Run(kSeries + QStringLiteral(
        "INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, PAD_CONT, COD_FLUJ,"
        " COD_PROC, COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)"
        " SELECT W.ACT_USUA, W.ACT_HORA, W.ACT_ESTA, W.COD_EMPR, :P_CASO + N.I, W.RMT_CONT, W.PAD_CONT, W.COD_FLUJ,"
        " W.COD_PROC, W.COD_RESP, W.COD_EMPL, W.FEC_REGI, W.COD_ESTA FROM N JOIN WF_NHTAR W ON W.CAS_CONT = ")
                    + kTemplate,
                values);
    // The family member, marked with its case when the request was approved.
    history.Run(kSeries + QStringLiteral(
        "INSERT INTO BI_FAMIL (COD_EMPR, COD_EMPL, COD_FAMI, NOM_FAMI, APE_FAMI, FEC_NACI, LOC_FAMI, CAS_CONT,"
        " ACT_USUA, ACT_HORA, ACT_ESTA)"
        " SELECT F.COD_EMPR, F.COD_EMPL, :P_FAMILIAR + N.I, F.NOM_FAMI, F.APE_FAMI, F.FEC_NACI, F.LOC_FAMI,"
        " CASE WHEN N.I % 2 = 0 THEN :P_CASO + N.I ELSE F.CAS_CONT END, F.ACT_USUA, F.ACT_HORA, F.ACT_ESTA"
        " FROM N JOIN NM_TEBEN T ON T.CAS_CONT = ") + kTemplate + QStringLiteral(
        " JOIN BI_FAMIL F ON F.COD_EMPR = T.COD_EMPR AND F.COD_EMPL = T.COD_EMPL AND F.COD_FAMI = T.COD_FAMI"),
                values);
    // The beneficiary row an approval left (a rejection leaves none).
    history.Run(kSeries + QStringLiteral(
        "INSERT INTO NM_BENSF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI, COD_CONC,"
        " TIP_APLI, IND_INAC, FEC_FALE, FEC_FALF, FEC_NOVE, FEC_FINA, FEC_NOVS)"
        " SELECT B.ACT_USUA, B.ACT_HORA, B.ACT_ESTA, B.COD_EMPR, B.COD_EMPL, B.NRO_CONT, :P_FAMILIAR + N.I,"
        " B.COD_CONC, B.TIP_APLI, B.IND_INAC, B.FEC_FALE, B.FEC_FALF, B.FEC_NOVE, B.FEC_FINA, B.FEC_NOVS"
        " FROM N JOIN NM_TEBEN T ON T.CAS_CONT = CAST(:P_APROBADA AS INTEGER)"
        " JOIN NM_BENSF B ON B.COD_EMPR = T.COD_EMPR AND B.COD_EMPL = T.COD_EMPL AND B.NRO_CONT = T.NRO_CONT"
        " AND B.COD_FAMI = T.COD_FAMI WHERE N.I % 2 = 0"),
                values);
    // Settled, mailed at the first attempt.
    history.Run(QStringLiteral(
        "INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU, IND_CORR,"
        " NUM_INTE, ERR_CORR, FEC_CORR)"
        " SELECT A.ACT_USUA, A.ACT_HORA, 'M', A.COD_EMPR, A.CAS_CONT, A.EST_SOLI, 'S', 'S', 1, NULL, A.ACT_HORA"
        " FROM NM_TEBEN A WHERE A.CAS_CONT >= :P_DESDE AND A.CAS_CONT <= :P_HASTA"),
                values);
    // One notification per case, numbered 1, to agree with the single attempt recorded in
    // NM_TEDEC.
    history.Run(QStringLiteral(
        "INSERT INTO NM_TENOT (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, NUM_INTE, TIP_DECI, IND_CORR,"
        " ERR_CORR) SELECT A.ACT_USUA, A.ACT_HORA, 'A', A.COD_EMPR, A.CAS_CONT, 1, A.EST_SOLI, 'S', NULL"
        " FROM NM_TEBEN A WHERE A.CAS_CONT >= :P_DESDE AND A.CAS_CONT <= :P_HASTA"),
                values);
    history.Commit();
    // Noted after the commit, so that a failed call leaves HistoryCount and HistoryDigest
    // describing what the database really holds.
    history_.push_back({first, first + count - 1});
}

// Both ends of a range belong to it, hence the + 1: 5000 to 5002 counts 3.
int DecisionEnv::HistoryCount() const
{
    int count = 0;
    for (const auto& [first, last] : history_)
        count += last - first + 1;
    return count;
}

// Writes all columns of a case's rows in four tables into one text, so a changed, added or missing
// row shows as a difference between two digests. Both ends of the range are included. A case
// without rows has no entry at all.
QMap<int, QString> DecisionEnv::CaseDigest(int fromCase, int toCase) const
{
    using T = rid::TFieldType;
    QMap<int, QString> digest;
    const QVector<rid::ProviderParam> range{Param("P_DESDE", T::ftInteger, fromCase),
                                            Param("P_HASTA", T::ftInteger, toCase)};
    // The second text of each pair completes the sort order; rows of one case must come in the
    // same sequence every time for the texts to be comparable.
    for (const auto& [table, order] : {std::pair{"NM_TEBEN", "COD_EMPR, RMT_TEBE"},
                                       std::pair{"WF_NHTAR", "COD_EMPR, RMT_CONT"}, std::pair{"NM_TEDEC", "COD_EMPR"},
                                       std::pair{"NM_TENOT", "COD_EMPR, NUM_INTE"}}) {
        for (const auto& row : Rows(QStringLiteral("SELECT CAS_CONT, %1.* FROM %1 WHERE CAS_CONT >= :P_DESDE"
                                                   " AND CAS_CONT <= :P_HASTA ORDER BY CAS_CONT, %2")
                                        .arg(QLatin1String(table), QLatin1String(order)),
                                    range)) {
            QStringList cells;
            // Starts at 1 because column 0 is the extra CAS_CONT put in front to find the case at
            // a fixed place; it comes again among the table's own columns.
            for (qsizetype c = 1; c < row.size(); ++c)
                cells << Text(row[c]);
            digest[row[0].toInt()] += QLatin1String(table) + u' ' + cells.join(u'|') + u'\n';
        }
    }
    return digest;
}

// Extends CaseDigest over all history ranges with the family and beneficiary rows. Those are found
// by their family code, since a rejected case leaves no number of its own in BI_FAMIL.
QMap<int, QString> DecisionEnv::HistoryDigest() const
{
    using T = rid::TFieldType;
    QMap<int, QString> digest;
    for (const auto& [first, last] : history_) {
        // Has to come before the loop below: inserting a map replaces the entries with the same
        // key, which would discard text already appended.
        digest.insert(CaseDigest(first, last));
        const QVector<rid::ProviderParam> members{Param("P_DESDE", T::ftFloat, double(kHistoryFamily + first)),
                                                  Param("P_HASTA", T::ftFloat, double(kHistoryFamily + last))};
        for (const auto& [table, order] : {std::pair{"BI_FAMIL", "COD_EMPR, COD_EMPL, COD_FAMI"},
                                           std::pair{"NM_BENSF", "COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI"}}) {
            for (const auto& row : Rows(QStringLiteral("SELECT COD_FAMI, %1.* FROM %1 WHERE COD_FAMI >= :P_DESDE"
                                                       " AND COD_FAMI <= :P_HASTA ORDER BY %2")
                                            .arg(QLatin1String(table), QLatin1String(order)),
                                        members)) {
                QStringList cells;
                for (qsizetype c = 1; c < row.size(); ++c)
                    cells << Text(row[c]);
                // Undoes the numbering of AddHistory: family 1100005001 minus 1100000000 is case
                // 5001. A double holds whole numbers of this size exactly.
                const int caseNo = int(std::llround(row[0].toDouble()) - kHistoryFamily);
                digest[caseNo] += QLatin1String(table) + u' ' + cells.join(u'|') + u'\n';
            }
        }
    }
    return digest;
}

// Runs this same executable again as a second workstation. After the mode come engine, database,
// host and login, in the order that Workstation::Attached reads them, and then the caller's own
// arguments.
std::unique_ptr<ridtest::ChildProcess> StartWorkstation(const QString& mode, const DecisionEnv& env,
                                                        const QStringList& more)
{
    const rid::ConnectionSettings& db = env.Settings();
    QMap<QString, QString> environment = env.ProgramSettings();
    // MainUnderDemoAccount took the preload out of this process's environment, so it is put back
    // for the child, which checks Windows passwords through pam_wrapper too.
    environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(PamPreload()));
    // The password travels in the environment and not among the arguments; Attached reads it back
    // under the same name.
    environment.insert(QStringLiteral("RIDODARA_RACE_PASSWORD"), db.password);
    return std::make_unique<ridtest::ChildProcess>(
        QCoreApplication::applicationFilePath(), QStringList{mode, db.engine, db.database, db.hostPort, db.user} + more,
        environment);
}

// Attached uses folder_ to name the documents folder, so folder_ has to be constructed before
// env_.
Workstation::Workstation(const QStringList& args) : env_(Attached(folder_, args)) {}

DecisionEnv::Options Workstation::Attached(const rid::test::TempDir& folder, const QStringList& args)
{
    // Checked before the indexing below, so a wrong command line ends in a message and not in an
    // access beyond the list.
    if (args.size() < 4)
        throw failure(QStringLiteral("a workstation needs the engine, database, host and login"));
    DecisionEnv::Options options;
    options.engine = args[0];
    options.attachTo =
        rid::ConnectionSettings{args[0], args[1], args[2], args[3], qEnvironmentVariable("RIDODARA_RACE_PASSWORD")};
    // A folder of its own keeps the files this workstation writes apart from those of the process
    // that started it.
    options.documents = folder.File(QStringLiteral("Integracion"));
    return options;
}

// Passes through here twice: the first time pam_wrapper is not active, so the program is run again
// under it and that run's result is returned; the second time the setup is finished and run is
// called.
int MainUnderDemoAccount(int argc, char** argv, const std::function<int(int argc, char** argv)>& run)
{
    const rid::test::OwnConfigFolder ownSettings;
    if (!ridtest::PamWrapper::Active()) {
        ridtest::PamWrapper pam;
        pam.AddAccount(kWindowsUser, kWindowsPassword, kPamService);
        pam.AddMatrixService(kPamService);
        // The turn on the pam_wrapper lock is held only until the re-run has set
        // pam_wrapper up, so other programs do not wait for all of these tests.
        return ridtest::RunUnderPamWrapper(argc, argv, pam, ridtest::PamTurn::UntilSetUp);
    }
    // pam_wrapper is set up by now: the next program may start.
    ridtest::EndPamTurn();
    // The preload is for this process only: the peers it starts (PostgreSQL
    // through runuser, aiosmtpd, the integration server with its own set-up)
    // must not run under it.
    PamPreload() = qgetenv("LD_PRELOAD");
    // Removed after its value has been saved in PamPreload(), from which StartWorkstation takes
    // it. This process keeps the library, because the loader reads the variable at program start.
    qunsetenv("LD_PRELOAD");
    // A platform chosen by the caller wins. The variable must be set before QApplication is
    // constructed, which is when Qt picks the platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return run(argc, argv);
}

// Takes the values by copy, so sorting leaves the caller's order alone. 4, 1, 3 gives 3; 4, 1, 3,
// 2 gives the mean of the middle two, 2.5; an empty list gives 0.
double Median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace ride2e
