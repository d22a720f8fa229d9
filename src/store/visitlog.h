#pragma once

#include "common/clock.h"
#include "counterfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace turnero::store {

inline constexpr char kVisitLogFileName[] = "datos.txt";
inline constexpr char kSiteLabel[] = "Zorodu";

// One record of the visit log: "37,5/11/2018,9:05,Radio,Zorodu" followed by CR LF. Date and time come
// from the same clock reading and always use "/" and ":", whatever the machine's locale.
QByteArray visitRecord(Numero number, const QDateTime& when, const QString& label);

// Appends one record to "datos.txt" in `folder`, creating the file when missing. A last line without
// its line end gets one first, so records never run together. The record is on disk when this returns;
// a failed write leaves the file as it was.
void appendVisit(const QString& folder, const Clock& clock, Numero number, const QString& label);

} // namespace turnero::store
