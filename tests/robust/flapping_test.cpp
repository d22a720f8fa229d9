// A printer that keeps stopping and starting while customers answer: the private cupsd's queue "tickets"
// is disabled and enabled again every 0.5 to 3 s while a scripted customer taps through the real kiosk,
// and an operator accepts each failure once the screen takes it, the kiosk being started again after
// each one as its session does. At the end every logged number has exactly one ticket and no ticket
// lacks its line: a failure that came before the answer used no number, one that came after it owed the
// ticket, and the owed ticket came out once.

#include "kioskrunner.h"
#include "privatecupsd.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using turnero::test::CupsForTests;
using turnero::test::kCounter;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::kRadioPixels;
using turnero::test::run;
using turnero::test::waitUntil;

namespace {

constexpr int kFlappingMs = 120 * 1000;

class FlappingQueue : public turnero::test::OnTestDisplay<>
{
protected:
    void SetUp() override
    {
        OnTestDisplay::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(CupsForTests::dir().isEmpty());
        CupsForTests::resetQueue();
        CupsForTests::removeJobFiles();
        CupsForTests::useIn(kiosk.environment());
        kiosk.folder().write(kCounter, "0\r\n");
    }
    void TearDown() override
    {
        stopFlapping();
        CupsForTests::resetQueue();
    }

    void startFlapping()
    {
        m_flapper = std::thread([this] {
            std::mt19937 random(20261213);
            std::uniform_int_distribution<int> wait(500, 3000);
            bool enabled = true;
            while (!m_stop) {
                for (int slept = 0, span = wait(random); slept < span && !m_stop; slept += 50)
                    QThread::msleep(50);
                if (m_stop)
                    break;
                enabled = !enabled;
                run(QLatin1String(enabled ? "cupsenable" : "cupsdisable"), {QStringLiteral("tickets")}, 10000);
                ++m_toggles;
            }
        });
    }
    void stopFlapping()
    {
        m_stop = true;
        if (m_flapper.joinable())
            m_flapper.join();
    }

    // The operator: waits until "Aceptar" takes a tap, accepts, and the session starts the kiosk again.
    void acceptAndRestart()
    {
        kiosk.dismissErrorBox();
        if (!kiosk.waitForExit(30000))
            ADD_FAILURE() << "the kiosk did not end after the failure was accepted";
        ++m_failures;
        kiosk.start();
    }

    KioskRunner kiosk;
    std::thread m_flapper;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_toggles{0};
    int m_failures = 0;
};

TEST_F(FlappingQueue, EveryLoggedNumberGetsExactlyOneTicket)
{
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    startFlapping();

    int taps = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < kFlappingMs && !HasFailure()) {
        if (!kiosk.running()) {
            ADD_FAILURE() << "the kiosk ended on its own: " << kiosk.standardError().toStdString();
            break;
        }
        if (kiosk.waitForErrorBox(0)) {
            acceptAndRestart();
            continue;
        }
        const QString focused = kiosk.focusedWindowName();
        if (focused == QLatin1String("turnero - Form3")) {
            kiosk.click(kRadioPixels.center());
            ++taps;
        } else if (focused == QLatin1String("turnero - Form1") || focused == QLatin1String("turnero - Form2")) {
            kiosk.click(QPoint(640, 400));
        }
        QThread::msleep(300);
    }
    stopFlapping();

    // The printer is fixed for good: the last failure is accepted and the kiosk runs on, printing what is
    // owed, until nothing is left to come out.
    run(QStringLiteral("cupsenable"), {QStringLiteral("tickets")});
    if (kiosk.waitForErrorBox(4000))
        acceptAndRestart();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"), 30000)) << kiosk.standardError().toStdString();
    EXPECT_FALSE(kiosk.waitForErrorBox(3000)) << kiosk.standardError().toStdString();
    EXPECT_TRUE(waitUntil([] { return CupsForTests::waitingJobs().isEmpty(); }, 20000))
        << CupsForTests::waitingJobs().toStdString();
    EXPECT_EQ(kiosk.folder().read(QStringLiteral("pendiente.txt")).trimmed(), QByteArray())
        << "tickets still owed at the end";

    QStringList logged;
    if (kiosk.folder().exists(kLog)) {
        for (const QByteArray& line : kiosk.folder().read(kLog).split('\n')) {
            if (!line.trimmed().isEmpty())
                logged << QString::fromLatin1(line.split(',').first());
        }
    }
    QStringList printed = CupsForTests::printedNumbers();
    std::cout << "flapping queue: " << m_toggles << " changes of the queue, " << taps << " taps, "
              << m_failures << " failures accepted, " << logged.size() << " lines logged, " << printed.size()
              << " tickets printed\n";
    ASSERT_GT(logged.size(), 5) << "too few answers to say anything";
    ASSERT_GT(m_failures, 2) << "the queue's stops never reached the kiosk";
    QStringList sortedLogged = logged;
    std::sort(sortedLogged.begin(), sortedLogged.end());
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(sortedLogged, printed) << "logged: " << logged.join(QLatin1Char(' ')).toStdString()
                                     << "\nprinted: " << CupsForTests::printedNumbers().join(QLatin1Char(' ')).toStdString()
                                     << "\n" << kiosk.standardError().toStdString();
}

} // namespace
