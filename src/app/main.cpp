#include "app/kiosk.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("turnero"));
    return turnero::app::runKiosk(application);
}
