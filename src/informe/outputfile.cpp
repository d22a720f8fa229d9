#include "outputfile.h"

#include "common/failure.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::informe {

void writeOutputFile(const QString& path, const QByteArray& bytes, const QString& what)
{
    const auto fail = [&](int errnum) {
        throw Failure(
            FailureCode::FileAccess,
            QStringLiteral("No se pudo escribir %1 \"%2\": %3").arg(what, path, systemErrorText(errnum)));
    };
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        fail(errno);
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, p, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int err = written < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.constData());
            fail(err);
        }
        p += written;
        left -= written;
    }
    // mkstemp makes the file private; a report is for whoever may read the folder.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::close(fd) != 0 || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        fail(err);
    }
}

} // namespace turnero::informe
