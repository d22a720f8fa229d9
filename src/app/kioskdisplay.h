#pragma once

#include <QString>
#include <utility>

struct xcb_connection_t;

namespace turnero::app {

// The kiosk runs on the X display that DISPLAY names and on nothing else: whatever QT_QPA_PLATFORM, a
// Wayland session (WAYLAND_DISPLAY, XDG_SESSION_TYPE) or the command line ask for, Qt is told to use
// its X platform. Another platform would show the survey nowhere (offscreen, minimal), publish it on
// the network (vnc), or abort in English because it is not installed (wayland). Returns the setting it
// overrode, for the operator's log, or an empty string. Call before the Q(Gui)Application exists.
QString useXDisplayOnly();

// A connection to the X display, held open from the check until Qt has its own: an X server started
// without -noreset resets when its last client leaves, and a check that connected and left at once could
// itself be that last client, leaving Qt to find the server in the middle of its reset and abort.
class DisplayHold final
{
public:
    DisplayHold() = default;
    explicit DisplayHold(xcb_connection_t* connection) : m_connection(connection) {}
    DisplayHold(DisplayHold&& other) noexcept : m_connection(std::exchange(other.m_connection, nullptr)) {}
    DisplayHold& operator=(DisplayHold&& other) noexcept;
    DisplayHold(const DisplayHold&) = delete;
    DisplayHold& operator=(const DisplayHold&) = delete;
    ~DisplayHold();

    // Lets the display go, once Qt holds a connection of its own.
    void release();

    xcb_connection_t* connection() const { return m_connection; }

private:
    xcb_connection_t* m_connection = nullptr;
};

// Throws a NoDisplay failure when the X display that Qt is about to use cannot be opened, so that the
// kiosk says so in a numbered Spanish line instead of Qt's English abort. The connection it opened
// stays open in the returned hold: keep it until the Q(Gui)Application exists.
[[nodiscard]] DisplayHold requireDisplay();

} // namespace turnero::app
