#pragma once

// The application: it finds the program folder, wires the screens to the real clock, pause and
// printer, starts the kiosk on the survey screen and is the one place where a failure becomes the
// operator's message box, a line on standard error and the end of the process.

class QApplication;

namespace turnero::app {

// Runs the kiosk until it ends; returns the process's exit status.
int runKiosk(QApplication& application);

} // namespace turnero::app
