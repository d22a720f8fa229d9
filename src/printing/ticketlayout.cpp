#include "ticketlayout.h"

#include "printing/core/centring.h"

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

} // namespace

void drawTicket(TwipSurface& surface, const QString& numberText, const QImage& logo)
{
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
