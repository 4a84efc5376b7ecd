#pragma once
// Bitmap files (.bmp) read by a reader of our own: every header generation (OS/2 core and
// version 2, the Windows info header and its versions 2 to 5), 1, 2, 4, 8, 16, 24 and 32 bits,
// run-length coding, bit-field masks and rows stored top down. Every read is checked against
// the bytes the file really holds; a header that claims more never makes us read or allocate
// past what it is allowed to.

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QtGlobal>

namespace Bmp {

// Largest width or height, and largest pixel count, we agree to allocate for.
constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = 100LL * 1000 * 1000;

// What the headers say, as far as they are readable.
struct THeader
{
    int Width = 0;
    int Height = 0;         // always positive; TopDown tells the row order
    bool TopDown = false;
    int BitCount = 0;
    quint32 Compression = 0;  // as the Windows header numbers it (OS/2 codes are mapped)
    bool Os2 = false;         // an OS/2 header: 3-byte palette entries (core) or OS/2 codings
    quint32 HeaderSize = 0;
    quint32 PixelOffset = 0;  // where the pixel data starts in the file
    quint32 RedMask = 0, GreenMask = 0, BlueMask = 0, AlphaMask = 0;  // the masks in force
    qint64 PaletteOffset = 0;
    int PaletteEntrySize = 4;
    int PaletteCount = 0;     // entries that lie inside the file
};

// Compression codes.
enum : quint32 {
    BiRgb = 0,
    BiRle8 = 1,
    BiRle4 = 2,
    BiBitfields = 3,
    BiJpeg = 4,
    BiPng = 5,
    BiAlphaBitfields = 6,
    BiOs2Huffman = 100,  // OS/2's code 3 in an OS/2 header
    BiOs2Rle24 = 101,    // OS/2's code 4 in an OS/2 header
};

// Reads the headers of `data`. False when it is no bitmap or the headers are unusable.
bool ReadHeader(QByteArrayView data, THeader& header);

// The colour depth in bits, as a picture's pixel format names it: 1, 4, 8, 15 (16 bits as
// 5-5-5), 16 (16 bits as 5-6-5), 24, 32; 0 for a custom format (other masks, 2 or 64 bits,
// embedded JPEG or PNG, OS/2 codings).
int ColourDepth(const THeader& header);

// Whether Decode reads this coding and size: false for embedded JPEG or PNG, OS/2 Huffman
// and RLE24, 64 bits, run-length codes stored top down, and sizes over MaxSide or MaxPixels.
bool Supported(const THeader& header);

// How many bytes from the start of the file Decode can use at most: the end of the pixel
// rows, or for run-length codes a bound no valid coding of the picture exceeds.
qint64 BytesNeeded(const THeader& header);

// Decodes `data`. A null image when it is no bitmap, its headers are unusable, its size
// exceeds MaxSide or MaxPixels, or its coding is one we do not read (embedded JPEG or PNG,
// OS/2 Huffman and RLE24, 64 bits). Rows missing at the end of a cut file are black; pixels
// a run-length coding leaves out are transparent. The image is Format_RGB32, or
// Format_ARGB32 when the file carries alpha or the coding left pixels out.
QImage Decode(QByteArrayView data, THeader* header = nullptr);

} // namespace Bmp
