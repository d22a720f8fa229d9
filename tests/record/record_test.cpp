/*
 * Tests the parser for one visit-log line, "number,d/M/yyyy,H:mm,answer,site", which fills a Visit
 * or returns the LineError for the first thing wrong with it. One table classifies malformed
 * fields and line shapes. A round trip writes records through store::appendVisit, with a
 * FixedClock giving each one a chosen time, and reads the file back through parseLine.
 */
#include "record/record.h"
#include "store/visitlog.h"
#include "testfolder.h"

#include <gtest/gtest.h>
#include <string>

namespace turnero::record {
namespace {

TEST(LineParser, ReadsEveryFieldOfARecord)
{
    const std::string line = "37,5/11/2018,9:05,Radio,Zorodu";
    Visit visit;
    // The line is passed as a pointer and a length, and the site comes back the same way, so the
    // site is copied into a std::string to compare it.
    ASSERT_EQ(parseLine(line.data(), line.size(), visit), LineError::None);
    EXPECT_EQ(visit.number, 37);
    EXPECT_EQ(visit.date, dateKey(2018, 11, 5));
    EXPECT_EQ(visit.hour, 9);
    EXPECT_EQ(visit.minute, 5);
    EXPECT_EQ(visit.answer, Answer::Radio);
    EXPECT_EQ(std::string(visit.site, visit.siteLength), "Zorodu");

    // These are the 16-bit minimum, a leap day, and a site with a space and a digit. The same
    // Visit is reused, so every field checked here must be overwritten by the second parse.
    const std::string other = "-32768,29/2/2020,23:59,Recomendacion,Otro local 2";
    ASSERT_EQ(parseLine(other.data(), other.size(), visit), LineError::None);
    EXPECT_EQ(visit.number, -32768);
    EXPECT_EQ(visit.date, dateKey(2020, 2, 29));
    EXPECT_EQ(visit.hour, 23);
    EXPECT_EQ(visit.minute, 59);
    EXPECT_EQ(visit.answer, Answer::Recomendacion);
    EXPECT_EQ(std::string(visit.site, visit.siteLength), "Otro local 2");
}

TEST(LineParser, ReadsEachAnswerLabel)
{
    // Label i must parse to static_cast<Answer>(i), so the order of kAnswerLabels has to follow
    // the order of the Answer enum.
    for (std::size_t i = 0; i < kAnswerCount; ++i) {
        const std::string line = "1,1/1/2020,10:00," + std::string(kAnswerLabels[i]) + ",Zorodu";
        Visit visit;
        ASSERT_EQ(parseLine(line.data(), line.size(), visit), LineError::None) << line;
        EXPECT_EQ(visit.answer, static_cast<Answer>(i)) << line;
    }
}

struct Case
{
    const char* line;
    LineError expected;
};

// Makes a failing case print as its quoted line instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << '"' << c.line << '"';
}

class LineParserTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(LineParserTable, ClassifiesTheLine)
{
    const std::string line = GetParam().line;
    Visit visit;
    EXPECT_EQ(parseLine(line.data(), line.size(), visit), GetParam().expected) << line;
}

// Here 32768 is one past the 16-bit maximum and fails as Number, and a leading space is rejected
// rather than trimmed. Two records run together with no newline give Joined, while nine plain
// fields give FieldCount.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineParserTable,
    ::testing::Values(
        // Numbers: 16-bit signed, as an edited counter file may leave them.
        Case{"32767,5/11/2018,9:05,Radio,Zorodu", LineError::None},
        Case{"-5,5/11/2018,9:05,Radio,Zorodu", LineError::None},
        Case{"150,5/11/2018,9:05,Radio,Zorodu", LineError::None},
        Case{"32768,5/11/2018,9:05,Radio,Zorodu", LineError::Number},
        Case{"-32769,5/11/2018,9:05,Radio,Zorodu", LineError::Number},
        Case{"123456,5/11/2018,9:05,Radio,Zorodu", LineError::Number},
        Case{"3.5,5/11/2018,9:05,Radio,Zorodu", LineError::Number},
        Case{"x1,5/11/2018,9:05,Radio,Zorodu", LineError::Number},
        Case{",5/11/2018,9:05,Radio,Zorodu", LineError::Number},
        Case{"-,5/11/2018,9:05,Radio,Zorodu", LineError::Number},
        Case{" 37,5/11/2018,9:05,Radio,Zorodu", LineError::Number},
        // Dates: d/M/yyyy, checked against the calendar.
        Case{"1,05/01/2018,9:05,Radio,Zorodu", LineError::None},
        Case{"1,29/2/2020,9:05,Radio,Zorodu", LineError::None},
        Case{"1,31/2/2020,9:05,Radio,Zorodu", LineError::Date},
        Case{"1,29/2/2019,9:05,Radio,Zorodu", LineError::Date},
        Case{"1,0/1/2020,9:05,Radio,Zorodu", LineError::Date},
        Case{"1,5/13/2018,9:05,Radio,Zorodu", LineError::Date},
        Case{"1,5/11/18,9:05,Radio,Zorodu", LineError::Date},
        Case{"1,5-11-2018,9:05,Radio,Zorodu", LineError::Date},
        Case{"1,5/11/2018 ,9:05,Radio,Zorodu", LineError::Date},
        Case{"1,,9:05,Radio,Zorodu", LineError::Date},
        // Times: H:mm from 0:00 to 23:59.
        Case{"1,5/11/2018,0:00,Radio,Zorodu", LineError::None},
        Case{"1,5/11/2018,23:59,Radio,Zorodu", LineError::None},
        Case{"1,5/11/2018,24:00,Radio,Zorodu", LineError::Time},
        Case{"1,5/11/2018,9:60,Radio,Zorodu", LineError::Time},
        Case{"1,5/11/2018,9:5,Radio,Zorodu", LineError::Time},
        Case{"1,5/11/2018,9.05,Radio,Zorodu", LineError::Time},
        Case{"1,5/11/2018,9:05:30,Radio,Zorodu", LineError::Time},
        // Answers: the log's labels exactly, not the captions.
        Case{"1,5/11/2018,9:05,Recomendación,Zorodu", LineError::Answer},
        Case{"1,5/11/2018,9:05,radio,Zorodu", LineError::Answer},
        Case{"1,5/11/2018,9:05,Radio ,Zorodu", LineError::Answer},
        Case{"1,5/11/2018,9:05,Pasé por la puerta,Zorodu", LineError::Answer},
        Case{"1,5/11/2018,9:05,,Zorodu", LineError::Answer},
        // Sites: a name, never empty, never something a spreadsheet takes for a formula.
        Case{"1,5/11/2018,9:05,Radio,", LineError::Site},
        Case{"1,5/11/2018,9:05,Radio,=SUM(A1)", LineError::Site},
        Case{"1,5/11/2018,9:05,Radio,Zorodu;x", LineError::Site},
        Case{"1,5/11/2018,9:05,Radio,Zorodu\r", LineError::Site},
        // Shape of the line.
        Case{"", LineError::Empty}, Case{" \t ", LineError::Empty},
        Case{"1,5/11/2018,9:05,Radio", LineError::FieldCount},
        Case{"1,5/11/2018,9:05,Radio,Zorodu,extra", LineError::FieldCount},
        Case{"1,2,3,4,5,6,7,8,9", LineError::FieldCount},
        Case{"37,5/11/2018,9:05,Radio,Zorodu38,5/11/2018,9:07,Local,Zorodu", LineError::Joined},
        Case{"1,5/11/2018,9:05,Radio,Zorodu2,5/11/2018,9:07,Local,Zorodu3,5/11/2018,9:09,Local,Zorodu",
             LineError::Joined}));

TEST(LineParser, RejectsALineLongerThanARecordCouldBe)
{
    // The prefix is 23 bytes, so the line is always 23 bytes longer than kMaxLineLength, whatever
    // the limit is.
    const std::string line = "1,5/11/2018,9:05,Radio," + std::string(kMaxLineLength, 'a');
    Visit visit;
    EXPECT_EQ(parseLine(line.data(), line.size(), visit), LineError::TooLong);
}

TEST(LineParser, ParseDateTakesOnlyWholeValidDates)
{
    // parseDate returns 0 when the text is not one whole valid date. For example, "31/4/2019"
    // fails because April has 30 days, and "5/11/2018x" fails on the trailing byte.
    const auto parse = [](const std::string& text) { return parseDate(text.data(), text.size()); };
    EXPECT_EQ(parse("5/11/2018"), dateKey(2018, 11, 5));
    EXPECT_EQ(parse("31/12/2019"), dateKey(2019, 12, 31));
    EXPECT_EQ(parse("31/4/2019"), 0);
    EXPECT_EQ(parse("5/11"), 0);
    EXPECT_EQ(parse("5/11/2018x"), 0);
    EXPECT_EQ(parse("2018-11-05"), 0);
}

} // namespace
} // namespace turnero::record

namespace turnero::record {
namespace {

// What the kiosk writes, the parser reads back field for field: every answer, every minute of a day,
// the counter's whole range and dates across leap days and year ends, through the kiosk's own append.
TEST(RecordRoundTrip, KioskWriterToParser)
{
    test::TestFolder folder;
    // appendVisit reads the time from this clock, which is moved to each record's moment before it
    // is appended.
    test::FixedClock clock(QDateTime(QDate(2019, 3, 5), QTime(0, 0)));
    struct Written
    {
        std::int16_t number;
        QDateTime when;
        Answer answer;
    };
    std::vector<Written> written;
    // The dates cover a leap day, both sides of a year end, a three-digit year and a late-century
    // year.
    const QDate dates[] = {QDate(2019, 3, 5), QDate(2020, 2, 29), QDate(2020, 12, 31), QDate(2021, 1, 1),
                           QDate(999, 1, 9), QDate(2099, 10, 10)};
    // The numbers cover both 16-bit extremes, zero, a negative and the one-to-two-digit widths.
    const std::int16_t numbers[] = {1, 9, 10, 99, 0, -1, 32767, -32768};
    std::size_t i = 0;
    for (const QDate& date : dates) {
        // A step of 7 minutes gives 206 times a day (0:00 to 23:55), or 1236 records over the six
        // dates. The numbers cycle every 8 records and the answers every kAnswerCount, so the
        // combinations shift from day to day.
        for (int minuteOfDay = 0; minuteOfDay < 24 * 60; minuteOfDay += 7) {
            const Written w{numbers[i % std::size(numbers)], QDateTime(date, QTime(minuteOfDay / 60, minuteOfDay % 60)),
                            static_cast<Answer>(i % kAnswerCount)};
            clock.set(w.when);
            store::appendVisit(folder.path(), clock, w.number, w.answer);
            written.push_back(w);
            ++i;
        }
    }

    // Splitting after the final newline leaves one empty piece, hence the +1 and the empty last
    // element.
    const QList<QByteArray> lines = folder.read(QLatin1String(kVisitLogFileName)).split('\n');
    ASSERT_EQ(lines.size(), qsizetype(written.size()) + 1);
    EXPECT_TRUE(lines.back().isEmpty());
    for (std::size_t n = 0; n < written.size(); ++n) {
        const QByteArray& line = lines[qsizetype(n)];
        // Each line ends in CRLF. The '\r' is cut off by passing size - 1, because left in place
        // it would end the site, and the table classifies that as Site.
        ASSERT_TRUE(line.endsWith('\r')) << n;
        Visit visit;
        ASSERT_EQ(parseLine(line.constData(), std::size_t(line.size() - 1), visit), LineError::None)
            << line.toStdString();
        const Written& w = written[n];
        EXPECT_EQ(visit.number, w.number);
        EXPECT_EQ(visit.date, dateKey(w.when.date().year(), w.when.date().month(), w.when.date().day()));
        EXPECT_EQ(visit.hour, w.when.time().hour());
        EXPECT_EQ(visit.minute, w.when.time().minute());
        EXPECT_EQ(visit.answer, w.answer);
        // The kiosk writes kSiteLabel as the site of every record.
        EXPECT_EQ(std::string(visit.site, visit.siteLength), kSiteLabel);
    }
}

} // namespace
} // namespace turnero::record
