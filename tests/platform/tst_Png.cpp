// The PNG row reader: every kind of PNG shrunk by block means as Qt's own reader would show it
// shrunk the same way, with the depth the preview names, and files that are cut, damaged,
// interlaced or too slow to read.

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include "platform/PictureLoader.h"
#include "platform/Png.h"
#include "tests/helpers/FileBytes.h"
#include "tests/helpers/QtFormatPictures.h"
#include "tests/helpers/TestPictures.h"
#include "tests/helpers/TestDir.h"

namespace {

struct TKind
{
    const char* name;
    int colourType;
    int bitDepth;
    int paletteSize;   // palette pictures only
    bool transparent;  // a tRNS chunk: palette alphas, or one transparent grey or colour
    int depth;         // what the preview names
};

// A sample of `bits` bits at (x, y, channel) that changes from pixel to pixel, so that a
// block mean taken from the wrong rows, columns or channels shows.
int Sample(int x, int y, int c, int bits)
{
    const int max = (1 << bits) - 1;
    return ((x * 37 + y * 91 + c * 53) ^ (x * y)) & max;
}

void WriteToBytes(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data),
                                                           qsizetype(length));
}

void FlushNothing(png_structp) {}

// `kind` as a PNG of `w` x `h`, written by libpng itself: Qt's writer makes few of the kinds.
QByteArray WritePng(const TKind& kind, int w, int h, bool interlaced = false)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Read again after a longjmp, so kept in memory.
    volatile const int channels = kind.colourType == PNG_COLOR_TYPE_RGB         ? 3
                         : kind.colourType == PNG_COLOR_TYPE_RGBA      ? 4
                         : kind.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
    volatile const int sampleBytes = kind.bitDepth == 16 ? 2 : 1;
    // Samples below 8 bits are packed by libpng from one byte each.
    std::vector<png_byte> row(size_t(w) * channels * sampleBytes);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WriteToBytes, FlushNothing);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), kind.bitDepth, kind.colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int indexBits = kind.colourType == PNG_COLOR_TYPE_PALETTE ? kind.bitDepth : 0;
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(size_t(kind.paletteSize));
        for (int i = 0; i < kind.paletteSize; ++i)
            palette[size_t(i)] = {png_byte(i * 71), png_byte(255 - i * 13), png_byte(i * 29 + 7)};
        png_set_PLTE(png, info, palette.data(), kind.paletteSize);
        if (kind.transparent) {
            std::vector<png_byte> alphas(size_t(std::min(kind.paletteSize, 5)));
            for (size_t i = 0; i < alphas.size(); ++i)
                alphas[i] = png_byte(i * 60);
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        }
    } else if (kind.transparent) {
        // A value the pattern holds, at the file's own bit depth.
        png_color_16 colour{};
        colour.gray = png_uint_16(Sample(1, 0, 0, kind.bitDepth));
        colour.red = png_uint_16(Sample(1, 0, 0, kind.bitDepth));
        colour.green = png_uint_16(Sample(1, 0, 1, kind.bitDepth));
        colour.blue = png_uint_16(Sample(1, 0, 2, kind.bitDepth));
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    if (kind.bitDepth < 8)
        png_set_packing(png);
    if (kind.bitDepth == 16)
        png_set_swap(png);  // our rows are little-endian words
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < channels; ++c) {
                    int value = indexBits ? Sample(x, y, 0, 16) % kind.paletteSize
                                          : Sample(x, y, c, kind.bitDepth);
                    // Alpha of every kind: opaque, clear and between, in patches.
                    if ((channels == 2 || channels == 4) && c == channels - 1)
                        value = ((x / 3 + y / 2) % 3) * ((1 << kind.bitDepth) - 1) / 2;
                    const size_t at = (size_t(x) * channels + c) * sampleBytes;
                    row[at] = png_byte(value);
                    if (sampleBytes == 2)
                        row[at + 1] = png_byte(value >> 8);
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

const TKind Kinds[] = {
    {"grey1", PNG_COLOR_TYPE_GRAY, 1, 0, false, 1},
    {"grey1-transparent", PNG_COLOR_TYPE_GRAY, 1, 0, true, 1},
    {"grey2", PNG_COLOR_TYPE_GRAY, 2, 0, false, 4},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4, 0, false, 4},
    {"grey4-transparent", PNG_COLOR_TYPE_GRAY, 4, 0, true, 4},
    {"grey8", PNG_COLOR_TYPE_GRAY, 8, 0, false, 8},
    {"grey8-transparent", PNG_COLOR_TYPE_GRAY, 8, 0, true, 8},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16, 0, false, 16},
    {"grey16-transparent", PNG_COLOR_TYPE_GRAY, 16, 0, true, 32},
    {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0, false, 32},
    {"grey-alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 0, false, 32},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, 2, false, 1},
    {"palette2", PNG_COLOR_TYPE_PALETTE, 2, 4, false, 4},
    {"palette2-transparent", PNG_COLOR_TYPE_PALETTE, 2, 4, true, 4},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4, 16, false, 4},
    {"palette8-of-3", PNG_COLOR_TYPE_PALETTE, 8, 3, false, 4},
    {"palette8-of-17", PNG_COLOR_TYPE_PALETTE, 8, 17, false, 8},
    {"palette8-transparent", PNG_COLOR_TYPE_PALETTE, 8, 200, true, 8},
    {"palette8-of-256", PNG_COLOR_TYPE_PALETTE, 8, 256, false, 8},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, 0, false, 24},
    {"rgb8-transparent", PNG_COLOR_TYPE_RGB, 8, 0, true, 32},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, 0, false, 32},
    {"rgba8", PNG_COLOR_TYPE_RGBA, 8, 0, false, 32},
    {"rgba16", PNG_COLOR_TYPE_RGBA, 16, 0, false, 32},
};

const TKind& Kind(const char* name)
{
    return *std::find_if(std::begin(Kinds), std::end(Kinds),
                         [name](const TKind& k) { return qstrcmp(k.name, name) == 0; });
}

// `image` as Qt's reader gives it, premultiplied, shrunk by `factor` into blocks of plain
// means (the rows and columns past the last whole block left out).
QImage BlockMeans(const QImage& image, int factor)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(source.width() / factor, source.height() / factor,
               QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            int sum[4] = {};
            for (int dy = 0; dy < factor; ++dy) {
                for (int dx = 0; dx < factor; ++dx) {
                    const QRgb p = reinterpret_cast<const QRgb*>(
                        source.constScanLine(y * factor + dy))[x * factor + dx];
                    sum[0] += qAlpha(p);
                    sum[1] += qRed(p);
                    sum[2] += qGreen(p);
                    sum[3] += qBlue(p);
                }
            }
            const int n = factor * factor;
            reinterpret_cast<QRgb*>(out.scanLine(y))[x] =
                qRgba((sum[1] + n / 2) / n, (sum[2] + n / 2) / n, (sum[3] + n / 2) / n,
                      (sum[0] + n / 2) / n);
        }
    }
    return out;
}

// The largest difference of any channel of any pixel; 256 when the sizes differ.
int LargestDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            largest = std::max({largest, std::abs(qAlpha(p[col]) - qAlpha(q[col])),
                                std::abs(qRed(p[col]) - qRed(q[col])),
                                std::abs(qGreen(p[col]) - qGreen(q[col])),
                                std::abs(qBlue(p[col]) - qBlue(q[col]))});
    }
    return largest;
}

Png::TDecoded DecodePath(const QString& path, int shrinkTo,
                         const std::function<bool()>& giveUp = {})
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Png::Decode(file, shrinkTo, {}, giveUp);
}

// Rounding of premultiplied colours, and 16-bit samples brought to 8 bits, differ by a step.
constexpr int Tolerance = 2;

} // namespace

TEST(Png, EveryKindShrinksAsQtsOwnReadShrunkByBlocksWithItsDepth)
{
    TestDir dir;
    // 203 x 101 for a 16 box: blocks of 6, with rows and columns left over.
    constexpr int W = 203, H = 101, Box = 16, Factor = 6;
    for (const TKind& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        const QString path = dir.Path() + QLatin1String(kind.name) + QStringLiteral(".png");
        WriteFile(path, WritePng(kind, W, H));
        const QImage qt(path);
        ASSERT_FALSE(qt.isNull());
        const TPicture shrunk = LoadPictureFile(path, Box);
        ASSERT_FALSE(shrunk.Image.isNull());
        EXPECT_EQ(shrunk.FullSize, QSize(W, H));
        EXPECT_EQ(shrunk.Image.size(), QSize(W / Factor, H / Factor));
        EXPECT_LE(LargestDifference(shrunk.Image, BlockMeans(qt, Factor)), Tolerance);
        EXPECT_EQ(shrunk.Image.hasAlphaChannel(), qt.hasAlphaChannel());
        EXPECT_EQ(shrunk.Depth, kind.depth);
        // The full-size read, which the preview makes, names the same depth.
        EXPECT_EQ(LoadPictureFile(path).Depth, kind.depth);

        const Png::TDecoded whole = DecodePath(path, 0);
        EXPECT_EQ(whole.Outcome, Png::TOutcome::Decoded);
        EXPECT_LE(LargestDifference(whole.Image, qt), Tolerance);
    }
}

TEST(Png, ShrinksToTheSmallestWholeFactorThatStillCoversTwiceTheBox)
{
    TestDir dir;
    const TKind& rgb = Kind("rgb8");
    const struct
    {
        QSize stored;
        int box;
        QSize shrunk;
    } cases[] = {
        {{2000, 1000}, 128, {285, 142}},  // 7: 256 x 128 still covered
        {{1000, 2000}, 128, {142, 285}},
        {{512, 256}, 128, {256, 128}},    // exactly twice the box: halved
        {{300, 200}, 128, {300, 200}},    // below twice the box: whole
        {{255, 100}, 64, {255, 100}},     // a factor of 1.99 is none
        {{5000, 3}, 16, {1666, 1}},       // a sliver: the factor its short side allows
        {{40, 20}, 0, {40, 20}},          // no box: whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.width() << "x" << c.stored.height() << " box "
                                        << c.box);
        const QString path = dir.Path() + QStringLiteral("p.png");
        WriteFile(path, WritePng(rgb, c.stored.width(), c.stored.height()));
        const Png::TDecoded decoded = DecodePath(path, c.box);
        EXPECT_EQ(decoded.FullSize, c.stored);
        EXPECT_EQ(decoded.Image.size(), c.shrunk);
    }
}

TEST(Png, InterlacedFilesAreLeftToTheWholePictureReader)
{
    TestDir dir;
    for (const TKind& kind : {Kind("rgb8"), Kind("palette8-transparent"), Kind("rgba8")}) {
        SCOPED_TRACE(kind.name);
        const QString path = dir.Path() + QStringLiteral("i.png");
        WriteFile(path, WritePng(kind, 203, 101, true));
        EXPECT_EQ(DecodePath(path, 16).Outcome, Png::TOutcome::Interlaced);
        const TPicture picture = LoadPictureFile(path, 16);
        ASSERT_FALSE(picture.Image.isNull());
        EXPECT_EQ(picture.FullSize, QSize(203, 101));
        EXPECT_EQ(picture.Depth, kind.depth);
        EXPECT_GE(std::max(picture.Image.width(), picture.Image.height()), 32);
    }
}

TEST(Png, CutDamagedAndForgedFilesGiveNoPicture)
{
    TestDir dir;
    const QByteArray good = WritePng(Kind("rgb8"), 300, 200);
    ASSERT_GT(good.size(), 1000);
    const auto flipped = [&good](qsizetype at) {
        QByteArray bytes = good;
        bytes[at] = char(bytes[at] ^ 0x5A);
        return bytes;
    };
    const qsizetype lastIdatCrc = good.size() - 12 - 4;
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"no-end-chunk", good.left(good.size() - 12)},
        {"cut-in-the-checksum", good.left(good.size() - 14)},
        {"cut-in-the-data", good.left(good.size() / 2)},
        {"cut-after-the-header", good.left(33)},
        {"cut-in-the-signature", good.left(5)},
        {"data-damaged", flipped(good.size() / 2)},
        {"checksum-damaged", flipped(lastIdatCrc)},
        {"header-damaged", flipped(20)},
        {"not-a-png", QByteArray(500, 'x')},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.Path() + QLatin1String(c.name) + QStringLiteral(".png");
        WriteFile(path, c.bytes);
        for (const int box : {0, 16}) {
            const TPicture picture = LoadPictureFile(path, box);
            EXPECT_TRUE(picture.Image.isNull()) << box;
            EXPECT_FALSE(picture.FullSize.isValid() && !picture.FullSize.isEmpty()) << box;
        }
    }
}

// Some writers leave out the end chunk's checksum, and other readers pass over it: the
// thumbnail shows such a file as the full-size picture does.
TEST(Png, AFileWithoutItsLastChecksumStillShows)
{
    TestDir dir;
    const QByteArray good = Encoded(Quadrants(300, 8), "png");
    const QString path = dir.Path() + QStringLiteral("ohne-pruefsumme.png");
    WriteFile(path, good.left(good.size() - 4));
    EXPECT_FALSE(LoadPictureFile(path).Image.isNull()) << "full size, through Qt's plugin";
    const TPicture shrunk = LoadPictureFile(path, 16);
    EXPECT_FALSE(shrunk.Image.isNull());
    EXPECT_EQ(shrunk.FullSize, QSize(300, 8));
    EXPECT_LT(shrunk.Image.width(), 300);  // shrunk as it was read
}

TEST(Png, TheLimitsAndTheTimeBudgetStopTheRead)
{
    TestDir dir;
    const QString path = dir.Path() + QStringLiteral("p.png");
    WriteFile(path, WritePng(Kind("rgb8"), 300, 200));
    const struct
    {
        const char* name;
        Png::TLimits limits;
        int askedBeforeGivingUp;  // -1: never gives up
        bool decoded;
    } cases[] = {
        {"within", {300, 60000}, -1, true},
        {"too wide", {299, 1000000}, -1, false},
        {"too many pixels", {1000, 59999}, -1, false},
        {"given up at once", {}, 0, false},
        {"given up part-way", {}, 50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        int asked = 0;
        const Png::TDecoded decoded = Png::Decode(file, 16, c.limits, [&] {
            return c.askedBeforeGivingUp >= 0 && asked++ >= c.askedBeforeGivingUp;
        });
        EXPECT_EQ(decoded.Outcome == Png::TOutcome::Decoded, c.decoded);
        EXPECT_EQ(decoded.Image.isNull(), !c.decoded);
    }
}
