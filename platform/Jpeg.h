#pragma once
// JPEG decoding and encoding through libjpeg-turbo.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace Jpeg {

// Largest width or height we agree to decode to; a header claiming more is decoded scaled
// down below it or refused.
constexpr int MaxDecodedSide = 16384;
// Largest pixel count we agree to decode to (256 MiB at 4 bytes a pixel), for the same reason.
constexpr qint64 MaxDecodedPixels = 64LL * 1024 * 1024;

// The picture's full size from its header; an invalid size when it is no readable JPEG.
QSize ReadSize(const QByteArray& data);

// Decodes `data`. With `minSide` > 0 the DCT scaling picks the smallest scale whose result
// is still at least `minSide` on both sides of a box that fits the picture ("shrink on
// load"); 0 decodes at full size. `fullSize`, when given, receives the header's size.
// Decoded images are Format_RGB32; CMYK and greyscale pictures are converted. Truncated or
// slightly damaged data still gives the picture (the missing part grey); a null image on
// any other error, and when even the smallest scale would exceed the limits above.
QImage Decode(const QByteArray& data, int minSide = 0, QSize* fullSize = nullptr);
QImage DecodeFile(const QString& fileName, int minSide = 0, QSize* fullSize = nullptr);

// 24-bit colour, quality 90 (or `quality`), 4:2:0 chroma. Empty on error or for an empty image.
QByteArray Encode(const QImage& image, int quality = 90);

// Why the last call on this thread failed or warned (the decoder's own words); empty after a
// clean call.
QString LastError();

} // namespace Jpeg
