#include "kiosk.h"

#include "common/clock.h"
#include "common/datafolder.h"
#include "kioskdisplay.h"
#include "kioskfailurescreen.h"
#include "posix/posix.h"
#include "printing/printerprobe.h"
#include "printing/printerwatcher.h"
#include "printing/ticketprinter.h"
#include "screens/screens.h"
#include "store/kioskhealth.h"
#include "store/sitelabel.h"
#include "ui/dispatcher.h"
#include "ui/pause.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace turnero::app {

namespace {

void logLine(const QString& text)
{
    const QByteArray line = QStringLiteral("turnero: %1\n").arg(text).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

// Heartbeats of "estado.txt": more often than every 4 minutes, which its reader relies on.
constexpr int kHeartbeatMilliseconds = 3 * 60 * 1000;

void reportFatal(const Failure& failure)
{
    logLine(failure.message());
    // Outside words (CUPS's, Qt's) go to the log, never to the screen.
    if (!failure.logDetail().isEmpty())
        logLine(QStringLiteral("  detalle: %1").arg(failure.logDetail()));

    // The operator needs a pointer to dismiss the message on a display without touch.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    FailureScreen screen(failure, QGuiApplication::primaryScreen());
    screen.exec();
    logLine(QStringLiteral("el operador aceptó el error %1; el kiosco se cierra").arg(failure.number()));
}

// Held for the whole run: a second kiosk on the same folder would hand out the same numbers. A folder
// that cannot be locked at all (missing, unreadable) is left to the data files' own failures, which the
// operator sees on the screen.
posix::UniqueFd lockDataFolder(const QString& folder)
{
    posix::UniqueFd lock;
    const int result = posix::lockFolder(QFile::encodeName(folder).toStdString(), lock);
    if (result == EWOULDBLOCK)
        throw Failure(FailureCode::FileAlreadyOpen,
                      QStringLiteral("Ya hay otro kiosco funcionando con la carpeta de datos \"%1\"; este no "
                                     "arranca")
                          .arg(folder));
    if (result != 0)
        logLine(QStringLiteral("aviso: no se pudo bloquear la carpeta de datos \"%1\": %2")
                    .arg(folder, systemErrorText(result)));
    return lock;
}

store::PrinterHealth printerHealth(const printing::PrinterCheck& check)
{
    store::PrinterHealth health;
    health.queue = check.queue;
    // A CUPS that says there is no default printer says something: the printer's name is then empty.
    health.known = check.answered;
    if (check.state) {
        for (const QString& reason : check.state->reasons) {
            if (!reason.isEmpty() && reason != QLatin1String("none"))
                health.reasons << reason;
        }
        health.stopped = check.state->state == 5 || !check.state->accepting;
    }
    health.paper = QString::fromLatin1(printing::paperWord(printing::paperState(check.state)));
    return health;
}

int runScreens(QApplication& application, const QString& programFolder, const QString& dataFolder)
{
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);

    const SystemClock clock;
    store::KioskHealth health(dataFolder, QStringLiteral(TURNERO_VERSION), clock, logLine);
    // A reason left on the queue by the last job (no paper) is checked with the printer before it stops
    // the kiosk: after loading paper the operator has no way to print a test page.
    printing::PrinterProbe probe(logLine);
    printing::PrinterWatcher watcher(
        std::chrono::seconds(3), std::chrono::milliseconds(400), [&probe] { return probe.look(); },
        [&probe] { probe.interrupt(); });

    int status = 0;
    bool ended = false;
    ui::Dispatcher dispatcher(
        [&](const Failure& failure) {
            watcher.setWatching(false);
            // On disk before the operator sees it: the screen may stay up for hours.
            health.recordFailure(failure);
            reportFatal(failure);
        },
        [&](int code) {
            status = code;
            ended = true;
            QApplication::closeAllWindows();
            QCoreApplication::exit(code);
        });

    // While the survey is in front, a printer that cannot print stops the kiosk at once, before a
    // customer answers: no number is used and no line is logged for a ticket that cannot come out.
    bool surveyInFront = false;
    std::optional<Failure> printerProblem;
    QEventLoop* waitingForLook = nullptr;
    watcher.onResult = [&](const printing::PrinterCheck& check) {
        if (waitingForLook)
            waitingForLook->quit();
        health.setPrinter(printerHealth(check));
        if (printerProblem && !check.problem)
            logLine(QStringLiteral("la impresora vuelve a estar lista"));
        printerProblem = check.problem;
        if (printerProblem && surveyInFront)
            dispatcher.fail(*printerProblem);
    };

    screens::Services services;
    services.programFolder = programFolder;
    services.dataFolder = dataFolder;
    services.clock = &clock;
    services.pause = ui::pauseKeepingScreens;
    services.printTicket = printing::printTicketOnDefaultPrinter;
    services.surveyInFront = [&](bool inFront) {
        surveyInFront = inFront;
        watcher.setWatching(inFront);
    };
    services.requirePrinter = [&] {
        // An answer given before the first look has come back, or while the printer is being asked
        // again, waits for what the printer says (a second or two; at most the look's and the probe's
        // bounds), with the screens still drawn: a reason left by the last job must neither turn a
        // customer away nor let a number go out for a printer still without paper.
        const bool firstLookPending = !watcher.last();
        if (firstLookPending || probe.probing()) {
            if (firstLookPending)
                watcher.lookNow();
            QEventLoop loop;
            waitingForLook = &loop;
            QTimer::singleShot(probe.longestProbe() + std::chrono::seconds(printing::kCupsTimeoutSeconds + 1),
                               &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            waitingForLook = nullptr;
        }
        if (printerProblem)
            throw *printerProblem;
    };
    services.ticketPrinted = [&] { health.ticketPrinted(); };
    screens::Screens screens(dispatcher, services);

    dispatcher.run([&] { screens.start(); });
    if (ended)
        return status;
    // Written once the survey is up, so that start-up does not wait for the disk.
    QTimer::singleShot(1000, &application, [&] { health.heartbeat(); });
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, &application, [&] { health.heartbeat(); });
    heartbeat.start(kHeartbeatMilliseconds);
    const int loopStatus = application.exec();
    return ended ? status : loopStatus;
}

} // namespace

int runKiosk(int argc, char* argv[])
{
    // A data folder setting that cannot be used is the operator's to see and fix, on the failure screen
    // like any other failure; a second kiosk on the same folder and a missing display end the kiosk with
    // a line on standard error alone (a message would cover the first kiosk, and without a display
    // there is none).
    const QString programFolder = executableFolder();
    QString folder;
    std::optional<Failure> folderFailure;
    try {
        folder = dataFolder(programFolder);
        store::siteLabel(); // TURNERO_LOCAL: a label the report would refuse never reaches the log
    } catch (const Failure& failure) {
        folderFailure = failure;
    }
    posix::UniqueFd lock;
    try {
        if (folderFailure) {
            logLine(QStringLiteral("kiosco de turnos; la carpeta de datos o el local no se pueden usar"));
        } else {
            logLine(QStringLiteral("kiosco de turnos; carpeta de datos \"%1\"").arg(folder));
            lock = lockDataFolder(folder);
        }
        const QString overridden = useXDisplayOnly();
        if (!overridden.isEmpty())
            logLine(QStringLiteral("aviso: no se usa %1; el kiosco usa sólo la pantalla X de DISPLAY")
                        .arg(overridden));
        requireDisplay();
    } catch (const Failure& failure) {
        logLine(failure.message());
        return 1;
    }

    restrictQtPluginsToQtsOwnFolder();
    // The kiosk takes no arguments: Qt's own (-platform, -platformpluginpath...) are not passed on.
    char programName[] = "turnero";
    char* qtArguments[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    int qtArgumentCount = 1;
    QApplication application(qtArgumentCount, qtArguments);
    QCoreApplication::setApplicationName(QStringLiteral("turnero"));
    if (folderFailure) {
        reportFatal(*folderFailure);
        return 1;
    }
    return runScreens(application, programFolder, folder);
}

} // namespace turnero::app
