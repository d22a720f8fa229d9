#pragma once

// Printing: a number text and the logo picture come in from the thanks screen; the ticket layout draws
// them, with the fixed greeting and the shop's handles, on a twip surface over a QPrinter that writes a
// private PDF file with the default queue's own page setup; that file goes to the default CUPS queue
// through libcups, and out comes either a job that CUPS has accepted or a Printer failure that names
// the queue and CUPS's reason. The centring arithmetic lives in core/, free of any printer.

#include <QImage>
#include <QString>
#include <functional>

class QPrinter;

namespace turnero::printing {

// Prints one ticket for `numberText` with `logo` on the machine's default CUPS printer and returns when
// CUPS has accepted the job. The ticket is made first; `beforeSending`, if given, runs between making
// it and sending it (the thanks screen's pause). Throws a Printer failure naming the printer and CUPS's
// reason, and then leaves no job of its own waiting in the queue; a ticket that could not be written
// whole (a full temporary folder) is never sent. Each exchange with CUPS ends within
// kCupsTimeoutSeconds.
void printTicketOnDefaultPrinter(const QString& numberText, const QImage& logo,
                                 const std::function<void()>& beforeSending = {});

struct QueuePage;

// Points `printer` at a PDF file `pdfPath` with the paper, margins and resolution of `page` (the PDF
// defaults where the page has none).
void setUpPdfPrinter(QPrinter& printer, const QueuePage& page, const QString& pdfPath);

// The same with the page that CUPS gives for `queueName`, asked within kCupsTimeoutSeconds; throws the
// "CUPS no contesta" Printer failure if CUPS does not give it in time.
void setUpPdfPrinterFor(QPrinter& printer, const QString& queueName, const QString& pdfPath);

} // namespace turnero::printing
