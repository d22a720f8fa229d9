// The kiosk as a new user meets it: the real binary, a real X server, clicks at screen pixels.

#include "kioskrunner.h"
#include "privatecupsd.h"

#include <QRect>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using turnero::test::kCounter;
using turnero::test::kExitPixels;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::kRadioPixels;
using turnero::test::kSurveyAnswers;
using turnero::test::SurveyAnswer;

namespace {

// The tests stop before the print or expect its failure; the printer is watched all the same, on the
// private cupsd.
class KioskE2E : public turnero::test::OnTestDisplay<>
{
protected:
    // Each test writes the kiosk's folder before start().
    KioskRunner kiosk;
};

TEST_F(KioskE2E, StartsOnTheSurveyAloneAndTheLogoEndsIt)
{
    // The counter file's lines end in CR LF, as the kiosk writes them.
    kiosk.folder().write(kCounter, "41\r\n");
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    // At start only the survey screen shows, and it has the focus.
    EXPECT_EQ(kiosk.visibleScreens(), QStringList{QStringLiteral("Form3")});
    EXPECT_EQ(kiosk.focusedWindowName(), QStringLiteral("turnero - Form3"));

    // Taps between the answers change nothing.
    kiosk.click({450, 410});
    kiosk.click({640, 60});
    // A click on the exit area ends the kiosk with code 0.
    kiosk.click(kExitPixels.center());
    ASSERT_TRUE(kiosk.waitForExit());
    EXPECT_EQ(kiosk.exitCode(), 0) << kiosk.standardError().toStdString();
    // An unchanged counter and no log file show that the stray taps took no answer.
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("41\r\n"));
    EXPECT_FALSE(kiosk.folder().exists(kLog));
}

TEST_F(KioskE2E, BadCounterFileShowsTheErrorBeforeAnyScreen)
{
    struct Case
    {
        const char* name;
        const char* content; // nullptr: no file
        const char* expected;
    };
    // Each case pairs a counter file, or none, with the error text expected on standard error.
    const Case cases[] = {{"missing", nullptr, "Error 53"},
                          {"not a number", "abc\r\n", "Error 13"},
                          {"empty", "", "Error 62"},
                          {"too large", "40000\r\n", "Error 6"}};
    for (const Case& c : cases) {
        // A fresh runner per case gives each its own folder; the fixture's kiosk is not used here.
        KioskRunner run;
        if (c.content)
            run.folder().write(kCounter, c.content);
        run.start();
        ASSERT_TRUE(run.waitForErrorBox()) << c.name;
        EXPECT_TRUE(run.visibleScreens().isEmpty()) << c.name;
        // Checked before dismissing: the kiosk waits on the box instead of exiting on its own.
        EXPECT_TRUE(run.running()) << "the message stays until the operator dismisses it";
        run.dismissErrorBox();
        ASSERT_TRUE(run.waitForExit()) << c.name;
        EXPECT_EQ(run.exitCode(), 1) << c.name;
        const QString err = run.standardError();
        EXPECT_TRUE(err.contains(QLatin1String(c.expected))) << c.name << ": " << err.toStdString();
        // Every message must also name the file "numero.txt".
        EXPECT_TRUE(err.contains(QStringLiteral("numero.txt"))) << err.toStdString();
    }
}

// A queue that looks ready but refuses every job: the kiosk takes the answer, then its ticket fails,
// which is enough to see what an answer records without a printer.
QString userName()
{
    // The entry of the effective user; without one the name falls back to "root".
    const passwd* user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("root");
}

class RefusingQueue
{
public:
    // The queue exists for the object's scope: the constructor adds "rechazo" and the destructor
    // deletes it.
    RefusingQueue()
    {
        // -E enables the queue and lets it accept jobs, so it looks ready, while "-u deny:"
        // refuses every job sent by this user, who also runs the kiosk.
        const auto ran = turnero::test::run(
            QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), QStringLiteral("rechazo"), QStringLiteral("-E"), QStringLiteral("-v"),
             QStringLiteral("capture:") + m_dir.path(), QStringLiteral("-m"), QStringLiteral("raw"),
             QStringLiteral("-u"), QStringLiteral("deny:") + userName()});
        // Ready only if lpadmin finished and exited 0; its output explains a failed assertion.
        m_ready = ran.finished && ran.exitCode == 0;
        m_output = ran.output;
    }
    ~RefusingQueue()
    {
        // Runs whether or not creation succeeded; its result is ignored.
        turnero::test::run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), QStringLiteral("rechazo")});
    }
    void useIn(QProcessEnvironment& environment) const
    {
        turnero::test::CupsForTests::useIn(environment, QStringLiteral("rechazo"));
    }
    bool ready() const { return m_ready; }
    const QString& output() const { return m_output; }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
    QString m_output;
};

TEST_F(KioskE2E, EachAnswerLogsItsLabelAndTheNextNumber)
{
    const RefusingQueue queue;
    ASSERT_TRUE(queue.ready()) << queue.output().toStdString();
    // The fixture's kiosk is never started here; its environment only holds the settings each run
    // copies.
    queue.useIn(kiosk.environment());
    int number = 97;
    QByteArray expectedLog;
    for (const SurveyAnswer& a : kSurveyAnswers) {
        KioskRunner run;
        // Each answer gets a fresh runner, and so a fresh folder whose log holds just this
        // answer's line.
        run.environment() = kiosk.environment();
        run.folder().write(kCounter, QByteArray::number(number) + "\r\n");
        run.start();
        ASSERT_TRUE(run.waitForScreen(QStringLiteral("Form3"))) << run.standardError().toStdString();
        run.click(a.pixels.center());
        ASSERT_TRUE(run.waitForErrorBox()) << a.label << run.standardError().toStdString();
        // The counter wraps after 99: starting from 97, the answers issue 98, then 99, then 1.
        const int issued = number == 99 ? 1 : number + 1;
        const QByteArray log = run.folder().read(kLog);
        EXPECT_TRUE(log.startsWith(QByteArray::number(issued) + ",")) << log.toStdString();
        EXPECT_TRUE(log.endsWith(QByteArray(",") + a.label + ",Zorodu\r\n")) << log.toStdString();
        EXPECT_EQ(log.count('\n'), 1);
        // The counter advances even though the ticket fails afterwards.
        EXPECT_EQ(run.folder().read(kCounter), QByteArray::number(issued) + "\r\n");
        run.dismissErrorBox();
        ASSERT_TRUE(run.waitForExit());
        EXPECT_NE(run.exitCode(), 0);
        // The next answer starts from the number this one issued.
        number = issued;
        expectedLog += log;
    }
}

TEST_F(KioskE2E, FastDoubleClickIssuesOneNumber)
{
    const RefusingQueue queue;
    ASSERT_TRUE(queue.ready()) << queue.output().toStdString();
    queue.useIn(kiosk.environment());
    kiosk.folder().write(kCounter, "10\r\n");
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3")));
    // Both clicks land on the same answer before the kiosk can react to the first.
    kiosk.doubleClick(kRadioPixels.center());
    ASSERT_TRUE(kiosk.waitForErrorBox()) << kiosk.standardError().toStdString();
    // Counter 10 becomes 11 and the log gets one line, so the second click issued nothing.
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("11\r\n"));
    EXPECT_EQ(kiosk.folder().read(kLog).count('\n'), 1);
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit());
}

} // namespace
