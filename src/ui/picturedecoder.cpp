#include "picturedecoder.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace turnero::ui {

namespace {

struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void onMessage(j_common_ptr, int) {}

// How one source pixel (of `from`) spreads over the pixels of `to` (to <= from): its share of the first
// pixel it touches and, when it straddles a boundary, of the next one. The shares of all source pixels
// that touch one target pixel add up to 1.
struct Spread
{
    int first;
    float share;
    float nextShare;
};

std::vector<Spread> spreads(int from, int to)
{
    std::vector<Spread> result(static_cast<std::size_t>(from));
    for (int s = 0; s < from; ++s) {
        const double a = static_cast<double>(s) * to / from;
        const double b = static_cast<double>(s + 1) * to / from;
        const int first = static_cast<int>(std::floor(a));
        if (b <= first + 1 + 1e-9 || first + 1 >= to)
            result[s] = {first, static_cast<float>(b - a), 0.f};
        else
            result[s] = {first, static_cast<float>(first + 1 - a), static_cast<float>(b - (first + 1))};
    }
    return result;
}

// libjpeg's own scaling, M/8 with M from 1 to 16: the smallest that is not below `size`.
unsigned int scaleEighths(const jpeg_decompress_struct& info, const QSize& size)
{
    for (unsigned int m = 1; m < 8; ++m) {
        if ((info.image_width * m + 7) / 8 >= static_cast<unsigned>(size.width()) &&
            (info.image_height * m + 7) / 8 >= static_cast<unsigned>(size.height()))
            return m;
    }
    return 8;
}

} // namespace

QImage decodeJpegShrunk(const QByteArray& data, const QSize& size)
{
    if (size.isEmpty())
        return {};
    QImage out(size, QImage::Format_RGB32);
    if (!decodeJpegShrunkInto(data, out))
        return {};
    return out;
}

bool decodeJpegShrunkInto(const QByteArray& data, QImage& out)
{
    const QSize size = out.size();
    if (size.isEmpty() || data.isEmpty() ||
        (out.format() != QImage::Format_RGB32 && out.format() != QImage::Format_ARGB32_Premultiplied))
        return false;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    // Everything that lives across the jump is set up before it, and freed after it either way.
    std::vector<float> rows[2];
    std::vector<float> shrunk;
    std::vector<JSAMPLE> line;
    std::vector<Spread> across, down;
    jpeg_create_decompress(&info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    if (info.image_width < static_cast<unsigned>(size.width()) ||
        info.image_height < static_cast<unsigned>(size.height())) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = scaleEighths(info, size);
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_BGRX; // QImage::Format_RGB32 in memory on a little-endian machine
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);

    const int sw = static_cast<int>(info.output_width), sh = static_cast<int>(info.output_height);
    const int tw = size.width(), th = size.height();
    if (sw == tw && sh == th) {
        // libjpeg's own scaling hit the size: its lines are the pixels (X filled with 0xff).
        while (info.output_scanline < info.output_height) {
            JSAMPROW target = const_cast<uchar*>(out.constScanLine(static_cast<int>(info.output_scanline)));
            jpeg_read_scanlines(&info, &target, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return true;
    }
    across = spreads(sw, tw);
    down = spreads(sh, th);
    for (auto& row : rows)
        row.assign(static_cast<std::size_t>(tw) * 3, 0.f);
    line.resize(static_cast<std::size_t>(sw) * 4);
    shrunk.resize(static_cast<std::size_t>(tw + 1) * 3); // room for the last pixel's empty "next"
    int done = 0;                                        // target rows written
    const auto finish = [&](int y) {
        // constScanLine: the caller's pixels themselves, never a detached copy of them.
        auto* pixel = reinterpret_cast<QRgb*>(const_cast<uchar*>(out.constScanLine(y)));
        const float* sum = rows[0].data();
        for (int x = 0; x < tw; ++x, sum += 3)
            pixel[x] = qRgb(qBound(0, int(sum[0] + 0.5f), 255), qBound(0, int(sum[1] + 0.5f), 255),
                            qBound(0, int(sum[2] + 0.5f), 255));
        std::swap(rows[0], rows[1]);
        std::fill(rows[1].begin(), rows[1].end(), 0.f);
    };
    while (info.output_scanline < info.output_height) {
        const int sy = static_cast<int>(info.output_scanline);
        JSAMPROW target = line.data();
        jpeg_read_scanlines(&info, &target, 1);
        std::fill(shrunk.begin(), shrunk.end(), 0.f);
        for (int sx = 0; sx < sw; ++sx) {
            const Spread& s = across[sx];
            const JSAMPLE* bgrx = &line[static_cast<std::size_t>(sx) * 4];
            float* t = &shrunk[static_cast<std::size_t>(s.first) * 3];
            t[0] += s.share * bgrx[2];
            t[1] += s.share * bgrx[1];
            t[2] += s.share * bgrx[0];
            t[3] += s.nextShare * bgrx[2];
            t[4] += s.nextShare * bgrx[1];
            t[5] += s.nextShare * bgrx[0];
        }
        const Spread& d = down[sy];
        // Rows before this one's first target row are complete.
        while (done < d.first)
            finish(done++);
        float* first = rows[0].data();
        const float* from = shrunk.data();
        for (int i = 0; i < tw * 3; ++i)
            first[i] += d.share * from[i];
        if (d.nextShare > 0.f) {
            float* next = rows[1].data();
            for (int i = 0; i < tw * 3; ++i)
                next[i] += d.nextShare * from[i];
        }
    }
    while (done < th)
        finish(done++);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace turnero::ui
