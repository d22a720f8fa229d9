/*
 * Checks the figures that summarize gathers from a log: the total, the answer counts, the counts
 * per month, weekday, hour and day, the per-site breakdowns, the period filter, and how bad lines
 * are counted and kept. The fixture log gives most of the expected numbers. Other tests build
 * small logs in place to reach the limits on bad lines shown, excerpt length and site count.
 */
#include "fixture.h"

#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

using test::kFixtureLog;
using test::summarize;

// Builds an answer-count array in survey order, so each expectation reads as six numbers.
std::array<std::uint64_t, kAnswerCount> answers(std::uint64_t local, std::uint64_t facebook,
                                                std::uint64_t instagram, std::uint64_t internet,
                                                std::uint64_t radio, std::uint64_t recomendacion)
{
    return {local, facebook, instagram, internet, radio, recomendacion};
}

TEST(Statistics, FiguresOfTheFixture)
{
    const Summary summary = summarize(kFixtureLog);
    const Breakdown& all = summary.all;
    EXPECT_EQ(all.total, 8u);
    EXPECT_EQ(all.firstDate(), dateKey(2018, 11, 5));
    EXPECT_EQ(all.lastDate(), dateKey(2019, 1, 2));
    // The counts are door 4, Facebook 1, Instagram 0, Internet 0, Radio 2 and Recomendación 1,
    // which add up to the 8 tickets.
    EXPECT_EQ(all.answers, answers(4, 1, 0, 0, 2, 1));
    // Largest first; Facebook and Recomendación tie, and so do Instagram and Internet: survey order.
    const std::array<Answer, kAnswerCount> ranking = {Answer::Local,     Answer::Radio,
                                                      Answer::Facebook,  Answer::Recomendacion,
                                                      Answer::Instagram, Answer::Internet};
    EXPECT_EQ(all.ranking(), ranking);

    // Months are keyed as year*100+month, so November 2018 is 201811. They are listed in date
    // order, and only months with tickets appear.
    const std::vector<std::pair<int, std::uint64_t>> months = {{201811, 4}, {201812, 1}, {201901, 3}};
    EXPECT_EQ(all.months, months);
    // Index 0 is Monday. 5/11/2018 and 31/12/2018 are Mondays (3+1), 6/11 and 1/1 are Tuesdays,
    // and 2/1 is a Wednesday.
    const std::array<std::uint64_t, 7> weekdays = {4, 2, 2, 0, 0, 0, 0};
    EXPECT_EQ(all.weekdays, weekdays);
    std::array<std::uint64_t, 24> hours{};
    hours[9] = 2;
    hours[10] = 1;
    hours[13] = 4;
    hours[18] = 1;
    EXPECT_EQ(all.hours, hours);
    // 10 h and 18 h both have one ticket, and the earlier hour wins third place.
    EXPECT_EQ(all.busiestHours(3), (std::vector<int>{13, 9, 10}));
    const std::vector<std::pair<DateKey, std::uint64_t>> days = {{dateKey(2018, 11, 5), 3},
                                                                 {dateKey(2018, 11, 6), 1},
                                                                 {dateKey(2018, 12, 31), 1},
                                                                 {dateKey(2019, 1, 1), 1},
                                                                 {dateKey(2019, 1, 2), 2}};
    EXPECT_EQ(all.days, days);

    EXPECT_EQ(summary.lines, 9u);
    EXPECT_EQ(summary.badLineCount, 1u);
    ASSERT_EQ(summary.badLines.size(), 1u);
    EXPECT_EQ(summary.badLines[0].number, 5u);
    EXPECT_EQ(summary.badLines[0].error, LineError::Date);
    EXPECT_EQ(summary.badLines[0].excerpt, QByteArray("5,32/1/2019,10:00,Radio,Zorodu"));
}

TEST(Statistics, EachSiteHasItsOwnFiguresMostTicketsFirst)
{
    const Summary summary = summarize(kFixtureLog);
    ASSERT_EQ(summary.sites.size(), 2u);
    const Breakdown& zorodu = summary.sites[0];
    const Breakdown& centro = summary.sites[1];
    EXPECT_EQ(zorodu.site, QStringLiteral("Zorodu"));
    EXPECT_EQ(zorodu.total, 6u);
    EXPECT_EQ(zorodu.answers, answers(3, 1, 0, 0, 2, 0));
    EXPECT_EQ(zorodu.lastDate(), dateKey(2019, 1, 1));
    EXPECT_EQ(centro.site, QStringLiteral("Centro"));
    EXPECT_EQ(centro.total, 2u);
    EXPECT_EQ(centro.answers, answers(1, 0, 0, 0, 0, 1));
    EXPECT_EQ(centro.hours[13], 2u);
    const std::array<std::uint64_t, 7> wednesday = {0, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(centro.weekdays, wednesday);
}

TEST(Statistics, PeriodIncludesBothEndsAndCountsWhatItLeavesOut)
{
    struct Case
    {
        DateKey from;
        DateKey to;
        std::uint64_t total;
        std::uint64_t outOfPeriod;
    };
    // Both ends are inclusive, and 0 means no bound. For example, 6/11/2018 to 1/1/2019 drops 5/11
    // (3 tickets) and 2/1 (2 tickets), keeping 3 and leaving 5 out.
    const Case cases[] = {
        {dateKey(2018, 11, 6), dateKey(2019, 1, 1), 3, 5},
        {dateKey(2018, 11, 5), 0, 8, 0},
        {0, dateKey(2018, 11, 5), 3, 5},
        {dateKey(2019, 1, 2), dateKey(2019, 1, 2), 2, 6},
        {dateKey(2020, 1, 1), 0, 0, 8},
    };
    for (const Case& c : cases) {
        const Summary summary = summarize(kFixtureLog, c.from, c.to);
        EXPECT_EQ(summary.all.total, c.total) << c.from << "-" << c.to;
        EXPECT_EQ(summary.outOfPeriod, c.outOfPeriod) << c.from << "-" << c.to;
        EXPECT_EQ(summary.badLineCount, 1u) << "a bad line stays bad whatever the period";
        if (c.total > 0) {
            EXPECT_GE(summary.all.firstDate(), c.from);
            EXPECT_TRUE(c.to == 0 || summary.all.lastDate() <= c.to);
        }
    }
}

TEST(Statistics, KeepsTheFirstFewBadLinesAndCountsTheRest)
{
    QByteArray log;
    for (int i = 1; i <= 20; ++i)
        log += i % 2 == 0 ? "1,5/11/2018,9:05,Radio,Zorodu\n" : "basura\x01\xff\n";
    const Summary summary = summarize(log);
    EXPECT_EQ(summary.all.total, 10u);
    EXPECT_EQ(summary.badLineCount, 10u);
    ASSERT_EQ(summary.badLines.size(), kBadLinesShown);
    for (std::size_t i = 0; i < kBadLinesShown; ++i) {
        EXPECT_EQ(summary.badLines[i].number, 2 * i + 1);
        EXPECT_EQ(summary.badLines[i].excerpt, QByteArray("basura\x01\xff")); // marked by each output
    }
}

// A long bad line is shortened to 60 bytes, but never inside a UTF-8 sequence: half a character would
// show as U+FFFD, a mark of a fault the line does not have.
TEST(Statistics, ExcerptsAreCutBetweenCharacters)
{
    // A three-byte sequence starts at byte `before`. With 57 it ends at byte 60 and fits, so the
    // first 60 bytes are kept. With 58 to 60 it would be cut or would start at the limit, so the
    // excerpt stops just before it.
    for (const int before : {57, 58, 59, 60}) {
        const QByteArray line = QByteArray(before, 'x') + "\xe2\x80\x8b" + QByteArray(20, 'y');
        const Summary summary = summarize(line + "\n");
        ASSERT_EQ(summary.badLines.size(), 1u);
        const QByteArray kept = before + 3 <= 60 ? line.left(60) : QByteArray(before, 'x');
        EXPECT_EQ(summary.badLines[0].excerpt, kept + "...") << before;
    }
}

TEST(Statistics, TooManySitesAreLeftOutNotGrown)
{
    QByteArray log;
    // Makes kMaxSites+1 distinct sites, one line each. The last site is over the cap, so its line
    // becomes a bad line instead of a new site.
    for (std::size_t i = 0; i <= kMaxSites; ++i)
        log += "1,5/11/2018,9:05,Radio,Local" + QByteArray::number(static_cast<qulonglong>(i)) + "\n";
    const Summary summary = summarize(log);
    EXPECT_EQ(summary.sites.size(), kMaxSites);
    EXPECT_EQ(summary.all.total, kMaxSites);
    ASSERT_EQ(summary.badLineCount, 1u);
    EXPECT_EQ(summary.badLines[0].error, LineError::TooManySites);
}

TEST(Statistics, AnEmptyLogHasNoFigures)
{
    const Summary summary = summarize(QByteArray());
    EXPECT_EQ(summary.all.total, 0u);
    EXPECT_EQ(summary.lines, 0u);
    EXPECT_TRUE(summary.all.days.empty());
    EXPECT_TRUE(summary.sites.empty());
    // With no tickets, busiestHours returns an empty list rather than hours with zero tickets.
    EXPECT_TRUE(summary.all.busiestHours(3).empty());
}

} // namespace
} // namespace turnero::informe
