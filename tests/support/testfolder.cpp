/*
 * Implements the test folder helpers. TestFolder wraps a QTemporaryDir whose files are written and
 * read by name. plantSpecialNode creates a symlink, FIFO or character device where a regular file
 * is expected. FileSizeLimit lowers RLIMIT_FSIZE for its lifetime. Problems are reported as
 * non-fatal gtest failures rather than thrown, so the test goes on.
 */
#include "testfolder.h"

#include <QFile>
#include <cerrno>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace turnero::test {

Planted plantSpecialNode(const QString& path, SpecialNode node, const QString& linkTarget)
{
    const QByteArray encoded = QFile::encodeName(path);
    switch (node) {
    case SpecialNode::Link:
        return ::symlink(QFile::encodeName(linkTarget).constData(), encoded.constData()) == 0 ? Planted::Yes
                                                                                               : Planted::Failed;
    case SpecialNode::Fifo:
        return ::mkfifo(encoded.constData(), 0644) == 0 ? Planted::Yes : Planted::Failed;
    case SpecialNode::Device:
        // EPERM, what an unprivileged user gets here, is told apart as NeedsRoot so a test can
        // skip instead of failing.
        if (::mknod(encoded.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0)
            return Planted::Yes;
        return errno == EPERM ? Planted::NeedsRoot : Planted::Failed;
    }
    return Planted::Failed;
}

TestFolder::TestFolder()
    : m_dir(QDir::tempPath() + QStringLiteral("/turnero-test-XXXXXX")), m_path(m_dir.path())
{
    if (!m_dir.isValid())
        ADD_FAILURE() << "cannot create a temporary folder";
}

void TestFolder::write(const QString& name, const QByteArray& content) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << file(name).toStdString();
}

QByteArray TestFolder::read(const QString& name) const
{
    QFile f(file(name));
    // A missing file reads as "<missing>" rather than empty, so it never compares equal to an
    // expected empty log.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    return f.readAll();
}

bool TestFolder::exists(const QString& name) const
{
    return QFileInfo::exists(file(name));
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the test
    // process; only the soft limit changes, and the destructor restores the saved one.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_old);
}

} // namespace turnero::test
