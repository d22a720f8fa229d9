#pragma once

#include <QRect>
#include <QSize>

namespace turnero::ui {

// Screen layouts are given in twips at 96 dots per inch: 15 twips to a pixel.
inline constexpr int kTwipsPerPixel = 15;

constexpr int twipsToPixels(int twips)
{
    return twips / kTwipsPerPixel;
}

constexpr QRect twipsToPixels(const QRect& twips)
{
    return QRect(twipsToPixels(twips.x()), twipsToPixels(twips.y()), twipsToPixels(twips.width()),
                 twipsToPixels(twips.height()));
}

constexpr QSize twipsToPixels(const QSize& twips)
{
    return QSize(twipsToPixels(twips.width()), twipsToPixels(twips.height()));
}

} // namespace turnero::ui
