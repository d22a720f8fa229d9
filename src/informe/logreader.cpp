#include "logreader.h"

#include "common/failure.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::informe {

void LogReader::line(const char* text, std::size_t length)
{
    if (length > 0 && text[length - 1] == '\r')
        --length;
    if (m_firstLine) {
        m_firstLine = false;
        if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            length -= 3;
        }
    }
    Visit visit;
    const LineError error = parseLine(text, length, visit);
    if (error == LineError::None)
        m_statistics.addVisit(visit);
    else
        m_statistics.addBadLine(error, text, length);
}

void LogReader::keepPartial(const char* text, std::size_t length)
{
    m_partial = true;
    const std::size_t room = sizeof(m_carry) - m_carryLength;
    if (length > room) {
        m_partialTooLong = true;
        length = room;
    }
    std::memcpy(m_carry + m_carryLength, text, length);
    m_carryLength += length;
}

void LogReader::finishPartial()
{
    if (m_partialTooLong) {
        m_firstLine = false;
        m_statistics.addBadLine(LineError::TooLong, m_carry, m_carryLength);
    } else {
        line(m_carry, m_carryLength);
    }
    m_partial = false;
    m_partialTooLong = false;
    m_carryLength = 0;
}

void LogReader::feed(const char* data, std::size_t length)
{
    const char* p = data;
    const char* const end = data + length;
    if (m_partial && p < end) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', length));
        keepPartial(p, static_cast<std::size_t>((newline != nullptr ? newline : end) - p));
        if (newline == nullptr)
            return;
        finishPartial();
        p = newline + 1;
    }
    while (p < end) {
        const auto* newline =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (newline == nullptr) {
            keepPartial(p, static_cast<std::size_t>(end - p));
            return;
        }
        line(p, static_cast<std::size_t>(newline - p));
        p = newline + 1;
    }
}

void LogReader::finish()
{
    if (m_partial)
        finishPartial();
}

namespace {

class Descriptor final
{
public:
    explicit Descriptor(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~Descriptor()
    {
        if (m_owned && m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(Descriptor)
    int get() const { return m_fd; }

private:
    int m_fd;
    bool m_owned;
};

[[noreturn]] void throwRead(const QString& path, int errnum)
{
    if (errnum == ENOENT) {
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("No se encontró el registro de visitas \"%1\"").arg(path));
    }
    throw Failure(FailureCode::FileAccess, QStringLiteral("No se pudo leer el registro de visitas \"%1\": %2")
                                               .arg(path, systemErrorText(errnum)));
}

} // namespace

void LogReader::readFile(const QString& path, std::size_t bufferSize)
{
    const bool standardInput = path == QLatin1String("-");
    const Descriptor fd(standardInput ? STDIN_FILENO
                                      : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC),
                        !standardInput);
    if (fd.get() < 0)
        throwRead(path, errno);
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        throwRead(path, errno);
    if (S_ISDIR(st.st_mode))
        throwRead(path, EISDIR);
    if (S_ISREG(st.st_mode))
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), bufferSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwRead(path, errno);
        }
        if (got == 0)
            break;
        feed(buffer.get(), static_cast<std::size_t>(got));
    }
    finish();
}

} // namespace turnero::informe
