#pragma once

#include "ui/screen.h"

namespace turnero::screens {

class Screens;

// The ticket request screen: the button is only drawn, a tap anywhere leads to the survey.
class Form2 final : public ui::Screen
{
    Q_OBJECT
public:
    explicit Form2(Screens& screens);

    static constexpr QSize kDesignedTwips{19875, 11520};
};

} // namespace turnero::screens
