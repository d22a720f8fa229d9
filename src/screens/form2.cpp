/*
 * Builds the ticket request screen from its picture and design size; a tap anywhere shows the
 * survey screen.
 */
#include "form2.h"

#include "form3.h"
#include "screens.h"

namespace turnero::screens {

Form2::Form2(Screens& screens)
    : ui::Screen(screens.dispatcher(), QStringLiteral("Form2"),
                 screens.picturePath(QStringLiteral("form2.jpg")), kDesignedTwips)
{
    setTapHandler([&screens] { screens.show(screens.form3()); });
}

} // namespace turnero::screens
