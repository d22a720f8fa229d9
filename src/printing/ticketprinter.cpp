#include "ticketprinter.h"

#include "common/failure.h"
#include "cupsqueue.h"
#include "printersurface.h"
#include "ticketlayout.h"

#include <QDir>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>
#include <algorithm>

namespace turnero::printing {

void setUpPdfPrinterFor(QPrinter& printer, const QString& queueName, const QString& pdfPath)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QPrinterInfo info = QPrinterInfo::printerInfo(queueName);
    if (!info.isNull() && info.defaultPageSize().isValid()) {
        // A QPrinter for the queue itself starts on the locale's paper (A4 even for an 80 mm roll);
        // giving it the driver's default paper brings that paper's unprintable edges along.
        QPrinter native(info, QPrinter::HighResolution);
        native.setPageSize(info.defaultPageSize());
        // Qt starts every page with 10-point margins of its own; on a receipt roll, whose head prints
        // from edge to edge, they would waste 7 mm of a 48 mm line.
        QPageLayout layout = native.pageLayout();
        layout.setMargins(layout.minimumMargins());
        printer.setPageLayout(layout);
    }
    const QList<int> resolutions = info.supportedResolutions();
    if (!resolutions.isEmpty())
        printer.setResolution(*std::max_element(resolutions.begin(), resolutions.end()));
    printer.setOutputFileName(pdfPath);
}

void printTicketOnDefaultPrinter(const QString& numberText, const QImage& logo)
{
    const CupsQueue queue = CupsQueue::findDefault();
    // Asked before anything is sent: a job must never wait on a queue that cannot print it.
    queue.requireReady();

    QTemporaryFile pdfFile(QDir::tempPath() + QStringLiteral("/turnero-ticket-XXXXXX.pdf"));
    if (!pdfFile.open()) {
        throw Failure(
            FailureCode::Printer,
            QStringLiteral("No se pudo crear el archivo temporal del ticket para la impresora «%1»: %2")
                .arg(queue.name(), pdfFile.errorString()));
    }
    pdfFile.close();

    const QString title = QStringLiteral("Turno %1").arg(numberText);
    {
        QPrinter printer(QPrinter::HighResolution);
        setUpPdfPrinterFor(printer, queue.name(), pdfFile.fileName());
        printer.setDocName(title);
        printer.setCreator(QStringLiteral("turnero"));
        PrinterSurface surface(printer, queue.name());
        drawTicket(surface, numberText, logo);
    }

    const int jobId = queue.submitPdf(pdfFile.fileName(), title);
    // The queue may have stopped while the job went in; then the ticket would only come out once
    // someone restarts the queue, long after the customer has gone.
    if (const std::optional<QString> reason = queue.unreadyReason()) {
        queue.cancel(jobId);
        throw Failure(FailureCode::Printer, *reason);
    }
}

} // namespace turnero::printing
