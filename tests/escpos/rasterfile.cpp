/*
 * Builds test pages and writes them as CUPS raster files. writeRaster gives each page a 1-bit
 * black header at 203 dpi, lets the page's `change` alter it, then packs every line with lineOf
 * and writes it through libcups.
 */
#include "rasterfile.h"

#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace turnero::test {

// A stroke of ink from line `top` to `bottom` across the whole page.
Page inkedLines(unsigned top, unsigned bottom, unsigned width, unsigned height)
{
    Page page;
    page.width = width;
    page.height = height;
    page.ink = [=](unsigned x, unsigned y) { return y >= top && y <= bottom && (x / 4 + y) % 3 == 0; };
    return page;
}

namespace {

QByteArray lineOf(const Page& page, unsigned y, unsigned bytesPerLine)
{
    QByteArray line(int(bytesPerLine), '\0');
    for (unsigned x = 0; x < page.width && x / 8 < bytesPerLine; ++x) {
        if (page.ink(x, y))
            line[int(x / 8)] = char(line[int(x / 8)] | (0x80 >> (x % 8)));
    }
    // Only the bits past the width take `padding`: width 570 leaves 2 used bits in byte 71, so
    // mask 0x3f.
    if (page.width % 8 != 0 && page.width / 8 < bytesPerLine)
        line[int(page.width / 8)] =
            char(line[int(page.width / 8)] | (page.padding & (0xff >> (page.width % 8))));
    return line;
}

} // namespace

void writeRaster(const QString& path, const std::vector<Page>& pages, cups_mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    cups_raster_t* raster = cupsRasterOpen(fd, mode);
    ASSERT_NE(raster, nullptr);
    for (const Page& page : pages) {
        cups_page_header2_t header{};
        header.HWResolution[0] = header.HWResolution[1] = 203;
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsColorSpace = CUPS_CSPACE_K;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.cupsBitsPerColor = 1;
        header.cupsBitsPerPixel = 1;
        header.cupsNumColors = 1;
        header.cupsBytesPerLine = (page.width + 7) / 8;
        page.change(header);
        ASSERT_TRUE(cupsRasterWriteHeader2(raster, &header));
        // Read back after `change`, which may have altered the line length that lineOf and the
        // write must follow.
        const unsigned lineBytes = header.cupsBytesPerLine;
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            QByteArray line = lineOf(page, y, lineBytes);
            ASSERT_EQ(cupsRasterWritePixels(raster, reinterpret_cast<unsigned char*>(line.data()), lineBytes),
                      lineBytes);
        }
    }
    cupsRasterClose(raster);
    ::close(fd);
}

} // namespace turnero::test
