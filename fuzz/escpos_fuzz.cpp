// The ESC/POS filter reads the raster that CUPS's earlier filters hand it: header fields and a pixel
// stream that a broken or hostile document can shape. Whatever the bytes, the filter either refuses
// with a reason or hands on pages made only of the commands it means to send, as wide as the head at
// most and each ending with its cut; a page with no ink is skipped, never handed on. The first bytes
// also stand for the printer's answers on the back channel: whatever they are, the reasons reported
// agree with whether the job is sent.

#include "escpos/escpos.h"
#include "escpos/printerstatus.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace turnero::escpos;

namespace {

struct Input
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

ssize_t readInput(void* context, unsigned char* buffer, std::size_t length)
{
    Input& input = *static_cast<Input*>(context);
    const std::size_t left = input.size - input.at;
    const std::size_t n = length < left ? length : left;
    std::memcpy(buffer, input.data + input.at, n);
    input.at += n;
    return static_cast<ssize_t>(n);
}

// Walks one page's bytes as a printer would and aborts on anything the filter must never send.
void checkPage(const std::string& bytes, bool first, const Settings& settings)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    if (first) {
        if (bytes.size() < 2 || at(0) != 0x1b || at(1) != 0x40)
            std::abort();
        i = 2;
    }
    bool cut = false;
    bool image = false;
    while (i < bytes.size()) {
        if (cut)
            std::abort(); // nothing after the cut within a page
        const std::size_t left = bytes.size() - i;
        if (left >= 8 && at(i) == 0x1d && at(i + 1) == 'v' && at(i + 2) == '0' && at(i + 3) == 0) {
            const std::size_t perLine = at(i + 4) | at(i + 5) << 8;
            const std::size_t lines = at(i + 6) | at(i + 7) << 8;
            if (perLine == 0 || perLine * 8 > settings.headDots + 7 || lines == 0 || lines > kBandLines ||
                left - 8 < perLine * lines)
                std::abort();
            i += 8 + perLine * lines;
            image = true;
        } else if (left >= 3 && at(i) == 0x1b && at(i + 1) == 'J' && at(i + 2) != 0) {
            i += 3;
        } else if (left == 3 && at(i) == 0x1d && at(i + 1) == 'V' && at(i + 2) == 1) {
            cut = true;
            i += 3;
        } else {
            std::abort();
        }
    }
    if (!cut || !image) // a page handed on has ink
        std::abort();
}

// A printer that can print has no -error reason and is not offline; one that cannot says why; paper
// is either low or out, never both.
void checkStatus(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 || !isStatusByte(data[0]) || !isStatusByte(data[1]) || !isStatusByte(data[2]))
        return;
    const PrinterStatus status = decodeStatus(data[0], data[1], data[2]);
    const std::vector<std::string> reasons = status.reasons();
    bool stops = false;
    bool low = false;
    bool empty = false;
    for (const std::string& reason : reasons) {
        stops = stops || (reason.size() > 6 && reason.compare(reason.size() - 6, 6, "-error") == 0) ||
                reason == kReasonOffline;
        low = low || reason == kReasonMediaLow;
        empty = empty || reason == kReasonMediaEmpty;
    }
    if (stops == status.canPrint() || (low && empty))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkStatus(data, size);
    Input input{data, size};
    cups_raster_t* raster = cupsRasterOpenIO(readInput, &input, CUPS_RASTER_READ);
    if (raster == nullptr)
        return 0;
    Settings settings;
    settings.headDots = 384;
    settings.feedDots = 80;
    unsigned pages = 0;
    const Outcome outcome = convertRaster(raster, settings, [&](const std::string& bytes) {
        checkPage(bytes, pages == 0, settings);
        ++pages;
        return true;
    });
    cupsRasterClose(raster);
    if (outcome.pages != pages || outcome.ok != outcome.error.empty() ||
        (outcome.ok && pages + outcome.blankPages.size() == 0))
        std::abort();
    // Skipped pages are named once each, in order, among the pages read.
    for (std::size_t i = 0; i < outcome.blankPages.size(); ++i) {
        if (outcome.blankPages[i] == 0 || (i > 0 && outcome.blankPages[i] <= outcome.blankPages[i - 1]) ||
            outcome.blankPages[i] > pages + outcome.blankPages.size())
            std::abort();
    }
    return 0;
}
