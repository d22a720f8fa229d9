#include "kioskhealth.h"

#include "posixfile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::store {

namespace {

constexpr qsizetype kMaxDescriptionBytes = 500;

// The longest prefix of `text` of at most `limit` bytes that does not cut a UTF-8 sequence.
QByteArray cutUtf8(const QByteArray& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    // Back over continuation bytes to the start of the sequence that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.left(end);
}

} // namespace

QString utcText(const QDateTime& when)
{
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

QByteArray failureLine(const QDateTime& when, const Failure& failure)
{
    QString description = failure.message();
    for (QChar& c : description) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return utcText(when).toUtf8() + '\t' + QByteArray::number(failure.number()) + '\t' +
           cutUtf8(description.toUtf8(), kMaxDescriptionBytes) + '\n';
}

KioskHealth::KioskHealth(QString folder, QString version, const Clock& clock, Log log)
    : m_folder(std::move(folder)), m_version(std::move(version)), m_clock(clock), m_log(std::move(log)),
      m_started(clock.now())
{
    // Only the last ticket's time is taken from the file left by the previous run; a file that cannot
    // be read is a file with no ticket yet.
    QFile previous(filePath(m_folder, QLatin1String(kStateFileName)));
    if (previous.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = previous.read(64 * 1024).split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("ultimo_ticket=")) {
                const QDateTime when =
                    QDateTime::fromString(QString::fromLatin1(line.mid(14).trimmed()), Qt::ISODate);
                if (when.isValid())
                    m_lastTicket = when;
            }
        }
    }
    // The temporary files of an "estado.txt" that a power cut interrupted.
    const QString prefix = QLatin1Char('.') + QLatin1String(kStateFileName) + QLatin1Char('.');
    const QDir dir(m_folder);
    for (const QString& name : dir.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));
}

QByteArray KioskHealth::stateText() const
{
    const auto dateOrEmpty = [](const QDateTime& when) { return when.isValid() ? utcText(when) : QString(); };
    QString reasons;
    if (m_printer.known)
        reasons =
            m_printer.reasons.isEmpty() ? QStringLiteral("none") : m_printer.reasons.join(QLatin1Char(','));
    QString text;
    text += QStringLiteral("version=%1\n").arg(m_version);
    text += QStringLiteral("inicio=%1\n").arg(utcText(m_started));
    text += QStringLiteral("latido=%1\n").arg(dateOrEmpty(m_beat));
    text += QStringLiteral("ultimo_ticket=%1\n").arg(dateOrEmpty(m_lastTicket));
    text += QStringLiteral("impresora=%1\n").arg(m_printer.queue);
    text += QStringLiteral("estado_impresora=%1\n").arg(reasons);
    text += QStringLiteral("impresora_detenida=%1\n").arg(m_printer.stopped ? 1 : 0);
    text += QStringLiteral("papel=%1\n").arg(m_printer.paper);
    // A queue name or a keyword comes from outside: one line each, whatever they hold.
    return text.toUtf8();
}

void KioskHealth::write()
{
    m_beat = m_clock.now();
    try {
        replaceFileDurably(m_folder, QLatin1String(kStateFileName), stateText());
    } catch (const Failure& failure) {
        m_log(QStringLiteral("aviso: no se pudo guardar el estado del kiosco: %1").arg(failure.message()));
    }
}

void KioskHealth::heartbeat()
{
    write();
}

void KioskHealth::setPrinter(const PrinterHealth& printer)
{
    PrinterHealth next = printer;
    // CUPS not answering says nothing about which printer it is.
    if (!next.known && next.queue.isEmpty())
        next.queue = m_printer.queue;
    if (next.queue == m_printer.queue && next.reasons == m_printer.reasons && next.known == m_printer.known &&
        next.stopped == m_printer.stopped && next.paper == m_printer.paper && m_beat.isValid())
        return;
    m_printer = next;
    write();
}

void KioskHealth::ticketPrinted()
{
    m_lastTicket = m_clock.now();
    write();
}

void KioskHealth::recordFailure(const Failure& failure)
{
    const QString path = filePath(m_folder, QLatin1String(kFailuresFileName));
    const QByteArray line = failureLine(m_clock.now(), failure);
    const QByteArray encoded = QFile::encodeName(path);
    posix::UniqueFd fd;
    struct stat st
    {
    };
    int err = posix::openRegular(encoded.toStdString(), O_WRONLY | O_APPEND | O_CREAT, 0644, fd, st);
    const bool created = err == 0 && st.st_size == 0;
    if (err == 0) {
        err = posix::writeAll(fd.get(), line.constData(), static_cast<std::size_t>(line.size()));
        // Half a line would run into the next one.
        if (err != 0 && ::ftruncate(fd.get(), st.st_size) == 0)
            ::fsync(fd.get());
    }
    if (err == 0 && ::fsync(fd.get()) != 0)
        err = errno;
    if (err == 0)
        err = fd.close();
    if (err == 0 && created)
        err = posix::syncFolder(QFile::encodeName(m_folder).toStdString());
    if (err != 0)
        m_log(QStringLiteral("aviso: no se pudo anotar la falla en \"%1\": %2")
                  .arg(path, openErrorText(err, st.st_mode)));
}

} // namespace turnero::store
