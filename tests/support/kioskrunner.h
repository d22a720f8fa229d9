#pragma once

#include "testfolder.h"

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace turnero::test {

// The survey as it is designed (1280 x 800): each answer's tap area in design pixels with the label the
// visit log records for it, and the exit area over the small logo. On another display the kiosk places
// them through ui::Fit; onDisplay() gives where.
struct SurveyAnswer
{
    const char* label;
    QRect pixels;
};
inline const SurveyAnswer kSurveyAnswers[] = {
    {"Local", {160, 176, 193, 193}},     {"Facebook", {528, 184, 225, 209}},
    {"Instagram", {912, 184, 209, 201}}, {"Internet", {152, 440, 201, 193}},
    {"Radio", {544, 440, 193, 209}},     {"Recomendacion", {896, 440, 265, 209}},
};
inline const QRect kRadioPixels = kSurveyAnswers[4].pixels;
inline const QRect kExitPixels{608, 688, 65, 81};

// A designed rectangle as the kiosk places it on a display of `size`.
QRect onDisplay(const QRect& designed, const QSize& size);

// A private X server (Xvfb) for the whole test program, started on first use and stopped when the
// program ends: instance() is the 1280 x 800 one (TURNERO_TEST_DISPLAY names one that is already
// running instead), ofSize() one of any size.
class XServer
{
public:
    static XServer& instance();
    static XServer& ofSize(const QSize& size);
    // A 1280 x 800 server without -noreset, as the kiosk PC's own Xorg runs: it resets whenever its last
    // client leaves, and a client that connects meanwhile finds it gone for a moment.
    static XServer& resetting();
    const QString& display() const { return m_display; }
    const QSize& size() const { return m_size; }
    bool running() const { return !m_display.isEmpty(); }
    ~XServer();

private:
    XServer(const QSize& size, bool mayUseGiven, bool noReset = true);
    QString m_display;
    QSize m_size;
    qint64 m_pid = -1;
};

// The base of a fixture that runs the real kiosk on the 1280 x 800 test display: without that display
// every test fails at once (a derived SetUp() calls this one first and stops on HasFatalFailure()).
template <class Base = testing::Test> class OnTestDisplay : public Base
{
protected:
    void SetUp() override
    {
        if (!XServer::instance().running())
            GTEST_FAIL() << "no X server for the end-to-end tests";
    }
};

// Runs xdotool on a display (the 1280 x 800 test display unless named); returns its standard output,
// or nullopt when it failed.
std::optional<QString> xdotool(const QStringList& arguments, int timeoutMs = 5000);
std::optional<QString> xdotool(const QString& display, const QStringList& arguments, int timeoutMs = 5000);

// A screenshot of the whole display as a PNG file (ImageMagick's import); false if it failed.
bool screenshot(const QString& display, const QString& pngPath);

// The real turnero binary in a private program folder of its own (executable and pictures copied), on
// the private X display, driven by xdotool clicks at screen pixels.
class KioskRunner
{
public:
    explicit KioskRunner(XServer& server = XServer::instance());
    ~KioskRunner();

    TestFolder& folder() { return m_folder; }
    QProcessEnvironment& environment() { return m_environment; }

    void start();
    // Waits until the window titled "turnero - <name>" is mapped; false on timeout.
    bool waitForScreen(const QString& name, int timeoutMs = 10000);
    // Waits until a fatal message box is mapped; false on timeout.
    bool waitForErrorBox(int timeoutMs = 10000);
    // Waits until the focused window is "turnero - <name>".
    bool waitForFocus(const QString& name, int timeoutMs = 10000);
    // The screen names of all mapped kiosk windows, for example {"Form3"}.
    QStringList visibleScreens();
    QString focusedWindowName();

    void click(const QPoint& pixel);
    void doubleClick(const QPoint& pixel);
    void clickCentre(const QRect& pixels) { click(pixels.center()); }
    // Presses Return in the message box, dismissing it.
    void dismissErrorBox();

    bool waitForExit(int timeoutMs = 10000);
    bool running() const;
    int exitCode() const;
    QString standardError();
    // What the display and the kiosk show now, for a failed wait: the focused window, the kiosk's
    // windows from the bottom of the stack to the top, whether it still runs, and its standard error.
    std::string whatIsShown();

private:
    std::optional<QString> x(const QStringList& arguments, int timeoutMs = 5000)
    {
        return xdotool(m_display, arguments, timeoutMs);
    }

    QString m_display;
    TestFolder m_folder;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_stderr;
};

} // namespace turnero::test
