// turnero-informe reads a visit log that people open in spreadsheets and editors. Every line, whatever
// its bytes, is a record or a named reason why not; a record's fields are always in range and its site
// label lies inside the line.

#include "record/record.h"

#include <cstdint>
#include <cstdlib>

using namespace turnero::record;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* line = reinterpret_cast<const char*>(data);
    Visit visit;
    const LineError error = parseLine(line, size, visit);
    if (lineErrorText(error).isEmpty())
        std::abort();
    if (error == LineError::None) {
        if (visit.hour > 23 || visit.minute > 59 || static_cast<std::size_t>(visit.answer) >= kAnswerCount)
            std::abort();
        if (!isValidDate(keyYear(visit.date), keyMonth(visit.date), keyDay(visit.date)))
            std::abort();
        if (visit.site < line || visit.siteLength == 0 || visit.siteLength > kMaxSiteLength ||
            visit.site + visit.siteLength != line + size)
            std::abort();
    }
    const DateKey date = parseDate(line, size);
    if (date != 0 && !isValidDate(keyYear(date), keyMonth(date), keyDay(date)))
        std::abort();
    return 0;
}
