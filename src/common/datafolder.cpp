#include "datafolder.h"

#include "failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
    // QT_QPA_PLATFORM_PLUGIN_PATH names a folder from which Qt would load the platform plugin directly.
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");

    // Qt appends the executable's folder to its plugin paths while it builds the application object,
    // then replays on top of that list whatever was removed from it beforehand. Before that moment Qt
    // does not know the executable's folder, so removing it outright would be a no-op: it is first made
    // part of Qt's own list (through QT_PLUGIN_PATH, read once, right here), then removed with every
    // other entry but Qt's own plugin folder. QT_PLUGIN_PATH stays unset afterwards: nothing it names
    // is searched either.
    const QString ownFolder = QDir(executableFolder()).canonicalPath();
    qputenv("QT_PLUGIN_PATH", QFile::encodeName(ownFolder));
    const QStringList searched = QCoreApplication::libraryPaths();
    qunsetenv("QT_PLUGIN_PATH");
    const QString qtFolder = QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath();
    for (const QString& path : searched) {
        if (path != qtFolder)
            QCoreApplication::removeLibraryPath(path);
    }
}

} // namespace turnero
