#include "form4.h"

#include "form1.h"
#include "screens.h"

namespace turnero::screens {

Form4::Form4(Screens& screens)
    : ui::Screen(screens.dispatcher(), QStringLiteral("Form4"),
                 screens.picturePath(QStringLiteral("form4.jpg")), kDesignedTwips),
      m_screens(screens)
{
    Text1 = addHiddenText(QStringLiteral("Text1"), QStringLiteral("Text1"));
    Image1 = addHiddenPicture(QStringLiteral("Image1"),
                              ui::loadPicture(screens.picturePath(QStringLiteral("logo.jpg"))));
    setFocusGainedHandler([this] { focusGained(); });
}

void Form4::focusGained()
{
    // The pause keeps the screen drawn; a focus change during it must not start a second ticket.
    if (m_printing)
        return;
    m_printing = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_printing};

    const Services& services = m_screens.services();
    if (services.pause)
        services.pause(kPauseMilliseconds);
    if (services.printTicket)
        services.printTicket(Text1->text(), Image1->picture());
    m_screens.show(m_screens.form1());
}

} // namespace turnero::screens
