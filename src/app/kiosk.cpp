#include "kiosk.h"

#include "common/clock.h"
#include "common/datafolder.h"
#include "kioskdisplay.h"
#include "kioskfailurescreen.h"
#include "posix/posix.h"
#include "printing/ticketprinter.h"
#include "screens/screens.h"
#include "ui/dispatcher.h"
#include "ui/pause.h"

#include <QApplication>
#include <QFile>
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

void reportFatal(const Failure& failure)
{
    logLine(failure.message());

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

int runScreens(QApplication& application, const QString& programFolder, const QString& dataFolder)
{
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);

    int status = 0;
    bool ended = false;
    ui::Dispatcher dispatcher(reportFatal, [&](int code) {
        status = code;
        ended = true;
        QApplication::closeAllWindows();
        QCoreApplication::exit(code);
    });

    const SystemClock clock;
    screens::Services services;
    services.programFolder = programFolder;
    services.dataFolder = dataFolder;
    services.clock = &clock;
    services.pause = ui::pauseKeepingScreens;
    services.printTicket = printing::printTicketOnDefaultPrinter;
    screens::Screens screens(dispatcher, services);

    dispatcher.run([&] { screens.start(); });
    if (ended)
        return status;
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
    } catch (const Failure& failure) {
        folderFailure = failure;
    }
    posix::UniqueFd lock;
    try {
        if (folderFailure) {
            logLine(QStringLiteral("kiosco de turnos; la carpeta de datos no se puede usar"));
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
