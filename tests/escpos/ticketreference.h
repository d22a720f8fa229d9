#pragma once

// The kiosk's ticket as its PDF would look on the paper: made by the kiosk's own layout for a queue,
// rendered by pdftoppm at a receipt head's 203 dpi, and compared with what a printer printed cell by cell,
// so that the halftone patterns of Ghostscript and poppler do not matter while a missing, moved or other
// line does.

#include <QImage>
#include <QString>

namespace turnero::test {

// The ticket for `number` with `logo` on queue `queue` (its page as CUPS gives it), as 1-bit dots; a null
// image and a test failure if it cannot be made. Its files go to `folder`.
QImage referenceTicket(const QString& queue, const QString& number, const QImage& logo,
                       const QString& folder);

// How many cells of 8 x 8 dots of `printed` differ clearly in ink from the same cell of `reference`, and
// how many cells there are.
struct CellDifference
{
    int different = 0;
    int cells = 0;
    double share() const { return cells == 0 ? 1.0 : double(different) / cells; }
};
CellDifference compareCells(const QImage& printed, const QImage& reference);

} // namespace turnero::test
