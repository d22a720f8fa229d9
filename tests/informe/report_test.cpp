/*
 * Tests the plain-text report that reportText builds from a Summary, which summarize fills from
 * the fixture log or from a log built in the test. Most tests split the text into lines, find a
 * heading with find, and compare lines at fixed offsets after it. Those lines are passed through
 * simplified, so the checks hold whatever the column padding. percentText is tested on its own for
 * its rounding and its decimal comma.
 */
#include "fixture.h"
#include "informe/report.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

using test::kFixtureLog;
using test::summarize;

QStringList reportLines(const Summary& summary)
{
    // Splitting on newlines makes a text that ends in a newline give an empty last item.
    return reportText(summary, QStringLiteral("datos.txt")).split(QLatin1Char('\n'));
}

// The index of the first line that starts with `start` (after blanks) at or after `from`; -1 if none.
qsizetype find(const QStringList& lines, const QString& start, qsizetype from = 0)
{
    // trimmed drops the leading spaces, so indented rows and headings both match. from lets a
    // search begin after an earlier heading, which picks the section of one site.
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines[i].trimmed().startsWith(start))
            return i;
    }
    return -1;
}

TEST(Report, PercentagesRoundToOneDecimalWithAComma)
{
    // Values round to one decimal: 1/8 is exactly 12,5 %. 1/2001 is about 0,04998 % and becomes
    // 0,0, while 1/1999 is about 0,05003 % and becomes 0,1.
    EXPECT_EQ(percentText(1, 3), QStringLiteral("33,3 %"));
    EXPECT_EQ(percentText(2, 3), QStringLiteral("66,7 %"));
    EXPECT_EQ(percentText(1, 8), QStringLiteral("12,5 %"));
    EXPECT_EQ(percentText(1, 1), QStringLiteral("100,0 %"));
    EXPECT_EQ(percentText(0, 7), QStringLiteral("0,0 %"));
    EXPECT_EQ(percentText(1, 2001), QStringLiteral("0,0 %"));
    EXPECT_EQ(percentText(1, 1999), QStringLiteral("0,1 %"));
}

TEST(Report, ShowsTotalsAnswersLargestFirstAndTheTimes)
{
    const QStringList lines = reportLines(summarize(kFixtureLog));
    // lines[1] is the ticket count only because no period was asked for; with a period, a Período
    // pedido line comes first, as a later test shows.
    EXPECT_EQ(lines[1], QStringLiteral("Turnos: 8"));
    EXPECT_EQ(lines[2],
              QStringLiteral("Período del registro: del 5/11/2018 (lunes) al 2/1/2019 (miércoles)"));

    const qsizetype answers = find(lines, QStringLiteral("¿Cómo nos conociste?"));
    ASSERT_GE(answers, 0);
    // All six answers are listed, including those with zero tickets. startsWith ignores the bar
    // that may follow the percentage.
    const QStringList expected = {
        QStringLiteral("Pasé por la puerta 4 50,0 %"), QStringLiteral("Radio 2 25,0 %"),
        QStringLiteral("Facebook 1 12,5 %"),           QStringLiteral("Recomendación 1 12,5 %"),
        QStringLiteral("Instagram 0 0,0 %"),           QStringLiteral("Internet 0 0,0 %")};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString row = lines[answers + 1 + i].simplified();
        EXPECT_TRUE(row.startsWith(expected[i])) << row.toStdString();
    }

    const qsizetype months = find(lines, QStringLiteral("Turnos por mes"), answers);
    ASSERT_GT(months, answers);
    // months+2 is December 2018, with 1 ticket, and is not checked here.
    EXPECT_TRUE(lines[months + 1].simplified().startsWith(QStringLiteral("noviembre de 2018 4 50,0 %")));
    EXPECT_TRUE(lines[months + 3].simplified().startsWith(QStringLiteral("enero de 2019 3 37,5 %")));
    const qsizetype weekdays = find(lines, QStringLiteral("Turnos por día de la semana"), months);
    ASSERT_GT(weekdays, months);
    // Wednesday sits three lines below the heading, so the weekday list starts on Monday.
    EXPECT_TRUE(lines[weekdays + 3].simplified().startsWith(QStringLiteral("miércoles 2 25,0 %")));
    const qsizetype hours = find(lines, QStringLiteral("Turnos por hora del día"), weekdays);
    ASSERT_GT(hours, weekdays);
    // The hours from the first to the last with tickets, the quiet ones between included.
    EXPECT_TRUE(lines[hours + 1].simplified().startsWith(QStringLiteral("9 h 2 25,0 %")));
    EXPECT_TRUE(lines[hours + 2].simplified().startsWith(QStringLiteral("10 h 1 12,5 %")));
    EXPECT_TRUE(lines[hours + 3].simplified().startsWith(QStringLiteral("11 h 0 0,0 %")));
    // 18 h is the last hour with tickets, and the line after it names the top three hours.
    EXPECT_TRUE(lines[hours + 10].simplified().startsWith(QStringLiteral("18 h 1 12,5 %")));
    // 10 h and 18 h both have one ticket. The earlier hour takes third place.
    EXPECT_EQ(lines[hours + 11],
              QStringLiteral("Horas de más movimiento: 13 h (4 turnos), 9 h (2 turnos), 10 h (1 turno)"));
}

// Months down, the six answers across in the survey's order, and each month's total.
TEST(Report, AnswersPerMonthTable)
{
    const QStringList lines = reportLines(summarize(kFixtureLog));
    const qsizetype table = find(lines, QStringLiteral("Respuestas por mes"));
    ASSERT_GT(table, 0);
    // The answers appear as short headings in survey order, and "Recomend." keeps that column
    // narrow.
    EXPECT_EQ(lines[table + 1].simplified(),
              QStringLiteral("Puerta Facebook Instagram Internet Radio Recomend. Total"));
    EXPECT_EQ(lines[table + 2].simplified(), QStringLiteral("noviembre de 2018 2 1 0 0 1 0 4"));
    EXPECT_EQ(lines[table + 3].simplified(), QStringLiteral("diciembre de 2018 1 0 0 0 0 0 1"));
    EXPECT_EQ(lines[table + 4].simplified(), QStringLiteral("enero de 2019 1 0 0 0 1 1 3"));
    EXPECT_TRUE(lines[table + 5].isEmpty());
    // Columns line up under their headings.
    EXPECT_EQ(lines[table + 1].size(), lines[table + 2].size());
    // The last letter of Total lines up with the last character of the month rows, so the figures
    // are right-aligned under their headings.
    EXPECT_EQ(lines[table + 1].lastIndexOf(QStringLiteral("Total")) + 4, lines[table + 4].size() - 1);
    // Per site too: Centro's table has its one month.
    const qsizetype centro = find(lines, QStringLiteral("== Centro"));
    const qsizetype centroTable = find(lines, QStringLiteral("Respuestas por mes"), centro);
    ASSERT_GT(centroTable, centro);
    // Centro has two tickets in January 2019: one door answer and one recommendation.
    EXPECT_EQ(lines[centroTable + 2].simplified(), QStringLiteral("enero de 2019 1 0 0 0 0 1 2"));
}

TEST(Report, RepeatsTheFiguresPerSiteOnlyWhenThereAreSeveral)
{
    const QStringList lines = reportLines(summarize(kFixtureLog));
    // Sites are ordered by ticket count, so Zorodu with 6 comes before Centro with 2. Each site's
    // share is taken of the 8 tickets in all.
    const qsizetype sites = find(lines, QStringLiteral("Por local (2 locales)"));
    ASSERT_GT(sites, 0);
    const qsizetype zorodu = find(lines, QStringLiteral("== Zorodu: 6 turnos (75,0 %)"), sites);
    const qsizetype centro = find(lines, QStringLiteral("== Centro: 2 turnos (25,0 %)"), sites);
    ASSERT_GT(zorodu, sites);
    ASSERT_GT(centro, zorodu);
    // Centro's answer rows start three lines below its heading. Its one door ticket out of 2 is
    // 50,0 %.
    EXPECT_TRUE(lines[centro + 3].simplified().startsWith(QStringLiteral("Pasé por la puerta 1 50,0 %")));

    QByteArray oneSite = kFixtureLog;
    // Renaming every Centro to Zorodu leaves a single site, and the whole per-site part is then
    // left out.
    oneSite.replace("Centro", "Zorodu");
    EXPECT_EQ(find(reportLines(summarize(oneSite)), QStringLiteral("Por local")), -1);
}

TEST(Report, EndsWithTheBadLinesAndThePeriodLeftOut)
{
    QByteArray log = kFixtureLog;
    // Six lines without a site field are appended, making 15 lines with 7 bad ones. Five bad lines
    // are listed, and the remaining 2 are only counted.
    for (int i = 0; i < 6; ++i)
        log += "10,5/11/2018,9:05,Radio\r\n";
    // Starting from 6/11/2018 leaves out the 3 tickets of 5/11. The bad lines are counted as bad,
    // not as out of the period.
    const QStringList lines = reportLines(summarize(log, dateKey(2018, 11, 6)));
    EXPECT_EQ(lines[1], QStringLiteral("Período pedido: desde el 6/11/2018"));
    EXPECT_EQ(lines[2], QStringLiteral("Turnos: 5"));
    const qsizetype out = find(lines, QStringLiteral("Registros fuera del período pedido: 3"));
    const qsizetype bad = find(lines, QStringLiteral("Líneas con errores: 7 de 15"));
    ASSERT_GT(out, 0);
    ASSERT_GT(bad, out);
    EXPECT_EQ(lines[bad + 1],
              QStringLiteral(
                  "  línea 5: la fecha no es una fecha válida D/M/AAAA: «5,32/1/2019,10:00,Radio,Zorodu»"));
    EXPECT_TRUE(lines[bad + 2].startsWith(QStringLiteral("  línea 10: no tiene los cinco campos")));
    EXPECT_EQ(lines[bad + 6], QStringLiteral("  y 2 líneas más con errores."));
    EXPECT_TRUE(lines[bad + 7].isEmpty());
}

TEST(Report, AnEmptyLogOrPeriodSaysSoWithoutFigures)
{
    // A zero-byte log gives no percentages at all and reports 0 lines read.
    const QString empty = reportText(summarize(QByteArray()), QStringLiteral("datos.txt"));
    EXPECT_TRUE(empty.contains(QStringLiteral("Turnos: 0\nNo hay turnos que contar.\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("Líneas leídas: 0, todas correctas.")));
    EXPECT_FALSE(empty.contains(QLatin1Char('%')));

    // With a period that has no tickets, the message names the period, and all 8 tickets count as
    // out of it.
    const QString period = reportText(summarize(kFixtureLog, dateKey(2020, 1, 1), dateKey(2020, 2, 1)),
                                      QStringLiteral("datos.txt"));
    EXPECT_TRUE(
        period.contains(QStringLiteral("Período pedido: desde el 1/1/2020 hasta el 1/2/2020\nTurnos: 0\n"
                                       "No hay turnos que contar en ese período.\n")));
    EXPECT_TRUE(period.contains(QStringLiteral("Registros fuera del período pedido: 8")));
}

} // namespace
} // namespace turnero::informe
