#include "common/failure.h"
#include "fixture.h"
#include "informe/chart.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

using test::kFixtureLog;
using test::summarize;

const QRgb kRed = qRgb(0xC8, 0x10, 0x2E);

// Tickets on most days of two years: long enough for the line instead of bars.
QByteArray twoYears()
{
    QByteArray log;
    for (std::int64_t day = dayNumber(dateKey(2019, 1, 1)); day <= dayNumber(dateKey(2020, 12, 31)); ++day) {
        if (weekday(dateFromDayNumber(day)) == 6)
            continue;
        const QByteArray date = dateText(dateFromDayNumber(day)).toLatin1();
        for (int i = 0; i < 1 + day % 9; ++i)
            log += "1," + date + ",10:30,Instagram,Zorodu\n";
    }
    return log;
}

int redPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) == kRed ? 1 : 0;
    }
    return count;
}

TEST(Chart, PngDecodesAtItsSizeInRedAndWhite)
{
    for (const QByteArray& log : {kFixtureLog, twoYears(), QByteArray()}) {
        const Summary summary = summarize(log);
        QImage image;
        ASSERT_TRUE(image.loadFromData(chartPng(summary), "PNG"));
        EXPECT_EQ(image.size(), chartSize());
        EXPECT_EQ(image.size(), QSize(1080, 2560));
        EXPECT_EQ(image.pixel(5, 5), kRed) << "the header band";
        EXPECT_EQ(image.pixel(5, image.height() - 5), qRgb(255, 255, 255)) << "the page";
        // The answers' bars and the days' bars or line are drawn in red: none without tickets.
        const int answers = redPixels(image, QRect(0, 330, 1080, 700));
        const int days = redPixels(image, QRect(0, 1160, 1080, 440));
        if (summary.all.total == 0) {
            EXPECT_EQ(answers, 0);
            EXPECT_EQ(days, 0);
        } else {
            EXPECT_GT(answers, 5000);
            EXPECT_GT(days, 500);
        }
    }
}

// The months panel: a stacked bar per month, a band per answer in its own colour, as high as its tickets.
TEST(Chart, OneStackedBarPerMonthWithABandPerAnswer)
{
    const auto colourPixels = [](const QImage& image, QRgb colour, const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                count += image.pixel(x, y) == colour ? 1 : 0;
        }
        return count;
    };
    // The bars of the months panel, above its axis.
    const QRect aboveAxis(160, 1800, 860, 418);
    QImage image;
    ASSERT_TRUE(image.loadFromData(chartPng(summarize(kFixtureLog)), "PNG"));
    const QRgb local = qRgb(0x6B, 0x6B, 0x6B);      // 2, 1, 1 a month
    const QRgb facebook = qRgb(0x1F, 0x5F, 0xBF);   // 1, 0, 0
    const QRgb instagram = qRgb(0xC8, 0x10, 0x2E);  // never
    // November's bar is 4 high on an axis to 4: Puerta's band is half of it, Facebook's a quarter.
    const int localBand = colourPixels(image, local, aboveAxis);
    const int facebookBand = colourPixels(image, facebook, aboveAxis);
    EXPECT_GT(facebookBand, 1000);
    EXPECT_NEAR(localBand, facebookBand * 4, facebookBand / 10) << "Puerta: 2 + 1 + 1 tickets";
    EXPECT_EQ(colourPixels(image, instagram, aboveAxis), 0);
    // The legend names all six.
    EXPECT_GT(colourPixels(image, instagram, QRect(0, 2280, 1080, 200)), 500);

    ASSERT_TRUE(image.loadFromData(chartPng(summarize(QByteArray())), "PNG"));
    // No bars: at most a stray anti-aliased pixel of the grey in the "no tickets" text.
    EXPECT_LT(colourPixels(image, local, aboveAxis), 50);
}

TEST(Chart, TheLargestAnswerHasTheLongestBar)
{
    QImage image;
    ASSERT_TRUE(image.loadFromData(chartPng(summarize(kFixtureLog)), "PNG"));
    // Rows are 118 pixels apart, largest first: Local 4, Radio 2, Facebook 1.
    const auto barLength = [&](int row) {
        return redPixels(image, QRect(0, 240 + 90 + 118 * row + 70, 1080, 1));
    };
    EXPECT_GT(barLength(0), 0);
    EXPECT_NEAR(barLength(1) * 2, barLength(0), 4);
    EXPECT_NEAR(barLength(2) * 4, barLength(0), 8);
}

TEST(Chart, SvgIsWellFormedAndCarriesTheLabels)
{
    const QByteArray svg = chartSvg(summarize(kFixtureLog));
    QXmlStreamReader xml(svg);
    QString text;
    bool sawSvg = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("svg"))
            sawSvg = true;
        if (xml.isCharacters())
            text += xml.text();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(sawSvg);
    for (const char* label : {"Turnos: 8", "¿Cómo nos conociste?", "Pasé por la puerta", "Recomendación",
                              "Instagram", "Turnos por día", "5/11/2018", "2/1/2019", "50,0 %"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(label))) << label;
    EXPECT_TRUE(svg.contains("#c8102e") || svg.contains("#C8102E"));
}

TEST(Chart, WritesEitherFormatOrNamesTheFileInTheFailure)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const Summary summary = summarize(kFixtureLog);
    const QString png = folder.filePath(QStringLiteral("g.png"));
    const QString svg = folder.filePath(QStringLiteral("g.svg"));
    writeChart(png, ChartFormat::Png, summary);
    writeChart(svg, ChartFormat::Svg, summary);
    EXPECT_EQ(QImage(png).size(), chartSize());
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<svg"));

    const QString missing = folder.filePath(QStringLiteral("no/g.png"));
    try {
        writeChart(missing, ChartFormat::Png, summary);
        FAIL() << "wrote into a missing folder";
    } catch (const Failure& failure) {
        EXPECT_TRUE(failure.description().contains(missing));
    }
}

} // namespace
} // namespace turnero::informe
