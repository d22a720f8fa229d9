#pragma once

#include "common/clock.h"
#include "counterfile.h"
#include "record/record.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace turnero::store {

using record::kVisitLogFileName;

// One record of the visit log (record::formatRecord): date and time come from the same clock reading and
// always use "/" and ":", whatever the machine's locale; the site is siteLabel()'s.
QByteArray visitRecord(Numero number, const QDateTime& when, record::Answer answer);

// Appends one record to "datos.txt" in `folder`, creating the file when missing. A last line without
// its line end gets one first, so records never run together. The record is on disk when this returns;
// a failed write leaves the file as it was.
void appendVisit(const QString& folder, const Clock& clock, Numero number, record::Answer answer);

} // namespace turnero::store
