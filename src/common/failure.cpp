/*
 * Turns failures into the text the operator reads: the numbered message, one sentence of advice,
 * and Spanish phrases for system errors that descriptions embed. The constructor builds message()
 * once and keeps it as the std::string behind what(), so the screen and standard error show the
 * same words. adviceText chooses a sentence by failure kind unless the failure carries its own
 * advice. systemErrorText, notRegularText and openErrorText turn errno values and file kinds into
 * short clauses that fit after a file name in a description.
 */
#include "failure.h"

#include "posix/posix.h"

#include <cerrno>

namespace turnero {

// m_what is built from message(), which reads m_code and m_description; this only works because
// those two members are declared before m_what in the class.
Failure::Failure(FailureCode code, QString description)
    : m_code(code), m_description(std::move(description)), m_what(message().toStdString())
{
}

QString Failure::message() const
{
    // The number goes in first and the description last, so a "%2" or "%1" inside the description
    // is never replaced; FileNotFound gives "Error 53: " followed by the description.
    return QStringLiteral("Error %1: %2").arg(number()).arg(m_description);
}

QString adviceText(FailureCode code)
{
    switch (code) {
    // Printer failures often carry their own advice (paper, cover, cable), which adviceText(const
    // Failure&) prefers over this general sentence.
    case FailureCode::Printer:
        return QStringLiteral("Cargue papel, cierre la tapa o encienda la impresora y revise su cable; "
                              "después toque Aceptar.");
    case FailureCode::FileAlreadyOpen:
        return QStringLiteral("Ya hay un kiosco funcionando; no hace falta hacer nada.");
    case FailureCode::NoDisplay:
        return QStringLiteral("Revise que la pantalla esté encendida y conectada; si sigue, llame a quien "
                              "mantiene el kiosco.");
    case FailureCode::DbServerCertificate:
        return QStringLiteral("Llame a quien mantiene el kiosco: el servidor de la base de datos no pudo "
                              "probar que es el del local, y el kiosco no le envía nada.");
    case FailureCode::DbSettingMissing:
    // Connection and database-object kinds share one network sentence; a certificate refusal is
    // kept apart because checking the network would not help.
    case FailureCode::DbDataSourceNotFound:
    case FailureCode::DbLoginRefused:
    case FailureCode::DbServerUnreachable:
    case FailureCode::DbDriver:
    case FailureCode::ObjectNotSet:
    case FailureCode::ClosedObject:
        return QStringLiteral("Revise la red y toque Aceptar; si vuelve a aparecer, llame a quien mantiene "
                              "el kiosco.");
    // Every kind not listed above, Internal and the file kinds among them, asks the operator to
    // report the number.
    default:
        return QStringLiteral("Toque Aceptar; si vuelve a aparecer, llame a quien mantiene el kiosco y "
                              "dígale el número de error.");
    }
}

QString adviceText(const Failure& failure)
{
    // An empty advice string means "use the kind's sentence"; a non-empty one replaces it
    // entirely.
    return failure.advice().isEmpty() ? adviceText(failure.code()) : failure.advice();
}

QString systemErrorText(int errnum)
{
    // The errors that files, folders, locks and sockets meet on a kiosk; never the C library's English.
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
    case ELOOP:
        return QStringLiteral("es un enlace simbólico, y los enlaces no se siguen");
    case EIO:
        return QStringLiteral("error de entrada/salida del disco");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("demasiados archivos abiertos");
    case ENAMETOOLONG:
        return QStringLiteral("la ruta es demasiado larga");
    case EFBIG:
        return QStringLiteral("el archivo es demasiado grande");
    case EEXIST:
        return QStringLiteral("ya existe");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("está en uso");
    case EAGAIN:
        return QStringLiteral("no está disponible por ahora");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("el dispositivo no existe o nadie lo está leyendo");
    case EXDEV:
        return QStringLiteral("está en otro sistema de archivos");
    case EINVAL:
        return QStringLiteral("operación no válida para este archivo");
    case EBADF:
        return QStringLiteral("descriptor de archivo no válido");
    case EPIPE:
        return QStringLiteral("quien leía la salida ya la cerró");
    case ENOMEM:
        return QStringLiteral("no queda memoria");
    case EMLINK:
        return QStringLiteral("demasiados enlaces");
    case ETIMEDOUT:
        return QStringLiteral("se agotó el tiempo de espera");
    case ECONNREFUSED:
        return QStringLiteral("conexión rechazada");
    case ENOTEMPTY:
        return QStringLiteral("la carpeta no está vacía");
    // Unlisted errno values keep their number, for example "error del sistema número 71".
    default:
        return QStringLiteral("error del sistema número %1").arg(errnum);
    }
}

QString notRegularText(mode_t mode)
{
    return QStringLiteral("no es un archivo común sino %1").arg(QString::fromUtf8(posix::kindName(mode)));
}

QString openErrorText(int result, mode_t mode)
{
    // `mode` is only read when `result` is kNotRegularFile; otherwise `result` is taken as an
    // errno value.
    return result == posix::kNotRegularFile ? notRegularText(mode) : systemErrorText(result);
}

} // namespace turnero
