// The settings file reader on any file content.
#include "FuzzInput.h"
#include "IniFiles.h"

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The content as a file of its own, without touching the disk.
    static const int fd = memfd_create("ini", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    const rid::TIniFile ini(QStringLiteral("/proc/self/fd/%1").arg(fd));
    const QString server = ini.ReadString(QStringLiteral("CORREO"), QStringLiteral("SERVIDOR"), QStringLiteral("-"));
    (void)ini.ReadInteger(QStringLiteral("CORREO"), QStringLiteral("PORT"), 0);
    // Values are single lines without surrounding blanks.
    FUZZ_CHECK(!server.contains(QLatin1Char('\n')));
    FUZZ_CHECK(ini.SectionExists(QStringLiteral("CORREO")) || server == QLatin1String("-"));
    return 0;
}
