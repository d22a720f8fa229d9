#pragma once

// The filter's two ends towards the printer: the job's stream, which the backend copies to the
// device, and CUPS's back channel (descriptor 3 of a filter), on which the backend passes on what the
// device sends back. Status queries go down the first and their answers come up the second.

#include "printerstatus.h"

#include <csignal>
#include <optional>

namespace turnero::escpos {

class PrinterLink final
{
public:
    // Queries are written to `out`; `stop` is set (from a signal handler) when CUPS cancels the job,
    // and ends any wait at once.
    PrinterLink(int out, const volatile std::sig_atomic_t& stop);

    // Whether there is a back channel at all: cupsd gives a filter a pipe when the backend can send
    // data back; run by hand or by cupsfilter there is none, and no query is ever written.
    bool hasBackChannel() const { return m_backChannel; }

    // The printer's status, or empty if it did not answer every query within its bound (a printer or
    // backend without a back channel never does), if the channel closed, or if the job was cancelled.
    std::optional<PrinterStatus> ask();

    // Waits `wait`, or less if the job is cancelled.
    void pause(std::chrono::milliseconds wait) const;

private:
    // One status byte read within `wait`, skipping bytes that are no status.
    std::optional<unsigned char> readAnswer(std::chrono::milliseconds wait);
    void drain();

    int m_out;
    const volatile std::sig_atomic_t& m_stop;
    bool m_backChannel = false;
};

} // namespace turnero::escpos
