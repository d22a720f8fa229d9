#pragma once

#include "statistics.h"

#include <QString>

namespace turnero::informe {

// "40,5": one decimal with the Spanish decimal comma, as a Spanish spreadsheet reads a number. Never called
// with a zero total.
QString percentNumber(std::uint64_t count, std::uint64_t total);
// "40,5 %".
QString percentText(std::uint64_t count, std::uint64_t total);

// The report the owner reads on the screen, in Spanish: tickets and period, the answers largest first,
// tickets per month, weekday and hour, the same per site when the log holds several, and at the end the
// lines that were left out and why. `source` names the log it came from.
QString reportText(const Summary& summary, const QString& source);

} // namespace turnero::informe
