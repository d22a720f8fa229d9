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
    // Focus that comes back without a new answer pauses in full again.
    if (!m_sinceShown.isValid())
        m_sinceShown.start();
    struct Forget
    {
        QElapsedTimer& timer;
        ~Forget() { timer.invalidate(); }
    } forget{m_sinceShown};
    const auto restOfPause = [&] {
        const qint64 rest = kPauseMilliseconds - m_sinceShown.elapsed();
        if (services.pause && rest > 0)
            services.pause(static_cast<int>(rest));
    };
    if (services.printTicket) {
        services.printTicket(Text1->text(), Image1->picture(), restOfPause);
        if (services.ticketPrinted)
            services.ticketPrinted();
    } else {
        restOfPause();
    }
    m_screens.show(m_screens.form1());
}

} // namespace turnero::screens
