#pragma once

#include "answers.h"
#include "calendar.h"

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

namespace turnero::informe {

// Why a line of the log is not a record. The report names the reason beside the line number so that the
// owner can find and mend the line.
enum class LineError : unsigned char {
    None,
    Empty,
    FieldCount,
    Joined,
    Number,
    Date,
    Time,
    Answer,
    Site,
    TooLong,
    TooManySites,
};

QString lineErrorText(LineError error);

// A site label is a name such as "Zorodu": letters, digits, blanks, '-', '_' and '.', starting with a letter
// or digit, at most kMaxSiteLength of them. So a spreadsheet never reads a label as a formula, and the CSV
// needs no quoting.
inline constexpr std::size_t kMaxSiteLength = 40;

namespace detail {
constexpr std::array<bool, 256> siteCharacters(bool start)
{
    std::array<bool, 256> allowed{};
    for (int c = '0'; c <= '9'; ++c)
        allowed[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        allowed[c] = allowed[c - 'A' + 'a'] = true;
    if (!start)
        allowed[' '] = allowed['-'] = allowed['_'] = allowed['.'] = true;
    return allowed;
}
inline constexpr std::array<bool, 256> kSiteStart = siteCharacters(true);
inline constexpr std::array<bool, 256> kSiteCharacter = siteCharacters(false);
} // namespace detail

inline bool isSiteStart(char c)
{
    return detail::kSiteStart[static_cast<unsigned char>(c)];
}
inline bool isSiteCharacter(char c)
{
    return detail::kSiteCharacter[static_cast<unsigned char>(c)];
}
// Records are about 40 bytes; anything much longer is not one, and the reader need not keep it.
inline constexpr std::size_t kMaxLineLength = 256;

// One record, pointing into the line it came from (the site label is only valid while the line is).
struct Visit
{
    std::int16_t number = 0;
    DateKey date = 0;
    unsigned char hour = 0;
    unsigned char minute = 0;
    Answer answer = Answer::Local;
    const char* site = nullptr;
    std::size_t siteLength = 0;
};

// Reads "37,5/11/2018,9:05,Radio,Zorodu" (without its line end) into `visit`. On an error, `visit` is left
// in an unspecified state.
LineError parseLine(const char* line, std::size_t length, Visit& visit);

// Reads "D/M/AAAA" as typed on the command line; 0 when it is not a valid date.
DateKey parseDate(const char* text, std::size_t length);

} // namespace turnero::informe
