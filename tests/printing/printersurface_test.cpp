// The real surface: a ticket drawn through QPrinter into a PDF file, read back with poppler's tools.

#include "printing/printersurface.h"
#include "printing/ticketlayout.h"

#include <QImage>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace turnero::printing;

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
// A receipt roll: 80 mm wide, 4 mm unprintable at each edge.
constexpr double kPageWidthMm = 80;
constexpr double kMarginMm = 4;
constexpr double kMargin = kMarginMm * kPointsPerMm;
constexpr double kPrintableWidth = (kPageWidthMm - 2 * kMarginMm) * kPointsPerMm;
constexpr int kLogoGrey = 0x80;

QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

struct Box
{
    double xMin, yMin, xMax, yMax;
    double centreX() const { return (xMin + xMax) / 2; }
    double height() const { return yMax - yMin; }
};

// Each word of the page, in reading order, with its box in points from the page's top-left corner.
std::vector<std::pair<QString, Box>> words(const QString& pdf)
{
    const QString html = QString::fromUtf8(
        run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<std::pair<QString, Box>> result;
    for (const QRegularExpressionMatch& m : word.globalMatch(html)) {
        result.emplace_back(m.captured(5), Box{m.captured(1).toDouble(), m.captured(2).toDouble(),
                                               m.captured(3).toDouble(), m.captured(4).toDouble()});
    }
    return result;
}

// The printed lines: the words of each text joined into one box.
std::map<QString, Box> lines(const std::vector<std::pair<QString, Box>>& all, const QStringList& texts)
{
    std::map<QString, Box> result;
    for (const QString& text : texts) {
        const QStringList parts = text.split(QLatin1Char(' '));
        for (size_t i = 0; i + parts.size() <= all.size(); ++i) {
            bool match = true;
            for (qsizetype j = 0; j < parts.size() && match; ++j)
                match = all[i + j].first == parts[j];
            if (!match)
                continue;
            Box box = all[i].second;
            for (qsizetype j = 1; j < parts.size(); ++j) {
                box.xMin = std::min(box.xMin, all[i + j].second.xMin);
                box.xMax = std::max(box.xMax, all[i + j].second.xMax);
                box.yMin = std::min(box.yMin, all[i + j].second.yMin);
                box.yMax = std::max(box.yMax, all[i + j].second.yMax);
            }
            result.emplace(text, box);
            break;
        }
    }
    return result;
}

class PrinterSurfacePdf : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_pdf = m_dir.filePath(QStringLiteral("ticket.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_pdf);
        ASSERT_TRUE(printer.setPageLayout(
            QPageLayout(QPageSize(QSizeF(kPageWidthMm, 150), QPageSize::Millimeter), QPageLayout::Portrait,
                        QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter)));
        QImage logo(834, 834, QImage::Format_Grayscale8);
        logo.fill(kLogoGrey);
        PrinterSurface surface(printer, QStringLiteral("prueba"));
        drawTicket(surface, QString::fromLatin1(GetParam()), logo);
    }

    QTemporaryDir m_dir;
    QString m_pdf;
};

TEST_P(PrinterSurfacePdf, TextsInOrderNumberCentredLogoAboveGreeting)
{
    const QString number = QString::fromLatin1(GetParam());
    const QStringList texts = {kGreeting, kNumberCaption, number, kFacebook, kInstagram};
    const auto found = lines(words(m_pdf), texts);
    ASSERT_EQ(found.size(), size_t(texts.size())) << "not every text was found in the PDF";

    for (qsizetype i = 1; i < texts.size(); ++i)
        EXPECT_LT(found.at(texts[i - 1]).yMax, found.at(texts[i]).yMin + 0.5) << texts[i].toStdString();

    // The two header lines start at the printable area's left edge.
    EXPECT_NEAR(found.at(kGreeting).xMin, kMargin, 1.0);
    EXPECT_NEAR(found.at(kNumberCaption).xMin, kMargin, 1.0);
    // The number and the handles are centred on the printable width.
    const double centre = kMargin + kPrintableWidth / 2;
    EXPECT_NEAR(found.at(number).centreX(), centre, 1.0);
    EXPECT_NEAR(found.at(kFacebook).centreX(), centre, 1.0);
    EXPECT_NEAR(found.at(kInstagram).centreX(), centre, 1.0);
    // 60-point digits against 18-point caption and 10-point handles.
    EXPECT_NEAR(found.at(number).height() / found.at(kNumberCaption).height(), 60.0 / 18, 0.3);
    EXPECT_NEAR(found.at(kFacebook).height() / found.at(kNumberCaption).height(), 10.0 / 18, 0.1);
    // The greeting starts 3000 twips (150 points) below the top of the printable area.
    EXPECT_NEAR(found.at(kGreeting).yMin, kMargin + 150, 1.5);

    // The logo, found by its grey on a page rendered at 1 pixel per point without smoothing.
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"), QStringLiteral("-aa"),
         QStringLiteral("no"), QStringLiteral("-aaVector"), QStringLiteral("no"),
         QStringLiteral("-singlefile"), m_pdf, m_dir.filePath(QStringLiteral("page"))});
    const QImage page(m_dir.filePath(QStringLiteral("page.pgm")));
    ASSERT_FALSE(page.isNull());
    QRect logo;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            if (std::abs(qGray(page.pixel(x, y)) - kLogoGrey) <= 16)
                logo |= QRect(x, y, 1, 1);
        }
    }
    // 500 to 3500 twips across, 1 to 3001 down: 25 to 175 and 0.05 to 150.05 points.
    EXPECT_NEAR(logo.left(), kMargin + 25, 1.5);
    EXPECT_NEAR(logo.right() + 1, kMargin + 175, 1.5);
    EXPECT_NEAR(logo.top(), kMargin, 1.5);
    EXPECT_NEAR(logo.bottom() + 1, kMargin + 150, 1.5);
    EXPECT_LE(logo.bottom(), found.at(kGreeting).yMin + 1);
}

INSTANTIATE_TEST_SUITE_P(Numbers, PrinterSurfacePdf, testing::Values("7", "42", "-5"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.index == 2 ? std::string("minus_5") : std::string("n") + info.param;
                         });

TEST(PrinterSurface, GreetingIsBoldAndTheRestIsNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("ticket.pdf"));
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        PrinterSurface surface(printer, QStringLiteral("prueba"));
        drawTicket(surface, QStringLiteral("42"), QImage(8, 8, QImage::Format_Grayscale8));
    }
    // pdffonts: a header of two lines, then one line per font.
    const QStringList fonts = QString::fromUtf8(run(QStringLiteral("pdffonts"), {pdf}))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .mid(2);
    ASSERT_EQ(fonts.size(), 2) << fonts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(std::count_if(fonts.begin(), fonts.end(),
                            [](const QString& f) { return f.contains(QLatin1String("Bold")); }),
              1)
        << fonts.join(QLatin1Char('\n')).toStdString();
}

TEST(PrinterSurface, EndWithoutDrawingLeavesNoDocumentAndDestructionClosesAnOpenOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("ticket.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    {
        PrinterSurface surface(printer, QStringLiteral("prueba"));
        surface.endDocument();
        EXPECT_FALSE(QFile::exists(pdf));
    }
    {
        // Interrupted half way, as by a failure: the destructor still ends the painter.
        PrinterSurface surface(printer, QStringLiteral("prueba"));
        surface.setFontSize(12);
        surface.printLine(QStringLiteral("interrumpido"));
    }
    EXPECT_FALSE(printer.paintingActive());
    EXPECT_TRUE(QString::fromUtf8(run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}))
                    .contains(QLatin1String("interrumpido")));
}

} // namespace
