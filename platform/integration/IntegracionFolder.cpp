#include "IntegracionFolder.h"

#include "Exceptions.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace rid {

QString IntegracionFolder()
{
    QString folder = qEnvironmentVariable("RIDODARA_INTEGRACION_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                 + QStringLiteral("/ridodara/Integracion");
    folder = QDir::cleanPath(folder);
    if (!QFileInfo(folder).isDir()) {
        // Parents as the system makes them; the folder itself private.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath())
            || (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && !QFileInfo(folder).isDir()))
            throw Exception(QStringLiteral("No se pudo crear la carpeta de documentos %1.").arg(folder));
    }
    return folder + QLatin1Char('/');
}

} // namespace rid
