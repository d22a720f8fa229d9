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
// Every page has 4 mm unprintable at each edge.
constexpr double kMarginMm = 4;
constexpr double kMargin = kMarginMm * kPointsPerMm;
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

struct PageRow
{
    const char* number;
    double pageWidthMm;
    bool scaled; // whether the ticket, about 77 mm wide as designed, must shrink to fit
    int dpi = 0; // the printer's resolution; 0 keeps QPrinter's own (1200 dpi)
    double printableWidth() const { return (pageWidthMm - 2 * kMarginMm) * kPointsPerMm; }
};

void PrintTo(const PageRow& row, std::ostream* os)
{
    *os << "number " << row.number << " on a page " << row.pageWidthMm << " mm wide"
        << (row.dpi ? " at " + std::to_string(row.dpi) + " dpi" : std::string());
}

class PrinterSurfacePdf : public testing::TestWithParam<PageRow>
{
protected:
    void SetUp() override
    {
        const double pageWidthMm = GetParam().pageWidthMm;
        ASSERT_TRUE(m_dir.isValid());
        m_pdf = m_dir.filePath(QStringLiteral("ticket.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_pdf);
        if (GetParam().dpi > 0)
            printer.setResolution(GetParam().dpi);
        ASSERT_TRUE(printer.setPageLayout(
            QPageLayout(QPageSize(QSizeF(pageWidthMm, 150), QPageSize::Millimeter), QPageLayout::Portrait,
                        QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter)));
        QImage logo(834, 834, QImage::Format_Grayscale8);
        logo.fill(kLogoGrey);
        PrinterSurface surface(printer, QStringLiteral("prueba"));
        drawTicket(surface, QString::fromLatin1(GetParam().number), logo);
    }

    QTemporaryDir m_dir;
    QString m_pdf;
};

// On a wide page the ticket is drawn in its designed twips; on a receipt roll narrower than its widest
// line, the same ticket shrinks uniformly (scale s) so that the greeting spans the printable width.
TEST_P(PrinterSurfacePdf, TextsInOrderNumberCentredLogoAboveGreeting)
{
    const QString number = QString::fromLatin1(GetParam().number);
    const double printableWidth = GetParam().printableWidth();
    const QStringList texts = {kGreeting, kNumberCaption, number, kFacebook, kInstagram};
    const auto found = lines(words(m_pdf), texts);
    ASSERT_EQ(found.size(), size_t(texts.size())) << "not every text was found in the PDF";

    for (qsizetype i = 1; i < texts.size(); ++i)
        EXPECT_LT(found.at(texts[i - 1]).yMax, found.at(texts[i]).yMin + 0.5) << texts[i].toStdString();

    // The two header lines start together, at the printable area's left edge when not scaled.
    EXPECT_NEAR(found.at(kGreeting).xMin, found.at(kNumberCaption).xMin, 1.0);
    if (!GetParam().scaled) {
        EXPECT_NEAR(found.at(kGreeting).xMin, kMargin, 1.0);
    }
    // The number and the handles are centred on the printable width.
    const double centre = kMargin + printableWidth / 2;
    EXPECT_NEAR(found.at(number).centreX(), centre, 1.0);
    EXPECT_NEAR(found.at(kFacebook).centreX(), centre, 1.0);
    EXPECT_NEAR(found.at(kInstagram).centreX(), centre, 1.0);
    // 60-point digits against 18-point caption and 10-point handles.
    EXPECT_NEAR(found.at(number).height() / found.at(kNumberCaption).height(), 60.0 / 18, 0.3);
    EXPECT_NEAR(found.at(kFacebook).height() / found.at(kNumberCaption).height(), 10.0 / 18, 0.1);
    // Nothing reaches past the printable area's right edge; when scaled, the greeting ends at it.
    for (const QString& text : texts)
        EXPECT_LE(found.at(text).xMax, kMargin + printableWidth + 0.5) << text.toStdString();

    // The logo, found by its grey on a page rendered at 4 pixels per point without smoothing.
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("288"), QStringLiteral("-gray"), QStringLiteral("-aa"),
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
    const QRectF logoPoints(logo.left() / 4.0, logo.top() / 4.0, logo.width() / 4.0, logo.height() / 4.0);
    // 500 to 3500 twips across, 1 to 3001 down: 25 to 175 and 0.05 to 150.05 points, times s.
    // A scaled ticket is centred: its left edge (the greeting's) is as far in as its right edge.
    double s = 1;
    double left = kMargin;
    if (GetParam().scaled) {
        s = logoPoints.width() / 150.0;
        EXPECT_LT(s, 0.97);
        left = found.at(kGreeting).xMin;
        EXPECT_GT(left, kMargin);
        EXPECT_NEAR(left - kMargin, kMargin + printableWidth - found.at(kGreeting).xMax, 1.0);
    }
    EXPECT_NEAR(logoPoints.left(), left + 25 * s, 1.0);
    EXPECT_NEAR(logoPoints.right(), left + 175 * s, 1.0);
    EXPECT_NEAR(logoPoints.top(), kMargin, 1.0);
    EXPECT_NEAR(logoPoints.bottom(), kMargin + 150 * s, 1.0);
    EXPECT_LE(logoPoints.bottom(), found.at(kGreeting).yMin + 1);
    // The greeting starts 3000 twips (150 points, times s) below the top of the printable area.
    EXPECT_NEAR(found.at(kGreeting).yMin, kMargin + 150 * s, 1.5);

    // The logo goes into the PDF with no more pixels than the printer has dots for it (all 834 where
    // it has more), and no fewer.
    const int dpi = GetParam().dpi > 0 ? GetParam().dpi : 1200;
    const double dots = 150 * s * dpi / 72;
    const QStringList images =
        QString::fromUtf8(run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), m_pdf}))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .mid(2);
    ASSERT_EQ(images.size(), 1) << images.join(QLatin1Char('\n')).toStdString();
    const QStringList columns = images.front().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_GE(columns.size(), 5) << images.front().toStdString();
    const int width = columns.at(3).toInt();
    const int height = columns.at(4).toInt();
    EXPECT_EQ(width, height) << images.front().toStdString();
    EXPECT_NEAR(width, std::min(834.0, dots), 1.0) << images.front().toStdString();
}

// A4 and Letter widths, a 58 mm roll's 48 mm and a narrower 36 mm: the greeting at 18 points bold is
// wider than 48 mm in any usual face (whether it fits an 80 mm roll's 72 mm depends on the face).
INSTANTIATE_TEST_SUITE_P(Pages, PrinterSurfacePdf,
                         testing::Values(PageRow{"7", 210, false}, PageRow{"42", 215.9, false},
                                         PageRow{"-5", 210, false}, PageRow{"42", 44, true},
                                         PageRow{"99", 56, true},
                                         // A receipt printer's 203 dpi on a 58 mm roll.
                                         PageRow{"42", 56, true, 203}),
                         [](const testing::TestParamInfo<PageRow>& info) {
                             std::string name = std::string("n") + info.param.number + "_" +
                                                std::to_string(int(info.param.pageWidthMm)) + "mm";
                             if (info.param.dpi)
                                 name += "_" + std::to_string(info.param.dpi) + "dpi";
                             for (char& c : name)
                                 c = c == '-' ? 'm' : c;
                             return name;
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
