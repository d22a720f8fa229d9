#pragma once

#include "statistics.h"

#include <QString>

namespace turnero::informe {

// "40,5": one decimal with the Spanish decimal comma, as a Spanish spreadsheet reads a number. Never called
// with a zero total.
QString percentNumber(std::uint64_t count, std::uint64_t total);
// "40,5 %".
QString percentText(std::uint64_t count, std::uint64_t total);

// However many sites the log or the database holds, each output stays small enough to read and to
// make: the sites with most tickets in full, the next ones a line each, and the rest together in one
// line that says how many they are.
inline constexpr std::size_t kSitesInFull = 10;
inline constexpr std::size_t kSitesListed = 200; // in full or in a line of their own

// The months listed one by one in the text report and on the page, per site and for all: the latest
// ones. A log or a database may hold visits over centuries (one a month is enough); the earlier months
// are added up in one line before them.
inline constexpr std::size_t kMonthsListed = 120;

// One line of "Turnos por mes" and "Respuestas por mes".
struct MonthLine
{
    QString label; // "noviembre de 2018", or "antes de enero de 2016" for the earlier months together
    int month = 0; // yyyymm; 0 for the earlier months together
    std::uint64_t tickets = 0;
    std::array<std::uint64_t, kAnswerCount> answers{};
};
std::vector<MonthLine> monthLines(const Breakdown& breakdown);

// The sites after the first `shown` of summary.sites, together.
struct OtherSites
{
    std::size_t count = 0;
    std::uint64_t total = 0;
    DateKey first = 0;
    DateKey last = 0;
};
OtherSites otherSites(const Summary& summary, std::size_t shown);

// "del 5/11/2018 (lunes) al 2/1/2019 (miércoles)".
QString periodText(DateKey first, DateKey last);

// The report the owner reads on the screen, in Spanish: tickets and period, the answers largest first,
// tickets per month, weekday and hour, the same per site when the log holds several (the first
// kSitesInFull sites; the next ones up to kSitesListed a line each, the rest in one line), and at the end
// the lines that were left out and why. `source` names the log it came from.
QString reportText(const Summary& summary, const QString& source);

} // namespace turnero::informe
