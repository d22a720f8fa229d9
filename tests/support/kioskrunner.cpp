/*
 * Supports end-to-end tests that run the real kiosk binary. XServer starts private Xvfb displays,
 * or for the default size may use one named in TURNERO_TEST_DISPLAY. KioskRunner copies the binary
 * and pictures into its own TestFolder, starts the binary there on a display, and drives and
 * observes it through xdotool, xwininfo and import subprocesses. Waits poll window titles or focus
 * every 50 ms until a deadline. Servers are function-local statics that live until the program
 * exits, when their destructors stop Xvfb; a runner's environment may be changed between
 * construction and start(), which uses it.
 */
#include "kioskrunner.h"

#include "ui/fit.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace turnero::test {

namespace {

const QString kBuildProgramDir = QStringLiteral(TURNERO_BUILD_PROGRAM_DIR);
const char* const kPictures[] = {"form1.jpg", "form2.jpg", "form3.jpg", "form4.jpg", "logo.jpg"};

} // namespace

// Maps a design-space rectangle through the same ui::Fit the kiosk uses, so a test clicks where
// the kiosk really draws on a display of another size.
QRect onDisplay(const QRect& designed, const QSize& size)
{
    return ui::Fit(ui::kDesignPixels, size).map(designed);
}

XServer& XServer::instance()
{
    // Only this server may take TURNERO_TEST_DISPLAY; it is built once, on the first call.
    static XServer server(ui::kDesignPixels, true);
    return server;
}

XServer& XServer::ofSize(const QSize& size)
{
    // The design size resolves to instance(), so a given display is shared instead of a second
    // Xvfb being started.
    if (size == ui::kDesignPixels)
        return instance();
    // Keyed by width and height: each size gets one server, created on first request and owned by
    // the map until the program exits.
    static std::map<std::pair<int, int>, std::unique_ptr<XServer>> servers;
    auto& server = servers[{size.width(), size.height()}];
    if (!server)
        server.reset(new XServer(size, false));
    return *server;
}

XServer& XServer::resetting()
{
    // Never uses a given display and omits -noreset, so this Xvfb resets whenever its last client
    // leaves.
    static XServer server(ui::kDesignPixels, false, false);
    return server;
}

XServer::XServer(const QSize& size, bool mayUseGiven, bool noReset) : m_size(size)
{
    // When a display is given and allowed, no Xvfb is started and m_pid stays -1, so the
    // destructor signals nothing.
    const QByteArray given = qgetenv("TURNERO_TEST_DISPLAY");
    if (mayUseGiven && !given.isEmpty()) {
        m_display = QString::fromLocal8Bit(given);
        return;
    }
    // Xvfb picks a free display itself and writes its number to the pipe.
    int fds[2];
    // If the pipe cannot be made, m_display stays empty and running() reports false.
    if (::pipe(fds) != 0)
        return;
    const pid_t pid = ::fork();
    // The child silences Xvfb's output and execs it with -displayfd set to the pipe's write end;
    // if exec fails it exits with 127 without writing anything.
    if (pid == 0) {
        ::close(fds[0]);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        const std::string fd = std::to_string(fds[1]);
        // For example, 1280 by 800 gives "1280x800x24". Without noReset, the argument slot holds a
        // null pointer, which ends execlp's argument list there.
        const std::string screen = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "x24";
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 noReset ? "-noreset" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent closes its write end first, so a child that dies before writing yields
    // end-of-file instead of a read that blocks.
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    m_pid = pid;
    QByteArray number;
    // Reads the display number one byte at a time until a newline, end-of-file, a poll error or
    // timeout, or 15 s in all.
    pollfd p{fds[0], POLLIN, 0};
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && !number.endsWith('\n')) {
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        char c;
        if (::read(fds[0], &c, 1) != 1)
            break;
        number.append(c);
    }
    ::close(fds[0]);
    // An empty answer records a test failure but leaves m_display empty, so running() is false for
    // every later user of this server.
    if (number.trimmed().isEmpty()) {
        ADD_FAILURE() << "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    // An answer of "99\n" becomes the display ":99".
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

XServer::~XServer()
{
    // Asks Xvfb to end with SIGTERM and polls for up to 50 × 100 ms = 5 s, then sends SIGKILL
    // anyway and reaps without blocking.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 50 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            QThread::msleep(100);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, WNOHANG);
    }
}

std::optional<QString> xdotool(const QStringList& arguments, int timeoutMs)
{
    return xdotool(XServer::instance().display(), arguments, timeoutMs);
}

bool screenshot(const QString& display, const QString& pngPath)
{
    // Captures the root window with ImageMagick's import; it counts as success only if it finishes
    // within 20 s with exit code 0.
    QProcess process;
    process.start(QStringLiteral("import"), {QStringLiteral("-display"), display, QStringLiteral("-window"),
                                             QStringLiteral("root"), pngPath});
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

std::optional<QString> xdotool(const QString& display, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    // On timeout the process is killed and nullopt returned; a nonzero exit also gives nullopt,
    // which the search callers treat as no matching window.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

KioskRunner::KioskRunner(XServer& server)
    : m_display(server.display()), m_environment(QProcessEnvironment::systemEnvironment())
{
    // The kiosk runs from this private folder as its working directory, so the data files it
    // writes land there, where tests read them through folder().
    QFile::copy(kBuildProgramDir + QStringLiteral("/turnero"), m_folder.file(QStringLiteral("turnero")));
    for (const char* picture : kPictures)
        QFile::copy(kBuildProgramDir + QLatin1Char('/') + QLatin1String(picture),
                    m_folder.file(QLatin1String(picture)));
    m_environment.insert(QStringLiteral("DISPLAY"), m_display);
    // Without QT_QPA_PLATFORM the kiosk uses Qt's default platform on DISPLAY, whatever the test
    // process itself was given.
    m_environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The data files stay in the private program folder unless a test says otherwise.
    m_environment.remove(QStringLiteral("TURNERO_CARPETA_DATOS"));
}

KioskRunner::~KioskRunner()
{
    // A kiosk still running is killed so it does not outlive its test, with up to 5 s for it to
    // end.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void KioskRunner::start()
{
    // Each call replaces the previous QProcess and takes m_environment as it is now, so changes
    // through environment() must come before start().
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    m_process->setWorkingDirectory(m_folder.path());
    m_process->start(m_folder.file(QStringLiteral("turnero")), {});
    if (!m_process->waitForStarted(5000))
        ADD_FAILURE() << "turnero did not start";
}

namespace {

constexpr int kClickTimeoutMs = 20000;

// Checks at once, then every 50 ms; after the deadline passes it checks one last time, so a
// condition that turned true during the final sleep still counts.
bool pollUntil(int timeoutMs, const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        if (condition())
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return condition();
}

} // namespace

QStringList KioskRunner::visibleScreens()
{
    QStringList names;
    // Only mapped windows titled "turnero - Form1" to "turnero - Form4" match; the anchored
    // pattern keeps error boxes, titled "turnero: error…", out.
    const auto ids = x({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^turnero - Form[1-4]$")});
    if (!ids)
        return names;
    // Each id's title loses its "turnero - " prefix and the list is sorted, for example {"Form3"};
    // an id whose name lookup fails is skipped.
    for (const QString& id : ids->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const auto name = x({QStringLiteral("getwindowname"), id}))
            names << name->trimmed().remove(QStringLiteral("turnero - "));
    }
    names.sort();
    return names;
}

QString KioskRunner::focusedWindowName()
{
    const auto name = x({QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")});
    return name ? name->trimmed() : QString();
}

bool KioskRunner::waitForScreen(const QString& name, int timeoutMs)
{
    return pollUntil(timeoutMs, [&] { return visibleScreens().contains(name); });
}

bool KioskRunner::waitForFocus(const QString& name, int timeoutMs)
{
    // Compares the whole title, so the focus must be on that exact form and not on an error box or
    // another window.
    return pollUntil(timeoutMs, [&] { return focusedWindowName() == QStringLiteral("turnero - ") + name; });
}

bool KioskRunner::waitForErrorBox(int timeoutMs)
{
    return pollUntil(timeoutMs, [&] {
        return x({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^turnero: error")})
            .has_value();
    });
}

void KioskRunner::click(const QPoint& pixel)
{
    // A loaded machine can be slow to start xdotool: a click it never sent must not pass for a tap the
    // kiosk lost.
    if (!x({QStringLiteral("mousemove"), QString::number(pixel.x()), QString::number(pixel.y()),
            QStringLiteral("click"), QStringLiteral("1")},
           kClickTimeoutMs))
        ADD_FAILURE() << "xdotool did not click at " << pixel.x() << "," << pixel.y();
}

void KioskRunner::doubleClick(const QPoint& pixel)
{
    if (!x({QStringLiteral("mousemove"), QString::number(pixel.x()), QString::number(pixel.y()),
            QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
            QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")},
           kClickTimeoutMs))
        ADD_FAILURE() << "xdotool did not double-click at " << pixel.x() << "," << pixel.y();
}

void KioskRunner::dismissErrorBox()
{
    // Keys sent to a window that has no focus are ignored by Qt, so focus the box and type into it. Its
    // "Aceptar" takes nothing until the screen has been left untouched for a while (FailureScreen's
    // kQuietMilliseconds); keys do not count as touches, so Return is pressed until it takes.
    pollUntil(15000, [this] {
        const auto ids = x({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), QStringLiteral("^turnero: error")});
        if (!ids)
            return true;
        // Focuses the first matching box; once a search finds none the poll ends with success, and
        // if a box remains for 15 s the function returns without reporting it.
        x({QStringLiteral("windowfocus"), ids->split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0)});
        QThread::msleep(100);
        x({QStringLiteral("key"), QStringLiteral("Return")});
        QThread::msleep(200);
        return false;
    });
}

bool KioskRunner::waitForExit(int timeoutMs)
{
    // True if the kiosk has already ended or ends within the timeout; false when start() was never
    // called.
    return m_process && (m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs));
}

bool KioskRunner::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

int KioskRunner::exitCode() const
{
    // -1000 means not started or still running, -1 means an abnormal end such as a crash, and
    // otherwise the kiosk's own exit code is returned.
    if (!m_process || m_process->state() != QProcess::NotRunning)
        return -1000;
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

std::string KioskRunner::whatIsShown()
{
    QString stack;
    QProcess xwininfo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    xwininfo.setProcessEnvironment(env);
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    if (xwininfo.waitForFinished(5000)) {
        // Children are listed from the top of the stack down.
        const QStringList lines =
            QString::fromLocal8Bit(xwininfo.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            // Each child line whose quoted title starts with "turnero" adds that title without its
            // prefix; prepending turns xwininfo's top-down order into bottom-to-top.
            const int title = line.indexOf(QStringLiteral("\"turnero"));
            if (title >= 0)
                stack.prepend(
                    line.mid(title).section(QLatin1Char('"'), 1, 1).remove(QStringLiteral("turnero - ")) +
                    QLatin1Char(' '));
        }
    }
    // One line with focus, stacking order, mapped screens and running state, followed by the
    // accumulated standard error on the following lines.
    const QString text =
        QStringLiteral("focus: \"%1\"; kiosk windows, bottom to top: %2; mapped: %3; %4\n%5")
            .arg(focusedWindowName(), stack.trimmed(), visibleScreens().join(QLatin1Char(' ')),
                 running() ? QStringLiteral("running") : QStringLiteral("ended"), standardError());
    return text.toStdString();
}

QString KioskRunner::standardError()
{
    // readAllStandardError drains the process's buffer, so output is kept in m_stderr and each
    // call returns everything seen so far.
    if (m_process)
        m_stderr += m_process->readAllStandardError();
    return QString::fromLocal8Bit(m_stderr);
}

} // namespace turnero::test
