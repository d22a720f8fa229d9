// Shows the kiosk's failure screen for a long printer failure on the current display and prints what
// the test must check: the screen's size, the window's and each part's place in screen pixels, and how
// much room each text needs at the width it got, then "armed" once "Aceptar" takes taps. Ends with status
// 0 once "Aceptar" is touched.

#include "app/kioskfailurescreen.h"
#include "printing/cupsqueue.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

void print(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString rect(const QWidget& widget)
{
    const QPoint at = widget.mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(widget.width()).arg(widget.height());
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    turnero::printing::QueueState state;
    state.state = 5;
    state.reasons = {QStringLiteral("media-empty-error"), QStringLiteral("door-open-report"),
                     QStringLiteral("offline-report"), QStringLiteral("marker-supply-low-warning")};
    state.message = QStringLiteral("The printer is not responding.");
    const QString queue = QStringLiteral("Impresora-de-tickets-del-mostrador-principal-junto-a-la-caja");
    const turnero::Failure failure(turnero::FailureCode::Printer,
                                   *turnero::printing::queueProblemText(queue, state));

    turnero::app::FailureScreen screen(failure, QGuiApplication::primaryScreen());
    QTimer::singleShot(800, &screen, [&] {
        const QRect area = QGuiApplication::primaryScreen()->geometry();
        print(QStringLiteral("screen %1 %2").arg(area.width()).arg(area.height()));
        print(QStringLiteral("window %1 %2").arg(rect(screen), screen.windowTitle()));
        for (const QLabel* label : screen.findChildren<QLabel*>()) {
            const int neededHeight = label->wordWrap() ? label->heightForWidth(label->width())
                                                       : label->sizeHint().height();
            const int neededWidth = label->wordWrap() ? label->minimumSizeHint().width() : label->sizeHint().width();
            print(QStringLiteral("label %1 %2 %3 %4").arg(label->objectName(), rect(*label)).arg(neededWidth).arg(neededHeight));
            print(QStringLiteral("text %1").arg(label->text()));
        }
        const auto* ok = screen.findChild<QPushButton*>(QStringLiteral("ok"));
        print(QStringLiteral("button %1").arg(rect(*ok)));
        print(QStringLiteral("text %1").arg(ok->text()));
        print(QStringLiteral("ready"));
    });
    QObject::connect(&screen, &turnero::app::FailureScreen::becameArmed, &screen,
                     [] { print(QStringLiteral("armed")); });
    const int result = screen.exec();
    print(result == QDialog::Accepted ? QStringLiteral("aceptado") : QStringLiteral("cerrado"));
    return result == QDialog::Accepted ? 0 : 3;
}
