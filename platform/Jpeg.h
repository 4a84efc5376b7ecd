#pragma once
// JPEG decoding and encoding through libjpeg-turbo.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

namespace Jpeg {

// Largest width or height we agree to decode to; a header claiming more is decoded scaled
// down below it or refused.
constexpr int MaxDecodedSide = 16384;
// Largest pixel count we agree to decode to (256 MiB at 4 bytes a pixel), for the same reason.
constexpr qint64 MaxDecodedPixels = 64LL * 1024 * 1024;

// The picture's full size from its header, as displayed (see ReadOrientation: a portrait
// photo stored sideways reads taller than wide); an invalid size when it is no readable JPEG.
QSize ReadSize(const QByteArray& data);

// How the stored picture is turned for display, from the Exif block's orientation tag: 1 (as
// stored) to 8, the camera's own numbering. 1 for data without an Exif block, for a damaged
// block, and for a value outside 1..8.
int ReadOrientation(const QByteArray& data);
// Where the TIFF data of the first Exif block lies in `data`: its offset and its length, which
// end with that block's APP1 segment. False without an Exif block before the first scan.
bool FindExifBlock(const QByteArray& data, qsizetype& at, qsizetype& bytes);
// The same orientation from Exif data in its TIFF form (the bytes after "Exif\0\0"), as
// other formats carry it in a chunk of their own.
int ExifDataOrientation(const QByteArray& tiff);
// `image` (as stored) turned for display by `orientation`; the same image for 1 and for any
// value outside 2..8. Null when there is no memory for the turned copy.
QImage Oriented(const QImage& image, int orientation);
// Whether `orientation` swaps width and height (5 to 8).
constexpr bool SwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Decodes `data`. With `minSide` > 0 the DCT scaling picks the smallest scale whose result
// is still at least `minSide` on both sides of a box that fits the picture ("shrink on
// load"); 0 decodes at full size. The picture comes turned as its Exif orientation says, and
// `fullSize`, when given, receives its full size as displayed.
// Decoded images are Format_RGB32; CMYK and greyscale pictures are converted. Truncated or
// slightly damaged data still gives the picture (the missing part grey); a null image on
// any other error, and when even the smallest scale would exceed the limits above.
// `cancelled`, when given, is asked between batches of rows (and of a multi-scan picture's
// input while it is gathered): once it answers true the decode stops there and gives a null
// image, so a picture nobody wants any more costs no more than the part already decoded.
using TCancelCheck = std::function<bool()>;
QImage Decode(const QByteArray& data, int minSide = 0, QSize* fullSize = nullptr,
              const TCancelCheck& cancelled = {});
QImage DecodeFile(const QString& fileName, int minSide = 0, QSize* fullSize = nullptr,
                  const TCancelCheck& cancelled = {});

// 24-bit colour, quality 90 (or `quality`), 4:2:0 chroma. Empty on error or for an empty image.
QByteArray Encode(const QImage& image, int quality = 90);

// Why the last call on this thread failed or warned (the decoder's own words); empty after a
// clean call.
QString LastError();

} // namespace Jpeg
