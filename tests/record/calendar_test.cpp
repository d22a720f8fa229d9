#include "record/calendar.h"

#include <QDate>
#include <gtest/gtest.h>

namespace turnero::record {
namespace {

// The report's own calendar arithmetic against Qt's, day by day over two centuries and across the
// leap-year exceptions (1900 is not a leap year, 2000 is).
TEST(Calendar, AgreesWithQDateOnEveryDayFrom1890To2110)
{
    for (QDate date(1890, 1, 1); date <= QDate(2110, 12, 31); date = date.addDays(1)) {
        const DateKey key = dateKey(date.year(), date.month(), date.day());
        ASSERT_TRUE(isValidDate(date.year(), date.month(), date.day())) << key;
        ASSERT_EQ(weekday(key) + 1, date.dayOfWeek()) << key;
        ASSERT_EQ(dayNumber(key), QDate(1970, 1, 1).daysTo(date)) << key;
        ASSERT_EQ(dateFromDayNumber(dayNumber(key)), key);
    }
    // The days QDate never produced above must be rejected.
    EXPECT_FALSE(isValidDate(1900, 2, 29));
    EXPECT_TRUE(isValidDate(2000, 2, 29));
    EXPECT_FALSE(isValidDate(2019, 2, 29));
    EXPECT_FALSE(isValidDate(2020, 4, 31));
    EXPECT_FALSE(isValidDate(2020, 13, 1));
    EXPECT_FALSE(isValidDate(2020, 1, 0));
}

TEST(Calendar, SpanishNames)
{
    EXPECT_EQ(dateText(dateKey(2018, 11, 5)), QStringLiteral("5/11/2018"));
    EXPECT_EQ(monthText(2019, 1), QStringLiteral("enero de 2019"));
    EXPECT_EQ(monthText(2018, 12), QStringLiteral("diciembre de 2018"));
    EXPECT_EQ(weekdayName(weekday(dateKey(2018, 11, 5))), QStringLiteral("lunes"));
    EXPECT_EQ(weekdayName(weekday(dateKey(2018, 11, 10))), QStringLiteral("sábado"));
    // A month or weekday from outside (a database row) never reads past the tables.
    EXPECT_EQ(monthText(2019, 0), QStringLiteral("mes 0 de 2019"));
    EXPECT_EQ(monthText(2019, 13), QStringLiteral("mes 13 de 2019"));
    EXPECT_EQ(weekdayName(7), QString());
    EXPECT_EQ(daysInMonth(2019, 0), 0);
    EXPECT_FALSE(isValidDate(2019, 0, 10));
}

} // namespace
} // namespace turnero::record
