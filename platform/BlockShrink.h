#pragma once
// A decoded picture shrunk for a `shrinkTo` box as the JPEG decoder shrinks: by a whole factor,
// each pixel the mean of a block, so that it still covers twice the box. One pass over the
// picture; the thumbnail's own filter then works on a small image.

#include <QImage>
#include <QSize>

#include <algorithm>
#include <vector>

namespace BlockShrinkDetail {

// The bytes of one pixel where each of them is a channel that may be averaged on its own
// (premultiplied where there is alpha); 0 for every other format.
inline int ChannelBytes(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return 4;
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return 3;
    default:
        return 0;
    }
}

template <int Channels>
void MeanOfBlocks(const QImage& image, int factor, QImage& out)
{
    // 64 bits: a tiny box over a picture of the largest side gives blocks of 4096 x 4096
    // pixels and more, whose sums no longer fit in 32.
    std::vector<quint64> sums(size_t(out.width()) * Channels);
    const quint64 count = quint64(factor) * quint64(factor);
    for (int y = 0; y < out.height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int dy = 0; dy < factor; ++dy) {
            const uchar* p = image.constScanLine(y * factor + dy);
            for (int x = 0; x < out.width(); ++x) {
                quint64* sum = sums.data() + Channels * x;
                for (int i = 0; i < factor; ++i, p += Channels)
                    for (int c = 0; c < Channels; ++c)
                        sum[c] += p[c];
            }
        }
        uchar* target = out.scanLine(y);
        for (size_t i = 0; i < sums.size(); ++i)
            target[i] = uchar(sums[i] / count);
    }
}

} // namespace BlockShrinkDetail

// The largest whole factor by which a picture of `size` still covers a box twice `shrinkTo`;
// 1 where there is none, or no box.
inline int BlockFactor(QSize size, int shrinkTo)
{
    if (shrinkTo <= 0)
        return 1;
    const QSize fit = size.scaled(QSize(2 * shrinkTo, 2 * shrinkTo), Qt::KeepAspectRatio);
    return std::max(std::min(size.width() / std::max(fit.width(), 1),
                             size.height() / std::max(fit.height(), 1)),
                    1);
}

// `image` shrunk by the largest whole factor that leaves it covering a box twice `shrinkTo`,
// in its own format; `image` itself where no factor of 2 or more does, and for a format whose
// pixels cannot be averaged byte by byte. Reads `image` without copying it, so it may wrap
// a decoder's buffer.
inline QImage ShrunkByBlocks(const QImage& image, int shrinkTo)
{
    const int channels = BlockShrinkDetail::ChannelBytes(image.format());
    const int factor = BlockFactor(image.size(), shrinkTo);
    if (channels == 0 || factor < 2)
        return image;
    QImage out(image.width() / factor, image.height() / factor, image.format());
    if (out.isNull())
        return image;
    if (channels == 4)
        BlockShrinkDetail::MeanOfBlocks<4>(image, factor, out);
    else
        BlockShrinkDetail::MeanOfBlocks<3>(image, factor, out);
    return out;
}
