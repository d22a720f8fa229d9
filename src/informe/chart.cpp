/*
 * Paints the report's tall chart with QPainter and turns it into PNG bytes, SVG bytes or a file.
 * drawChart fills the page white, then stacks four parts at fixed tops, all read from the
 * all-sites Breakdown: the red header, the answer bars, the tickets per day, and the stacked
 * answers per month. Both formats run the same drawChart, so a picture and a vector file share one
 * layout, and the painter must end before the bytes are taken. The two time charts share niceStep
 * and drawValueGrid for their value axes. Each keeps a slot for every calendar day or month, so
 * that closed days and empty months show as gaps.
 */
#include "chart.h"

#include "outputfile.h"
#include "report.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <vector>

namespace turnero::informe {

namespace {

// Colours used by every part: red for the header band, the titles and the bars; ink for text and
// axes; light grey for grid lines and for the stub bar of an answer with no tickets.
const QColor kRed(0xC8, 0x10, 0x2E);
const QColor kPaleRed(0xF6, 0xD5, 0xDA);
const QColor kInk(0x22, 0x22, 0x22);
const QColor kGrid(0xDD, 0xDD, 0xDD);

// The canvas in pixels. The part tops in drawChart (240, 1060, 1700) must fit inside this height,
// or the last part runs off the bottom.
constexpr int kWidth = 1080;
constexpr int kHeight = 2560;
// Left and right margin; full-width text boxes span kWidth - 2 * kMargin = 960 pixels.
constexpr int kMargin = 60;

QFont font(int pixels, bool bold = false)
{
    // Qt picks a substitute when this family is not installed, and then the text widths measured
    // later differ from the ones laid out here.
    QFont result(QStringLiteral("DejaVu Sans"));
    // Pixel sizes keep the type in step with the fixed pixel layout, whatever the paint device.
    result.setPixelSize(pixels);
    result.setBold(bold);
    return result;
}

// A round step for the value axis, so that the grid reads 0, 50, 100 rather than 0, 47, 94.
std::uint64_t niceStep(std::uint64_t largest)
{
    // Aims at about four grid lines. For a largest value of 188, rough is 47 and magnitude 10, and
    // the first of 10, 20 and 50 to reach 47 is 50. A largest of 0 still gives a step of 1, so the
    // top value computed from it is never zero.
    const double rough = std::max(1.0, static_cast<double>(largest) / 4.0);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * magnitude >= rough)
            return static_cast<std::uint64_t>(factor * magnitude);
    }
    return static_cast<std::uint64_t>(10.0 * magnitude);
}

void drawHeader(QPainter& painter, const Breakdown& all)
{
    // A 200-pixel band: the total in large bold type, the period under it.
    painter.fillRect(QRect(0, 0, kWidth, 200), kRed);
    painter.setPen(Qt::white);
    painter.setFont(font(64, true));
    painter.drawText(QRect(kMargin, 20, kWidth - 2 * kMargin, 90), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Turnos: %1").arg(all.total));
    painter.setFont(font(40));
    // firstDate and lastDate are read only when there is a ticket; with none, a fixed sentence
    // stands in for the period.
    const QString period =
        all.total == 0
            ? QStringLiteral("Sin turnos en el período")
            : QStringLiteral("del %1 al %2").arg(dateText(all.firstDate()), dateText(all.lastDate()));
    painter.drawText(QRect(kMargin, 110, kWidth - 2 * kMargin, 70), Qt::AlignLeft | Qt::AlignVCenter, period);
}

void drawSectionTitle(QPainter& painter, int top, const QString& title)
{
    painter.setPen(kRed);
    painter.setFont(font(48, true));
    painter.drawText(QRect(kMargin, top, kWidth - 2 * kMargin, 70), Qt::AlignLeft | Qt::AlignVCenter, title);
}

// Captions above their bars, so that the bars can use the full width of a narrow picture.
void drawAnswers(QPainter& painter, int top, const Breakdown& all)
{
    drawSectionTitle(painter, top, QStringLiteral("¿Cómo nos conociste?"));
    // Every bar is scaled against the largest answer count.
    const std::uint64_t largest = *std::max_element(all.answers.begin(), all.answers.end());
    const int barLeft = kMargin;
    // The longest bar leaves room after it for the widest figure.
    const auto figureOf = [&](std::uint64_t count) {
        return all.total == 0 ? QStringLiteral("0")
                              : QStringLiteral("%1 · %2").arg(count).arg(percentText(count, all.total));
    };
    // Each figure is measured in the same bold 38-pixel font it is drawn in, so barSpace leaves
    // room for the widest one. The 24 pixels cover the 16-pixel gap after the bar and a little
    // more.
    int widestFigure = 0;
    const QFontMetrics figureMetrics(font(38, true));
    for (const std::uint64_t count : all.answers)
        widestFigure = std::max(widestFigure, figureMetrics.horizontalAdvance(figureOf(count)));
    const int barSpace = kWidth - 2 * kMargin - widestFigure - 24;
    int y = top + 90;
    // Answers in ranking order, 118 pixels each: a 50-pixel caption, then at y + 54 a 44-pixel bar
    // with its figure beside it.
    for (const Answer answer : all.ranking()) {
        const std::uint64_t count = all.answers[static_cast<std::size_t>(answer)];
        painter.setPen(kInk);
        painter.setFont(font(40));
        painter.drawText(QRect(barLeft, y, kWidth - 2 * kMargin, 50), Qt::AlignLeft | Qt::AlignVCenter,
                         answerCaption(answer));
        // Integer scaling. With a barSpace of 700, a count of 30 against a largest of 120 gives
        // 175 pixels. When every count is zero, the length is 0.
        const int length = largest == 0 ? 0 : static_cast<int>(barSpace * count / largest);
        // A zero or tiny count still gets a 4-pixel stub, grey when the count is zero, so that
        // every answer shows a bar.
        painter.fillRect(QRect(barLeft, y + 54, std::max(length, 4), 44), count == 0 ? kGrid : kRed);
        painter.setPen(kInk);
        painter.setFont(font(38, true));
        const QString figure = figureOf(count);
        // The figure starts 16 pixels after the drawn bar, stub included.
        painter.drawText(QRect(barLeft + std::max(length, 4) + 16, y + 50, 400, 52),
                         Qt::AlignLeft | Qt::AlignVCenter, figure);
        y += 118;
    }
}

// The value axis: a grid line every `step` up to `topValue`, with its figure on the left.
void drawValueGrid(QPainter& painter, const QRect& plot, std::uint64_t step, std::uint64_t topValue)
{
    painter.setFont(font(32));
    // Draws lines from 0 up to topValue, both included. Callers make topValue a multiple of step
    // and at least step, so the top line lands on the plot's top edge and the division below never
    // meets zero.
    for (std::uint64_t value = 0; value <= topValue; value += step) {
        // y grows downwards, so a value is measured up from the bottom. With a height of 420 and a
        // topValue of 200, the value 50 sits 105 pixels up.
        const int y = plot.bottom() - static_cast<int>(plot.height() * value / topValue);
        painter.setPen(QPen(kGrid, 2));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(kInk);
        // The figure's box starts left of the plot, which begins 100 pixels further in, and is
        // right-aligned against it.
        painter.drawText(QRect(kMargin - 20, y - 20, 110, 40), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(value));
    }
}

void drawDays(QPainter& painter, int top, const Breakdown& all)
{
    const std::int64_t first = all.days.empty() ? 0 : dayNumber(all.firstDate());
    // The span counts calendar days from the first date to the last, both ends included: from the
    // 1st to the 10th it is 10.
    const std::int64_t span = all.days.empty() ? 0 : dayNumber(all.lastDate()) - first + 1;
    // Over a season or more, single days are too thin to see and the closed Sundays turn a line into a
    // comb: then each week shows as its average day.
    const bool weekly = span > 92;
    drawSectionTitle(painter, top,
                     weekly ? QStringLiteral("Turnos por día (promedio semanal)")
                            : QStringLiteral("Turnos por día"));
    // The plot leaves 100 pixels at the top for the title and 100 on the left for the grid
    // figures.
    const QRect plot(kMargin + 100, top + 100, kWidth - 2 * kMargin - 130, 420);
    if (all.days.empty()) {
        painter.setPen(kInk);
        painter.setFont(font(40));
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No hay turnos que mostrar"));
        return;
    }

    // The points to draw: (first day, days covered, tickets per day), one per day or per week.
    struct Point
    {
        std::int64_t day;
        std::int64_t length;
        double value;
    };
    std::vector<Point> points;
    if (weekly) {
        // Weeks start at the first date of the period, not on a fixed weekday, and the last one
        // may be short. A span of 100 days gives 15 points, the last covering 2 days.
        for (std::int64_t start = first; start < first + span; start += 7)
            points.push_back({start, std::min<std::int64_t>(7, first + span - start), 0.0});
        for (const auto& [date, count] : all.days)
            points[static_cast<std::size_t>((dayNumber(date) - first) / 7)].value +=
                static_cast<double>(count);
        for (Point& point : points)
            point.value /= static_cast<double>(point.length);
    } else {
        for (const auto& [date, count] : all.days)
            points.push_back({dayNumber(date), 1, static_cast<double>(count)});
    }

    double largest = 0;
    for (const Point& point : points)
        largest = std::max(largest, point.value);
    // The step comes from the largest value rounded up, and the top from that value rounded up to
    // a whole step: 37.4 per day gives 38, a step of 10 and a top of 40.
    const std::uint64_t step = niceStep(static_cast<std::uint64_t>(std::ceil(largest)));
    const std::uint64_t topValue = std::max<std::uint64_t>(
        step, (static_cast<std::uint64_t>(std::ceil(largest)) + step - 1) / step * step);

    drawValueGrid(painter, plot, step, topValue);

    // Every calendar day of the period has its place, so that closed days show as gaps.
    const double slot = static_cast<double>(plot.width()) / static_cast<double>(span);
    const auto xOf = [&](std::int64_t day) { return plot.left() + slot * static_cast<double>(day - first); };
    const auto yOf = [&](double value) {
        return plot.bottom() - plot.height() * value / static_cast<double>(topValue);
    };
    if (!weekly) {
        for (const Point& point : points) {
            // A day's bar fills the middle 76 per cent of its slot and is at least one pixel wide.
            painter.fillRect(QRectF(xOf(point.day) + slot * 0.12, yOf(point.value),
                                    std::max(slot * 0.76, 1.0), plot.bottom() - yOf(point.value)),
                             kRed);
        }
    } else {
        QPainterPath line;
        for (const Point& point : points) {
            // A week's point sits at the middle of the days it covers, so a short last week is
            // drawn at its own middle.
            const QPointF at(xOf(point.day) + slot * static_cast<double>(point.length) / 2, yOf(point.value));
            if (line.elementCount() == 0)
                line.moveTo(at);
            else
                line.lineTo(at);
        }
        // Antialiasing stays set for everything this painter draws afterwards, the month chart
        // included.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kRed, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(line);
    }
    painter.setPen(QPen(kInk, 3));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());

    // Dates under the axis: the first, the last and a few between.
    painter.setPen(kInk);
    painter.setFont(font(30));
    // Up to four date labels, spread evenly over the span. With 10 days they fall on the offsets
    // 0, 3, 6 and 9; a single day gets one label.
    const int labels = span >= 4 ? 4 : static_cast<int>(span);
    for (int i = 0; i < labels; ++i) {
        const std::int64_t offset = labels == 1 ? 0 : (span - 1) * i / (labels - 1);
        const double x = xOf(first + offset) + slot / 2;
        // Each 220-pixel label is centred on its day but clamped inside the margins, so the first
        // and the last stay on the picture.
        const double left = std::clamp(x - 110, double(kMargin), double(kWidth - kMargin - 220));
        painter.drawText(QRectF(left, plot.bottom() + 14, 220, 44), Qt::AlignHCenter | Qt::AlignTop,
                         dateText(dateFromDayNumber(first + offset)));
    }
}

// One colour per answer, told apart also by people who do not see red and green well.
const QColor kAnswerColours[kAnswerCount] = {QColor(0x6B, 0x6B, 0x6B), QColor(0x1F, 0x5F, 0xBF),
                                            QColor(0xC8, 0x10, 0x2E), QColor(0x2E, 0x9E, 0x5B),
                                            QColor(0xE8, 0x9A, 0x1C), QColor(0x7B, 0x3F, 0xA0)};

// One stacked bar per month, a band per answer in the survey's order from the bottom: the height tells
// the month's tickets, the bands which channel brought them, and a band that a campaign was for grows.
void drawAnswerMonths(QPainter& painter, int top, const Breakdown& all)
{
    drawSectionTitle(painter, top, QStringLiteral("Respuestas por mes"));
    const QRect plot(kMargin + 100, top + 100, kWidth - 2 * kMargin - 130, 420);
    const auto& months = all.answerMonths;
    // With no months the message takes the plot's place, as in drawDays.
    if (months.empty()) {
        painter.setPen(kInk);
        painter.setFont(font(40));
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No hay turnos que mostrar"));
        return;
    }
    // A month's height is the sum of its answer counts.
    const auto totalOf = [](const std::array<std::uint64_t, kAnswerCount>& counts) {
        std::uint64_t total = 0;
        for (const std::uint64_t count : counts)
            total += count;
        return total;
    };
    std::uint64_t largest = 0;
    for (const auto& month : months)
        largest = std::max(largest, totalOf(month.second));
    const std::uint64_t step = niceStep(largest);
    // Same rounding as in drawDays: the top is the largest total rounded up to a whole step, and
    // at least one step.
    const std::uint64_t topValue = std::max<std::uint64_t>(step, (largest + step - 1) / step * step);

    drawValueGrid(painter, plot, step, topValue);

    // Every calendar month of the period has its place, so that a month without tickets shows as a gap.
    const auto index = [](int yyyymm) { return (yyyymm / 100) * 12 + yyyymm % 100 - 1; };
    const int first = index(months.front().first);
    const int span = index(months.back().first) - first + 1;
    const double slot = static_cast<double>(plot.width()) / span;
    const auto xOf = [&](int i) { return plot.left() + slot * (i + 0.5); };
    // Pixels per ticket, so that topValue fills the plot's height.
    const double scale = static_cast<double>(plot.height()) / static_cast<double>(topValue);
    for (const auto& [month, counts] : months) {
        // Bars fill the middle 70 per cent of their slot. Bands stack upwards from the bottom in
        // answer order.
        const double left = plot.left() + slot * (index(month) - first) + slot * 0.15;
        const double width = std::max(slot * 0.7, 1.0);
        double bottom = plot.bottom();
        for (std::size_t answer = 0; answer < kAnswerCount; ++answer) {
            const double height = scale * static_cast<double>(counts[answer]);
            // A zero count draws nothing, so no band of zero height is painted.
            if (height <= 0)
                continue;
            painter.fillRect(QRectF(left, bottom - height, width, height), kAnswerColours[answer]);
            bottom -= height;
        }
    }
    painter.setPen(QPen(kInk, 3));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());

    // Months under the axis: the first, the last and a few between, as "11/2018".
    painter.setPen(kInk);
    painter.setFont(font(30));
    const int labels = std::min(span, 4);
    for (int i = 0; i < labels; ++i) {
        // Labels are spread as in drawDays. month % 12 + 1 and month / 12 undo index into the
        // month and the year.
        const int at = labels == 1 ? 0 : (span - 1) * i / (labels - 1);
        const int month = first + at;
        const double left = std::clamp(xOf(at) - 110, double(kMargin), double(kWidth - kMargin - 220));
        painter.drawText(QRectF(left, plot.bottom() + 14, 220, 44), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("%1/%2").arg(month % 12 + 1).arg(month / 12));
    }

    // The legend: two columns of three, in the survey's order.
    painter.setFont(font(36));
    const int legendTop = plot.bottom() + 80;
    for (std::size_t answer = 0; answer < kAnswerCount; ++answer) {
        // answer / 3 picks the column and answer % 3 the row, so the first three answers fill the
        // left column from the top and the next three the right one.
        const int column = static_cast<int>(answer / 3);
        const int row = static_cast<int>(answer % 3);
        const int x = kMargin + column * (kWidth - 2 * kMargin) / 2;
        const int y = legendTop + row * 56;
        painter.fillRect(QRect(x, y + 14, 48, 20), kAnswerColours[answer]);
        painter.setPen(kInk);
        painter.drawText(QRect(x + 64, y, (kWidth - 2 * kMargin) / 2 - 64, 48), Qt::AlignLeft | Qt::AlignVCenter,
                         answerCaption(static_cast<Answer>(answer)));
    }
}

} // namespace

QSize chartSize()
{
    // One size for the PNG image, the SVG size and the SVG viewBox.
    return {kWidth, kHeight};
}

void drawChart(QPainter& painter, const Summary& summary)
{
    // The background is painted first because a QImage is created without clearing its pixels.
    painter.fillRect(QRect(QPoint(0, 0), chartSize()), Qt::white);
    drawHeader(painter, summary.all);
    // The answers start under the 200-pixel header; each later top leaves room for the part above
    // it.
    drawAnswers(painter, 240, summary.all);
    drawDays(painter, 1060, summary.all);
    drawAnswerMonths(painter, 1700, summary.all);
}

QByteArray chartPng(const Summary& summary)
{
    // No alpha channel is needed, since the chart paints a full white background.
    QImage image(chartSize(), QImage::Format_RGB32);
    {
        // The painter ends at the closing brace, before the image is encoded, so every stroke is
        // in the PNG.
        QPainter painter(&image);
        drawChart(painter, summary);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray chartSvg(const Summary& summary)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The generator writes into the buffer as the painter draws and completes the document when
    // the painter ends at the closing brace. Reading the bytes any earlier would give an
    // unfinished file.
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(chartSize());
    generator.setViewBox(QRect(QPoint(0, 0), chartSize()));
    // Title and description go into the SVG's own metadata, apart from what is drawn.
    generator.setTitle(QStringLiteral("Turnos: %1").arg(summary.all.total));
    generator.setDescription(QStringLiteral("¿Cómo nos conociste?, turnos por día y respuestas por mes"));
    {
        QPainter painter(&generator);
        drawChart(painter, summary);
    }
    return bytes;
}

void writeChart(const QString& path, ChartFormat format, const Summary& summary)
{
    // Any format other than Svg gives PNG.
    const QByteArray bytes = format == ChartFormat::Svg ? chartSvg(summary) : chartPng(summary);
    writeOutputFile(path, bytes, QStringLiteral("el gráfico"));
}

} // namespace turnero::informe
