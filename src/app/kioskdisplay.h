#pragma once

namespace turnero::app {

// Throws a NoDisplay failure when the X display that Qt is about to use cannot be opened, so that the
// kiosk says so in a numbered Spanish line instead of Qt's English abort. Displays other than X (a
// Wayland compositor, the offscreen platform of the tests) are left to Qt.
void requireDisplay();

} // namespace turnero::app
