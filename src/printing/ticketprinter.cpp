#include "ticketprinter.h"

#include "common/failure.h"
#include "cupsqueue.h"
#include "printersurface.h"
#include "ticketlayout.h"

#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPrinter>
#include <QTemporaryFile>
#include <cerrno>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

namespace turnero::printing {

void setUpPdfPrinter(QPrinter& printer, const QueuePage& page, const QString& pdfPath)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    if (!page.paperPoints.isEmpty()) {
        // The driver's own paper, not the locale's (A4 even for an 80 mm roll). Margins are only the
        // paper's unprintable edges: Qt's own 10 points would waste 7 mm of a 48 mm line on a receipt
        // roll, whose head prints from edge to edge.
        const QPageSize paper(page.paperPoints, page.paperName);
        printer.setPageLayout(QPageLayout(paper, QPageLayout::Portrait, page.unprintable, QPageLayout::Point,
                                          page.unprintable));
    }
    if (page.resolution > 0)
        printer.setResolution(page.resolution);
    printer.setOutputFileName(pdfPath);
}

void setUpPdfPrinterFor(QPrinter& printer, const QString& queueName, const QString& pdfPath)
{
    CupsConnection cups;
    setUpPdfPrinter(printer, CupsQueue::named(queueName).page(cups), pdfPath);
}

namespace {

// Why nothing could be written in `folder`, in Spanish, as far as the folder itself tells.
QString folderProblemText(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::access(path.constData(), W_OK) != 0)
        return systemErrorText(errno);
    struct statvfs fs
    {
    };
    if (::statvfs(path.constData(), &fs) == 0 && (fs.f_bavail == 0 || fs.f_favail == 0))
        return systemErrorText(fs.f_bavail == 0 ? ENOSPC : EDQUOT);
    return QStringLiteral("el archivo quedó incompleto");
}

Failure notWritten(const QString& queue, const QString& folder, const QString& why)
{
    return Failure(
               FailureCode::Printer,
               QStringLiteral("No se pudo escribir el ticket para la impresora «%1» en la carpeta temporal "
                              "«%2»: %3")
                   .arg(queue, folder, why))
        .withAdvice(QStringLiteral("Libere espacio en el disco del equipo (carpeta «%1») o reinícielo; "
                                   "después toque Aceptar.")
                        .arg(folder));
}

// A PDF that Qt wrote whole: its header at the start and its end-of-file mark at the end. Qt's PDF
// engine does not report a failed write, and a full disk leaves an empty or cut file behind.
bool isWholePdf(const QByteArray& pdf)
{
    return pdf.startsWith("%PDF-") && pdf.right(32).contains("%%EOF");
}

// Draws the ticket into a private PDF file laid out on `page`, reads it back and checks it.
QByteArray writeTicketPdf(const QString& queue, const QueuePage& page, const QString& title,
                          const QString& numberText, const QImage& logo)
{
    const QString folder = QDir::tempPath();
    QTemporaryFile pdfFile(folder + QStringLiteral("/turnero-ticket-XXXXXX.pdf"));
    if (!pdfFile.open())
        throw notWritten(queue, folder, folderProblemText(folder)).withLogDetail(pdfFile.errorString());
    pdfFile.close();

    {
        QPrinter printer(QPrinter::HighResolution);
        setUpPdfPrinter(printer, page, pdfFile.fileName());
        printer.setDocName(title);
        printer.setCreator(QStringLiteral("turnero"));
        PrinterSurface surface(printer, queue);
        drawTicket(surface, numberText, logo);
    }

    QFile written(pdfFile.fileName());
    QByteArray pdf;
    if (written.open(QIODevice::ReadOnly))
        pdf = written.readAll();
    if (!isWholePdf(pdf))
        throw notWritten(queue, folder, folderProblemText(folder))
            .withLogDetail(QStringLiteral("el PDF del ticket tiene %1 bytes").arg(pdf.size()));
    return pdf;
}

} // namespace

void printTicketOnDefaultPrinter(const QString& numberText, const QImage& logo,
                                 const std::function<void()>& beforeSending)
{
    std::optional<CupsQueue> queue;
    QueuePage page;
    {
        CupsConnection cups;
        queue = CupsQueue::findDefault(cups);
        // Asked before anything is made: a job must never wait on a queue that cannot print it.
        queue->requireReady(cups);
        // Within the same deadline: a CUPS that falls silent now must not freeze the thanks screen.
        page = queue->page(cups);
    }
    const QString title = QStringLiteral("Turno %1").arg(numberText);
    const QByteArray pdf = writeTicketPdf(queue->name(), page, title, numberText, logo);

    if (beforeSending)
        beforeSending();

    CupsConnection cups;
    queue->requireReady(cups);
    const int jobId = queue->submitPdf(cups, pdf, title);
    // The queue may have stopped while the job went in; then the ticket would only come out once
    // someone restarts the queue, long after the customer has gone.
    std::optional<Failure> problem;
    try {
        problem = queueProblem(queue->name(), queue->state(cups));
    } catch (const Failure& failure) {
        problem = failure;
    }
    if (problem) {
        if (cups.timedOut())
            throw *problem;
        // The ticket may have come out in the moment before the queue stopped: then the customer has it,
        // and the stopped queue is the next survey's failure, not this ticket's.
        try {
            if (queue->jobDone(cups, jobId))
                return;
        } catch (const Failure&) {
            // Not knowing, the job is withdrawn and the ticket owed.
        }
        queue->cancel(jobId);
        throw *problem;
    }
}

} // namespace turnero::printing
