#pragma once

#include "db/connection.h"
#include "statistics.h"

#include <QByteArray>
#include <memory>

namespace turnero::informe {

// The owner's connection for the report: the account of TURNERO_DB_USUARIO (the read-only one that
// turnero_alta_dueno makes), else the shared "tarvinel", with the password of TURNERO_DB_PWD; every
// connect and every answer bounded by a few seconds. Throws a Failure naming the data source.
std::shared_ptr<db::Connection> connectReport();

// Feeds `statistics` from the table `visitas` of the queue database, every kiosk and site together. The
// server does the counting: per site and day, per site and hour, per site, month and answer; so what
// crosses the network grows with the days of the period, not with the tickets. `from` and `to` (0:
// open) bound the days; a non-empty `site` keeps only that site. Throws a Failure naming the data source.
void readDatabase(Statistics& statistics, const db::Connection& connection, DateKey from, DateKey to,
                  const QByteArray& site);

} // namespace turnero::informe
