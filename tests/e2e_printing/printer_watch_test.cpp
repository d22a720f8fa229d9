// The real kiosk watching its printer while the survey shows. A queue "papel" whose backend
// (state-backend) reports whatever state a test gives it: paper end before any answer brings the failure
// screen with no tap and no number used; paper near end lets tickets print and is recorded in
// "estado.txt". Then the failures that used to freeze the kiosk or reach the screen in English: a CUPS
// that trickles its answer, a queue rejecting jobs with English words, a full temporary folder, each
// with a screenshot at the smallest and largest display for a person to look at.

#include "kioskrunner.h"
#include "privatecupsd.h"
#include "privatemount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using turnero::test::CupsForTests;
using turnero::test::kCounter;
using turnero::test::kFailures;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::kRadioPixels;
using turnero::test::kState;
using turnero::test::mustRun;
using turnero::test::onDisplay;
using turnero::test::run;
using turnero::test::waitUntil;
using turnero::test::XServer;

// The display sizes of the tables, as gtest prints their parameters.
static void PrintTo(const QSize& size, std::ostream* os)
{
    *os << size.width() << "x" << size.height();
}

namespace {

// A CUPS server on a Unix socket that reads every request and answers it one byte every two seconds.
class TricklingCups
{
public:
    TricklingCups()
    {
        // The socket lives in its own temporary folder, so each server gets a fresh path that is
        // removed with the folder.
        m_path = m_dir.filePath(QStringLiteral("cups.sock"));
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_path);
        // The address was zeroed above, so the copied path is followed by the zero byte that
        // `sun_path` needs.
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        // If bind or listen fails, no thread is started, so `listening()` stays false and the case
        // that uses it fails its assertion instead of waiting on a dead socket.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 8) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    // `serve` checks `m_stop` after each poll of at most 100 ms, so the join waits roughly that
    // long; the listening socket is closed only after the thread ends, so `serve` never polls a
    // closed descriptor.
    ~TricklingCups()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    // True only when the constructor got as far as starting `serve`.
    bool listening() const { return m_thread.joinable(); }
    const QString& path() const { return m_path; }

private:
    void serve()
    {
        // Only this header is ever sent, never the 4096-byte body it promises. It is 72 bytes, so
        // at one byte every two seconds it would take 144 s to complete, far longer than any wait
        // in these tests.
        static const char kAnswer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 4096\r\n\r\n";
        // `sent` counts how many bytes of `kAnswer` this client has had, so each one resumes where
        // it stopped.
        struct Client
        {
            int fd;
            size_t sent;
        };
        std::vector<Client> clients;
        // One timer is shared by all clients, so every client gets its next byte on the same
        // two-second tick. A client accepted just before a tick gets its first byte almost at
        // once.
        QElapsedTimer sinceByte;
        sinceByte.start();
        while (!m_stop) {
            // Rebuilt on each round: index 0 is the listening socket and index i is
            // `clients[i-1]`. A client accepted below is polled only from the next round on.
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const Client& c : clients)
                fds.push_back({c.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 100);
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    clients.push_back({fd, 0});
            }
            char buffer[4096];
            for (size_t i = 1; i < fds.size(); ++i) {
                // Whatever the client sends is read and thrown away, so its request never fills
                // the socket buffer and blocks it. A client that hung up stays in the list and
                // simply reads nothing more.
                if (fds[i].revents & (POLLIN | POLLHUP))
                    (void)::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            }
            // For example, with the loop waking every 100 ms, about twenty rounds pass between
            // bytes.
            if (sinceByte.elapsed() >= 2000) {
                sinceByte.restart();
                for (Client& c : clients) {
                    // Non-blocking so one stalled client cannot hold up the others. `MSG_NOSIGNAL`
                    // makes a client that went away give an error instead of a SIGPIPE that would
                    // end the test binary. A byte that fails to go is tried again on the next
                    // tick.
                    if (c.sent < sizeof kAnswer - 1 &&
                        ::send(c.fd, kAnswer + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                        ++c.sent;
                }
            }
        }
        for (const Client& c : clients)
            ::close(c.fd);
    }

    QTemporaryDir m_dir;
    QString m_path;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The queue "papel" on the private cupsd, with the state backend keeping its jobs in a folder.
class StateQueue
{
public:
    StateQueue()
    {
        CupsForTests::install(CupsForTests::Program::Backend, QStringLiteral(TURNERO_STATE_BACKEND),
                              QStringLiteral("estado"));
        // A fatal failure from the install leaves `m_ready` false, so the test's own check reports
        // it.
        if (testing::Test::HasFatalFailure())
            return;
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
        // `-E` enables the queue and lets it accept jobs; `-m raw` means jobs reach the `estado:`
        // backend without a filter.
        const auto ran =
            run(QStringLiteral("lpadmin"),
                {QStringLiteral("-p"), QStringLiteral("papel"), QStringLiteral("-E"), QStringLiteral("-v"),
                 QStringLiteral("estado:") + m_dir.path(), QStringLiteral("-m"), QStringLiteral("raw")});
        m_ready = ran.finished && ran.exitCode == 0;
        m_error = ran.output;
    }
    // `run` rather than `mustRun`, so a teardown that finds the queue already gone does not add
    // failures.
    ~StateQueue()
    {
        run(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("papel")});
        run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), QStringLiteral("papel")});
    }
    bool ready() const { return m_ready; }
    const QString& error() const { return m_error; }

    // The assertion returns only from this method, so callers inside a test must check for a fatal
    // failure themselves.
    void write(const QString& name, const QByteArray& content)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A job from outside the kiosk, through which the backend reports the state it was given.
    void sendJob()
    {
        const QString job = m_dir.filePath(QStringLiteral("prueba.txt"));
        QFile file(job);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("prueba\n");
        file.close();
        mustRun(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("papel"), job});
    }
    // Sorted by name, so jobs come back in the order their names sort, not in the order they were
    // written.
    QStringList jobs() const
    {
        return QDir(m_dir.path()).entryList({QStringLiteral("job-*")}, QDir::Files, QDir::Name);
    }
    // The whole `lpstat` listing, used only to explain a failed wait.
    QString reasons() const
    {
        return run(QStringLiteral("lpstat"),
                   {QStringLiteral("-l"), QStringLiteral("-p"), QStringLiteral("papel")})
            .output;
    }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
    QString m_error;
};

// For example, the case `falla-sin_papel` at 800×480 becomes `falla-sin_papel-800x480.png` in the
// screenshot folder.
QString screenshotPath(const QString& name, const QSize& size)
{
    QDir().mkpath(QStringLiteral(TURNERO_SCREENSHOT_DIR));
    return QStringLiteral("%1/%2-%3x%4.png")
        .arg(QStringLiteral(TURNERO_SCREENSHOT_DIR), name)
        .arg(size.width())
        .arg(size.height());
}

// The line the failure screen shows, as the kiosk logs it.
QString shownLine(const QString& err)
{
    for (const QString& line : err.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("turnero: Error ")))
            return line;
    }
    return {};
}

TEST(PrinterWatch, PaperNearEndStillPrintsAndIsRecorded)
{
    ASSERT_TRUE(XServer::instance().running());
    StateQueue queue;
    ASSERT_TRUE(queue.ready()) << queue.error().toStdString();
    // The job below runs through this state, so the queue already carries the low-paper reason
    // when the kiosk starts.
    queue.write(QStringLiteral("state"), "+media-low-warning\n");
    queue.sendJob();
    ASSERT_TRUE(waitUntil([&] { return queue.jobs().size() == 1; })) << queue.reasons().toStdString();

    KioskRunner kiosk;
    CupsForTests::useIn(kiosk.environment(), QStringLiteral("papel"));
    kiosk.folder().write(kCounter, "41\r\n");
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    // The kiosk is expected to notice the reason on its own, before any answer, within 10 s.
    ASSERT_TRUE(waitUntil([&] { return kiosk.folder().read(kState).contains("papel=poco\n"); }, 10000))
        << kiosk.folder().read(kState).toStdString() << queue.reasons().toStdString();
    const QByteArray state = kiosk.folder().read(kState);
    // Each key is matched with its leading newline, so it must start a line rather than end some
    // longer key.
    EXPECT_TRUE(state.contains("\nimpresora=papel\n")) << state.toStdString();
    EXPECT_TRUE(state.contains("\nestado_impresora=media-low-warning\n")) << state.toStdString();
    EXPECT_TRUE(state.contains("\nimpresora_detenida=0\n")) << state.toStdString();
    EXPECT_TRUE(state.contains("\nultimo_ticket=\n")) << state.toStdString();

    kiosk.click(kRadioPixels.center());
    // Two job files: the outside job sent earlier, then the ticket.
    ASSERT_TRUE(waitUntil([&] { return queue.jobs().size() == 2; }, 20000))
        << kiosk.standardError().toStdString();
    ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form1"))) << kiosk.standardError().toStdString();
    EXPECT_TRUE(kiosk.running());
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("42\r\n"));
    EXPECT_FALSE(QFile::exists(kiosk.folder().file(kFailures)));
    const QByteArray after = kiosk.folder().read(kState);
    EXPECT_TRUE(after.contains("papel=poco\n")) << after.toStdString();
    EXPECT_FALSE(after.contains("\nultimo_ticket=\n")) << after.toStdString();
    EXPECT_TRUE(after.startsWith("version=")) << after.toStdString();
}

struct Case
{
    // Used in test names and screenshot file names, so it holds only letters, digits and
    // underscores.
    const char* name;
    // Arranges the failure; `started` is called once the survey shows, and may trigger it.
    std::function<void(KioskRunner&, StateQueue&, std::function<void()>& started)> arrange;
    bool tap;            // the failure comes after an answer, not before
    QStringList shown;   // in the line the screen shows
    QStringList logOnly; // in standard error, never in the shown line
    qint64 withinMs;     // from the survey (or the tap) to the failure screen
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class FailureScreens : public testing::TestWithParam<std::tuple<Case, QSize>>
{
};

TEST_P(FailureScreens, SaySoInSpanishAtOnceAndKeepTheEnglishInTheLog)
{
    const auto& [c, size] = GetParam();
    // Each parameter's display size gets its own X server.
    XServer& server = XServer::ofSize(size);
    ASSERT_TRUE(server.running());
    StateQueue queue;
    ASSERT_TRUE(queue.ready()) << queue.error().toStdString();
    KioskRunner kiosk(server);
    CupsForTests::useIn(kiosk.environment(), QStringLiteral("papel"));
    kiosk.folder().write(kCounter, "41\r\n");
    std::function<void()> started;
    c.arrange(kiosk, queue, started);
    // Skips and assertions inside `arrange` return only from that lambda, so the test body stops
    // here on their behalf.
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure())
        return;

    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    // Timing starts as the survey shows and before `started` or the tap, so `withinMs` covers the
    // whole path to the failure screen.
    QElapsedTimer timer;
    timer.start();
    if (started)
        started();
    if (c.tap)
        kiosk.click(onDisplay(kRadioPixels, size).center());
    ASSERT_TRUE(kiosk.waitForErrorBox(30000)) << kiosk.standardError().toStdString();
    const qint64 took = timer.elapsed();
    EXPECT_LT(took, c.withinMs);
    // The half-second gives the failure screen time to be drawn before it is captured.
    QThread::msleep(500);
    const QString shot = screenshotPath(QStringLiteral("falla-%1").arg(QLatin1String(c.name)), size);
    EXPECT_TRUE(turnero::test::screenshot(server.display(), shot));

    if (c.tap) {
        EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("42\r\n"));
    } else {
        // Before any answer: no number used, no line logged.
        EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("41\r\n"));
        EXPECT_FALSE(QFile::exists(kiosk.folder().file(kLog)));
    }
    // For a case that taps, no job may have reached the backend; cases without a tap are not
    // checked, since `sin_papel` sends a job of its own.
    EXPECT_TRUE(queue.jobs().isEmpty() || !c.tap) << queue.jobs().join(QLatin1Char(' ')).toStdString();
    const QByteArray failures = kiosk.folder().read(kFailures);
    EXPECT_EQ(failures.count('\n'), 1) << failures.toStdString();

    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit());
    EXPECT_NE(kiosk.exitCode(), 0);
    const QString err = kiosk.standardError();
    const QString shown = shownLine(err);
    ASSERT_FALSE(shown.isEmpty()) << err.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Error 482"))) << shown.toStdString();
    // The failures file holds the shown line without its `turnero: ` prefix.
    EXPECT_TRUE(QString::fromUtf8(failures).contains(shown.mid(QStringLiteral("turnero: ").size())))
        << failures.toStdString();
    for (const QString& part : c.shown)
        EXPECT_TRUE(shown.contains(part)) << shown.toStdString() << " lacks " << part.toStdString();
    // For example, the English rejection reason must be in standard error but neither on the
    // screen nor in the failures file.
    for (const QString& part : c.logOnly) {
        EXPECT_TRUE(err.contains(part)) << err.toStdString() << " lacks " << part.toStdString();
        EXPECT_FALSE(shown.contains(part)) << shown.toStdString();
        EXPECT_FALSE(failures.contains(part.toUtf8())) << failures.toStdString();
    }
}

// The arrange lambdas capture nothing, so what they build outlives them here. Each run replaces
// the previous server or mount, which destroys the old one.
std::shared_ptr<TricklingCups> g_trickling;
std::unique_ptr<turnero::test::TmpfsMount> g_fullTemp;
QTemporaryDir* g_tempParent = nullptr;

const Case kCases[] = {
    {"sin_papel",
     [](KioskRunner&, StateQueue& queue, std::function<void()>& started) {
         queue.write(QStringLiteral("state"), "+media-empty-error\n");
         queue.write(QStringLiteral("message"), "printer reports media-empty-error");
         queue.write(QStringLiteral("stop"), "");
         // The roll ends while the survey shows: the printer says so through a job going through.
         started = [&queue] { queue.sendJob(); };
     },
     false,
     {QStringLiteral("«papel»"), QStringLiteral("sin papel")},
     {QStringLiteral("printer reports media-empty-error")},
     9000},
    {"cups_no_contesta",
     [](KioskRunner& kiosk, StateQueue&, std::function<void()>&) {
         // A new trickling server for each display size.
         g_trickling = std::make_shared<TricklingCups>();
         ASSERT_TRUE(g_trickling->listening());
         // The CUPS library takes a path starting with a slash as a local socket, so every request
         // from the kiosk goes to the trickling server.
         kiosk.environment().insert(QStringLiteral("CUPS_SERVER"), g_trickling->path());
     },
     false,
     {QStringLiteral("CUPS no contesta")},
     {},
     10000},
    {"rechaza_en_ingles",
     [](KioskRunner&, StateQueue&, std::function<void()>&) {
         // The queue stops accepting jobs and keeps this English reason, which must stay out of
         // the screen.
         mustRun(QStringLiteral("cupsreject"),
                 {QStringLiteral("-r"), QStringLiteral("Rejecting jobs for maintenance"),
                  QStringLiteral("papel")});
     },
     false,
     {QStringLiteral("«papel»"), QStringLiteral("no acepta trabajos")},
     {QStringLiteral("Rejecting jobs for maintenance")},
     4000},
    {"disco_temporal_lleno",
     [](KioskRunner& kiosk, StateQueue&, std::function<void()>&) {
         if (!turnero::test::havePrivateMounts() && !turnero::test::enterPrivateMountNamespace())
             GTEST_SKIP() << "a full temporary folder needs a private tmpfs mount: "
                          << turnero::test::privateMountProblem().toStdString();
         // Static, so the folder holding the mount point lasts until the program ends.
         static QTemporaryDir parent;
         g_tempParent = &parent;
         const QString folder = parent.filePath(QStringLiteral("tmp"));
         QDir().mkpath(folder);
         // A 64 KiB tmpfs, small enough to fill at once; the fill must succeed (no negative
         // result) for the case to mean anything.
         g_fullTemp = std::make_unique<turnero::test::TmpfsMount>(folder, 64 * 1024);
         ASSERT_TRUE(g_fullTemp->mounted()) << g_fullTemp->error().toStdString();
         ASSERT_GE(turnero::test::fillFileSystem(folder, QStringLiteral("relleno")), 0);
         kiosk.environment().insert(QStringLiteral("TMPDIR"), folder);
     },
     true,
     {QStringLiteral("«papel»"), QStringLiteral("carpeta temporal"),
      QStringLiteral("no queda espacio en el disco"), QStringLiteral("/tmp")},
     {},
     8000},
};

// Four cases times two sizes give eight tests, named for example `sin_papel_800x480`.
INSTANTIATE_TEST_SUITE_P(Table, FailureScreens,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(QSize(800, 480), QSize(1920, 1080))),
                         [](const testing::TestParamInfo<std::tuple<Case, QSize>>& info) {
                             const QSize size = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(size.width()) + "x" + std::to_string(size.height());
                         });

} // namespace
