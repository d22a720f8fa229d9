#include "centring.h"

#include "common/failure.h"

#include <cmath>
#include <limits>

namespace turnero::printing {

std::int32_t roundTwips(double twips)
{
    // Not std::nearbyint: it follows the floating-point environment's rounding mode, which a printer
    // driver or plugin loaded into the process could have changed.
    double rounded = std::round(twips); // ties away from zero
    if (std::fabs(rounded - twips) == 0.5)
        rounded = 2.0 * std::round(twips / 2.0);
    if (!std::isfinite(rounded) || rounded < double(std::numeric_limits<std::int32_t>::min()) ||
        rounded > double(std::numeric_limits<std::int32_t>::max())) {
        throw Failure(
            FailureCode::Overflow,
            QStringLiteral("Desbordamiento al centrar una línea del ticket: %1 twips no caben en un "
                           "entero de 32 bits")
                .arg(twips));
    }
    return static_cast<std::int32_t>(rounded);
}

int centringOffset(double printableWidth, double textWidth)
{
    return roundTwips(printableWidth - textWidth) / 2;
}

} // namespace turnero::printing
