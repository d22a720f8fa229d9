#pragma once

// The store's side of the POSIX helpers in posix/: paths as Qt strings, and the durable replace turned
// into the failure that names the file.

#include "posix/posix.h"

#include <QByteArray>
#include <QString>

namespace turnero::store {

using posix::UniqueFd;

// Replaces `folder/name` with `content`: a temporary file in the same folder, fsync, rename over the
// target, fsync of the folder. Throws a FileAccess failure naming the file; the old file is untouched
// unless the rename happened.
void replaceFileDurably(const QString& folder, const QString& name, const QByteArray& content);

QString filePath(const QString& folder, const QString& name);

} // namespace turnero::store
