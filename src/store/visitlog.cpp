#include "visitlog.h"

#include "posixfile.h"
#include "sitelabel.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::store {

QByteArray visitRecord(Numero number, const QDateTime& when, record::Answer answer)
{
    const QDate date = when.date();
    const QTime time = when.time();
    const QByteArray site = siteLabel();
    return record::formatRecord(number, record::dateKey(date.year(), date.month(), date.day()), time.hour(),
                                time.minute(), answer,
                                std::string_view(site.constData(), std::size_t(site.size())));
}

namespace {

[[noreturn]] void throwAccess(const QString& path, const char* step, int errnum)
{
    throw Failure(FailureCode::FileAccess,
                  QStringLiteral("No se pudo escribir el registro de visitas \"%1\" (%2): %3")
                      .arg(path, QString::fromLatin1(step), systemErrorText(errnum)));
}

} // namespace

void appendVisit(const QString& folder, const Clock& clock, Numero number, record::Answer answer)
{
    const QString path = filePath(folder, QLatin1String(kVisitLogFileName));
    const QByteArray encoded = QFile::encodeName(path);
    // Made before the log is touched: a record that cannot be made (a wrong site setting) leaves no trace.
    const QByteArray record = visitRecord(number, clock.now(), answer);

    // O_EXCL first tells whether this call created the file: then the folder entry needs an fsync too.
    bool created = true;
    UniqueFd fd;
    struct stat st
    {
    };
    int result = posix::openRegular(encoded.toStdString(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0644, fd, st);
    if (result == EEXIST) {
        created = false;
        result = posix::openRegular(encoded.toStdString(), O_RDWR | O_APPEND, 0, fd, st);
    }
    if (result != 0)
        throw Failure(FailureCode::FileAccess,
                      QStringLiteral("No se pudo escribir el registro de visitas \"%1\" (al abrir): %2")
                          .arg(path, openErrorText(result, st.st_mode)));

    QByteArray bytes;
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1)
            throwAccess(path, "al leer el último byte", errno);
        if (last != '\n')
            bytes = "\r\n";
    }
    bytes += record;

    // A record that did not reach the disk whole is taken back: the log holds only whole lines, and a log
    // that this call created does not stay behind empty.
    const auto takeBack = [&](const char* step, int err) {
        if (created)
            ::unlink(encoded.constData());
        else if (::ftruncate(fd.get(), st.st_size) == 0)
            ::fsync(fd.get());
        throwAccess(path, step, err);
    };
    if (const int err = posix::writeAll(fd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        err != 0)
        takeBack("al escribir", err);
    if (::fsync(fd.get()) != 0)
        takeBack("al guardar en el disco", errno);
    if (const int err = fd.close(); err != 0)
        throwAccess(path, "al cerrar", err);
    if (created) {
        if (const int err = posix::syncFolder(QFile::encodeName(folder).toStdString()); err != 0)
            throwAccess(path, "al guardar la carpeta en el disco", err);
    }
}

} // namespace turnero::store
