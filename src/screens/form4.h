#pragma once

#include "ui/screen.h"

#include <QElapsedTimer>

namespace turnero::screens {

class Screens;

// The thanks screen. Each time it gains the focus it prints the ticket for the number in `Text1` with
// the logo in `Image1`, sending it once the thanks have been on display for the pause, and hands the
// kiosk to the welcome screen. The pause counts from the moment the screen is called to the front, so
// that drawing the screen and making the ticket happen within it rather than after it.
class Form4 final : public ui::Screen
{
    Q_OBJECT
public:
    explicit Form4(Screens& screens);

    static constexpr QSize kDesignedTwips{17310, 10245};
    static constexpr int kPauseMilliseconds = 1000;

    ui::HiddenText* Text1 = nullptr;
    ui::HiddenPicture* Image1 = nullptr;

protected:
    void aboutToComeToFront() override { m_sinceShown.start(); }

private:
    void focusGained();

    QElapsedTimer m_sinceShown;
    Screens& m_screens;
    bool m_printing = false;
};

} // namespace turnero::screens
