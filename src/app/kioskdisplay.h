#pragma once

#include <QString>

namespace turnero::app {

// The kiosk runs on the X display that DISPLAY names and on nothing else: whatever QT_QPA_PLATFORM, a
// Wayland session (WAYLAND_DISPLAY, XDG_SESSION_TYPE) or the command line ask for, Qt is told to use
// its X platform. Another platform would show the survey nowhere (offscreen, minimal), publish it on
// the network (vnc), or abort in English because it is not installed (wayland). Returns the setting it
// overrode, for the operator's log, or an empty string. Call before the Q(Gui)Application exists.
QString useXDisplayOnly();

// Throws a NoDisplay failure when the X display that Qt is about to use cannot be opened, so that the
// kiosk says so in a numbered Spanish line instead of Qt's English abort.
void requireDisplay();

} // namespace turnero::app
