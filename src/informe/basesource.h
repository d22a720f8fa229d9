#pragma once

#include "db/connection.h"
#include "statistics.h"

#include <QByteArray>

namespace turnero::informe {

// Feeds `statistics` from the table `visitas` of the queue database, every kiosk and site together. The
// server does the counting: per site and day, per site and hour, per site, month and answer; so what
// crosses the network grows with the days of the period, not with the tickets. `from` and `to` (0:
// open) bound the days; a non-empty `site` keeps only that site. Throws a Failure naming the data source.
void readDatabase(Statistics& statistics, const db::Connection& connection, DateKey from, DateKey to,
                  const QByteArray& site);

} // namespace turnero::informe
