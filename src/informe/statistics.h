#pragma once

#include "answers.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace turnero::informe {

// A line left out of the figures, as the report shows it; from the database, rows of one site that share
// a reason and a date or month.
struct BadLine
{
    std::uint64_t number = 0; // the line's number; from the database, how many rows
    LineError error = LineError::None;
    QByteArray excerpt; // the line's bytes as they are, shortened; from the database, the site label
    QString when;       // from the database: the day or month of the rows ("30/2/2019", "mes 0 de 2019")
};

// The figures for one site, or for all of them together (then `site` is empty).
struct Breakdown
{
    QString site;
    std::uint64_t total = 0;
    std::array<std::uint64_t, kAnswerCount> answers{};
    std::array<std::uint64_t, 24> hours{};
    std::array<std::uint64_t, 7> weekdays{};           // Monday first
    std::vector<std::pair<int, std::uint64_t>> months; // yyyymm, in order
    // Each answer's tickets per month: which channel works, over time. The same months as `months`.
    std::vector<std::pair<int, std::array<std::uint64_t, kAnswerCount>>> answerMonths;
    std::vector<std::pair<DateKey, std::uint64_t>> days; // only days with tickets, in order

    DateKey firstDate() const { return days.empty() ? 0 : days.front().first; }
    DateKey lastDate() const { return days.empty() ? 0 : days.back().first; }
    // Largest count first; equal counts keep the survey's order.
    std::array<Answer, kAnswerCount> ranking() const;
    // The hours with most tickets, most first, at most `count` of them and none without tickets.
    std::vector<int> busiestHours(std::size_t count) const;
};

// From the database: what one kiosk sent (its rows, all of them: counted, left out or out of the period),
// and how many of them are dated more than a day after the server's date, which no figure counts.
struct KioskRows
{
    QByteArray kiosk; // as the table holds it: any bytes
    std::uint64_t sent = 0;
    std::uint64_t future = 0;
};

// A kiosk's name as every output shows it: the bytes a kiosk name may hold (letters, digits, blanks, '.',
// '-', '_'), any other as '?', and '?' before a name that does not start with a letter or digit, so that
// no spreadsheet reads it as a formula.
QString kioskNameText(const QByteArray& kiosk);

struct Summary
{
    DateKey from = 0; // 0: from the first record
    DateKey to = 0;   // 0: to the last record
    Breakdown all;
    std::vector<Breakdown> sites; // one per site label, most tickets first
    std::uint64_t lines = 0;
    std::uint64_t badLineCount = 0;
    std::vector<BadLine> badLines; // the first few
    std::uint64_t outOfPeriod = 0;
    bool fromDatabase = false;     // counted by the queue database: rows, not lines of a file
    std::vector<KioskRows> kiosks; // from the database, by name
    std::uint64_t future = 0;      // rows dated after tomorrow, by the server's clock, every kiosk's
};

// Sites are few in practice; the cap keeps a damaged log from growing the report without bound.
inline constexpr std::size_t kMaxSites = 100;
inline constexpr std::size_t kBadLinesShown = 5;

// Counts the records of a log as they stream past, in memory that does not grow with the number of lines:
// a few counters per site and one per day with tickets.
class Statistics final
{
public:
    // `from` and `to` bound the period, both days included; 0 leaves that end open.
    explicit Statistics(DateKey from = 0, DateKey to = 0);
    ~Statistics();
    Q_DISABLE_COPY_MOVE(Statistics)

    void addVisit(const Visit& visit)
    {
        ++m_lines;
        if ((m_from != 0 && visit.date < m_from) || (m_to != 0 && visit.date > m_to)) {
            ++m_outOfPeriod;
            return;
        }
        Tally* tally = tallyFor(visit.site, visit.siteLength);
        if (tally == nullptr)
            return;
        const auto answer = static_cast<std::size_t>(visit.answer);
        ++tally->answers[answer];
        ++tally->hours[visit.hour];
        if (visit.date != tally->lastDate) {
            tally->lastDate = visit.date;
            tally->lastDayCount = &tally->days[visit.date];
            tally->lastMonthAnswers = &tally->answerMonths[visit.date / 100];
        }
        ++*tally->lastDayCount;
        ++(*tally->lastMonthAnswers)[answer];
    }

    // Counts that the database grouped, one dimension at a time, for records already in the period:
    // the tickets of a day (these make the totals), of an hour, and of an answer in a month (yyyymm).
    void addDayCount(const char* site, std::size_t siteLength, DateKey date, std::uint64_t count);
    void addHourCount(const char* site, std::size_t siteLength, int hour, std::uint64_t count);
    void addAnswerMonthCount(const char* site, std::size_t siteLength, int month, Answer answer,
                             std::uint64_t count);
    // Rows of the database left out of the figures: `rows` of them, of the site `site` (any bytes), on the
    // day or in the month `when`, for `error`.
    void addBadRows(LineError error, std::uint64_t rows, const QByteArray& site, const QString& when);
    // Rows the database holds for `kiosk`, whatever becomes of them in the figures.
    void addKioskRows(const QByteArray& kiosk, std::uint64_t rows) { m_kiosks[kiosk].sent += rows; }
    // Rows of `kiosk` dated more than a day after the server's date: never counted, only named.
    void addFutureRows(const QByteArray& kiosk, std::uint64_t rows)
    {
        m_future += rows;
        m_kiosks[kiosk].future += rows;
    }
    // Rows of the database outside the period.
    void addOutOfPeriodRows(std::uint64_t rows)
    {
        m_lines += rows;
        m_outOfPeriod += rows;
    }
    // The database's sites are already bounded by its table: keep every one, so that nothing is left out.
    void keepEverySite() { m_maxSites = SIZE_MAX; }

    // `line` is the whole line, for the excerpt.
    void addBadLine(LineError error, const char* line, std::size_t length)
    {
        ++m_lines;
        recordBadLine(error, line, length);
    }

    Summary summary() const;

private:
    struct Tally
    {
        std::string label;
        // Labels are short; a loop beats a call to memcmp on every line.
        bool is(const char* site, std::size_t length) const
        {
            if (label.size() != length)
                return false;
            for (std::size_t i = 0; i < length; ++i) {
                if (label[i] != site[i])
                    return false;
            }
            return true;
        }
        std::array<std::uint64_t, kAnswerCount> answers{};
        std::array<std::uint64_t, 24> hours{};
        std::map<DateKey, std::uint64_t> days;
        std::map<int, std::array<std::uint64_t, kAnswerCount>> answerMonths; // yyyymm
        DateKey lastDate = 0;
        std::uint64_t* lastDayCount = nullptr;
        std::array<std::uint64_t, kAnswerCount>* lastMonthAnswers = nullptr;
    };

    Tally* findTally(const char* site, std::size_t length);
    // The site's tally, or nullptr (and a bad line counted) when there are too many sites.
    Tally* tallyFor(const char* site, std::size_t length)
    {
        if (m_lastTally != nullptr && m_lastTally->is(site, length))
            return m_lastTally;
        Tally* tally = findTally(site, length);
        if (tally == nullptr)
            recordBadLine(LineError::TooManySites, site, length);
        return tally;
    }
    void recordBadLine(LineError error, const char* text, std::size_t length);
    static Breakdown breakdown(const QString& site, const Tally& tally);

    DateKey m_from;
    DateKey m_to;
    std::vector<std::unique_ptr<Tally>> m_tallies;
    // The tallies by label (each view looks at its tally's own label, which never moves): the database
    // may hold tens of thousands of sites, and a search along the list for each made the report quadratic.
    std::unordered_map<std::string_view, Tally*> m_index;
    Tally* m_lastTally = nullptr;
    std::uint64_t m_lines = 0; // every line seen, good or bad, in the period or not
    std::uint64_t m_badLineCount = 0;
    std::vector<BadLine> m_badLines;
    std::uint64_t m_outOfPeriod = 0;
    std::size_t m_maxSites = kMaxSites;
    std::map<QByteArray, KioskRows> m_kiosks;
    std::uint64_t m_future = 0;
};

} // namespace turnero::informe
