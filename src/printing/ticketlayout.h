#pragma once

#include "twipsurface.h"

namespace turnero::printing {

// The ticket's fixed texts, printed as they stand.
inline const QString kGreeting = QStringLiteral("Bienvenido a Tarvinel");
inline const QString kNumberCaption = QStringLiteral("Su número es:");
inline const QString kFacebook = QStringLiteral("Facebook @TarvinelMza");
inline const QString kInstagram = QStringLiteral("Instagram @tarvinel.mza");

// Draws one whole ticket on `surface` and ends its document: the logo, the greeting, the caption, the
// number centred in large type and the shop's two handles centred below it. A surface narrower than
// the ticket's design (a receipt roll) gets the whole ticket scaled down uniformly to its width.
void drawTicket(TwipSurface& surface, const QString& numberText, const QImage& logo);

} // namespace turnero::printing
