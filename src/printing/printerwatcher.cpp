#include "printerwatcher.h"

#include <QMetaObject>

namespace turnero::printing {

PrinterWatcher::PrinterWatcher(std::chrono::milliseconds interval, std::chrono::milliseconds firstDelay,
                               Look look)
    : m_interval(interval), m_firstDelay(firstDelay), m_look(std::move(look))
{
}

PrinterWatcher::~PrinterWatcher()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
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
    if (watching && !m_thread.joinable())
        m_thread = std::thread([this] { loop(); });
    m_wake.notify_all();
}

void PrinterWatcher::loop()
{
    std::unique_lock lock(m_mutex);
    if (m_wake.wait_for(lock, m_firstDelay, [this] { return m_stop; }))
        return;
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || (m_watching && m_lookNow); });
        if (m_stop)
            return;
        m_lookNow = false;
        lock.unlock();
        const PrinterCheck check = m_look();
        lock.lock();
        if (m_stop)
            return;
        // Queued to the owner's thread; dropped if the watcher is gone by then.
        QMetaObject::invokeMethod(
            this, [this, check] { deliver(check); }, Qt::QueuedConnection);
        // The next look after the interval, unless told to look sooner or to stop.
        m_wake.wait_for(lock, m_interval, [this] { return m_stop || m_lookNow; });
        if (m_watching)
            m_lookNow = true;
    }
}

void PrinterWatcher::deliver(const PrinterCheck& check)
{
    m_last = check;
    if (onResult)
        onResult(check);
}

} // namespace turnero::printing
