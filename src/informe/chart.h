#pragma once

#include "options.h"
#include "statistics.h"

#include <QByteArray>
#include <QSize>
#include <QString>

class QPainter;

namespace turnero::informe {

// The chart is a tall picture, as a phone shows it best: a red band with the number of tickets and the
// period, the answers as horizontal bars largest first, and the tickets of each day over time (a bar
// per day for up to three months, beyond that a line of each week's average day), in the kiosk's red on
// white, with type large enough to read when the picture is as wide as a phone.
QSize chartSize();
void drawChart(QPainter& painter, const Summary& summary);

// The chart as PNG or SVG file contents. Needs a QGuiApplication (fonts), which may run offscreen.
QByteArray chartPng(const Summary& summary);
QByteArray chartSvg(const Summary& summary);

// Writes the chart to `path` in `format`. Throws Failure naming the file.
void writeChart(const QString& path, ChartFormat format, const Summary& summary);

} // namespace turnero::informe
