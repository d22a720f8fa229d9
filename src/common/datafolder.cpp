#include "datafolder.h"

#include "failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

namespace turnero {

QString executableFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString dataFolder(const QString& programFolder)
{
    const QString setting = qEnvironmentVariable(kDataFolderVariable);
    if (setting.isEmpty())
        return programFolder;
    if (!QDir::isAbsolutePath(setting))
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("La carpeta de datos \"%1\" (variable %2) no es una ruta absoluta")
                          .arg(setting, QLatin1String(kDataFolderVariable)));
    return QDir::cleanPath(setting);
}

void restrictQtPluginsToQtsOwnFolder()
{
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
}

} // namespace turnero
