#pragma once

// Where the programs keep and find the kiosk's data, and where Qt may load plugins from. The data files
// live in the folder that TURNERO_CARPETA_DATOS names (an absolute path; the installed service sets it to
// a folder of its own that only the kiosk's user writes), or, when it is unset, beside the executable, as
// in the build tree. Qt must never load a plugin from the executable's folder: only from Qt's own.

#include <QString>

namespace turnero {

inline constexpr char kDataFolderVariable[] = "TURNERO_CARPETA_DATOS";

// The folder of the running executable, found without a Q(Core)Application.
QString executableFolder();

// The data folder: TURNERO_CARPETA_DATOS when set, else `programFolder`. Throws a FileNotFound failure
// when the setting is not an absolute path.
QString dataFolder(const QString& programFolder);

// Restricts Qt's plugin and library search to Qt's own plugin folder, so that nothing planted beside the
// executable (platforms/, imageformats/...) or named by QT_PLUGIN_PATH or QT_QPA_PLATFORM_PLUGIN_PATH is
// ever loaded. Call before the Q(Gui)Application is constructed, in a program built with
// turnero_keep_qts_own_paths() (src/CMakeLists.txt): without that, a qt.conf beside the executable would
// move Qt's own plugin folder once the application object exists.
void restrictQtPluginsToQtsOwnFolder();

} // namespace turnero
