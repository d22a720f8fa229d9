/*
 * Wraps raw POSIX calls in functions that return 0 or an errno, with UniqueFd holding each
 * descriptor so every early return closes it. replaceDurably builds on joinPath, writeAll and
 * syncFolder: it writes a temporary file in the same folder, syncs it, renames it over the target
 * and then syncs the folder, recording in `step` the stage it reached. openRegular and lockFolder
 * hand their descriptor back through an out parameter and reset it on failure.
 */
#include "posix.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace turnero::posix {

int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write that returns 0 for a nonzero size would loop forever, so it is reported as a
        // full device.
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int syncFolder(const std::string& folder)
{
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return errno;
    if (::fsync(dir.get()) != 0)
        return errno;
    // Closing through UniqueFd::close reports a close error instead of dropping it.
    return dir.close();
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    // An empty folder yields "/name", and "a/" with "b" yields "a/b".
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

int openRegular(const std::string& path, int flags, mode_t mode, UniqueFd& fd, struct stat& st)
{
    fd = UniqueFd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.valid()) {
        // A FIFO without a reader (ENXIO) or a device without its hardware still has a kind to name.
        const int err = errno;
        // lstat, not stat, so a symlink keeps its ELOOP instead of being reported by its target's
        // kind.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return kNotRegularFile;
        return err;
    }
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        fd.reset();
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        fd.reset();
        return kNotRegularFile;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK was only there so that open would not hang; it is dropped so that later reads and
    // writes block normally.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int err = errno;
        fd.reset();
        return err;
    }
    return 0;
}

int replaceDurably(const std::string& folder, const std::string& name, const char* data, std::size_t size,
                   mode_t mode, const struct stat* keepFrom, ReplaceStep& step)
{
    const std::string target = joinPath(folder, name);
    // mkostemp fills in the trailing XXXXXX in place, so `temporary` holds the real name
    // afterwards, and the leading dot hides it.
    std::string temporary = joinPath(folder, '.' + name + ".XXXXXX");
    step = ReplaceStep::CreateTemporary;
    UniqueFd temp(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!temp.valid())
        return errno;

    int err = writeAll(temp.get(), data, size);
    if (err != 0) {
        step = ReplaceStep::Write;
    } else {
        step = ReplaceStep::SetOwnerAndMode;
        // fchown is attempted only when the wanted owner or group differs from the process's
        // effective ids.
        if (keepFrom && (keepFrom->st_uid != ::geteuid() || keepFrom->st_gid != ::getegid()) &&
            ::fchown(temp.get(), keepFrom->st_uid, keepFrom->st_gid) != 0)
            err = errno;
        // After fchown, which clears the set-id bits.
        else if (::fchmod(temp.get(), keepFrom ? (keepFrom->st_mode & 07777) : mode) != 0)
            err = errno;
    }
    if (err == 0 && ::fsync(temp.get()) != 0) {
        err = errno;
        step = ReplaceStep::Sync;
    }
    if (err == 0) {
        err = temp.close();
        step = ReplaceStep::Close;
    }
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        err = errno;
        step = ReplaceStep::Rename;
    }
    // Any failure up to the rename removes the temporary file and leaves the target as it was.
    if (err != 0) {
        ::unlink(temporary.c_str());
        return err;
    }
    step = ReplaceStep::SyncFolder;
    // Once the rename has succeeded the new file is in place, even if syncing the folder then
    // fails.
    return syncFolder(folder);
}

int lockFolder(const std::string& folder, UniqueFd& fd)
{
    fd = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    // With LOCK_NB a held lock fails at once with EWOULDBLOCK instead of waiting; only EINTR
    // retries.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int err = errno;
        fd.reset();
        return err;
    }
    return 0;
}

const char* kindName(mode_t mode)
{
    if (S_ISDIR(mode))
        return "una carpeta";
    if (S_ISFIFO(mode))
        return "una tubería con nombre (FIFO)";
    if (S_ISCHR(mode))
        return "un dispositivo de caracteres";
    if (S_ISBLK(mode))
        return "un dispositivo de bloques";
    if (S_ISSOCK(mode))
        return "un socket";
    if (S_ISLNK(mode))
        return "un enlace simbólico";
    return "un archivo especial";
}

} // namespace turnero::posix
