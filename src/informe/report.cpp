/*
 * Builds the plain-text report from a Summary. It writes a header with the source and the asked
 * period, the figures for all sites together, per-site detail when there is more than one site,
 * then the bad lines or rows, and from the database the rows sent by each kiosk. Writer lays out
 * each table row as label, count, percentage and a bar of block characters scaled to the table's
 * largest row. monthLines merges the month counts and folds the oldest months into one line.
 * percentNumber rounds in integers, and both, like otherSites, are declared outside this file's
 * private namespace.
 */
#include "report.h"

#include "visibletext.h"

#include <QStringList>
#include <algorithm>
#include <map>

namespace turnero::informe {

namespace {

// Labels are padded to this width so the counts line up; a longer label pushes its whole row to
// the right.
constexpr qsizetype kLabelWidth = 20;
// A row equal to the table's largest gets this many block characters.
constexpr qsizetype kBarWidth = 30;

QString count(std::uint64_t value)
{
    return QString::number(value);
}

// Singular only for exactly one ticket: "1 turno", "0 turnos", "2 turnos".
QString tickets(std::uint64_t value)
{
    return value == 1 ? QStringLiteral("1 turno") : QStringLiteral("%1 turnos").arg(value);
}

class Writer
{
public:
    // The count column is at least 5 wide and wide enough for the digits of the total.
    Writer(QString& out, std::uint64_t total, QString indent)
        : m_out(out), m_total(total), m_indent(std::move(indent)),
          m_countWidth(std::max<qsizetype>(5, count(total).size()))
    {
    }

    void title(const QString& text) { m_out += QLatin1Char('\n') + m_indent + text + QLatin1Char('\n'); }

    // One line of a table; the bar is scaled to the largest row of the table so that the eye finds it.
    void row(const QString& label, std::uint64_t value, std::uint64_t largest)
    {
        m_out += m_indent + QStringLiteral("  ") + label.leftJustified(kLabelWidth) + QLatin1Char(' ') +
                 count(value).rightJustified(m_countWidth) + QLatin1Char(' ') +
                 percentText(value, m_total).rightJustified(8);
        // Rounded to nearest: with largest 200 and value 13, (13·30+100)/200 = 490/200 = 2 blocks;
        // with largest 0 no bar is drawn, and a row that rounds to 0 gets none.
        const auto length =
            largest == 0 ? 0 : static_cast<qsizetype>((value * kBarWidth + largest / 2) / largest);
        if (length > 0)
            m_out += QStringLiteral("  ") + QString(length, QChar(0x2588));
        m_out += QLatin1Char('\n');
    }

    void text(const QString& line) { m_out += m_indent + line + QLatin1Char('\n'); }

private:
    QString& m_out;
    std::uint64_t m_total;
    QString m_indent;
    qsizetype m_countWidth;
};

// Returns 0 for an empty container or one of zeros, which row then treats as no bars.
template <typename Container> std::uint64_t largestOf(const Container& values)
{
    std::uint64_t largest = 0;
    for (const auto& value : values)
        largest = std::max<std::uint64_t>(largest, value);
    return largest;
}

// Months down, answers across: a channel that starts to work shows as a column that grows.
void writeAnswerMonths(QString& out, const Breakdown& breakdown, const QString& indent)
{
    out += QLatin1Char('\n') + indent + QStringLiteral("Respuestas por mes\n");
    // All columns share one width: at least 6, and enough for the breakdown total and for each
    // answer's short caption.
    qsizetype width = std::max<qsizetype>(6, count(breakdown.total).size());
    for (std::size_t i = 0; i < kAnswerCount; ++i)
        width = std::max(width, answerShortCaption(static_cast<Answer>(i)).size());
    QString header = indent + QStringLiteral("  ") + QString(kLabelWidth, QLatin1Char(' '));
    for (std::size_t i = 0; i < kAnswerCount; ++i)
        header += QLatin1Char(' ') + answerShortCaption(static_cast<Answer>(i)).rightJustified(width);
    out += header + QLatin1Char(' ') + QStringLiteral("Total").rightJustified(width) + QLatin1Char('\n');
    // The Total column is the sum of the row's answer counts, computed here rather than taken from
    // the month's tickets.
    for (const MonthLine& line : monthLines(breakdown)) {
        QString row = indent + QStringLiteral("  ") + line.label.leftJustified(kLabelWidth);
        std::uint64_t total = 0;
        for (const std::uint64_t tickets : line.answers) {
            row += QLatin1Char(' ') + count(tickets).rightJustified(width);
            total += tickets;
        }
        out += row + QLatin1Char(' ') + count(total).rightJustified(width) + QLatin1Char('\n');
    }
}

void writeBreakdown(QString& out, const Breakdown& breakdown, const QString& indent)
{
    Writer writer(out, breakdown.total, indent);

    writer.title(QStringLiteral("¿Cómo nos conociste?"));
    // Rows come in ranking order, but the bars are scaled by the largest answer count.
    const auto largestAnswer = largestOf(breakdown.answers);
    for (const Answer answer : breakdown.ranking())
        writer.row(answerCaption(answer), breakdown.answers[static_cast<std::size_t>(answer)], largestAnswer);

    writer.title(QStringLiteral("Turnos por mes"));
    // Computed once and used for this table; writeAnswerMonths calls monthLines again for its own.
    const std::vector<MonthLine> months = monthLines(breakdown);
    std::uint64_t largestMonth = 0;
    for (const MonthLine& line : months)
        largestMonth = std::max(largestMonth, line.tickets);
    for (const MonthLine& line : months)
        writer.row(line.label, line.tickets, largestMonth);

    writeAnswerMonths(out, breakdown, indent);

    writer.title(QStringLiteral("Turnos por día de la semana"));
    const auto largestWeekday = largestOf(breakdown.weekdays);
    // Days 0 to 6 are written in index order, each named by weekdayName.
    for (int day = 0; day < 7; ++day)
        writer.row(weekdayName(day), breakdown.weekdays[static_cast<std::size_t>(day)], largestWeekday);

    // From the first to the last hour with tickets: the shop's hours, gaps included.
    writer.title(QStringLiteral("Turnos por hora del día"));
    const auto& hours = breakdown.hours;
    // firstHour is the index of the first hour with tickets and lastHour one past the last.
    // Example: tickets only at 9 and 17 give rows 9 to 17, zeros between; with no tickets at all
    // firstHour is the size and lastHour 0, so no rows are written.
    const auto firstHour =
        std::find_if(hours.begin(), hours.end(), [](auto n) { return n > 0; }) - hours.begin();
    const auto lastHour =
        hours.rend() - std::find_if(hours.rbegin(), hours.rend(), [](auto n) { return n > 0; });
    const auto largestHour = largestOf(hours);
    for (auto hour = firstHour; hour < lastHour; ++hour)
        writer.row(QStringLiteral("%1 h").arg(hour, 2), hours[static_cast<std::size_t>(hour)], largestHour);

    QStringList busiest;
    // Each hour from busiestHours(3) is shown with its ticket count, for example "11 h (40
    // turnos)".
    for (const int hour : breakdown.busiestHours(3))
        busiest += QStringLiteral("%1 h (%2)").arg(hour).arg(tickets(hours[static_cast<std::size_t>(hour)]));
    writer.text(QStringLiteral("Horas de más movimiento: ") + busiest.join(QStringLiteral(", ")));
}

// From the database: how many rows each kiosk sent (one that sends far too many stands out), and the
// rows dated after tomorrow by the server's clock, which no figure counts, by kiosk.
void writeKiosks(QString& out, const Summary& summary)
{
    if (!summary.kiosks.empty()) {
        out += QStringLiteral("\nVisitas enviadas por cada kiosco:\n");
        for (const KioskRows& kiosk : summary.kiosks)
            out += QStringLiteral("  %1: %2\n").arg(kioskNameText(kiosk.kiosk)).arg(kiosk.sent);
    }
    if (summary.future > 0) {
        out +=
            QStringLiteral("\nVisitas con fecha futura (más de un día después de la fecha del servidor): %1; "
                           "no se cuentan en las cifras.\n")
                .arg(summary.future);
        // The future rows are broken down again by kiosk, listing only those that have any.
        for (const KioskRows& kiosk : summary.kiosks) {
            if (kiosk.future > 0)
                out += QStringLiteral("  del kiosco «%1»: %2\n")
                           .arg(kioskNameText(kiosk.kiosk))
                           .arg(kiosk.future);
        }
    }
}

// Uses the breakdown's first and last dates for the public periodText.
QString periodText(const Breakdown& breakdown)
{
    return informe::periodText(breakdown.firstDate(), breakdown.lastDate());
}

} // namespace

QString periodText(DateKey first, DateKey last)
{
    return QStringLiteral("del %1 (%2) al %3 (%4)")
        .arg(dateText(first), weekdayName(weekday(first)), dateText(last), weekdayName(weekday(last)));
}

// Month keys are read as year·100 + month (month / 100 is the year, month % 100 the month), so the
// map keeps them in time order.
std::vector<MonthLine> monthLines(const Breakdown& breakdown)
{
    // `months` and `answerMonths` hold the same months, in order; merged by key all the same.
    std::map<int, MonthLine> byMonth;
    for (const auto& [month, tickets] : breakdown.months)
        byMonth[month].tickets += tickets;
    for (const auto& [month, answers] : breakdown.answerMonths) {
        for (std::size_t i = 0; i < kAnswerCount; ++i)
            byMonth[month].answers[i] += answers[i];
    }
    std::vector<MonthLine> lines;
    // With more months than kMonthsListed, the oldest surplus is summed into one first line.
    // Example: with kMonthsListed + 3 months, earlier is 3, and the three oldest go into
    // lines.front().
    const std::size_t earlier = byMonth.size() > kMonthsListed ? byMonth.size() - kMonthsListed : 0;
    std::size_t index = 0;
    for (auto& [month, line] : byMonth) {
        if (index++ < earlier) {
            if (lines.empty())
                lines.emplace_back();
            lines.front().tickets += line.tickets;
            for (std::size_t i = 0; i < kAnswerCount; ++i)
                lines.front().answers[i] += line.answers[i];
            continue;
        }
        // On the first month that is listed on its own, the folded line gets its label, "antes de"
        // followed by that month.
        if (index == earlier + 1 && !lines.empty())
            lines.front().label = QStringLiteral("antes de %1").arg(monthText(month / 100, month % 100));
        line.month = month;
        line.label = monthText(month / 100, month % 100);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Sums the sites from index shown onwards. A site with no tickets is counted but does not widen
// the period, so rest.first stays 0 when none has tickets, and reportText then prints no period.
OtherSites otherSites(const Summary& summary, std::size_t shown)
{
    OtherSites rest;
    for (std::size_t i = shown; i < summary.sites.size(); ++i) {
        const Breakdown& site = summary.sites[i];
        ++rest.count;
        rest.total += site.total;
        if (site.total == 0)
            continue;
        rest.first = rest.first == 0 ? site.firstDate() : std::min(rest.first, site.firstDate());
        rest.last = std::max(rest.last, site.lastDate());
    }
    return rest;
}

// Tenths are rounded half up and total must not be 0: 1 of 3 gives (1000+1)/3 = 333, "33,3"; 2 of
// 3 gives 2001/3 = 667, "66,7", with a decimal comma.
QString percentNumber(std::uint64_t count, std::uint64_t total)
{
    // Rounded in integers so that the same counts always print the same text.
    const std::uint64_t tenths = (count * 1000 + total / 2) / total;
    return QStringLiteral("%1,%2").arg(tenths / 10).arg(tenths % 10);
}

QString percentText(std::uint64_t count, std::uint64_t total)
{
    return percentNumber(count, total) + QStringLiteral(" %");
}

QString reportText(const Summary& summary, const QString& source)
{
    QString out;
    const Breakdown& all = summary.all;
    out += QStringLiteral("Informe de visitas de %1\n").arg(visibleText(source));
    // The asked period is printed only when a bound was given; either side may be left open.
    if (summary.from != 0 || summary.to != 0) {
        out += QStringLiteral("Período pedido: ");
        if (summary.from != 0)
            out += QStringLiteral("desde el %1").arg(dateText(summary.from));
        if (summary.from != 0 && summary.to != 0)
            out += QLatin1Char(' ');
        if (summary.to != 0)
            out += QStringLiteral("hasta el %1").arg(dateText(summary.to));
        out += QLatin1Char('\n');
    }
    out += QStringLiteral("Turnos: %1\n").arg(all.total);

    // With no tickets no table is written, and the message says whether a period was asked for.
    if (all.total == 0) {
        out += QStringLiteral("No hay turnos que contar");
        out += summary.from != 0 || summary.to != 0 ? QStringLiteral(" en ese período.\n")
                                                    : QStringLiteral(".\n");
    } else {
        out += QStringLiteral("Período del registro: %1\n").arg(periodText(all));
        writeBreakdown(out, all, QString());

        if (summary.sites.size() > 1) {
            const std::size_t sites = summary.sites.size();
            out += QStringLiteral("\nPor local (%1 locales)\n").arg(sites);
            // Three tiers, taken in summary.sites order: up to kSitesInFull in full detail, then
            // up to kSitesListed on one line each, and every site beyond that summed in a last
            // line.
            const std::size_t full = std::min(sites, kSitesInFull);
            const std::size_t listed = std::min(sites, kSitesListed);
            if (sites > full) {
                out += QStringLiteral("En detalle, los %1 con más turnos; %2 más en un renglón cada uno")
                           .arg(full)
                           .arg(listed - full);
                out +=
                    sites > listed
                        ? QStringLiteral("; los otros %1, juntos en el último renglón.\n").arg(sites - listed)
                        : QStringLiteral(".\n");
            }
            for (std::size_t i = 0; i < full; ++i) {
                const Breakdown& site = summary.sites[i];
                out += QStringLiteral("\n== %1: %2 (%3), %4 ==\n")
                           .arg(visibleText(site.site), tickets(site.total),
                                percentText(site.total, all.total), periodText(site));
                writeBreakdown(out, site, QStringLiteral("  "));
            }
            if (sites > full)
                out += QStringLiteral("\nOtros locales\n");
            for (std::size_t i = full; i < listed; ++i) {
                const Breakdown& site = summary.sites[i];
                out += QStringLiteral("  %1 %2 %3  %4\n")
                           .arg(visibleText(site.site).leftJustified(kLabelWidth),
                                count(site.total).rightJustified(8),
                                percentText(site.total, all.total).rightJustified(8), periodText(site));
            }
            if (sites > listed) {
                const OtherSites rest = otherSites(summary, listed);
                out += QStringLiteral("  y %1 locales más: %2 (%3)")
                           .arg(rest.count)
                           .arg(tickets(rest.total), percentText(rest.total, all.total));
                out += rest.first != 0 ? QStringLiteral(", %1\n").arg(periodText(rest.first, rest.last))
                                       : QStringLiteral("\n");
            }
        }
    }

    if (summary.outOfPeriod > 0) {
        out += QStringLiteral("\nRegistros fuera del período pedido: %1 (no se cuentan).\n")
                   .arg(summary.outOfPeriod);
    }
    // From the database each BadLine stands for bad.number rows, so named adds them up and the
    // rest are reported as unnamed; from a log each BadLine is one line and number is its line
    // number.
    if (summary.badLineCount > 0 && summary.fromDatabase) {
        // Rows the table holds but the report cannot trust: named by site and day or month, so that the
        // administrator can find them.
        out += QStringLiteral("\nFilas con errores: %1 de %2; no se cuentan en las cifras.\n")
                   .arg(summary.badLineCount)
                   .arg(summary.lines);
        std::uint64_t named = 0;
        for (const BadLine& bad : summary.badLines) {
            out += QStringLiteral("  %1 del local «%2», %3: %4\n")
                       .arg(bad.number == 1 ? QStringLiteral("1 fila")
                                            : QStringLiteral("%1 filas").arg(bad.number),
                            visibleBytes(bad.excerpt), visibleText(bad.when), lineErrorText(bad.error));
            named += bad.number;
        }
        const std::uint64_t unnamed = summary.badLineCount - named;
        if (unnamed == 1)
            out += QStringLiteral("  y 1 fila más con errores.\n");
        else if (unnamed > 1)
            out += QStringLiteral("  y %1 filas más con errores.\n").arg(unnamed);
    } else if (summary.badLineCount > 0) {
        out += QStringLiteral("\nLíneas con errores: %1 de %2; no se cuentan en las cifras.\n")
                   .arg(summary.badLineCount)
                   .arg(summary.lines);
        for (const BadLine& bad : summary.badLines) {
            out += QStringLiteral("  línea %1: %2: «%3»\n")
                       .arg(bad.number)
                       .arg(lineErrorText(bad.error), visibleBytes(bad.excerpt));
        }
        // Here each named BadLine is one line, so the unnamed count is the total less the number
        // of entries.
        const std::uint64_t unnamed = summary.badLineCount - summary.badLines.size();
        if (unnamed == 1)
            out += QStringLiteral("  y 1 línea más con errores.\n");
        else if (unnamed > 1)
            out += QStringLiteral("  y %1 líneas más con errores.\n").arg(unnamed);
    } else if (summary.fromDatabase) {
        // With no bad entries, only the count of lines or rows read is given.
        out += QStringLiteral("\nFilas contadas por la base de datos: %1, todas correctas.\n")
                   .arg(summary.lines);
    } else {
        out += QStringLiteral("\nLíneas leídas: %1, todas correctas.\n").arg(summary.lines);
    }
    // Kiosk figures come last for either source; writeKiosks prints nothing when there are no
    // kiosks and no future rows.
    writeKiosks(out, summary);
    return out;
}

} // namespace turnero::informe
