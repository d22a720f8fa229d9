#pragma once

#include "cupsqueue.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace turnero::printing {

// Whether what keeps the queue from printing is only what the printer itself reported through turnero's
// filter (paper end, cover open, offline): a queue that is running and accepting jobs, with no other
// -error reason. Those reasons stay on the idle queue after the job that found them, and only another
// job makes the filter ask the printer again.
bool blockedOnlyByPrinterReport(const QueueState& state);

// Whether the queue's driver (its printer-make-and-model, from the PPD) is turnero's own, whose filter
// prints nothing for a blank page but still asks the printer its state.
bool isTurneroDriver(const QString& makeAndModel);

// A PDF of one empty page.
const QByteArray& blankPagePdf();

// The job title of a probe, as the operator sees it in `lpstat -o`.
inline constexpr char kProbeTitle[] = "turnero: estado de la impresora";

// A look at the default printer that does not trust a printer's reason left by an earlier job: when the
// queue is idle, runs turnero's driver and is blocked only by what the printer reported, one blank page
// goes to it (printing nothing, as the filter prints no blank page, but asking the printer again), and
// the queue is looked at again once that job has ended; that second look is the answer. Without it,
// paper loaded after the job that ran out would never be seen: the kiosk sends no ticket while the
// queue says there is no paper. A printer that can print costs nothing more than the plain look.
//
// Meant for the printer watcher's thread: every exchange with CUPS has its own deadline, and the wait
// for the probe's job is bounded and ends early on interrupt(). Never throws.
class PrinterProbe final
{
public:
    using Look = std::function<PrinterCheck()>;
    using Log = std::function<void(const QString&)>;

    // `spacing`: at most one probe in that time; `wait`: how long the probe's job may take.
    explicit PrinterProbe(Log log, std::chrono::milliseconds spacing = std::chrono::seconds(15),
                          std::chrono::milliseconds wait = std::chrono::seconds(8),
                          Look look = checkDefaultPrinter);
    Q_DISABLE_COPY_MOVE(PrinterProbe)

    PrinterCheck look();

    // The longest a probe can keep look() busy beyond the plain look.
    std::chrono::milliseconds longestProbe() const;

    // Makes a look in progress stop waiting for its probe's job; safe from any thread.
    void interrupt() { m_interrupted = true; }

private:
    // Sends the probe to `queueName` if it is the default queue, on turnero's driver, with no job of
    // its own; true if one went.
    bool probe(const PrinterCheck& check);
    void waitForJob(const CupsQueue& queue, int jobId);

    const Log m_log;
    const std::chrono::milliseconds m_spacing;
    const std::chrono::milliseconds m_wait;
    const Look m_look;
    std::optional<std::chrono::steady_clock::time_point> m_lastProbe;
    QString m_notOursLogged;
    std::atomic<bool> m_interrupted{false};
};

} // namespace turnero::printing
