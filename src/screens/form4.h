#pragma once

#include "ui/screen.h"

namespace turnero::screens {

class Screens;

// The thanks screen. Each time it gains the focus it waits a moment with the thanks on display, prints
// the ticket for the number in `Text1` with the logo in `Image1`, and hands the kiosk to the welcome
// screen.
class Form4 final : public ui::Screen
{
    Q_OBJECT
public:
    explicit Form4(Screens& screens);

    static constexpr QSize kDesignedTwips{17310, 10245};
    static constexpr int kPauseMilliseconds = 1000;

    ui::HiddenText* Text1 = nullptr;
    ui::HiddenPicture* Image1 = nullptr;

private:
    void focusGained();

    Screens& m_screens;
    bool m_printing = false;
};

} // namespace turnero::screens
