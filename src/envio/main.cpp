/*
 * Entry point of turnero-envio, which takes at most one log path and otherwise uses the data
 * folder's log. It connects with the kiosk's own account and falls back to the shared one only
 * when that login is refused, with a warning. It then sends the log, and after it the estado.txt
 * and fallas.txt that sit beside the log. Every Failure thrown ends the run with exit code 1,
 * argument errors end it with 2, and help ends it with 0.
 */
#include "common/datafolder.h"
#include "common/failure.h"
#include "db/class1.h"
#include "envio/health.h"
#include "envio/sender.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

// Writes the UTF-8 bytes as they are, adding no line end.
void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

QString helpText()
{
    return QStringLiteral(
        "Uso: turnero-envio [RUTA]\n"
        "\n"
        "Envía a la tabla «visitas» de la base de datos de turnos (origen de datos «dorvani») cada\n"
        "línea del registro de visitas que todavía no está allí, una sola vez, y el estado del kiosco\n"
        "(estado.txt y fallas.txt de la misma carpeta) a las tablas «kioscos» y «fallas». Sin RUTA lee\n"
        "el datos.txt de la carpeta de datos (TURNERO_CARPETA_DATOS, o la carpeta del programa).\n"
        "\n"
        "Variables: TURNERO_KIOSCO (nombre de este kiosco y de su cuenta en la base; sin ella, el\n"
        "nombre de la máquina), TURNERO_DB_PWD (la contraseña de esa cuenta), TURNERO_DB_CA (el\n"
        "certificado de la autoridad que firma el del servidor: con él se comprueban el certificado y\n"
        "el nombre del servidor antes de entrar; sin él, decide el origen de datos en odbc.ini). Si la\n"
        "base rechaza la cuenta del kiosco, se intenta con la cuenta compartida «tarvinel» y se avisa.\n"
        "\n"
        "Las líneas con errores no se envían: se cuentan y se nombran. Si el registro fue reemplazado\n"
        "o acortado después de enviarlo, no se envía nada y se explica por qué.\n"
        "\n"
        "Estado de salida: 0 si el registro quedó enviado (aunque tenga líneas con errores), 1 si no\n"
        "se pudo leer el registro o la base de datos falló, 2 si los argumentos no son correctos.\n");
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace turnero;
    restrictQtPluginsToQtsOwnFolder();
    QCoreApplication application(argc, argv);

    QString path;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // Arguments are checked in order, so "x --help" prints help, while "--foo --help" exits with 2
    // before help is reached.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h") ||
            argument == QLatin1String("--ayuda")) {
            print(stdout, helpText());
            return 0;
        }
        // Rejects any other option, a lone "-" and a second path: "a b" fails on "b".
        if ((argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-")) || !path.isEmpty() ||
            argument == QLatin1String("-")) {
            print(stderr, QStringLiteral("turnero-envio: argumento no válido: «%1»\n").arg(argument) +
                              QStringLiteral("Pruebe «turnero-envio --help».\n"));
            return 2;
        }
        path = argument;
    }
    try {
        if (path.isEmpty())
            path =
                dataFolder(executableFolder()) + QLatin1Char('/') + QLatin1String(record::kVisitLogFileName);
        const QByteArray kiosk = envio::kioskIdentity();
        std::shared_ptr<db::Connection> connection;
        envio::Targets targets = envio::ownTargets(kiosk);
        try {
            connection = db::connectAccount(kiosk);
        } catch (const Failure& own) {
            // Only a refused login tries the shared account; any other connection failure is
            // thrown as it stands.
            if (own.code() != FailureCode::DbLoginRefused)
                throw;
            // A shop that has not moved to one account per kiosk yet keeps sending with the shared one.
            try {
                connection = db::connectAccount(db::kSharedAccount);
            } catch (const Failure& shared) {
                // When the shared account is refused too, the kiosk's own refusal is reported,
                // since that is the account meant to be used. Any other failure of the shared
                // attempt is reported as itself.
                throw shared.code() == FailureCode::DbLoginRefused ? own : shared;
            }
            // With the shared account, both sends use the shared targets, and readResume and
            // lastRow take their shared-account paths.
            targets = envio::sharedTargets();
            print(stderr,
                  QStringLiteral("turnero-envio: aviso: el origen de datos \"%1\" no aceptó la cuenta "
                                 "propia del kiosco «%2» con la contraseña de %3; se envía con la cuenta "
                                 "compartida «%4», con la que cualquier kiosco puede escribir a nombre de "
                                 "otro. Pida al administrador de la base la cuenta del kiosco "
                                 "(turnero_alta_kiosco) y ponga su contraseña en %3.\n")
                      .arg(QLatin1String(db::kDataSource), QString::fromLatin1(kiosk),
                           QLatin1String(db::kPasswordVariable), QLatin1String(db::kSharedAccount)));
        }
        const envio::SendReport report = envio::sendLog(*connection, path, kiosk, targets);
        print(stdout, envio::reportText(report, path, kiosk));
        // Flushed so the log report reaches stdout before the health warnings are written to
        // stderr.
        std::fflush(stdout);
        const envio::HealthReport health =
            envio::sendHealth(*connection, QFileInfo(path).absolutePath(), kiosk, targets);
        for (const QString& warning : health.warnings)
            print(stderr, QStringLiteral("turnero-envio: aviso: %1\n").arg(warning));
        print(stdout, envio::healthText(health));
        // Closes the connection inside the try, while the QCoreApplication still exists.
        connection.reset();
    } catch (const Failure& failure) {
        print(stderr, QStringLiteral("turnero-envio: %1\n").arg(failure.message()));
        return 1;
    }
    return 0;
}
