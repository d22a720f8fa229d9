/*
 * Turns the three DLE EOT answer bytes into a PrinterStatus, and that status into the
 * printer-state-reasons keywords, whose four texts are defined here for the header's declarations.
 */
#include "printerstatus.h"

namespace turnero::escpos {

const char* const kReasonMediaLow = "media-low-warning";
const char* const kReasonMediaEmpty = "media-empty-error";
const char* const kReasonCoverOpen = "cover-open-error";
const char* const kReasonOffline = "offline-report";

std::vector<std::string> PrinterStatus::reasons() const
{
    std::vector<std::string> held;
    // Paper end and near end exclude each other, so an empty roll reports only media-empty-error.
    if (paperEnd)
        held.emplace_back(kReasonMediaEmpty);
    else if (paperNearEnd)
        held.emplace_back(kReasonMediaLow);
    if (coverOpen)
        held.emplace_back(kReasonCoverOpen);
    if (offline && !paperEnd && !coverOpen)
        held.emplace_back(kReasonOffline);
    return held;
}

bool isStatusByte(unsigned char byte)
{
    // The mask 0x93 keeps bits 0, 1, 4 and 7: 0x16 masks to 0x12 and passes, while 0x13 masks to
    // 0x13 and is skipped.
    return (byte & 0x93) == 0x12;
}

PrinterStatus decodeStatus(unsigned char printer, unsigned char offlineCause, unsigned char rollPaper)
{
    PrinterStatus status;
    status.offline = (printer & 0x08) != 0;
    status.coverOpen = (offlineCause & 0x04) != 0;
    // Printing stopped for want of paper (DLE EOT 2), or the roll sensor finds none (DLE EOT 4).
    status.paperEnd = (offlineCause & 0x20) != 0 || (rollPaper & 0x60) != 0;
    status.paperNearEnd = (rollPaper & 0x0c) != 0;
    return status;
}

} // namespace turnero::escpos
