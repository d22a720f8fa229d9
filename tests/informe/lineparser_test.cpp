/*
 * Tests parseLine on records of the shape number,d/M/yyyy,H:mm,label,site, and parseDate on its
 * own. Good lines are checked field by field; a parameterized table maps each faulty line to the
 * one LineError the parser must report, grouped by field in the order the fields appear. Dates are
 * compared as dateKey values, and parseDate reports a rejected date as 0.
 */
#include "informe/lineparser.h"

#include <gtest/gtest.h>
#include <string>

namespace turnero::informe {
namespace {

TEST(LineParser, ReadsEveryFieldOfARecord)
{
    const std::string line = "37,5/11/2018,9:05,Radio,Zorodu";
    Visit visit;
    // ASSERT, so that no field of a rejected visit is read.
    ASSERT_EQ(parseLine(line.data(), line.size(), visit), LineError::None);
    EXPECT_EQ(visit.number, 37);
    EXPECT_EQ(visit.date, dateKey(2018, 11, 5));
    EXPECT_EQ(visit.hour, 9);
    EXPECT_EQ(visit.minute, 5);
    EXPECT_EQ(visit.answer, Answer::Radio);
    // The site comes back as a pointer and a length, not as its own string.
    EXPECT_EQ(std::string(visit.site, visit.siteLength), "Zorodu");

    // The lowest 16-bit number, a leap day and a site with a space and a digit all pass.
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
    // Label i must read back as Answer i, so kAnswerLabels keeps the order of the enumeration.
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

// Lets gtest print a failing parameter as its line text rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << '"' << c.line << '"';
}

// Empty fixture that carries the Case parameter into each run of the table.
class LineParserTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(LineParserTable, ClassifiesTheLine)
{
    const std::string line = GetParam().line;
    Visit visit;
    EXPECT_EQ(parseLine(line.data(), line.size(), visit), GetParam().expected) << line;
}

// Each number, date and time is checked as a whole field: a leading space, a two-digit year or a
// third time part is a field error, not something to trim.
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
    // The prefix plus kMaxLineLength letters is always longer than the limit, whatever the limit
    // is.
    const std::string line = "1,5/11/2018,9:05,Radio," + std::string(kMaxLineLength, 'a');
    Visit visit;
    EXPECT_EQ(parseLine(line.data(), line.size(), visit), LineError::TooLong);
}

TEST(LineParser, ParseDateTakesOnlyWholeValidDates)
{
    // A zero key stands for a rejected date; trailing text, a missing year or ISO order all give
    // it.
    const auto parse = [](const std::string& text) { return parseDate(text.data(), text.size()); };
    EXPECT_EQ(parse("5/11/2018"), dateKey(2018, 11, 5));
    EXPECT_EQ(parse("31/12/2019"), dateKey(2019, 12, 31));
    EXPECT_EQ(parse("31/4/2019"), 0);
    EXPECT_EQ(parse("5/11"), 0);
    EXPECT_EQ(parse("5/11/2018x"), 0);
    EXPECT_EQ(parse("2018-11-05"), 0);
}

} // namespace
} // namespace turnero::informe
