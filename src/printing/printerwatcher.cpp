/*
 * Runs the look on a worker thread that setWatching(true) or lookNow() starts once, and hands each
 * result back to the owner's thread. The loop's flags and request count live under m_mutex and are
 * signalled through m_wake. The look itself runs unlocked, so callers never wait on it. Each
 * result goes by a queued call to deliver(), which keeps it for last() and lookedSince() and then
 * calls onResult.
 */
#include "printerwatcher.h"

#include <QMetaObject>

namespace turnero::printing {

PrinterWatcher::PrinterWatcher(std::chrono::milliseconds interval, std::chrono::milliseconds firstDelay,
                               Look look, std::function<void()> interruptLook)
    : m_interval(interval), m_firstDelay(firstDelay), m_look(std::move(look)),
      m_interruptLook(std::move(interruptLook))
{
}

PrinterWatcher::~PrinterWatcher()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    // The look runs unlocked, so only this call can cut it short; without it the join below waits
    // for the look's own deadline.
    if (m_interruptLook)
        m_interruptLook();
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PrinterWatcher::setWatching(bool watching)
{
    {
        const std::lock_guard lock(m_mutex);
        m_watching = watching;
        m_lookNow = watching;
    }
    // The thread is started once; turning watching off leaves it asleep on m_wake rather than
    // ending it.
    if (watching && !m_thread.joinable())
        m_thread = std::thread([this] { loop(); });
    m_wake.notify_all();
}

std::uint64_t PrinterWatcher::lookNow()
{
    std::uint64_t request = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_hurry = true;
        m_lookNow = true;
        // Numbers start at 1, so lookedSince(0) holds after any result has come back.
        request = ++m_requests;
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] { loop(); });
    m_wake.notify_all();
    return request;
}

void PrinterWatcher::loop()
{
    std::unique_lock lock(m_mutex);
    // A lookNow() during the first delay sets m_hurry and ends this wait early; setWatching(true)
    // alone does not.
    m_wake.wait_for(lock, m_firstDelay, [this] { return m_stop || m_hurry; });
    if (m_stop)
        return;
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || ((m_watching || m_hurry) && m_lookNow); });
        if (m_stop)
            return;
        m_lookNow = false;
        m_hurry = false;
        // Every request made so far is answered by this look, which starts after them.
        const std::uint64_t afterRequest = m_requests;
        lock.unlock();
        const PrinterCheck check = m_look();
        lock.lock();
        // The destructor may have run during the look; then no delivery is queued.
        if (m_stop)
            return;
        // Queued to the owner's thread; dropped if the watcher is gone by then.
        QMetaObject::invokeMethod(
            this, [this, check, afterRequest] { deliver(check, afterRequest); }, Qt::QueuedConnection);
        // The next look after the interval, unless told to look sooner or to stop.
        m_wake.wait_for(lock, m_interval, [this] { return m_stop || m_lookNow; });
        // Not watching, a lookNow() that came during the wait keeps m_lookNow and m_hurry set, so
        // the next wait passes at once.
        if (m_watching)
            m_lookNow = true;
    }
}

void PrinterWatcher::deliver(const PrinterCheck& check, std::uint64_t afterRequest)
{
    // Written only here, on the owner's thread, so these two need no mutex.
    m_last = check;
    m_lastAfterRequest = afterRequest;
    if (onResult)
        onResult(check);
}

} // namespace turnero::printing
