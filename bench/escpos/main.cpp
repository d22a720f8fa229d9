// turnero-bench-escpos: what the ESC/POS filter adds to a ticket's way from the kiosk's PDF to the
// printer's bytes. For each shipped PPD it runs CUPS's own chain with cupsfilter, alternately:
//   raster step alone:   cupsfilter -m application/vnd.cups-raster  (pdftopdf, gstoraster)
//   raster step + ours:  cupsfilter -e -m printer/foo               (pdftopdf, gstoraster, rastertoturnero)
// and the filter alone on the raster the first one made. The PDF is the kiosk's own ticket, drawn by
// the printing code on the queue's page. Everything runs in a temporary folder; no cupsd is involved.
//   turnero-bench-escpos [--runs N]

#include "../common/figures.h"
#include "printing/printersurface.h"
#include "printing/ticketlayout.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

using namespace turnero::bench;

namespace {

// Runs a program with its output thrown away (or kept in `output`), returning milliseconds, or -1.
double timed(const QString& program, const QStringList& arguments, const QString& output = {},
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(output.isEmpty() ? QProcess::nullDevice() : output);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        std::fprintf(stderr, "turnero-bench-escpos: %s failed\n", qPrintable(program));
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

// The kiosk's ticket on a roll whose head is `dots` wide at 203 dpi, as the PPD's page gives it.
bool writeTicketPdf(const QString& path, int dots)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setResolution(203);
    const QPageSize page(QSizeF(dots * 72.0 / 203, 566.93), QPageSize::Point, QString(),
                         QPageSize::ExactMatch);
    if (!printer.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF())))
        return false;
    const QImage logo(QStringLiteral(TURNERO_BENCH_LOGO));
    turnero::printing::PrinterSurface surface(printer, QStringLiteral("bench"));
    turnero::printing::drawTicket(surface, QStringLiteral("42"), logo);
    return QFile::exists(path);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 15;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }

    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // cupsfilter's own ServerBin: the machine's filters and ours.
    const QString filters = work.filePath(QStringLiteral("bin/filter"));
    QDir().mkpath(filters);
    for (const QFileInfo& filter : QDir(QStringLiteral("/usr/lib/cups/filter")).entryInfoList(QDir::Files))
        QFile::link(filter.absoluteFilePath(), filters + QLatin1Char('/') + filter.fileName());
    const QString ours = filters + QStringLiteral("/rastertoturnero");
    if (!QFile::copy(QStringLiteral(TURNERO_BENCH_FILTER), ours))
        return 1;
    const QString conf = work.filePath(QStringLiteral("cups-files.conf"));
    {
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QStringLiteral("ServerBin %1\nDataDir /usr/share/cups\nServerRoot %2\n")
                       .arg(work.filePath(QStringLiteral("bin")), work.path())
                       .toUtf8());
    }

    printMachine("turnero-bench-escpos: the kiosk's ticket PDF to printer bytes");
    printHeader("ms per ticket");
    int status = 0;
    for (const int roll : {80, 58}) {
        const int dots = roll == 80 ? 576 : 384;
        const QString ppd = QStringLiteral(TURNERO_BENCH_PPD_DIR "/turnero-escpos-%1mm.ppd").arg(roll);
        const QString pdf = work.filePath(QStringLiteral("ticket-%1.pdf").arg(roll));
        const QString raster = work.filePath(QStringLiteral("ticket-%1.ras").arg(roll));
        if (!writeTicketPdf(pdf, dots))
            return 1;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PPD"), ppd);

        std::vector<double> rasterOnly, withFilter, filterOnly;
        for (int run = 0; run < runs; ++run) {
            const double a = timed(QStringLiteral("cupsfilter"),
                                   {QStringLiteral("-c"), conf, QStringLiteral("-p"), ppd,
                                    QStringLiteral("-m"), QStringLiteral("application/vnd.cups-raster"), pdf},
                                   raster);
            const double b =
                timed(QStringLiteral("cupsfilter"),
                      {QStringLiteral("-c"), conf, QStringLiteral("-p"), ppd, QStringLiteral("-e"),
                       QStringLiteral("-m"), QStringLiteral("printer/foo"), pdf});
            const double c = timed(ours,
                                   {QStringLiteral("1"), QStringLiteral("bench"), QStringLiteral("t"),
                                    QStringLiteral("1"), QString(), raster},
                                   {}, env);
            if (a < 0 || b < 0 || c < 0) {
                status = 1;
                break;
            }
            rasterOnly.push_back(a);
            withFilter.push_back(b);
            filterOnly.push_back(c);
        }
        if (rasterOnly.empty())
            continue;
        const Spread base = spread(rasterOnly);
        const Spread full = spread(withFilter);
        const QString label = QStringLiteral("%1 mm (%2 dots): ").arg(roll).arg(dots);
        printRow((label + QStringLiteral("raster step alone (baseline)")).toStdString(), base, "ms");
        printRow((label + QStringLiteral("raster step + rastertoturnero")).toStdString(), full, "ms");
        printRow((label + QStringLiteral("rastertoturnero alone")).toStdString(), spread(filterOnly), "ms");
        std::printf("  %-50s %10.2f x\n\n", (label + QStringLiteral("ratio, medians")).toStdString().c_str(),
                    full.median / base.median);
    }
    return status;
}
