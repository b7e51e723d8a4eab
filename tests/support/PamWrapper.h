#pragma once
// A throw-away PAM configuration for tests: service files and a pam_matrix
// password file in a temporary folder, used through Debian's pam_wrapper.
// pam_wrapper must be preloaded and enabled only on the test process, with
// its three variables together (without the service folder PAM spins), so a
// test program hands its main over to RunUnderPamWrapper, which runs the
// program again with that environment and the folder set up here.
//
// pam_wrapper makes its working folder as /tmp/pam.0 to /tmp/pam.z (62 names,
// whatever TMPDIR says), shared by every process on the machine: another
// checkout's tests, and folders left by killed processes, take them. So each
// process started under it gets a /tmp of its own (PrivateTmp), where it
// finds them all free.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <utility>
#include <vector>

namespace ridtest {

class PamWrapper {
public:
    PamWrapper();   // creates the folder and an "other" service that denies all
    PamWrapper(const PamWrapper&) = delete;
    PamWrapper& operator=(const PamWrapper&) = delete;

    // An account that pam_matrix knows: its password, and the one service
    // its account check admits it to.
    void AddAccount(const QString& user, const QString& password, const QString& service);
    // A service whose auth and account steps are pam_matrix over the accounts,
    // verbose (it sends information and error texts too).
    void AddMatrixService(const QString& name);
    // A service with these stack lines; "@MATRIX@" stands for pam_matrix
    // with the password file (e.g. "auth required @MATRIX@").
    void AddService(const QString& name, const QStringList& lines);

    QString ServiceDir() const;
    QString PassDb() const;
    // The variables to set on the test process, always all of them.
    std::vector<std::pair<QString, QString>> Environment() const;

    QString Folder() const { return dir_.path(); }

    // This process runs under pam_wrapper.
    static bool Active();

private:
    QTemporaryDir dir_;
};

// A /tmp of a child process's own, for it and everything it starts: an empty
// folder mounted over /tmp in a mount namespace of the child's, with the
// folders it must still see (below /tmp: the PAM folder, its working folder)
// mounted at their paths. Needs CAP_SYS_ADMIN (root); without it Possible()
// is false and processes share /tmp, taking turns on the lock below.
class PrivateTmp {
public:
    explicit PrivateTmp(const QStringList& keep);
    PrivateTmp(const PrivateTmp&) = delete;
    PrivateTmp& operator=(const PrivateTmp&) = delete;

    static bool Possible();
    // In the child, between fork and exec (system calls only); ends the child
    // when a step fails. Nothing when not Possible().
    void Enter() const;

private:
    std::optional<QTemporaryDir> dir_;   // when Possible()
    QByteArray root_;
    std::vector<std::pair<QByteArray, QByteArray>> mounts_;   // folder, where it shows in root_
};

// For a test program's main while not Active(): runs the program again, with
// the same arguments, under pam_wrapper with pam's environment, and returns
// its exit code. The re-run dies with its parent (e.g. on a test timeout).
// The re-run has a /tmp of its own (PrivateTmp). Where that is not possible,
// re-runs of all programs take turns (pam_wrapper cannot run two at once):
// each holds an exclusive flock on /tmp/rid-pam-wrapper.lock while it runs;
// anything else started under pam_wrapper must take the same lock.
//   if (!ridtest::PamWrapper::Active()) { ridtest::PamWrapper pam; ...;
//       return ridtest::RunUnderPamWrapper(argc, argv, pam); }
// With PamTurn::UntilSetUp the re-run inherits the lock and gives it up when
// it calls EndPamTurn() (once pam_wrapper is set up), so long test programs do
// not keep the others waiting.
enum class PamTurn { WholeRun, UntilSetUp };
int RunUnderPamWrapper(int argc, char** argv, const PamWrapper& pam, PamTurn turn = PamTurn::WholeRun);
// In a re-run started with PamTurn::UntilSetUp: lets the next program start.
void EndPamTurn();

} // namespace ridtest
