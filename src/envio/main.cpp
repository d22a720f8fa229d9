#include "common/datafolder.h"
#include "common/failure.h"
#include "db/class1.h"
#include "envio/sender.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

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
        "línea del registro de visitas que todavía no está allí, una sola vez. Sin RUTA lee el\n"
        "datos.txt de la carpeta de datos (TURNERO_CARPETA_DATOS, o la carpeta del programa).\n"
        "\n"
        "Variables: TURNERO_DB_PWD (contraseña de la base), TURNERO_KIOSCO (nombre de este kiosco\n"
        "en la tabla; sin ella, el nombre de la máquina).\n"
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
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h") ||
            argument == QLatin1String("--ayuda")) {
            print(stdout, helpText());
            return 0;
        }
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
            path = dataFolder(executableFolder()) + QLatin1Char('/') + QLatin1String(record::kVisitLogFileName);
        const QByteArray kiosk = envio::kioskIdentity();
        db::Class1 database;
        database.Conectar();
        const envio::SendReport report = envio::sendLog(*database.db(), path, kiosk);
        database.Cerrar();
        print(stdout, envio::reportText(report, path, kiosk));
    } catch (const Failure& failure) {
        print(stderr, QStringLiteral("turnero-envio: %1\n").arg(failure.message()));
        return 1;
    }
    return 0;
}
