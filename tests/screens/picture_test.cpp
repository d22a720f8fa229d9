// Decoding a screen picture straight to the display's size.

#include "ui/picturedecoder.h"

#include <QBuffer>
#include <QPainter>
#include <gtest/gtest.h>

using turnero::ui::decodeJpegShrunk;

namespace {

QByteArray jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    return bytes;
}

// Detail that a careless shrink shifts or loses: stripes four pixels wide, a sharp edge at a third of
// the width, a colour gradient.
QImage detailed(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const bool stripes = y < size.height() / 4 && x % 8 < 4;
            const bool block = x >= size.width() / 3 && y >= size.height() / 2;
            image.setPixel(x, y,
                           stripes || block ? qRgb(255, 255, 255)
                                            : qRgb(200 * x / size.width(), 20, 200 * y / size.height()));
        }
    }
    return image;
}

int largestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}

TEST(PictureDecoder, ShrinksToAnySizeLikeASmoothScale)
{
    const QByteArray bytes = jpeg(detailed({2560, 1600}));
    const QImage picture = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
    for (const QSize size : {QSize(1728, 1080), QSize(1229, 768), QSize(1024, 640), QSize(768, 480),
                             QSize(2560, 1600), QSize(1281, 801)}) {
        const QImage shown = decodeJpegShrunk(bytes, size);
        ASSERT_EQ(shown.size(), size);
        EXPECT_EQ(shown.format(), QImage::Format_RGB32);
        const QImage reference = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The two filters weigh the stripes a little differently (up to about 50 levels where they
        // alias); an edge moved by a pixel, or a colour channel swapped, differs by 150 or more.
        EXPECT_LE(largestDifference(shown, reference), 64) << size.width() << "x" << size.height();
    }
}

TEST(PictureDecoder, GreyPicturesComeOutInColourFormat)
{
    QImage grey(900, 600, QImage::Format_Grayscale8);
    grey.fill(200);
    const QImage shown = decodeJpegShrunk(jpeg(grey), {300, 200});
    ASSERT_EQ(shown.size(), QSize(300, 200));
    EXPECT_NEAR(qRed(shown.pixel(150, 100)), 200, 3);
    EXPECT_NEAR(qBlue(shown.pixel(150, 100)), 200, 3);
}

TEST(PictureDecoder, RefusesWhatItCannotShrink)
{
    const QByteArray bytes = jpeg(detailed({640, 400}));
    EXPECT_TRUE(decodeJpegShrunk(bytes, {1280, 800}).isNull()) << "it only shrinks";
    EXPECT_TRUE(decodeJpegShrunk(QByteArray("not a picture at all"), {100, 100}).isNull());
    EXPECT_TRUE(decodeJpegShrunk(bytes.left(bytes.size() / 3), {320, 200}).size() == QSize(320, 200) ||
                decodeJpegShrunk(bytes.left(bytes.size() / 3), {320, 200}).isNull())
        << "a truncated picture neither crashes nor returns another size";
    EXPECT_TRUE(decodeJpegShrunk(bytes, {}).isNull());
}

} // namespace
