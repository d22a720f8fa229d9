#include "class1.h"

#include "common/failure.h"
#include "db/statement.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::db {

namespace {

// The driver's option bit mask, handed over as the decimal text of a 16-bit value.
constexpr std::int16_t kOptions = 18475;

QString dataSourceName()
{
    return QString::fromLatin1(kDataSource);
}

// An empty value counts as missing: no account of the queue database has an empty password, and an
// empty setting is far more likely a mistake in the kiosk's start-up than a deliberate choice.
QString passwordSetting()
{
    const QString password = qEnvironmentVariable(kPasswordVariable);
    if (password.isEmpty())
        throw Failure(FailureCode::DbSettingMissing,
                      QStringLiteral("Falta la contraseña del origen de datos \"%1\": la variable de entorno "
                                     "%2 no está definida o está vacía.")
                          .arg(dataSourceName(), QString::fromLatin1(kPasswordVariable)));
    // MariaDB's ODBC driver trims a value even inside braces: such a password would only ever be refused.
    if (password.front().isSpace() || password.back().isSpace())
        throw Failure(
            FailureCode::DbSettingMissing,
            QStringLiteral("La contraseña del origen de datos \"%1\" (variable %2) empieza o termina "
                           "con espacios, que el controlador ODBC de MariaDB descarta: cambie la "
                           "contraseña en la base de datos y en %2.")
                .arg(dataSourceName(), QString::fromLatin1(kPasswordVariable)));
    return password;
}

// A value in braces, with "}" doubled, is that value and nothing else: a ";", "=", brace or blank in it can
// neither end it nor add an attribute (another UID, SOCKET or DSN).
QString braced(QString value)
{
    return value.replace(QLatin1Char('}'), QStringLiteral("}}"));
}

// TURNERO_DB_CA, checked here: the driver would report a missing or unreadable file as a refused server
// certificate, and send the operator to the wrong machine.
QString caSetting()
{
    const QString path = qEnvironmentVariable(kCaVariable);
    if (path.isEmpty())
        return path;
    const auto unusable = [&path](const QString& why) {
        return Failure(
            FailureCode::DbSettingMissing,
            QStringLiteral("El certificado de la autoridad que firma el del servidor del origen de "
                           "datos \"%1\" (variable %2, «%3») no se puede usar: %4.")
                .arg(dataSourceName(), QString::fromLatin1(kCaVariable), path, why));
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw unusable(systemErrorText(errno));
    struct stat st = {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    QByteArray head(64 * 1024, '\0');
    const ssize_t got = regular ? ::read(fd, head.data(), static_cast<std::size_t>(head.size())) : 0;
    ::close(fd);
    if (!regular)
        throw unusable(notRegularText(st.st_mode));
    if (got < 0 || !head.left(got).contains("-----BEGIN CERTIFICATE-----"))
        throw unusable(QStringLiteral("no es un certificado en formato PEM (debe tener una línea "
                                      "«-----BEGIN CERTIFICATE-----»)"));
    return path;
}

// Connector/C reports a broken connection under TLS as client error 2026 (CR_SSL_CONNECTION_ERROR) too,
// with the system's error and its number at the end: "TLS/SSL error: Connection timed out (110)". Those
// are a server that does not answer, not one that cannot prove who it is.
bool isTlsNetworkError(const DiagRecord& record)
{
    static const QRegularExpression errnoAtEnd(QStringLiteral(R"(\((\d+)\)\s*$)"));
    const QRegularExpressionMatch match = errnoAtEnd.match(record.message);
    if (record.nativeError != 2026 || !match.hasMatch())
        return false;
    static constexpr int kNetworkErrors[] = {EPIPE,     ENETDOWN,     ENETUNREACH, ECONNABORTED, ECONNRESET,
                                             ETIMEDOUT, ECONNREFUSED, EHOSTDOWN,   EHOSTUNREACH};
    const int number = match.captured(1).toInt();
    for (const int error : kNetworkErrors) {
        if (number == error)
            return true;
    }
    return false;
}

// The server could not prove who it is: its certificate is signed by another authority, made for another
// name or expired, or it offers no TLS at all. Connector/C reports every one of them as client error
// 2026, before it sends any part of the login.
bool isCertificateRefusal(const DiagRecord& record)
{
    return record.nativeError == 2026 && !isTlsNetworkError(record);
}

bool isLoginRefusal(const DiagRecord& record)
{
    // 1044: no access to the database, 1045: wrong user or password, 1698: account needs another plugin.
    return record.sqlState == QLatin1String("28000") || record.nativeError == 1044 ||
           record.nativeError == 1045 || record.nativeError == 1698;
}

bool isUnreachable(const DiagRecord& record)
{
    // MariaDB client errors: no socket, no TCP answer, unknown host, server gone, connection lost.
    static constexpr int kClientErrors[] = {2002, 2003, 2005, 2006, 2013};
    for (const int error : kClientErrors) {
        if (record.nativeError == error)
            return true;
    }
    return isTlsNetworkError(record) || record.sqlState.startsWith(QLatin1String("08")) ||
           record.sqlState == QLatin1String("HYT00") || record.sqlState == QLatin1String("HYT01");
}

// The driver manager may stack its own records on the driver's: the most specific cause wins.
FailureCode classify(const std::vector<DiagRecord>& records)
{
    for (const DiagRecord& record : records) {
        if (record.sqlState == QLatin1String("IM002"))
            return FailureCode::DbDataSourceNotFound;
    }
    for (const DiagRecord& record : records) {
        if (isCertificateRefusal(record))
            return FailureCode::DbServerCertificate;
    }
    for (const DiagRecord& record : records) {
        if (isLoginRefusal(record))
            return FailureCode::DbLoginRefused;
    }
    for (const DiagRecord& record : records) {
        if (isUnreachable(record))
            return FailureCode::DbServerUnreachable;
    }
    return FailureCode::DbDriver;
}

// The driver's numbers for the Spanish sentence; its own (English) words go to a line of their own
// after it, for the log, never into the sentence.
QString driverCodes(const std::vector<DiagRecord>& records)
{
    for (const DiagRecord& record : records) {
        if (record.nativeError != 0)
            return QStringLiteral("SQLSTATE %1, error %2").arg(record.sqlState).arg(record.nativeError);
    }
    return records.empty() ? QStringLiteral("sin detalles del controlador")
                           : QStringLiteral("SQLSTATE %1").arg(records.front().sqlState);
}

QString driverDetail(const std::vector<DiagRecord>& records, const QString& password)
{
    if (records.empty())
        return QString();
    QStringList parts;
    for (const DiagRecord& record : records) {
        parts << QStringLiteral("SQLSTATE %1, error nativo %2: %3")
                     .arg(record.sqlState)
                     .arg(record.nativeError)
                     .arg(maskPassword(record.message, password).simplified());
    }
    return QStringLiteral("\nDetalle del controlador: ") + parts.join(QStringLiteral("; "));
}

QString accountText(const QByteArray& account)
{
    return account.isEmpty() ? QString()
                             : QStringLiteral(" con la cuenta «%1»").arg(QString::fromLatin1(account));
}

Failure connectFailure(const std::vector<DiagRecord>& records, const QString& password,
                       const QByteArray& account = QByteArray())
{
    const FailureCode code = classify(records);
    QString reason;
    switch (code) {
    case FailureCode::DbDataSourceNotFound:
        reason = QStringLiteral("el origen de datos no existe");
        break;
    case FailureCode::DbLoginRefused:
        reason = QStringLiteral("la base de datos rechazó el inicio de sesión");
        break;
    case FailureCode::DbServerUnreachable:
        reason = QStringLiteral("no se puede llegar al servidor de la base de datos");
        break;
    case FailureCode::DbServerCertificate:
        reason = QStringLiteral("no se aceptó el certificado del servidor (lo firmó otra autoridad que la "
                                "que conoce este equipo, es para otro nombre o está vencido) o el servidor "
                                "no ofrece TLS; no se le envió la contraseña");
        break;
    default:
        reason = QStringLiteral("falló el controlador ODBC");
        break;
    }
    return Failure(code, QStringLiteral("No se pudo conectar con el origen de datos \"%1\"%2: %3 (%4).%5")
                             .arg(dataSourceName(), accountText(account), reason, driverCodes(records),
                                  driverDetail(records, password)));
}

} // namespace

Failure statementFailure(const QString& what, const std::vector<DiagRecord>& records)
{
    const FailureCode code = classify(records);
    const QString reason = code == FailureCode::DbServerUnreachable
                               ? QStringLiteral("no se puede llegar al servidor de la base de datos")
                               : QStringLiteral("la base de datos o el controlador ODBC dio un error");
    return Failure(code == FailureCode::DbServerUnreachable ? code : FailureCode::DbDriver,
                   QStringLiteral("Falló el origen de datos \"%1\" %2: %3 (%4).%5")
                       .arg(dataSourceName(), what, reason, driverCodes(records),
                            driverDetail(records, qEnvironmentVariable(kPasswordVariable))));
}

QString connectionString(const QString& password)
{
    return QStringLiteral("DSN=%1;UID=tarvinel;PWD={%2};DATABASE=dorvani;OPTION=%3")
        .arg(dataSourceName(), braced(password), QString::number(kOptions));
}

QString accountConnectionString(const QByteArray& user, const QString& password, const QString& caFile)
{
    // One arg() for every placeholder: a later arg() would also replace a "%1" inside the password.
    QString text =
        QStringLiteral("DSN=%1;UID={%2};PWD={%3};DATABASE=dorvani;OPTION=%4;CONN_TIMEOUT=%5;"
                       "READ_TIMEOUT=%6;WRITE_TIMEOUT=%6")
            .arg(dataSourceName(), braced(QString::fromLatin1(user)), braced(password),
                 QString::number(kOptions), QString::number(kLoginSeconds), QString::number(kReadSeconds));
    // The string's SSLCA and SSLVERIFY take the place of the data source's.
    if (!caFile.isEmpty())
        text += QStringLiteral(";SSLCA={%1};SSLVERIFY=1").arg(braced(caFile));
    return text;
}

std::shared_ptr<Connection> connectAccount(const QByteArray& user)
{
    const QString password = passwordSetting();
    const QString caFile = caSetting();
    auto connection = std::make_shared<Connection>();
    if (!connection->open(accountConnectionString(user, password, caFile)))
        throw connectFailure(connection->diagnostics(), password, user);
    return connection;
}

QString maskPassword(QString text, const QString& password)
{
    // A value runs to the next ';' or the end of the line, or, in braces, to the closing brace ("}}" is
    // an escaped brace inside the value).
    static const QRegularExpression keywordValue(
        QStringLiteral(R"(\b(PWD|PASSWORD)(\s*)=(\s*)(\{(?:[^}]|\}\})*\}?|[^;\r\n]*))"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(keywordValue, QStringLiteral("\\1\\2=\\3***"));
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("***"));
    return text;
}

void Class1::Conectar()
{
    const QString password = passwordSetting();
    conexion = std::make_shared<Connection>();
    if (!conexion->open(connectionString(password)))
        throw connectFailure(conexion->diagnostics(), password);
}

void Class1::Cerrar()
{
    if (!conexion)
        throw Failure(FailureCode::ObjectNotSet,
                      QStringLiteral("No hay ninguna conexión con el origen de datos \"%1\" que cerrar: "
                                     "Cerrar se llamó antes de Conectar.")
                          .arg(dataSourceName()));
    if (!conexion->isOpen())
        throw Failure(FailureCode::ClosedObject,
                      QStringLiteral("Operación no permitida sobre un objeto cerrado: la conexión con el "
                                     "origen de datos \"%1\" ya está cerrada.")
                          .arg(dataSourceName()));
    if (!conexion->close())
        throw Failure(
            FailureCode::DbDriver,
            QStringLiteral("No se pudo cerrar la conexión con el origen de datos \"%1\" (%2).")
                .arg(dataSourceName(), driverCodes(conexion->diagnostics()))
                .append(driverDetail(conexion->diagnostics(), qEnvironmentVariable(kPasswordVariable))));
}

} // namespace turnero::db
