/*
 * Builds a reference ticket to compare with a printer's output. The kiosk's own layout draws the
 * ticket into a PDF, and pdftoppm turns it into 1-bit dots at 203 dpi. compareCells then counts
 * the 8 x 8 cells whose share of dark dots differs between the two images.
 */
#include "ticketreference.h"

#include "printing/printersurface.h"
#include "printing/ticketlayout.h"
#include "printing/ticketprinter.h"
#include "privatecupsd.h"

#include <QPrinter>
#include <gtest/gtest.h>

namespace turnero::test {

namespace {

// Share of dots darker than grey 128 in the size x size square at (left, top), clipped to the
// image. A square wholly outside the image gives 0, so a reference smaller than the print reads as
// blank paper there.
double inkShare(const QImage& image, int left, int top, int size)
{
    int black = 0;
    int all = 0;
    for (int y = top; y < top + size && y < image.height(); ++y) {
        for (int x = left; x < left + size && x < image.width(); ++x) {
            black += qGray(image.pixel(x, y)) < 128;
            ++all;
        }
    }
    return all == 0 ? 0 : double(black) / all;
}

} // namespace

QImage referenceTicket(const QString& queue, const QString& number, const QImage& logo, const QString& folder)
{
    const QString pdf = folder + QStringLiteral("/ticket.pdf");
    {
        // The block destroys the surface and printer, which finishes the PDF, before pdftoppm
        // reads it.
        QPrinter printer(QPrinter::HighResolution);
        turnero::printing::setUpPdfPrinterFor(printer, queue, pdf);
        turnero::printing::PrinterSurface surface(printer, queue);
        turnero::printing::drawTicket(surface, number, logo);
    }
    const Ran ran = run(QStringLiteral("pdftoppm"),
                        {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-mono"),
                         QStringLiteral("-singlefile"), pdf, folder + QStringLiteral("/ticket")});
    EXPECT_TRUE(ran.finished && ran.exitCode == 0) << ran.output.toStdString();
    // pdftoppm with -mono and -singlefile writes folder/ticket.pbm. If it failed, the file is
    // absent and this QImage is null.
    return QImage(folder + QStringLiteral("/ticket.pbm"));
}

CellDifference compareCells(const QImage& printed, const QImage& reference)
{
    constexpr int kCell = 8;
    CellDifference result;
    for (int top = 0; top < printed.height(); top += kCell) {
        for (int left = 0; left < printed.width(); left += kCell) {
            ++result.cells;
            // The cells follow the printed image's size. A difference above 0.35 in an 8 x 8 cell
            // means about 23 of its 64 dots, e.g. 40 dark dots printed against 16 in the reference
            // (0.625 against 0.25).
            if (std::abs(inkShare(printed, left, top, kCell) - inkShare(reference, left, top, kCell)) > 0.35)
                ++result.different;
        }
    }
    return result;
}

} // namespace turnero::test
