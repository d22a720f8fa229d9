#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace turnero::ui {

// Decodes a JPEG picture straight to `size` (RGB32), smoothly, a few lines at a time: libjpeg first
// shrinks it by the nearest M/8 at or above the size while it decodes, then each display pixel gets the
// mean of the picture area it covers. Only the result is ever held whole, so a 2560 x 1600 picture
// shown on 1920 x 1080 costs the shown pixels and not the picture's four million. A null image if the
// bytes are not a JPEG that can be read, or if `size` is larger than the picture (this only shrinks).
QImage decodeJpegShrunk(const QByteArray& data, const QSize& size);

// The same into pixels that already exist: `target` (RGB32 or ARGB32_Premultiplied, any stride) gets
// the picture shrunk to its size; a window's own buffer can take a picture this way without a copy of it
// ever being in memory. False, with `target` untouched or partly written, if it cannot be done.
bool decodeJpegShrunkInto(const QByteArray& data, QImage& target);

} // namespace turnero::ui
