#pragma once

#include <QString>
#include <cstdint>

namespace turnero::record {

// A calendar date packed as yyyymmdd: ordering the numbers orders the dates, and the log's days can key a
// map without building a QDate per line.
using DateKey = std::int32_t;

inline constexpr bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline constexpr int daysInMonth(int year, int month)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

inline constexpr bool isValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

inline constexpr DateKey dateKey(int year, int month, int day)
{
    return year * 10000 + month * 100 + day;
}
inline constexpr int keyYear(DateKey key)
{
    return key / 10000;
}
inline constexpr int keyMonth(DateKey key)
{
    return key / 100 % 100;
}
inline constexpr int keyDay(DateKey key)
{
    return key % 100;
}

// Days since 1 January 1970 in the proleptic Gregorian calendar (Howard Hinnant's days_from_civil).
inline constexpr std::int64_t dayNumber(DateKey key)
{
    const int month = keyMonth(key);
    const std::int64_t year = keyYear(key) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + keyDay(key) - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of dayNumber (Howard Hinnant's civil_from_days).
inline constexpr DateKey dateFromDayNumber(std::int64_t days)
{
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return dateKey(year, month, day);
}

// 0 for Monday to 6 for Sunday, the order of a Spanish calendar. 1 January 1970 was a Thursday.
inline constexpr int weekday(DateKey key)
{
    const std::int64_t shifted = (dayNumber(key) + 3) % 7;
    return static_cast<int>(shifted < 0 ? shifted + 7 : shifted);
}

// "5/11/2018", the way the kiosk writes dates and the way the owner types them.
QString dateText(DateKey key);
// "noviembre de 2018".
QString monthText(int year, int month);
// "lunes" .. "domingo".
QString weekdayName(int weekday);

} // namespace turnero::record
