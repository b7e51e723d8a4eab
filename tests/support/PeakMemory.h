#pragma once
// The kernel's high-water mark of a process's resident memory, for tests
// that bound what a piece of work may hold in memory.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace rid::test {

// Peak resident memory (VmHWM, kB) of the process ("self": this one) since it
// started or since its last ResetPeakResident(); -1 when it cannot be read.
inline qint64 PeakResidentKb(const QString& pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts this process's high-water mark again from what it holds now.
inline bool ResetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace rid::test
