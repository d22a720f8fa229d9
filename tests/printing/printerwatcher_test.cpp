// The printer watcher's fresh look: an answer asks for the printer as it is after the tap, and a look
// that was already under way when it asked (it may have seen the queue before it stopped) does not count.

#include "printing/printerwatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using turnero::printing::PrinterCheck;
using turnero::printing::PrinterWatcher;

namespace {

// A look that reports the queue's name as it stands when the look starts, and that can be held at its
// start until the test lets it go.
class HeldLook
{
public:
    PrinterCheck look()
    {
        PrinterCheck check;
        {
            std::unique_lock lock(m_mutex);
            check.queue = m_queue;
            ++m_started;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
        }
        check.answered = true;
        return check;
    }
    void hold(bool held)
    {
        const std::lock_guard lock(m_mutex);
        m_held = held;
        m_changed.notify_all();
    }
    void setQueue(const QString& queue)
    {
        const std::lock_guard lock(m_mutex);
        m_queue = queue;
    }
    bool waitForStarts(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_started >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QString m_queue = QStringLiteral("antes");
    int m_started = 0;
    bool m_held = false;
};

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(PrinterWatcherFreshLook, ALookUnderWayWhenAskedDoesNotCountOnlyTheNextOne)
{
    HeldLook held;
    held.hold(true);
    PrinterWatcher watcher(std::chrono::hours(1), std::chrono::milliseconds(0), [&] { return held.look(); });
    std::uint64_t request = 0;
    // Each result as it arrives: what the look saw, and whether it counts as fresh for the request.
    std::vector<std::pair<QString, bool>> seen;
    watcher.onResult = [&](const PrinterCheck& check) { seen.emplace_back(check.queue, watcher.lookedSince(request)); };

    watcher.setWatching(true);
    ASSERT_TRUE(held.waitForStarts(1)) << "the watcher did not look";
    // The queue changes while that look is under way; the customer taps now.
    held.setQueue(QStringLiteral("después"));
    request = watcher.lookNow();
    held.hold(false);

    ASSERT_TRUE(processEventsUntil([&] { return seen.size() >= 2; }))
        << "no look after the request, although the interval is an hour";
    EXPECT_EQ(seen[0], std::make_pair(QStringLiteral("antes"), false)) << "a look begun before the tap passed for a fresh one";
    EXPECT_EQ(seen[1], std::make_pair(QStringLiteral("después"), true));
    EXPECT_TRUE(watcher.lookedSince(request));
}

TEST(PrinterWatcherFreshLook, AskedWhileNotWatchingItLooksOnceAtOnce)
{
    HeldLook held;
    std::atomic<int> looks{0};
    PrinterWatcher watcher(std::chrono::milliseconds(50), std::chrono::hours(1), [&] {
        ++looks;
        return held.look();
    });
    const std::uint64_t first = watcher.lookNow();
    ASSERT_TRUE(processEventsUntil([&] { return watcher.lookedSince(first); }))
        << "the first delay held back a look that was asked for";
    const std::uint64_t second = watcher.lookNow();
    EXPECT_GT(second, first);
    ASSERT_TRUE(processEventsUntil([&] { return watcher.lookedSince(second); }));
    // Not watching: no look every interval after the ones asked for.
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(looks.load(), 2);
}

} // namespace
