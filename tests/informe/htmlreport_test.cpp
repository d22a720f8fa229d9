#include "fixture.h"
#include "informe/htmlreport.h"
#include "informe/report.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

TEST(HtmlPage, EscapesEveryTextForElementsAndQuotedAttributes)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("Zorodu"), QStringLiteral("Zorodu")},
        {QStringLiteral("<script>alert(1)</script>"),
         QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")},
        {QStringLiteral("\"><img src=x onerror='a'>"),
         QStringLiteral("&quot;&gt;&lt;img src=x onerror=&#39;a&#39;&gt;")},
        {QStringLiteral("a&amp;b"), QStringLiteral("a&amp;amp;b")},
        {QStringLiteral("línea\r\n\tcon «comillas»"),
         QStringLiteral("línea⟨U+000D⟩⟨U+000A⟩⟨U+0009⟩con «comillas»")},
        // Raw control characters, C1 controls and direction overrides never reach the page: their marks do,
        // and a mark is escaped like any text.
        {QStringLiteral("a\x1b[31mb\x7f") + QChar(0x85) + QChar(0x202e) + QStringLiteral("<c"),
         QStringLiteral("a⟨U+001B⟩[31mb⟨U+007F⟩⟨U+0085⟩⟨U+202E⟩&lt;c")},
        {QString(QChar(0)), QStringLiteral("⟨U+0000⟩")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(htmlEscaped(c.in), c.out) << c.in.toStdString();
}

// The page carries nothing from elsewhere and no script, says it is UTF-8 and Spanish, and asks to be
// reloaded; every figure table is there, once for all sites and once per site.
TEST(HtmlPage, IsSelfContainedWithTheFiguresOfEverySite)
{
    const QString page =
        QString::fromUtf8(htmlPage(test::summarize(test::kFixtureLog), QStringLiteral("datos.txt"),
                                   QDateTime::currentDateTimeUtc(), nullptr));
    EXPECT_TRUE(
        page.startsWith(QStringLiteral("<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("<meta http-equiv=\"refresh\" content=\"300\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("content=\"default-src 'none';")));
    EXPECT_TRUE(page.contains(QStringLiteral("name=\"viewport\" content=\"width=device-width")));
    for (const char* absent :
         {"<script", "<img", "<link rel=\"stylesheet\"", "https://", "url(", "@import", "@font-face"})
        EXPECT_FALSE(page.contains(QLatin1String(absent))) << absent;
    // The only http:// is the SVG namespace name, which is never fetched.
    EXPECT_EQ(page.count(QStringLiteral("http://")),
              page.count(QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\"")));
    EXPECT_EQ(page.count(QStringLiteral("<svg ")), 3 * 5);
    for (const char* table : {"respuestas", "meses", "respuestas-mes", "dias", "horas"})
        EXPECT_EQ(page.count(QStringLiteral("data-cifras=\"%1\"").arg(QLatin1String(table))), 3) << table;
    EXPECT_TRUE(page.contains(
        QStringLiteral("<td>Pasé por la puerta</td><td class=\"n\">4</td><td class=\"n\">50,0 %</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("data-errores=\"\">1</b> de 9")));
    EXPECT_FALSE(page.contains(QStringLiteral("id=\"kioscos\"")));
}

// More kiosks than the page lists: those that need the owner keep their rows, whatever their names, and
// the rest are counted in one line.
TEST(HtmlPage, ListsTheKiosksThatNeedTheOwnerFirstAndCountsTheRest)
{
    KioskHealth health;
    health.now = QDateTime(QDate(2026, 12, 9), QTime(13, 0), Qt::UTC);
    for (std::size_t i = 0; i < kKiosksListed + 3; ++i) {
        KioskState kiosk;
        kiosk.name = "caja-" + QByteArray::number(qulonglong(i)).rightJustified(4, '0');
        kiosk.seen = health.now;
        kiosk.paper = i >= kKiosksListed ? "sin" : "ok"; // the last names are out of paper
        health.kiosks.push_back(kiosk);
    }
    assessKiosks(health);
    const QString page = QString::fromUtf8(
        htmlPage(test::summarize(test::kFixtureLog), QStringLiteral("la base"), health.now, &health));
    EXPECT_EQ(page.count(QStringLiteral("data-kiosco=")), int(kKiosksListed));
    for (std::size_t i = kKiosksListed; i < kKiosksListed + 3; ++i)
        EXPECT_TRUE(page.contains(
            QStringLiteral("<tr class=\"alerta\" data-kiosco=\"caja-%1\"").arg(i, 4, 10, QLatin1Char('0'))))
            << i;
    EXPECT_TRUE(page.contains(
        QStringLiteral("Y otros 3 kioscos que no se listan: 0 para atender, 0 con aviso, 3 bien.")));
    EXPECT_LT(page.size(), 1'000'000);
}

// A visit a month over two centuries: the text report and the page list the latest kMonthsListed months
// one by one and add up the earlier ones in one line before them, with the same figures.
TEST(HtmlPage, ListsTheLatestMonthsAndAddsUpTheEarlierOnes)
{
    QByteArray log;
    int visits = 0;
    for (int year = 1820; year < 2020; ++year) {
        for (int month = 1; month <= 12; ++month) {
            log += "1,1/" + QByteArray::number(month) + "/" + QByteArray::number(year) + ",10:00," +
                   (month % 2 ? "Radio" : "Local") + ",Zorodu\n";
            ++visits;
        }
    }
    const Summary summary = test::summarize(log);
    ASSERT_EQ(summary.all.total, std::uint64_t(visits));
    const int earlier = visits - int(kMonthsListed);
    const QString text = reportText(summary, QStringLiteral("datos.txt"));
    const QString page = QString::fromUtf8(
        htmlPage(summary, QStringLiteral("datos.txt"), QDateTime::currentDateTimeUtc(), nullptr));

    // The latest months start in January 2010; everything before is one line.
    const QString before = QStringLiteral("antes de enero de 2010");
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral("\n  %1 +%2 +%3 ").arg(before).arg(earlier).arg(percentNumber(earlier, visits)))))
        << text.left(3000).toStdString();
    // Answers per month: the earlier line splits them as the months did (odd months Radio, even Local).
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral("\n  %1 +%2 +0 +0 +0 +%2 +0 +%3\n").arg(before).arg(earlier / 2).arg(earlier))))
        << text.toStdString().substr(0, 20000);
    EXPECT_FALSE(text.contains(QStringLiteral("diciembre de 2009")));
    EXPECT_EQ(text.count(QStringLiteral("diciembre de 2019")), 2);
    EXPECT_EQ(text.count(before), 2);

    EXPECT_TRUE(
        page.contains(QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td>").arg(before).arg(earlier)));
    EXPECT_EQ(page.count(before), 2);
    EXPECT_FALSE(page.contains(QStringLiteral("diciembre de 2009")));
    const qsizetype table = page.indexOf(QStringLiteral("data-cifras=\"meses\""));
    const qsizetype end = page.indexOf(QStringLiteral("</table>"), table);
    EXPECT_EQ(page.mid(table, end - table).count(QStringLiteral("<tr>")),
              int(kMonthsListed) + 2); // with the heading
    EXPECT_LT(page.size(), 200'000);
}

} // namespace
} // namespace turnero::informe
