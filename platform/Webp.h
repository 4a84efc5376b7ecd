#pragma once
// WebP pictures through libwebp, scaled while they are decoded: a thumbnail of a lossy photo
// never holds the photo at full size (a lossless picture is unpacked whole inside libwebp).

#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <functional>

namespace Webp {

struct THeader
{
    QSize Size;  // the canvas; invalid where libwebp finds no WebP picture in the bytes
    bool Alpha = false;
    bool Animated = false;
};

// What the bytes at the start of a WebP file tell, without decoding anything.
THeader ReadHeader(QByteArrayView data);

// The still picture in `data` (a whole file) decoded straight at `size`, which may be smaller
// than the picture (scaled while decoding, with both sides chosen by the caller) but not
// larger: Format_ARGB32 where the file has an alpha channel, Format_RGB32 otherwise. The
// decoder takes the file a piece at a time and asks `stop`, when given, before each further
// piece; a true answer gives it up. Null for an animation, a cut or broken file, a size that
// is empty or larger than the picture, and a decode given up.
QImage Decode(QByteArrayView data, QSize size, const std::function<bool()>& stop = {});

} // namespace Webp
