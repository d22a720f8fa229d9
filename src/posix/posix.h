#pragma once

// The POSIX file primitives that every turnero program shares, with no Qt in them: an owned descriptor,
// full writes, opening a file without following links and refusing anything but a regular file, the
// durable replace of a file (temporary file, fsync, rename, fsync of the folder) and the lock that keeps
// one kiosk per data folder. Every function reports an errno value (0 for success) instead of throwing;
// the callers turn it into the failure their program shows.

#include "uniquefd.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace turnero::posix {

// Not an errno: the path names something that is not a regular file (a FIFO, a device, a folder, a
// socket). Its kind is in the stat that came with it.
inline constexpr int kNotRegularFile = -1;

// Writes all of `data`, retrying on EINTR and short writes. Returns 0 or an errno.
int writeAll(int fd, const char* data, std::size_t size);

// Flushes the folder's entries (a created or renamed file) to disk. Returns 0 or an errno.
int syncFolder(const std::string& folder);

// Opens `path` without following a symlink at its last component (ELOOP) and without blocking on a FIFO
// or a device, then refuses anything but a regular file (kNotRegularFile, with `st` telling its kind).
// A symlink gives ELOOP. `flags` are open()'s access and creation flags; O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added, and
// O_NONBLOCK is cleared again on the opened regular file. `st` receives fstat's answer.
int openRegular(const std::string& path, int flags, mode_t mode, UniqueFd& fd, struct stat& st);

// The step of a durable replace that failed, in the caller's words.
enum class ReplaceStep { CreateTemporary, Write, SetOwnerAndMode, Sync, Close, Rename, SyncFolder };

// Replaces the file at `folder`/`name` with `data`: a temporary file ".NAME.XXXXXX" in the same folder,
// fsync, rename over the target (a symlink standing there is replaced, never followed), fsync of the
// folder. The new file gets `mode`; when `keepFrom` is given, its owner, group and mode instead. Returns 0
// or an errno with the failed step in `step`; before the rename the old file is untouched and the
// temporary file removed.
int replaceDurably(const std::string& folder, const std::string& name, const char* data, std::size_t size,
                   mode_t mode, const struct stat* keepFrom, ReplaceStep& step);

// Takes an exclusive lock on the folder `folder` itself for as long as `fd` stays open: no lock file,
// so it works on a full or read-only file system too. EWOULDBLOCK means another process holds it; any
// other value is an errno.
int lockFolder(const std::string& folder, UniqueFd& fd);

// "folder/name", with one slash between them.
std::string joinPath(const std::string& folder, const std::string& name);

// A short name for a file's kind, for messages: "FIFO", "dispositivo de caracteres"... in Spanish.
const char* kindName(mode_t mode);

} // namespace turnero::posix
