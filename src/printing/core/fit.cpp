/*
 * Computes the shrink and the margin: a 600-twip design on a 500-twip area gives scale 0.825 and
 * left (500 − 495)/2 = 2.5.
 */
#include "fit.h"

#include <cmath>

namespace turnero::printing {

Fit fitToWidth(double printableWidth, double designWidth)
{
    if (!std::isfinite(printableWidth) || !std::isfinite(designWidth) || printableWidth <= 0 ||
        designWidth <= printableWidth)
        return {};
    const double scale = kFitShare * printableWidth / designWidth;
    return {scale, (printableWidth - designWidth * scale) / 2};
}

} // namespace turnero::printing
