#include "screen.h"

#include "dispatcher.h"
#include "fit.h"
#include "picturedecoder.h"
#include "twips.h"

#include <QBackingStore>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace turnero::ui {

namespace {

// The mean colour of a picture's outermost pixels: the bands beside it look like its own ground.
QColor edgeColour(const QImage& image)
{
    const int w = image.width(), h = image.height();
    if (w == 0 || h == 0)
        return Qt::black;
    qint64 r = 0, g = 0, b = 0, n = 0;
    const auto add = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        r += qRed(c);
        g += qGreen(c);
        b += qBlue(c);
        ++n;
    };
    for (int x = 0; x < w; ++x) {
        add(x, 0);
        add(x, h - 1);
    }
    for (int y = 1; y + 1 < h; ++y) {
        add(0, y);
        add(w - 1, y);
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// Qt's reasons are English: they go to the log, the screen says it in Spanish.
QImage decodePicture(QIODevice* device, const QString& path)
{
    QImageReader reader(device);
    QImage image = reader.read();
    if (image.isNull()) {
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("Falta la imagen \"%1\": no es una imagen que se pueda leer").arg(path))
            .withLogDetail(reader.errorString());
    }
    return image;
}

QByteArray readPictureFile(const QString& path)
{
    // Opened here rather than by QFile, whose reason for a refusal is English ("Permission denied").
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const int err = fd < 0 ? errno : EIO;
        if (fd >= 0)
            ::close(fd);
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("Falta la imagen \"%1\": %2").arg(path, systemErrorText(err)));
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("Falta la imagen \"%1\": %2").arg(path, systemErrorText(EIO)))
            .withLogDetail(file.errorString());
    return data;
}

// The picture at `size`, for painting on something other than the window's buffer.
QImage decodePictureAt(const QByteArray& data, const QSize& size)
{
    QImage shrunk = decodeJpegShrunk(data, size);
    if (!shrunk.isNull())
        return shrunk;
    // Not a JPEG, or smaller than the display: Qt's readers, then a smooth scale.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // Qt's JPEG reader scales while it decodes, a few lines at a time, when it is given the size.
    reader.setScaledSize(size);
    reader.setQuality(100);
    QImage image = reader.read();
    if (!image.isNull() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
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
                      QStringLiteral("Falta la imagen \"%1\": no es una imagen que se pueda leer").arg(path))
            .withLogDetail(reader.errorString());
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
    auto* area = new TapArea(m_dispatcher, name, twipsToPixels(twips), std::move(handler), this);
    area->setGeometry(Fit(kDesignPixels, size()).map(area->designed()));
    return area;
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
    // Whatever the buffer held while behind is gone: paint it all again.
    setUpdatesEnabled(true);
    update();
    // Without a window manager a full-screen request alone does not move or size the window.
    if (const QScreen* display = QGuiApplication::primaryScreen())
        setGeometry(display->geometry());
    showFullScreen();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void Screen::goBehind()
{
    // Covered windows get no expose from the X server; with updates off nothing of Qt's own (such as
    // the repaint on losing the activation) paints them again and brings the buffer back.
    setUpdatesEnabled(false);
    // One pixel, not none: the X backing store takes an empty size for a huge one and complains.
    if (QBackingStore* store = backingStore())
        store->resize(QSize(1, 1));
}

void Screen::paintEvent(QPaintEvent*)
{
    const QRect target = Fit(kDesignPixels, size()).picture();
    QPainter painter(this);
    // Straight into the window's buffer when the painter works on it (not when the screen is rendered
    // elsewhere, as grab() does): then no decoded copy of the picture is ever held besides the buffer.
    auto* buffer =
        dynamic_cast<QImage*>(painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr);
    bool drawn = false;
    if (buffer && buffer->devicePixelRatio() == 1 && QRect(QPoint(), buffer->size()).contains(target)) {
        QImage view(const_cast<uchar*>(buffer->constScanLine(target.y())) + target.x() * 4, target.width(),
                    target.height(), buffer->bytesPerLine(), buffer->format());
        drawn = decodeJpegShrunkInto(m_picture, view);
        if (drawn)
            m_band = edgeColour(view);
    }
    if (!drawn) {
        const QImage shown = decodePictureAt(m_picture, target.size());
        if (!shown.isNull()) {
            m_band = edgeColour(shown);
            painter.drawImage(target.topLeft(), shown);
        } else {
            painter.fillRect(target, m_band);
        }
    }
    for (const QRect& band : QRegion(rect()).subtracted(target))
        painter.fillRect(band, m_band);
}

void Screen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const Fit fit(kDesignPixels, size());
    for (TapArea* area : findChildren<TapArea*>(QString(), Qt::FindDirectChildrenOnly))
        area->setGeometry(fit.map(area->designed()));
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
