#pragma once

// The report reads the visit log that the kiosk writes ("datos.txt"): one line per ticket, number, date,
// time, answer label and site label. Bytes flow from LogReader (large read() buffers, lines cut in place)
// through record::parseLine (one line into a Visit, or the reason it is not one) into Statistics (counters per
// site, per day, per hour and per answer), whose Summary feeds the Spanish text report, the CSV file and
// the chart. Nothing here writes to the log: the kiosk owns it.

#include "record/record.h"

#include <QString>

namespace turnero::informe {

// The record's vocabulary (answers, dates, the line parser) is the report's too.
using namespace turnero::record;

// The caption the customer saw on the survey screen, which is how the owner knows each answer.
QString answerCaption(Answer answer);
// A short form of the caption for a column heading: "Puerta", "Recomend.".
QString answerShortCaption(Answer answer);

} // namespace turnero::informe
