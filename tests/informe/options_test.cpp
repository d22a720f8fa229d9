/*
 * Tests parseOptions, which turns the command-line arguments into an Options value and reports a
 * wrong argument as a Spanish message in its error field rather than by throwing. Options take
 * their value either as the next argument or after "=", and the chart format comes from the file
 * extension in any letter case. The error messages are compared word for word, and the help text
 * must name every option.
 */
#include "informe/options.h"

#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

// Converts UTF-8 literals into the QStringList that parseOptions takes.
QStringList args(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* argument : list)
        result += QString::fromUtf8(argument);
    return result;
}

TEST(Options, ReadsEveryOptionInBothSpellings)
{
    // No arguments give no error, no log path, no start date and no chart.
    const Options none = parseOptions({});
    EXPECT_TRUE(none.error.isEmpty());
    EXPECT_TRUE(none.logPath.isEmpty());
    EXPECT_EQ(none.from, 0);
    EXPECT_EQ(none.chartFormat, ChartFormat::None);

    // Both spellings mixed, with the log path among the options; g.SVG gives Svg, so the extension
    // is matched in any letter case.
    const Options all = parseOptions(args(
        {"--desde", "1/11/2018", "--hasta=30/11/2018", "copia.txt", "--csv=r.csv", "--grafico", "g.SVG"}));
    EXPECT_TRUE(all.error.isEmpty()) << all.error.toStdString();
    EXPECT_EQ(all.logPath, QStringLiteral("copia.txt"));
    EXPECT_EQ(all.from, dateKey(2018, 11, 1));
    EXPECT_EQ(all.to, dateKey(2018, 11, 30));
    EXPECT_EQ(all.csvPath, QStringLiteral("r.csv"));
    EXPECT_EQ(all.chartPath, QStringLiteral("g.SVG"));
    EXPECT_EQ(all.chartFormat, ChartFormat::Svg);

    EXPECT_EQ(parseOptions(args({"--grafico=x.png"})).chartFormat, ChartFormat::Png);
    EXPECT_EQ(parseOptions(args({"--html", "informe.html"})).htmlPath, QStringLiteral("informe.html"));
    // "-" is kept as a path, both for the page and for the log.
    EXPECT_EQ(parseOptions(args({"--html=-"})).htmlPath, QStringLiteral("-"));
    EXPECT_EQ(parseOptions(args({"-"})).logPath, QStringLiteral("-"));
    // "--" ends the options, so an argument that looks like an option is taken as the log path.
    EXPECT_EQ(parseOptions(args({"--", "--raro.txt"})).logPath, QStringLiteral("--raro.txt"));
    EXPECT_TRUE(parseOptions(args({"--help"})).help);
    EXPECT_TRUE(parseOptions(args({"-h"})).help);
    // With --base the site comes from --local and no log path is needed.
    const Options base = parseOptions(args({"--base", "--local", "Sucursal Centro", "--desde=1/1/2019"}));
    EXPECT_TRUE(base.error.isEmpty()) << base.error.toStdString();
    EXPECT_TRUE(base.base);
    EXPECT_EQ(base.site, QStringLiteral("Sucursal Centro"));
    EXPECT_TRUE(base.logPath.isEmpty());
    // The same day at both ends is a one-day period, not an error.
    EXPECT_TRUE(parseOptions(args({"--desde", "5/11/2018", "--hasta", "5/11/2018"})).error.isEmpty());
}

TEST(Options, WrongArgumentsSayWhatIsWrongInSpanish)
{
    struct Case
    {
        std::initializer_list<const char*> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--desde"}, "falta el valor de --desde"},
        {{"--csv="}, "falta el valor de --csv"},
        {{"--desde", "31/2/2020"}, "--desde: «31/2/2020» no es una fecha válida D/M/AAAA"},
        {{"--hasta", "2020-01-01"}, "--hasta: «2020-01-01» no es una fecha válida D/M/AAAA"},
        {{"--desde=2/1/2019", "--hasta=1/1/2019"}, "--desde (2/1/2019) es posterior a --hasta (1/1/2019)"},
        {{"--verbose"}, "opción desconocida: --verbose"},
        {{"-x"}, "opción desconocida: -x"},
        {{"a.txt", "b.txt"}, "sobra «b.txt»: se lee un solo registro por vez"},
        {{"--grafico", "g.jpg"}, "--grafico: «g.jpg» debe terminar en .png o en .svg"},
        {{"--base", "datos.txt"}, "--base lee la base de datos: sobra «datos.txt»"},
        {{"--local", "Centro"}, "--local se usa con --base"},
        {{"--base", "--local"}, "falta el valor de --local"},
    };
    for (const Case& c : cases) {
        QStringList arguments;
        for (const char* argument : c.arguments)
            arguments += QString::fromUtf8(argument);
        EXPECT_EQ(parseOptions(arguments).error, QString::fromUtf8(c.message))
            << arguments.join(u' ').toStdString();
    }
}

TEST(Options, HelpExplainsEveryOption)
{
    // Each string must appear in the help, covering the options, the default log name, the file
    // encoding and the exit status.
    const QString help = helpText();
    for (const char* option : {"--desde D/M/AAAA", "--hasta D/M/AAAA", "--csv ARCHIVO", "--grafico ARCHIVO",
                               "--html ARCHIVO", "--help", "RUTA", "datos.txt", "--base", "--local NOMBRE", "UTF-8 con BOM", "Estado de salida"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(option))) << option;
}

} // namespace
} // namespace turnero::informe
