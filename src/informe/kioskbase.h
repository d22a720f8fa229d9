#pragma once

#include "db/connection.h"
#include "kiosks.h"

namespace turnero::informe {

// Reads the kiosks' health from the tables `kioscos` and `fallas` of the queue database, with each
// kiosk's usual hours from its visits of the last four weeks, and marks the kiosks (assessKiosks). A
// database without those tables (made before kiosks sent their health) or an account that may not read
// them is not a failure: the status says so and the rest of the report goes on. Throws a Failure naming
// the data source only when the connection itself fails.
KioskHealth readKioskHealth(const db::Connection& connection);

} // namespace turnero::informe
