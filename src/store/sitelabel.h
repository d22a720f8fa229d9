#pragma once

#include <QByteArray>

namespace turnero::store {

// The site label this kiosk writes in every visit: TURNERO_LOCAL, or "Zorodu" when it is unset or empty.
// A label the report would refuse (record::isValidSiteLabel) is a failure naming the setting: read once
// at the kiosk's start, it keeps a wrong label out of the log.
QByteArray siteLabel();

} // namespace turnero::store
