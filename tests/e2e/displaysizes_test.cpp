// The real kiosk on the displays shops buy, from 800 x 480 to 1920 x 1080: each on its own Xvfb, printing
// through the private cupsd, clicked with xdotool where the kiosk places each answer on that display.

#include "kioskrunner.h"
#include "privatecupsd.h"

#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <gtest/gtest.h>

// Names the display size in test output.
void PrintTo(const QSize& size, std::ostream* os)
{
    *os << size.width() << "x" << size.height();
}

using turnero::test::kCounter;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::onDisplay;
using turnero::test::XServer;

namespace {

class DisplaySize : public testing::TestWithParam<QSize>
{
protected:
    DisplaySize() : server(XServer::ofSize(GetParam())), kiosk(server) {}

    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << "no Xvfb of " << size().width() << "x" << size().height();
        QProcessEnvironment& env = kiosk.environment();
        turnero::test::CupsForTests::useIn(env);
        kiosk.folder().write(kCounter, "41\r\n");
        kiosk.start();
        ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    }
    void TearDown() override { turnero::test::CupsForTests::resetQueue(); }

    QSize size() const { return GetParam(); }

    XServer& server;
    KioskRunner kiosk;
};

TEST_P(DisplaySize, EveryAnswerAndTheExitLandWhereTheyAreDrawn)
{
    // A click just outside an answer, between the two rows, issues nothing.
    const QRect radio = onDisplay(turnero::test::kRadioPixels, size());
    kiosk.click({radio.center().x(), radio.top() - 3});
    int number = 41;
    for (const auto& answer : turnero::test::kSurveyAnswers) {
        const QRect area = onDisplay(answer.pixels, size());
        ASSERT_TRUE(QRect(QPoint(), size()).contains(area)) << answer.label;
        kiosk.click(area.center());
        ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form1"), 20000))
            << answer.label << ": no welcome screen after the ticket\n"
            << kiosk.whatIsShown();
        ++number;
        const QList<QByteArray> lines = kiosk.folder().read(kLog).split('\n');
        ASSERT_EQ(lines.size(), number - 41 + 1) << "one line per answer, each ending in CR LF";
        const QByteArray& line = lines.at(lines.size() - 2);
        EXPECT_TRUE(line.startsWith(QByteArray::number(number) + ",")) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QByteArray(",") + answer.label + ",Zorodu\r")) << line.toStdString();
        // Back round the cycle: the welcome and ticket-request screens take a click anywhere, here a
        // corner that lies in a band on some displays.
        kiosk.click({3, size().height() - 3});
        ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form2"))) << answer.label << "\n"
                                                                 << kiosk.whatIsShown();
        kiosk.click({size().width() / 2, size().height() / 2});
        ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form3"))) << answer.label << "\n"
                                                                 << kiosk.whatIsShown();
    }
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray::number(number) + "\r\n");

    kiosk.clickCentre(onDisplay(turnero::test::kExitPixels, size()));
    ASSERT_TRUE(kiosk.waitForExit());
    EXPECT_EQ(kiosk.exitCode(), 0) << kiosk.standardError().toStdString();
    // Qt complains on standard error when a window buffer is mishandled (freeing a covered screen's).
    EXPECT_FALSE(kiosk.standardError().contains(QStringLiteral("qt.qpa")))
        << kiosk.standardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shops, DisplaySize,
                         testing::Values(QSize(1920, 1080), QSize(1366, 768), QSize(1024, 768),
                                         QSize(800, 480)),
                         [](const testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

// What the customer sees: the survey's picture scaled to the fitted rectangle, the same band on both
// sides. Checked at one display larger and one smaller than the design.
class Screenshot : public DisplaySize
{
};

TEST_P(Screenshot, ShowsTheSurveyScaledAndCentredBetweenEqualBands)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shown.png"));
    QImage shown;
    // The first frame may still be on its way: take the picture until it is there.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_TRUE(turnero::test::screenshot(server.display(), path));
        shown = QImage(path).convertToFormat(QImage::Format_RGB32);
        if (!shown.isNull() && qRed(shown.pixel(size().width() / 2, size().height() / 2)) > 100)
            break;
        QThread::msleep(200);
    }
    ASSERT_EQ(shown.size(), size());

    // The fitted rectangle, worked out here from the rule itself: the smaller scale, centred.
    const double scale = std::min(size().width() / 1280.0, size().height() / 800.0);
    const QSize fitted(int(std::lround(1280 * scale)), int(std::lround(800 * scale)));
    const QRect picture(
        QPoint((size().width() - fitted.width()) / 2, (size().height() - fitted.height()) / 2), fitted);
    const QImage expected = QImage(kiosk.folder().file(QStringLiteral("form3.jpg")))
                                .scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB32);
    qint64 total = 0;
    int far = 0;
    for (int y = 0; y < fitted.height(); ++y) {
        for (int x = 0; x < fitted.width(); ++x) {
            const QRgb a = shown.pixel(picture.x() + x, picture.y() + y), b = expected.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            total += d;
            far += d > 48;
        }
    }
    const double pixels = double(fitted.width()) * fitted.height();
    EXPECT_LT(total / pixels, 3.0) << "mean difference from the picture scaled to " << fitted.width() << "x"
                                   << fitted.height();
    EXPECT_LT(far / pixels, 0.002) << far << " pixels differ clearly";

    // The bands: one plain colour, as wide on one side as on the other (or above and below).
    const QRect bands[2] = {
        picture.width() < size().width() ? QRect(0, 0, picture.x(), size().height())
                                         : QRect(0, 0, size().width(), picture.y()),
        picture.width() < size().width()
            ? QRect(picture.right() + 1, 0, size().width() - picture.right() - 1, size().height())
            : QRect(0, picture.bottom() + 1, size().width(), size().height() - picture.bottom() - 1)};
    EXPECT_LE(std::abs(bands[0].width() * bands[0].height() - bands[1].width() * bands[1].height()),
              std::max(size().width(), size().height()));
    EXPECT_FALSE(bands[0].isEmpty());
    const QRgb band = shown.pixel(bands[0].topLeft());
    for (const QRect& r : bands) {
        for (int y = r.top(); y <= r.bottom(); y += 7) {
            for (int x = r.left(); x <= r.right(); x += 3)
                ASSERT_EQ(shown.pixel(x, y), band) << "band pixel " << x << "," << y;
        }
    }
    // Just inside the picture, at its top, the picture's own ground begins (not the band colour).
    EXPECT_NE(shown.pixel(picture.x() + 1, picture.y() + 1), band);
}

INSTANTIATE_TEST_SUITE_P(LargerAndSmaller, Screenshot, testing::Values(QSize(1920, 1080), QSize(1024, 768)),
                         [](const testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

} // namespace
