#pragma once

#include "twipsurface.h"

#include <QFont>
#include <memory>

class QPainter;
class QPrinter;

namespace turnero::printing {

// The twip surface over a QPrinter, drawn at the printer's own resolution in the printer's default
// font face. A scale other than 1 becomes the painter's transform, so text and pictures shrink
// exactly together, whatever the font's hinting at the smaller size would do. The first drawing opens the
// painter, and with it the document; endDocument() closes it. A surface destroyed without endDocument() still
// closes the painter, so an interrupted ticket never leaves the printer half-open.
class PrinterSurface final : public TwipSurface
{
public:
    // `printer` must outlive the surface. `printerName` only names the printer in failures.
    PrinterSurface(QPrinter& printer, QString printerName);
    ~PrinterSurface() override;
    Q_DISABLE_COPY_MOVE(PrinterSurface)

    void drawPicture(const QImage& picture, const QRectF& twips) override;
    double currentX() const override { return m_x; }
    double currentY() const override { return m_y; }
    void setCurrentX(double twips) override { m_x = twips; }
    void setCurrentY(double twips) override { m_y = twips; }
    void setFontSize(double points) override;
    void setBold(bool bold) override;
    void printLine(const QString& text) override;
    double textWidth(const QString& text) const override;
    double measureText(const QString& text, double points, bool bold) const override;
    double printableWidth() const override;
    void setScale(double scale, double leftTwips) override;
    void endDocument() override;

private:
    QPainter& painter();
    double toDevice(double twips) const;
    double toTwips(double devicePixels) const;

    QPrinter& m_printer;
    QString m_printerName;
    std::unique_ptr<QPainter> m_painter;
    QFont m_font;
    double m_x = 0;
    double m_y = 0;
    double m_scale = 1;
    double m_left = 0;
};

} // namespace turnero::printing
