#pragma once
// Small PNG, GIF, WebP and TIFF files for tests, with an Exif orientation where the format
// keeps one, and the helpers that forge their headers.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageWriter>
#include <QSize>
#include <QString>
#include <QtEndian>

#include <array>
#include <vector>

#include "tests/helpers/TestPictures.h"

// `image` written by Qt's plugin for `format` ("png", "webp", "tiff"); a TIFF turned by
// `transformation` in its orientation tag. Empty when the plugin cannot write.
inline QByteArray Encoded(const QImage& image, const char* format,
                          QImageIOHandler::Transformations transformation =
                              QImageIOHandler::TransformationNone)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (transformation != QImageIOHandler::TransformationNone)
        writer.setTransformation(transformation);
    if (QByteArray(format) == "webp")
        writer.setQuality(100);  // lossless: every pixel can be compared
    return writer.write(image) ? buffer.data() : QByteArray();
}

// The quadrant picture (red, green / blue, white; 40 x 20) as a GIF with a 4-colour palette.
inline QByteArray QuadrantsGif()
{
    static const unsigned char bytes[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x28, 0x00, 0x14, 0x00, 0xf1, 0x03, 0x00, 0xff, 0x00,
        0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x14, 0x00, 0x00, 0x02, 0x50,
        0x84, 0x8f, 0x99, 0xc1, 0xed, 0xff, 0x94, 0x94, 0xb0, 0xd6, 0x89, 0x8f, 0xdd, 0x2d, 0x67,
        0xce, 0x79, 0x18, 0xb8, 0x89, 0x13, 0x69, 0x99, 0x14, 0x0a, 0xa9, 0x0a, 0xdb, 0xba, 0x08,
        0x1c, 0xc9, 0x1a, 0xdd, 0x08, 0xfa, 0xce, 0xf7, 0xfd, 0x00, 0x0c, 0x0a, 0x87, 0x43, 0x9f,
        0xd1, 0x48, 0x4c, 0x26, 0x8f, 0xcc, 0x9d, 0xf2, 0x19, 0x6c, 0x36, 0xa1, 0x50, 0x29, 0x93,
        0xfa, 0xb4, 0x1e, 0xb1, 0x4a, 0x2d, 0x92, 0x4b, 0xf4, 0xfa, 0xc0, 0x61, 0x31, 0x8f, 0x5c,
        0x34, 0x3b, 0xd1, 0xc1, 0x02, 0x00, 0x3b};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Exif data in its TIFF form holding only the orientation tag.
inline QByteArray ExifWithOrientation(int orientation)
{
    QByteArray tiff("II*\0\x08\0\0\0\x01\0", 10);
    QByteArray entry(12, '\0');
    qToLittleEndian<quint16>(0x0112, entry.data());
    qToLittleEndian<quint16>(3, entry.data() + 2);  // SHORT
    qToLittleEndian<quint32>(1, entry.data() + 4);
    qToLittleEndian<quint16>(quint16(orientation), entry.data() + 8);
    return tiff + entry + QByteArray(4, '\0');
}

inline quint32 PngCrc(QByteArrayView bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ uchar(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// A PNG chunk of `type` with `data`; `claimedLength` >= 0 writes that length instead.
inline QByteArray PngChunk(const QByteArray& type, const QByteArray& data,
                           qint64 claimedLength = -1)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(claimedLength >= 0 ? claimedLength : data.size()), chunk.data());
    chunk += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(PngCrc(type + data), crc.data());
    return chunk + crc;
}

// `png` with `chunk` right after its header chunk, where Exif belongs.
inline QByteArray WithPngChunk(const QByteArray& png, const QByteArray& chunk)
{
    constexpr int AfterHeader = 8 + 12 + 13;
    return png.left(AfterHeader) + chunk + png.mid(AfterHeader);
}

// `png` claiming `width` x `height` in its header (the checksum made to match).
inline QByteArray PngClaiming(QByteArray png, quint32 width, quint32 height)
{
    qToBigEndian<quint32>(width, png.data() + 16);
    qToBigEndian<quint32>(height, png.data() + 20);
    qToBigEndian<quint32>(PngCrc(QByteArrayView(png).sliced(12, 17)), png.data() + 29);
    return png;
}

// A simple WebP file (one picture chunk) rewritten in the extended form with an EXIF chunk
// after the picture, as cameras and editors write it.
inline QByteArray WithWebpExif(const QByteArray& webp, const QByteArray& exif, QSize canvas)
{
    QByteArray vp8x("VP8X\x0a\0\0\0", 8);
    QByteArray flags(10, '\0');
    flags[0] = 0x08;  // an EXIF chunk follows
    const auto put24 = [&flags](int at, int value) {
        flags[at] = char(value & 0xFF);
        flags[at + 1] = char((value >> 8) & 0xFF);
        flags[at + 2] = char((value >> 16) & 0xFF);
    };
    put24(4, canvas.width() - 1);
    put24(7, canvas.height() - 1);
    QByteArray exifChunk("EXIF", 4);
    QByteArray length(4, '\0');
    qToLittleEndian<quint32>(quint32(exif.size()), length.data());
    exifChunk += length + exif;
    if (exif.size() % 2)
        exifChunk += '\0';
    QByteArray body = QByteArray("WEBP") + vp8x + flags + webp.mid(12) + exifChunk;
    QByteArray riff("RIFF", 4);
    QByteArray size(4, '\0');
    qToLittleEndian<quint32>(quint32(body.size()), size.data());
    return riff + size + body;
}

// The orientation tag's value as Qt's TIFF writer takes it.
inline QImageIOHandler::Transformations TransformationOf(int orientation)
{
    // By the tag's own numbering, 1 (as stored) to 8.
    static constexpr QImageIOHandler::Transformation ByTag[] = {
        QImageIOHandler::TransformationNone,      QImageIOHandler::TransformationNone,
        QImageIOHandler::TransformationMirror,    QImageIOHandler::TransformationRotate180,
        QImageIOHandler::TransformationFlip,      QImageIOHandler::TransformationFlipAndRotate90,
        QImageIOHandler::TransformationRotate90,  QImageIOHandler::TransformationMirrorAndRotate90,
        QImageIOHandler::TransformationRotate270,
    };
    return orientation >= 1 && orientation <= 8 ? ByTag[orientation]
                                                : QImageIOHandler::TransformationNone;
}

// `tiff` (as Qt writes it: little-endian, one directory) with the value of `tag` set to
// `value`; unchanged when the tag is not there.
inline QByteArray TiffWithTag(QByteArray tiff, quint16 tag, quint32 value)
{
    if (tiff.size() < 8)
        return tiff;
    const qsizetype ifd = qFromLittleEndian<quint32>(tiff.constData() + 4);
    if (ifd + 2 > tiff.size())
        return tiff;
    const int count = qFromLittleEndian<quint16>(tiff.constData() + ifd);
    for (int i = 0; i < count && ifd + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
        char* entry = tiff.data() + ifd + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(entry) != tag)
            continue;
        if (qFromLittleEndian<quint16>(entry + 2) == 3)
            qToLittleEndian<quint16>(quint16(value), entry + 8);
        else
            qToLittleEndian<quint32>(value, entry + 8);
    }
    return tiff;
}

struct THostileFile
{
    QString Name;
    QByteArray Bytes;
    qint64 MayAllocate = 0;  // bytes a reader may take for the picture the header claims
};

// Damaged and lying files of each format Qt's plugins read, made from `good` (a small
// picture): cut files, forged sizes beyond and within our limits, chunks that claim more
// than the file holds, forged offsets.
inline std::vector<THostileFile> HostileQtFormatFiles(const QImage& good)
{
    const QByteArray png = Encoded(good, "png");
    const QByteArray gif = QuadrantsGif();
    const QByteArray webp = Encoded(good, "webp");
    const QByteArray tiff = Encoded(good, "tiff");
    const auto patched = [](QByteArray bytes, qsizetype at, QByteArray with) {
        return bytes.replace(at, with.size(), with);
    };
    const auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian<quint16>(v, b.data());
        return b;
    };
    const auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<quint32>(v, b.data());
        return b;
    };
    constexpr qint64 Within = 16000LL * 6000 * 8;  // a claim our limits let through
    constexpr qsizetype GifFrame = 33;              // where the quadrant GIF's frame begins
    const qsizetype ifd = tiff.size() >= 8 ? qFromLittleEndian<quint32>(tiff.constData() + 4) : 0;
    const int ifdEntries = ifd + 2 <= tiff.size() ? qFromLittleEndian<quint16>(tiff.constData() + ifd) : 0;
    const qsizetype nextIfd = ifd + 2 + 12 * ifdEntries;
    return {
        {"png-cut-header.png", png.left(20)},
        {"png-cut-data.png", png.left(png.size() - 20)},
        {"png-huge.png", PngClaiming(png, 100000, 100000)},
        {"png-within.png", PngClaiming(png, 16000, 6000), Within},
        {"png-empty-size.png", PngClaiming(png, 0, 0)},
        {"png-text-lie.png", WithPngChunk(png, PngChunk("tEXt", "date:create", 0x66666666))},
        {"png-exif-lie.png",
         WithPngChunk(png, PngChunk("eXIf", ExifWithOrientation(6), 0x7FFFFFF0))},
        {"gif-cut-header.gif", gif.left(12)},
        {"gif-cut-data.gif", gif.left(60)},
        {"gif-huge-screen.gif", patched(gif, 6, le16(65535) + le16(65535))},
        {"gif-huge-frame.gif", patched(gif, GifFrame + 5, le16(65535) + le16(65535))},
        {"gif-bad-code-size.gif", patched(gif, GifFrame + 10, QByteArray(1, '\x0f'))},
        {"webp-cut-header.webp", webp.left(20)},
        {"webp-cut-data.webp", webp.left(webp.size() / 2)},
        {"webp-riff-lie.webp", patched(webp, 4, le32(0x7FFFFFF0))},
        {"webp-huge-canvas.webp", WithWebpExif(webp, ExifWithOrientation(6), QSize(1 << 24, 1 << 24))},
        {"webp-huge-frame.webp", patched(webp, 21, QByteArray("\xff\xff\xff\x0f", 4))},
        {"webp-exif-lie.webp",
         patched(WithWebpExif(webp, ExifWithOrientation(6), good.size()), 12 + 18 + webp.size() - 12 + 4,
                 le32(0x7FFFFFF0))},
        {"tiff-cut-header.tif", tiff.left(8)},
        {"tiff-cut-data.tif", tiff.left(tiff.size() / 2)},
        {"tiff-huge.tif", TiffWithTag(TiffWithTag(tiff, 256, 1000000), 257, 1000000)},
        {"tiff-within.tif", TiffWithTag(TiffWithTag(tiff, 256, 16000), 257, 6000), Within},
        {"tiff-far-strip.tif", TiffWithTag(tiff, 273, 0x7FFFFFF0)},
        {"tiff-far-directory.tif", patched(tiff, 4, le32(0x7FFFFFF0))},
        {"tiff-directory-loop.tif", patched(tiff, nextIfd, le32(quint32(ifd)))},
    };
}
