/*
 * Counts tickets per site as records stream in, then turns the counts into a Summary. Each add
 * call finds the site's Tally through tallyFor(): the last tally used is tried first, then
 * m_index, and a new tally is made while the site cap allows. Rejected lines raise a counter and
 * keep a short excerpt for the first few. summary() adds the tallies into an all-sites tally and
 * turns each one into a Breakdown, with sites sorted by tickets.
 */
#include "statistics.h"

#include <algorithm>

namespace turnero::informe {

std::array<Answer, kAnswerCount> Breakdown::ranking() const
{
    std::array<Answer, kAnswerCount> order{};
    for (std::size_t i = 0; i < kAnswerCount; ++i)
        order[i] = static_cast<Answer>(i);
    // The stable sort keeps the survey's order for equal counts: counts {3, 5, 3} give answers 1,
    // 0, 2.
    std::stable_sort(order.begin(), order.end(), [this](Answer a, Answer b) {
        return answers[static_cast<std::size_t>(a)] > answers[static_cast<std::size_t>(b)];
    });
    return order;
}

std::vector<int> Breakdown::busiestHours(std::size_t count) const
{
    std::vector<int> order;
    for (int hour = 0; hour < 24; ++hour) {
        if (hours[hour] > 0)
            order.push_back(hour);
    }
    // Hours without tickets were already dropped, and ties keep the earlier hour: 9→4, 10→4, 14→7
    // with count 2 gives 14, 9.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return hours[a] > hours[b]; });
    if (order.size() > count)
        order.resize(count);
    return order;
}

Statistics::Statistics(DateKey from, DateKey to) : m_from(from), m_to(to) {}

Statistics::~Statistics() = default;

Statistics::Tally* Statistics::findTally(const char* site, std::size_t length)
{
    if (const auto found = m_index.find(std::string_view(site, length)); found != m_index.end())
        return m_lastTally = found->second;
    // Past the cap this returns nullptr, and tallyFor() records the line as TooManySites.
    if (m_tallies.size() >= m_maxSites)
        return nullptr;
    m_tallies.push_back(std::make_unique<Tally>());
    Tally* const tally = m_tallies.back().get();
    tally->label.assign(site, length);
    // The key views the tally's own label, which the unique_ptr keeps in place as m_tallies grows,
    // so that label must never be reassigned.
    m_index.emplace(std::string_view(tally->label), tally);
    return m_lastTally = tally;
}

void Statistics::addDayCount(const char* site, std::size_t siteLength, DateKey date, std::uint64_t count)
{
    // An impossible date is dropped without adding to m_lines or to any bad-line count.
    if (!isValidDate(keyYear(date), keyMonth(date), keyDay(date)))
        return;
    m_lines += count;
    if (Tally* tally = tallyFor(site, siteLength))
        tally->days[date] += count;
}

void Statistics::addHourCount(const char* site, std::size_t siteLength, int hour, std::uint64_t count)
{
    // The callers check the hour; these guards only keep a mistake from writing outside the arrays.
    if (hour < 0 || hour > 23)
        return;
    if (Tally* tally = tallyFor(site, siteLength))
        tally->hours[static_cast<std::size_t>(hour)] += count;
}

void Statistics::addAnswerMonthCount(const char* site, std::size_t siteLength, int month, Answer answer,
                                     std::uint64_t count)
{
    // Only the month part of yyyymm is checked; any year passes.
    if (static_cast<std::size_t>(answer) >= kAnswerCount || month % 100 < 1 || month % 100 > 12)
        return;
    if (Tally* tally = tallyFor(site, siteLength)) {
        tally->answers[static_cast<std::size_t>(answer)] += count;
        tally->answerMonths[month][static_cast<std::size_t>(answer)] += count;
    }
}

void Statistics::addBadRows(LineError error, std::uint64_t rows, const QByteArray& site, const QString& when)
{
    if (rows == 0)
        return;
    m_lines += rows;
    const std::size_t shown = m_badLines.size();
    // recordBadLine() counts one row, and the next line adds the rest: 7 rows give 1 + 6.
    recordBadLine(error, site.constData(), static_cast<std::size_t>(site.size()));
    m_badLineCount += rows - 1;
    // An entry exists only if recordBadLine() kept an excerpt (fewer than kBadLinesShown). Its
    // number, set to m_lines, becomes the row count instead.
    if (m_badLines.size() > shown) {
        m_badLines.back().number = rows;
        m_badLines.back().when = when;
    }
}

void Statistics::recordBadLine(LineError error, const char* text, std::size_t length)
{
    ++m_badLineCount;
    if (m_badLines.size() >= kBadLinesShown)
        return;
    // The line may hold any bytes; the outputs show them through visibleBytes(), which marks what
    // would not show. Shortened, but not inside a UTF-8 sequence, so that the cut adds no false mark.
    constexpr std::size_t kExcerptLength = 60;
    std::size_t kept = std::min(length, kExcerptLength);
    // Steps back over at most three UTF-8 continuation bytes so the cut lands on the start of a
    // sequence. If byte 60 continues a character that starts at 59, kept becomes 59.
    for (int back = 0; back < 3 && kept < length && (static_cast<unsigned char>(text[kept]) & 0xc0) == 0x80;
         ++back)
        --kept;
    QByteArray excerpt(text, static_cast<qsizetype>(kept));
    if (length > kept)
        excerpt += "...";
    // Callers raise m_lines before this, so it is the line's 1-based number.
    m_badLines.push_back(BadLine{m_lines, error, excerpt, QString()});
}

Breakdown Statistics::breakdown(const QString& site, const Tally& tally)
{
    Breakdown result;
    result.site = site;
    result.answers = tally.answers;
    result.hours = tally.hours;
    result.days.assign(tally.days.begin(), tally.days.end());
    result.answerMonths.assign(tally.answerMonths.begin(), tally.answerMonths.end());
    // Days come in date order, so date / 100 (20181105 → 201811) groups each month into one entry
    // that follows the previous one.
    for (const auto& [date, count] : tally.days) {
        result.total += count;
        result.weekdays[static_cast<std::size_t>(weekday(date))] += count;
        const int month = date / 100;
        if (result.months.empty() || result.months.back().first != month)
            result.months.emplace_back(month, 0);
        result.months.back().second += count;
    }
    return result;
}

QString kioskNameText(const QByteArray& kiosk)
{
    QString text;
    // The '?' comes before the first 64 bytes, which are kept with each byte outside the allowed
    // set turned into '?'.
    if (kiosk.isEmpty() || !record::isSiteStart(kiosk[0]))
        text += QLatin1Char('?');
    for (const char c : kiosk.left(64))
        text += record::isSiteCharacter(c) ? QLatin1Char(c) : QLatin1Char('?');
    return text;
}

Summary Statistics::summary() const
{
    Summary summary;
    summary.from = m_from;
    summary.to = m_to;
    summary.lines = m_lines;
    summary.badLineCount = m_badLineCount;
    summary.badLines = m_badLines;
    summary.outOfPeriod = m_outOfPeriod;
    summary.future = m_future;
    for (const auto& [name, rows] : m_kiosks) {
        summary.kiosks.push_back(rows);
        summary.kiosks.back().kiosk = name;
    }

    // `all` is a local tally that only feeds summary.all. Its label stays empty and its last-day
    // pointers stay unused.
    Tally all;
    for (const auto& tally : m_tallies) {
        for (std::size_t i = 0; i < kAnswerCount; ++i)
            all.answers[i] += tally->answers[i];
        for (std::size_t i = 0; i < all.hours.size(); ++i)
            all.hours[i] += tally->hours[i];
        for (const auto& [date, count] : tally->days)
            all.days[date] += count;
        for (const auto& [month, counts] : tally->answerMonths) {
            auto& sum = all.answerMonths[month];
            for (std::size_t i = 0; i < kAnswerCount; ++i)
                sum[i] += counts[i];
        }
        summary.sites.push_back(breakdown(
            QString::fromLatin1(tally->label.data(), static_cast<qsizetype>(tally->label.size())), *tally));
    }
    summary.all = breakdown(QString(), all);
    // Most tickets first. Equal totals are ordered by site label, so the order does not depend on
    // when each site was first seen.
    std::stable_sort(summary.sites.begin(), summary.sites.end(), [](const Breakdown& a, const Breakdown& b) {
        return a.total != b.total ? a.total > b.total : a.site < b.site;
    });
    return summary;
}

} // namespace turnero::informe
