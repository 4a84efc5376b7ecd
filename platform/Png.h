#pragma once
// PNG pictures read row by row through libpng, each row folded into a block mean as it comes,
// so that a thumbnail of a large picture never holds the picture itself.

#include <QImage>
#include <QSize>

#include <functional>

class QFile;

namespace Png {

// What we agree to decode, whatever a header claims.
struct TLimits
{
    int MaxSide = 16384;
    qint64 MaxPixels = 100LL * 1000 * 1000;
};

enum class TOutcome
{
    Decoded,
    Failed,      // not a PNG, beyond the limits, damaged, cut short or given up
    Interlaced,  // left to a reader that takes the whole picture (each pass spans every row)
};

struct TDecoded
{
    TOutcome Outcome = TOutcome::Failed;
    // RGB32, or ARGB32_Premultiplied where the file has an alpha channel or a transparent
    // colour. With `shrinkTo` > 0 shrunk by a whole factor, each pixel the mean of a block,
    // to the smallest size whose longer side still reaches 2 x shrinkTo (a picture no larger
    // comes whole); 0 gives the full size.
    QImage Image;
    QSize FullSize;  // as stored; the file's Exif orientation is left to the caller
    // The colour depth in the bitmap's terms (see TPicture::Depth): the palette's size,
    // the shades of grey, 24 for 8-bit colour, 32 with alpha or 16 bits a channel.
    int Depth = 0;
};

// Reads the PNG file `file` (open for reading) from its first byte. The size in the header is
// checked against `limits` before any row is decoded; `giveUp`, asked before each piece of the
// file and each row, ends the read as a damaged file ends it. A picture whose rows are cut
// short or fail their checksums gives nothing. Never throws for what the file holds.
TDecoded Decode(QFile& file, int shrinkTo, const TLimits& limits,
                const std::function<bool()>& giveUp = {});

} // namespace Png
