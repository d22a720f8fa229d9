/*
 * Keeps the report's outputs from overwriting the log being read or one another, and writes each
 * output according to what already sits at its path. Two paths are taken as one file by stat's
 * device and inode pair. For a path that does not exist yet, the file name plus the identity of
 * its folder decides. writeOutputFile looks at the path with lstat, writes straight into FIFOs and
 * character devices, and refuses symlinks and other non-regular entries. Anything else goes to
 * posix::replaceDurably, with a mode the umask allows.
 */
#include "outputfile.h"

#include "common/failure.h"
#include "posix/posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::informe {

namespace {

bool isStandardStream(const QString& path)
{
    return path == QLatin1String("-");
}

QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

using FileId = std::pair<dev_t, ino_t>;

// stat follows links, so a symlink and its target give the same pair; nullopt when the path cannot
// be examined, for example when nothing exists there yet.
std::optional<FileId> identity(const QByteArray& path)
{
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// Two paths are one file when they end at the same file (links followed), or, for a file that does not
// exist yet, when they name it in the same folder, however that folder is reached (a symlinked folder,
// "..", "./"): the text of the paths decides nothing.
bool sameFile(const QString& a, const QString& b)
{
    // "-" is equal only to "-", since standard streams have no path to compare.
    if (isStandardStream(a) || isStandardStream(b))
        return isStandardStream(a) && isStandardStream(b);
    const QFileInfo first(a);
    const QFileInfo second(b);
    const auto firstFile = identity(QFile::encodeName(first.absoluteFilePath()));
    const auto secondFile = identity(QFile::encodeName(second.absoluteFilePath()));
    if (firstFile && secondFile)
        return *firstFile == *secondFile;
    // Reached when either file is missing: the names must match exactly before the folders are
    // compared.
    if (first.fileName() != second.fileName())
        return false;
    const auto firstFolder = identity(QFile::encodeName(first.absolutePath()));
    const auto secondFolder = identity(QFile::encodeName(second.absolutePath()));
    if (firstFolder && secondFolder)
        return *firstFolder == *secondFolder;
    // A folder that cannot be looked at: the write will fail there anyway; compare what can be compared.
    return absoluteClean(a) == absoluteClean(b);
}

} // namespace

// Each non-empty output is checked against every input, then against the outputs after it, so each
// pair is compared once and the first clash is returned. An output of "-" is never compared with
// an input, so reading standard input while writing to standard output passes, but two "-" outputs
// clash.
QString outputConflict(const QStringList& inputs, const QList<std::pair<QString, QString>>& outputs)
{
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const auto& [option, path] = outputs[i];
        if (path.isEmpty())
            continue;
        for (const QString& input : inputs) {
            if (!isStandardStream(path) && sameFile(path, input))
                return QStringLiteral("%1: «%2» es el registro que se lee; el informe nunca lo reemplaza")
                    .arg(option, path);
        }
        for (qsizetype j = i + 1; j < outputs.size(); ++j) {
            if (!outputs[j].second.isEmpty() && sameFile(path, outputs[j].second))
                return QStringLiteral("%1 y %2 no pueden escribir los dos en «%3»").arg(option, outputs[j].first, path);
        }
    }
    return QString();
}

void writeOutputFile(const QString& path, const QByteArray& bytes, const QString& what)
{
    // Always throws, so a call to fail never returns; the message carries what and the path given
    // by the user.
    const auto fail = [&](const QString& reason) {
        throw Failure(FailureCode::FileAccess,
                      QStringLiteral("No se pudo escribir %1 \"%2\": %3").arg(what, path, reason));
    };
    const auto data = bytes.constData();
    const auto size = static_cast<std::size_t>(bytes.size());

    // "-" is written to the standard output descriptor with writeAll, not through stdio.
    if (isStandardStream(path)) {
        if (const int err = posix::writeAll(STDOUT_FILENO, data, size); err != 0)
            fail(systemErrorText(err));
        return;
    }

    const QByteArray encoded = QFile::encodeName(path);
    struct stat st
    {
    };
    // lstat, not stat, so a symlink at the path is seen as the link itself and refused below; any
    // error other than a missing file stops here.
    const bool exists = ::lstat(encoded.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        fail(systemErrorText(errno));
    if (exists && S_ISLNK(st.st_mode))
        fail(systemErrorText(ELOOP));
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        // Whoever made the node reads it: the report goes in, and the node stays what it is.
        posix::UniqueFd fd(::open(encoded.constData(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat opened
        {
        };
        // After opening, fstat must show the device and inode that lstat saw, so a node swapped
        // between the two calls is not written into.
        if (!fd.valid())
            fail(systemErrorText(errno));
        if (::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
            fail(QStringLiteral("el archivo cambió mientras se abría"));
        // The result of close is checked too, and reported like a failed write.
        int err = posix::writeAll(fd.get(), data, size);
        if (err == 0)
            err = fd.close();
        if (err != 0)
            fail(systemErrorText(err));
        return;
    }
    if (exists && !S_ISREG(st.st_mode))
        fail(notRegularText(st.st_mode));

    const QFileInfo info(path);
    // The umask can only be read by setting it, so it is set to 0 and restored at once; a new file
    // gets 0666 without the mask, for example 0644 with a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // replaceDurably reports in step how far it got, which picks between the two messages below.
    posix::ReplaceStep step{};
    const int err = posix::replaceDurably(QFile::encodeName(info.absolutePath()).toStdString(),
                                          QFile::encodeName(info.fileName()).toStdString(), data, size,
                                          0666 & ~mask, exists ? &st : nullptr, step);
    if (err != 0) {
        if (step == posix::ReplaceStep::SetOwnerAndMode)
            fail(QStringLiteral("no se pudo conservar el dueño y los permisos del archivo anterior (%1)")
                     .arg(systemErrorText(err)));
        fail(systemErrorText(err));
    }
}

} // namespace turnero::informe
