/*
 * Starts an Xvfb server of the requested size, learns its display number through a pipe, then
 * connects as an X client with XTest and with map events of the root's children selected.
 * waitMapped reads MapNotify events from the connection's queue, so drainEvents must be called
 * first if earlier maps should not count. waitDrawn, waitChanged and waitBlank poll one sampled
 * middle row of the root, and waitFocused polls the focus, all through momentWhen or a similar
 * loop. click injects motion, press and release through XTest. The destructor closes the client
 * connection before the Child ends the server.
 */
#include "xdisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace turnero::bench {

namespace {

// Installed process-wide in the constructor; returning 0 lets Xlib carry on, so a query on a
// vanished window just yields nothing.
int ignoreErrors(Display*, XErrorEvent*)
{
    // A window can go between its map event and the question about its name; that is no failure.
    return 0;
}

} // namespace

XDisplay::XDisplay(int width, int height) : m_width(width), m_height(height)
{
    int fds[2];
    // The parent closes its copy of the write end after the fork, so if Xvfb exits the read sees
    // end of file instead of waiting out the 15 s.
    if (::pipe(fds) != 0)
        throw BenchError("pipe for Xvfb");
    {
        // Xvfb picks a free display number and writes it to the descriptor it is given.
        Environment env = currentEnvironment();
        const std::string fd = std::to_string(fds[1]);
        m_server = std::make_unique<Child>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"-displayfd", fd, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-noreset", "-br"},
            env, std::string(), std::string());
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const TimePoint deadline = SteadyClock::now() + std::chrono::seconds(15);
    // Reads byte by byte until a newline; for example "99\n" becomes the name ":99". It also stops
    // at 15 s or on interrupt.
    while (number.find('\n') == std::string::npos && SteadyClock::now() < deadline && !interrupted()) {
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        // End of file or an error ends reading early; the check below then throws.
        if (::read(fds[0], &c, 1) != 1)
            break;
        number += c;
    }
    ::close(fds[0]);
    // Without the newline the number may be cut short.
    if (number.empty() || number.back() != '\n')
        throw BenchError("Xvfb did not start (is the xvfb package installed?)");
    number.pop_back();
    m_name = ":" + number;

    m_display = XOpenDisplay(m_name.c_str());
    if (!m_display)
        throw BenchError("cannot connect to Xvfb on " + m_name);
    XSetErrorHandler(ignoreErrors);
    int event, error, major, minor;
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor))
        throw BenchError("Xvfb has no XTest extension");
    // Map events of top-level windows arrive through the root; XSync makes the selection take
    // effect before the constructor returns, so no later map is missed.
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    XSync(m_display, False);
}

// The client goes first, then the Child destructor ends Xvfb (SIGTERM, then SIGKILL).
XDisplay::~XDisplay()
{
    if (m_display)
        XCloseDisplay(m_display);
    m_server.reset();
}

std::string XDisplay::titleOf(unsigned long window)
{
    char* name = nullptr;
    std::string title;
    // XFetchName returns nonzero on success; any returned name is freed either way.
    if (XFetchName(m_display, window, &name) && name)
        title = name;
    if (name)
        XFree(name);
    return title;
}

void XDisplay::drainEvents()
{
    // XSync first pulls into the queue every event the server has already made, so all of them are
    // discarded.
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
    }
}

std::optional<TimePoint> XDisplay::waitMapped(const std::string& title, TimePoint deadline)
{
    const int fd = ConnectionNumber(m_display);
    for (;;) {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // Stamped as the event is dequeued, before the title round trip, so the name lookup is
            // not counted.
            const TimePoint when = SteadyClock::now();
            if (event.type == MapNotify && titleOf(event.xmap.window) == title)
                return when;
        }
        throwIfInterrupted();
        if (SteadyClock::now() >= deadline)
            return std::nullopt;
        // Waits at most 50 ms for more events, so interrupts and the deadline are noticed that
        // often.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
    }
}

std::vector<unsigned long> XDisplay::middleRow()
{
    std::vector<unsigned long> pixels;
    // A one-pixel strip at half height; at width 1280 it gives 320 samples (x = 0, 4, …, 1276),
    // each masked to 24 bits. A failed read gives an empty vector.
    XImage* row = XGetImage(m_display, DefaultRootWindow(m_display), 0, m_height / 2, m_width, 1, AllPlanes, ZPixmap);
    if (row) {
        for (int x = 0; x < m_width; x += 4)
            pixels.push_back(XGetPixel(row, x, 0) & 0xffffff);
        XDestroyImage(row);
    }
    return pixels;
}

// Black is 0 after masking; an empty row counts as no picture.
bool XDisplay::middleRowShowsPicture()
{
    for (unsigned long pixel : middleRow()) {
        if (pixel != 0)
            return true;
    }
    return false;
}

// The moment `holds` is first seen true, polling every millisecond, or nothing by `deadline`.
template <typename Condition>
std::optional<TimePoint> momentWhen(const Condition& holds, TimePoint deadline)
{
    for (;;) {
        // The condition is checked before the time is taken, so the moment returned never precedes
        // the observation.
        const bool now = holds();
        const TimePoint when = SteadyClock::now();
        if (now)
            return when;
        throwIfInterrupted();
        if (when >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<TimePoint> XDisplay::waitChanged(const std::vector<unsigned long>& before, TimePoint deadline)
{
    return momentWhen([&] { return middleRow() != before; }, deadline);
}

std::optional<TimePoint> XDisplay::waitDrawn(TimePoint deadline)
{
    return momentWhen([&] { return middleRowShowsPicture(); }, deadline);
}

bool XDisplay::waitBlank(TimePoint deadline)
{
    // Polls every 2 ms until no sampled pixel is lit.
    while (middleRowShowsPicture()) {
        throwIfInterrupted();
        if (SteadyClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string XDisplay::focusedTitle()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    // Qt may give the focus to a window inside the top-level one: look up to the root.
    for (Window w = focus; w > PointerRoot;) {
        const std::string title = titleOf(w);
        if (!title.empty())
            return title;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, w, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        w = parent;
    }
    return std::string();
}

std::optional<TimePoint> XDisplay::waitFocused(const std::string& title, TimePoint deadline)
{
    return momentWhen([&] { return focusedTitle() == title; }, deadline);
}

TimePoint XDisplay::click(int x, int y)
{
    // Paced like a finger, and like xdotool: press and release in the same instant were now and then
    // lost on the kiosk. The tap counts on release, so that is the moment returned.
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    // Each XSync makes the event reach the server before the pause, so the 5 ms before pressing
    // and the 15 ms held are real.
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    // XSync returns once the server has processed the release: the tap has happened.
    XSync(m_display, False);
    return SteadyClock::now();
}

} // namespace turnero::bench
