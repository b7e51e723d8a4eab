#pragma once
// The whole module on real peers, for the decision tests and the benchmark:
// a fresh demo database (SQLite or PostgreSQL), the reference integration
// server with the requests' documents, an aiosmtpd server with the demo
// user's mailbox, the mail settings file, and the module loaded as its entry
// points load it (rid::module::Load), handed the settings that name those
// peers, with its widgets on the offscreen platform. The program must run
// under pam_wrapper with the account of kWindowsUser (E2eMain.cpp).
#include "AppServer.h"
#include "ChildProcess.h"
#include "Dialogs.h"
#include "IntegrationServer.h"
#include "ModuleLoad.h"
#include "RecordingServer.h"
#include "SmtpServer.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

class TFrmNmTeben;

namespace ride2e {

inline const QString kWindowsUser = QStringLiteral("rrhh01");
inline const QString kWindowsPassword = QStringLiteral("Clave-Windows-01");
inline const QString kPamService = QStringLiteral("ridodara");

using ridtest::RecordingServer;

// What a decision can change anywhere, for one request.
struct Snapshot {
    QString estSoli, obsErva;       // NM_TEBEN
    QStringList nmBensf;            // NM_BENSF rows of the beneficiary
    QStringList indInac;            // and their IND_INAC
    QStringList wfNhtar;            // COD_ESTA of the case's steps
    QString biFamil;                // LOC_FAMI/CAS_CONT of the family row
    bool upload = false;            // applicant's document on the server
    bool settled = false;           // settled document on the server
    bool localFile = false;         // the viewed file
    int mails = 0;
    QString decision;               // the module's record: TIP_DECI, IND_DOCU, IND_CORR
    bool operator==(const Snapshot&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Snapshot& s);

struct Request {
    int company;
    int caseNo;
    double employee;
    double family;
    QString nroCont;
};

class DecisionEnv {
public:
    struct Options {
        QString engine = QStringLiteral("sqlite");
        QString user = QStringLiteral("RRHH01");
        int company = 1;
        // The SMTP conversation under STARTTLS with the mailbox login (as a
        // site runs it), or in plain text without login (as the demo's sink).
        bool smtpTls = true;
        // What the SMTP server does once it has the whole message.
        rid::test::SmtpServer::Options::AfterData smtpAfterData = rid::test::SmtpServer::Options::AfterData::Answer;
        // Set: a database and peers that another process made and configured
        // (this process's environment names them, ProgramSettings); nothing
        // is created here.
        std::optional<rid::ConnectionSettings> attachTo;
        // Where viewed documents go; empty: a folder of this set-up's own.
        QString documents = {};
    };
    explicit DecisionEnv(const Options& options);
    ~DecisionEnv();
    DecisionEnv(const DecisionEnv&) = delete;
    DecisionEnv& operator=(const DecisionEnv&) = delete;

    // --- the module ---
    TFrmNmTeben& Form() const;
    RecordingServer& Server() const { return *server_; }
    void Load(const QString& user, int company);
    void Unload();

    // --- the screen, as the reviewer uses it ---
    void GoTo(int caseNo);            // moves the list to the request
    void View();                      // "Visualizar"
    void Approve();                   // "Aprobar"
    void Reject();                    // "Rechazar"
    void ReSend();                    // "Reenviar Correo"
    void TypeObservation(const QString& text);

    // --- dialogs: answered here and kept ---
    int confirmAnswer = rid::mrYes;
    QVector<rid::ShownDialog> dialogs;
    QStringList Errors() const;       // the standard error display
    QStringList Boxes() const;        // message boxes, "text|caption|flags"
    int Confirmations() const;
    bool acceptCredentials = true;
    QString typedPassword = kWindowsPassword;
    int credentialShows = 0;
    // Called before (begin) and after each call of the module to its server,
    // with what it is; a test makes a fault there (throws to end the process's
    // work at that point, as a crash would leave the database).
    std::function<void(const QString& what, bool begin)> fault;
    // A view first puts the request's document on the integration server
    // when it has none, as its applicant would have. Off where the documents
    // were put when the requests were made: a decision discards the upload,
    // and a later view must not bring it back.
    bool uploadOnView = true;
    bool panelSeenPainted = false;    // the wait panel was up and painted when the work began
    int panelShows = 0;               // times it came up in the last press of a command
    qint64 errorShownAfterMs = -1;    // from the last press of a command to its first error; -1: none

    // --- the peers ---
    const Request& Req(int caseNo) const;
    // A new request in process, a copy of another under a new case number,
    // with its first workflow step.
    void CloneRequest(int fromCase, int newCase);
    ridtest::DocKey Key(int caseNo) const;
    QByteArray Document(int caseNo) const;
    ridtest::IntegrationServer& Integration();
    rid::test::SmtpServer& Smtp() { return *smtp_; }
    QVector<rid::test::ReceivedMail> Mails() const;
    QString LocalPath(int caseNo) const;
    const rid::ConnectionSettings& Settings() const { return settings_; }
    // What the module's load is handed: the peers above (the mail settings
    // file, the SMTP server's CA, the integration server's secret and CA),
    // the documents folder and the PAM service of kPamService.
    const rid::module::WorkstationSettings& LoadSettings() const { return workstation_; }
    // The same as a site names them in a program's environment: for another
    // workstation's process (StartWorkstation) and the re-send command.
    QMap<QString, QString> ProgramSettings() const;

    // --- the database behind the module's back ---
    QVector<QVector<QVariant>> Rows(const QString& sql, const QVector<rid::ProviderParam>& params) const;
    void Exec(const QString& sql, const QVariantList& values) const;
    // The server's commit fails from now on for approvals of this case (a
    // deferred constraint, checked at commit on both engines).
    void VetoCommit(int caseNo) const;
    // Saving a decided state of this case fails while the veto is on.
    void VetoFinalSave(int caseNo, bool veto) const;
    // PostgreSQL: ends every other connection to the database.
    void DropConnections() const;
    // Another session (not a reviewer of this module) takes the request's row
    // in a transaction of its own, until the object goes (rolled back).
    class RowHeld {
    public:
        RowHeld(const DecisionEnv& env, int caseNo);
        ~RowHeld();
        RowHeld(const RowHeld&) = delete;
        RowHeld& operator=(const RowHeld&) = delete;

    private:
        int transaction(int code) const;
        std::unique_ptr<rid::AppServer> session_;
    };
    // PostgreSQL: a login named by the user's code, as the suite's sites have.
    void EnsureLogin(const QString& user) const;
    Snapshot Take(int caseNo) const;

    // --- a long history: requests decided and notified before the test ---
    // Adds `count` requests of company 1 decided long ago, copies of the demo's
    // approved 1007 and rejected 1008 in turn, each with a family member of its
    // own (BI_FAMIL, and NM_BENSF when approved), its workflow steps, the
    // module's record (sent, settled, one attempt) and its NM_TENOT row. Case
    // numbers from firstCase on, apart from every other request's; the request
    // sequence from the highest one stored: made before and after other
    // requests (and numbered below and above them), the history surrounds them
    // in the list. One transaction, set-based.
    void AddHistory(int firstCase, int count);
    int HistoryCount() const;
    // Every row of the history's cases (NM_TEBEN, WF_NHTAR, NM_TEDEC, NM_TENOT)
    // and of their family members (BI_FAMIL, NM_BENSF), as text, one per case.
    QMap<int, QString> HistoryDigest() const;
    // The same for the request tables of the cases in a range.
    QMap<int, QString> CaseDigest(int fromCase, int toCase) const;

private:
    void startPeers();
    void answerCredentials();
    void beginPress();

    Options options_;
    rid::test::TempDir dir_;
    rid::ConnectionSettings settings_;
    rid::module::WorkstationSettings workstation_;
    std::unique_ptr<rid::AppServer> checker_;
    std::unique_ptr<ridtest::IntegrationServer> integration_;
    std::unique_ptr<rid::test::SmtpServer> smtp_;
    std::shared_ptr<RecordingServer> server_;
    QMap<int, Request> requests_;
    // A request's number in the list's key (company, RMT_TEBE), by company
    // and case; it never changes.
    std::optional<int> RecordOf(int company, int caseNo);
    QMap<std::pair<int, int>, int> recordOf_;
    bool loaded_ = false;
    bool workSeen_ = false;
    QElapsedTimer pressed_;
    QVector<std::pair<int, int>> history_;   // first and last case of each part
};

// The pam_wrapper preload of this test program, for the reviewer processes it
// starts (the program itself runs without it once pam_wrapper is set up).
inline QByteArray& PamPreload()
{
    static QByteArray preload;
    return preload;
}

// Another reviewer's workstation, in a process of this program of its own:
// started with a mode ("--reviewer", "--resender"), the database's engine,
// name, host and login of env, and the mode's own arguments; under the same
// pam_wrapper set-up, with env's peers (ProgramSettings) and the login's
// password in its environment.
std::unique_ptr<ridtest::ChildProcess> StartWorkstation(const QString& mode, const DecisionEnv& env,
                                                        const QStringList& more);

// Inside such a process: the whole module on the database and peers of the
// process that started it (the first four arguments), with a documents
// folder of this workstation's own.
class Workstation {
public:
    explicit Workstation(const QStringList& args);
    DecisionEnv& Env() { return env_; }

private:
    static DecisionEnv::Options Attached(const rid::test::TempDir& folder, const QStringList& args);
    rid::test::TempDir folder_;
    DecisionEnv env_;
};

// A reviewer process of ManyReviewers.cpp: "--reviewer" and its arguments.
int RunReviewer(const QStringList& args);
// A second reviewer re-sending a notification (NotificationTest.cpp): "--resender" and its arguments.
int RunResender(const QStringList& args);

// A reviewer holding a decision's completion (OwnerTest.cpp): "--holder" and its arguments.
int RunHolder(const QStringList& args);

// A test program's main under pam_wrapper with the demo user's OS account:
// re-runs the program under it, then runs `run` with the application made,
// the preload kept for this process only (PamPreload) and the offscreen
// platform unless another is named.
int MainUnderDemoAccount(int argc, char** argv, const std::function<int(int argc, char** argv)>& run);

// Median of a series of figures.
double Median(QVector<double> values);

} // namespace ride2e
