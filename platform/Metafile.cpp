/*
 * Plays Windows Metafile records onto a QImage through QPainter. ReadHeader finds the optional
 * placeable header and the standard header. MakeFrame then takes the picture's size and starting
 * window from the placeable bounds, or from the file's own window records, or else from a run of
 * TPlayer with no painter that only collects the bounds of what would be drawn. Render plays the
 * records through TPlayer, which keeps a device-context state, a save stack and an object table,
 * and maps logical coordinates through window and viewport to image pixels. Limits on records,
 * processor time, objects, bitmap sizes, font sizes and path lengths keep forged files from
 * costing unbounded work.
 */
#include "platform/Metafile.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QtEndian>

#include "platform/Paths.h"
#include "platform/ThreadTime.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Compared with a little-endian read of the first four bytes to detect a placeable header.
constexpr quint32 PlaceableKey = 0x9AC6CDD7;
// Length of the placeable header in bytes; the standard header starts right after it.
constexpr int PlaceableBytes = 22;
// Length of the standard header in 16-bit words. ReadHeader also requires the header's own size
// field to say exactly this.
constexpr int HeaderWords = 9;
// A file may hold no more records than this; a real picture holds a few thousand.
constexpr int MaxRecords = 1000000;
// Processor time one picture may take; what is drawn by then is the picture. Counted on the
// drawing thread only, so a busy machine does not cut pictures short at random.
constexpr qint64 WorkBudgetMs = 500;
// Number of slots in the object table. AddObject drops any object beyond it, and later selecting
// that index does nothing.
constexpr int MaxObjects = 65535;
// Depth of the SaveDc stack. Further saves are ignored, and RestoreDc then counts only the saves
// that were kept.
constexpr int MaxSavedStates = 1024;
// Bitmaps inside a metafile: what we agree to decode whatever their headers claim.
constexpr int MaxDibSide = 16384;
// 32 Mi pixels, so a bitmap 16384 wide may be at most 2048 rows tall.
constexpr qint64 MaxDibPixels = 32LL * 1024 * 1024;
// Glyphs larger than this are drawn at this size: a forged font height must not make the
// rasteriser render a glyph of a million pixels.
constexpr double MaxFontPixels = 4096;
// The longest outline, in pixels, we agree to rasterise in one shape.
constexpr double MaxPathLength = 4e6;

// Record functions.
enum : quint16 {
    // The BitBlt and StretchBlt handlers compare the high byte of these values with a record's
    // parameter word count to tell whether it carries a bitmap; e.g. 0x0922 >> 8 is 9.
    R_Eof = 0x0000,
    R_SaveDc = 0x001E,
    R_SetBkColor = 0x0201,
    R_SetBkMode = 0x0102,
    R_SetMapMode = 0x0103,
    R_SetRop2 = 0x0104,
    R_SetPolyFillMode = 0x0106,
    R_SetTextColor = 0x0209,
    R_SetWindowOrg = 0x020B,
    R_SetWindowExt = 0x020C,
    R_SetViewportOrg = 0x020D,
    R_SetViewportExt = 0x020E,
    R_OffsetWindowOrg = 0x020F,
    R_ScaleWindowExt = 0x0410,
    R_OffsetViewportOrg = 0x0211,
    R_ScaleViewportExt = 0x0412,
    R_LineTo = 0x0213,
    R_MoveTo = 0x0214,
    R_ExcludeClipRect = 0x0415,
    R_IntersectClipRect = 0x0416,
    R_Arc = 0x0817,
    R_Ellipse = 0x0418,
    R_Pie = 0x081A,
    R_Rectangle = 0x041B,
    R_RoundRect = 0x061C,
    R_PatBlt = 0x061D,
    R_SetPixel = 0x041F,
    R_OffsetClipRgn = 0x0220,
    R_TextOut = 0x0521,
    R_BitBlt = 0x0922,
    R_StretchBlt = 0x0B23,
    R_Polygon = 0x0324,
    R_Polyline = 0x0325,
    R_RestoreDc = 0x0127,
    R_SelectClipRegion = 0x012C,
    R_SelectObject = 0x012D,
    R_SetTextAlign = 0x012E,
    R_Chord = 0x0830,
    R_ExtTextOut = 0x0A32,
    R_SetDibToDev = 0x0D33,
    R_PolyPolygon = 0x0538,
    R_DibBitBlt = 0x0940,
    R_DibStretchBlt = 0x0B41,
    R_DibCreatePatternBrush = 0x0142,
    R_StretchDib = 0x0F43,
    R_DeleteObject = 0x01F0,
    R_CreatePalette = 0x00F7,
    R_CreatePatternBrush = 0x01F9,
    R_CreatePenIndirect = 0x02FA,
    R_CreateFontIndirect = 0x02FB,
    R_CreateBrushIndirect = 0x02FC,
    R_CreateRegion = 0x06FF,
};

// Little-endian reads at a raw pointer; the caller must have checked that the bytes are there.
quint16 U16At(const uchar* p) { return qFromLittleEndian<quint16>(p); }
qint16 S16At(const uchar* p) { return qFromLittleEndian<qint16>(p); }
quint32 U32At(const uchar* p) { return qFromLittleEndian<quint32>(p); }
qint32 S32At(const uchar* p) { return qFromLittleEndian<qint32>(p); }

// What the header says: where the records begin and, for a placeable file, the frame.
struct THeader
{
    bool Valid = false;
    bool Placeable = false;
    QRect Bounds;  // placeable: the bounding box in logical units (left, top, right, bottom)
    // Logical units per inch from the placeable header; MakeFrame reads 0 as 1440.
    int Inch = 0;
    // Byte offset of the first record: the 18-byte standard header, plus 22 bytes when the file is
    // placeable.
    qsizetype FirstRecord = 0;
    int Objects = 0;
};

// Returns Valid false for data that is too short, whose type is not 1 or 2, or whose header size
// is not 9 words. Placeable and Bounds may still be filled in then.
THeader ReadHeader(const QByteArray& data)
{
    THeader header;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    qsizetype at = 0;
    if (size >= PlaceableBytes && U32At(p) == PlaceableKey) {
        header.Placeable = true;
        const int left = S16At(p + 6);
        const int top = S16At(p + 8);
        const int right = S16At(p + 10);
        const int bottom = S16At(p + 12);
        // QRect's bottom-right corner is inclusive, so right - 1 and bottom - 1 make width() equal
        // right - left; e.g. 0, 0, 1000, 500 gives a 1000 × 500 rectangle.
        header.Bounds = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        header.Inch = U16At(p + 14);
        // The checksum is not required to match: writers that get it wrong are common, and
        // the picture after it is no less readable for that.
        at = PlaceableBytes;
    }
    // Measured from after the placeable header, so a placeable file needs 22 + 18 bytes to be
    // valid.
    if (size - at < HeaderWords * 2)
        return header;
    const quint16 type = U16At(p + at);
    const quint16 headerWords = U16At(p + at + 2);
    if ((type != 1 && type != 2) || headerWords != HeaderWords)
        return header;
    header.Objects = U16At(p + at + 10);
    header.FirstRecord = at + HeaderWords * 2;
    header.Valid = true;
    return header;
}

// One record's parameters, every read checked against the record's real length.
struct TRecord
{
    const uchar* Params = nullptr;
    qsizetype Bytes = 0;
    quint16 Function = 0;

    // A trailing odd byte is not counted as a word.
    qsizetype Words() const { return Bytes / 2; }
    bool Has(qsizetype words) const { return Bytes >= words * 2; }
    // Every accessor returns 0 when the record is too short, so a handler that reads past its Has
    // check gets zeros, never bytes beyond the record.
    qint16 S(qsizetype word) const { return Has(word + 1) ? S16At(Params + 2 * word) : 0; }
    quint16 U(qsizetype word) const { return Has(word + 1) ? U16At(Params + 2 * word) : 0; }
    quint32 U32(qsizetype word) const { return Has(word + 2) ? U32At(Params + 2 * word) : 0; }
};

// Walks the records; `visit` returns false to stop. Stops at the end record, at a record
// that claims more than the data holds or less than its own header, and after MaxRecords.
template <typename TVisit>
void ForEachRecord(const QByteArray& data, const THeader& header, TVisit visit)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    qsizetype at = header.FirstRecord;
    // The size field counts 16-bit words, the 6-byte record header included. A size under 6 bytes
    // would make no progress, and a size past the data ends the walk; e.g. 5 words are 10 bytes, 6
    // of header and 4 of parameters.
    for (int count = 0; count < MaxRecords && size - at >= 6; ++count) {
        // Widened before doubling, so a size near 2^32 words cannot wrap around.
        const qint64 bytes = qint64(U32At(p + at)) * 2;
        if (bytes < 6 || bytes > size - at)
            return;
        TRecord record;
        record.Function = U16At(p + at + 4);
        if (record.Function == R_Eof)
            return;
        record.Params = p + at + 6;
        record.Bytes = bytes - 6;
        if (!visit(record))
            return;
        at += bytes;
    }
}

// The low byte is red, then green, then blue, and the top byte is ignored; e.g. 0x00FF8000 gives
// red 0x00, green 0x80, blue 0xFF.
QColor ColorRef(quint32 value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// Text bytes as the font's character set reads them: the symbol set as its own table, every
// other set as Windows Latin 1 (the set almost every metafile uses).
QString DecodeText(const QByteArray& bytes, int charset)
{
    static const char16_t Cp1252High[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // The symbol font's characters from 0x20 on.
    static const char16_t Symbol[224] = {
        0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217,
        0x002B, 0x002C, 0x2212, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035,
        0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245,
        0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A,
        0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2,
        0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1,
        0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB,
        0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9,
        0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0x0020,
        // 0x80 .. 0x9F: unused
        0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,
        0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,
        0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,
        // 0xA0 ..
        0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660,
        0x2194, 0x2190, 0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D,
        0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135,
        0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284,
        0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A,
        0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329,
        0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7,
        0x23A8, 0x23A9, 0x23AA, 0x0020, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F,
        0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0x0020};
    // With the symbol charset every byte from 0x20 goes through the 224-entry Symbol table, one
    // entry per byte 0x20..0xFF. Otherwise only 0x80..0x9F are looked up in the 32-entry table,
    // and every other byte keeps its value as the code point.
    constexpr int SymbolCharset = 2;
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<uchar>(c);
        if (charset == SymbolCharset && b >= 0x20)
            text.append(QChar(Symbol[b - 0x20]));
        else if (b >= 0x80 && b < 0xA0)
            text.append(QChar(Cp1252High[b - 0x80]));
        else
            text.append(QChar(b));
    }
    return text;
}

// A device-independent bitmap as a record carries it. Null when it is cut short, claims a
// size beyond our limits or uses a form we do not read (palette-index colours, JPEG, PNG).
QImage ReadDib(const uchar* p, qsizetype n, int colourUse)
{
    constexpr int DibPalColours = 1;
    // A colour use of 1 means the colour table holds palette indices, which are not read.
    if (n < 12 || colourUse == DibPalColours)
        return {};
    const quint32 headerBytes = U32At(p);
    qint64 width = 0;
    qint64 height = 0;
    int bits = 0;
    quint32 compression = 0;
    quint32 used = 0;
    int entryBytes = 4;
    // A 12-byte header is the older core form, with unsigned 16-bit sizes and 3-byte table
    // entries. Headers of 40 up to 1024 bytes that fit in the data are read as the info form, with
    // signed 32-bit sizes, where a negative height means rows stored top down.
    if (headerBytes == 12) {
        width = U16At(p + 4);
        height = U16At(p + 6);
        bits = U16At(p + 10);
        entryBytes = 3;
    } else if (headerBytes >= 40 && headerBytes <= n && headerBytes <= 1024) {
        width = S32At(p + 4);
        height = S32At(p + 8);
        bits = U16At(p + 14);
        compression = U32At(p + 16);
        used = U32At(p + 32);
    } else {
        return {};
    }
    // Sides are checked as 64-bit values, so width × rows cannot overflow. E.g. 16384 × 16384
    // passes each side check, but its 256 Mi pixels exceed MaxDibPixels.
    const qint64 rows = std::abs(height);
    if (width <= 0 || rows == 0 || width > MaxDibSide || rows > MaxDibSide
        || width * rows > MaxDibPixels)
        return {};
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return {};
    constexpr quint32 Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3;
    // Run-length coding is accepted only with its matching depth, 8 bits for Rle8 and 4 for Rle4.
    // Any other compression returns null.
    const bool rle = (compression == Rle8 && bits == 8) || (compression == Rle4 && bits == 4);
    if (compression != Rgb && compression != BitFields && !rle)
        return {};
    // A run-length bitmap may not be stored top down, so a negative height returns null.
    if (rle && height < 0)
        return {};
    qint64 colours = 0;
    // Up to 8 bits a table is always there: the header's count when it lies between 1 and 2^bits -
    // 1, else the full 2^bits; e.g. 8 bits with 0 used gives 256 entries. Deeper bitmaps take the
    // stated count only, and at most 256.
    if (bits <= 8)
        colours = (used > 0 && used < (1u << bits)) ? used : (1 << bits);
    else if (used <= 256)
        colours = used;
    else
        return {};
    qint64 tableBytes = colours * entryBytes;
    // An info header of exactly 40 bytes with BitFields is followed by three 32-bit colour masks
    // before the pixels; longer headers hold the masks inside themselves.
    if (compression == BitFields && headerBytes == 40)
        tableBytes += 12;
    const qint64 bitsAt = headerBytes + tableBytes;
    if (bitsAt > n)
        return {};
    if (!rle) {
        // Rows are padded to whole 32-bit words; e.g. width 10 at 24 bits is 240 bits, rounded up
        // to 256, which makes 32 bytes a row. Run-length data has no fixed size, so only the BMP
        // reader checks it.
        const qint64 stride = ((width * bits + 31) / 32) * 4;
        if (stride * rows > n - bitsAt)
            return {};
    }
    // The bitmap file a DIB becomes with its file header put in front.
    QByteArray file;
    // The 14-byte file header is "BM", the total size, four zero bytes and the offset of the
    // pixels, which is 14 plus the header and table bytes.
    file.reserve(14 + n);
    file.append("BM", 2);
    uchar field[4];
    qToLittleEndian<quint32>(quint32(14 + n), field);
    file.append(reinterpret_cast<const char*>(field), 4);
    qToLittleEndian<quint32>(0, field);
    file.append(reinterpret_cast<const char*>(field), 4);
    qToLittleEndian<quint32>(quint32(14 + bitsAt), field);
    file.append(reinterpret_cast<const char*>(field), 4);
    file.append(reinterpret_cast<const char*>(p), n);
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    // With detection from content off, the bytes are always read as BMP.
    reader.setDecideFormatFromContent(false);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    return image;
}

// A monochrome device-dependent bitmap of the oldest records: the bits are the last
// WidthBytes × Height bytes of the record. Set bits take the background colour, clear bits
// the text colour, as when such a bitmap is copied onto a colour device.
QImage ReadBitmap16(const uchar* p, qsizetype n, const QColor& zero, const QColor& one)
{
    // Bytes 2 to 9 hold width, height, bytes per row, planes and bits per pixel. Only one plane at
    // one bit is read, with at least (width + 7) / 8 bytes per row.
    if (n < 10)
        return {};
    const int width = S16At(p + 2);
    const int height = S16At(p + 4);
    const int widthBytes = S16At(p + 6);
    const int planes = p[8];
    const int bits = p[9];
    if (width <= 0 || height <= 0 || planes != 1 || bits != 1 || widthBytes < (width + 7) / 8)
        return {};
    const qint64 need = qint64(widthBytes) * height;
    if (need > n - 10)
        return {};
    // The pixels are the last bytes of the record, whatever lies between; e.g. widthBytes 4 and
    // height 3 need 12 bytes, the record's last 12.
    const uchar* pixels = p + n - need;
    QImage image(width, height, QImage::Format_Mono);
    if (image.isNull())
        return {};
    // In Format_Mono, index 0 is a clear bit and index 1 a set bit. The callers pass the text
    // colour as `zero` and the background colour as `one`.
    image.setColor(0, zero.rgb());
    image.setColor(1, one.rgb());
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels + qint64(y) * widthBytes, (width + 7) / 8, image.scanLine(y));
    return image;
}

struct TPen
{
    // The pen style word as MakePen reads it: the low 4 bits the dash kind (5 draws no pen), bits
    // 8..11 the cap and bits 12..15 the join.
    int Style = 0;
    // In logical units. MakePen draws at least one device pixel wide, and draws dashes only for
    // widths of -1 to 1.
    int Width = 0;
    QColor Colour = Qt::black;
};

struct TBrush
{
    // As MakeBrush reads it: 0 solid, 1 none, 2 hatched, 3 and 5 patterned; any other value draws
    // solid.
    int Style = 0;
    QColor Colour = Qt::white;
    // Index into six hatch patterns; values outside 0..5 use the first.
    int Hatch = 0;
    // The bitmap of a pattern brush. When it is null, the brush paints its colour instead.
    QImage Pattern;
};

struct TFontDef
{
    // Negative: the glyph height. Positive: the whole character cell. Zero: 16 device pixels. See
    // MakeFont.
    int Height = 0;
    int Width = 0;
    // In tenths of a degree. Text rotates the painter by minus a tenth of it, so positive values
    // turn the text counterclockwise on the image.
    int Escapement = 0;
    // MakeFont reads 0 as 400 and clamps every other value to 100..900.
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    // 2 selects the Symbol table in DecodeText and a serif face in MakeFont.
    int Charset = 0;
    int PitchAndFamily = 0;
    QString Face;
};

// One slot of the object table. Only the definition that matches Kind is used, and Other covers
// palettes and regions, which change nothing when selected.
struct TObject
{
    enum TKind { Pen, Brush, Font, Other };
    TKind Kind = Other;
    TPen PenDef;
    TBrush BrushDef;
    TFontDef FontDef;
};

// The device context a metafile's records change.
struct TState
{
    TPen Pen;
    TBrush Brush;
    TFontDef Font;
    QColor TextColour = Qt::black;
    QColor BkColour = Qt::white;
    // 2 is opaque: text boxes, hatch gaps and dash gaps get the background colour. Any other value
    // is transparent.
    int BkMode = 2;
    // Bit flags: bit 0 makes text move the current position, bits 1..2 choose the horizontal
    // alignment and bits 3..4 the vertical one; see Text.
    int TextAlign = 0;
    // 2 fills polygons by winding; any other value fills odd-even.
    int PolyFill = 1;
    // The mix mode. 13 is handled by no case, so the default branches of ApplyMix and Rop2Colour
    // draw the colour as it is.
    int Rop2 = 13;
    // Only 7, isotropic, is treated differently, with an equal scale on both axes. Every other
    // mode maps through the window and viewport as they are set.
    int MapMode = 1;
    // The window is in logical units and the viewport in device units; Map takes a logical point
    // through both.
    QPointF WinOrg{0, 0};
    QPointF WinExt{1, 1};
    QPointF VpOrg{0, 0};
    QPointF VpExt{1, 1};
    // In logical units; moved by MoveTo, by LineTo and by text drawn with the update flag.
    QPointF Position{0, 0};
    // Clip is in image pixels and counts only while Clipped is set; false means the whole picture.
    bool Clipped = false;
    QRegion Clip;
};

// How the records' logical units reach the image: the window and viewport the picture
// starts with, and how device units (pixels at the picture's own size) map onto the image.
struct TFrame
{
    bool Valid = false;
    QSize Size;              // the picture's own size in pixels
    QPointF WinOrg{0, 0};
    QPointF WinExt{1, 1};
    // Also the reference that the file's first SetViewportExt is compared with to fix the viewport
    // factor.
    QPointF VpExt{1, 1};
    QPointF Origin{0, 0};    // the frame's top left corner in device units
    QSizeF DeviceSize{1, 1}; // the frame's size in device units
};

class TPlayer
{
public:
    // `painter` null: nothing is drawn, the bounds of what would be drawn are collected.
    TPlayer(const QByteArray& data, const THeader& header, QPainter* painter,
            const TFrame& frame, QSize image)
        : FData(data), FHeader(header), FPainter(painter), FImage(image)
    {
        // FScale turns device units into image pixels; e.g. a 2000 × 1000 device frame drawn into
        // a 500 × 250 image gives 0.25 on both axes.
        FState.WinOrg = frame.WinOrg;
        FState.WinExt = frame.WinExt;
        FState.VpExt = frame.VpExt;
        FStartVpExt = frame.VpExt;
        FOrigin = frame.Origin;
        FScale = QPointF(image.width() / frame.DeviceSize.width(),
                         image.height() / frame.DeviceSize.height());
        if (FPainter) {
            FPainter->setRenderHint(QPainter::Antialiasing);
            FPainter->setRenderHint(QPainter::SmoothPixmapTransform);
            FPainter->setRenderHint(QPainter::TextAntialiasing);
        }
    }

    void Play()
    {
        // The first text of a process sets up the font database, which takes longer than
        // many a picture: that is not this picture's work.
        static const bool fontsReady = [] {
            return QFontMetricsF(QFont(QStringLiteral("Arial"))).height() > 0;
        }();
        Q_UNUSED(fontsReady);
        // The clock is checked before each record, so one slow record can run past the budget; the
        // walk stops at the next record and what was drawn stays.
        const qint64 start = ThreadMilliseconds();
        ForEachRecord(FData, FHeader, [this, start](const TRecord& record) {
            if (ThreadMilliseconds() - start > WorkBudgetMs)
                return false;
            Handle(record);
            return true;
        });
    }

    // The union of the image-space extents Touch collected; it grows only when the player has no
    // painter.
    QRectF Bounds() const { return FBounds; }

private:
    // ---- coordinates
    QPointF Factor() const
    {
        // A zero window extent is read as 1, so the ratio stays finite.
        const double wx = FState.WinExt.x() == 0 ? 1 : FState.WinExt.x();
        const double wy = FState.WinExt.y() == 0 ? 1 : FState.WinExt.y();
        double sx = FState.VpExt.x() / wx;
        double sy = FState.VpExt.y() / wy;
        constexpr int Isotropic = 7;
        // In isotropic mode both axes take the smaller magnitude with their own sign; e.g. 2 and
        // -3 become 2 and -2.
        if (FState.MapMode == Isotropic) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        return {sx, sy};
    }
    double ScaleX() const { return Factor().x() * FScale.x(); }
    double ScaleY() const { return Factor().y() * FScale.y(); }
    QPointF Map(double x, double y) const
    {
        const QPointF f = Factor();
        // Logical to device: (x - window origin) × factor + viewport origin. Device to image:
        // minus the frame origin, times FScale. E.g. window origin 100, factor 0.5, viewport
        // origin 0, frame origin 0 and FScale 2 take x = 300 to (300 - 100) × 0.5 × 2 = 200.
        const double dx = (x - FState.WinOrg.x()) * f.x() + FState.VpOrg.x();
        const double dy = (y - FState.WinOrg.y()) * f.y() + FState.VpOrg.y();
        return {(dx - FOrigin.x()) * FScale.x(), (dy - FOrigin.y()) * FScale.y()};
    }
    QRectF MapRect(double left, double top, double right, double bottom) const
    {
        // normalized() gives a valid rectangle whatever order the file gives the corners in and
        // whichever axis the mapping flips.
        return QRectF(Map(left, top), Map(right, bottom)).normalized();
    }
    // A viewport value of the file in our device units.
    QPointF ViewportUnits(double x, double y) const
    {
        // Until the file's first SetViewportExt fixes the factor, viewport values are taken as
        // they stand.
        const QPointF f = FViewportFactor.value_or(QPointF(1, 1));
        return {x * f.x(), y * f.y()};
    }
    // One device pixel in the image.
    double DevicePixel() const { return std::min(std::abs(FScale.x()), std::abs(FScale.y())); }

    void Touch(const QRectF& r)
    {
        // Rectangles of negative size are skipped. A zero width or height, as a straight line has,
        // still counts, and the rectangle is normalized before it is joined.
        if (!r.isValid() && !(r.width() == 0 || r.height() == 0))
            return;
        const QRectF n = r.normalized();
        FBounds = FBounds.isNull() ? n : FBounds.united(n);
    }

    // ---- drawing tools
    QPen MakePen(const QRectF& extent) const
    {
        const TPen& def = FState.Pen;
        constexpr int Null = 5;
        // Only the low 4 bits name the dash kind; the cap and join bits above them are read
        // separately below.
        if ((def.Style & 0x0F) == Null)
            return Qt::NoPen;
        // The logical width is scaled to the image, with one device pixel as the least; e.g. width
        // 0 at FScale 0.25 with factor 1 draws 0.25 pixels wide.
        const double width = std::max(std::abs(def.Width * ScaleX()), DevicePixel());
        QPen pen(Rop2Colour(def.Colour), width);
        // Dashes are drawn on thin pens only, and not along a shape far larger than the picture,
        // whose dashes would take the rasteriser far too long.
        if (std::abs(def.Width) <= 1 && !IsHuge(extent)) {
            switch (def.Style & 0x0F) {
            case 1: pen.setStyle(Qt::DashLine); break;
            case 2: pen.setStyle(Qt::DotLine); break;
            case 3: pen.setStyle(Qt::DashDotLine); break;
            case 4: pen.setStyle(Qt::DashDotDotLine); break;
            default: break;
            }
        }
        switch (def.Style & 0x0F00) {
        case 0x0100: pen.setCapStyle(Qt::SquareCap); break;
        case 0x0200: pen.setCapStyle(Qt::FlatCap); break;
        // Without cap bits the cap is round, and likewise the join below.
        default: pen.setCapStyle(Qt::RoundCap); break;
        }
        switch (def.Style & 0xF000) {
        case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
        case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
        default: pen.setJoinStyle(Qt::RoundJoin); break;
        }
        return pen;
    }

    QBrush MakeBrush() const
    {
        const TBrush& def = FState.Brush;
        constexpr int Solid = 0, Null = 1, Hatched = 2, Pattern = 3, DibPattern = 5;
        switch (def.Style) {
        case Null:
            return Qt::NoBrush;
        case Hatched: {
            static const Qt::BrushStyle Hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                     Qt::FDiagPattern, Qt::BDiagPattern,
                                                     Qt::CrossPattern, Qt::DiagCrossPattern};
            const int h = def.Hatch >= 0 && def.Hatch < 6 ? def.Hatch : 0;
            return QBrush(Rop2Colour(def.Colour), Hatches[h]);
        }
        case Pattern:
        case DibPattern:
            // A pattern brush whose bitmap could not be read paints its plain colour.
            if (!def.Pattern.isNull())
                return QBrush(def.Pattern);
            return QBrush(Rop2Colour(def.Colour));
        case Solid:
        default:
            return QBrush(Rop2Colour(def.Colour));
        }
    }

    // The colour a pen or brush draws with under the fixed-colour mix modes.
    QColor Rop2Colour(const QColor& c) const
    {
        constexpr int Black = 1, White = 16;
        // Mix modes 1 and 16 draw black and white whatever the colour. Every other mode keeps the
        // colour, and ApplyMix sets the raster composition for the modes that need one.
        if (FState.Rop2 == Black)
            return Qt::black;
        if (FState.Rop2 == White)
            return Qt::white;
        return c;
    }

    // False when the mix mode draws nothing.
    bool ApplyMix()
    {
        constexpr int NotCopyPen = 4, Not = 6, XorPen = 7, MaskPen = 9, Nop = 11, MergePen = 15;
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        // Needs a painter: Shape calls it only after its branch for no painter. Mode 11 draws
        // nothing, and modes with no case draw normally. The composition stays set on the painter,
        // so SetPixel, Text and the opaque text box set SourceOver themselves before they draw.
        switch (FState.Rop2) {
        case Nop: return false;
        case Not: mode = QPainter::RasterOp_NotDestination; break;
        case XorPen: mode = QPainter::RasterOp_SourceXorDestination; break;
        case MaskPen: mode = QPainter::RasterOp_SourceAndDestination; break;
        case MergePen: mode = QPainter::RasterOp_SourceOrDestination; break;
        case NotCopyPen: mode = QPainter::RasterOp_NotSource; break;
        default: break;
        }
        FPainter->setCompositionMode(mode);
        // Raster operations on edge pixels blended by antialiasing give noise, not edges.
        FPainter->setRenderHint(QPainter::Antialiasing,
                                mode == QPainter::CompositionMode_SourceOver);
        constexpr int Opaque = 2;
        FPainter->setBackgroundMode(FState.BkMode == Opaque ? Qt::OpaqueMode
                                                            : Qt::TransparentMode);
        FPainter->setBackground(FState.BkColour);
        return true;
    }

    void ApplyClip()
    {
        if (!FPainter)
            return;
        // Clip is already in image pixels, so it replaces whatever clip the painter had.
        if (FState.Clipped)
            FPainter->setClipRegion(FState.Clip);
        else
            FPainter->setClipping(false);
    }

    void Shape(const QPainterPath& path, bool fill)
    {
        const QRectF extent = path.boundingRect();
        // Without a painter the shape is only measured: its path bounds join the collected bounds,
        // with no pen width added.
        if (!FPainter) {
            Touch(extent);
            return;
        }
        if (!ApplyMix())
            return;
        QPen pen = MakePen(extent);
        FPainter->setBrush(fill ? MakeBrush() : QBrush(Qt::NoBrush));
        if (!IsHuge(extent)) {
            // What the rasteriser spends grows with the length of the edges it is given. A
            // path whose edges could wrap the picture hundreds of times is a forged one: it is
            // drawn without antialiasing and, beyond that, with a hairline or not at all.
            const double length = PathLength(path);
            if (length > MaxPathLength)
                return;
            // E.g. for a 1000 × 1000 image the limit is 20000 + 20 × 2000 = 60000 pixels of edge.
            if (length > 20000 + 20.0 * (FImage.width() + FImage.height()))
                FPainter->setRenderHint(QPainter::Antialiasing, false);
            // Past a quarter of MaxPathLength, 1e6 pixels, a visible pen becomes a one-pixel
            // cosmetic line.
            if (length > MaxPathLength / 4 && pen.style() != Qt::NoPen)
                pen.setWidth(0);
            FPainter->setPen(pen);
            FPainter->drawPath(path);
            return;
        }
        FPainter->setPen(pen);
        // A shape thousands of pictures wide (a forged or blown-up coordinate) takes the
        // rasteriser seconds to flatten and stroke. Only its part near the picture is drawn:
        // as polygons cut to the picture, their outline drawn as straight lines.
        const double margin = pen.widthF() + 2;
        // The picture grown by the pen width plus 2 pixels, so strokes along its border are not
        // cut off.
        const QRectF near = QRectF(QPointF(0, 0), QSizeF(FImage)).adjusted(-margin, -margin,
                                                                           margin, margin);
        // toSubpathPolygons flattens curves into straight edges, one polygon for each subpath.
        const QList<QPolygonF> polygons = path.toSubpathPolygons();
        if (fill) {
            // The fill is the flattened shape intersected with the nearby rectangle and drawn with
            // no pen. The outlines follow as polylines, so no curve has to be stroked.
            QPainterPath cut;
            cut.setFillRule(path.fillRule());
            for (const QPolygonF& polygon : polygons)
                cut.addPolygon(polygon);
            FPainter->setPen(Qt::NoPen);
            QPainterPath nearPath;
            nearPath.addRect(near);
            FPainter->drawPath(cut.intersected(nearPath));
            FPainter->setPen(pen);
        }
        for (const QPolygonF& polygon : polygons)
            FPainter->drawPolyline(polygon);
    }

    // The length of a path's edges, a curve counted by its control points.
    static double PathLength(const QPainterPath& path)
    {
        double length = 0;
        // Sums the distances between consecutive elements and skips each jump to a moveTo. A
        // curve's control points are elements too, so the length follows its control polygon,
        // which is never shorter than the curve.
        for (int i = 1; i < path.elementCount(); ++i) {
            const QPainterPath::Element& a = path.elementAt(i - 1);
            const QPainterPath::Element& b = path.elementAt(i);
            if (!b.isMoveTo())
                length += std::hypot(b.x - a.x, b.y - a.y);
        }
        return length;
    }

    bool IsHuge(const QRectF& extent) const
    {
        // E.g. for a 500 × 500 image a shape more than 64 × 500 + 4096 = 36096 pixels wide or high
        // is huge.
        return extent.width() > 64.0 * FImage.width() + 4096
               || extent.height() > 64.0 * FImage.height() + 4096;
    }

    QPainterPath PolyPath(const TRecord& r, qsizetype at, int count) const
    {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            // Points are pairs of signed words from `at` on, x first. The callers check that the
            // record holds all 2 × count words.
            const QPointF point = Map(r.S(at + 2 * i), r.S(at + 2 * i + 1));
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        return path;
    }

    // Where a radial line through (x, y) meets the ellipse in `rect`, as the angle an arc of
    // that ellipse takes.
    static double ArcAngle(const QRectF& rect, const QPointF& p)
    {
        const QPointF c = rect.center();
        const double rx = std::max(rect.width() / 2, 1e-9);
        const double ry = std::max(rect.height() / 2, 1e-9);
        // The point is taken relative to the centre and divided by the radii, giving the angle of
        // the ellipse's own parameter as arcTo counts it. y is negated because image y grows
        // downward, while arcTo's angles run counterclockwise.
        return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180.0 / M_PI;
    }

    enum class TArc { Open, Pie, Chord };
    void ArcShape(const TRecord& r, TArc kind)
    {
        if (!r.Has(8))
            return;
        // Parameters run in reverse: words 7..4 are the box's left, top, right and bottom, words
        // 3..2 the start point and words 1..0 the end point.
        const QRectF rect = MapRect(r.S(7), r.S(6), r.S(5), r.S(4));
        if (rect.isEmpty())
            return;
        const double start = ArcAngle(rect, Map(r.S(3), r.S(2)));
        const double end = ArcAngle(rect, Map(r.S(1), r.S(0)));
        // Arcs run counterclockwise in logical space: on the image when the mapping keeps
        // the orientation, the other way round when it flips one axis.
        const bool flipped = (ScaleX() < 0) != (ScaleY() < 0);
        // The span is brought into (0, 360]; e.g. a start of 30 and an end of 300, unflipped, give
        // 270, and an equal start and end give a full 360. When one axis is flipped, the
        // difference is taken the other way and then negated, so the arc runs clockwise on the
        // image.
        double span = flipped ? start - end : end - start;
        while (span <= 0)
            span += 360;
        while (span > 360)
            span -= 360;
        if (flipped)
            span = -span;
        QPainterPath path;
        // A pie starts at the centre, so closing draws both radii; a chord starts on the arc, so
        // closing joins its two ends.
        if (kind == TArc::Pie)
            path.moveTo(rect.center());
        else
            path.arcMoveTo(rect, start);
        path.arcTo(rect, start, span);
        if (kind != TArc::Open)
            path.closeSubpath();
        Shape(path, kind != TArc::Open);
    }

    // ---- text
    QFont MakeFont(double& pixels) const
    {
        const TFontDef& def = FState.Font;
        // An empty face falls back to Arial; the pitch-and-family bits only give Qt a style hint
        // for choosing a substitute face.
        QFont font(def.Face.isEmpty() ? QStringLiteral("Arial") : def.Face);
        constexpr int SymbolCharset = 2;
        switch (def.PitchAndFamily & 0xF0) {
        case 0x10: font.setStyleHint(QFont::Serif); break;
        case 0x20: font.setStyleHint(QFont::SansSerif); break;
        case 0x30: font.setStyleHint(QFont::TypeWriter); break;
        default: break;
        }
        // The symbol font's characters were turned into Unicode: any font with Greek and
        // mathematical signs draws them, in the serif face the symbol font has.
        if (def.Charset == SymbolCharset) {
            font.setFamily(QStringLiteral("Times New Roman"));
            font.setStyleHint(QFont::Serif);
        }
        // Weight 0 means the default 400, and other values are clamped to 100..900; e.g. 1000
        // gives 900.
        font.setWeight(QFont::Weight(std::clamp(def.Weight == 0 ? 400 : def.Weight, 100, 900)));
        font.setItalic(def.Italic);
        font.setUnderline(def.Underline);
        font.setStrikeOut(def.StrikeOut);
        const double sy = std::abs(ScaleY());
        // A negative height is the glyph height, scaled to the image. A positive height is the
        // whole cell: a probe at 100 pixels measures ascent plus descent, and the size is scaled
        // to fit; e.g. height 24 at scale 1 with a 115-pixel cell gives 24 × 100 / 115 ≈ 20.9
        // pixels.
        if (def.Height < 0) {
            pixels = -def.Height * sy;
        } else if (def.Height > 0) {
            // A positive height is the character cell's, leading included.
            QFont probe(font);
            probe.setPixelSize(100);
            const QFontMetricsF metrics(probe);
            const double cell = metrics.ascent() + metrics.descent();
            pixels = def.Height * sy * (cell > 0 ? 100 / cell : 1);
        } else {
            pixels = 16 * DevicePixel();
        }
        // `pixels` keeps the capped, unrounded size for Text's half-pixel check; the font gets it
        // rounded, at least 1.
        pixels = std::min(pixels, MaxFontPixels);
        font.setPixelSize(std::max(1, int(std::lround(pixels))));
        // Logical units that are wider than high stretch the glyphs.
        const double sx = std::abs(ScaleX());
        // When the x and y scales differ by more than 2 %, the stretch follows their ratio; e.g.
        // sx 3 and sy 2 gives 150.
        if (sy > 0 && std::abs(sx / sy - 1) > 0.02)
            font.setStretch(std::clamp(int(std::lround(100 * sx / sy)), 1, 4000));
        // A given width sets the stretch so that the font's average character width matches Width
        // × sx in the image, relative to the stretch set so far, within Qt's range of 1 to 4000.
        if (def.Width > 0) {
            QFont probe(font);
            const double average = QFontMetricsF(probe).averageCharWidth();
            if (average > 0) {
                const int base = font.stretch() > 0 ? font.stretch() : 100;
                const int stretch = int(std::lround(base * def.Width * sx / average));
                font.setStretch(std::clamp(stretch, 1, 4000));
            }
        }
        return font;
    }

    void Text(double x, double y, const QByteArray& bytes, const std::vector<double>& dx,
              int options, const std::optional<QRectF>& rect)
    {
        constexpr int Opaque = 2, Clipped = 4, GlyphIndex = 0x10;
        constexpr int UpdateCp = 1, Right = 2, Centre = 6, Bottom = 8, Baseline = 24;
        // The opaque option fills the record's rectangle with the background colour even when
        // there is no text.
        if (FPainter && rect && (options & Opaque)) {
            FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
            FPainter->fillRect(*rect, FState.BkColour);
        }
        QByteArray chars = bytes;
        // Trailing zero bytes are dropped, so they are neither drawn nor measured.
        while (chars.endsWith('\0'))
            chars.chop(1);
        if (chars.isEmpty() || (options & GlyphIndex))
            return;
        const bool updateCp = FState.TextAlign & UpdateCp;
        // With the update flag the text starts at the current position, and the record's own x and
        // y are ignored.
        const QPointF at = updateCp ? Map(FState.Position.x(), FState.Position.y()) : Map(x, y);
        double pixels = 0;
        const QFont font = MakeFont(pixels);
        const QString text = DecodeText(chars, FState.Font.Charset);
        const QFontMetricsF metrics(font);
        const double sx = std::abs(ScaleX());
        double advance = 0;
        std::vector<double> positions;
        // With per-character advances, each glyph sits at the sum of the earlier advances, in
        // logical units times |ScaleX|, and characters past the list add nothing; e.g. dx 10 and
        // 12 at sx 0.5 place glyphs at 0 and 5 for a total advance of 11.
        if (!dx.empty()) {
            positions.reserve(text.size());
            for (qsizetype i = 0; i < text.size(); ++i) {
                positions.push_back(advance);
                advance += (i < qsizetype(dx.size()) ? dx[i] * sx : 0);
            }
        } else {
            advance = metrics.horizontalAdvance(text);
        }
        double left = 0;
        // TextAlign & 6: 2 right-aligns and 6 centres; 0 and 4 start the text at the point.
        switch (FState.TextAlign & Centre) {
        case Right: left = -advance; break;
        case Centre: left = -advance / 2; break;
        default: break;
        }
        // By default the point is the top of the text, with the baseline one ascent below it; 8
        // puts the point at the bottom and 24 on the baseline. 16 has no case and keeps the top.
        double baseline = metrics.ascent();
        switch (FState.TextAlign & Baseline) {
        case Bottom: baseline = -metrics.descent(); break;
        case Baseline: baseline = 0; break;
        default: break;
        }
        // The current position moves by the advance turned back into logical units (divided by the
        // signed x scale), whatever the alignment.
        if (updateCp && ScaleX() != 0)
            FState.Position.rx() += advance / ScaleX();
        // The text's extent relative to the point, before rotation: the measured bounds when there
        // is no painter and the opaque background when there is one.
        const QRectF box(left, baseline - metrics.ascent(), advance,
                         metrics.ascent() + metrics.descent());
        const double angle = FState.Font.Escapement / 10.0;
        if (!FPainter) {
            QTransform t;
            t.translate(at.x(), at.y());
            t.rotate(-angle);
            Touch(t.mapRect(box));
            return;
        }
        // Text under half a pixel high is not drawn, though it has already moved the current
        // position.
        if (pixels < 0.5)
            return;
        FPainter->save();
        FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        FPainter->setRenderHint(QPainter::Antialiasing);
        // The painter's own opaque mode would lay a background left from an earlier shape.
        FPainter->setBackgroundMode(Qt::TransparentMode);
        if (rect && (options & Clipped))
            FPainter->setClipRect(*rect, FState.Clipped ? Qt::IntersectClip : Qt::ReplaceClip);
        FPainter->translate(at);
        FPainter->rotate(-angle);
        constexpr int OpaqueMode = 2;
        if (FState.BkMode == OpaqueMode)
            FPainter->fillRect(box, FState.BkColour);
        // Glyphs go in as outlines: drawn text would come from the thread's glyph caches,
        // which hold what earlier pictures drew, and the same picture would then come out
        // differently depending on what its thread met before.
        QPainterPath glyphs;
        if (positions.empty()) {
            glyphs.addText(QPointF(left, baseline), font, text);
        } else {
            // Each character is added by itself at its own position, so no kerning between
            // neighbours applies.
            for (qsizetype i = 0; i < text.size(); ++i)
                glyphs.addText(QPointF(left + positions[i], baseline), font, QString(text[i]));
        }
        FPainter->fillPath(glyphs, FState.TextColour);
        FPainter->restore();
    }

    // ---- bitmaps
    // Copies `image` (its part `source`, in its own pixels) onto the logical rectangle with
    // the raster operation `rop`.
    void Blit(const QImage& image, QRect source, double x, double y, double w, double h,
              quint32 rop)
    {
        // The corners are mapped one by one, so a negative width or height, or a flipped mapping,
        // shows as b lying left of or above a; the copy is mirrored to match further down.
        const QPointF a = Map(x, y);
        const QPointF b = Map(x + w, y + h);
        const QRectF target = QRectF(a, b).normalized();
        if (!FPainter) {
            Touch(target);
            return;
        }
        if (target.isEmpty())
            return;
        // Only the raster code in bits 16..23 is read. Codes that need no bitmap fill the target
        // and return; codes with no case draw the bitmap over the image, so a PatBlt whose code
        // has no case draws nothing.
        const int rop3 = (rop >> 16) & 0xFF;
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        switch (rop3) {
        case 0xAA: return; // leaves the destination as it is
        case 0x00: FillRop(target, Qt::black, mode); return;
        case 0xFF: FillRop(target, Qt::white, mode); return;
        case 0x55: FillRop(target, Qt::white, QPainter::RasterOp_NotDestination); return;
        case 0xF0: FillRop(target, MakeBrush(), mode); return;
        case 0x5A: FillRop(target, MakeBrush(), QPainter::RasterOp_SourceXorDestination); return;
        case 0xEE: mode = QPainter::RasterOp_SourceOrDestination; break;
        case 0x88: mode = QPainter::RasterOp_SourceAndDestination; break;
        case 0x66: mode = QPainter::RasterOp_SourceXorDestination; break;
        case 0x33: mode = QPainter::RasterOp_NotSource; break;
        case 0x44: mode = QPainter::RasterOp_SourceAndNotDestination; break;
        case 0xBB: mode = QPainter::RasterOp_NotSourceOrDestination; break;
        case 0x11: mode = QPainter::RasterOp_NotSourceAndNotDestination; break;
        default: break;
        }
        if (image.isNull())
            return;
        // The source part is cut to the image; when nothing of it is left, the whole image is
        // used.
        source = source.normalized().intersected(image.rect());
        if (source.isEmpty())
            source = image.rect();
        QImage part = image.copy(source);
        if (part.isNull())
            return;
        // The target was normalized, so the flip is done by mirroring the copy.
        part = part.mirrored(b.x() < a.x(), b.y() < a.y());
        FPainter->save();
        FPainter->setCompositionMode(mode);
        FPainter->drawImage(target, part);
        FPainter->restore();
    }

    void FillRop(const QRectF& target, const QBrush& brush, QPainter::CompositionMode mode)
    {
        // Reached only with a painter. Saving and restoring keeps the composition mode from
        // carrying over to later drawing.
        FPainter->save();
        FPainter->setCompositionMode(mode);
        FPainter->fillRect(target, brush);
        FPainter->restore();
    }

    // The part of a DIB its record names, in QImage rows (a DIB stored bottom up counts its
    // rows from the bottom).
    static QRect DibSource(const QImage& image, const uchar* dib, qsizetype n, int x, int y,
                           int w, int h)
    {
        bool bottomUp = true;
        // Only an info header (40 bytes or more) can mark rows top down with a negative height; a
        // core header is always bottom up. E.g. for a 100-row bottom-up DIB, y 10 and h 20 give
        // QImage rows 70 to 89.
        if (n >= 12 && U32At(dib) >= 40)
            bottomUp = S32At(dib + 8) > 0;
        const int top = bottomUp ? image.height() - y - h : y;
        return QRect(x, top, w, h);
    }

    void DibBlit(const TRecord& r, qsizetype dibWord, int colourUse, int srcX, int srcY,
                 int srcW, int srcH, double x, double y, double w, double h, quint32 rop)
    {
        const qsizetype at = dibWord * 2;
        // A record with nothing after the bitmap's position draws nothing and adds nothing to the
        // bounds.
        if (r.Bytes <= at)
            return;
        const uchar* dib = r.Params + at;
        const qsizetype n = r.Bytes - at;
        // Without a painter the DIB is not decoded at all, and Blit only records the target's
        // bounds.
        const QImage image = FPainter ? ReadDib(dib, n, colourUse) : QImage();
        const QRect source = image.isNull()
                                 ? QRect()
                                 : DibSource(image, dib, n, srcX, srcY, std::abs(srcW),
                                             std::abs(srcH));
        Blit(image, source, x, y, w, h, rop);
    }

    // ---- objects
    // An object takes the lowest free slot, as the device gives it. No slot below
    // FFirstFree is free, so a file that makes thousands of objects costs no search for each.
    void AddObject(const TObject& object)
    {
        // The search starts at FFirstFree; filling slot i makes i + 1 the next start.
        for (size_t i = FFirstFree; i < FObjects.size(); ++i) {
            if (!FObjects[i]) {
                FObjects[i] = object;
                FFirstFree = i + 1;
                return;
            }
        }
        // Past MaxObjects slots a new object is dropped.
        if (FObjects.size() < size_t(MaxObjects)) {
            FObjects.push_back(object);
            FFirstFree = FObjects.size();
        }
    }

    void Select(int index)
    {
        // Indices out of range and deleted slots are ignored, so the state keeps its current
        // tools.
        if (index < 0 || index >= qsizetype(FObjects.size()) || !FObjects[index])
            return;
        const TObject& object = *FObjects[index];
        switch (object.Kind) {
        case TObject::Pen: FState.Pen = object.PenDef; break;
        case TObject::Brush: FState.Brush = object.BrushDef; break;
        case TObject::Font: FState.Font = object.FontDef; break;
        default: break;
        }
    }

    void Handle(const TRecord& r)
    {
        switch (r.Function) {
        case R_SaveDc:
            if (FSaved.size() < MaxSavedStates)
                FSaved.push_back(FState);
            break;
        case R_RestoreDc: {
            if (!r.Has(1))
                break;
            // A negative n counts back from the newest save, and a positive one names a save
            // counted from the oldest. With 3 saves, -1 restores the third and keeps 2, and 2
            // restores the second and keeps 1. 0 and out-of-range values do nothing.
            const int n = r.S(0);
            const qsizetype count = FSaved.size();
            qsizetype keep = -1;
            if (n < 0 && -n <= count)
                keep = count + n;
            else if (n > 0 && n <= count)
                keep = n - 1;
            if (keep < 0)
                break;
            FState = FSaved[keep];
            FSaved.resize(keep);
            // The restored state may carry another clip, so it is sent to the painter again.
            ApplyClip();
            break;
        }
        case R_SetBkColor:
            if (r.Has(2))
                FState.BkColour = ColorRef(r.U32(0));
            break;
        case R_SetTextColor:
            if (r.Has(2))
                FState.TextColour = ColorRef(r.U32(0));
            break;
        case R_SetBkMode:
            if (r.Has(1))
                FState.BkMode = r.U(0);
            break;
        case R_SetMapMode:
            if (r.Has(1))
                FState.MapMode = r.U(0);
            break;
        case R_SetRop2:
            if (r.Has(1))
                FState.Rop2 = r.U(0);
            break;
        case R_SetPolyFillMode:
            if (r.Has(1))
                FState.PolyFill = r.U(0);
            break;
        case R_SetTextAlign:
            if (r.Has(1))
                FState.TextAlign = r.U(0);
            break;
        case R_SetWindowOrg:
            // Points in these records are stored y first, then x.
            if (r.Has(2))
                FState.WinOrg = QPointF(r.S(1), r.S(0));
            break;
        case R_SetWindowExt:
            // Zero extents are refused, so Factor never sees one from here.
            if (r.Has(2) && r.S(0) != 0 && r.S(1) != 0)
                FState.WinExt = QPointF(r.S(1), r.S(0));
            break;
        case R_SetViewportOrg:
            if (r.Has(2))
                FState.VpOrg = ViewportUnits(r.S(1), r.S(0));
            break;
        case R_SetViewportExt:
            // E.g. a frame starting with viewport 800 × 600 and a file whose first viewport is
            // 1600 × 1200 gives a factor of 0.5: that viewport becomes 800 × 600, and later
            // viewport values are halved too.
            if (r.Has(2) && r.S(0) != 0 && r.S(1) != 0) {
                // The first viewport a file sets stands for the whole frame: its device
                // units are those of whatever device the file was made on.
                if (!FViewportFactor)
                    FViewportFactor = QPointF(std::abs(FStartVpExt.x() / r.S(1)),
                                              std::abs(FStartVpExt.y() / r.S(0)));
                FState.VpExt = ViewportUnits(r.S(1), r.S(0));
            }
            break;
        case R_OffsetWindowOrg:
            if (r.Has(2))
                FState.WinOrg += QPointF(r.S(1), r.S(0));
            break;
        case R_OffsetViewportOrg:
            if (r.Has(2))
                FState.VpOrg += ViewportUnits(r.S(1), r.S(0));
            break;
        case R_ScaleWindowExt:
        case R_ScaleViewportExt: {
            // Each axis is multiplied by a ratio of two words, 3/2 for x and 1/0 for y; a zero in
            // any of them leaves the extent as it is.
            if (!r.Has(4) || r.S(0) == 0 || r.S(2) == 0 || r.S(1) == 0 || r.S(3) == 0)
                break;
            QPointF& ext = r.Function == R_ScaleWindowExt ? FState.WinExt : FState.VpExt;
            ext = QPointF(ext.x() * r.S(3) / r.S(2), ext.y() * r.S(1) / r.S(0));
            break;
        }
        case R_MoveTo:
            if (r.Has(2))
                FState.Position = QPointF(r.S(1), r.S(0));
            break;
        case R_LineTo: {
            if (!r.Has(2))
                break;
            // The line runs from the current position, which then moves to the end point.
            QPainterPath path(Map(FState.Position.x(), FState.Position.y()));
            FState.Position = QPointF(r.S(1), r.S(0));
            path.lineTo(Map(FState.Position.x(), FState.Position.y()));
            Shape(path, false);
            break;
        }
        case R_Polyline:
        case R_Polygon: {
            // Word 0 is the point count, and the record must hold two words for each point after
            // it.
            const int count = r.S(0);
            if (count <= 0 || !r.Has(1 + 2 * qsizetype(count)))
                break;
            QPainterPath path = PolyPath(r, 1, count);
            if (r.Function == R_Polygon) {
                path.closeSubpath();
                path.setFillRule(FState.PolyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
            }
            Shape(path, r.Function == R_Polygon);
            break;
        }
        case R_PolyPolygon: {
            // Word 0 counts the polygons, and the next words give their point counts (negative
            // ones read as 0); then come all the points in one run. All polygons share one path
            // and one fill rule.
            const int polygons = r.S(0);
            if (polygons <= 0 || !r.Has(1 + qsizetype(polygons)))
                break;
            qsizetype points = 0;
            for (int i = 0; i < polygons; ++i)
                points += std::max<int>(r.S(1 + i), 0);
            qsizetype at = 1 + polygons;
            if (!r.Has(at + 2 * points))
                break;
            QPainterPath path;
            path.setFillRule(FState.PolyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
            for (int i = 0; i < polygons; ++i) {
                const int count = std::max<int>(r.S(1 + i), 0);
                if (count > 0) {
                    path.addPath(PolyPath(r, at, count));
                    path.closeSubpath();
                }
                at += 2 * count;
            }
            Shape(path, true);
            break;
        }
        case R_Rectangle:
        case R_Ellipse: {
            if (!r.Has(4))
                break;
            // Corners come last to first: left in word 3, top in word 2, right in word 1, bottom
            // in word 0.
            const QRectF rect = MapRect(r.S(3), r.S(2), r.S(1), r.S(0));
            QPainterPath path;
            if (r.Function == R_Rectangle)
                path.addRect(rect);
            else
                path.addEllipse(rect);
            Shape(path, true);
            break;
        }
        case R_RoundRect: {
            if (!r.Has(6))
                break;
            const QRectF rect = MapRect(r.S(5), r.S(4), r.S(3), r.S(2));
            QPainterPath path;
            // Words 1 and 0 are the corner ellipse's width and height; half of each is a radius.
            path.addRoundedRect(rect, std::abs(r.S(1) * ScaleX()) / 2,
                                std::abs(r.S(0) * ScaleY()) / 2);
            Shape(path, true);
            break;
        }
        case R_Arc: ArcShape(r, TArc::Open); break;
        case R_Pie: ArcShape(r, TArc::Pie); break;
        case R_Chord: ArcShape(r, TArc::Chord); break;
        case R_SetPixel: {
            if (!r.Has(4))
                break;
            // One device pixel square at the mapped point, filled directly, without pen or mix
            // mode.
            const QRectF dot(Map(r.S(3), r.S(2)), QSizeF(DevicePixel(), DevicePixel()));
            if (!FPainter) {
                Touch(dot);
                break;
            }
            FPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
            FPainter->fillRect(dot, ColorRef(r.U32(0)));
            break;
        }
        case R_TextOut: {
            if (!r.Has(1))
                break;
            const int count = r.S(0);
            // The string is padded to an even length, and the y and x words follow it; e.g. count
            // 5 takes 6 bytes, so y is word 4 and x word 5.
            const qsizetype padded = count + (count & 1);
            if (count <= 0 || r.Bytes < 2 + padded + 4)
                break;
            const QByteArray bytes(reinterpret_cast<const char*>(r.Params + 2), count);
            const qsizetype at = (2 + padded) / 2;
            Text(r.S(at + 1), r.S(at), bytes, {}, 0, std::nullopt);
            break;
        }
        case R_ExtTextOut: {
            if (!r.Has(4))
                break;
            // Word 0 is y, word 1 x, word 2 the length and word 3 the options. The rectangle in
            // words 4..7 is there only with the opaque or clipped option, so the string starts at
            // byte 8 or 16.
            const int count = r.S(2);
            const int options = r.U(3);
            qsizetype at = 8;
            std::optional<QRectF> rect;
            constexpr int Opaque = 2, Clipped = 4;
            if (options & (Opaque | Clipped)) {
                if (!r.Has(8))
                    break;
                rect = MapRect(r.S(4), r.S(5), r.S(6), r.S(7));
                at = 16;
            }
            if (count < 0 || r.Bytes < at + count)
                break;
            const QByteArray bytes(reinterpret_cast<const char*>(r.Params + at), count);
            const qsizetype dxAt = at + count + (count & 1);
            std::vector<double> dx;
            // Advances are read only when the record holds one for each character after the padded
            // string; otherwise Text measures the string with the font.
            if (count > 0 && r.Bytes >= dxAt + 2 * qsizetype(count)) {
                dx.reserve(count);
                for (int i = 0; i < count; ++i)
                    dx.push_back(S16At(r.Params + dxAt + 2 * i));
            }
            Text(r.S(1), r.S(0), bytes, dx, options, rect);
            break;
        }
        case R_IntersectClipRect:
        case R_ExcludeClipRect: {
            // Without a painter clipping is skipped, so the measured bounds ignore clip
            // rectangles.
            if (!r.Has(4) || !FPainter)
                break;
            const QRect rect = MapRect(r.S(3), r.S(2), r.S(1), r.S(0)).toAlignedRect();
            // The first clip record starts from the whole image, and later ones narrow or cut the
            // current clip. toAlignedRect rounds the rectangle outward to whole pixels.
            const QRegion whole(QRect(QPoint(0, 0), FImage));
            if (r.Function == R_IntersectClipRect)
                FState.Clip = (FState.Clipped ? FState.Clip : whole).intersected(rect);
            else
                FState.Clip = (FState.Clipped ? FState.Clip : whole).subtracted(rect);
            FState.Clipped = true;
            ApplyClip();
            break;
        }
        case R_OffsetClipRgn:
            if (r.Has(2) && FState.Clipped) {
                // The offset is scaled to image pixels and rounded, because the region holds whole
                // pixels.
                FState.Clip.translate(int(std::lround(r.S(1) * ScaleX())),
                                      int(std::lround(r.S(0) * ScaleY())));
                ApplyClip();
            }
            break;
        case R_SelectClipRegion:
            // Regions are not read; the clip falls back to the whole picture.
            FState.Clipped = false;
            ApplyClip();
            break;
        case R_SelectObject:
            if (r.Has(1))
                Select(r.U(0));
            break;
        case R_DeleteObject:
            // FFirstFree moves down to the freed slot so that AddObject reuses it. The state keeps
            // its copy of a selected tool, so deleting the tool does not change what is drawn
            // next.
            if (r.Has(1) && r.U(0) < FObjects.size()) {
                FObjects[r.U(0)].reset();
                FFirstFree = std::min<size_t>(FFirstFree, r.U(0));
            }
            break;
        case R_CreatePenIndirect: {
            TObject object;
            object.Kind = TObject::Pen;
            if (r.Has(5)) {
                // Word 0 is the style, word 1 the width and words 3..4 the colour; word 2 is not
                // read.
                object.PenDef.Style = r.U(0);
                object.PenDef.Width = r.S(1);
                object.PenDef.Colour = ColorRef(r.U32(3));
            }
            AddObject(object);
            break;
        }
        case R_CreateBrushIndirect: {
            TObject object;
            object.Kind = TObject::Brush;
            if (r.Has(4)) {
                // Word 0 is the style, words 1..2 the colour and word 3 the hatch.
                object.BrushDef.Style = r.U(0);
                object.BrushDef.Colour = ColorRef(r.U32(1));
                object.BrushDef.Hatch = r.U(3);
            }
            AddObject(object);
            break;
        }
        case R_CreateFontIndirect: {
            TObject object;
            object.Kind = TObject::Font;
            if (r.Has(9)) {
                TFontDef& f = object.FontDef;
                // Words 0, 1, 2 and 4 are height, width, escapement and weight. Bytes 10..13 hold
                // the flags and charset, and byte 17 the pitch and family. The face follows from
                // byte 18: at most 32 bytes, up to its first zero.
                f.Height = r.S(0);
                f.Width = r.S(1);
                f.Escapement = r.S(2);
                f.Weight = r.S(4);
                f.Italic = r.Params[10] != 0;
                f.Underline = r.Params[11] != 0;
                f.StrikeOut = r.Params[12] != 0;
                f.Charset = r.Params[13];
                f.PitchAndFamily = r.Params[17];
                const qsizetype faceBytes = std::min<qsizetype>(r.Bytes - 18, 32);
                QByteArray face(reinterpret_cast<const char*>(r.Params + 18),
                                std::max<qsizetype>(faceBytes, 0));
                const qsizetype end = face.indexOf('\0');
                if (end >= 0)
                    face.truncate(end);
                f.Face = DecodeText(face, 0).trimmed();
            }
            AddObject(object);
            break;
        }
        case R_DibCreatePatternBrush: {
            TObject object;
            object.Kind = TObject::Brush;
            // The DIB starts after two words, and word 1 says how its colours are given. The brush
            // is added even when the bitmap cannot be read, and then paints its colour, white by
            // default.
            object.BrushDef.Style = 5;
            if (r.Has(2) && FPainter)
                object.BrushDef.Pattern = ReadDib(r.Params + 4, r.Bytes - 4, r.U(1));
            AddObject(object);
            break;
        }
        case R_CreatePatternBrush: {
            TObject object;
            object.Kind = TObject::Brush;
            object.BrushDef.Style = 3;
            // The colours come from the state when the brush is made, not when it is used.
            if (FPainter)
                object.BrushDef.Pattern =
                    ReadBitmap16(r.Params, r.Bytes, FState.TextColour, FState.BkColour);
            AddObject(object);
            break;
        }
        case R_CreatePalette:
        case R_CreateRegion:
            // Not drawn with, but they take a place in the object table all the same.
            AddObject(TObject());
            break;
        case R_PatBlt:
            // Words 5..2 are x, y, width and height, and words 0..1 the raster code. No bitmap is
            // given, so only the codes Blit fills without one have any effect.
            if (r.Has(6))
                Blit(QImage(), QRect(), r.S(5), r.S(4), r.S(3), r.S(2), r.U32(0));
            break;
        case R_DibBitBlt:
        case R_BitBlt: {
            // A record whose parameter words equal the high byte of its function carries no
            // bitmap; e.g. a BitBlt of exactly 9 words.
            const bool withBitmap = r.Words() != (r.Function >> 8);
            if (!withBitmap) {
                if (r.Has(9))
                    Blit(QImage(), QRect(), r.S(8), r.S(7), r.S(6), r.S(5), r.U32(0));
                break;
            }
            if (!r.Has(8))
                break;
            // Coordinates run backwards from x in word 7 to the source y in word 2; the bitmap
            // follows at word 8, and the source is as large as the target.
            const int srcY = r.S(2), srcX = r.S(3), h = r.S(4), w = r.S(5);
            const int y = r.S(6), x = r.S(7);
            if (r.Function == R_DibBitBlt) {
                DibBlit(r, 8, 0, srcX, srcY, w, h, x, y, w, h, r.U32(0));
            } else {
                // The old bitmap sits after 16 bytes of parameters, and its pixels take the
                // current text and background colours.
                const QImage image = FPainter ? ReadBitmap16(r.Params + 16, r.Bytes - 16,
                                                             FState.TextColour, FState.BkColour)
                                              : QImage();
                Blit(image, QRect(srcX, srcY, std::abs(w), std::abs(h)), x, y, w, h, r.U32(0));
            }
            break;
        }
        case R_DibStretchBlt:
        case R_StretchBlt: {
            const bool withBitmap = r.Words() != (r.Function >> 8);
            if (!withBitmap) {
                if (r.Has(11))
                    Blit(QImage(), QRect(), r.S(10), r.S(9), r.S(8), r.S(7), r.U32(0));
                break;
            }
            if (!r.Has(10))
                break;
            // As for BitBlt, but with separate source and target sizes; the bitmap follows at word
            // 10.
            const int srcH = r.S(2), srcW = r.S(3), srcY = r.S(4), srcX = r.S(5);
            const int h = r.S(6), w = r.S(7), y = r.S(8), x = r.S(9);
            if (r.Function == R_DibStretchBlt) {
                DibBlit(r, 10, 0, srcX, srcY, srcW, srcH, x, y, w, h, r.U32(0));
            } else {
                const QImage image = FPainter ? ReadBitmap16(r.Params + 20, r.Bytes - 20,
                                                             FState.TextColour, FState.BkColour)
                                              : QImage();
                Blit(image, QRect(srcX, srcY, std::abs(srcW), std::abs(srcH)), x, y, w, h,
                     r.U32(0));
            }
            break;
        }
        case R_StretchDib:
            // Word 2 is the colour use, words 6..3 the source and words 10..7 the target; the DIB
            // follows word 11.
            if (r.Has(11))
                DibBlit(r, 11, r.U(2), r.S(6), r.S(5), r.S(4), r.S(3), r.S(10), r.S(9),
                        r.S(8), r.S(7), r.U32(0));
            break;
        case R_SetDibToDev:
            if (r.Has(9))
                DibBlit(r, 9, r.U(0), r.S(4), r.S(3), r.S(6), r.S(5), r.S(8), r.S(7), r.S(6),
                        r.S(5), 0x00CC0020);
            break;
        default:
            // Escapes, palettes, regions drawn with, flood fills and the modes that change
            // nothing visible here are passed over.
            break;
        }
    }

    // References to the caller's data and header, so the player must not outlive them.
    const QByteArray& FData;
    const THeader& FHeader;
    QPainter* FPainter;
    QSize FImage;
    TState FState;
    // Holds at most MaxSavedStates entries.
    std::vector<TState> FSaved;
    // Indexed as SelectObject and DeleteObject name them; an empty slot is deleted or was never
    // filled.
    std::vector<std::optional<TObject>> FObjects;
    // No empty slot lies below this index.
    size_t FFirstFree = 0;
    QPointF FOrigin;
    QPointF FStartVpExt;
    // Set once, by the first valid SetViewportExt. It is not part of TState, so RestoreDc leaves
    // it alone.
    std::optional<QPointF> FViewportFactor;
    QPointF FScale{1, 1};
    QRectF FBounds;
};

// Sides are made at least 1, and when the longer one passes maxSide both are divided by the same
// factor; e.g. 40000 × 10000 with maxSide 10000 gives 10000 × 2500.
QSize Clamped(double w, double h, int maxSide)
{
    w = std::max(std::abs(w), 1.0);
    h = std::max(std::abs(h), 1.0);
    const double over = std::max(w, h) / maxSide;
    if (over > 1) {
        w /= over;
        h /= over;
    }
    return QSize(std::max(1, int(std::lround(w))), std::max(1, int(std::lround(h))));
}

TFrame MakeFrame(const QByteArray& data, const THeader& header)
{
    TFrame frame;
    if (header.Placeable && header.Bounds.width() != 0 && header.Bounds.height() != 0) {
        // Files that leave the units per inch 0 mean the common twips.
        const double inch = header.Inch > 0 ? header.Inch : 1440;
        const QRect& b = header.Bounds;
        // Bounds are turned into pixels at 96 per inch; e.g. 2880 units wide at 1440 per inch
        // gives 192 pixels.
        frame.Size = Clamped(b.width() * 96.0 / inch, b.height() * 96.0 / inch, Metafile::MaxSide);
        // The window is the placeable box and the viewport the picture's pixels, so device units
        // are image pixels at full size.
        frame.WinOrg = QPointF(b.left(), b.top());
        frame.WinExt = QPointF(b.width(), b.height());
        frame.VpExt = QPointF(frame.Size.width(), frame.Size.height());
        frame.DeviceSize = QSizeF(frame.Size);
        frame.Valid = true;
        return frame;
    }
    // The window the file sets for itself.
    std::optional<QPointF> org;
    std::optional<QPointF> ext;
    // Walks the records until the first window extent, keeping the first origin seen before it.
    ForEachRecord(data, header, [&](const TRecord& r) {
        if (r.Function == R_SetWindowOrg && r.Has(2) && !org)
            org = QPointF(r.S(1), r.S(0));
        else if (r.Function == R_SetWindowExt && r.Has(2) && r.S(0) != 0 && r.S(1) != 0)
            ext = QPointF(r.S(1), r.S(0));
        return !ext;
    });
    if (ext) {
        frame.Size = Clamped(ext->x(), ext->y(), Metafile::MaxPlainSide);
        frame.WinOrg = org.value_or(QPointF(0, 0));
        frame.WinExt = *ext;
        // The viewport is the extent's magnitude, so a negative window extent flips that axis; one
        // logical unit is one device unit.
        frame.VpExt = QPointF(std::abs(ext->x()), std::abs(ext->y()));
        frame.DeviceSize = QSizeF(frame.VpExt.x(), frame.VpExt.y());
        frame.Valid = true;
        return frame;
    }
    // No window at all: the picture is what its records draw, in pixels.
    TFrame identity;
    // A player without a painter, with identity mapping over a 1 × 1 image, collects where the
    // records draw in the file's own units.
    TPlayer measure(data, header, nullptr, identity, QSize(1, 1));
    measure.Play();
    const QRectF bounds = measure.Bounds();
    if (bounds.isNull() || bounds.width() <= 0 || bounds.height() <= 0)
        return frame;
    frame.Size = Clamped(bounds.width(), bounds.height(), Metafile::MaxPlainSide);
    // The frame starts at the top left of what is drawn and spans exactly that.
    frame.Origin = bounds.topLeft();
    frame.DeviceSize = bounds.size();
    frame.Valid = true;
    return frame;
}

} // namespace

namespace Metafile {

QSize PictureSize(const QByteArray& data)
{
    // Uses the same frame logic as Render, so a file without a window has its records played once,
    // without drawing, just to size it.
    const THeader header = ReadHeader(data);
    if (!header.Valid)
        return {};
    const TFrame frame = MakeFrame(data, header);
    return frame.Valid ? frame.Size : QSize();
}

QImage Render(const QByteArray& data, int shrinkTo, QSize* fullSize)
{
    // Cleared first, so every early return leaves it invalid.
    if (fullSize)
        *fullSize = QSize();
    const THeader header = ReadHeader(data);
    if (!header.Valid)
        return {};
    const TFrame frame = MakeFrame(data, header);
    if (!frame.Valid)
        return {};
    if (fullSize)
        *fullSize = frame.Size;
    QSize target = frame.Size;
    if (shrinkTo > 0) {
        // shrinkTo only limits the picture to twice that on each side, keeping its shape, and
        // smaller pictures keep their size; e.g. 3000 × 1500 with shrinkTo 500 becomes 1000 × 500.
        const QSize box(2 * shrinkTo, 2 * shrinkTo);
        if (target.width() > box.width() || target.height() > box.height())
            target = target.scaled(box, Qt::KeepAspectRatio);
    } else if (qint64(target.width()) * target.height() > MaxPixels) {
        // Without shrinking, an oversized picture is scaled by the square root of the excess area,
        // so its pixel count falls to MaxPixels, with the sides rounded down.
        const double f = std::sqrt(double(MaxPixels) / (qint64(target.width()) * target.height()));
        target = QSize(int(target.width() * f), int(target.height() * f));
    }
    target = target.expandedTo(QSize(1, 1));
    QImage image(target, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    // The picture is drawn on white; RGB32 keeps no transparency.
    image.fill(Qt::white);
    QPainter painter(&image);
    TPlayer player(data, header, &painter, frame, target);
    player.Play();
    painter.end();
    return image;
}

QImage RenderFile(const QString& fileName, int shrinkTo, QSize* fullSize)
{
    if (fullSize)
        *fullSize = QSize();
    QFile file;
    // A file whose reported size exceeds MaxFileBytes is refused before anything is read.
    if (!OpenFileForRead(file, fileName) || file.size() > MaxFileBytes)
        return {};
    // A file of unknown size (a FIFO, say) could otherwise feed us without end.
    return Render(ReadAtMost(file, MaxFileBytes), shrinkTo, fullSize);
}

} // namespace Metafile
