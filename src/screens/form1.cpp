/*
 * Builds the welcome screen from its picture and design size; a tap anywhere shows the ticket
 * request screen.
 */
#include "form1.h"

#include "form2.h"
#include "screens.h"

namespace turnero::screens {

Form1::Form1(Screens& screens)
    : ui::Screen(screens.dispatcher(), QStringLiteral("Form1"),
                 screens.picturePath(QStringLiteral("form1.jpg")), kDesignedTwips)
{
    setTapHandler([&screens] { screens.show(screens.form2()); });
}

} // namespace turnero::screens
