#include "ticketlayout.h"

#include "printing/core/centring.h"
#include "printing/core/fit.h"

#include <algorithm>

namespace turnero::printing {

namespace {

// The logo's corner is one twip below the top: the shop's tickets have always been laid out so.
const QRectF kLogoTwips(500, 1, 3000, 3000);
constexpr double kBelowLogoTwips = 3000;
constexpr double kHeaderPoints = 18;
constexpr double kNumberPoints = 60;
constexpr double kHandlesPoints = 10;

// Centred in the font size in force, which the caller has just set.
void printCentred(TwipSurface& surface, const QString& text)
{
    surface.setCurrentX(centringOffset(surface.printableWidth(), surface.textWidth(text)));
    surface.printLine(text);
}

// The ticket's width as designed: the logo's right edge or the widest text line at its size, whichever
// is wider. The header lines start at the left edge and the centred lines are as wide as their text.
double designWidth(const TwipSurface& surface, const QString& numberText)
{
    return std::max({kLogoTwips.right(), surface.measureText(kGreeting, kHeaderPoints, true),
                     surface.measureText(kNumberCaption, kHeaderPoints, false),
                     surface.measureText(numberText, kNumberPoints, false),
                     surface.measureText(kFacebook, kHandlesPoints, false),
                     surface.measureText(kInstagram, kHandlesPoints, false)});
}

} // namespace

void drawTicket(TwipSurface& surface, const QString& numberText, const QImage& logo)
{
    // On a receipt roll narrower than the design, the whole ticket shrinks to the roll's width; on a
    // wide page it is drawn exactly as designed.
    const Fit fit = fitToWidth(surface.printableWidth(), designWidth(surface, numberText));
    if (fit.scale != 1)
        surface.setScale(fit.scale, fit.left);

    surface.drawPicture(logo, kLogoTwips);
    surface.setCurrentY(kBelowLogoTwips);

    surface.setFontSize(kHeaderPoints);
    surface.setBold(true);
    surface.printLine(kGreeting);
    surface.setBold(false);
    surface.printLine(kNumberCaption);

    surface.setFontSize(kNumberPoints);
    printCentred(surface, numberText);

    surface.setFontSize(kHandlesPoints);
    surface.printLine(QString());
    printCentred(surface, kFacebook);
    printCentred(surface, kInstagram);

    surface.endDocument();
}

} // namespace turnero::printing
