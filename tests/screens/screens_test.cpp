// The screens and the answer sequence in process, on Qt's offscreen platform: taps are synthesised
// mouse clicks at the pixels a customer would touch.

#include "screens/form1.h"
#include "screens/form2.h"
#include "screens/form3.h"
#include "screens/form4.h"
#include "screens/screens.h"
#include "testfolder.h"
#include "ui/dispatcher.h"
#include "ui/twips.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace turnero;
using turnero::test::FixedClock;
using turnero::test::TestFolder;

namespace {

const QString kCounter = QStringLiteral("numero.txt");
const QString kLog = QStringLiteral("datos.txt");

QPoint centreOf(const QRect& twips)
{
    return ui::twipsToPixels(twips).center();
}

class ScreensTest : public testing::Test
{
protected:
    ScreensTest()
    {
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
        services.pause = [this](int ms) { pauses.push_back(ms); };
        services.printTicket = [this](const QString& number, const QImage& logo) {
            printed.push_back(number);
            EXPECT_EQ(logo.size(), QSize(834, 834));
            EXPECT_TRUE(kiosk->exists4() && kiosk->form4().isVisible()) << "the thanks screen must be up";
        };
        kiosk = std::make_unique<screens::Screens>(dispatcher, services);
        dispatcher.run([this] { kiosk->start(); });
        settle();
        return *kiosk;
    }

    static void settle() { QTest::qWait(20); }

    void tap(QWidget& screen, const QPoint& pixel)
    {
        QWidget* target = screen.childAt(pixel);
        if (!target)
            target = &screen;
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&screen, pixel));
        settle();
    }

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
        tap(kiosk->form1(), QPoint(640, 400));
        tap(kiosk->form2(), QPoint(640, 400));
    }

    QWidget* front() const { return QApplication::activeWindow(); }

    TestFolder folder;
    FixedClock clock{QDateTime(QDate(2018, 11, 5), QTime(9, 5))};
    std::vector<QString> printed;
    std::vector<int> pauses;
    std::optional<Failure> failure;
    std::optional<int> endStatus;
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
    EXPECT_FALSE(folder.exists(QStringLiteral(".numero.txt.x1Y2z3")));
    EXPECT_TRUE(screens.exists3());
    EXPECT_FALSE(screens.exists1() || screens.exists2() || screens.exists4());
    EXPECT_TRUE(screens.form3().isVisible());
    EXPECT_TRUE(screens.form3().isFullScreen());
    EXPECT_EQ(screens.form3().numero, 41);
}

TEST_F(ScreensTest, BadCounterFileFailsBeforeAnyScreenIsShown)
{
    folder.write(kCounter, "abc\r\n");
    auto& screens = start();
    ASSERT_TRUE(failure);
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
        screens.show(screens.form1());
        settle();
        tap(screens.form1(), spot);
        EXPECT_EQ(front(), &screens.form2()) << spot.x() << "," << spot.y();
        tap(screens.form2(), spot);
        EXPECT_EQ(front(), &screens.form3()) << spot.x() << "," << spot.y();
    }
    EXPECT_FALSE(failure);
    EXPECT_FALSE(QFile::exists(folder.file(kLog)));
}

TEST_F(ScreensTest, ExitAreaEndsTheProgramWithoutWriting)
{
    folder.write(kCounter, "7\r\n");
    auto& screens = start();
    tap(screens.form3(), centreOf(screens::Form3::kExitTwips));
    EXPECT_EQ(endStatus, 0);
    EXPECT_FALSE(failure);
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
    EXPECT_FALSE(endStatus);
}

struct AreaCase
{
    const char* area;
    const char* label;
};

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
    EXPECT_EQ(folder.read(kLog), QByteArray("37,5/11/2018,9:05,") + GetParam().label + ",Zorodu\r\n");
    EXPECT_EQ(folder.read(kCounter), QByteArray("37\r\n"));
    EXPECT_EQ(screens.form4().Text1->text(), QStringLiteral("37"));
    EXPECT_EQ(printed, std::vector<QString>{QStringLiteral("37")});
    EXPECT_EQ(pauses, std::vector<int>{1000});
    EXPECT_EQ(front(), &screens.form1()) << "after the ticket the welcome screen comes to the front";
}

INSTANTIATE_TEST_SUITE_P(Areas, EachAnswer,
                         testing::Values(AreaCase{"Image1", "Local"}, AreaCase{"facebook", "Facebook"},
                                         AreaCase{"instagram", "Instagram"}, AreaCase{"internet", "Internet"},
                                         AreaCase{"radio", "Radio"}, AreaCase{"recomenda", "Recomendacion"}),
                         [](const testing::TestParamInfo<AreaCase>& info) {
                             return std::string(info.param.area);
                         });

TEST_F(ScreensTest, NinetyEightThenTwoAnswersIssueNinetyNineAndOne)
{
    folder.write(kCounter, "98\r\n");
    start();
    answer("radio");
    backToSurvey();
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
    QTest::mouseDClick(area, Qt::LeftButton, Qt::NoModifier, area->mapFrom(&screens.form3(), radio));
    tap(screens.form3(), radio);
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

TEST_F(ScreensTest, UnwritableCounterKeepsTheLogLineAndThePreviousNumber)
{
    folder.write(kCounter, "20\r\n");
    auto& screens = start();
    // The counter is replaced through a temporary file in the folder; a folder in its place cannot be
    // replaced, so the save fails after the log line was written.
    QFile::remove(folder.file(kCounter));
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
    EXPECT_EQ(failure->code(), FailureCode::FileNotFound);
    EXPECT_TRUE(failure->description().contains(QStringLiteral("form3.jpg")));
}

TEST_F(ScreensTest, PictureThatIsNoImageIsAFailureNamingIt)
{
    folder.write(kCounter, "1\r\n");
    folder.write(QStringLiteral("form3.jpg"), "this is not a picture\r\n");
    start();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), FailureCode::FileNotFound);
    EXPECT_TRUE(failure->description().contains(QStringLiteral("form3.jpg")));
    EXPECT_FALSE(kiosk->exists3());
}

} // namespace
