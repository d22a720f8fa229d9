// The report's fast lane reads well-formed records without asking the line parser; it may turn a line
// down, but must never count a line that the parser rejects, nor count one differently. Any bytes, fed
// in pieces of any size, give the same figures as parsing line by line.

#include "informe/logreader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace turnero::informe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the size of the pieces, so that lines are cut at every place.
    const std::size_t piece = 1 + ((std::size_t(data[0]) << 8 | data[1]) % 600);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    size -= 2;

    Statistics fast;
    LogReader reader(fast);
    for (std::size_t at = 0; at < size; at += piece)
        reader.feed(bytes + at, std::min(piece, size - at));
    reader.finish();

    // The reference: each line through parseLine alone, with the reader's rules for line ends and BOM.
    Statistics slow;
    const char* p = bytes;
    const char* const end = bytes + size;
    bool first = true;
    while (p < end) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* stop = newline != nullptr ? newline : end;
        const char* text = p;
        std::size_t length = std::size_t(stop - p);
        if (length > 0 && text[length - 1] == '\r')
            --length;
        if (first && length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            length -= 3;
        }
        first = false;
        Visit visit;
        const LineError error = parseLine(text, length, visit);
        if (error == LineError::None)
            slow.addVisit(visit);
        else
            slow.addBadLine(error, text, length);
        p = newline != nullptr ? newline + 1 : end;
    }

    const Summary a = fast.summary();
    const Summary b = slow.summary();
    if (a.lines != b.lines || a.badLineCount != b.badLineCount || a.all.answers != b.all.answers ||
        a.all.hours != b.all.hours || a.all.days != b.all.days || a.sites.size() != b.sites.size())
        std::abort();
    for (std::size_t i = 0; i < a.sites.size(); ++i) {
        if (a.sites[i].site != b.sites[i].site || a.sites[i].total != b.sites[i].total)
            std::abort();
    }
    return 0;
}
