#pragma once

#include "common/failure.h"

#include <QAbstractNativeEventFilter>
#include <QDialog>

class QPushButton;
class QTimer;

class QScreen;

namespace turnero::app {

// The failure as the operator meets it at the kiosk: a window centred on the screen with the number, the
// whole description wrapped, one line saying what to do and, across the window's full width at its
// bottom, a tall "Aceptar" bar for a finger. Everything is sized from the screen it is on, so that it
// is read from a step away on anything from 800 x 480 to 1920 x 1080, and never cut off. Its X title
// starts with "turnero: error", which the service's tests look for.
//
// The screen may appear under a customer's finger: the bar lies where the survey's bottom answers are,
// and a customer tapping an answer as the failure comes up must not accept it unseen. So "Aceptar" is
// grey and takes no tap until nobody has touched the screen for kQuietMilliseconds; every touch before
// that starts the wait again. Then it turns blue and the operator's tap accepts.
class FailureScreen final : public QDialog, private QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    FailureScreen(const Failure& failure, QScreen* screen);
    ~FailureScreen() override;

    // The OK bar is never lower than this, in pixels, on any screen.
    static constexpr int kMinimumButtonHeight = 72;
    // How long the screen must go untouched before "Aceptar" takes a tap.
    static constexpr int kQuietMilliseconds = 2500;

    bool armed() const;

Q_SIGNALS:
    // "Aceptar" takes taps from now on.
    void becameArmed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Sees the X server's presses and touches before Qt does, also those on the screens behind, which
    // the modal window keeps from Qt's own event filters.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void fitTo(QScreen* screen);
    void arm();

    QPushButton* m_ok = nullptr;
    QTimer* m_quiet = nullptr;
};

} // namespace turnero::app
