/*
 * Waits by running a nested event loop that a one-shot timer quits, with user input excluded
 * meanwhile.
 */
#include "pause.h"

#include <QEventLoop>
#include <QTimer>

namespace turnero::ui {

void pauseKeepingScreens(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace turnero::ui
