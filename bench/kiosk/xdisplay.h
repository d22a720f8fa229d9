#pragma once

// A private X server (Xvfb of a given size, black root) and a client connection to it that sees windows
// being mapped as it happens (SubstructureNotify on the root), clicks through XTest as a finger on the
// touch screen does, and reads the screen back to tell when a picture is on it.

#include "services.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace turnero::bench {

class XDisplay
{
public:
    XDisplay(int width, int height);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::string& name() const { return m_name; }

    // Forgets the map events seen so far.
    void drainEvents();
    // The moment a window titled `title` was mapped, or nothing by `deadline`.
    std::optional<TimePoint> waitMapped(const std::string& title, TimePoint deadline);
    // The moment the screen first shows anything but the black root along its middle row.
    std::optional<TimePoint> waitDrawn(TimePoint deadline);
    // The middle row of the screen now, every fourth pixel.
    std::vector<unsigned long> middleRow();
    // The moment the middle row first differs from `before` (another picture is on the screen).
    std::optional<TimePoint> waitChanged(const std::vector<unsigned long>& before, TimePoint deadline);
    // Waits until that row is black again (the last window is gone); false on timeout.
    bool waitBlank(TimePoint deadline);
    // The moment the input focus is on a window titled `title`.
    std::optional<TimePoint> waitFocused(const std::string& title, TimePoint deadline);
    // Presses and releases the first button at a screen pixel; returns the moment the release
    // reached the server.
    TimePoint click(int x, int y);
    // The title of the window with the input focus (or of its top-level window), for diagnostics.
    std::string focusedTitle();

private:
    std::string titleOf(unsigned long window);
    bool middleRowShowsPicture();
    std::unique_ptr<Child> m_server;
    std::string m_name;
    Display* m_display = nullptr;
    int m_width;
    int m_height;
};

} // namespace turnero::bench
