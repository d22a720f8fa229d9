#pragma once

// Small POSIX file helpers for the store: an owned descriptor and the durable primitives the two data
// files need (full writes, fsync of a file and of its folder, atomic replace).

#include <QByteArray>
#include <QString>

namespace turnero::store {

class UniqueFd final
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset();
    // Closes and reports close()'s error (0 or an errno), which matters on some file systems.
    int close();

private:
    int m_fd = -1;
};

// Writes all of `data`, retrying on EINTR and short writes. Returns 0 or an errno.
int writeAll(int fd, const char* data, qsizetype size);

// Flushes the folder's entries (a created or renamed file) to disk. Returns 0 or an errno.
int syncFolder(const QString& folder);

// Replaces `folder/name` with `content`: a temporary file in the same folder, fsync, rename over the
// target, fsync of the folder. Throws a FileAccess failure naming the file; the old file is untouched
// unless the rename happened.
void replaceFileDurably(const QString& folder, const QString& name, const QByteArray& content);

QString filePath(const QString& folder, const QString& name);

} // namespace turnero::store
