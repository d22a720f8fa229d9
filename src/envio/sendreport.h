#pragma once

#include "record/record.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace turnero::envio {

struct BadLine
{
    std::uint64_t number = 0;
    record::LineError error = record::LineError::None;
};

struct SendReport
{
    std::uint64_t lines = 0;        // complete lines in the log
    std::uint64_t alreadySent = 0;  // lines the table already covered before this run
    std::uint64_t sent = 0;         // rows inserted by this run
    std::uint64_t badLineCount = 0; // malformed lines after the ones already covered
    std::vector<BadLine> badLines;  // the first few
    bool unfinishedLine = false;    // the log ends in a line without its line end, left for later
    bool unchanged = false;         // the log is as the last check saw it: not read again
    bool digestKept = true;         // false: the shared account cannot keep the digest (old database)
    bool summaryFolded = true;      // false: the account may not fold its rows into the summary
};

// The summary printed after a run, in Spanish.
QString reportText(const SendReport& report, const QString& path, const QByteArray& kiosk);

} // namespace turnero::envio
