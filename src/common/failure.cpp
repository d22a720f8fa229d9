#include "failure.h"

#include <cerrno>
#include <cstring>

namespace turnero {

Failure::Failure(FailureCode code, QString description)
    : m_code(code), m_description(std::move(description)), m_what(message().toStdString())
{
}

QString Failure::message() const
{
    return QStringLiteral("Error %1: %2").arg(number()).arg(m_description);
}

QString systemErrorText(int errnum)
{
    switch (errnum) {
    case ENOENT:
        return QStringLiteral("no existe");
    case EACCES:
    case EPERM:
        return QStringLiteral("permiso denegado");
    case EROFS:
        return QStringLiteral("el sistema de archivos es de solo lectura");
    case ENOSPC:
        return QStringLiteral("no queda espacio en el disco");
    case EDQUOT:
        return QStringLiteral("se agotó la cuota de disco");
    case EISDIR:
        return QStringLiteral("es una carpeta, no un archivo");
    case ENOTDIR:
        return QStringLiteral("una parte de la ruta no es una carpeta");
    case EIO:
        return QStringLiteral("error de entrada/salida del disco");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("demasiados archivos abiertos");
    case ENAMETOOLONG:
        return QStringLiteral("la ruta es demasiado larga");
    case EFBIG:
        return QStringLiteral("el archivo es demasiado grande");
    default:
        return QStringLiteral("error del sistema %1 (%2)")
            .arg(errnum)
            .arg(QString::fromLocal8Bit(std::strerror(errnum)));
    }
}

} // namespace turnero
