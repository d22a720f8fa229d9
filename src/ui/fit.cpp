/*
 * Scales a fixed design size uniformly onto a display and centres it. The constructor works out
 * the picture rectangle once. map then scales a designed rectangle's edges through mapX and mapY,
 * with the same rounding for every edge.
 */
#include "fit.h"

#include <algorithm>
#include <cmath>

namespace turnero::ui {

namespace {

int roundedScale(int value, int to, int from)
{
    // The multiplication happens in double before the division, and lround rounds halves away from
    // zero. With a design width of 1280 shown 1728 wide, x 100 maps to 135.
    return static_cast<int>(std::lround(static_cast<double>(value) * to / from));
}

} // namespace

Fit::Fit(const QSize& design, const QSize& display) : m_design(design)
{
    // An empty size leaves m_picture empty, and map then returns an empty rectangle for every
    // input.
    if (design.isEmpty() || display.isEmpty())
        return;
    // Design 1280 x 800 on a 1920 x 1080 display: the ratios are 1.5 and 1.35, so the scale is
    // 1.35. The picture is 1728 x 1080 at (96, 0), with 96-pixel bands left and right.
    const double scale = std::min(static_cast<double>(display.width()) / design.width(),
                                  static_cast<double>(display.height()) / design.height());
    // The min keeps a rounded-up size from passing the display.
    const int width = std::min(display.width(), static_cast<int>(std::lround(design.width() * scale)));
    const int height = std::min(display.height(), static_cast<int>(std::lround(design.height() * scale)));
    m_picture = QRect((display.width() - width) / 2, (display.height() - height) / 2, width, height);
}

int Fit::mapX(int x) const
{
    return m_picture.x() + roundedScale(x, m_picture.width(), m_design.width());
}

int Fit::mapY(int y) const
{
    return m_picture.y() + roundedScale(y, m_picture.height(), m_design.height());
}

QRect Fit::map(const QRect& designed) const
{
    if (m_picture.isEmpty())
        return {};
    const int left = mapX(designed.x());
    const int top = mapY(designed.y());
    // Width and height come from mapped far edges minus mapped near edges. Two rectangles that
    // share a designed edge therefore meet on the display with no gap and no overlap.
    return QRect(left, top, mapX(designed.x() + designed.width()) - left,
                 mapY(designed.y() + designed.height()) - top);
}

} // namespace turnero::ui
