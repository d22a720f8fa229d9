#pragma once

// Reads back what the ESC/POS filter sent to the printer, as a receipt printer would: GS v 0 bit-image
// bands become lines of paper, ESC J feeds blank paper, GS V cuts, and the real-time status queries
// DLE EOT 1, 2 and 4 between tickets print nothing. Anything else is a reading error: the filter only
// ever sends these commands.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace turnero::escposread {

enum class EscPosCut { None, Partial, Full };

// One piece of paper: what was printed up to a cut (or the end of the stream).
struct EscPosTicket
{
    QImage image;           // the printed lines, black on white, one pixel per dot (Format_Mono)
    int feedAfterImage = 0; // blank dots fed after the last printed line, before the cut
    EscPosCut cut = EscPosCut::None;
};

struct EscPosStream
{
    bool initialised = false; // began with ESC @
    int width = 0;            // dots across of every band, or -1 if bands differ
    int tallestBand = 0;      // lines in the tallest GS v 0 band
    int statusQueries = 0;    // DLE EOT queries between tickets
    std::vector<EscPosTicket> tickets;
    QString error; // empty if every byte was understood
};

EscPosStream readEscPos(const QByteArray& bytes);

// The last line with ink in `image`, or -1; and the leftmost and rightmost inked columns.
int lastInkedLine(const QImage& image);
std::pair<int, int> inkedColumns(const QImage& image);

} // namespace turnero::escposread
