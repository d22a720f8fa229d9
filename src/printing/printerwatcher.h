#pragma once

#include "cupsqueue.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace turnero::printing {

// Looks at the default printer every few seconds while it is told to watch, on a thread of its own so
// that a slow CUPS never stalls the screens: each look is one checkDefaultPrinter(), bounded by its own
// deadline. Each result comes back on the thread that owns the watcher, through `onResult`, and stays
// available as last(). Not watching costs nothing: the thread sleeps until it is told to watch again.
class PrinterWatcher final : public QObject
{
    Q_OBJECT
public:
    using Look = std::function<PrinterCheck()>;

    // `firstDelay` holds the first look back after the thread starts, so that it does not compete with
    // the kiosk's start-up. `interruptLook`, if given, makes a look in progress end early when the
    // watcher goes, for a look that waits for more than CUPS's answers (a probe's job).
    explicit PrinterWatcher(std::chrono::milliseconds interval = std::chrono::seconds(3),
                            std::chrono::milliseconds firstDelay = std::chrono::milliseconds(400),
                            Look look = checkDefaultPrinter, std::function<void()> interruptLook = {});
    // Waits for a look in progress, which ends within its deadline.
    ~PrinterWatcher() override;
    Q_DISABLE_COPY_MOVE(PrinterWatcher)

    // Watching: a look at once (after the first delay) and then every interval. Not watching: no new
    // look starts.
    void setWatching(bool watching);

    // One look that starts after this call, as soon as possible, watching or not, without the first
    // delay: for an answer that must see the printer as it is now, not as it was a few seconds ago.
    // Returns the request's number for lookedSince().
    std::uint64_t lookNow();

    // Whether the last result comes from a look that started after request `request` of lookNow().
    bool lookedSince(std::uint64_t request) const { return m_last && m_lastAfterRequest >= request; }

    // The last look's result, if any has come back yet.
    const std::optional<PrinterCheck>& last() const { return m_last; }

    std::function<void(const PrinterCheck&)> onResult;

private:
    void loop();
    void deliver(const PrinterCheck& check, std::uint64_t afterRequest);

    const std::chrono::milliseconds m_interval;
    const std::chrono::milliseconds m_firstDelay;
    const Look m_look;
    const std::function<void()> m_interruptLook;
    std::optional<PrinterCheck> m_last;
    std::uint64_t m_lastAfterRequest = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_watching = false;
    bool m_lookNow = false;
    bool m_hurry = false; // a look is wanted at once, watching or not
    bool m_stop = false;
    std::uint64_t m_requests = 0; // lookNow() calls so far
    std::thread m_thread;
};

} // namespace turnero::printing
