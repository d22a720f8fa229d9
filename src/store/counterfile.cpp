/*
 * Reads, parses, advances and saves the turn counter in numero.txt, and removes temporary files
 * left by interrupted durable saves. loadCounter opens the file, reads only up to the first CR or
 * LF and hands that line to parseNumero. parseNumero reads it as a double in the current locale,
 * rounds half to even and checks it against the int16 range. Every failure is thrown as a Failure
 * whose Spanish description names the file.
 */
#include "counterfile.h"

#include "pendingtickets.h"
#include "posixfile.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <unistd.h>

namespace turnero::store {

namespace {

// A number line is short; anything longer than this cannot be a turn number.
constexpr qsizetype kMaxLine = 4096;

[[noreturn]] void throwMismatch(const QString& fileName)
{
    throw Failure(
        FailureCode::TypeMismatch,
        QStringLiteral("El archivo \"%1\" no contiene un número en su primera línea").arg(fileName));
}

[[noreturn]] void throwOverflow(const QString& fileName)
{
    throw Failure(
        FailureCode::Overflow,
        QStringLiteral("El número del archivo \"%1\" está fuera del rango de -32768 a 32767").arg(fileName));
}

// Blanks, a sign, leading zeros and then at least six digits: beyond 32767 whatever follows.
bool startsWithLongNumber(const QByteArray& line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && (line[i] == '-' || line[i] == '+'))
        ++i;
    while (i < line.size() && line[i] == '0')
        ++i;
    // Zeros before the first other digit were skipped above, so "-0000123456" counts six digits
    // and is an overflow, while "00000012" counts two.
    qsizetype digits = 0;
    while (i + digits < line.size() && line[i + digits] >= '0' && line[i + digits] <= '9')
        ++digits;
    return digits >= 6;
}

double roundHalfEven(double x)
{
    const double lower = std::floor(x);
    const double diff = x - lower;
    if (diff < 0.5)
        return lower;
    if (diff > 0.5)
        return lower + 1.0;
    // Exact ties go to the even neighbour: 2.5 has floor 2, even, giving 2; 3.5 has floor 3, odd,
    // giving 4; -2.5 has floor -3, odd, giving -2.
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

} // namespace

QString numberText(Numero value)
{
    return QString::number(value);
}

Numero advance(Numero value)
{
    // The wrap is tested first, so a counter cycles 1 to 99 once it has reached 99. A value above
    // 99 keeps growing until 32767 throws.
    if (value == 99)
        return 1;
    if (value == std::numeric_limits<Numero>::max())
        throw Failure(FailureCode::Overflow,
                      QStringLiteral("El número de turno %1 no puede avanzar más (desbordamiento); revise el "
                                     "archivo \"%2\"")
                          .arg(value)
                          .arg(QLatin1String(kCounterFileName)));
    return static_cast<Numero>(value + 1);
}

Numero parseNumero(const QString& line, const QString& fileName)
{
    const QString text = line.trimmed();
    if (text.isEmpty())
        throwMismatch(fileName);
    QLocale locale;
    // With group separators rejected, a grouped number such as "1,234" in a comma-grouping locale
    // is a type mismatch rather than 1234.
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (!ok || std::isnan(value))
        throwMismatch(fileName);
    const double rounded = roundHalfEven(value);
    // The negated comparison sends everything outside -32768 to 32767 to overflow. For example,
    // 32767.5 is a tie with an odd floor, so it rounds to 32768 and overflows.
    if (!(rounded >= std::numeric_limits<Numero>::min() && rounded <= std::numeric_limits<Numero>::max()))
        throwOverflow(fileName);
    return static_cast<Numero>(rounded);
}

Numero loadCounter(const QString& folder)
{
    const QString path = filePath(folder, QLatin1String(kCounterFileName));
    UniqueFd fd;
    struct stat st
    {
    };
    if (const int result = posix::openRegular(QFile::encodeName(path).toStdString(), O_RDONLY, 0, fd, st);
        result != 0) {
        // ENOENT gets its own message. Any other open error is described from the error code and
        // st_mode; both are reported as FileNotFound.
        if (result == ENOENT)
            throw Failure(FailureCode::FileNotFound,
                          QStringLiteral("No se encontró el archivo del contador \"%1\"").arg(path));
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("No se pudo abrir el archivo del contador \"%1\": %2")
                          .arg(path, openErrorText(result, st.st_mode)));
    }

    // The first line ends at CR or LF (files edited on this machine end lines with LF alone).
    QByteArray line;
    bool sawAnything = false;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is simply retried.
            if (errno == EINTR)
                continue;
            throw Failure(FailureCode::FileAccess,
                          QStringLiteral("No se pudo leer el archivo del contador \"%1\": %2")
                              .arg(path, systemErrorText(errno)));
        }
        if (n == 0)
            break;
        sawAnything = true;
        const char* end = buffer + n;
        const char* stop = buffer;
        while (stop != end && *stop != '\r' && *stop != '\n')
            ++stop;
        line.append(buffer, stop - buffer);
        // Reading stops at the first CR or LF in the chunk, or once the line passes kMaxLine, so a
        // long file without a line end is not read whole.
        if (stop != end || line.size() > kMaxLine)
            break;
    }
    // Only a zero-byte file is InputPastEnd. A file that starts with a line end gives an empty
    // line, which parseNumero rejects as a mismatch.
    if (!sawAnything)
        throw Failure(FailureCode::InputPastEnd,
                      QStringLiteral("El archivo del contador \"%1\" está vacío").arg(path));
    if (line.size() > kMaxLine) {
        // A run of digits this long is a number, only far too large for the counter.
        if (startsWithLongNumber(line))
            throwOverflow(path);
        throwMismatch(path);
    }
    return parseNumero(QString::fromLatin1(line), path);
}

void removeUnfinishedSaves(const QString& folder)
{
    // replaceFileDurably names its temporary file "." + name + "." and six characters.
    const QDir dir(folder);
    // Removes only names of a dot, the file name, a dot and exactly six characters, such as
    // ".numero.txt.ab12cd". QDir::Hidden is needed for the leading dot, and a failed remove is
    // ignored.
    for (const char* replaced : {kCounterFileName, kPendingFileName}) {
        const QString prefix = QLatin1Char('.') + QLatin1String(replaced) + QLatin1Char('.');
        const QStringList names =
            dir.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden);
        for (const QString& name : names)
            QFile::remove(dir.filePath(name));
    }
}

void saveCounter(const QString& folder, Numero value)
{
    // For example, 7 is written as "7\r\n", and loadCounter reads it back by stopping at the CR.
    replaceFileDurably(folder, QLatin1String(kCounterFileName), numberText(value).toLatin1() + "\r\n");
}

} // namespace turnero::store
