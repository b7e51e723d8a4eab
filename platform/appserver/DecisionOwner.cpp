/*
 * Grants turns on a company and case number by taking a lock outside the process, so that separate
 * server processes exclude each other. ForEngine chooses between a PostgreSQL advisory lock and a
 * one-byte file lock. Both record granted turns in held_, so a repeated Take succeeds without
 * asking again and Release ignores a turn not held here. Take never waits: a turn held elsewhere
 * gives false, while a failing database or file raises EDatabaseError.
 */
#include "DecisionOwner.h"

#include "Exceptions.h"
#include "SqlDialect.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rid {

namespace {

// One 64-bit lock space shared with whatever else uses advisory locks on the
// database: the high bits name this module's locks.
qint64 PgKey(int company, int caseNo)
{
    // Company 1, case 7 gives 0x5249000100000007. The quint32 cast keeps a negative case number
    // from spreading its sign over the company bits.
    return (qint64(0x5249) << 48) | (qint64(company & 0xFFFF) << 32) | qint64(quint32(caseNo));
}

class PgDecisionOwner final : public DecisionOwner {
public:
    explicit PgDecisionOwner(std::function<QSqlDatabase()> connection) : connection_(std::move(connection)) {}

    bool Take(int company, int caseNo) override
    {
        // Session advisory locks stack: a second grant would need a second unlock, and Release
        // sends just one.
        if (held_.count({company, caseNo}))
            return true;
        if (!run(QStringLiteral("SELECT pg_try_advisory_lock(?)"), PgKey(company, caseNo)))
            return false;
        held_.insert({company, caseNo});
        return true;
    }

    void Release(int company, int caseNo) override
    {
        if (!held_.erase({company, caseNo}))
            return;
        run(QStringLiteral("SELECT pg_advisory_unlock(?)"), PgKey(company, caseNo));
    }

    // The old session's locks ended with it; entries left here would make Take answer true for
    // turns the server no longer holds.
    void ConnectionReopened() override { held_.clear(); }

private:
    bool run(const QString& statement, qint64 key) const
    {
        // The connection is asked for on each run, so a reopened one is picked up.
        QSqlQuery q(connection_());
        q.prepare(statement);
        q.addBindValue(key);
        if (!q.exec() || !q.next())
            throw EDatabaseError(DatabaseMessage(q.lastError()));
        return q.value(0).toBool();
    }
    std::function<QSqlDatabase()> connection_;
};

class FileDecisionOwner final : public DecisionOwner {
public:
    explicit FileDecisionOwner(const QString& database) : path_(database + QStringLiteral("-decisiones")) {}
    ~FileDecisionOwner() override
    {
        // Closing the descriptor also drops the locks still held through it.
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDecisionOwner(const FileDecisionOwner&) = delete;
    FileDecisionOwner& operator=(const FileDecisionOwner&) = delete;

    bool Take(int company, int caseNo) override
    {
        if (held_.count({company, caseNo}))
            return true;
        if (!lock(F_WRLCK, company, caseNo))
            return false;
        held_.insert({company, caseNo});
        return true;
    }

    void Release(int company, int caseNo) override
    {
        if (held_.erase({company, caseNo}))
            lock(F_UNLCK, company, caseNo);
    }

private:
    int file()
    {
        if (fd_ >= 0)
            return fd_;
        // Readable and writable by whoever may write the database itself.
        const QByteArray database = QFile::encodeName(path_.left(path_.size() - int(strlen("-decisiones"))));
        struct stat st {};
        // Only read and write bits are copied, so 0755 becomes 0644, less the umask; the mode
        // counts only when open creates the file.
        const mode_t mode = ::stat(database.constData(), &st) == 0 ? (st.st_mode & 0666) : 0600;
        // O_CLOEXEC matters for the locks: a descriptor inherited by an executed program would
        // keep them alive after this process ends.
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd_ < 0)
            throw EDatabaseError(QStringLiteral("No se pudo abrir el archivo de turnos de decisión %1: %2.")
                                     .arg(path_, QString::fromLocal8Bit(strerror(errno))));
        return fd_;
    }

    // One byte per request, far past anything written to the file.
    bool lock(short type, int company, int caseNo)
    {
        // Zeroed because open-file-description locks require l_pid to be 0.
        struct flock region {};
        region.l_type = type;
        region.l_whence = SEEK_SET;
        // Company 1, case 7 locks byte 4294967303; locking past the end does not grow the file.
        region.l_start = (off_t(company & 0xFFFF) << 32) | off_t(quint32(caseNo));
        region.l_len = 1;
        // Open-file-description locks: held by this server object, not by the
        // whole process, and never dropped by closing another descriptor.
        if (::fcntl(file(), F_OFD_SETLK, &region) == 0)
            return true;
        if (errno == EAGAIN || errno == EACCES)
            return false;
        throw EDatabaseError(QStringLiteral("No se pudo tomar el turno de decisión en %1: %2.")
                                 .arg(path_, QString::fromLocal8Bit(strerror(errno))));
    }

    QString path_;
    int fd_ = -1;
};

} // namespace

std::unique_ptr<DecisionOwner> DecisionOwner::ForEngine(const QString& engine, const QString& database,
                                                        std::function<QSqlDatabase()> connection)
{
    if (engine == QLatin1String("postgresql"))
        return std::make_unique<PgDecisionOwner>(std::move(connection));
    // Every other engine name lands here, and the connection function goes unused.
    return std::make_unique<FileDecisionOwner>(database);
}

} // namespace rid
