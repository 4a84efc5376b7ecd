/*
 * Builds BMP file bytes from a TBmpLayout. MakeBmp writes the 14-byte file header and an info
 * header of the chosen size, then any masks and palette, then the pixel bytes unchanged. File size
 * and pixel offset are filled in last. PlainBmp fills a layout with one row repeated for every
 * line and passes it to MakeBmp.
 */
#pragma once
// Bitmap files put together byte by byte, so every header field is the test's choice.

#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <vector>

struct TBmpLayout
{
    quint32 HeaderSize = 40;
    int Width = 2;
    int Height = 2;  // negative: rows stored top down
    int BitCount = 24;
    quint32 Compression = 0;
    std::vector<quint32> Masks;  // written after a 40-byte header, inside a longer one
    std::vector<QRgb> Palette;
    quint32 ColorsUsed = 0;
    QByteArray Pixels;  // as stored, padding included
};

inline void Put16(QByteArray& b, qsizetype at, quint16 v) { qToLittleEndian(v, b.data() + at); }
inline void Put32(QByteArray& b, qsizetype at, quint32 v) { qToLittleEndian(v, b.data() + at); }

inline QByteArray MakeBmp(const TBmpLayout& s)
{
    // All fields start zeroed, and a short header only gets the fields that fit. For example,
    // HeaderSize 16 gets no compression word, since that needs at least 20.
    QByteArray header(14 + s.HeaderSize, '\0');
    header[0] = 'B';
    header[1] = 'M';
    Put32(header, 14, s.HeaderSize);
    // A 12-byte header stores width, height, planes and bit count as 16-bit fields; every other
    // size stores width and height as 32 bits.
    if (s.HeaderSize == 12) {
        Put16(header, 18, quint16(s.Width));
        Put16(header, 20, quint16(s.Height));
        Put16(header, 22, 1);
        Put16(header, 24, quint16(s.BitCount));
    } else {
        Put32(header, 18, quint32(s.Width));
        Put32(header, 22, quint32(s.Height));
        Put16(header, 26, 1);
        Put16(header, 28, quint16(s.BitCount));
        if (s.HeaderSize >= 20)
            Put32(header, 30, s.Compression);
        if (s.HeaderSize >= 36)
            Put32(header, 46, s.ColorsUsed);
    }
    QByteArray extra;
    for (size_t i = 0; i < s.Masks.size(); ++i) {
        if (s.HeaderSize > 40) {
            Put32(header, 54 + qsizetype(i) * 4, s.Masks[i]);
        } else {
            QByteArray word(4, '\0');
            Put32(word, 0, s.Masks[i]);
            extra += word;
        }
    }
    // Each palette entry is stored blue, green, red, with a fourth zero byte unless the header is
    // 12 bytes long.
    for (QRgb c : s.Palette) {
        extra += char(qBlue(c));
        extra += char(qGreen(c));
        extra += char(qRed(c));
        if (s.HeaderSize != 12)
            extra += '\0';
    }
    QByteArray file = header + extra + s.Pixels;
    // Both values are taken from the finished sizes. With a 40-byte header and no masks or
    // palette, the pixels start at 14 + 40 = 54.
    Put32(file, 2, quint32(file.size()));
    Put32(file, 10, quint32(header.size() + extra.size()));
    return file;
}

// A `width` x `height` bitmap of `bits` bits (1, 4, 8, 16 as 5-5-5 or with `masks` 5-6-5, 24,
// 32) whose every pixel is palette entry 1 or, without a palette, `colour`.
inline QByteArray PlainBmp(int width, int height, int bits, QRgb colour, bool masks565 = false)
{
    TBmpLayout s;
    s.Width = width;
    s.Height = height;
    s.BitCount = bits;
    // Rows are padded to whole 4-byte words: 3 pixels at 24 bits give (72 + 31) / 32 * 4 = 12
    // bytes.
    const qsizetype stride = (qsizetype(width) * bits + 31) / 32 * 4;
    QByteArray row(stride, '\0');
    if (bits <= 8) {
        s.Palette = {qRgb(0, 0, 0), colour};
        for (int x = 0; x < width; ++x) {
            const int perByte = 8 / bits;
            // Sets index 1 with the leftmost pixel in the high bits: 4 bits, x = 0 gives 0x10; 1
            // bit, x = 0 gives 0x80.
            row[x / perByte] = char(uchar(row[x / perByte]) | (1 << (8 - bits * (x % perByte + 1))));
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const int r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
            if (bits == 16) {
                // White packs to 0xFFFF as 5-6-5 and 0x7FFF as 5-5-5.
                const quint16 v = masks565 ? quint16(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
                                           : quint16(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
                Put16(row, qsizetype(x) * 2, v);
            } else {
                // For 32 bits the fourth byte of each pixel stays zero.
                row[x * (bits / 8)] = char(b);
                row[x * (bits / 8) + 1] = char(g);
                row[x * (bits / 8) + 2] = char(r);
            }
        }
        if (bits == 16 && masks565) {
            // The three masks then follow the 40-byte header as extra bytes.
            s.Compression = 3;
            s.Masks = {0xF800, 0x07E0, 0x001F};
        }
    }
    for (int y = 0; y < height; ++y)
        s.Pixels += row;
    return MakeBmp(s);
}
