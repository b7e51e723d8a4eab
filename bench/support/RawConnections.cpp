/*
 * Opens a plain libpq connection from the module's settings and reads single figures from the
 * process's status file.
 */
#include "RawConnections.h"

#include "SqlDialect.h"

#include <QFile>

#include <libpq-fe.h>
#include <stdexcept>

namespace ridbench {

pg_conn* ConnectLibpq(const rid::ConnectionSettings& s)
{
    const rid::HostPort server = rid::HostPort::Parse(s.hostPort);
    // These arrays need names: the value list below holds only pointers into them until the
    // connection is made.
    const QByteArray host = server.host.toUtf8();
    const QByteArray port = server.port > 0 ? QByteArray::number(server.port) : QByteArray();
    const QByteArray db = s.database.toUtf8(), user = s.user.toUtf8(), password = s.password.toUtf8();
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {host.constData(), port.constData(), db.constData(), user.constData(), password.constData(),
                            nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        // Copied first, because PQfinish frees the connection that owns the text.
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error(message);
    }
    return conn;
}

long StatusKilobytes(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The colon makes the whole key match; "VmRSS:   1234 kB" then trims to "1234 kB" and yields
    // 1234.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace ridbench
