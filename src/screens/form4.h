#pragma once

#include "ui/screen.h"

#include <QElapsedTimer>

namespace turnero::screens {

class Screens;

// The thanks screen. Each time it gains the focus it prints the ticket for the number in `Text1` with
// the logo in `Image1`, sending it once the thanks have been on display for the pause, and hands the
// kiosk to the welcome screen. The pause counts from the customer's tap on the survey (or, without one,
// from the moment the screen is called to the front), so that looking at the printer, drawing the screen
// and making the ticket happen within it rather than after it.
class Form4 final : public ui::Screen
{
    Q_OBJECT
public:
    explicit Form4(Screens& screens);

    static constexpr QSize kDesignedTwips{17310, 10245};
    static constexpr int kPauseMilliseconds = 1000;

    ui::HiddenText* Text1 = nullptr;
    ui::HiddenPicture* Image1 = nullptr;

    // The next pause counts from `tap`, the answer that brings this screen to the front.
    void countPauseFrom(const QElapsedTimer& tap) { m_pauseFrom = tap; }

protected:
    void aboutToComeToFront() override
    {
        if (m_pauseFrom.isValid())
            m_sinceShown = m_pauseFrom;
        else
            m_sinceShown.start();
        m_pauseFrom.invalidate();
    }

private:
    void focusGained();

    QElapsedTimer m_sinceShown;
    QElapsedTimer m_pauseFrom;
    Screens& m_screens;
    bool m_printing = false;
};

} // namespace turnero::screens
