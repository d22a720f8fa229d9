// A number is never lost between the counter and the printer. The real kiosk against the private cupsd's
// raw queue "tickets": a queue that stops just before a tap gives the failure before any number is used,
// however recent the watcher's last look; one that stops while the thanks screen pauses leaves the number
// owed, named on the failure screen, and its ticket comes out once, when the printer is back and the
// operator taps Aceptar (or at the next start).

#include "kioskrunner.h"
#include "privatecupsd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using turnero::test::CupsForTests;
using turnero::test::kCounter;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::kRadioPixels;
using turnero::test::mustRun;
using turnero::test::run;
using turnero::test::waitUntil;

namespace {

const QString kPending = QStringLiteral("pendiente.txt");

class OwedTicket : public turnero::test::OnTestDisplay<>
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
        kiosk.folder().write(kCounter, "41\r\n");
    }
    void TearDown() override { CupsForTests::resetQueue(); }

    void startOnSurvey()
    {
        kiosk.start();
        ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    }

    KioskRunner kiosk;
};

TEST_F(OwedTicket, AQueueStoppedJustBeforeTheTapUsesNoNumberHoweverRecentTheLastLook)
{
    startOnSurvey();
    // The watcher has looked and found the queue ready; it looks again only every 3 s.
    QThread::msleep(1500);
    ASSERT_FALSE(kiosk.waitForErrorBox(0));
    mustRun(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("en pausa"), QStringLiteral("tickets")});
    kiosk.click(kRadioPixels.center());

    ASSERT_TRUE(kiosk.waitForErrorBox(10000)) << kiosk.standardError().toStdString();
    EXPECT_FALSE(kiosk.folder().exists(kLog)) << kiosk.folder().read(kLog).constData();
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("41\r\n"));
    EXPECT_FALSE(kiosk.folder().exists(kPending));
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit());
    EXPECT_TRUE(kiosk.standardError().contains(QStringLiteral("está detenida"))) << kiosk.standardError().toStdString();
    EXPECT_FALSE(kiosk.standardError().contains(QStringLiteral("No se imprimió")));
    EXPECT_TRUE(CupsForTests::jobFiles().isEmpty());
}

TEST_F(OwedTicket, AQueueStoppedDuringThePauseOwesTheNumberAndPrintsItOnceAtTheOperatorsOk)
{
    startOnSurvey();
    kiosk.click(kRadioPixels.center());
    // The line is written after the fresh look and a second before the ticket goes: stop the queue then.
    ASSERT_TRUE(waitUntil([&] { return kiosk.folder().exists(kLog); }, 10000, 5))
        << kiosk.standardError().toStdString();
    mustRun(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("sin papel"), QStringLiteral("tickets")});

    ASSERT_TRUE(kiosk.waitForErrorBox(15000)) << kiosk.standardError().toStdString();
    EXPECT_EQ(kiosk.folder().read(kPending), QByteArray("42\r\n"));
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("42\r\n"));
    EXPECT_TRUE(CupsForTests::jobFiles().isEmpty()) << "a ticket came out of a stopped queue";
    EXPECT_TRUE(waitUntil([] { return CupsForTests::waitingJobs().isEmpty(); }))
        << "a job was left waiting on the stopped queue: " << CupsForTests::waitingJobs().toStdString();

    // The operator loads paper, starts the queue and accepts: the customer's ticket comes out.
    mustRun(QStringLiteral("cupsenable"), {QStringLiteral("tickets")});
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit(20000));
    const QString log = kiosk.standardError();
    EXPECT_TRUE(log.contains(QStringLiteral("No se imprimió el ticket número 42. La impresora «tickets»")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("se imprimió el ticket pendiente número 42"))) << log.toStdString();
    ASSERT_TRUE(waitUntil([] { return !CupsForTests::jobFiles().isEmpty(); }, 20000)) << log.toStdString();
    EXPECT_EQ(CupsForTests::printedNumbers(), QStringList{QStringLiteral("42")});
    EXPECT_EQ(kiosk.folder().read(kPending), QByteArray());

    // The next start owes nothing and prints nothing.
    startOnSurvey();
    QThread::msleep(2000);
    EXPECT_EQ(CupsForTests::printedNumbers(), QStringList{QStringLiteral("42")}) << kiosk.standardError().toStdString();
    const QList<QByteArray> lines = kiosk.folder().read(kLog).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith("42,")) << lines.first().constData();
}

TEST_F(OwedTicket, TicketsOwedFromBeforeAPowerCutComeOutAtStartBeforeTheSurvey)
{
    kiosk.folder().write(kPending, "40\r\n41\r\n");
    startOnSurvey();
    ASSERT_TRUE(waitUntil([] { return CupsForTests::jobFiles().size() >= 2; }, 20000))
        << kiosk.standardError().toStdString();
    EXPECT_EQ(CupsForTests::printedNumbers(), (QStringList{QStringLiteral("40"), QStringLiteral("41")}));
    EXPECT_EQ(kiosk.folder().read(kPending), QByteArray());
    EXPECT_FALSE(kiosk.waitForErrorBox(1000)) << kiosk.standardError().toStdString();
    EXPECT_TRUE(kiosk.running());
}

TEST_F(OwedTicket, APrinterStillStoppedAtStartShowsTheOwedNumberAndKeepsIt)
{
    kiosk.folder().write(kPending, "17\r\n");
    mustRun(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("sin papel"), QStringLiteral("tickets")});
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForErrorBox(15000)) << kiosk.standardError().toStdString();
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit(20000));
    EXPECT_TRUE(kiosk.standardError().contains(QStringLiteral("No se imprimió el ticket número 17")))
        << kiosk.standardError().toStdString();
    EXPECT_EQ(kiosk.folder().read(kPending), QByteArray("17\r\n"));
    EXPECT_TRUE(CupsForTests::jobFiles().isEmpty());
    EXPECT_FALSE(kiosk.folder().exists(kLog));
}

} // namespace
