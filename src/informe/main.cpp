/*
 * Drives the report program from the command line. The arguments become Options, and bad options
 * end with status 2. Then the log path is resolved, outputs are checked against the input and each
 * other, and a Qt application is created. The visits are read either from the database or through
 * LogReader into one Statistics. Its Summary feeds the text report first and then each requested
 * file: CSV, chart, HTML, in that order. A Failure while reading or writing ends with status 1,
 * after the text already printed has been flushed.
 */
#include "common/datafolder.h"
#include "common/failure.h"
#include "db/class1.h"
#include "informe/basesource.h"
#include "informe/chart.h"
#include "informe/csvexport.h"
#include "informe/htmlreport.h"
#include "informe/kioskbase.h"
#include "informe/logreader.h"
#include "informe/options.h"
#include "informe/outputfile.h"
#include "informe/report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Writes the text as UTF-8 bytes with fwrite and adds no line end, so every caller ends its text
// with '\n' itself.
void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace turnero;
    using namespace turnero::informe;

    // Arguments are decoded with the local 8-bit encoding before any Qt application exists;
    // argv[0] is skipped, so parseOptions sees only what follows the program name.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments += QString::fromLocal8Bit(argv[i]);
    const Options options = parseOptions(arguments);
    // An error is checked before help, so "--help --x" still reports the unknown option; the
    // reason and usage go to standard error with status 2, the status the help text gives for
    // wrong options.
    if (!options.error.isEmpty()) {
        print(stderr, QStringLiteral("turnero-informe: %1\n").arg(options.error) + usageText());
        return 2;
    }
    if (options.help) {
        print(stdout, helpText());
        return 0;
    }

    QString path = options.logPath;
    try {
        // The default path is built only for a log read with no path given; dataFolder can throw
        // Failure, which ends with status 1 before any Qt object or output exists.
        if (path.isEmpty() && !options.base)
            path = dataFolder(executableFolder()) + QLatin1Char('/') + QLatin1String(record::kVisitLogFileName);
    } catch (const Failure& failure) {
        print(stderr, QStringLiteral("turnero-informe: %1\n").arg(failure.message()));
        return 1;
    }
    // With --base there is no log to protect, so the input list is empty; otherwise each output is
    // compared with the log path and with the other outputs, and any clash is a usage error
    // (status 2).
    const QString conflict = outputConflict(options.base ? QStringList() : QStringList{path}, {{QStringLiteral("--csv"), options.csvPath},
                                                     {QStringLiteral("--grafico"), options.chartPath},
                                                     {QStringLiteral("--html"), options.htmlPath}});
    if (!conflict.isEmpty()) {
        print(stderr, QStringLiteral("turnero-informe: %1\n").arg(conflict) + usageText());
        return 2;
    }
    // With a file on standard output, the text report goes to standard error so as not to mix with it.
    std::FILE* const reportStream =
        options.csvPath == QLatin1String("-") || options.chartPath == QLatin1String("-") ||
                options.htmlPath == QLatin1String("-")
            ? stderr
            : stdout;

    // Only the chart needs fonts, and so a QGuiApplication; a file needs no screen, so unless told
    // otherwise the chart is drawn offscreen, which also works over ssh and from cron.
    restrictQtPluginsToQtsOwnFolder();
    // The report's own options were read above; Qt's (-platformpluginpath...) are not passed on.
    char programName[] = "turnero-informe";
    // Qt gets only the program name, never the report's own arguments; qtArgumentCount and
    // qtArguments must outlive the application, which is why they are locals of main and not
    // temporaries.
    char* qtArguments[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    int qtArgumentCount = 1;
    std::unique_ptr<QCoreApplication> application;
    // The offscreen platform is set only when the user has chosen none, and it must be in the
    // environment before QGuiApplication is constructed.
    if (options.chartFormat != ChartFormat::None) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(qtArgumentCount, qtArguments);
    } else {
        application = std::make_unique<QCoreApplication>(qtArgumentCount, qtArguments);
    }

    try {
        // A from or to of 0 means that bound was not given on the command line.
        Statistics statistics(options.from, options.to);
        QString source = path;
        std::optional<KioskHealth> health;
        if (options.base) {
            db::Class1 database;
            // The database is connected, read and closed in that order; kiosk health is read only
            // when an HTML page will show it.
            database.Conectar();
            readDatabase(statistics, *database.db(), options.from, options.to, options.site.toUtf8());
            if (!options.htmlPath.isEmpty())
                health = readKioskHealth(*database.db());
            database.Cerrar();
            // source is only the text the report names as its origin; with --base it names the
            // data source and, if given, the site.
            source = QStringLiteral("la base de datos \"%1\"").arg(QLatin1String(db::kDataSource));
            if (!options.site.isEmpty())
                source += QStringLiteral(", local %1").arg(options.site);
        } else {
            LogReader reader(statistics);
            reader.readFile(path);
        }
        // fromDatabase makes reportText speak of rows instead of lines.
        Summary summary = statistics.summary();
        summary.fromDatabase = options.base;
        print(reportStream, reportText(summary, source));
        // Flushed before any file is written, so the text report is already out even if a write
        // fails, and stdio's buffer cannot interleave with a file written straight to the standard
        // output descriptor.
        std::fflush(reportStream);
        if (!options.csvPath.isEmpty()) {
            writeCsv(options.csvPath, summary);
            print(reportStream, QStringLiteral("Resumen guardado en %1\n").arg(options.csvPath));
        }
        if (options.chartFormat != ChartFormat::None) {
            writeChart(options.chartPath, options.chartFormat, summary);
            print(reportStream, QStringLiteral("Gráfico guardado en %1\n").arg(options.chartPath));
        }
        if (!options.htmlPath.isEmpty()) {
            writeHtml(options.htmlPath, htmlPage(summary, source, QDateTime::currentDateTimeUtc(),
                                                 health ? &*health : nullptr));
            print(reportStream, QStringLiteral("Página guardada en %1\n").arg(options.htmlPath));
        }
    } catch (const Failure& failure) {
        // Standard output is flushed before the error goes to standard error, so what was already
        // reported appears before the message.
        std::fflush(stdout);
        print(stderr, QStringLiteral("turnero-informe: %1\n").arg(failure.message()));
        return 1;
    }
    return 0;
}
