#pragma once

// CUPS raster files made by the tests with libcups, as CUPS's own earlier filters hand them to the
// ESC/POS filter.

#include <QByteArray>
#include <QString>
#include <cups/raster.h>
#include <functional>
#include <vector>

namespace turnero::test {

// One page of raster: a 1-bit black page at 203 dpi unless a test changes the header; `ink` says
// which dots are black.
struct Page
{
    unsigned width = 576;
    unsigned height = 400;
    std::function<bool(unsigned x, unsigned y)> ink = [](unsigned, unsigned) { return false; };
    std::function<void(cups_page_header2_t&)> change = [](cups_page_header2_t&) {};
    unsigned char padding = 0; // the bits past the width in each line's last byte
};

// A stroke of ink from line `top` to `bottom` across the whole page; top > bottom gives a blank page.
Page inkedLines(unsigned top, unsigned bottom, unsigned width = 576, unsigned height = 400);

// Writes `pages` as a CUPS raster file at `path` (a test failure if it cannot).
void writeRaster(const QString& path, const std::vector<Page>& pages, cups_mode_t mode = CUPS_RASTER_WRITE);

} // namespace turnero::test
