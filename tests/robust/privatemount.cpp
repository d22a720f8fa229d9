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
}

bool enterPrivateMountNamespace()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return false;
    // Without this, mounts made here would propagate back to the machine's namespace.
    g_private = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return g_private;
}

bool havePrivateMounts()
{
    return g_private;
}

TmpfsMount::TmpfsMount(const QString& folder, qint64 bytes, qint64 inodes) : m_folder(folder)
{
    if (!g_private) {
        m_error = QStringLiteral("no private mount namespace (not root?)");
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
