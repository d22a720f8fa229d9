#pragma once

#include <QRect>
#include <QSize>

namespace turnero::ui {

// Every screen is designed for a 1280 x 800 display; its picture and tap areas are laid out on it.
inline constexpr QSize kDesignPixels{1280, 800};

// The one transform from the designed display to the real one: the design scaled uniformly to fit
// (the smaller of the two ratios) and centred, with bands left over on two sides. The picture is drawn
// into picture() and every tap area is placed at map(its designed rectangle): both round the same
// designed edges the same way, so a tap lands on what the customer sees.
class Fit final
{
public:
    Fit(const QSize& design, const QSize& display);

    // Where the whole design lands on the display.
    const QRect& picture() const { return m_picture; }

    // A designed rectangle on the display: each designed edge is scaled and rounded to the nearest
    // display pixel edge, so a display pixel belongs to the rectangle when more than half of it shows
    // the designed rectangle.
    QRect map(const QRect& designed) const;

private:
    int mapX(int x) const;
    int mapY(int y) const;

    QSize m_design;
    QRect m_picture;
};

} // namespace turnero::ui
