#include "platform/Bmp.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <vector>

namespace Bmp {

namespace {

constexpr qint64 FileHeaderSize = 14;

// The file's bytes with reads that never leave them.
class TBytes
{
public:
    explicit TBytes(QByteArrayView data)
        : FData(reinterpret_cast<const uchar*>(data.data())), FSize(data.size())
    {
    }
    qint64 Size() const { return FSize; }
    bool Holds(qint64 pos, qint64 count) const
    {
        return pos >= 0 && count >= 0 && pos <= FSize && count <= FSize - pos;
    }
    const uchar* At(qint64 pos) const { return FData + pos; }
    quint16 U16(qint64 pos) const { return Holds(pos, 2) ? qFromLittleEndian<quint16>(FData + pos) : 0; }
    quint32 U32(qint64 pos) const { return Holds(pos, 4) ? qFromLittleEndian<quint32>(FData + pos) : 0; }
    qint32 I32(qint64 pos) const { return qint32(U32(pos)); }

private:
    const uchar* FData;
    qint64 FSize;
};

// One colour channel of a bit-field pixel, brought to 8 bits.
struct TChannel
{
    quint32 Mask = 0;
    int Shift = 0;
    quint32 Max = 0;  // the largest value the channel holds after the shift

    explicit TChannel(quint32 mask = 0) : Mask(mask)
    {
        if (mask) {
            Shift = std::countr_zero(mask);
            Max = mask >> Shift;
        }
    }
    uint Value(quint32 pixel, uint absent) const
    {
        if (!Max)
            return absent;
        const quint64 v = (pixel & Mask) >> Shift;
        return uint((v * 255 + Max / 2) / Max);
    }
};

int ContiguousBits(quint32 mask)
{
    if (!mask)
        return 0;
    const quint32 shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0 ? std::popcount(shifted) : -1;
}

bool IsOs2V2HeaderSize(quint32 size)
{
    return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
}

// Indexed pixels of 1, 2, 4 or 8 bits, `width` of them from `row`.
void PutIndexedRow(const uchar* row, int width, int bits, const std::array<QRgb, 256>& palette,
                   QRgb* out)
{
    const int perByte = 8 / bits;
    const uint mask = (1u << bits) - 1;
    for (int x = 0; x < width; ++x) {
        const uchar byte = row[x / perByte];
        const int shift = 8 - bits * (x % perByte + 1);
        out[x] = palette[(byte >> shift) & mask];
    }
}

// Run-length coded pixels (4 or 8 bits) into an image cleared to transparent. Decoding stops
// at the end of the bitmap, at the end of the file, or when the codes leave the picture;
// whatever they did not reach stays transparent.
void DecodeRle(const TBytes& bytes, const THeader& h, const std::array<QRgb, 256>& palette,
               QImage& image)
{
    const bool four = h.Compression == BiRle4;
    qint64 pos = h.PixelOffset;
    int x = 0;
    int y = 0;  // counted from the bottom row
    const auto put = [&](uint index) {
        if (x < h.Width && y < h.Height)
            reinterpret_cast<QRgb*>(image.scanLine(h.Height - 1 - y))[x] = palette[index & 0xFF];
        ++x;
    };
    while (y < h.Height && bytes.Holds(pos, 2)) {
        const uint count = *bytes.At(pos);
        const uint value = *bytes.At(pos + 1);
        pos += 2;
        if (count > 0) {
            for (uint i = 0; i < count && x < h.Width; ++i)
                put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            if (!bytes.Holds(pos, 2))
                break;
            x += *bytes.At(pos);
            y += *bytes.At(pos + 1);
            pos += 2;
        } else {  // `value` pixels as they stand, padded to a whole 16-bit word
            const qint64 dataBytes = four ? (value + 1) / 2 : value;
            if (!bytes.Holds(pos, dataBytes))
                break;
            const uchar* p = bytes.At(pos);
            for (uint i = 0; i < value && x < h.Width; ++i)
                put(four ? (i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 0x0F) : p[i]);
            pos += dataBytes + (dataBytes & 1);
        }
    }
}

} // namespace

bool ReadHeader(QByteArrayView data, THeader& h)
{
    h = THeader();
    const TBytes bytes(data);
    if (!bytes.Holds(0, FileHeaderSize + 4) || data[0] != 'B' || data[1] != 'M')
        return false;
    h.PixelOffset = bytes.U32(10);
    h.HeaderSize = bytes.U32(14);
    const qint64 info = FileHeaderSize;
    quint32 colorsUsed = 0;
    if (h.HeaderSize == 12) {
        if (!bytes.Holds(info, 12))
            return false;
        h.Os2 = true;
        h.PaletteEntrySize = 3;
        h.Width = bytes.U16(info + 4);
        h.Height = bytes.U16(info + 6);
        h.BitCount = bytes.U16(info + 10);
    } else if (h.HeaderSize == 40 || h.HeaderSize == 52 || h.HeaderSize == 56
               || h.HeaderSize == 108 || h.HeaderSize == 124 || IsOs2V2HeaderSize(h.HeaderSize)) {
        if (!bytes.Holds(info, h.HeaderSize))
            return false;
        h.Os2 = IsOs2V2HeaderSize(h.HeaderSize);
        h.Width = bytes.I32(info + 4);
        const qint32 height = bytes.I32(info + 8);
        if (height == std::numeric_limits<qint32>::min())
            return false;
        h.TopDown = height < 0;
        h.Height = height < 0 ? -height : height;
        h.BitCount = bytes.U16(info + 14);
        if (h.HeaderSize >= 20)
            h.Compression = bytes.U32(info + 16);
        if (h.HeaderSize >= 36)
            colorsUsed = bytes.U32(info + 32);
        if (h.Os2 && h.Compression == 3)
            h.Compression = BiOs2Huffman;
        else if (h.Os2 && h.Compression == 4)
            h.Compression = BiOs2Rle24;
    } else {
        return false;
    }
    if (h.Width <= 0 || h.Height <= 0)
        return false;

    // The masks: in the header from version 2 on, after the plain info header otherwise.
    qint64 afterHeader = info + h.HeaderSize;
    if (h.Compression == BiBitfields || h.Compression == BiAlphaBitfields) {
        qint64 masks = info + 40;
        if (h.HeaderSize == 40) {
            const int count = h.Compression == BiAlphaBitfields ? 4 : 3;
            if (!bytes.Holds(masks, 4 * count))
                return false;
            afterHeader += 4 * count;
        } else if (h.HeaderSize < 52) {
            return false;
        }
        h.RedMask = bytes.U32(masks);
        h.GreenMask = bytes.U32(masks + 4);
        h.BlueMask = bytes.U32(masks + 8);
        if (h.Compression == BiAlphaBitfields || h.HeaderSize >= 56)
            h.AlphaMask = bytes.U32(masks + 12);
    } else if (h.Compression == BiRgb && h.BitCount == 16) {
        h.RedMask = 0x7C00, h.GreenMask = 0x03E0, h.BlueMask = 0x001F;
    } else if (h.Compression == BiRgb && h.BitCount == 32) {
        h.RedMask = 0xFF0000, h.GreenMask = 0xFF00, h.BlueMask = 0xFF;
    }

    // The palette: as many entries as the header asks for and the depth allows, and only
    // those that lie in the file. A pixel offset inside that palette is believed only where
    // the header did not count the entries: then the palette is short. Where it did, or where
    // the offset points into the headers, the offset lies and the pixels follow the palette.
    h.PaletteOffset = afterHeader;
    if (h.BitCount >= 1 && h.BitCount <= 8) {
        const qint64 most = qint64(1) << h.BitCount;
        qint64 count = colorsUsed > 0 ? std::min<qint64>(colorsUsed, most) : most;
        const qint64 end = h.PaletteOffset + count * h.PaletteEntrySize;
        if (h.PixelOffset > h.PaletteOffset && h.PixelOffset < end && colorsUsed == 0)
            count = (h.PixelOffset - h.PaletteOffset) / h.PaletteEntrySize;
        else if (h.PixelOffset < end)
            h.PixelOffset = quint32(end);
        count = std::min<qint64>(count, std::max<qint64>(0, bytes.Size() - h.PaletteOffset)
                                            / h.PaletteEntrySize);
        h.PaletteCount = int(count);
    } else if (h.PixelOffset < h.PaletteOffset) {
        h.PixelOffset = quint32(h.PaletteOffset);
    }
    return true;
}

int ColourDepth(const THeader& h)
{
    switch (h.BitCount) {
    case 1:
    case 4:
    case 8:
        return h.BitCount;
    case 16: {
        if (h.Compression == BiRgb)
            return 15;
        if (h.Compression != BiBitfields && h.Compression != BiAlphaBitfields)
            return 0;
        const int r = ContiguousBits(h.RedMask), g = ContiguousBits(h.GreenMask),
                  b = ContiguousBits(h.BlueMask);
        if (r == 5 && b == 5 && (g == 5 || g == 6))
            return g == 5 ? 15 : 16;
        return 0;
    }
    case 24:
        return h.Compression == BiRgb ? 24 : 0;
    case 32:
        if (h.Compression == BiRgb)
            return 32;
        if ((h.Compression == BiBitfields || h.Compression == BiAlphaBitfields)
            && ContiguousBits(h.RedMask) == 8 && ContiguousBits(h.GreenMask) == 8
            && ContiguousBits(h.BlueMask) == 8)
            return 32;
        return 0;
    default:
        return 0;
    }
}

bool Supported(const THeader& h)
{
    if (h.Width <= 0 || h.Height <= 0 || h.Width > MaxSide || h.Height > MaxSide
        || qint64(h.Width) * h.Height > MaxPixels)
        return false;
    switch (h.Compression) {
    case BiRgb:
        return h.BitCount == 1 || h.BitCount == 2 || h.BitCount == 4 || h.BitCount == 8
               || h.BitCount == 16 || h.BitCount == 24 || h.BitCount == 32;
    case BiBitfields:
    case BiAlphaBitfields:
        return h.BitCount == 16 || h.BitCount == 32;
    // Run-length codes build the picture from the bottom up; a top-down one has no meaning.
    case BiRle8:
        return h.BitCount == 8 && !h.TopDown;
    case BiRle4:
        return h.BitCount == 4 && !h.TopDown;
    default:
        return false;
    }
}

qint64 BytesNeeded(const THeader& h)
{
    if (!Supported(h))
        return 0;
    if (h.Compression == BiRle8 || h.Compression == BiRle4) {
        // At worst two bytes a pixel (runs of one) and an end-of-line code a row.
        return qint64(h.PixelOffset) + 2 * (qint64(h.Width) * h.Height + h.Height) + 2;
    }
    return qint64(h.PixelOffset) + (qint64(h.Width) * h.BitCount + 31) / 32 * 4 * h.Height;
}

QImage Decode(QByteArrayView data, THeader* headerOut)
{
    THeader h;
    const bool readable = ReadHeader(data, h);
    if (headerOut)
        *headerOut = h;
    if (!readable)
        return {};
    if (!Supported(h))
        return {};
    const TBytes bytes(data);
    if (h.PixelOffset >= bytes.Size())
        return {};
    const bool indexed = h.BitCount <= 8;
    const bool rle = h.Compression == BiRle8 || h.Compression == BiRle4;
    const bool fields = h.BitCount == 16 || h.BitCount == 32;

    std::array<QRgb, 256> palette;
    palette.fill(qRgb(0, 0, 0));  // an index past the palette shows black
    for (int i = 0; i < h.PaletteCount; ++i) {
        const uchar* p = bytes.At(h.PaletteOffset + qint64(i) * h.PaletteEntrySize);
        palette[i] = qRgb(p[2], p[1], p[0]);
    }

    if (rle) {
        QImage image(h.Width, h.Height, QImage::Format_ARGB32);
        if (image.isNull())
            return {};
        image.fill(0);
        DecodeRle(bytes, h, palette, image);
        // A picture the codes covered completely needs no alpha channel.
        for (int y = 0; y < h.Height; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            if (std::any_of(line, line + h.Width, [](QRgb c) { return qAlpha(c) == 0; }))
                return image;
        }
        image.reinterpretAsFormat(QImage::Format_RGB32);
        return image;
    }

    const bool alpha = fields && h.AlphaMask != 0 && h.Compression != BiRgb;
    QImage image(h.Width, h.Height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    image.fill(qRgb(0, 0, 0));  // the rows a cut file lacks

    const qint64 stride = (qint64(h.Width) * h.BitCount + 31) / 32 * 4;
    const qint64 available = bytes.Size() - h.PixelOffset;
    const int rows = int(std::min<qint64>(h.Height, available / stride));

    const TChannel red(h.RedMask), green(h.GreenMask), blue(h.BlueMask),
        alphaChannel(alpha ? h.AlphaMask : 0);
    // 16-bit pixels through a table: one lookup a pixel instead of four divisions.
    std::vector<QRgb> table16;
    if (fields && h.BitCount == 16) {
        table16.resize(65536);
        for (quint32 v = 0; v < 65536; ++v)
            table16[v] = qRgba(red.Value(v, 0), green.Value(v, 0), blue.Value(v, 0),
                               alphaChannel.Value(v, 255));
    }
    const bool standard32 = fields && h.BitCount == 32 && h.RedMask == 0xFF0000
                            && h.GreenMask == 0xFF00 && h.BlueMask == 0xFF
                            && (!alpha || h.AlphaMask == 0xFF000000u);

    for (int r = 0; r < rows; ++r) {
        const uchar* row = bytes.At(h.PixelOffset + r * stride);
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(h.TopDown ? r : h.Height - 1 - r));
        if (indexed) {
            PutIndexedRow(row, h.Width, h.BitCount, palette, out);
        } else if (h.BitCount == 24) {
            for (int x = 0; x < h.Width; ++x, row += 3)
                out[x] = qRgb(row[2], row[1], row[0]);
        } else if (h.BitCount == 16) {
            for (int x = 0; x < h.Width; ++x, row += 2)
                out[x] = table16[qFromLittleEndian<quint16>(row)];
        } else if (standard32) {
            for (int x = 0; x < h.Width; ++x, row += 4) {
                const quint32 v = qFromLittleEndian<quint32>(row);
                out[x] = alpha ? v : (v | 0xFF000000u);
            }
        } else {
            for (int x = 0; x < h.Width; ++x, row += 4) {
                const quint32 v = qFromLittleEndian<quint32>(row);
                out[x] = qRgba(red.Value(v, 0), green.Value(v, 0), blue.Value(v, 0),
                               alphaChannel.Value(v, 255));
            }
        }
    }
    return image;
}

} // namespace Bmp
