/*
 * Builds the report as one self-contained HTML page in a QString: inline style, inline SVG charts,
 * nothing fetched, reloaded every five minutes. htmlPage writes the header, the kiosks' health
 * when it is given, a summary, the figures of all sites, the per-site section, the visits per
 * kiosk and the record counts, and returns UTF-8. writeBreakdown turns one Breakdown into charts
 * (barChart, columnChart) and tables (FigureTable); it runs once for all sites and once for each
 * of the first kSitesInFull sites. Texts from the log, the database or a kiosk pass through
 * htmlEscaped before they go into markup, and data-* attributes mark the figures so that a reader
 * or a test can find them.
 */
#include "htmlreport.h"

#include "outputfile.h"
#include "report.h"
#include "visibletext.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace turnero::informe {

namespace {

// The kiosk's red, and one colour per answer in the survey's order (the same as the chart picture's).
constexpr char kRed[] = "#c8102e";
// Indexed by answer number, so the entries follow the order of Answer, as the chart picture's
// colours do.
constexpr const char* kAnswerColours[kAnswerCount] = {"#6b6b6b", "#1f5fbf", "#c8102e",
                                                      "#2e9e5b", "#e89a1c", "#7b3fa0"};

// Sized for a phone first: a narrow screen turns the wide tables into one card per row, labelled by
// each cell's data-label, so that nothing is wider than the screen.
constexpr char kStyle[] = R"css(
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;font-family:"DejaVu Sans",Roboto,"Segoe UI",Arial,sans-serif;color:#222;background:#f3f3f3;line-height:1.4}
header{background:#c8102e;color:#fff;padding:12px 16px}
header h1{margin:0;font-size:1.35rem}
header p{margin:4px 0 0;font-size:.9rem;overflow-wrap:anywhere}
main{max-width:1000px;margin:0 auto;padding:4px 8px 16px}
section{background:#fff;border-radius:8px;padding:12px;margin:10px 0;box-shadow:0 1px 2px rgba(0,0,0,.12)}
h2{font-size:1.15rem;margin:0 0 8px;color:#c8102e}
h3{font-size:1rem;margin:14px 0 6px}
p,li,code{overflow-wrap:anywhere}
p{margin:6px 0}
svg{display:block;width:100%;height:auto;max-width:560px;margin:4px 0 8px}
.figura{margin:0 0 8px}
@media (min-width:900px){.figura{display:grid;grid-template-columns:1fr 1fr;gap:24px;align-items:start}}
table{border-collapse:collapse;width:100%;font-size:.9rem}
th,td{padding:4px 6px;border-bottom:1px solid #e3e3e3;text-align:left;vertical-align:top;overflow-wrap:break-word}
.partir{overflow-wrap:anywhere}
th{background:#fafafa}
.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
table.locales td:first-child{overflow-wrap:anywhere}
.resumen{display:flex;flex-wrap:wrap;gap:8px 24px}
.resumen div{min-width:8rem}
.grande{font-size:1.8rem;font-weight:bold;color:#c8102e;display:block}
.nota{background:#fff6e0;border-left:4px solid #e89a1c;padding:8px}
tr.alerta td{background:#fde8eb}
tr.alerta td:first-child{border-left:5px solid #c8102e}
tr.aviso td{background:#fff6e0}
tr.aviso td:first-child{border-left:5px solid #e89a1c}
.estado{font-weight:bold}
tr.alerta .estado{color:#a00d25}
tr.ok .estado{color:#2e7d4f}
.chico{font-size:.85rem;color:#555}
details{margin:8px 0;border-top:1px solid #e3e3e3;padding-top:6px}
summary{font-weight:bold;cursor:pointer}
footer{font-size:.8rem;color:#666;text-align:center;padding:8px}
@media (max-width:640px){
table.tarjetas thead{display:none}
table.tarjetas,table.tarjetas tbody,table.tarjetas tr,table.tarjetas td{display:block;width:100%}
table.tarjetas tr{border:1px solid #ddd;border-radius:6px;margin:0 0 8px;padding:4px 8px}
table.tarjetas td{border:0;padding:2px 0;text-align:left;white-space:normal;overflow-wrap:anywhere;background:none}
table.tarjetas tr.alerta{background:#fde8eb;border-left:5px solid #c8102e}
table.tarjetas tr.aviso{background:#fff6e0;border-left:5px solid #e89a1c}
table.tarjetas td:first-child{border-left:0}
table.tarjetas td[data-label]::before{content:attr(data-label) ": ";font-weight:bold}
table.meses tr{display:grid;grid-template-columns:1fr 1fr}
table.meses td:first-child{grid-column:1/-1;font-weight:bold}
}
)css";

QString number(std::uint64_t value)
{
    // Plain decimal with no thousands separator, like the CSV's figures.
    return QString::number(value);
}

QString tickets(std::uint64_t value)
{
    // Singular only for exactly one ticket; zero takes the plural, "0 turnos".
    return value == 1 ? QStringLiteral("1 turno") : QStringLiteral("%1 turnos").arg(value);
}

QString percentOf(std::uint64_t count, std::uint64_t total)
{
    // Empty rather than a division by zero when there are no tickets.
    return total == 0 ? QString() : percentText(count, total);
}

QString periodText(const Breakdown& breakdown)
{
    // Reads the first and last dates, so it is only called for a breakdown with tickets. Each date
    // is followed by its weekday.
    return QStringLiteral("del %1 (%2) al %3 (%4)")
        .arg(dateText(breakdown.firstDate()), weekdayName(weekday(breakdown.firstDate())),
             dateText(breakdown.lastDate()), weekdayName(weekday(breakdown.lastDate())));
}

// "nov 18": short enough to sit under a column on a phone.
QString shortMonth(int month)
{
    // month / 100 % 100 is the year's last two digits, padded, so a year ending in 05 reads "05".
    return monthText(month / 100, month % 100).left(3) + QLatin1Char(' ') +
           QString::number(month / 100 % 100).rightJustified(2, QLatin1Char('0'));
}

// A local time as the shop reads it: "13/12/2026 5:05".
QString localTime(const QDateTime& utc)
{
    // An invalid time gives an empty text.
    if (!utc.isValid())
        return QString();
    // Converted to the time zone of the machine that builds the report.
    const QDateTime local = utc.toLocalTime();
    const QDate date = local.date();
    return QStringLiteral("%1 %2").arg(dateText(dateKey(date.year(), date.month(), date.day())),
                                       local.time().toString(QStringLiteral("H:mm")));
}

struct Bar
{
    QString label;
    std::uint64_t value = 0;
};

template <typename Container> std::uint64_t largestOf(const Container& values)
{
    std::uint64_t largest = 0;
    for (const auto& value : values)
        largest = std::max<std::uint64_t>(largest, value);
    return largest;
}

QString svgOpen(int width, int height, const QString& title)
{
    // The title fills both %3 places, aria-label and <title>, because arg replaces every copy of
    // the lowest placeholder. It is escaped once for both.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" role=\"img\" "
                          "aria-label=\"%3\" font-size=\"14\" font-family=\"DejaVu Sans,Arial,sans-serif\">"
                          "<title>%3</title>")
        .arg(width)
        .arg(height)
        .arg(htmlEscaped(title));
}

// Horizontal bars, label on the left and the count at the end of the bar: reads well on a phone.
QString barChart(const QString& title, const std::vector<Bar>& bars, const QString& colour)
{
    // Units of the viewBox: 150 for the caption, up to 195 for the bar, and the rest for the count
    // after it.
    constexpr int kWidth = 400, kRow = 28, kLabel = 150, kBarRoom = 195;
    const int height = static_cast<int>(bars.size()) * kRow + 6;
    // The largest is at least 1, so a list of zeros draws no bars and divides by 1.
    const std::uint64_t largest = std::max<std::uint64_t>(1, [&] {
        std::uint64_t most = 0;
        for (const Bar& bar : bars)
            most = std::max(most, bar.value);
        return most;
    }());
    QString svg = svgOpen(kWidth, height, title);
    int y = 3;
    for (const Bar& bar : bars) {
        // Rounded to the nearest unit: a value of 10 against a largest of 30 gives (1950 + 15) /
        // 30 = 65 of the 195 units.
        const int length = static_cast<int>((bar.value * kBarRoom + largest / 2) / largest);
        svg += QStringLiteral("<text x=\"0\" y=\"%1\">%2</text>").arg(y + 18).arg(htmlEscaped(bar.label));
        // A bar of length 0 adds no rect, but its count is still written at kLabel + 5.
        if (length > 0) {
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"20\" rx=\"2\" fill=\"%4\"/>")
                       .arg(kLabel)
                       .arg(y + 3)
                       .arg(length)
                       .arg(colour);
        }
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\">%3</text>")
                   .arg(kLabel + length + 5)
                   .arg(y + 18)
                   .arg(bar.value);
        y += kRow;
    }
    return svg + QStringLiteral("</svg>");
}

// Columns over time (months, hours of the day); each column may be split into coloured parts.
struct Column
{
    QString label;
    std::vector<std::pair<std::uint64_t, QString>> parts; // value, colour
    // A column's height is the sum of its parts.
    std::uint64_t total() const
    {
        std::uint64_t sum = 0;
        for (const auto& part : parts)
            sum += part.first;
        return sum;
    }
};

QString columnChart(const QString& title, const std::vector<Column>& columns, const QString& legend = {})
{
    constexpr int kWidth = 400, kLeft = 4, kTop = 18, kPlot = 150;
    // The two legend rows need 44 units at the top, and the plot moves down by that much.
    const int legendHeight = legend.isEmpty() ? 0 : 44;
    const int height = legendHeight + kTop + kPlot + 22;
    // largest starts at 1, so a chart of zeros divides by 1.
    std::uint64_t largest = 1;
    for (const Column& column : columns)
        largest = std::max(largest, column.total());
    QString svg = svgOpen(kWidth, height, title) + legend;
    // The columns share 396 units: 12 months make slots of 33, and 24 hours slots of 16.5.
    const double slot = columns.empty() ? kWidth : double(kWidth - kLeft) / double(columns.size());
    // Labels need about 40 units; thin them out when the columns are narrower.
    const int every = std::max(1, static_cast<int>(40.0 / slot + 0.999));
    const int base = legendHeight + kTop + kPlot;
    svg += QStringLiteral("<line x1=\"0\" y1=\"%1\" x2=\"%2\" y2=\"%1\" stroke=\"#999\"/>")
               .arg(base)
               .arg(kWidth);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        // Few columns stay slim: a month's bar as wide as half the chart reads as a block, not a bar.
        const double width = std::clamp(slot * 0.75, 1.0, 40.0);
        // Each column is centred in its slot.
        const double x = kLeft + slot * double(i) + (slot - width) / 2;
        double top = base;
        for (const auto& [value, colour] : column.parts) {
            // Parts stack upwards from the base line in the given order, each scaled to the plot's
            // 150 units against the tallest column.
            const double h = double(value) * kPlot / double(largest);
            if (h <= 0)
                continue;
            top -= h;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>")
                       .arg(x, 0, 'f', 1)
                       .arg(top, 0, 'f', 1)
                       .arg(width, 0, 'f', 1)
                       .arg(h, 0, 'f', 1)
                       .arg(colour);
        }
        const double middle = x + width / 2;
        // Totals go above the columns only when slots are at least 22 units wide, that is 18
        // columns or fewer. Narrower charts get one "máx." note at the top right instead.
        if (slot >= 22 && column.total() > 0) {
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"11\" text-anchor=\"middle\">%3</text>")
                       .arg(middle, 0, 'f', 1)
                       .arg(top - 3, 0, 'f', 1)
                       .arg(column.total());
        }
        if (static_cast<int>(i) % every == 0) {
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"11\" text-anchor=\"middle\">%3</text>")
                       .arg(middle, 0, 'f', 1)
                       .arg(base + 14)
                       .arg(htmlEscaped(column.label));
        }
    }
    if (slot < 22) {
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" text-anchor=\"end\">máx. %3</text>")
                   .arg(kWidth)
                   .arg(legendHeight + 12)
                   .arg(largest);
    }
    return svg + QStringLiteral("</svg>");
}

QString answerLegend()
{
    QString legend;
    for (std::size_t i = 0; i < kAnswerCount; ++i) {
        // Three entries per row, 133 units apart, in rows 20 units apart: two rows fit the 44
        // units that columnChart keeps for a legend.
        const int x = static_cast<int>(i % 3) * 133;
        const int y = static_cast<int>(i / 3) * 20;
        legend += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"12\" height=\"12\" fill=\"%3\"/>"
                                 "<text x=\"%4\" y=\"%5\" font-size=\"12\">%6</text>")
                      .arg(x)
                      .arg(y + 2)
                      .arg(QLatin1String(kAnswerColours[i]))
                      .arg(x + 16)
                      .arg(y + 13)
                      .arg(htmlEscaped(answerCaption(static_cast<Answer>(i))));
    }
    return legend;
}

// A table of label, tickets and percentage; `name` lets a reader (and the tests) find the figures.
class FigureTable
{
public:
    // Opens the table on construction and closes it on destruction, so its rows must be written in
    // a block that ends before the markup that follows. Copies are deleted because each copy would
    // close the table again.
    FigureTable(QString& out, const QString& name, const QString& site, const QString& heading,
                std::uint64_t total)
        : m_out(out), m_total(total)
    {
        // name and heading go into the markup as given, so callers pass fixed texts; the site is
        // escaped.
        m_out += QStringLiteral("<table data-cifras=\"%1\" data-local=\"%2\"><thead><tr><th>%3</th>"
                                "<th class=\"n\">Turnos</th><th class=\"n\">%</th></tr></thead><tbody>")
                     .arg(name, htmlEscaped(site), heading);
    }
    ~FigureTable() { m_out += QStringLiteral("</tbody></table>"); }
    FigureTable(const FigureTable&) = delete;
    FigureTable& operator=(const FigureTable&) = delete;

    void row(const QString& label, std::uint64_t value)
    {
        // Each row's percentage is of the total given to the constructor.
        m_out += QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td></tr>")
                     .arg(htmlEscaped(label), number(value), percentOf(value, m_total));
    }

private:
    QString& m_out;
    std::uint64_t m_total;
};

void writeBreakdown(QString& out, const Breakdown& breakdown, const QString& site, const QString& level)
{
    // level fills both tag names, so the same code writes h3 headings for all sites and h4 inside
    // a site's details.
    const QString h = QStringLiteral("<%1>%2</%1>");

    out += h.arg(level, QStringLiteral("¿Cómo nos conociste?"));
    std::vector<Bar> answers;
    // Answers in ranking order; the same list feeds the chart and the table.
    for (const Answer answer : breakdown.ranking())
        answers.push_back({answerCaption(answer), breakdown.answers[static_cast<std::size_t>(answer)]});
    out += QStringLiteral("<div class=\"figura\">") +
           barChart(QStringLiteral("Respuestas a ¿Cómo nos conociste?"), answers, QLatin1String(kRed));
    {
        // The block ends the table before the closing div that follows it.
        FigureTable table(out, QStringLiteral("respuestas"), site, QStringLiteral("Respuesta"),
                          breakdown.total);
        for (const Bar& bar : answers)
            table.row(bar.label, bar.value);
    }
    out += QStringLiteral("</div>");

    // The charts draw the months listed one by one; the earlier ones together are only in the tables.
    const std::vector<MonthLine> monthRows = monthLines(breakdown);
    out += h.arg(level, QStringLiteral("Turnos por mes"));
    std::vector<Column> months;
    for (const MonthLine& line : monthRows) {
        if (line.month != 0)
            months.push_back({shortMonth(line.month), {{line.tickets, QLatin1String(kRed)}}});
    }
    out += QStringLiteral("<div class=\"figura\">") + columnChart(QStringLiteral("Turnos por mes"), months);
    {
        FigureTable table(out, QStringLiteral("meses"), site, QStringLiteral("Mes"), breakdown.total);
        for (const MonthLine& line : monthRows)
            table.row(line.label, line.tickets);
    }
    out += QStringLiteral("</div>");

    // Months down, answers across, as in the text report; a phone shows each month as a card.
    out += h.arg(level, QStringLiteral("Respuestas por mes"));
    std::vector<Column> mix;
    for (const MonthLine& line : monthRows) {
        if (line.month == 0)
            continue;
        Column column{shortMonth(line.month), {}};
        // One part per answer in the survey's order, so the bands stack in the legend's order.
        for (std::size_t i = 0; i < kAnswerCount; ++i)
            column.parts.emplace_back(line.answers[i], QLatin1String(kAnswerColours[i]));
        mix.push_back(std::move(column));
    }
    out += columnChart(QStringLiteral("Respuestas por mes"), mix, answerLegend());
    // Built by hand rather than with FigureTable because it has a column per answer plus a Total.
    // data-label gives each cell its caption on a phone card.
    out += QStringLiteral("<table class=\"tarjetas meses\" data-cifras=\"respuestas-mes\" data-local=\"%1\">"
                          "<thead><tr><th>Mes</th>")
               .arg(htmlEscaped(site));
    for (std::size_t i = 0; i < kAnswerCount; ++i)
        out += QStringLiteral("<th class=\"n\">%1</th>")
                   .arg(htmlEscaped(answerShortCaption(static_cast<Answer>(i))));
    out += QStringLiteral("<th class=\"n\">Total</th></tr></thead><tbody>");
    for (const MonthLine& line : monthRows) {
        out += QStringLiteral("<tr><td>%1</td>").arg(htmlEscaped(line.label));
        // The row's total is summed here from its answers.
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < kAnswerCount; ++i) {
            out += QStringLiteral("<td class=\"n\" data-label=\"%1\">%2</td>")
                       .arg(htmlEscaped(answerShortCaption(static_cast<Answer>(i))), number(line.answers[i]));
            total += line.answers[i];
        }
        out += QStringLiteral("<td class=\"n\" data-label=\"Total\">%1</td></tr>").arg(total);
    }
    out += QStringLiteral("</tbody></table>");

    out += h.arg(level, QStringLiteral("Turnos por día de la semana"));
    std::vector<Bar> days;
    for (int day = 0; day < 7; ++day)
        days.push_back({weekdayName(day), breakdown.weekdays[static_cast<std::size_t>(day)]});
    out += QStringLiteral("<div class=\"figura\">") +
           barChart(QStringLiteral("Turnos por día de la semana"), days, QLatin1String(kRed));
    {
        FigureTable table(out, QStringLiteral("dias"), site, QStringLiteral("Día"), breakdown.total);
        for (const Bar& bar : days)
            table.row(bar.label, bar.value);
    }
    out += QStringLiteral("</div>");

    // From the first to the last hour with tickets: the shop's hours, gaps included.
    out += h.arg(level, QStringLiteral("Turnos por hora del día"));
    const auto& hours = breakdown.hours;
    // firstHour is the first hour with tickets and lastHour one past the last. Tickets at 9 and at
    // 20 give the hours 9 to 20, with the empty hours between them. With no tickets at all,
    // firstHour is 24 and lastHour 0, so nothing is listed.
    const auto firstHour =
        std::find_if(hours.begin(), hours.end(), [](auto n) { return n > 0; }) - hours.begin();
    const auto lastHour =
        hours.rend() - std::find_if(hours.rbegin(), hours.rend(), [](auto n) { return n > 0; });
    std::vector<Column> hourColumns;
    for (auto hour = firstHour; hour < lastHour; ++hour)
        hourColumns.push_back(
            {QString::number(hour), {{hours[static_cast<std::size_t>(hour)], QLatin1String(kRed)}}});
    out += QStringLiteral("<div class=\"figura\">") +
           columnChart(QStringLiteral("Turnos por hora del día"), hourColumns);
    {
        FigureTable table(out, QStringLiteral("horas"), site, QStringLiteral("Hora"), breakdown.total);
        for (auto hour = firstHour; hour < lastHour; ++hour)
            table.row(QStringLiteral("%1 h").arg(hour), hours[static_cast<std::size_t>(hour)]);
    }
    out += QStringLiteral("</div>");
    QStringList busiest;
    // The hours that busiestHours gives for 3, each with its tickets.
    for (const int hour : breakdown.busiestHours(3))
        busiest += QStringLiteral("%1 h (%2)").arg(hour).arg(tickets(hours[static_cast<std::size_t>(hour)]));
    out += QStringLiteral("<p>Horas de más movimiento: %1</p>").arg(busiest.join(QStringLiteral(", ")));
}

QString levelClass(KioskLevel level)
{
    // The class picks the row colours in kStyle; Ok, and any value not named here, get "ok".
    switch (level) {
    case KioskLevel::Alert:
        return QStringLiteral("alerta");
    case KioskLevel::Warning:
        return QStringLiteral("aviso");
    case KioskLevel::Ok:
        break;
    }
    return QStringLiteral("ok");
}

QString bytesText(const QByteArray& bytes)
{
    // Kiosk texts arrive as bytes; they are read as UTF-8 and then escaped.
    return htmlEscaped(QString::fromUtf8(bytes));
}

// The kiosk records the message as it showed it, "Error 482: ..."; older or hand-written rows may lack
// the number.
QString failureText(std::int64_t number, const QByteArray& text)
{
    // With the number 482, a text that already starts "Error 482" is shown as it is, while the
    // text "sin papel" becomes "Error 482: sin papel".
    const QString prefix = QStringLiteral("Error %1").arg(number);
    const QString shown = QString::fromUtf8(text);
    return htmlEscaped(shown.startsWith(prefix) ? shown : prefix + QStringLiteral(": ") + shown);
}

// Each kiosk's clock against the server's at its last send, red beyond a few minutes: a kiosk with a wrong
// clock dates every visit wrongly. A table of its own, after the kiosks'.
QString kioskClocks(const KioskHealth& health)
{
    QString rows;
    for (const KioskState& kiosk : health.kiosks) {
        // Kiosks with no known offset are left out; without any rows, the function returns
        // nothing, not even the heading.
        if (!kiosk.clockOffset)
            continue;
        // Red when the offset is beyond kClockToleranceSeconds in either direction; data-reloj
        // carries the signed seconds.
        const bool wrong = std::abs(*kiosk.clockOffset) > kClockToleranceSeconds;
        rows += QStringLiteral("<tr%1 data-reloj=\"%2\"><td class=\"partir\"><b>%3</b></td><td "
                               "class=\"estado\" data-label=\"Reloj\">%4</td></tr>")
                    .arg(wrong ? QStringLiteral(" class=\"alerta\"") : QString())
                    .arg(*kiosk.clockOffset)
                    .arg(bytesText(kiosk.name), htmlEscaped(clockOffsetText(*kiosk.clockOffset)));
    }
    if (rows.isEmpty())
        return {};
    return QStringLiteral(
               "<h3>Relojes de los kioscos</h3><table class=\"tarjetas\" data-relojes=\"\"><thead><tr>"
               "<th>Kiosco</th><th>Reloj, contra el del servidor</th></tr></thead><tbody>") +
           rows + QStringLiteral("</tbody></table>");
}

void writeKiosks(QString& out, const KioskHealth& health)
{
    out += QStringLiteral("<section id=\"kioscos\"><h2>Kioscos</h2>");
    // When the health could not be read, its problem text stands in for the whole section.
    if (health.status != KioskHealth::Status::Read) {
        out += QStringLiteral("<p class=\"nota\">%1</p></section>").arg(htmlEscaped(health.problem));
        return;
    }
    if (health.kiosks.empty()) {
        out += QStringLiteral("<p>Ningún kiosco envió su estado todavía.</p></section>");
        return;
    }
    // Counts per level for the opening sentence; the kiosks that are neither alerts nor warnings
    // count as "bien".
    std::size_t alerts = 0, warnings = 0;
    for (const KioskState& kiosk : health.kiosks) {
        alerts += kiosk.level == KioskLevel::Alert ? 1 : 0;
        warnings += kiosk.level == KioskLevel::Warning ? 1 : 0;
    }
    const std::size_t count = health.kiosks.size();
    out += QStringLiteral("<p>%1: %2 para atender, %3 con aviso, %4 bien.</p>")
               .arg(count == 1 ? QStringLiteral("1 kiosco") : QStringLiteral("%1 kioscos").arg(count))
               .arg(alerts)
               .arg(warnings)
               .arg(count - alerts - warnings);
    out +=
        QStringLiteral("<table class=\"tarjetas\" data-kioscos=\"\"><thead><tr><th>Kiosco</th><th>Estado</th>"
                       "<th>Visto</th><th>Último ticket</th><th>Impresora</th><th>Papel</th>"
                       "<th>Última falla</th></tr></thead><tbody>");
    // However many kiosks the table holds, the page stays one a phone opens: those that need the owner
    // come first, so the rows left out are the ones that are well (or, past them, the latest warnings).
    const std::size_t listed = std::min(count, kKiosksListed);
    for (std::size_t index = 0; index < listed; ++index) {
        const KioskState& kiosk = health.kiosks[index];
        // The state lists the kiosk's problems, or "bien" when it has none.
        const QString state =
            kiosk.problems.isEmpty() ? QStringLiteral("bien") : kiosk.problems.join(QStringLiteral(", "));
        // The printer cell is built already escaped, so it goes to arg without being escaped
        // again.
        QString printer = kiosk.printer.isEmpty() ? QStringLiteral("sin impresora predeterminada")
                                                  : bytesText(kiosk.printer) + QStringLiteral(": ") +
                                                        htmlEscaped(printerStateText(kiosk.reasons));
        if (kiosk.stopped)
            printer += QStringLiteral(", cola detenida");
        QString failure = QStringLiteral("ninguna");
        // Without a recorded failure number, the cell says "ninguna".
        if (kiosk.failureNumber) {
            failure = QStringLiteral("%1 <span class=\"chico\">(%2)</span>")
                          .arg(failureText(*kiosk.failureNumber, kiosk.failureText),
                               htmlEscaped(localTime(kiosk.failureTime)));
        }
        // bytesText escapes the name, which also fills data-kiosco.
        QString name = QStringLiteral("<b>%1</b>").arg(bytesText(kiosk.name));
        if (!kiosk.version.isEmpty())
            name += QStringLiteral(" <span class=\"chico\">versión %1</span>").arg(bytesText(kiosk.version));
        // Ten values in one arg fill %1 to %10. The age under "Visto" is the seconds from seen to
        // health.now, put in words by ageText.
        out +=
            QStringLiteral("<tr class=\"%1\" data-kiosco=\"%2\"><td class=\"partir\">%3</td><td "
                           "class=\"estado\" data-label=\"Estado\">%4</td>"
                           "<td data-label=\"Visto\">%5 <span class=\"chico\">(%6)</span></td>"
                           "<td data-label=\"Último ticket\">%7</td><td class=\"partir\" "
                           "data-label=\"Impresora\">%8</td>"
                           "<td data-label=\"Papel\">%9</td><td class=\"partir\" data-label=\"Última "
                           "falla\">%10</td></tr>")
                // One call: text put in by one arg() must never be read as a placeholder by the next.
                .arg(levelClass(kiosk.level), bytesText(kiosk.name), name, htmlEscaped(state),
                     htmlEscaped(localTime(kiosk.seen)), htmlEscaped(ageText(kiosk.seen.secsTo(health.now))),
                     kiosk.lastTicket.isValid() ? htmlEscaped(localTime(kiosk.lastTicket))
                                                : QStringLiteral("ninguno"),
                     printer, htmlEscaped(paperText(kiosk.paper)), failure);
    }
    out += QStringLiteral("</tbody></table>");
    // The rows left out are summed by level the same way, so the two sentences together cover
    // every kiosk.
    if (count > listed) {
        std::size_t restAlerts = 0, restWarnings = 0;
        for (std::size_t index = listed; index < count; ++index) {
            restAlerts += health.kiosks[index].level == KioskLevel::Alert ? 1 : 0;
            restWarnings += health.kiosks[index].level == KioskLevel::Warning ? 1 : 0;
        }
        out += QStringLiteral(
                   "<p class=\"nota\" data-kioscos-resumidos=\"%1\">Y otros %1 kioscos que no se listan: %2 "
                   "para atender, %3 con aviso, %4 bien.</p>")
                   .arg(count - listed)
                   .arg(restAlerts)
                   .arg(restWarnings)
                   .arg(count - listed - restAlerts - restWarnings);
    }
    // kSilenceSeconds is shown in whole minutes, with any remainder dropped.
    out += QStringLiteral(
               "<p class=\"chico\">Un kiosco se marca si pasó %1 minutos sin dar señales en su horario "
               "habitual (las horas de la semana en que dio turnos en las últimas cuatro semanas), "
               "si su impresora está detenida o con error, o si se quedó sin papel.</p>")
               .arg(kSilenceSeconds / 60);

    // The table of recent failures appears only when there is at least one.
    if (!health.recentFailures.empty()) {
        out += QStringLiteral("<h3>Últimas fallas</h3><table class=\"tarjetas\" data-fallas=\"\"><thead><tr>"
                              "<th>Hora</th><th>Kiosco</th><th>Falla</th></tr></thead><tbody>");
        for (const KioskFailure& failure : health.recentFailures) {
            out += QStringLiteral(
                       "<tr><td data-label=\"Hora\">%1</td><td class=\"partir\" data-label=\"Kiosco\">%2</td>"
                       "<td class=\"partir\" data-label=\"Falla\">%3</td></tr>")
                       .arg(htmlEscaped(localTime(failure.time)), bytesText(failure.kiosk),
                            failureText(failure.number, failure.text));
        }
        out += QStringLiteral("</tbody></table>");
    }
    out += kioskClocks(health);
    out += QStringLiteral("</section>");
}

// From the database: how many visits each kiosk sent, and those dated after tomorrow by the server's
// clock, which no figure counts, by kiosk. A section of its own; empty for a log.
QString kioskRowsSection(const Summary& summary)
{
    // No kiosks, as with a log, means no section at all.
    if (summary.kiosks.empty())
        return {};
    QString out =
        QStringLiteral("<section id=\"visitas-kioscos\"><h2>Visitas por kiosco</h2><table><thead><tr>"
                       "<th>Kiosco</th><th class=\"n\">Enviadas</th><th class=\"n\">Con fecha "
                       "futura</th></tr></thead><tbody>");
    for (const KioskRows& kiosk : summary.kiosks) {
        // The class and the name fill %1 and %2. Then the sent and future counts each fill both of
        // their places, the text and the data attribute.
        out +=
            QStringLiteral("<tr%1><td class=\"partir\"><b>%2</b></td><td class=\"n\" data-label=\"Enviadas\" "
                           "data-enviadas=\"%3\">%3</td><td class=\"n\" data-label=\"Con fecha futura\" "
                           "data-futuras=\"%4\">%4</td></tr>")
                .arg(kiosk.future > 0 ? QStringLiteral(" class=\"alerta\"") : QString(),
                     htmlEscaped(kioskNameText(kiosk.kiosk)))
                .arg(kiosk.sent)
                .arg(kiosk.future);
    }
    out += QStringLiteral("</tbody></table>");
    // The total line appears only when some row carries a future date.
    if (summary.future > 0)
        out +=
            QStringLiteral("<p>Visitas con fecha futura (más de un día después de la fecha del servidor): <b "
                           "data-futuras-total=\"\">%1</b>; no se cuentan en las cifras: el reloj del "
                           "kiosco está mal, o alguien escribió esas filas.</p>")
                .arg(summary.future);
    return out + QStringLiteral("</section>");
}

} // namespace

QString htmlEscaped(const QString& text)
{
    // Invisible characters are first turned into visible marks by visibleText. Then the five
    // characters that HTML gives a meaning to become entities, so the text fits element content
    // and attributes in either kind of quotes.
    const QString visible = visibleText(text);
    QString out;
    // An eighth extra is reserved for the entities, so most texts fit without the string growing.
    out.reserve(visible.size() + visible.size() / 8);
    for (const QChar c : visible) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray htmlPage(const Summary& summary, const QString& source, const QDateTime& generated,
                    const KioskHealth* health)
{
    const Breakdown& all = summary.all;
    QString out;
    // The policy allows only inline style and data: images, and the icon is an empty data link, so
    // opening the page fetches nothing. The refresh reloads it every 300 seconds, the five minutes
    // the footer tells.
    out += QStringLiteral("<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          // Nothing but this page and its own styles: not even a favicon is fetched.
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                          "style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'\">"
                          "<meta http-equiv=\"refresh\" content=\"300\">"
                          "<link rel=\"icon\" href=\"data:,\">"
                          "<title>Informe de visitas</title><style>");
    out += QLatin1String(kStyle);
    // generated is turned to UTC because localTime converts from UTC to the machine's time.
    out += QStringLiteral(
               "</style></head><body><header><h1>Informe de visitas</h1><p>%1</p><p>Actualizado el %2</p>"
               "</header><main>")
               .arg(htmlEscaped(source), htmlEscaped(localTime(generated.toUTC())));

    // With a null health the page has no kiosks section.
    if (health != nullptr)
        writeKiosks(out, *health);

    out += QStringLiteral("<section id=\"resumen\"><h2>Resumen</h2><div class=\"resumen\">"
                          "<div><span class=\"grande\" data-turnos=\"\">%1</span>turnos</div>")
               .arg(all.total);
    // Period, top answer and busiest hour need tickets: periodText reads the first and last dates.
    if (all.total > 0) {
        out +=
            QStringLiteral("<div><b>Período del registro</b><br>%1</div>").arg(htmlEscaped(periodText(all)));
        const auto busiest = all.busiestHours(1);
        const Answer top = all.ranking()[0];
        out += QStringLiteral("<div><b>Respuesta más dada</b><br>%1 (%2)</div>")
                   .arg(htmlEscaped(answerCaption(top)),
                        percentText(all.answers[static_cast<std::size_t>(top)], all.total));
        // When busiestHours gives no hour, that entry is left out.
        if (!busiest.empty())
            out += QStringLiteral("<div><b>Hora de más movimiento</b><br>%1 h</div>").arg(busiest[0]);
    }
    out += QStringLiteral("</div>");
    // from and to are 0 when open, and either bound is shown on its own.
    if (summary.from != 0 || summary.to != 0) {
        QStringList bounds;
        if (summary.from != 0)
            bounds += QStringLiteral("desde el %1").arg(dateText(summary.from));
        if (summary.to != 0)
            bounds += QStringLiteral("hasta el %1").arg(dateText(summary.to));
        out += QStringLiteral("<p>Período pedido: %1</p>").arg(bounds.join(QLatin1Char(' ')));
    }
    if (all.total == 0) {
        out += summary.from != 0 || summary.to != 0
                   ? QStringLiteral("<p>No hay turnos que contar en ese período.</p>")
                   : QStringLiteral("<p>No hay turnos que contar.</p>");
    }
    out += QStringLiteral("</section>");

    // Figures only with tickets; with none, the summary's message stands alone.
    if (all.total > 0) {
        out += QStringLiteral("<section id=\"cifras\"><h2>Todos los turnos</h2>");
        writeBreakdown(out, all, QString(), QStringLiteral("h3"));
        out += QStringLiteral("</section>");

        // The per-site section needs at least two sites.
        if (summary.sites.size() > 1) {
            // However many sites there are, the page stays one a phone opens: the first kSitesListed
            // in the table, the first kSitesInFull of them with their figures, the rest in one row.
            const std::size_t sites = summary.sites.size();
            // The first full sites get details with their figures and the first listed get table
            // rows. The sites after listed share one "Otros" row.
            const std::size_t full = std::min(sites, kSitesInFull);
            const std::size_t listed = std::min(sites, kSitesListed);
            out += QStringLiteral("<section id=\"locales\"><h2>Por local (%1 locales)</h2>").arg(sites);
            // The note appears only when some site lacks its figures.
            if (sites > full) {
                out +=
                    QStringLiteral("<p data-resumidos=\"%1\">Con sus cifras, los %2 locales con más turnos; "
                                   "en la tabla, %3")
                        .arg(sites - full)
                        .arg(full)
                        .arg(listed);
                out += sites > listed
                           ? QStringLiteral(" y una última fila con los otros <b>%1</b> juntos.</p>")
                                 .arg(sites - listed)
                           : QStringLiteral(".</p>");
            }
            // A plain table even on a phone: a card per site would make hundreds of screens.
            out += QStringLiteral("<table class=\"locales\" data-locales=\"\"><thead><tr><th>Local</th>"
                                  "<th class=\"n\">Turnos</th><th class=\"n\">%</th></tr></thead><tbody>");
            // A first date of 0 means no dates, and then no period line is shown.
            const auto dates = [](DateKey first, DateKey last) {
                return first == 0 ? QString()
                                  : QStringLiteral("<br><span class=\"chico\">del %1 al %2</span>")
                                        .arg(dateText(first), dateText(last));
            };
            for (std::size_t i = 0; i < listed; ++i) {
                const Breakdown& site = summary.sites[i];
                out += QStringLiteral("<tr><td class=\"partir\"><b>%1</b>%2</td><td class=\"n\">%3</td>"
                                      "<td class=\"n\">%4</td></tr>")
                           .arg(htmlEscaped(site.site), dates(site.firstDate(), site.lastDate()),
                                number(site.total), percentText(site.total, all.total));
            }
            if (sites > listed) {
                // otherSites gathers the count, the tickets and the period of the sites from index
                // listed on.
                const OtherSites rest = otherSites(summary, listed);
                out += QStringLiteral(
                           "<tr data-otros=\"%1\"><td><b>Otros %1 locales</b>%2</td><td class=\"n\">%3</td>"
                           "<td class=\"n\">%4</td></tr>")
                           .arg(QString::number(rest.count), dates(rest.first, rest.last), number(rest.total),
                                percentText(rest.total, all.total));
            }
            out += QStringLiteral("</tbody></table>");
            // Details stay closed until opened, so a site's figures do not lengthen the page at
            // first sight.
            for (std::size_t i = 0; i < full; ++i) {
                const Breakdown& site = summary.sites[i];
                out += QStringLiteral("<details><summary>%1: %2</summary>")
                           .arg(htmlEscaped(site.site), tickets(site.total));
                // site.site goes in unescaped; FigureTable and the month table escape it where
                // they write data-local.
                writeBreakdown(out, site, site.site, QStringLiteral("h4"));
                out += QStringLiteral("</details>");
            }
            out += QStringLiteral("</section>");
        }
    }

    // An empty string when there are no kiosks, as with a log.
    out += kioskRowsSection(summary);
    out += QStringLiteral("<section id=\"lineas\"><h2>Registros</h2>");
    // Out-of-period records get a line only when there are some.
    if (summary.outOfPeriod > 0) {
        out += QStringLiteral(
                   "<p>Registros fuera del período pedido: <b data-fuera=\"\">%1</b> (no se cuentan).</p>")
                   .arg(summary.outOfPeriod);
    }
    // From the database, each BadLine stands for bad.number rows with the same site, time and
    // error, and data-filas carries that count.
    if (summary.badLineCount > 0 && summary.fromDatabase) {
        out += QStringLiteral("<p>Filas con errores: <b data-errores=\"\">%1</b> de %2; no se cuentan en "
                              "las cifras.</p><ul>")
                   .arg(summary.badLineCount)
                   .arg(summary.lines);
        std::uint64_t named = 0;
        for (const BadLine& bad : summary.badLines) {
            out += QStringLiteral("<li data-filas=\"%1\">%2 del local «<code>%3</code>», %4: %5</li>")
                       .arg(bad.number)
                       .arg(bad.number == 1 ? QStringLiteral("1 fila")
                                            : QStringLiteral("%1 filas").arg(bad.number),
                            htmlEscaped(QString::fromUtf8(bad.excerpt)), htmlEscaped(bad.when),
                            htmlEscaped(lineErrorText(bad.error)));
            named += bad.number;
        }
        out += QStringLiteral("</ul>");
        // unnamed is every bad row not covered by a listed group.
        const std::uint64_t unnamed = summary.badLineCount - named;
        if (unnamed == 1)
            out += QStringLiteral("<p>Y 1 fila más con errores.</p>");
        else if (unnamed > 1)
            out += QStringLiteral("<p>Y %1 filas más con errores.</p>").arg(unnamed);
    } else if (summary.badLineCount > 0) {
        out += QStringLiteral("<p>Líneas con errores: <b data-errores=\"\">%1</b> de %2; no se cuentan en "
                              "las cifras.</p><ul>")
                   .arg(summary.badLineCount)
                   .arg(summary.lines);
        // From a log, each BadLine is one line and bad.number is its line number, so the lines not
        // listed are badLineCount minus the size of the list.
        for (const BadLine& bad : summary.badLines) {
            out +=
                QStringLiteral("<li data-linea=\"%1\">línea %1: %2: «<code>%3</code>»</li>")
                    .arg(bad.number)
                    .arg(htmlEscaped(lineErrorText(bad.error)), htmlEscaped(QString::fromUtf8(bad.excerpt)));
        }
        out += QStringLiteral("</ul>");
        const std::uint64_t unnamed = summary.badLineCount - summary.badLines.size();
        if (unnamed == 1)
            out += QStringLiteral("<p>Y 1 línea más con errores.</p>");
        else if (unnamed > 1)
            out += QStringLiteral("<p>Y %1 líneas más con errores.</p>").arg(unnamed);
    } else if (summary.fromDatabase) {
        // Without bad rows, the source still decides whether "filas" or "líneas" are counted.
        out += QStringLiteral("<p>Filas contadas por la base de datos: %1, todas correctas.</p>")
                   .arg(summary.lines);
    } else {
        out += QStringLiteral("<p>Líneas leídas: %1, todas correctas.</p>").arg(summary.lines);
    }
    out +=
        QStringLiteral("</section></main><footer>turnero-informe · la página se vuelve a cargar sola cada 5 "
                       "minutos</footer></body></html>\n");
    // Returned as UTF-8, the charset the head declares.
    return out.toUtf8();
}

void writeHtml(const QString& path, const QByteArray& page)
{
    writeOutputFile(path, page, QStringLiteral("la página HTML"));
}

} // namespace turnero::informe
