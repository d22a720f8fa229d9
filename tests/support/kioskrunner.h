#pragma once

#include "testfolder.h"

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <memory>
#include <optional>

namespace turnero::test {

// The survey as a customer meets it on the 1280 x 800 display: each answer's tap area in screen pixels
// with the label the visit log records for it, and the exit area over the small logo.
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

// A private X server (Xvfb, 1280 x 800) for the whole test program, started on first use and stopped
// when the program ends. TURNERO_TEST_DISPLAY names one that is already running instead.
class XServer
{
public:
    static XServer& instance();
    const QString& display() const { return m_display; }
    bool running() const { return !m_display.isEmpty(); }
    ~XServer();

private:
    XServer();
    QString m_display;
    qint64 m_pid = -1;
};

// Runs xdotool on the test display; returns its standard output, or nullopt when it failed.
std::optional<QString> xdotool(const QStringList& arguments, int timeoutMs = 5000);

// The real turnero binary in a private program folder of its own (executable and pictures copied), on
// the private X display, driven by xdotool clicks at screen pixels.
class KioskRunner
{
public:
    KioskRunner();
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

private:
    TestFolder m_folder;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_stderr;
};

} // namespace turnero::test
