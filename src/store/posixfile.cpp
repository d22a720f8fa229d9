/*
 * Joins folder and file names and turns the POSIX durable replace into a Failure.
 * replaceFileDurably converts both names with QFile::encodeName and calls posix::replaceDurably
 * with mode 0644. On a nonzero error it throws a FileAccess failure whose Spanish text gives the
 * full path, the step that failed through stepText, and the system error text.
 */
#include "posixfile.h"

#include "common/failure.h"

#include <QFile>

namespace turnero::store {

QString filePath(const QString& folder, const QString& name)
{
    // Only one slash is ever put between the two: "/srv/t/" and "/srv/t" with "a.txt" both give
    // "/srv/t/a.txt".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

namespace {

const char* stepText(posix::ReplaceStep step)
{
    switch (step) {
    case posix::ReplaceStep::CreateTemporary:
        return "al crear el archivo temporal";
    case posix::ReplaceStep::Write:
        return "al escribir";
    case posix::ReplaceStep::SetOwnerAndMode:
        return "al fijar los permisos";
    case posix::ReplaceStep::Sync:
        return "al guardar en el disco";
    case posix::ReplaceStep::Close:
        return "al cerrar";
    case posix::ReplaceStep::Rename:
        return "al reemplazar";
    case posix::ReplaceStep::SyncFolder:
        return "al guardar la carpeta en el disco";
    }
    // Reached only for a value that none of the seven cases names.
    return "";
}

} // namespace

void replaceFileDurably(const QString& folder, const QString& name, const QByteArray& content)
{
    // replaceDurably sets `step` to the step it stopped at; it is read only when the call returns
    // an error.
    posix::ReplaceStep step{};
    const int err = posix::replaceDurably(QFile::encodeName(folder).toStdString(),
                                          QFile::encodeName(name).toStdString(), content.constData(),
                                          static_cast<std::size_t>(content.size()), 0644, nullptr, step);
    if (err != 0)
        throw Failure(FailureCode::FileAccess, QStringLiteral("No se pudo escribir el archivo \"%1\" (%2): %3")
                                                   .arg(filePath(folder, name), QString::fromUtf8(stepText(step)),
                                                        systemErrorText(err)));
}

} // namespace turnero::store
