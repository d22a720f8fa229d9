#pragma once

// Mounts for the disk tests. The test process first moves into a mount namespace of its own, so that
// its mounts are seen only by it and by the kiosks it starts, and vanish with it even if it crashes.

#include <QString>

namespace turnero::test {

// Unshares the mount namespace and makes every mount in it private. Needs root (CAP_SYS_ADMIN) and "/"
// a mount point; false otherwise, and then nothing is mounted and privateMountProblem() says why.
bool enterPrivateMountNamespace();
bool havePrivateMounts();
// The call that failed and its error, for a test's skip message.
const QString& privateMountProblem();

// A tmpfs of `bytes` over `folder` (hiding what the folder held), unmounted when this goes.
class TmpfsMount
{
public:
    TmpfsMount(const QString& folder, qint64 bytes, qint64 inodes = 0);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& error() const { return m_error; }
    bool remountReadOnly();

private:
    QString m_folder;
    QString m_error;
    bool m_mounted = false;
};

// Writes a file named `name` in `folder` until the file system refuses another byte (ENOSPC).
// Returns the bytes written, or -1 if the file system never filled up.
qint64 fillFileSystem(const QString& folder, const QString& name);

} // namespace turnero::test
