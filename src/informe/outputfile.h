#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace turnero::informe {

// Writes `bytes` to the output `path`:
// - "-" is standard output;
// - a FIFO or a character device (a pipe someone reads, /dev/null, a printer) is written into, never
//   replaced by a file;
// - a regular file is replaced through a temporary file beside it, fsync and a rename, so that a
//   spreadsheet or viewer that has the old file open never sees half a file; the new file keeps the old
//   one's owner, group and mode;
// - a missing file is created the same way, with the permissions that the umask allows;
// - a symlink is never followed, and a folder, socket or block device is refused.
// `what` names the file for the owner ("el archivo CSV"). Throws Failure with the reason in Spanish.
void writeOutputFile(const QString& path, const QByteArray& bytes, const QString& what);

// Why these outputs cannot be written, in Spanish, or an empty string: an output that is one of the
// inputs (by name or by being the same file), or two outputs on one path. `outputs` pairs each option
// with its path; empty paths are ignored.
QString outputConflict(const QStringList& inputs, const QList<std::pair<QString, QString>>& outputs);

} // namespace turnero::informe
