#pragma once

#include "ui/screen.h"

namespace turnero::screens {

class Screens;

// The welcome screen: a tap anywhere leads to the ticket request.
class Form1 final : public ui::Screen
{
    Q_OBJECT
public:
    explicit Form1(Screens& screens);

    static constexpr QSize kDesignedTwips{19200, 11520};
};

} // namespace turnero::screens
