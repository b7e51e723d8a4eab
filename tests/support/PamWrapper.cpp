#include "PamWrapper.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ridtest {

namespace {

void writeFile(const QString& path, const QString& text, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    if (!f.open(mode | QIODevice::Text))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(text.toUtf8());
}

} // namespace

PamWrapper::PamWrapper() : dir_(QDir::tempPath() + QStringLiteral("/rid-pam-XXXXXX"))
{
    if (!dir_.isValid() || !QDir(dir_.path()).mkdir(QStringLiteral("services")))
        throw std::runtime_error("cannot create the PAM test folder");
    writeFile(PassDb(), QString());
    // Without it pam_wrapper complains at every service it does not find.
    AddService(QStringLiteral("other"), {QStringLiteral("auth required pam_deny.so"),
                                         QStringLiteral("account required pam_deny.so"),
                                         QStringLiteral("password required pam_deny.so"),
                                         QStringLiteral("session required pam_deny.so")});
}

void PamWrapper::AddAccount(const QString& user, const QString& password, const QString& service)
{
    writeFile(PassDb(), user + QLatin1Char(':') + password + QLatin1Char(':') + service + QLatin1Char('\n'),
              QIODevice::Append);
}

void PamWrapper::AddMatrixService(const QString& name)
{
    // verbose: the module also sends texts, with no room for answers.
    AddService(name, {QStringLiteral("auth required @MATRIX@ verbose"),
                      QStringLiteral("account required @MATRIX@ verbose")});
}

void PamWrapper::AddService(const QString& name, const QStringList& lines)
{
    const QString matrix = QStringLiteral(RID_PAM_MATRIX_MODULE " passdb=") + PassDb();
    QString text;
    for (const QString& line : lines)
        text += QString(line).replace(QStringLiteral("@MATRIX@"), matrix) + QLatin1Char('\n');
    writeFile(ServiceDir() + QLatin1Char('/') + name, text);
}

QString PamWrapper::ServiceDir() const { return dir_.path() + QStringLiteral("/services"); }
QString PamWrapper::PassDb() const { return dir_.path() + QStringLiteral("/passdb"); }

std::vector<std::pair<QString, QString>> PamWrapper::Environment() const
{
    std::vector<std::pair<QString, QString>> env{
        {QStringLiteral("LD_PRELOAD"), QStringLiteral(RID_PAM_WRAPPER_LIBRARY)},
        {QStringLiteral("PAM_WRAPPER"), QStringLiteral("1")},
        {QStringLiteral("PAM_WRAPPER_SERVICE_DIR"), ServiceDir()},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The preloaded wrapper comes before the sanitizer's runtime, and the
    // sanitizer refuses deep binding (pam_wrapper 1.1.4 reads the switch
    // under uid_wrapper's name).
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    asan += (asan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("verify_asan_link_order=0");
    env.emplace_back(QStringLiteral("ASAN_OPTIONS"), asan);
    env.emplace_back(QStringLiteral("PAM_WRAPPER_DISABLE_DEEPBIND"), QStringLiteral("1"));
    env.emplace_back(QStringLiteral("UID_WRAPPER_DISABLE_DEEPBIND"), QStringLiteral("1"));
#endif
    return env;
}

bool PamWrapper::Active()
{
    return qEnvironmentVariable("PAM_WRAPPER") == QLatin1String("1") &&
           qEnvironmentVariableIsSet("PAM_WRAPPER_SERVICE_DIR");
}

PrivateTmp::PrivateTmp(const QStringList& keep)
{
    if (!Possible())
        return;
    dir_.emplace(QDir::tempPath() + QStringLiteral("/rid-tmp-XXXXXX"));
    root_ = QFile::encodeName(dir_->path());
    // Everyone's, as /tmp is: servers run as other users (postgres) work in it.
    if (!dir_->isValid() || ::chmod(root_.constData(), 01777) != 0)
        throw std::runtime_error("cannot create a private /tmp folder");
    // The checkout too, when it is under /tmp: the programs and libraries run
    // from it. A folder inside one kept already is seen through that one.
    QStringList folders;
    for (const QString& folder : keep + QStringList{QStringLiteral(RID_SOURCE_TREE), QStringLiteral(RID_BUILD_TREE)})
        folders << QDir(folder).canonicalPath();
    std::sort(folders.begin(), folders.end());
    const QString tmp = QStringLiteral("/tmp/");
    QStringList kept;
    for (const QString& path : folders) {
        const bool seen = std::any_of(kept.cbegin(), kept.cend(), [&path](const QString& k) {
            return path == k || path.startsWith(k + QLatin1Char('/'));
        });
        if (!path.startsWith(tmp) || seen)
            continue;
        kept << path;
        const QString where = dir_->path() + QLatin1Char('/') + path.mid(tmp.size());
        if (!QDir().mkpath(where))
            throw std::runtime_error("cannot create " + where.toStdString());
        mounts_.emplace_back(QFile::encodeName(path), QFile::encodeName(where));
    }
}

bool PrivateTmp::Possible()
{
    // Needs CAP_SYS_ADMIN, which root may lack too (in a container): asked
    // once, of a child that tries.
    static const bool possible = [] {
        const pid_t child = fork();
        if (child == 0)
            _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return possible;
}

void PrivateTmp::Enter() const
{
    if (root_.isEmpty())
        return;
    // Private propagation first, so that nothing mounted here reaches the machine.
    const auto step = [](bool ok, const char* what) {
        if (!ok) {
            std::perror(what);
            _exit(126);
        }
    };
    step(unshare(CLONE_NEWNS) == 0, "unshare(CLONE_NEWNS)");
    step(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mount --make-rprivate /");
    for (const auto& [folder, where] : mounts_)
        step(mount(folder.constData(), where.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "mount --bind");
    step(mount(root_.constData(), "/tmp", nullptr, MS_BIND | MS_REC, nullptr) == 0, "mount --bind over /tmp");
}

namespace {
const char* const kLockFd = "RID_PAM_WRAPPER_LOCK_FD";
} // namespace

int RunUnderPamWrapper(int argc, char** argv, const PamWrapper& pam, PamTurn turn)
{
    (void)argc;
    const auto env = pam.Environment();
    const PrivateTmp tmp({pam.Folder()});
    // Without a /tmp of its own: pam_wrapper picks its working folder among
    // /tmp/pam.0 to /tmp/pam.z and may go on with one another process already
    // uses (and removes at its exit), so processes under it must not overlap.
    // The lock is released when this process ends, however it ends (or by the
    // re-run, for PamTurn::UntilSetUp).
    const bool shared = !PrivateTmp::Possible();
    const bool handOver = shared && turn == PamTurn::UntilSetUp;
    int lock = -1;
    if (shared) {
        lock = open("/tmp/rid-pam-wrapper.lock", O_RDONLY | O_CREAT | (handOver ? 0 : O_CLOEXEC), 0666);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) {
            std::perror("pam_wrapper lock");
            return 1;
        }
    }
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        tmp.Enter();
        for (const auto& [name, value] : env)
            setenv(name.toLocal8Bit().constData(), value.toLocal8Bit().constData(), 1);
        if (handOver)
            setenv(kLockFd, QByteArray::number(lock).constData(), 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        _exit(127);
    }
    // Handing over: the re-run's copy of the lock alone holds the turn now.
    if (handOver)
        close(lock);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("waitpid");
            return 1;
        }
    }
    if (shared && !handOver)
        close(lock);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void EndPamTurn()
{
    if (const char* fd = std::getenv(kLockFd)) {
        close(std::atoi(fd));
        unsetenv(kLockFd);
    }
}

} // namespace ridtest
