#pragma once
// JPEG decoding and encoding through libjpeg-turbo.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace Jpeg {

// Largest width or height we agree to decode to; a header claiming more is decoded scaled
// down below it or refused.
constexpr int MaxDecodedSide = 16384;

// The picture's full size from its header; an invalid size when it is no readable JPEG.
QSize ReadSize(const QByteArray& data);

// Decodes `data`. With `minSide` > 0 the DCT scaling picks the smallest scale whose result
// is still at least `minSide` on both sides of a box that fits the picture ("shrink on
// load"); 0 decodes at full size. `fullSize`, when given, receives the header's size.
// A null image on any error.
QImage Decode(const QByteArray& data, int minSide = 0, QSize* fullSize = nullptr);
QImage DecodeFile(const QString& fileName, int minSide = 0, QSize* fullSize = nullptr);

// 24-bit colour, quality 90 (or `quality`). Empty on error or for an empty image.
QByteArray Encode(const QImage& image, int quality = 90);

} // namespace Jpeg
