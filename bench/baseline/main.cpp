// The least a Qt Widgets kiosk can do: one frameless window, full screen, showing one picture that fills
// the display (scaled to fit and centred, decoded straight at that size: the cheapest way to show it). The kiosk's start-up and memory are read against this program, started the same way on
// the same display in the same run, so that Qt's own price is not counted against the kiosk.
//
//   turnero-bench-baseline PICTURE     window title "baseline - Form3"

#include <QApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>

namespace {

class PictureWindow final : public QWidget
{
public:
    explicit PictureWindow(const QPixmap& picture)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_picture(picture)
    {
        setWindowTitle(QStringLiteral("baseline - Form3"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.drawPixmap((width() - m_picture.width()) / 2, (height() - m_picture.height()) / 2, m_picture);
    }

private:
    QPixmap m_picture;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: turnero-bench-baseline PICTURE\n", stderr);
        return 2;
    }
    QImageReader reader(arguments.at(1));
    const QScreen* display = QGuiApplication::primaryScreen();
    if (display && reader.size().isValid())
        reader.setScaledSize(reader.size().scaled(display->size(), Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "turnero-bench-baseline: %s\n", qPrintable(reader.errorString()));
        return 1;
    }

    PictureWindow window(QPixmap::fromImage(image));
    // No window manager on the kiosk: full screen alone would neither move nor size the window.
    if (display)
        window.setGeometry(display->geometry());
    window.showFullScreen();
    window.raise();
    window.activateWindow();
    return application.exec();
}
