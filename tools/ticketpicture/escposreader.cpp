/*
 * Parses a stream of ESC/POS printer bytes into the tickets it would print, so tests can inspect
 * them. Status queries, ESC @, ESC J feeds, GS v 0 raster bands and GS V cuts are recognised;
 * bands are stacked into one monochrome image per ticket, and a cut closes the ticket. Any other
 * byte, or a recognised command in the wrong place, stops parsing with an error naming its offset,
 * and the stream parsed so far is returned. lastInkedLine and inkedColumns then measure where the
 * ink lies in a ticket image.
 */
#include "escposreader.h"

#include <QPainter>

namespace turnero::escposread {

namespace {

bool isBlack(const QImage& image, int x, int y)
{
    // A pixel counts as ink when its gray level is below 128; in the images built by appendBand,
    // that is bit value 1.
    return qGray(image.pixel(x, y)) < 128;
}

// Appends `lines` lines of `bytesPerLine` bytes to the paper printed so far.
QImage appendBand(const QImage& paper, const QByteArray& bytes, qsizetype at, int bytesPerLine, int lines)
{
    // Each byte holds 8 pixels, so 72 bytes per line give an image 576 pixels wide.
    const int width = bytesPerLine * 8;
    const int top = paper.isNull() ? 0 : paper.height();
    // A new image is built for each band and the old rows copied in; colour index 1 is black, so
    // raster bits set to 1 show as ink.
    QImage grown(width, top + lines, QImage::Format_Mono);
    grown.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    grown.fill(0);
    for (int y = 0; y < top; ++y)
        memcpy(grown.scanLine(y), paper.constScanLine(y), size_t(bytesPerLine));
    for (int y = 0; y < lines; ++y)
        memcpy(grown.scanLine(top + y), bytes.constData() + at + qsizetype(y) * bytesPerLine,
               size_t(bytesPerLine));
    return grown;
}

} // namespace

EscPosStream readEscPos(const QByteArray& bytes)
{
    EscPosStream stream;
    EscPosTicket ticket;
    bool feeding = false; // a feed came after the last band of this ticket
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    qsizetype i = 0;
    while (i < bytes.size()) {
        const qsizetype left = bytes.size() - i;
        // True before any band or feed in the current ticket, at the stream's start or right after
        // a cut.
        const bool betweenTickets = ticket.image.isNull() && !feeding;
        if (left >= 3 && at(i) == 0x10 && at(i + 1) == 0x04 &&
            (at(i + 2) == 1 || at(i + 2) == 2 || at(i + 2) == 4)) {
            // A real-time status query: the printer answers it and prints nothing. Only between tickets,
            // where the filter asks; inside one it would be a fault (a printer may take image data for it).
            if (!betweenTickets) {
                stream.error = QStringLiteral("status query inside a ticket at byte %1").arg(i);
                return stream;
            }
            ++stream.statusQueries;
            i += 3;
        } else if (left >= 2 && at(i) == 0x1b && at(i + 1) == 0x40) {
            // ESC @ is taken only at the very start, after any leading three-byte status queries:
            // with two queries it must sit at byte 6.
            if (i != 3 * stream.statusQueries) {
                stream.error = QStringLiteral("ESC @ in mid-stream at byte %1").arg(i);
                return stream;
            }
            stream.initialised = true;
            i += 2;
        } else if (left >= 3 && at(i) == 0x1b && at(i + 1) == 'J') {
            // Feeds add up, so two ESC J 24 give feedAfterImage 48; once a feed has come, another
            // band in the same ticket is an error.
            ticket.feedAfterImage += at(i + 2);
            feeding = true;
            i += 3;
        } else if (left >= 8 && at(i) == 0x1d && at(i + 1) == 'v' && at(i + 2) == '0' && at(i + 3) == 0) {
            // Both counts are little-endian 16-bit values, and the band needs bytesPerLine × lines
            // data bytes after its 8-byte header.
            const int bytesPerLine = at(i + 4) | at(i + 5) << 8;
            const int lines = at(i + 6) | at(i + 7) << 8;
            if (feeding || bytesPerLine == 0 || lines == 0 || left - 8 < qsizetype(bytesPerLine) * lines) {
                stream.error = QStringLiteral("bad or short image band at byte %1").arg(i);
                return stream;
            }
            const int width = bytesPerLine * 8;
            stream.tallestBand = std::max(stream.tallestBand, lines);
            // width holds the band width common to the whole stream, set to -1 once two widths
            // differ; tallestBand holds the most lines seen in one band.
            if (stream.width == 0)
                stream.width = width;
            else if (stream.width != width)
                stream.width = -1;
            if (!ticket.image.isNull() && ticket.image.width() != width) {
                stream.error = QStringLiteral("band width changes within a ticket at byte %1").arg(i);
                return stream;
            }
            ticket.image = appendBand(ticket.image, bytes, i + 8, bytesPerLine, lines);
            i += 8 + qsizetype(bytesPerLine) * lines;
        } else if (left >= 3 && at(i) == 0x1d && at(i + 1) == 'V' && (at(i + 2) == 0 || at(i + 2) == 1)) {
            // A third byte of 0 means a full cut and 1 a partial one; the ticket is stored and a
            // fresh one started, clearing the feed flag.
            ticket.cut = at(i + 2) == 0 ? EscPosCut::Full : EscPosCut::Partial;
            stream.tickets.push_back(ticket);
            ticket = EscPosTicket();
            feeding = false;
            i += 3;
        } else {
            stream.error =
                QStringLiteral("unknown command 0x%1 at byte %2").arg(at(i), 2, 16, QLatin1Char('0')).arg(i);
            return stream;
        }
    }
    // An image or a feed left after the last cut becomes a final ticket that no cut closed.
    if (!ticket.image.isNull() || ticket.feedAfterImage != 0)
        stream.tickets.push_back(ticket);
    return stream;
}

int lastInkedLine(const QImage& image)
{
    // Scans rows from the bottom up; a blank or empty image gives -1.
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isBlack(image, x, y))
                return y;
        }
    }
    return -1;
}

std::pair<int, int> inkedColumns(const QImage& image)
{
    // For an image without ink the result stays {width, -1}, so a leftmost value greater than the
    // rightmost means blank.
    int leftmost = image.width();
    int rightmost = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isBlack(image, x, y)) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
        }
    }
    return {leftmost, rightmost};
}

} // namespace turnero::escposread
