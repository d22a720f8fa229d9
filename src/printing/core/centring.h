#pragma once

// The arithmetic of the ticket's layout that needs no printer: where a centred line starts.

#include <cstdint>

namespace turnero::printing {

// `twips` as a whole 32-bit number: rounded to the nearest, a tie going to the even neighbour
// (2.5 -> 2, 3.5 -> 4). A value that is not finite or does not fit in 32 bits is an Overflow failure,
// the failure that any other out-of-range conversion to a whole number raises in this program.
std::int32_t roundTwips(double twips);

// The X, in twips, at which a text `textWidth` twips wide starts so that it sits in the middle of a
// printable area `printableWidth` twips wide: the difference, rounded by roundTwips(), halved with
// truncation toward zero. A text wider than the area gets a negative offset and starts left of the
// area's edge.
int centringOffset(double printableWidth, double textWidth);

} // namespace turnero::printing
