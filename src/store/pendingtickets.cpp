/*
 * Keeps the list of owed ticket numbers in one small text file inside `folder`. loadPendingTickets
 * reads at most kMaxSize bytes, keeps only lines that look like a number, and drops repeats.
 * addPendingTicket and removePendingTicket each load the whole list, change it in memory and hand
 * it to save, which writes every line anew through replaceFileDurably. Neither writes anything
 * when the list would not change.
 */
#include "pendingtickets.h"

#include "common/failure.h"
#include "posixfile.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::store {

namespace {

// Far more than a day of failed tickets; a larger file was not written by the kiosk.
constexpr qsizetype kMaxSize = 64 * 1024;

bool isNumberText(const QByteArray& line)
{
    // The whole line must be an optional minus and one to five digits: "42" and "-7" match,
    // "123456", "4a" and the empty line do not. Lines are trimmed first, so the CR of a CR LF line
    // end does not count.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,5}$"));
    return number.match(QString::fromLatin1(line)).hasMatch();
}

void save(const QString& folder, const QStringList& numbers)
{
    QByteArray content;
    for (const QString& number : numbers)
        content += number.toLatin1() + "\r\n";
    replaceFileDurably(folder, QLatin1String(kPendingFileName), content);
}

} // namespace

QStringList loadPendingTickets(const QString& folder)
{
    const QString path = filePath(folder, QLatin1String(kPendingFileName));
    UniqueFd fd;
    struct stat st
    {
    };
    if (const int result = posix::openRegular(QFile::encodeName(path).toStdString(), O_RDONLY, 0, fd, st);
        result != 0) {
        // A missing file is an empty list, not a failure; any other open error is thrown.
        if (result == ENOENT)
            return {};
        throw Failure(FailureCode::FileAccess,
                      QStringLiteral("No se pudo abrir el archivo de tickets pendientes \"%1\": %2")
                          .arg(path, openErrorText(result, st.st_mode)));
    }
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(FailureCode::FileAccess,
                          QStringLiteral("No se pudo leer el archivo de tickets pendientes \"%1\": %2")
                              .arg(path, systemErrorText(errno)));
        }
        // The size is checked before the new chunk is appended, so at most one buffer beyond
        // kMaxSize is ever held. The surplus is cut off below.
        if (n == 0 || content.size() > kMaxSize)
            break;
        content.append(buffer, n);
    }
    QStringList numbers;
    // The first occurrence of a repeated number keeps its place, so the list stays in file order,
    // oldest first.
    for (const QByteArray& raw : content.left(kMaxSize).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (isNumberText(line) && !numbers.contains(QString::fromLatin1(line)))
            numbers << QString::fromLatin1(line);
    }
    return numbers;
}

void addPendingTicket(const QString& folder, const QString& numberText)
{
    QStringList numbers = loadPendingTickets(folder);
    // Already owed: the file is left as it is.
    if (numbers.contains(numberText))
        return;
    numbers << numberText;
    save(folder, numbers);
}

void removePendingTicket(const QString& folder, const QString& numberText)
{
    QStringList numbers = loadPendingTickets(folder);
    // removeAll returns how many were taken off; zero means the number was not owed and nothing is
    // written.
    if (numbers.removeAll(numberText) == 0)
        return;
    save(folder, numbers);
}

} // namespace turnero::store
