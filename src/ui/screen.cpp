#include "screen.h"

#include "dispatcher.h"
#include "twips.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace turnero::ui {

namespace {

QImage decodePicture(QIODevice* device, const QString& path)
{
    QImageReader reader(device);
    QImage image = reader.read();
    if (image.isNull()) {
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("Falta la imagen \"%1\": no se pudo leer la imagen (%2)")
                          .arg(path, reader.errorString()));
    }
    return image;
}

QByteArray readPictureFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString why = QFileInfo::exists(path) ? file.errorString() : QStringLiteral("no existe");
        throw Failure(FailureCode::FileNotFound, QStringLiteral("Falta la imagen \"%1\": %2").arg(path, why));
    }
    return file.readAll();
}

} // namespace

QImage loadPicture(const QString& path)
{
    QByteArray data = readPictureFile(path);
    QBuffer buffer(&data);
    return decodePicture(&buffer, path);
}

QByteArray loadPictureData(const QString& path)
{
    QByteArray data = readPictureFile(path);
    // The header is enough: a full decode takes as long as a paint and still accepts a truncated JPEG.
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    if (!reader.canRead() || !reader.size().isValid()) {
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("Falta la imagen \"%1\": no es una imagen que se pueda leer (%2)")
                          .arg(path, reader.errorString()));
    }
    return data;
}

Screen::Screen(Dispatcher& dispatcher, const QString& name, const QString& picturePath,
               const QSize& designedTwips)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_dispatcher(dispatcher),
      m_picture(loadPictureData(picturePath))
{
    setObjectName(name);
    setWindowTitle(QStringLiteral("turnero - %1").arg(name));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
    resize(twipsToPixels(designedTwips));
}

TapArea* Screen::addTapArea(const QString& name, const QRect& twips, std::function<void()> handler)
{
    return new TapArea(m_dispatcher, name, twipsToPixels(twips), std::move(handler), this);
}

HiddenText* Screen::addHiddenText(const QString& name, const QString& initialText)
{
    return new HiddenText(name, initialText, this);
}

HiddenPicture* Screen::addHiddenPicture(const QString& name, const QImage& picture)
{
    return new HiddenPicture(name, picture, this);
}

void Screen::showInFront()
{
    aboutToComeToFront();
    // Without a window manager a full-screen request alone does not move or size the window.
    if (const QScreen* display = QGuiApplication::primaryScreen())
        setGeometry(display->geometry());
    showFullScreen();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void Screen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(0, 0, QImage::fromData(m_picture));
}

void Screen::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void Screen::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void Screen::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if (m_tapHandler && rect().contains(event->position().toPoint()))
        m_dispatcher.run(m_tapHandler);
}

bool Screen::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && m_focusGainedHandler)
        m_dispatcher.run(m_focusGainedHandler);
    return handled;
}

} // namespace turnero::ui
