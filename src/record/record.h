#pragma once

// The visit record, in one place: the kiosk writes it, the report reads it, the sender reads it and
// stores its fields in the queue database. One record is one line of "datos.txt":
//
//     37,5/11/2018,9:05,Radio,Zorodu CR LF
//
// turn number, date "d/M/yyyy", time "H:mm", answer label, site label; ASCII, no quoting, no header.
// formatRecord() writes it and parseLine() reads it back; every reader of the log goes through
// parseLine() (or a fast lane that agrees with it), so what one program calls a record, all do.

#include "calendar.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace turnero::record {

inline constexpr char kVisitLogFileName[] = "datos.txt";
// What a kiosk writes in the fifth field unless its setting kSiteVariable names another site.
inline constexpr char kSiteLabel[] = "Zorodu";
// The kiosk's site label (turnero.env); its account in the queue database takes rows of that site only.
inline constexpr char kSiteVariable[] = "TURNERO_LOCAL";

// The six answers to "¿Cómo nos conociste?", in the order the survey screen shows them; that order
// breaks ties wherever answers are ranked.
enum class Answer : unsigned char { Local, Facebook, Instagram, Internet, Radio, Recomendacion };
inline constexpr std::size_t kAnswerCount = 6;

// What the log holds for each answer.
inline constexpr std::array<std::string_view, kAnswerCount> kAnswerLabels = {
    "Local", "Facebook", "Instagram", "Internet", "Radio", "Recomendacion"};

inline std::string_view answerLabel(Answer answer)
{
    return kAnswerLabels[static_cast<std::size_t>(answer)];
}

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
// A whole site label by the rules above: what parseLine accepts in the fifth field, and what the report
// shows as a site wherever the label comes from.
bool isValidSiteLabel(const char* label, std::size_t length);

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

// One record with its CR LF: "37,5/11/2018,9:05,Radio,Zorodu\r\n". `number` is written as its decimal
// text; `site` must be a valid site label.
QByteArray formatRecord(std::int16_t number, DateKey date, int hour, int minute, Answer answer,
                        std::string_view site = kSiteLabel);

// Reads "37,5/11/2018,9:05,Radio,Zorodu" (without its line end) into `visit`. On an error, `visit` is left
// in an unspecified state.
LineError parseLine(const char* line, std::size_t length, Visit& visit);

// Reads "D/M/AAAA" as typed on the command line; 0 when it is not a valid date.
DateKey parseDate(const char* text, std::size_t length);

} // namespace turnero::record
