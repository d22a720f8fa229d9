#pragma once

// The report reads the visit log that the kiosk writes ("datos.txt"): one line per ticket, number, date,
// time, answer label and site label. Bytes flow from LogReader (large read() buffers, lines cut in place)
// through parseLine (one line into a Visit, or the reason it is not one) into Statistics (counters per
// site, per day, per hour and per answer), whose Summary feeds the Spanish text report, the CSV file and
// the chart. Nothing here writes to the log: the kiosk owns it.

#include <QString>
#include <array>
#include <cstddef>
#include <string_view>

namespace turnero::informe {

// The six answers to "¿Cómo nos conociste?", in the order the survey screen shows them; that order
// breaks ties wherever answers are ranked.
enum class Answer : unsigned char { Local, Facebook, Instagram, Internet, Radio, Recomendacion };
inline constexpr std::size_t kAnswerCount = 6;

// What the kiosk writes to the log for each answer.
inline constexpr std::array<std::string_view, kAnswerCount> kAnswerLabels = {
    "Local", "Facebook", "Instagram", "Internet", "Radio", "Recomendacion"};

// The caption the customer saw on the survey screen, which is how the owner knows each answer.
QString answerCaption(Answer answer);

} // namespace turnero::informe
