/*
 * Checks the two helpers that place a line of text in twips. roundTwips rounds a width to the
 * nearest 32-bit integer, with ties to even. centringOffset takes the printable width minus the
 * text width, rounds that difference the same way and then halves it toward zero. Any input that
 * is not finite, or that rounds outside 32 bits, must throw a Failure coded Overflow rather than
 * return a value.
 */
#include "common/failure.h"
#include "printing/core/centring.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using turnero::Failure;
using turnero::FailureCode;
using turnero::printing::centringOffset;
using turnero::printing::roundTwips;

namespace {

struct RoundRow
{
    double twips;
    std::int32_t expected;
};

TEST(RoundTwips, NearestWithTiesToEven)
{
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The last two rows sit on the
    // 32-bit limits, and -2147483648.5 stays inside only because its tie goes to the even
    // -2147483648.
    const RoundRow rows[] = {{2.5, 2},
                             {3.5, 4},
                             {-2.5, -2},
                             {-3.5, -4},
                             {0.5, 0},
                             {2.4999, 2},
                             {2.5001, 3},
                             {-0.4, 0},
                             {2147483647.4, 2147483647},
                             {-2147483648.5, -2147483647 - 1}};
    for (const RoundRow& row : rows)
        EXPECT_EQ(roundTwips(row.twips), row.expected) << row.twips;
}

TEST(RoundTwips, NotFiniteOrBeyondThirtyTwoBitsIsOverflow)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 2147483647.5 ties to the even 2147483648, one past the largest int32, and -2147483648.6
    // rounds to below the smallest.
    const double cases[] = {2147483648.0,
                            2147483647.5,
                            -2147483649.0,
                            -2147483648.6,
                            inf,
                            -inf,
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double twips : cases) {
        // Every case must throw, so a returned value is reported as a failure together with what
        // came back.
        try {
            const std::int32_t rounded = roundTwips(twips);
            ADD_FAILURE() << twips << " gave " << rounded;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code(), FailureCode::Overflow) << twips;
        }
    }
}

struct Row
{
    const char* name;
    double printable;
    double text;
    int expected;
};

// gtest prints a parameter through PrintTo, so a failing row shows its name rather than its raw
// bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class CentringOffset : public testing::TestWithParam<Row>
{
};

TEST_P(CentringOffset, RoundsThenHalvesTowardZero)
{
    const Row& row = GetParam();
    EXPECT_EQ(centringOffset(row.printable, row.text), row.expected);
}

// Halving truncates toward zero: 1000 - 1007 = -7 gives -3, not -4, and 2147483647 gives
// 1073741823.
INSTANTIATE_TEST_SUITE_P(
    Table, CentringOffset,
    testing::Values(
        Row{"even_difference", 4000, 1200, 1400}, Row{"odd_difference_drops_half", 4000, 1201, 1399},
        // Rounded, not truncated, before halving: 3.7 -> 4 -> 2.
        Row{"fraction_rounds_up_first", 4000, 3996.3, 2}, Row{"fraction_rounds_down_first", 4000, 3996.6, 1},
        Row{"negative_fraction_rounds_first", 4000, 4003.7, -2},
        Row{"negative_odd_truncates_toward_zero", 1000, 1007, -3},
        Row{"text_wider_than_page", 4000, 9000, -2500}, Row{"almost_equal_widths", 1000, 1000.4, 0},
        Row{"largest_32_bit", 2147483647.0, 0, 1073741823},
        // A tie to even keeps -2147483648.5 inside 32 bits; ties away from zero would not.
        Row{"smallest_32_bit_by_a_tie", 0, 2147483648.5, -1073741824}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(CentringOffsetFailure, DifferenceBeyondThirtyTwoBitsOrNotFiniteIsOverflow)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The difference is what overflows: 0 - 2147483649 falls below the int32 minimum, and inf -
    // inf is NaN.
    const std::pair<double, double> cases[] = {{2147483648.0, 0}, {0, 2147483649.0}, {inf, 100},
                                               {100, inf},        {inf, inf},        {nan, 100}};
    for (const auto& [printable, text] : cases) {
        try {
            const int offset = centringOffset(printable, text);
            ADD_FAILURE() << printable << " - " << text << " gave " << offset;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code(), FailureCode::Overflow) << printable << " - " << text;
        }
    }
}

} // namespace
