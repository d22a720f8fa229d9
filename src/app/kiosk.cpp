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
#include "store/pendingtickets.h"
#include "store/sitelabel.h"
#include "ui/dispatcher.h"
#include "ui/pause.h"
#include "ui/screen.h"

#include <QApplication>
#include <QDir>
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

// A ticket that failed after its number was logged: the screen says which number is owed and that it
// comes out once the printer is ready and the operator taps Aceptar.
Failure ticketNotPrinted(const Failure& failure, const QString& numberText)
{
    return Failure(failure.code(),
                   QStringLiteral("No se imprimió el ticket número %1. %2").arg(numberText, failure.description()))
        .withLogDetail(failure.logDetail())
        .withAdvice(QStringLiteral("%1 Con la impresora lista, al tocar Aceptar se imprime el ticket número %2.")
                        .arg(adviceText(failure), numberText));
}

// Prints every ticket owed to a customer, once each: a number leaves the list only when CUPS has taken
// its ticket. The printer is looked at first, with a probe if an old job's reason holds the queue, so
// that paper loaded since then is seen. Throws the failure of the first ticket that cannot print.
void printPendingTickets(const QString& dataFolder, const QString& programFolder)
{
    const QStringList owed = store::loadPendingTickets(dataFolder);
    if (owed.isEmpty())
        return;
    const QImage logo = ui::loadPicture(QDir(programFolder).filePath(QStringLiteral("logo.jpg")));
    logLine(QStringLiteral("tickets pendientes de imprimir: %1").arg(owed.join(QStringLiteral(", "))));
    printing::PrinterProbe probe(logLine);
    const printing::PrinterCheck check = probe.look();
    if (check.problem)
        throw ticketNotPrinted(*check.problem, owed.first());
    for (const QString& number : owed) {
        try {
            printing::printTicketOnDefaultPrinter(number, logo);
        } catch (const Failure& failure) {
            throw ticketNotPrinted(failure, number);
        }
        store::removePendingTicket(dataFolder, number);
        logLine(QStringLiteral("se imprimió el ticket pendiente número %1").arg(number));
    }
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
            // The operator has seen to the printer: a ticket owed to a customer comes out now, or at the
            // next start if the printer is still not ready.
            try {
                printPendingTickets(dataFolder, programFolder);
            } catch (const Failure& still) {
                logLine(QStringLiteral("aviso: %1").arg(still.message()));
            }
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
    std::function<void()> waitingForLook;
    watcher.onResult = [&](const printing::PrinterCheck& check) {
        health.setPrinter(printerHealth(check));
        if (printerProblem && !check.problem)
            logLine(QStringLiteral("la impresora vuelve a estar lista"));
        printerProblem = check.problem;
        if (printerProblem && surveyInFront)
            dispatcher.fail(*printerProblem);
        if (waitingForLook)
            waitingForLook();
    };

    screens::Services services;
    services.programFolder = programFolder;
    services.dataFolder = dataFolder;
    services.clock = &clock;
    services.pause = ui::pauseKeepingScreens;
    services.surveyInFront = [&](bool inFront) {
        surveyInFront = inFront;
        watcher.setWatching(inFront);
    };
    services.requirePrinter = [&] {
        // The printer as it is now: the watcher's last look may be seconds old, and a queue stopped since
        // then would take the number and the line but give no ticket. The look is CUPS's answer of a few
        // milliseconds; it is bounded by the look's own deadline (and a probe's, if one is under way),
        // with the screens still drawn and taps held meanwhile.
        const std::uint64_t request = watcher.lookNow();
        if (!watcher.lookedSince(request)) {
            QEventLoop loop;
            waitingForLook = [&] {
                if (watcher.lookedSince(request))
                    loop.quit();
            };
            QTimer::singleShot(probe.longestProbe() + std::chrono::seconds(printing::kCupsTimeoutSeconds + 1),
                               &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            waitingForLook = nullptr;
        }
        if (!watcher.lookedSince(request))
            throw printing::CupsConnection::notAnswering();
        if (printerProblem)
            throw *printerProblem;
    };
    services.printTicket = [&](const QString& numberText, const QImage& logo,
                               const std::function<void()>& beforeSending) {
        try {
            printing::printTicketOnDefaultPrinter(numberText, logo, beforeSending);
        } catch (const Failure& failure) {
            // The number is logged and counted already: the customer still gets this very ticket, once,
            // when the printer is back.
            store::addPendingTicket(dataFolder, numberText);
            throw ticketNotPrinted(failure, numberText);
        }
    };
    services.ticketPrinted = [&] { health.ticketPrinted(); };
    screens::Screens screens(dispatcher, services);

    dispatcher.run([&] {
        // Tickets owed since the last run (a failure the operator accepted while the printer was still
        // not ready, a power cut) come out before the next customer is served.
        printPendingTickets(dataFolder, programFolder);
        screens.start();
    });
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
    DisplayHold display;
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
        display = requireDisplay();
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
    // Qt is connected now: the X server can no longer reset under it.
    display.release();
    QCoreApplication::setApplicationName(QStringLiteral("turnero"));
    if (folderFailure) {
        reportFatal(*folderFailure);
        return 1;
    }
    return runScreens(application, programFolder, folder);
}

} // namespace turnero::app
