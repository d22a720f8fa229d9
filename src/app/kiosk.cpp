#include "kiosk.h"

#include "common/clock.h"
#include "printing/ticketprinter.h"
#include "screens/screens.h"
#include "ui/dispatcher.h"
#include "ui/pause.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace turnero::app {

namespace {

void reportFatal(const Failure& failure)
{
    const QByteArray line = QStringLiteral("turnero: %1\n").arg(failure.message()).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);

    // The operator needs a pointer to dismiss the message on a display without touch.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("turnero: error %1").arg(failure.number()),
                    QStringLiteral("Error %1").arg(failure.number()), QMessageBox::Ok);
    box.setInformativeText(failure.description());
    box.setWindowModality(Qt::ApplicationModal);
    // Readable from a step away and easy to hit on a touch screen.
    box.setStyleSheet(QStringLiteral("QLabel { font-size: 22px; min-width: 520px; }"
                                     "QPushButton { font-size: 22px; min-width: 160px; min-height: 56px; }"));
    box.exec();
}

} // namespace

int runKiosk(QApplication& application)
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
    services.programFolder = QCoreApplication::applicationDirPath();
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

} // namespace turnero::app
