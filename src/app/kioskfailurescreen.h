#pragma once

#include "common/failure.h"

#include <QDialog>

class QScreen;

namespace turnero::app {

// The failure as the operator meets it at the kiosk: a window centred on the screen with the number, the
// whole description wrapped, one line saying what to do and, across the window's full width at its
// bottom, a tall "Aceptar" bar for a finger. Everything is sized from the screen it is on, so that it
// is read from a step away on anything from 800 x 480 to 1920 x 1080, and never cut off. Its X title
// starts with "turnero: error", which the service's tests look for.
class FailureScreen final : public QDialog
{
    Q_OBJECT

public:
    FailureScreen(const Failure& failure, QScreen* screen);

    // The OK bar is never lower than this, in pixels, on any screen.
    static constexpr int kMinimumButtonHeight = 72;

private:
    void fitTo(QScreen* screen);
};

} // namespace turnero::app
