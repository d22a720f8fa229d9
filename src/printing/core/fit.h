#pragma once

// How a ticket shrinks to fit a narrow paper roll: arithmetic only, no printer.

namespace turnero::printing {

// Where a ticket goes on the printable area: drawn `scale` times its designed size, `left` twips
// in from the area's left edge.
struct Fit
{
    double scale = 1;
    double left = 0;
};

// The share of a too narrow printable area that the shrunk ticket fills: the rest is split between
// the two edges, so that a font's rendering a hair wider than it measured still stays on the paper.
constexpr double kFitShare = 0.99;

// Fits a ticket designed `designWidth` twips wide on a printable area `printableWidth` twips wide.
// A ticket that fits already is drawn as designed, {1, 0}. A wider one shrinks uniformly to
// kFitShare of the area and is centred on it. Widths that are not positive finite numbers leave the
// ticket as designed.
Fit fitToWidth(double printableWidth, double designWidth);

} // namespace turnero::printing
