/*
 * Turns a CUPS raster job into ESC/POS printer bytes, one page at a time. convertRaster reads each
 * page's header and checks it with headerProblem, then reads the page's lines into one buffer and
 * masks the padding bits past its width. encodePage then drops the blank lines at the bottom,
 * keeps a small margin, writes GS v 0 bands, the feed and the cut. A page with no ink is recorded
 * by number and skipped. The first page handed on gets the initialisation in front, and a bad
 * header, a short read or a refused sink ends the job with a reason.
 */
#include "escpos.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace turnero::escpos {

namespace {

const char kInitialise[] = {0x1b, 0x40};       // ESC @
const char kFullCut[] = {0x1d, 0x56, 0x00};    // GS V 0
const char kPartialCut[] = {0x1d, 0x56, 0x01}; // GS V 1

std::string pageLabel(unsigned page)
{
    return "la página " + std::to_string(page) + " del trabajo";
}

// Why `header` cannot be printed as drawn, or empty if it can.
std::string headerProblem(const cups_page_header2_t& header, const Settings& settings, unsigned page)
{
    const std::string where = pageLabel(page);
    // The colour space arrives as any 32-bit number, not only the enumeration's values: read it as one.
    std::uint32_t colourSpace = 0;
    static_assert(sizeof colourSpace == sizeof header.cupsColorSpace);
    // The static_assert stops the build if the field is not 32 bits wide, so the copy reads
    // exactly its bytes.
    std::memcpy(&colourSpace, &header.cupsColorSpace, sizeof colourSpace);
    if (colourSpace != CUPS_CSPACE_K)
        return where + " no es en negro (espacio de color " + std::to_string(colourSpace) +
               "); la impresora solo imprime negro";
    if (header.cupsBitsPerColor != 1 || header.cupsBitsPerPixel != 1)
        return where + " tiene " + std::to_string(header.cupsBitsPerPixel) +
               " bits por punto; la impresora solo imprime 1 bit por punto";
    if (header.HWResolution[0] != settings.dpi || header.HWResolution[1] != settings.dpi)
        return where + " viene a " + std::to_string(header.HWResolution[0]) + "x" +
               std::to_string(header.HWResolution[1]) + " ppp; el cabezal imprime a " +
               std::to_string(settings.dpi) + " ppp";
    if (header.cupsWidth == 0 || header.cupsWidth > settings.headDots)
        return where + " mide " + std::to_string(header.cupsWidth) + " puntos de ancho; el cabezal tiene " +
               std::to_string(settings.headDots);
    // A line must be the width rounded up to whole bytes: 576 dots take 72 bytes, 577 take 73. The
    // masking and the band lengths rely on it.
    if (header.cupsBytesPerLine != (header.cupsWidth + 7) / 8)
        return where + " declara " + std::to_string(header.cupsBytesPerLine) + " bytes por línea para " +
               std::to_string(header.cupsWidth) + " puntos";
    // Together with the width check, this bounds the page buffer: 16384 lines of 72 bytes are
    // 1,179,648 bytes.
    if (header.cupsHeight == 0 || header.cupsHeight > kMaxPageLines)
        return where + " mide " + std::to_string(header.cupsHeight) + " líneas de alto; el máximo es " +
               std::to_string(kMaxPageLines);
    return {};
}

bool lineIsBlank(const unsigned char* line, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) {
        if (line[i] != 0)
            return false;
    }
    return true;
}

void appendFeed(std::string& out, unsigned dots)
{
    while (dots > 0) {
        // ESC J takes a single byte, so a longer feed is split: 600 dots go out as 255, 255 and
        // 90.
        const unsigned step = dots > 255 ? 255 : dots;
        out += '\x1b'; // ESC J n: feed n dots
        out += 'J';
        out += static_cast<char>(step);
        dots -= step;
    }
}

// The bytes of one page whose `lines` lines of `bytesPerLine` bytes are in `pixels`; empty if the page
// has no ink.
std::string encodePage(const std::vector<unsigned char>& pixels, unsigned bytesPerLine, unsigned lines,
                       const Settings& settings)
{
    unsigned inked = lines;
    // This scans up from the bottom, so afterwards `inked` is the number of lines down to the last
    // one with ink.
    while (inked > 0 && lineIsBlank(&pixels[(inked - 1) * bytesPerLine], bytesPerLine))
        --inked;
    if (inked == 0)
        return {};
    // At 203 dpi the 3 mm margin is 24 dots. It is capped at the page's height so that no line
    // beyond the buffer is read.
    unsigned printed = inked + mmToDots(kMarginBelowInkMm, settings.dpi);
    if (printed > lines)
        printed = lines;

    std::string out;
    // The reserve holds the pixel bytes, 8 command bytes per band with one band to spare, and 16
    // bytes for the feed and the cut.
    out.reserve(printed * bytesPerLine + (printed / kBandLines + 1) * 8 + 16);
    for (unsigned top = 0; top < printed; top += kBandLines) {
        // The last band takes what remains: 300 printed lines go out as bands of 128, 128 and 44.
        const unsigned band = printed - top < kBandLines ? printed - top : kBandLines;
        // GS v 0 with mode 0, then the bytes per line and the band's lines, each low byte first.
        const char command[] = {0x1d,
                                'v',
                                '0',
                                0,
                                static_cast<char>(bytesPerLine & 0xff),
                                static_cast<char>(bytesPerLine >> 8),
                                static_cast<char>(band & 0xff),
                                static_cast<char>(band >> 8)};
        out.append(command, sizeof command);
        out.append(reinterpret_cast<const char*>(&pixels[top * bytesPerLine]), band * bytesPerLine);
    }
    appendFeed(out, settings.feedDots);
    if (settings.cut == Cut::Full)
        out.append(kFullCut, sizeof kFullCut);
    else if (settings.cut == Cut::Partial)
        out.append(kPartialCut, sizeof kPartialCut);
    return out;
}

} // namespace

unsigned mmToDots(double mm, unsigned dpi)
{
    // This rounds to the nearest dot: 3 mm at 203 dpi is 23.98, which gives 24.
    return static_cast<unsigned>(std::lround(mm * dpi / 25.4));
}

Outcome convertRaster(cups_raster_t* raster, const Settings& settings, const PageSink& sink)
{
    Outcome outcome;
    cups_page_header2_t header;
    std::vector<unsigned char> pixels;
    while (cupsRasterReadHeader2(raster, &header)) {
        // Pages are numbered from 1 across both the printed and the skipped ones, so the numbers
        // in the messages match the job's own.
        const unsigned page = outcome.pages + static_cast<unsigned>(outcome.blankPages.size()) + 1;
        outcome.error = headerProblem(header, settings, page);
        if (!outcome.error.empty())
            return outcome;

        const unsigned bytesPerLine = header.cupsBytesPerLine;
        pixels.resize(static_cast<std::size_t>(bytesPerLine) * header.cupsHeight);
        // Whole lines at a time: libcups reads a compressed raster line by line.
        for (unsigned line = 0; line < header.cupsHeight; ++line) {
            unsigned char* row = &pixels[static_cast<std::size_t>(line) * bytesPerLine];
            if (cupsRasterReadPixels(raster, row, bytesPerLine) != bytesPerLine) {
                outcome.error = pageLabel(page) + " se corta en la línea " + std::to_string(line + 1) +
                                " de " + std::to_string(header.cupsHeight);
                return outcome;
            }
            // The bits past the page's width in its last byte are not the page's: never print them.
            if (header.cupsWidth % 8 != 0)
                row[bytesPerLine - 1] &= static_cast<unsigned char>(0xff00u >> (header.cupsWidth % 8));
        }

        std::string bytes = encodePage(pixels, bytesPerLine, header.cupsHeight, settings);
        if (bytes.empty()) {
            outcome.blankPages.push_back(page);
            continue;
        }
        // Only the first page handed on gets the initialisation; skipped blank pages do not raise
        // `pages`, so a job that starts blank still gets it.
        if (outcome.pages == 0)
            bytes.insert(0, kInitialise, sizeof kInitialise);
        if (!sink(bytes)) {
            outcome.error = "no se pudo escribir " + pageLabel(page) + " hacia la impresora";
            return outcome;
        }
        ++outcome.pages;
    }
    // This is reached only when no header was read at all; a job of blank pages only is still ok.
    if (outcome.pages == 0 && outcome.blankPages.empty()) {
        outcome.error = "el trabajo no trae ninguna página de trama CUPS legible";
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

} // namespace turnero::escpos
