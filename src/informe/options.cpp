/*
 * Turns the command-line arguments into Options, with at most one error text in Spanish, and holds
 * the usage and help texts that main prints. The loop stops at the first error. After it, three
 * checks reject combinations that each argument alone allows: a log path together with --base,
 * --local without --base, and a --desde later than --hasta. Dates go through parseDate, where a
 * result of 0 means the text is not a date.
 */
#include "options.h"

#include "answers.h"

namespace turnero::informe {

namespace {

// The value is handed to parseDate as Latin-1 bytes; a result of 0 sets the error, and that 0 is
// also returned and stored, which the caller's loop then stops on.
DateKey dateArgument(const QString& option, const QString& value, QString& error)
{
    const QByteArray text = value.toLatin1();
    const DateKey key = parseDate(text.constData(), static_cast<std::size_t>(text.size()));
    if (key == 0)
        error = QStringLiteral("%1: «%2» no es una fecha válida D/M/AAAA").arg(option, value);
    return key;
}

} // namespace

Options parseOptions(const QStringList& arguments)
{
    Options options;
    QString& error = options.error;
    bool optionsEnded = false;
    // The loop condition checks error, so any error set inside an iteration, by dateArgument or
    // the chart extension, ends the loop.
    for (qsizetype i = 0; i < arguments.size() && error.isEmpty(); ++i) {
        const QString& argument = arguments[i];
        // A word not starting with '-', a lone "-" (standard input) and anything after "--" is the
        // log path; only one is accepted, so "a.txt b.txt" fails on "b.txt".
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            if (!options.logPath.isEmpty()) {
                error = QStringLiteral("sobra «%1»: se lee un solo registro por vez").arg(argument);
                break;
            }
            options.logPath = argument;
            continue;
        }
        // Tested after the path case, so a second "--" after the options have ended is taken as a
        // path.
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Help does not end the loop: a wrong argument after it still sets the error, and main
        // checks the error first.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h") ||
            argument == QLatin1String("--ayuda")) {
            options.help = true;
            continue;
        }

        // Flags are compared as whole arguments, so "--base=x" or "--help=x" falls through to the
        // value options below and is reported as unknown.
        if (argument == QLatin1String("--base")) {
            options.base = true;
            continue;
        }

        QString name = argument;
        QString value;
        bool hasValue = false;
        // Splits at the first '=' only, so "--csv=a=b.csv" gives the name "--csv" and the value
        // "a=b.csv"; an empty value after '=' is refused below.
        if (const qsizetype equals = argument.indexOf(QLatin1Char('=')); equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
            hasValue = true;
        }
        // Only these six options take a value; any other name is an error, including a single-dash
        // one such as "-x".
        const bool known = name == QLatin1String("--desde") || name == QLatin1String("--hasta") ||
                           name == QLatin1String("--csv") || name == QLatin1String("--grafico") ||
                           name == QLatin1String("--local") || name == QLatin1String("--html");
        if (!known) {
            error = QStringLiteral("opción desconocida: %1").arg(name);
            break;
        }
        // "--csv --grafico x.png" lacks the CSV's name; "-" alone is a value (standard output).
        const auto isOption = [](const QString& next) {
            return next.startsWith(QLatin1Char('-')) && next != QLatin1String("-");
        };
        // The next argument is taken only when '=' gave no value and it is not itself an option; i
        // is advanced past it so it is not read again as the log path. Example: "--desde
        // 5/11/2018" uses both words.
        if (!hasValue && i + 1 < arguments.size() && !isOption(arguments[i + 1])) {
            value = arguments[++i];
            hasValue = true;
        }
        // Catches "--csv=", a value option at the end of the list, and one followed by another
        // option, as in "--csv --grafico x.png".
        if (!hasValue || value.isEmpty()) {
            error = QStringLiteral("falta el valor de %1").arg(name);
            break;
        }

        // A repeated option keeps its last value; for the chart, the format comes from that last
        // value as well.
        if (name == QLatin1String("--desde")) {
            options.from = dateArgument(name, value, error);
        } else if (name == QLatin1String("--hasta")) {
            options.to = dateArgument(name, value, error);
        } else if (name == QLatin1String("--local")) {
            options.site = value;
        } else if (name == QLatin1String("--html")) {
            options.htmlPath = value;
        } else if (name == QLatin1String("--csv")) {
            options.csvPath = value;
        } else {
            options.chartPath = value;
            // The format follows the extension, in any case: "informe.SVG" gives Svg, "-" gives
            // PNG on standard output, and "informe.jpg" sets the error and leaves chartFormat at
            // None.
            if (value == QLatin1String("-") || value.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
                options.chartFormat = ChartFormat::Png;
            else if (value.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
                options.chartFormat = ChartFormat::Svg;
            else
                error = QStringLiteral("--grafico: «%1» debe terminar en .png o en .svg").arg(value);
        }
    }
    // These checks run only after the whole list is read, so the order of the options on the line
    // does not change them.
    if (error.isEmpty() && options.base && !options.logPath.isEmpty())
        error = QStringLiteral("--base lee la base de datos: sobra «%1»").arg(options.logPath);
    if (error.isEmpty() && !options.site.isEmpty() && !options.base)
        error = QStringLiteral("--local se usa con --base");
    // Compared only when both dates were given; equal dates pass, giving a one-day period.
    if (error.isEmpty() && options.from != 0 && options.to != 0 && options.from > options.to) {
        error = QStringLiteral("--desde (%1) es posterior a --hasta (%2)")
                    .arg(dateText(options.from), dateText(options.to));
    }
    return options;
}

QString usageText()
{
    // Printed right after the error line, so it shows just the two forms of the command and points
    // to --help.
    return QStringLiteral("Uso: turnero-informe [OPCIONES] [RUTA]\n"
                          "     turnero-informe --base [OPCIONES]\n"
                          "Pruebe «turnero-informe --help» para ver todas las opciones.\n");
}

QString helpText()
{
    // Describes the options, output rules and exit statuses; the option names and statuses here
    // must stay in step with parseOptions and with what main returns (0, 1 and 2).
    return QStringLiteral(
        "Uso: turnero-informe [OPCIONES] [RUTA]\n"
        "     turnero-informe --base [--local NOMBRE] [OPCIONES]\n"
        "\n"
        "Lee el registro de visitas del kiosco (datos.txt) y muestra cuántos turnos se dieron, cómo\n"
        "nos conocieron los clientes (cantidad y porcentaje de cada respuesta, de mayor a menor) y\n"
        "cuándo vienen: turnos por mes, respuestas por mes, por día de la semana y por hora del día.\n"
        "Si el registro tiene más de un local, repite las cifras para cada uno. Solo lee el registro;\n"
        "nunca lo cambia.\n"
        "\n"
        "RUTA                   el registro que se lee. Sin RUTA, el datos.txt de la carpeta de\n"
        "                       datos (TURNERO_CARPETA_DATOS, o la del programa si no está\n"
        "                       definida). Puede ser la copia de otro kiosco o varios registros\n"
        "                       unidos en un archivo; «-» lee la entrada estándar. Tiene que ser\n"
        "                       un archivo común: no se siguen enlaces simbólicos.\n"
        "\n"
        "Opciones:\n"
        "  --base               lee la tabla «visitas» de la base de datos de turnos (origen de\n"
        "                       datos «dorvani», contraseña en TURNERO_DB_PWD, autoridad que firma\n"
        "                       el certificado del servidor en TURNERO_DB_CA): todos los kioscos\n"
        "                       y locales que envió turnero-envio. Lee el resumen que la base\n"
        "                       lleva al día (visitas_resumen), no las filas una por una; las\n"
        "                       filas que no son un turno válido no se cuentan y se nombran.\n"
        "  --local NOMBRE       con --base, solo los turnos de ese local.\n"
        "  --desde D/M/AAAA     cuenta solo los turnos de ese día en adelante (5/11/2018).\n"
        "  --hasta D/M/AAAA     cuenta solo los turnos hasta ese día, incluido.\n"
        "  --csv ARCHIVO        guarda además el resumen en ARCHIVO, para abrirlo en una planilla de\n"
        "                       cálculo: UTF-8 con BOM, campos separados por «;» y porcentajes con\n"
        "                       coma decimal. Columnas: Sección;Local;Concepto;Turnos;Porcentaje.\n"
        "  --grafico ARCHIVO    dibuja las respuestas en barras, los turnos por día y una línea por\n"
        "                       respuesta mes a mes, en tamaño para ver en el teléfono.\n"
        "                       ARCHIVO termina en .png (imagen) o en .svg (dibujo vectorial).\n"
        "  --html ARCHIVO       guarda además el informe como una página web para abrir en el\n"
        "                       teléfono o la PC: todo adentro (también los gráficos), nada de\n"
        "                       internet, y se vuelve a cargar sola cada 5 minutos. Con --base\n"
        "                       muestra primero el estado de cada kiosco (última señal, último\n"
        "                       ticket, impresora, papel, última falla) y marca los que necesitan\n"
        "                       atención.\n"
        "\n"
        "Un ARCHIVO «-» es la salida estándar, y el informe de texto pasa entonces a la salida de\n"
        "errores. Una tubería o un dispositivo se escriben sin reemplazarlos; un archivo que ya\n"
        "existe se reemplaza conservando su dueño y sus permisos. Nunca se escribe sobre el\n"
        "registro que se lee ni las dos salidas en el mismo archivo.\n"
        "  -h, --help, --ayuda  muestra esta ayuda y termina.\n"
        "\n"
        "Las líneas del registro que no son un turno válido (campos de más o de menos, fecha u hora\n"
        "imposibles, respuesta desconocida, dos registros unidos en una línea) no se cuentan: el\n"
        "informe dice al final cuántas son y en qué línea están las primeras.\n"
        "\n"
        "Estado de salida: 0 si se pudo hacer el informe, 1 si no se pudo leer el registro o la\n"
        "base de datos o escribir un archivo pedido, 2 si las opciones no son correctas.\n");
}

} // namespace turnero::informe
