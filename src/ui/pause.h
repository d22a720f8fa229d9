#pragma once

namespace turnero::ui {

// Waits `milliseconds` while the screens keep being drawn. Taps made meanwhile are held back by the
// window system and delivered afterwards, to the window they were made on.
void pauseKeepingScreens(int milliseconds);

} // namespace turnero::ui
