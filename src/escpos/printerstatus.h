#pragma once

// What an ESC/POS printer says of itself: the filter sends the real-time status queries DLE EOT 1
// (printer), 2 (offline cause) and 4 (roll paper sensor) down the job's stream, reads one status byte
// for each from CUPS's back channel, and turns the three bytes into the standard printer-state-reasons
// keywords that CUPS shows on the queue (`lpstat -l -p`) and the kiosk reads.

#include <chrono>
#include <string>
#include <vector>

namespace turnero::escpos {

// The queries, in the order they are asked.
constexpr unsigned char kStatusQueries[] = {1, 2, 4};

// How long the printer may take to answer: the first query also waits for the backend to open the
// device; a whole check is bounded by the sum (2 s).
constexpr std::chrono::milliseconds kFirstAnswerWait{1000};
constexpr std::chrono::milliseconds kNextAnswerWait{500};
// Between two checks of a printer that cannot print while a job waits for it.
constexpr std::chrono::milliseconds kHeldJobRecheck{3000};

// The printer-state-reasons keywords that this filter sets and clears; others are CUPS's own.
extern const char* const kReasonMediaLow;
extern const char* const kReasonMediaEmpty;
extern const char* const kReasonCoverOpen;
extern const char* const kReasonOffline;

struct PrinterStatus
{
    bool paperNearEnd = false;
    bool paperEnd = false;
    bool coverOpen = false;
    bool offline = false; // not printing, whatever the cause

    // Whether a job sent now would be printed.
    bool canPrint() const { return !offline && !paperEnd && !coverOpen; }
    // The keywords that hold now, among the four above. Offline is reported on its own only when no
    // other keyword explains it, so that the operator sees the cause (no paper, cover open).
    std::vector<std::string> reasons() const;
};

// Whether `byte` is an answer to a DLE EOT query at all: every status byte has bits 1 and 4 set and
// bits 0 and 7 clear, which tells it from stray bytes on the channel.
bool isStatusByte(unsigned char byte);

// The status from the answers to DLE EOT 1, 2 and 4, each already checked with isStatusByte.
PrinterStatus decodeStatus(unsigned char printer, unsigned char offlineCause, unsigned char rollPaper);

} // namespace turnero::escpos
