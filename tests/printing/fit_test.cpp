#include "printing/core/fit.h"

#include <gtest/gtest.h>
#include <limits>

using namespace turnero::printing;

namespace {

struct FitRow
{
    double printable;
    double design;
    double scale;
    double left;
};

void PrintTo(const FitRow& row, std::ostream* os)
{
    *os << row.design << " twips designed into " << row.printable << " printable";
}

class FitToWidth : public testing::TestWithParam<FitRow>
{
};

// A ticket that does not fit shrinks to 99 % of the width and is centred: its two margins are equal
// and together 1 % of the width.
TEST_P(FitToWidth, ShrinksAndCentresOnlyWhatDoesNotFit)
{
    const Fit fit = fitToWidth(GetParam().printable, GetParam().design);
    EXPECT_DOUBLE_EQ(fit.scale, GetParam().scale);
    EXPECT_NEAR(fit.left, GetParam().left, 1e-9);
    if (fit.scale < 1) {
        EXPECT_NEAR(2 * fit.left + GetParam().design * fit.scale, GetParam().printable, 1e-9);
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Widths, FitToWidth,
    testing::Values(
        // A4 (11906 twips across) and an 80 mm roll's 72 mm (4082 twips) against a 77 mm greeting.
        FitRow{11906, 4366, 1, 0}, FitRow{4082, 4366, 0.99 * 4082 / 4366, 0.005 * 4082},
        // Exactly as wide: unchanged; a 58 mm roll's 48 mm.
        FitRow{4366, 4366, 1, 0}, FitRow{2721, 4366, 0.99 * 2721 / 4366, 0.005 * 2721},
        // Nonsense widths draw as designed rather than vanish or blow up.
        FitRow{0, 4366, 1, 0}, FitRow{-10, 4366, 1, 0}, FitRow{4082, 0, 1, 0}, FitRow{kNaN, 4366, 1, 0},
        FitRow{4082, kInf, 1, 0}));

} // namespace
