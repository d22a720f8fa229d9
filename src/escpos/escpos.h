#pragma once

// The ESC/POS raster filter: one CUPS job's raster (1-bit black pages at the head's resolution, from
// CUPS's own PDF-to-raster step) comes in; out go the bytes an ESC/POS thermal receipt printer prints:
// an initialisation, each page as GS v 0 bit-image bands without its blank tail, then the feed to the
// cutter and the cut that the queue's options chose. A page with no ink is skipped whole: no feed, no
// cut (a job of blank pages would otherwise cut a stub for each). A page the printer could not print as drawn
// (colour, more than one bit, wider than the head, cut short) stops the job, with a reason for CUPS's
// ERROR: line; the program holds the job's bytes until the end, so then nothing is printed. A small program
// on libcups alone: it runs once per ticket inside cupsd's sandbox.

#include <cups/raster.h>
#include <functional>
#include <string>
#include <vector>

namespace turnero::escpos {

enum class Cut { None, Partial, Full };

// What the queue's PPD and the job's options decide.
struct Settings
{
    unsigned headDots = 576; // dots across the print head
    unsigned dpi = 203;      // the head's resolution, across and along the paper
    Cut cut = Cut::Partial;
    unsigned feedDots = 0; // fed after the page's last line, before the cut
};

// Blank paper kept below a page's last ink, so that the ticket does not end flush with the print.
constexpr double kMarginBelowInkMm = 3.0;
// Lines per GS v 0 command: 128 lines of a 72-byte head are 9 KiB, which the small receive buffers
// of cheap receipt printers take without stalling mid-image.
constexpr unsigned kBandLines = 128;
// The longest page taken, in dots: about 2 m of paper at 203 dpi; longer is a runaway job.
constexpr unsigned kMaxPageLines = 16384;

struct Outcome
{
    bool ok = false;
    unsigned pages = 0;               // pages handed to the sink
    std::vector<unsigned> blankPages; // the numbers (from 1) of the pages skipped for having no ink
    std::string error;                // why not ok, in words for CUPS's ERROR: line
};

// Receives one whole page's printer bytes at a time; returns false if they could not be written.
using PageSink = std::function<bool(const std::string& bytes)>;

// Reads every page of `raster` and hands each inked one's ESC/POS bytes to `sink`, the first one
// preceded by the printer's initialisation. A page is read whole before any of it is handed on, so a
// page that turns out bad never reaches the sink. A job of blank pages only is ok with nothing handed
// on.
Outcome convertRaster(cups_raster_t* raster, const Settings& settings, const PageSink& sink);

// The dots that `mm` millimetres make at `dpi`, rounded.
unsigned mmToDots(double mm, unsigned dpi);

} // namespace turnero::escpos
