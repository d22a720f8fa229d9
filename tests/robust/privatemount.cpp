#include "privatemount.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace turnero::test {

namespace {

bool g_private = false;
QString g_problem = QStringLiteral("no private mount namespace was asked for");

bool failed(const char* call)
{
    g_problem =
        QString::fromLatin1(call) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

bool enterPrivateMountNamespace()
{
    if (::geteuid() != 0) {
        g_problem = QStringLiteral("not root: a private mount namespace needs CAP_SYS_ADMIN");
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0)
        return failed("unshare(CLONE_NEWNS)");
    // Without this, mounts made here would propagate back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        g_private = true;
        return true;
    }
    const bool notAMountPoint = errno == EINVAL;
    failed("mount(\"/\", MS_REC | MS_PRIVATE)");
    // A chroot: the mount that holds "/" is out of reach by path and cannot be made private, a user
    // namespace (whose mounts would be slaves) is refused in a chroot, and a mount made below a shared
    // one would appear in the machine's own namespace too. So nothing is mounted.
    if (notAMountPoint)
        g_problem +=
            QStringLiteral(" (\"/\" is not a mount point, as in a chroot, and a mount made here could "
                           "reach the machine's own namespace; bind-mount the chroot onto itself first)");
    return false;
}

bool havePrivateMounts()
{
    return g_private;
}

const QString& privateMountProblem()
{
    return g_problem;
}

TmpfsMount::TmpfsMount(const QString& folder, qint64 bytes, qint64 inodes) : m_folder(folder)
{
    if (!g_private) {
        m_error = QStringLiteral("no private mount namespace: ") + g_problem;
        return;
    }
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    if (::mount("turnero-test", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

TmpfsMount::~TmpfsMount()
{
    // Lazy: a kiosk that is still being killed may hold its executable open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool TmpfsMount::remountReadOnly()
{
    return m_mounted && ::mount(nullptr, QFile::encodeName(m_folder).constData(), nullptr,
                                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

qint64 fillFileSystem(const QString& folder, const QString& name)
{
    const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + name).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    static const QByteArray chunk(64 * 1024, 'x');
    qint64 total = 0;
    // Smaller and smaller writes top the last page off, so not one byte stays free.
    for (qsizetype size = chunk.size(); size > 0;) {
        const ssize_t n = ::write(fd, chunk.constData(), static_cast<size_t>(size));
        if (n > 0) {
            total += n;
            continue;
        }
        if (n < 0 && errno != ENOSPC) {
            ::close(fd);
            return -1;
        }
        size /= 2;
    }
    ::close(fd);
    return total;
}

} // namespace turnero::test
