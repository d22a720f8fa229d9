// The screens and the answer sequence in process, on Qt's offscreen platform: taps are synthesised
// mouse clicks, or touches through Qt's touch test support, at the pixels a customer would touch.

#include "screens/form1.h"
#include "screens/form2.h"
#include "screens/form3.h"
#include "screens/form4.h"
#include "screens/screens.h"
#include "testfolder.h"
#include "ui/dispatcher.h"
#include "ui/fit.h"
#include "ui/twips.h"

#include <QApplication>
#include <QBackingStore>
#include <QFile>
#include <QPainter>
#include <QPointingDevice>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace turnero;
using turnero::test::FixedClock;
using turnero::test::kCounter;
using turnero::test::kLog;
using turnero::test::TestFolder;

namespace {

// Converts a rectangle given in twips to pixels with ui::twipsToPixels and returns its centre, the
// spot a customer would aim at. answer(), the touch tests and the edge test all find their taps
// this way.
QPoint centreOf(const QRect& twips)
{
    return ui::twipsToPixels(twips).center();
}

// Each test gets its own TestFolder holding copies of the pictures, plus a fixed clock and
// recorders for every service Screens calls. Failures and end statuses sent to the dispatcher are
// stored in fields rather than ending the test, so tests can assert on them afterwards.
class ScreensTest : public testing::Test
{
protected:
    ScreensTest()
    {
        // Copies the four screen pictures and the logo into the folder. Tests that need a missing
        // or broken picture remove or overwrite a copy before calling start().
        for (const char* picture : {"form1.jpg", "form2.jpg", "form3.jpg", "form4.jpg", "logo.jpg"})
            QFile::copy(QStringLiteral(TURNERO_ASSETS_DIR "/") + QLatin1String(picture),
                        folder.file(QLatin1String(picture)));
    }

    // Builds the screens over the program folder; `numero.txt` must be written before.
    screens::Screens& start()
    {
        screens::Services services;
        services.programFolder = folder.path();
        services.dataFolder = folder.path();
        services.clock = &clock;
        // Records the requested milliseconds instead of waiting, so tests run without delay and
        // can check how long each pause was.
        services.pause = [this](int ms) { pauses.push_back(ms); };
        // Checks three things while printing: the thanks screen is already up, the logo is 834 by
        // 834, and beforeSending makes exactly one pause. Only then is the number recorded as
        // printed.
        services.printTicket = [this](const QString& number, const QImage& logo,
                                      const std::function<void()>& beforeSending) {
            EXPECT_TRUE(kiosk->exists4() && kiosk->form4().isVisible()) << "the thanks screen must be up";
            EXPECT_EQ(logo.size(), QSize(834, 834));
            // The ticket is made first; it is sent only after the rest of the pause.
            const std::size_t before = pauses.size();
            beforeSending();
            EXPECT_EQ(pauses.size(), before + 1) << "no pause before sending";
            printed.push_back(number);
        };
        // One entry is added each time Screens reports the survey coming to or leaving the front.
        // The printer test expects true, false, true across one answer and the return to the
        // survey.
        services.surveyInFront = [this](bool inFront) { surveyFront.push_back(inFront); };
        // Throws the stored Failure once a test sets printerProblem, so the next answer fails as
        // it would with a printer that cannot print.
        services.requirePrinter = [this] {
            if (printerProblem)
                throw *printerProblem;
        };
        // kiosk exists only from here on, so every test calls start() before touching kiosk or its
        // forms.
        kiosk = std::make_unique<screens::Screens>(dispatcher, services);
        // Runs kiosk->start() through the dispatcher, whose handlers fill failure and endStatus.
        // The bad-counter test shows that start() still returns the Screens object when the start
        // fails.
        dispatcher.run([this] { kiosk->start(); });
        settle();
        return *kiosk;
    }

    // Processes events for 20 ms so that queued screen changes, paints and file writes finish
    // before the test checks them.
    static void settle() { QTest::qWait(20); }

    void tap(QWidget& screen, const QPoint& pixel)
    {
        // Clicks the child widget under the pixel, or the screen itself if there is none. The
        // position is mapped into the target's own coordinates so the click lands on the same
        // display pixel.
        QWidget* target = screen.childAt(pixel);
        if (!target)
            target = &screen;
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&screen, pixel));
        settle();
    }

    // Taps the centre of every kAnswers entry whose area name matches. An unknown name taps
    // nothing. Uses kiosk->form3(), so start() must have run.
    void answer(const char* area)
    {
        for (const auto& a : screens::Form3::kAnswers) {
            if (QLatin1String(a.area) == QLatin1String(area))
                tap(kiosk->form3(), centreOf(a.twips));
        }
    }

    // Taps the welcome and ticket-request screens to come back to the survey.
    void backToSurvey()
    {
        // Tapping (640, 400) is enough because the welcome and ticket-request screens lead on
        // wherever they are tapped, as WelcomeAndTicketRequestLeadOnWhereverTapped checks.
        tap(kiosk->form1(), QPoint(640, 400));
        tap(kiosk->form2(), QPoint(640, 400));
    }

    // The active window is the screen in front; tests compare it with a form to see which screen
    // leads.
    QWidget* front() const { return QApplication::activeWindow(); }

    TestFolder folder;
    // Supplies the time written into each log line. Tests move it with set() to check that each
    // line takes the time of its own answer.
    FixedClock clock{QDateTime(QDate(2018, 11, 5), QTime(9, 5))};
    std::vector<QString> printed;
    std::vector<int> pauses;
    std::vector<bool> surveyFront;
    std::optional<Failure> printerProblem;
    std::optional<Failure> failure;
    std::optional<int> endStatus;
    // The first handler keeps the failure that was reported. The second keeps the end status:
    // tests expect 0 after the exit area and 1 after a failure.
    ui::Dispatcher dispatcher{[this](const Failure& f) { failure = f; },
                              [this](int status) { endStatus = status; }};
    std::unique_ptr<screens::Screens> kiosk;
};

TEST_F(ScreensTest, StartsOnTheSurveyAloneWithTheCounterLoaded)
{
    folder.write(kCounter, "41\r\n");
    folder.write(QStringLiteral(".numero.txt.x1Y2z3"), "4"); // a save cut short by a power cut
    auto& screens = start();
    ASSERT_FALSE(failure) << failure->message().toStdString();
    // A temporary save left beside the counter is removed at start, and the counter keeps its last
    // complete value, 41.
    EXPECT_FALSE(folder.exists(QStringLiteral(".numero.txt.x1Y2z3")));
    EXPECT_TRUE(screens.exists3());
    EXPECT_FALSE(screens.exists1() || screens.exists2() || screens.exists4());
    EXPECT_TRUE(screens.form3().isVisible());
    EXPECT_TRUE(screens.form3().isFullScreen());
    // numero holds the loaded value unchanged. The next answer issues one more, as EachAnswer
    // shows with 36 becoming 37.
    EXPECT_EQ(screens.form3().numero, 41);
}

TEST_F(ScreensTest, BadCounterFileFailsBeforeAnyScreenIsShown)
{
    folder.write(kCounter, "abc\r\n");
    auto& screens = start();
    ASSERT_TRUE(failure);
    // A counter that is not a number fails with TypeMismatch and ends with status 1. No survey is
    // created and no top-level window is visible.
    EXPECT_EQ(failure->code(), FailureCode::TypeMismatch);
    EXPECT_EQ(endStatus, 1);
    EXPECT_FALSE(screens.exists3());
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                             [](QWidget* w) { return w->isVisible(); }));
}

TEST_F(ScreensTest, WelcomeAndTicketRequestLeadOnWhereverTapped)
{
    folder.write(kCounter, "0\r\n");
    auto& screens = start();
    // The logo, a blank corner, the drawn button and beside it: every spot leads on.
    const QPoint spots[] = {{640, 384}, {10, 10}, {640, 420}, {1200, 700}};
    for (const QPoint& spot : spots) {
        // form1 is put back in front on each round because the previous round ended on the survey.
        screens.show(screens.form1());
        settle();
        tap(screens.form1(), spot);
        EXPECT_EQ(front(), &screens.form2()) << spot.x() << "," << spot.y();
        tap(screens.form2(), spot);
        EXPECT_EQ(front(), &screens.form3()) << spot.x() << "," << spot.y();
    }
    EXPECT_FALSE(failure);
    // No log file means that leading on through the welcome and request screens issues no number.
    EXPECT_FALSE(QFile::exists(folder.file(kLog)));
}

TEST_F(ScreensTest, ExitAreaEndsTheProgramWithoutWriting)
{
    folder.write(kCounter, "7\r\n");
    auto& screens = start();
    tap(screens.form3(), centreOf(screens::Form3::kExitTwips));
    EXPECT_EQ(endStatus, 0);
    EXPECT_FALSE(failure);
    // The counter is unchanged byte for byte, including its CRLF ending.
    EXPECT_EQ(folder.read(kCounter), QByteArray("7\r\n"));
    EXPECT_FALSE(QFile::exists(folder.file(kLog)));
    // Nothing runs once the program is ending.
    answer("radio");
    EXPECT_FALSE(QFile::exists(folder.file(kLog)));
}

TEST_F(ScreensTest, TapsOutsideEveryAreaIssueNothing)
{
    folder.write(kCounter, "7\r\n");
    auto& screens = start();
    // Between the two rows, between two answers of a row, the title, just beside the exit area.
    const QPoint misses[] = {{450, 410}, {450, 250}, {640, 60}, {600, 720}, {680, 720}, {1200, 500}};
    for (const QPoint& miss : misses)
        tap(screens.form3(), miss);
    EXPECT_FALSE(screens.exists4());
    EXPECT_FALSE(QFile::exists(folder.file(kLog)));
    EXPECT_EQ(folder.read(kCounter), QByteArray("7\r\n"));
    // endStatus stays empty, so a tap just beside the exit area does not end the program.
    EXPECT_FALSE(endStatus);
}

// area is the name answer() looks up in Form3::kAnswers; label is the word expected in the log
// line.
struct AreaCase
{
    const char* area;
    const char* label;
};

// Lets gtest name a failing case by its area instead of dumping the struct's bytes.
void PrintTo(const AreaCase& c, std::ostream* os)
{
    *os << c.area;
}

class EachAnswer : public ScreensTest, public testing::WithParamInterface<AreaCase>
{
};

TEST_P(EachAnswer, IssuesOneNumberLogsItsLabelAndPrints)
{
    folder.write(kCounter, "36\r\n");
    auto& screens = start();
    answer(GetParam().area);
    ASSERT_FALSE(failure) << failure->message().toStdString();
    // Log line fields, in order: the issued number, the day/month/year and hour:minute without
    // leading zeros, the answer's label, and a fixed last field. The line ends with CRLF.
    EXPECT_EQ(folder.read(kLog), QByteArray("37,5/11/2018,9:05,") + GetParam().label + ",Zorodu\r\n");
    EXPECT_EQ(folder.read(kCounter), QByteArray("37\r\n"));
    EXPECT_EQ(screens.form4().Text1->text(), QStringLiteral("37"));
    EXPECT_EQ(printed, std::vector<QString>{QStringLiteral("37")});
    // The pause counts from the thanks screen's call to the front: what came before it is within it.
    ASSERT_EQ(pauses.size(), 1u);
    // One pause between 500 and 1000 ms: it may be shortened by time already spent since the
    // thanks screen came up, but it never vanishes and never exceeds a second.
    EXPECT_LE(pauses.front(), 1000);
    EXPECT_GT(pauses.front(), 500);
    EXPECT_EQ(front(), &screens.form1()) << "after the ticket the welcome screen comes to the front";
}

// Six areas. Each test name ends with the area name, for example .../radio.
INSTANTIATE_TEST_SUITE_P(Areas, EachAnswer,
                         testing::Values(AreaCase{"Image1", "Local"}, AreaCase{"facebook", "Facebook"},
                                         AreaCase{"instagram", "Instagram"}, AreaCase{"internet", "Internet"},
                                         AreaCase{"radio", "Radio"}, AreaCase{"recomenda", "Recomendacion"}),
                         [](const testing::TestParamInfo<AreaCase>& info) {
                             return std::string(info.param.area);
                         });

TEST_F(ScreensTest, NinetyEightThenTwoAnswersIssueNinetyNineAndOne)
{
    // Starting at 98, the first answer issues 99. The next issues 1, not 100, and the counter file
    // is saved as 1.
    folder.write(kCounter, "98\r\n");
    start();
    answer("radio");
    backToSurvey();
    // The clock moves one minute between answers, so the second log line shows 9:06. This proves
    // that each line takes the time of its own answer.
    clock.set(QDateTime(QDate(2018, 11, 5), QTime(9, 6)));
    answer("facebook");
    ASSERT_FALSE(failure) << failure->message().toStdString();
    EXPECT_EQ(folder.read(kLog),
              QByteArray("99,5/11/2018,9:05,Radio,Zorodu\r\n1,5/11/2018,9:06,Facebook,Zorodu\r\n"));
    EXPECT_EQ(folder.read(kCounter), QByteArray("1\r\n"));
    EXPECT_EQ(printed, (std::vector<QString>{QStringLiteral("99"), QStringLiteral("1")}));
}

TEST_F(ScreensTest, CounterIsReadOncePerRun)
{
    folder.write(kCounter, "10\r\n");
    start();
    answer("radio");
    // The file is rewritten to 50, but the numbers continue from memory as 11 then 12, so the
    // counter is read only at start.
    folder.write(kCounter, "50\r\n"); // edited while the kiosk runs
    backToSurvey();
    answer("radio");
    EXPECT_EQ(printed, (std::vector<QString>{QStringLiteral("11"), QStringLiteral("12")}));
}

TEST_F(ScreensTest, RepeatedTapsDuringOneAnswerIssueOneTicket)
{
    folder.write(kCounter, "5\r\n");
    auto& screens = start();
    const QPoint radio = centreOf(screens::Form3::kAnswers[4].twips);
    QWidget* area = screens.form3().childAt(radio);
    ASSERT_NE(area, nullptr);
    // A double click delivers two presses and releases to the radio area directly. Together with
    // the taps below, the survey gets three more taps during one answer, yet only ticket 6 is
    // issued.
    QTest::mouseDClick(area, Qt::LeftButton, Qt::NoModifier, area->mapFrom(&screens.form3(), radio));
    tap(screens.form3(), radio);
    // A tap on a different answer after the first one also issues nothing. A new number comes only
    // after passing the welcome and request screens again.
    tap(screens.form3(), centreOf(screens::Form3::kAnswers[0].twips));
    EXPECT_EQ(printed, std::vector<QString>{QStringLiteral("6")});
    EXPECT_EQ(folder.read(kLog).count('\n'), 1);
    // Back on the survey, a deliberate tap issues the next number.
    backToSurvey();
    tap(screens.form3(), radio);
    EXPECT_EQ(printed, (std::vector<QString>{QStringLiteral("6"), QStringLiteral("7")}));
}

TEST_F(ScreensTest, OverflowChangesNeitherFileAndShowsNoThanks)
{
    // 32767 is the largest 16-bit signed value, so issuing the next number fails with Overflow.
    // Both files keep their exact bytes, no thanks screen is created and nothing is printed.
    folder.write(kCounter, "32767\r\n");
    folder.write(kLog, "1,1/1/2018,9:00,Local,Zorodu\r\n");
    auto& screens = start();
    ASSERT_FALSE(failure);
    answer("radio");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), FailureCode::Overflow);
    EXPECT_EQ(endStatus, 1);
    EXPECT_EQ(folder.read(kCounter), QByteArray("32767\r\n"));
    EXPECT_EQ(folder.read(kLog), QByteArray("1,1/1/2018,9:00,Local,Zorodu\r\n"));
    EXPECT_FALSE(screens.exists4());
    EXPECT_TRUE(printed.empty());
}

// The printer is watched only while the survey is in front, and a printer known to be unable to print
// fails the answer before a number is used or a line logged.
TEST_F(ScreensTest, PrinterThatCannotPrintFailsTheAnswerBeforeANumberIsUsed)
{
    folder.write(kCounter, "20\r\n");
    auto& screens = start();
    // Right after start only true has been reported. The survey leaves the front during an answer
    // and reports true again on its return.
    EXPECT_EQ(surveyFront, std::vector<bool>{true});
    answer("radio");
    ASSERT_FALSE(failure) << failure->message().toStdString();
    EXPECT_EQ(surveyFront, (std::vector<bool>{true, false}));
    backToSurvey();
    EXPECT_EQ(surveyFront, (std::vector<bool>{true, false, true}));

    printerProblem =
        Failure(FailureCode::Printer, QStringLiteral("La impresora «tickets» no puede imprimir: sin papel"));
    // Once the printer fails, the second answer ends in a Printer failure. The counter stays at
    // 21, the log still holds one line, and nothing new is printed or shown.
    answer("radio");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), FailureCode::Printer);
    EXPECT_EQ(folder.read(kCounter), QByteArray("21\r\n"));
    EXPECT_EQ(folder.read(kLog).count('\n'), 1);
    EXPECT_EQ(printed, std::vector<QString>{QStringLiteral("21")});
    EXPECT_EQ(screens.form4().Text1->text(), QStringLiteral("21"));
}

TEST_F(ScreensTest, UnwritableCounterKeepsTheLogLineAndThePreviousNumber)
{
    folder.write(kCounter, "20\r\n");
    auto& screens = start();
    // The counter is replaced through a temporary file in the folder; a folder in its place cannot be
    // replaced, so the save fails after the log line was written.
    QFile::remove(folder.file(kCounter));
    // A directory with the counter's name means the save fails only after the log line is written.
    // So the log holds 21 while no thanks screen and no ticket follow.
    ASSERT_TRUE(QDir(folder.path()).mkdir(kCounter));
    answer("internet");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), FailureCode::FileAccess);
    EXPECT_EQ(folder.read(kLog), QByteArray("21,5/11/2018,9:05,Internet,Zorodu\r\n"));
    EXPECT_FALSE(screens.exists4());
    EXPECT_TRUE(printed.empty());
}

TEST_F(ScreensTest, UnwritableLogLeavesTheCounterFileAlone)
{
    folder.write(kCounter, "20\r\n");
    start();
    // A directory in the log's place fails with FileAccess naming the log. The counter file keeps
    // 20, so the log is written before the counter is saved.
    ASSERT_TRUE(QDir(folder.path()).mkdir(kLog));
    answer("internet");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), FailureCode::FileAccess);
    EXPECT_TRUE(failure->description().contains(kLog));
    EXPECT_EQ(folder.read(kCounter), QByteArray("20\r\n"));
    EXPECT_TRUE(printed.empty());
}

TEST_F(ScreensTest, MissingPictureIsAFailureNamingIt)
{
    folder.write(kCounter, "1\r\n");
    QFile::remove(folder.file(QStringLiteral("form3.jpg")));
    start();
    ASSERT_TRUE(failure);
    // A missing picture is reported as FileNotFound, with its file name in the description.
    EXPECT_EQ(failure->code(), FailureCode::FileNotFound);
    EXPECT_TRUE(failure->description().contains(QStringLiteral("form3.jpg")));
}

TEST_F(ScreensTest, PictureThatIsNoImageIsAFailureNamingIt)
{
    folder.write(kCounter, "1\r\n");
    folder.write(QStringLiteral("form3.jpg"), "this is not a picture\r\n");
    start();
    ASSERT_TRUE(failure);
    // Content that does not decode as an image is also FileNotFound, and the survey is never
    // created.
    EXPECT_EQ(failure->code(), FailureCode::FileNotFound);
    EXPECT_TRUE(failure->description().contains(QStringLiteral("form3.jpg")));
    EXPECT_FALSE(kiosk->exists3());
}

// ---- Touch: Qt turns an unhandled touch into the same press and release as a mouse. ----

class Touch : public ScreensTest
{
protected:
    // A fresh touch device is created for each test and deleted in the destructor.
    Touch() : device(QTest::createTouchDevice()) {}
    // The device is registered with Qt until it is deleted.
    ~Touch() override { delete device; }

    // kAnswers[4] is the radio area and kAnswers[1] the facebook area, as the log labels in these
    // tests confirm.
    QPoint radio() const { return centreOf(screens::Form3::kAnswers[4].twips); }
    QPoint facebook() const { return centreOf(screens::Form3::kAnswers[1].twips); }

    QPointingDevice* device;
};

TEST_F(Touch, OneTouchWithASlightSlideIsOneTap)
{
    folder.write(kCounter, "5\r\n");
    auto& screens = start();
    QWidget& survey = screens.form3();
    QTest::touchEvent(&survey, device).press(0, radio(), &survey);
    // A slide of 6 by 4 pixels stays inside the area, so the press, move and release together make
    // one tap and issue ticket 6.
    QTest::touchEvent(&survey, device).move(0, radio() + QPoint(6, 4), &survey);
    QTest::touchEvent(&survey, device).release(0, radio() + QPoint(6, 4), &survey);
    settle();
    EXPECT_EQ(printed, std::vector<QString>{QStringLiteral("6")});
    EXPECT_TRUE(folder.read(kLog).endsWith(",Radio,Zorodu\r\n"));
    EXPECT_EQ(front(), &screens.form1());

    // The welcome and ticket-request screens take a touch anywhere.
    QTest::touchEvent(&screens.form1(), device).press(0, QPoint(20, 700), &screens.form1());
    QTest::touchEvent(&screens.form1(), device).release(0, QPoint(20, 700), &screens.form1());
    settle();
    EXPECT_EQ(front(), &screens.form2());
}

TEST_F(Touch, ATouchThatSlidesOutOfTheAreaIsNoTap)
{
    folder.write(kCounter, "5\r\n");
    auto& screens = start();
    QWidget& survey = screens.form3();
    const QRect area = ui::twipsToPixels(screens::Form3::kAnswers[4].twips);
    // 30 pixels right of the area's right edge: a touch released there issues nothing and the
    // survey stays in front.
    const QPoint outside(area.right() + 30, area.center().y());
    QTest::touchEvent(&survey, device).press(0, radio(), &survey);
    QTest::touchEvent(&survey, device).move(0, outside, &survey);
    QTest::touchEvent(&survey, device).release(0, outside, &survey);
    settle();
    EXPECT_TRUE(printed.empty());
    EXPECT_FALSE(folder.exists(kLog));
    EXPECT_EQ(front(), &survey);
}

TEST_F(Touch, TwoFingersNeverGiveTwoTickets)
{
    folder.write(kCounter, "5\r\n");
    auto& screens = start();
    QWidget& survey = screens.form3();
    // Two answers touched at once, lifted one after the other; then two fingers on the same answer.
    QTest::touchEvent(&survey, device).press(0, radio(), &survey).press(1, facebook(), &survey);
    // Finger 1 is kept down while finger 0 lifts. Only the first release issues a ticket (6);
    // lifting the other finger over facebook adds nothing.
    QTest::touchEvent(&survey, device).release(0, radio(), &survey).stationary(1);
    QTest::touchEvent(&survey, device).release(1, facebook(), &survey);
    settle();
    EXPECT_EQ(printed, std::vector<QString>{QStringLiteral("6")});
    EXPECT_EQ(folder.read(kLog).count('\n'), 1);

    backToSurvey();
    // Two fingers on the same answer, lifted together, give one ticket (7), not two.
    QTest::touchEvent(&survey, device).press(0, radio(), &survey).press(1, radio() + QPoint(20, 10), &survey);
    QTest::touchEvent(&survey, device)
        .release(0, radio(), &survey)
        .release(1, radio() + QPoint(20, 10), &survey);
    settle();
    EXPECT_EQ(printed, (std::vector<QString>{QStringLiteral("6"), QStringLiteral("7")}));
    EXPECT_EQ(folder.read(kLog).count('\n'), 2);
}

// ---- Any display: the picture and the taps go through one transform. ----

TEST(Fit, ScalesTheDesignUniformlyAndCentresIt)
{
    struct Case
    {
        QSize display;
        QRect picture;
    };
    // The smaller of the two ratios sets the scale and the rest is split evenly. At 1920 x 1080
    // the ratio 1080/800 = 1.35 gives 1728 width and 96 on each side. At 1024 x 768 the ratio 0.8
    // gives 640 height and 64 above. At 1366 x 768 the ratio 0.96 gives 1228.8, drawn as 1229 at x
    // 68.
    const Case cases[] = {
        {{1280, 800}, {0, 0, 1280, 800}},   {{1920, 1080}, {96, 0, 1728, 1080}},
        {{1920, 1200}, {0, 0, 1920, 1200}}, {{1366, 768}, {68, 0, 1229, 768}},
        {{1024, 768}, {0, 64, 1024, 640}},  {{800, 480}, {16, 0, 768, 480}},
    };
    for (const Case& c : cases) {
        const ui::Fit fit(ui::kDesignPixels, c.display);
        EXPECT_EQ(fit.picture(), c.picture) << c.display.width() << "x" << c.display.height();
        EXPECT_EQ(fit.map(QRect(QPoint(), ui::kDesignPixels)), c.picture);
        // Side by side designed rectangles stay side by side: no gap, no overlap.
        EXPECT_EQ(fit.map(QRect(0, 0, 545, 10)).right() + 1, fit.map(QRect(545, 0, 100, 10)).left());
    }
}

// A shop's own survey picture at 2560 x 1600: black, each answer a white rectangle exactly over its
// tap area. Shown at 1366 x 768 (scale 0.96, no edge on a whole pixel), the display pixels that show
// more white than black must be exactly those that take the tap.
class EdgeTaps : public ScreensTest
{
protected:
    // The display size that gives the 0.96 scale with edges falling between pixels.
    static constexpr QSize kDisplay{1366, 768};

    // Replaces the copied form3.jpg before start(). Each answer's pixel rectangle is doubled to
    // fit the 2560 by 1600 picture. The JPEG is saved at quality 100 so edges stay close to black
    // and white; white() still thresholds at half grey.
    EdgeTaps()
    {
        QImage picture(2560, 1600, QImage::Format_RGB32);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        for (const auto& a : screens::Form3::kAnswers) {
            const QRect r = ui::twipsToPixels(a.twips);
            painter.fillRect(QRect(r.topLeft() * 2, r.size() * 2), Qt::white);
        }
        painter.end();
        picture.save(folder.file(QStringLiteral("form3.jpg")), "JPEG", 100);
    }

    void showSurveyOnTheDisplay()
    {
        // Sizes the survey to the test display so the grab and the taps use the 0.96 scale.
        kiosk->form3().setGeometry(QRect(QPoint(), kDisplay));
        settle();
    }

    bool white(const QImage& shown, const QPoint& p) const { return qGray(shown.pixel(p)) >= 128; }

    // Walks from inside the area in `step` until the shown picture turns black: the last white pixel
    // and the first black one.
    std::pair<QPoint, QPoint> edge(const QImage& shown, QPoint from, const QPoint& step) const
    {
        // Walks with no bound, relying on black surrounding every white answer in the picture.
        while (white(shown, from + step))
            from += step;
        return {from, from + step};
    }
};

TEST_F(EdgeTaps, APixelTakesTheTapExactlyWhenItShowsMostlyTheAnswer)
{
    folder.write(kCounter, "5\r\n");
    auto& screens = start();
    showSurveyOnTheDisplay();
    const QImage shown = screens.form3().grab().toImage();
    ASSERT_EQ(shown.size(), kDisplay);
    const QRect designed = ui::twipsToPixels(screens::Form3::kAnswers[4].twips);
    // The answer's centre on the display comes from the same Fit the screen uses. It must be white
    // before any edge is walked.
    const QPoint centre = ui::Fit(ui::kDesignPixels, kDisplay).map(designed).center();
    ASSERT_TRUE(white(shown, centre));

    // For each direction, the first black pixel must issue nothing and the last white pixel
    // exactly one ticket. Then the test returns to the survey and restores the display size before
    // the next direction.
    const QPoint steps[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    int issued = 0;
    for (const QPoint& step : steps) {
        const auto [inside, outside] = edge(shown, centre, step);
        tap(screens.form3(), outside);
        EXPECT_EQ(printed.size(), std::size_t(issued))
            << "a tap on the black just outside, at " << outside.x() << "," << outside.y();
        tap(screens.form3(), inside);
        ASSERT_EQ(printed.size(), std::size_t(++issued))
            << "a tap on the white just inside, at " << inside.x() << "," << inside.y();
        backToSurvey();
        showSurveyOnTheDisplay();
    }
    // Four directions, four tickets, all for the radio area.
    EXPECT_EQ(folder.read(kLog).count("Radio"), 4);
}

TEST_F(ScreensTest, CoveredScreensGiveUpTheirWindowBuffers)
{
    folder.write(kCounter, "5\r\n");
    auto& screens = start();
    answer("radio");
    backToSurvey();
    // Lets the windows react to being covered before their buffers are measured.
    QApplication::processEvents();
    ui::Screen* const behind[] = {&screens.form1(), &screens.form2(), &screens.form4()};
    for (ui::Screen* screen : behind) {
        EXPECT_TRUE(screen->isVisible()) << "every screen stays shown, behind the one in front";
        ASSERT_NE(screen->backingStore(), nullptr);
        const QSize held = screen->backingStore()->size();
        // Covered screens stay visible but hold a buffer of at most one pixel, while the survey in
        // front holds one of its full size.
        EXPECT_LE(held.width() * held.height(), 1) << screen->objectName().toStdString();
    }
    ASSERT_NE(screens.form3().backingStore(), nullptr);
    EXPECT_EQ(screens.form3().backingStore()->size(), screens.form3().size());
    // Coming back to the front, a screen is painted whole again.
    screens.show(screens.form1());
    settle();
    const QImage shown = screens.form1().grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(screens.form1().backingStore()->size(), screens.form1().size());
    // After coming back to the front, form1's buffer is full size again and the picture is
    // painted: its corner shows a strong red.
    EXPECT_GT(qRed(shown.pixel(10, 10)), 150) << "the welcome picture's red ground";
    // The picture is decoded straight into the window's buffer: it must hold what grab() renders.
    const auto* buffer = dynamic_cast<QImage*>(screens.form1().backingStore()->paintDevice());
    ASSERT_NE(buffer, nullptr);
    const QImage inBuffer = buffer->convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(inBuffer.size(), shown.size());
    int differ = 0;
    // Every fifth pixel in both directions must match between the buffer and grab().
    for (int y = 0; y < shown.height(); y += 5) {
        for (int x = 0; x < shown.width(); x += 5)
            differ += inBuffer.pixel(x, y) != shown.pixel(x, y);
    }
    EXPECT_EQ(differ, 0);
}

} // namespace
