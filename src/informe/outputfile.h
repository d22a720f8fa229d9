#pragma once

#include <QByteArray>
#include <QString>

namespace turnero::informe {

// Replaces the file at `path` with `bytes`, through a temporary file beside it and a rename, so that a
// spreadsheet or viewer that has the old file open never sees half a file. `what` names the file for the
// owner ("el archivo CSV"). Throws Failure with the system's reason in Spanish.
void writeOutputFile(const QString& path, const QByteArray& bytes, const QString& what);

} // namespace turnero::informe
