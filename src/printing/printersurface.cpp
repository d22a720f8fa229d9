#include "printersurface.h"

#include "common/failure.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>

namespace turnero::printing {

namespace {

constexpr double kTwipsPerInch = 1440;

} // namespace

PrinterSurface::PrinterSurface(QPrinter& printer, QString printerName)
    : m_printer(printer), m_printerName(std::move(printerName))
{
    // m_font keeps the default face: only its size and weight are ever chosen.
}

PrinterSurface::~PrinterSurface()
{
    if (m_painter && m_painter->isActive())
        m_painter->end();
}

QPainter& PrinterSurface::painter()
{
    if (!m_painter) {
        auto painter = std::make_unique<QPainter>();
        if (!painter->begin(&m_printer)) {
            throw Failure(
                FailureCode::Printer,
                QStringLiteral("No se pudo empezar el ticket para la impresora «%1»").arg(m_printerName));
        }
        painter->translate(toDevice(m_left), 0);
        painter->scale(m_scale, m_scale);
        m_painter = std::move(painter);
    }
    return *m_painter;
}

double PrinterSurface::toDevice(double twips) const
{
    return twips * m_printer.resolution() / kTwipsPerInch;
}

double PrinterSurface::toTwips(double devicePixels) const
{
    return devicePixels * kTwipsPerInch / m_printer.resolution();
}

void PrinterSurface::drawPicture(const QImage& picture, const QRectF& twips)
{
    const QRectF target(toDevice(twips.x()), toDevice(twips.y()), toDevice(twips.width()),
                        toDevice(twips.height()));
    QPainter& p = painter();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The printer prints no finer than its own dots: a picture with more pixels than the dots it
    // covers is shrunk to those first. Handing Qt's PDF engine the whole picture (834 pixels square for
    // a logo of some 420 dots on a receipt printer) made the engine's copies of it the largest part of
    // the kiosk's peak memory, and a larger PDF for CUPS to rasterise.
    const QSize dots = p.worldTransform().mapRect(target).size().toSize().expandedTo(QSize(1, 1));
    if (picture.width() > dots.width() && picture.height() > dots.height()) {
        p.drawImage(target, picture.scaled(dots, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        return;
    }
    // Qt's PDF engine turns any picture but a 32-bit one into 32 bits with an alpha mask beside it;
    // an opaque picture handed over in 32 bits is written as it is, without the mask.
    if (!picture.hasAlphaChannel() && picture.format() != QImage::Format_RGB32) {
        p.drawImage(target, picture.convertToFormat(QImage::Format_RGB32));
        return;
    }
    p.drawImage(target, picture);
}

void PrinterSurface::setFontSize(double points)
{
    m_font.setPointSizeF(points);
}

void PrinterSurface::setBold(bool bold)
{
    m_font.setBold(bold);
}

void PrinterSurface::printLine(const QString& text)
{
    const QFontMetricsF metrics(m_font, &m_printer);
    if (!text.isEmpty()) {
        QPainter& p = painter();
        p.setFont(m_font);
        p.setPen(Qt::black);
        p.drawText(QPointF(toDevice(m_x), toDevice(m_y) + metrics.ascent()), text);
    }
    m_x = 0;
    m_y += toTwips(metrics.lineSpacing());
}

double PrinterSurface::textWidth(const QString& text) const
{
    return toTwips(QFontMetricsF(m_font, &m_printer).horizontalAdvance(text));
}

double PrinterSurface::measureText(const QString& text, double points, bool bold) const
{
    QFont font = m_font;
    font.setPointSizeF(points);
    font.setBold(bold);
    return toTwips(QFontMetricsF(font, &m_printer).horizontalAdvance(text));
}

double PrinterSurface::printableWidth() const
{
    // The painter's origin is the printable area's corner, and its width in device pixels is what the
    // printer reports as its own width.
    return (toTwips(m_printer.width()) - 2 * m_left) / m_scale;
}

void PrinterSurface::setScale(double scale, double leftTwips)
{
    m_scale = scale;
    m_left = leftTwips;
}

void PrinterSurface::endDocument()
{
    if (!m_painter)
        return;
    const bool finished = m_painter->end();
    m_painter.reset();
    if (!finished) {
        throw Failure(
            FailureCode::Printer,
            QStringLiteral("No se pudo terminar el ticket para la impresora «%1»").arg(m_printerName));
    }
}

} // namespace turnero::printing
