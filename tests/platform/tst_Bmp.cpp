// Our bitmap reader: header generations, depths, masks, run-length codes and row order, the
// colour depth the preview names, and files whose headers lie about what they hold.

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <vector>

#include "platform/Bmp.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/TestBitmaps.h"
#include "tests/helpers/TestDir.h"

namespace {

// Each value is narrowed to one char, so numbers written as 0 to 255 give one byte each; 0xFF
// becomes the single byte 0xFF, and the helper does no range check.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b += char(v);
    return b;
}

// Every colour here is opaque except Clear, whose alpha of 0 is what pixels a run-length code
// passes over must come out as.
constexpr QRgb Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, White = 0xFFFFFFFF,
               Black = 0xFF000000, Clear = 0x00000000;

// Reads row by row from the top, left to right, the order in which every expected vector below is
// written; a 2 x 2 picture gives top left, top right, bottom left, bottom right.
std::vector<QRgb> Pixels(const QImage& image)
{
    std::vector<QRgb> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.push_back(image.pixel(x, y));
    return out;
}

// The largest difference of one channel between two pictures of the same size.
int MaxDifference(const QImage& a, const QImage& b)
{
    // Only a's size is walked, so callers must first make sure b has the same size; alpha is left
    // out of the comparison.
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

} // namespace

TEST(Bmp, DecodesEveryDepthHeaderAndRowOrder)
{
    // Each case pairs a layout with the pixels it must show and the depth ColourDepth must name
    // for the header Decode reads.
    struct Case
    {
        const char* what;
        TBmpLayout layout;
        std::vector<QRgb> expected;  // top row first
        // 0 where the preview names no depth: the 2-bit, 4-4-4-with-alpha and 10-10-10 cases
        // expect it.
        int depth;
    };
    const std::vector<QRgb> twoColours{Red, Blue};
    // Traced for "1 bit": the bottom row's byte 0x40 holds the bits 0, 1, giving Red, Blue; the
    // top row's 0x80 holds 1, 0, giving Blue, Red; read top first that is {Blue, Red, Red, Blue}.
    // For "index past the palette" the bottom row {0, 200} gives Red and Black, the top row {0, 0}
    // Red, Red.
    const Case cases[] = {
        // 2 x 2 pictures, rows bottom up, each padded to 4 bytes.
        {"1 bit", {40, 2, 2, 1, 0, {}, twoColours, 2, Bytes({0x40, 0, 0, 0, 0x80, 0, 0, 0})},
         {Blue, Red, Red, Blue}, 1},
        {"1 bit, core header",
         {12, 2, 2, 1, 0, {}, twoColours, 0, Bytes({0x40, 0, 0, 0, 0x80, 0, 0, 0})},
         {Blue, Red, Red, Blue}, 1},
        {"2 bits", {40, 2, 2, 2, 0, {}, {Red, Green, Blue, White}, 4,
                    Bytes({0x1B, 0, 0, 0, 0xE4, 0, 0, 0})},
         {White, Blue, Red, Green}, 0},
        {"4 bits", {40, 2, 2, 4, 0, {}, {Red, Green, Blue}, 3, Bytes({0x12, 0, 0, 0, 0x01, 0, 0, 0})},
         {Red, Green, Green, Blue}, 4},
        {"8 bits, top down", {40, 2, -2, 8, 0, {}, {Red, Green, Blue}, 3,
                              Bytes({0, 1, 0, 0, 2, 0, 0, 0})},
         {Red, Green, Blue, Red}, 8},
        {"8 bits, index past the palette is black",
         {40, 2, 2, 8, 0, {}, {Red}, 1, Bytes({0, 200, 0, 0, 0, 0, 0, 0})},
         {Red, Red, Red, Black}, 8},
        {"16 bits 5-5-5", {40, 2, 1, 16, 0, {}, {}, 0, Bytes({0x00, 0x7C, 0x1F, 0x00})},
         {Red, Blue}, 15},
        {"16 bits 5-6-5 bit fields",
         {40, 2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, 0, Bytes({0xE0, 0x07, 0xFF, 0xFF})},
         {Green, White}, 16},
        {"16 bits 5-5-5 bit fields in a version 3 header",
         {56, 2, 1, 16, 3, {0x7C00, 0x03E0, 0x001F, 0}, {}, 0, Bytes({0xE0, 0x03, 0x00, 0x7C})},
         {Green, Red}, 15},
        {"16 bits 4-4-4 with alpha",
         {56, 2, 1, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {}, 0, Bytes({0x00, 0xFF, 0x0F, 0x00})},
         {Red, qRgba(0, 0, 255, 0)}, 0},
        {"24 bits", {40, 2, 1, 24, 0, {}, {}, 0, Bytes({0, 0, 255, 255, 0, 0, 0, 0})}, {Red, Blue},
         24},
        {"24 bits, version 5 header", {124, 1, 1, 24, 0, {}, {}, 0, Bytes({0, 255, 0, 0})},
         {Green}, 24},
        {"32 bits, the fourth byte is no alpha",
         {40, 1, 1, 32, 0, {}, {}, 0, Bytes({0, 0, 255, 0})}, {Red}, 32},
        {"32 bits, masks in reverse order",
         {40, 1, 1, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, {}, 0, Bytes({255, 0, 0, 0})},
         {Red}, 32},
        {"32 bits 10-10-10", {40, 1, 1, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, {}, 0,
                              Bytes({0xFF, 0x03, 0, 0})},
         {Blue}, 0},
        {"32 bits with alpha, version 4 header",
         {108, 1, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, 0, Bytes({0, 0, 255, 128})},
         {qRgba(255, 0, 0, 128)}, 32},
        {"32 bits, alpha bit fields after an info header",
         {40, 1, 1, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, 0, Bytes({255, 0, 0, 0})},
         {qRgba(0, 0, 255, 0)}, 32},
        {"8 bits, OS/2 version 2 header of 16 bytes",
         {16, 1, 1, 8, 0, {}, {Green, Blue}, 0, Bytes({1, 0, 0, 0})}, {Blue}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bmp::THeader header;
        // The header is filled by the same call, so ColourDepth is asked of exactly what this
        // decode read.
        const QImage image = Bmp::Decode(MakeBmp(c.layout), &header);
        ASSERT_FALSE(image.isNull());
        // A negative height stores rows top down; the picture is as tall as its absolute value.
        EXPECT_EQ(image.size(), QSize(c.layout.Width, std::abs(c.layout.Height)));
        EXPECT_EQ(Pixels(image), c.expected);
        EXPECT_EQ(Bmp::ColourDepth(header), c.depth);
        // An alpha channel is expected exactly when some pixel is not fully opaque, so a 32-bit
        // file whose fourth byte is 0 must not gain one.
        const bool alpha = std::any_of(c.expected.begin(), c.expected.end(),
                                       [](QRgb p) { return qAlpha(p) != 255; });
        EXPECT_EQ(image.hasAlphaChannel(), alpha);
    }
}

TEST(Bmp, RunLengthCodesLeaveSkippedPixelsTransparent)
{
    const std::vector<QRgb> palette{Red, Green, Blue};
    struct Case
    {
        const char* what;
        int bits;
        int width, height;
        QByteArray codes;
        std::vector<QRgb> expected;  // top row first
    };
    // Traced for "runs and end of line": a run of 3 of index 0 fills the bottom row red, 0 0 ends
    // the line, 2 green and 1 blue fill the top row, and 0 1 ends the bitmap. For "a move": one
    // Green at bottom left, then 0 2 1 1 moves one right and one up to x 2 of the top row, where
    // one Blue goes; every pixel passed over stays Clear.
    const Case cases[] = {
        {"runs and end of line", 8, 3, 2, Bytes({3, 0, 0, 0, 2, 1, 1, 2, 0, 1}),
         {Green, Green, Blue, Red, Red, Red}},
        {"pixels as they stand, padded", 8, 3, 1, Bytes({0, 3, 2, 1, 0, 0, 0, 1}),
         {Blue, Green, Red}},
        {"a move leaves pixels out", 8, 3, 2, Bytes({1, 1, 0, 2, 1, 1, 1, 2, 0, 1}),
         {Clear, Clear, Blue, Green, Clear, Clear}},
        {"end of bitmap early", 8, 2, 2, Bytes({2, 0, 0, 1}), {Clear, Clear, Red, Red}},
        {"cut in the middle", 8, 2, 2, Bytes({2, 2, 0, 0, 1}), {Clear, Clear, Blue, Blue}},
        {"a run longer than the row is cut at its end", 8, 2, 1, Bytes({200, 1, 0, 1}),
         {Green, Green}},
        {"4 bits, alternating nibbles", 4, 3, 1, Bytes({3, 0x12, 0, 1}), {Green, Blue, Green}},
        {"4 bits, pixels as they stand", 4, 3, 1, Bytes({0, 3, 0x21, 0x00, 0, 1}),
         {Blue, Green, Red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBmpLayout layout;
        layout.Width = c.width;
        layout.Height = c.height;
        layout.BitCount = c.bits;
        // The BMP format numbers 8-bit run-length coding 1 and 4-bit run-length coding 2.
        layout.Compression = c.bits == 8 ? 1 : 2;
        layout.Palette = palette;
        layout.ColorsUsed = 3;
        layout.Pixels = c.codes;
        Bmp::THeader header;
        const QImage image = Bmp::Decode(MakeBmp(layout), &header);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(Pixels(image), c.expected);
        // For run-length pictures the depth named is the bits of one palette index.
        EXPECT_EQ(Bmp::ColourDepth(header), c.bits);
    }
    // Stored top down, run-length codes have no meaning.
    TBmpLayout topDown;
    // Height -1 stores the one row top down; together with run-length coding Decode must refuse
    // the file.
    topDown.Height = -1;
    topDown.BitCount = 8;
    topDown.Compression = 1;
    topDown.Palette = palette;
    topDown.Pixels = Bytes({2, 0, 0, 1});
    EXPECT_TRUE(Bmp::Decode(MakeBmp(topDown)).isNull());
}

TEST(Bmp, HeadersThatLieAreRefusedOrReadOnlyAsFarAsTheFileGoes)
{
    TBmpLayout good;
    good.Width = 4;
    good.Height = 4;
    // 48 bytes of 0x40 make four rows of 12 bytes: at three bytes a pixel that is 4 pixels a row
    // with no padding, so every pixel is grey 0x40.
    good.Pixels = QByteArray(4 * 12, '\x40');
    const QByteArray base = MakeBmp(good);
    // Both lambdas copy base and overwrite one field at a byte offset of the standard file and
    // info header: 2 file size, 10 pixel offset, 14 header size, 18 width, 22 height, 28 bit
    // count, 30 compression, 46 colours used.
    const auto patched32 = [&](qsizetype at, quint32 v) {
        QByteArray b = base;
        Put32(b, at, v);
        return b;
    };
    const auto patched16 = [&](qsizetype at, quint16 v) {
        QByteArray b = base;
        Put16(b, at, v);
        return b;
    };
    struct Case
    {
        const char* what;
        QByteArray bytes;
        // Whether Decode must give a non-null image: headers that cannot be honoured are refused,
        // while those that lie only about sizes, counts or offsets are decoded as far as the bytes
        // reach.
        bool shown;
    };
    const Case cases[] = {
        {"empty", QByteArray(), false},
        {"no magic", QByteArray("XX") + base.mid(2), false},
        {"file header only", base.left(14), false},
        {"info header cut", base.left(30), false},
        {"unknown header size", patched32(14, 66), false},
        {"zero width", patched32(18, 0), false},
        {"negative width", patched32(18, quint32(-4)), false},
        {"smallest height", patched32(22, 0x80000000u), false},
        {"side over the limit", patched32(18, 20000), false},
        {"2^31 - 1 high", patched32(22, 0x7FFFFFFF), false},
        {"wider than its rows: shown black", patched32(18, 10001), true},
        {"30000 bits a pixel", patched16(28, 30000), false},
        {"JPEG inside", patched32(30, 4), false},
        {"pixel offset past the end", patched32(10, 1000000), false},
        {"pixel offset inside the header", patched32(10, 20), true},
        {"rows cut", base.left(base.size() - 20), true},
        {"wrong file size field", patched32(2, 0xFFFFFFF0u), true},
        {"huge colour count", patched32(46, 0xFFFFFFF0u), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = Bmp::Decode(c.bytes);
        EXPECT_EQ(!image.isNull(), c.shown);
    }
    // A cut file keeps the rows it has (the bottom ones); the rest is black.
    const QImage cut = Bmp::Decode(base.left(base.size() - 20));
    ASSERT_EQ(cut.size(), QSize(4, 4));
    EXPECT_EQ(cut.pixel(0, 3), qRgb(0x40, 0x40, 0x40));
    EXPECT_EQ(cut.pixel(0, 0), Black);

    // An offset that points into a palette the header counted: the pixels follow the palette.
    // Without a count, the same offset tells a short palette.
    TBmpLayout counted;
    counted.BitCount = 8;
    counted.Palette = {Red, Green, Blue};
    counted.ColorsUsed = 3;
    counted.Pixels = Bytes({0, 1, 0, 0, 2, 2, 0, 0});
    QByteArray lying = MakeBmp(counted);
    // Three palette entries take 12 bytes after the 54 header bytes, so the pixels start at 66; an
    // offset of 58 points into the palette the header counted, and the decode must match the one
    // with offset 54. Bottom row {0, 1} gives Red, Green, top row {2, 2} Blue, Blue.
    Put32(lying, 10, 54 + 4);
    EXPECT_EQ(Pixels(Bmp::Decode(lying)), (std::vector<QRgb>{Blue, Blue, Red, Green}));
    Put32(lying, 10, 54);
    EXPECT_EQ(Pixels(Bmp::Decode(lying)), (std::vector<QRgb>{Blue, Blue, Red, Green}));
    TBmpLayout shortPalette = counted;
    shortPalette.ColorsUsed = 0;
    shortPalette.Palette = {Red, Green};
    // With no count, the palette's length follows from the room before the pixel offset, here two
    // entries, so index 2 in the top row lies past it and shows black.
    const QImage fromShort = Bmp::Decode(MakeBmp(shortPalette));
    EXPECT_EQ(Pixels(fromShort), (std::vector<QRgb>{Black, Black, Red, Green}));

    // What the loader reads for a lying header stays near the file's real size.
    Bmp::THeader header;
    // Width 10001 at three bytes is 30003 bytes a row, padded to 30004; four rows plus the 54
    // header bytes give the expected value.
    ASSERT_TRUE(Bmp::ReadHeader(patched32(18, 10001), header));
    EXPECT_EQ(Bmp::BytesNeeded(header), 54 + qint64(30004) * 4);
    ASSERT_TRUE(Bmp::ReadHeader(patched32(18, 20000), header));
    // A side of 20000 is refused by Supported, and BytesNeeded then gives 0.
    EXPECT_FALSE(Bmp::Supported(header));
    EXPECT_EQ(Bmp::BytesNeeded(header), 0);
}

TEST(Bmp, TheLoaderNamesTheDepthOnlyForBitmaps)
{
    TestDir dir;
    TBmpLayout layout;
    layout.BitCount = 1;
    layout.Palette = {Black, White};
    layout.Pixels = QByteArray(8, '\0');
    QFile f(dir.Path() + QStringLiteral("eins.bmp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Written and closed before loading, so LoadPictureFile reads the whole file from disk.
    f.write(MakeBmp(layout));
    f.close();
    const TPicture picture = LoadPictureFile(f.fileName());
    EXPECT_TRUE(picture.IsBitmap);
    EXPECT_EQ(picture.BitmapDepth, 1);
    // The layout's width and height are left at their defaults, so 2 x 2 is the size MakeBmp gives
    // them.
    EXPECT_EQ(picture.FullSize, QSize(2, 2));

    const TPicture missing = LoadPictureFile(dir.Path() + QStringLiteral("fehlt.bmp"));
    // IsBitmap is expected even when the file cannot be read and the image is null.
    EXPECT_TRUE(missing.IsBitmap);
    EXPECT_TRUE(missing.Image.isNull());
}

// The suite's good files all show one picture; every one must look like its 24-bit version,
// within what its depth can hold.
TEST(Bmp, TheSuitesGoodFilesLookLikeTheTrueColourOne)
{
    const QString shared = SharedTestData();
    // Both suite tests need files outside the tree and skip without them.
    if (shared.isEmpty())
        GTEST_SKIP() << "no shared test data";
    const QString g = shared + QStringLiteral("bmp/bmpsuite/g/");
    // The true-colour picture every good file is compared against, 127 x 64.
    const QImage reference = LoadPictureFile(g + QStringLiteral("rgb24.bmp")).Image;
    ASSERT_EQ(reference.size(), QSize(127, 64));
    const QImage pal8 = LoadPictureFile(g + QStringLiteral("pal8.bmp")).Image;
    const QImage pal4 = LoadPictureFile(g + QStringLiteral("pal4.bmp")).Image;
    struct Case
    {
        const char* file;
        int depth;
        const QImage* like;  // nullptr: only size and depth
        // Palette variants of pal8 are compared with pal8 and must match exactly; pal8 itself may
        // differ from true colour by 64, and the 16-bit files by 8.
        int tolerance;       // largest channel difference
    };
    const Case cases[] = {
        {"pal1.bmp", 1, nullptr, 0},           {"pal1bg.bmp", 1, nullptr, 0},
        {"pal1wb.bmp", 1, nullptr, 0},         {"pal4.bmp", 4, nullptr, 0},
        {"pal4gs.bmp", 4, nullptr, 0},         {"pal4rle.bmp", 4, &pal4, 0},
        {"pal8.bmp", 8, &reference, 64},       {"pal8-0.bmp", 8, &pal8, 0},
        {"pal8gs.bmp", 8, nullptr, 0},         {"pal8os2.bmp", 8, &pal8, 0},
        {"pal8rle.bmp", 8, &pal8, 0},          {"pal8topdown.bmp", 8, &pal8, 0},
        {"pal8v4.bmp", 8, &pal8, 0},           {"pal8v5.bmp", 8, &pal8, 0},
        {"rgb16-565.bmp", 16, &reference, 8},  {"rgb16-565pal.bmp", 16, &reference, 8},
        {"rgb16.bmp", 15, &reference, 8},      {"rgb16bfdef.bmp", 15, &reference, 8},
        {"rgb24pal.bmp", 24, &reference, 0},   {"rgb32.bmp", 32, &reference, 0},
        {"rgb32bf.bmp", 32, &reference, 0},    {"rgb32bfdef.bmp", 32, &reference, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const TPicture picture = LoadPictureFile(g + QLatin1String(c.file));
        ASSERT_EQ(picture.Image.size(), reference.size());
        EXPECT_EQ(picture.BitmapDepth, c.depth);
        // None of the good files may gain an alpha channel.
        EXPECT_FALSE(picture.Image.hasAlphaChannel());
        if (c.like) {
            EXPECT_LE(MaxDifference(picture.Image, *c.like), c.tolerance);
        }
    }
}

TEST(Bmp, EveryBitmapOfTheSuitesLoadsQuicklyOrNotAtAll)
{
    const QString shared = SharedTestData();
    if (shared.isEmpty())
        GTEST_SKIP() << "no shared test data";
    int shown = 0;
    // Every file below the bmp folder, in subfolders too, including files meant to be refused.
    for (QDirIterator it(shared + QStringLiteral("bmp"), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        SCOPED_TRACE(file.toStdString());
        QElapsedTimer clock;
        clock.start();
        const TPicture picture = LoadPictureFile(file);
        // Each load, shown or refused, must finish within 1000 ms.
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_TRUE(picture.IsBitmap);
        if (picture.Image.isNull())
            continue;
        ++shown;
        // A shown picture is not shrunk: FullSize is the image's own size, and neither side passes
        // Bmp::MaxSide.
        EXPECT_EQ(picture.FullSize, picture.Image.size());
        EXPECT_LE(picture.Image.width(), Bmp::MaxSide);
        EXPECT_LE(picture.Image.height(), Bmp::MaxSide);
    }
    // At least 101 files must be shown, so the loop cannot pass by refusing everything.
    EXPECT_GT(shown, 100);
}
