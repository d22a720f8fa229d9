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
