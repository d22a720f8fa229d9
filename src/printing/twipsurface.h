#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

namespace turnero::printing {

// A page that the ticket is drawn on, addressed in twips (1440 to the inch) from the top-left corner of
// its printable area. Like a line printer it keeps a current position, a font size and a bold flag;
// the font face is the printer's own. It is abstract so that the layout can be checked on a recording
// double with fixed text metrics.
class TwipSurface
{
public:
    virtual ~TwipSurface() = default;

    // Draws `picture` stretched into `twips`. The current position does not move.
    virtual void drawPicture(const QImage& picture, const QRectF& twips) = 0;

    virtual double currentX() const = 0;
    virtual double currentY() const = 0;
    virtual void setCurrentX(double twips) = 0;
    virtual void setCurrentY(double twips) = 0;

    virtual void setFontSize(double points) = 0;
    virtual void setBold(bool bold) = 0;

    // Draws `text` with its top-left corner at the current position, then returns X to 0 and moves Y
    // down by one line of the current font. An empty text only moves down.
    virtual void printLine(const QString& text) = 0;

    // Width of `text` in the current font, in twips.
    virtual double textWidth(const QString& text) const = 0;
    // Width of `text` at `points`, bold or not, in twips; the current font stays as it is.
    virtual double measureText(const QString& text, double points, bool bold) const = 0;
    virtual double printableWidth() const = 0;

    // From here on everything is drawn `scale` times its size and `leftTwips` (in the page's twips)
    // further right, while positions and widths stay in the ticket's own twips: the page then looks
    // (width - 2 * leftTwips) / scale wide. Called before the first drawing, for a ticket designed
    // wider than the paper.
    virtual void setScale(double scale, double leftTwips) = 0;

    // Finishes the page and the document.
    virtual void endDocument() = 0;

protected:
    TwipSurface() = default;
    TwipSurface(const TwipSurface&) = default;
    TwipSurface& operator=(const TwipSurface&) = default;
};

} // namespace turnero::printing
