#include "posixfile.h"

#include "common/failure.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::store {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int UniqueFd::close()
{
    if (m_fd < 0)
        return 0;
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
}

int writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= n;
    }
    return 0;
}

int syncFolder(const QString& folder)
{
    UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return errno;
    if (::fsync(dir.get()) != 0)
        return errno;
    return dir.close();
}

QString filePath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

namespace {

[[noreturn]] void throwAccess(const QString& path, const QString& what, int errnum)
{
    throw Failure(FailureCode::FileAccess, QStringLiteral("No se pudo escribir el archivo \"%1\" (%2): %3")
                                               .arg(path, what, systemErrorText(errnum)));
}

} // namespace

void replaceFileDurably(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString target = filePath(folder, name);
    QByteArray tempName =
        QFile::encodeName(filePath(folder, QLatin1Char('.') + name + QStringLiteral(".XXXXXX")));
    UniqueFd temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (!temp.valid())
        throwAccess(target, QStringLiteral("al crear el archivo temporal"), errno);

    int err = writeAll(temp.get(), content.constData(), content.size());
    const char* step = "al escribir";
    if (err == 0 && ::fchmod(temp.get(), 0644) != 0) {
        err = errno;
        step = "al fijar los permisos";
    }
    if (err == 0 && ::fsync(temp.get()) != 0) {
        err = errno;
        step = "al guardar en el disco";
    }
    if (err == 0) {
        err = temp.close();
        step = "al cerrar";
    }
    if (err == 0 && ::rename(tempName.constData(), QFile::encodeName(target).constData()) != 0) {
        err = errno;
        step = "al reemplazar";
    }
    if (err != 0) {
        ::unlink(tempName.constData());
        throwAccess(target, QString::fromLatin1(step), err);
    }
    if (const int dirErr = syncFolder(folder); dirErr != 0)
        throwAccess(target, QStringLiteral("al guardar la carpeta en el disco"), dirErr);
}

} // namespace turnero::store
