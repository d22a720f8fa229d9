// The whole road of a ticket: a tap on an answer of the real kiosk, the visit log and the counter on
// disk, and the ticket's PDF arriving at a private CUPS queue; or, when the printer cannot take it,
// the printer failure before any answer is taken.

#include "kioskrunner.h"
#include "privatecupsd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <functional>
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

class KioskPrinting : public turnero::test::OnTestDisplay<>
{
protected:
    void SetUp() override
    {
        OnTestDisplay::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(CupsForTests::dir().isEmpty());
        CupsForTests::removeJobFiles();
        ASSERT_EQ(CupsForTests::waitingJobs(), QString());
        // The kiosk reaches only the private cupsd, never the machine's printers.
        QProcessEnvironment& env = kiosk.environment();
        CupsForTests::useIn(env);
        kiosk.folder().write(kCounter, "41\r\n");
    }
    void TearDown() override { CupsForTests::resetQueue(); }

    // The number of the last line of the visit log.
    QString loggedNumber()
    {
        const QList<QByteArray> lines = kiosk.folder().read(kLog).trimmed().split('\n');
        return QString::fromLatin1(lines.last().split(',').first());
    }

    KioskRunner kiosk;
};

TEST_F(KioskPrinting, AnAnswerPrintsOneTicketWithTheLoggedNumber)
{
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    QElapsedTimer sinceTap;
    sinceTap.start();
    kiosk.click(kRadioPixels.center());

    ASSERT_TRUE(waitUntil([] { return !CupsForTests::jobFiles().isEmpty(); }, 20000))
        << "no ticket reached the printer: " << kiosk.standardError().toStdString();
    // The thanks screen stays a second before the ticket is sent.
    EXPECT_GE(sinceTap.elapsed(), 1000);
    ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form1"))) << kiosk.standardError().toStdString();
    EXPECT_TRUE(kiosk.running());
    EXPECT_TRUE(waitUntil([] { return CupsForTests::waitingJobs().isEmpty(); }))
        << CupsForTests::waitingJobs().toStdString();
    ASSERT_EQ(CupsForTests::jobFiles().size(), 1);

    EXPECT_EQ(loggedNumber(), QStringLiteral("42"));
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("42\r\n"));
    const QString ticket = run(QStringLiteral("pdftotext"),
                               {CupsForTests::jobsDir() + QLatin1Char('/') + CupsForTests::jobFiles().first(),
                                QStringLiteral("-")})
                               .output;
    EXPECT_TRUE(ticket.contains(QStringLiteral("Su número es:"))) << ticket.toStdString();
    EXPECT_TRUE(ticket.contains(QLatin1Char('\n') + loggedNumber() + QLatin1Char('\n')))
        << ticket.toStdString();
}

struct Refusal
{
    const char* name;
    std::function<void(KioskRunner&)> arrange;
    const char* printer; // named in the message
};

void PrintTo(const Refusal& refusal, std::ostream* os)
{
    *os << refusal.name;
}

class KioskPrintingRefusal : public KioskPrinting, public testing::WithParamInterface<Refusal>
{
};

// The kiosk watches the printer while the survey shows: a printer that cannot print stops it before a
// customer answers, with no tap, no number used and no line logged.
TEST_P(KioskPrintingRefusal, ShowsThePrinterFailureBeforeAnyAnswer)
{
    GetParam().arrange(kiosk);
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    ASSERT_TRUE(kiosk.waitForErrorBox(10000)) << kiosk.standardError().toStdString();

    EXPECT_FALSE(QFile::exists(kiosk.folder().file(kLog)));
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("41\r\n"));
    EXPECT_EQ(CupsForTests::waitingJobs(), QString());
    EXPECT_TRUE(CupsForTests::jobFiles().isEmpty());

    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit());
    EXPECT_NE(kiosk.exitCode(), 0);
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("Error 482"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("«%1»").arg(QLatin1String(GetParam().printer))))
        << err.toStdString();
}

void cupsTool(const char* program, const char* reason)
{
    mustRun(QLatin1String(program), {QStringLiteral("-r"), QLatin1String(reason), QStringLiteral("tickets")});
}

INSTANTIATE_TEST_SUITE_P(
    Queue, KioskPrintingRefusal,
    testing::Values(Refusal{"stopped", [](KioskRunner&) { cupsTool("cupsdisable", "sin papel"); }, "tickets"},
                    Refusal{"rejecting", [](KioskRunner&) { cupsTool("cupsreject", "mantenimiento"); },
                            "tickets"},
                    Refusal{"no_such_default",
                            [](KioskRunner& k) {
                                k.environment().insert(QStringLiteral("PRINTER"),
                                                       QStringLiteral("mostrador"));
                            },
                            "mostrador"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
