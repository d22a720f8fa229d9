#pragma once

// The application: it finds the program folder and the data folder, makes sure it is the only kiosk on
// that data folder and that there is a display, keeps Qt's plugin search to Qt's own folder, wires the
// screens to the real clock, pause and printer, starts the kiosk on the survey screen and is the one
// place where a failure becomes the operator's failure screen, a line on standard error and the end of
// the process. Standard error (the service's journal) tells the whole story: the start with the data
// folder, each failure, and the operator's acceptance of it.

namespace turnero::app {

// The whole kiosk program; returns the process's exit status.
int runKiosk(int argc, char* argv[]);

} // namespace turnero::app
