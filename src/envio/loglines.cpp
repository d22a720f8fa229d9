/*
 * Opens the kiosk's visit log once, without following links or blocking on FIFOs, and fixes its
 * size and a stat-based identity at that moment. Every later read is a pread at an explicit
 * offset, so no read moves a shared file position. The hash only ever grows forward from byte 0.
 */
#include "loglines.h"

#include "common/failure.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>

namespace turnero::envio {

namespace {

constexpr QCryptographicHash::Algorithm kDigest = QCryptographicHash::Blake2b_256;

// What the log looks like from outside: while device, inode, size and both times stay the same, its
// bytes are those the last check read (the kiosk only appends, and an append moves size and times).
QByteArray fileIdentity(const struct stat& st)
{
    // Fields are joined with colons: device 2049, inode 131, size 5120, modified 1700.5 and
    // changed 1700.5 give "2049:131:5120:1700.5:1700.5". The nanoseconds let an append within the
    // same second show up.
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
           QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) +
           '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' +
           QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

} // namespace

void throwRead(const QString& path, int errnum)
{
    throw Failure(FailureCode::FileAccess, QStringLiteral("No se pudo leer el registro de visitas \"%1\": %2")
                                               .arg(path, systemErrorText(errnum)));
}

LogLines::LogLines(const QString& path) : m_path(path), m_hash(kDigest)
{
    // Never follows a link planted at the log's name, never blocks on a FIFO.
    struct stat st
    {
    };
    const int error = posix::openRegular(QFile::encodeName(path).toStdString(), O_RDONLY, 0, m_fd, st);
    // A missing log leaves the descriptor unset and the size 0, so forEach returns false at once
    // and lineEndAfter finds nothing.
    if (error == ENOENT)
        return;
    if (error == posix::kNotRegularFile)
        throw Failure(
            FailureCode::FileAccess,
            QStringLiteral("No se pudo leer el registro de visitas \"%1\": es %2, no un archivo común")
                .arg(path, QString::fromUtf8(posix::kindName(st.st_mode))));
    if (error != 0)
        throwRead(path, error);
    // Fixed here: anything appended after the open lies beyond m_size and waits for a later run.
    m_size = static_cast<std::uint64_t>(st.st_size);
    m_identity = fileIdentity(st);
    ::posix_fadvise(m_fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool LogLines::lineEndAfter(std::uint64_t from)
{
    char buffer[4096];
    while (from < m_size) {
        // Reads at most 4096 bytes and never past m_size: with m_size 10000 and from 9000, 1000
        // bytes are asked for.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, m_size - from));
        const ssize_t got = ::pread(m_fd.get(), buffer, want, static_cast<off_t>(from));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwRead(m_path, errno);
        }
        if (got == 0)
            return false;
        if (std::memchr(buffer, '\n', std::size_t(got)) != nullptr)
            return true;
        from += std::uint64_t(got);
    }
    return false;
}

QByteArray LogLines::digestThrough(std::uint64_t end)
{
    // Only the bytes beyond m_hashed are read, so an end at or below it reads nothing and returns
    // the digest as it stands.
    if (end > m_hashed) {
        constexpr std::size_t kPiece = 1 << 20;
        if (!m_hashBuffer)
            m_hashBuffer.reset(new char[kPiece]);
        while (m_hashed < end) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - m_hashed));
            const ssize_t got = ::pread(m_fd.get(), m_hashBuffer.get(), want, static_cast<off_t>(m_hashed));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throwRead(m_path, errno);
            // Zero bytes before end means the file shrank below the size counted at open, which is
            // reported as a read failure rather than a short digest.
            if (got == 0)
                throwRead(m_path, EIO); // cut short under our feet
            m_hash.addData(QByteArrayView(m_hashBuffer.get(), qsizetype(got)));
            m_hashed += std::uint64_t(got);
        }
    }
    return m_hash.result();
}

} // namespace turnero::envio
