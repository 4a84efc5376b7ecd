// HEIF and AVIF pictures: size, depth and alpha, the turns and mirrors a file asks for, when the
// file's own thumbnail stands in for the picture, and files that are cut, forged or built to
// take time.

#include <QImage>
#include <gtest/gtest.h>

#include "platform/BlockShrink.h"
#include "platform/Heif.h"
#include "platform/Jpeg.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/FileBytes.h"
#include "tests/helpers/HeifFiles.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"

namespace {

// Whether `image` shows the four quadrants turned as `expected` shows them: the centre of
// each quadrant within a lossy coder's reach of the expected colour.
::testing::AssertionResult ShowsQuadrantsAs(const QImage& image, const QImage& expected)
{
    if (image.isNull())
        return ::testing::AssertionFailure() << "no picture";
    for (const double fx : {0.25, 0.75})
        for (const double fy : {0.25, 0.75}) {
            const QRgb got = image.pixel(int(fx * image.width()), int(fy * image.height()));
            const QRgb want =
                expected.pixel(int(fx * expected.width()), int(fy * expected.height()));
            if (std::abs(qRed(got) - qRed(want)) > 40 || std::abs(qGreen(got) - qGreen(want)) > 40
                || std::abs(qBlue(got) - qBlue(want)) > 40)
                return ::testing::AssertionFailure()
                       << "at " << fx << "," << fy << ": " << std::hex << got << " for " << want;
        }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(Heif, SizeDepthAndAlphaOfHeicAndAvif)
{
    const struct
    {
        const char* file;
        QSize size;
        QImage::Format format;
        int depth;
    } cases[] = {
        {"quadrants.heic", {96, 64}, QImage::Format_RGB32, 24},
        {"quadrants.avif", {96, 64}, QImage::Format_RGB32, 24},
        {"alpha.heic", {64, 48}, QImage::Format_ARGB32, 32},
        {"alpha.avif", {64, 48}, QImage::Format_ARGB32, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TPicture picture = LoadHeifPicture(OwnTestData() + "heif/" + c.file, 0, 0);
        ASSERT_FALSE(picture.Image.isNull());
        EXPECT_EQ(picture.FullSize, c.size);
        EXPECT_EQ(picture.Image.size(), c.size);
        EXPECT_EQ(picture.Image.format(), c.format);
        EXPECT_EQ(picture.Depth, c.depth);
        EXPECT_TRUE(ShowsQuadrantsAs(picture.Image, Quadrants(c.size.width(), c.size.height())));
        if (c.depth == 32) {
            // The left quarter is clear, the rest opaque.
            EXPECT_LT(qAlpha(picture.Image.pixel(2, c.size.height() / 2)), 30);
            EXPECT_GT(qAlpha(picture.Image.pixel(c.size.width() - 3, c.size.height() / 2)), 225);
        }
    }
}

TEST(Heif, TheExtensionsReachTheLoader)
{
    TestDir dir;
    const QByteArray heic = HeifFile(QStringLiteral("quadrants.heic"));
    const QByteArray avif = HeifFile(QStringLiteral("quadrants.avif"));
    for (const auto& [name, bytes] : {std::pair{"a.heic", heic}, std::pair{"b.HEIF", heic},
                                      std::pair{"c.avif", avif}, std::pair{"d.AVIF", avif}}) {
        SCOPED_TRACE(name);
        WriteFile(dir.Path() + name, bytes);
        const TPicture picture = LoadPictureFile(dir.Path() + name);
        EXPECT_EQ(picture.FullSize, QSize(96, 64));
        EXPECT_EQ(picture.Depth, 24);
    }
}

// Each turn and mirror the file asks for, of the picture and of its thumbnail alike, against
// the same turn of a JPEG's orientation (the numbering is the same).
TEST(Heif, PictureAndThumbnailAreTurnedAsTheFileSays)
{
    const QImage stored = Quadrants(64, 48);
    const struct
    {
        const char* file;
        int orientation;
    } cases[] = {
        {"orient-2.heic", 2}, {"orient-3.heic", 3}, {"orient-4.heic", 4}, {"orient-5.heic", 5},
        {"orient-6.heic", 6}, {"orient-7.heic", 7}, {"orient-8.heic", 8}, {"orient-6.avif", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QImage expected = Jpeg::Oriented(stored, c.orientation);
        const QString file = OwnTestData() + "heif/" + c.file;
        const TPicture picture = LoadHeifPicture(file, 0, 0);
        EXPECT_EQ(picture.FullSize, expected.size());
        EXPECT_EQ(picture.Image.size(), expected.size());
        EXPECT_TRUE(ShowsQuadrantsAs(picture.Image, expected));
        // The thumbnail (half the size) stands in for a box it fills.
        const TPicture thumbnail = LoadHeifPicture(file, 0, 32);
        EXPECT_EQ(thumbnail.FullSize, expected.size());
        EXPECT_EQ(thumbnail.Image.size(), expected.size() / 2);
        EXPECT_TRUE(ShowsQuadrantsAs(thumbnail.Image, expected));
    }
}

// A thumbnail whose own turn differs from its picture's would show the picture turned
// otherwise: the picture is decoded instead.
TEST(Heif, AThumbnailTurnedOtherwiseThanItsPictureIsNotUsed)
{
    const QImage stored = Quadrants(64, 48);
    for (const int orientation : {3, 6}) {
        SCOPED_TRACE(orientation);
        const QByteArray file = HeifFile(QStringLiteral("orient-%1.heic").arg(orientation));
        // The second turn box is the thumbnail's: its angle set to none.
        const TPicture picture = DecodeHeifPicture(WithBoxZeroed(file, "irot", 1), 0, 16);
        const QImage expected = Jpeg::Oriented(stored, orientation);
        EXPECT_EQ(picture.Image.size(), expected.size());
        EXPECT_TRUE(ShowsQuadrantsAs(picture.Image, expected));
    }
}

// quadrants.* is 96 x 64 with a thumbnail of 48 x 32. Which of the two is decoded tells the
// image's size; the picture's own size stays the primary's.
TEST(Heif, TheFilesThumbnailStandsInOnlyWhenItFillsTheBoxAndHasThePicturesShape)
{
    const QByteArray heic = HeifFile(QStringLiteral("quadrants.heic"));
    const QByteArray avif = HeifFile(QStringLiteral("quadrants.avif"));
    const QSize primary(96, 64);
    const QSize thumb(48, 32);
    const struct
    {
        const char* what;
        QByteArray file;
        int box;
        QSize decoded;
    } cases[] = {
        {"no box asked for", heic, 0, primary},
        {"a box the thumbnail fills", heic, 32, thumb},
        {"a box the thumbnail just fills", heic, 48, thumb},
        {"a box larger than the thumbnail", heic, 49, primary},
        {"AVIF, a box the thumbnail fills", avif, 48, thumb},
        {"AVIF, a box larger than the thumbnail", avif, 64, primary},
        {"a square thumbnail of an oblong picture", HeifFile(QStringLiteral("square-thumb.heic")),
         32, primary},
        // The thumbnail's decoder configuration zeroed: it does not decode.
        {"a broken thumbnail", WithBoxZeroed(heic, "hvcC", 1), 32, primary},
        {"a thumbnail of the picture's shape with more pixels than the limit",
         WithClaimedSize(heic, thumb, {16383, 10922}), 32, primary},
        {"a thumbnail claiming a larger size than it has",
         WithClaimedSize(avif, thumb, {480, 320}), 32, primary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.isEmpty());
        const TPicture picture = DecodeHeifPicture(c.file, 0, c.box);
        EXPECT_EQ(picture.FullSize, primary);
        EXPECT_EQ(picture.Image.size(), c.decoded);
        EXPECT_TRUE(ShowsQuadrantsAs(picture.Image, Quadrants(96, 64)));
    }
}

TEST(Heif, ShrinkingKeepsTwiceTheBoxAndTheFullSize)
{
    const QByteArray heic = HeifFile(QStringLiteral("quadrants.heic"));
    const struct
    {
        int shrinkTo;
        int box;
        QSize decoded;
    } cases[] = {
        {16, 0, {32, 21}},  // the primary, shrunk to cover 32 x 32
        {16, 16, {32, 21}}, // the thumbnail, shrunk as well
        {24, 24, {48, 32}}, // the thumbnail as it is
        {100, 0, {96, 64}}, // never enlarged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shrinkTo);
        const TPicture picture = DecodeHeifPicture(heic, c.shrinkTo, c.box);
        EXPECT_EQ(picture.FullSize, QSize(96, 64));
        EXPECT_EQ(picture.Image.size(), c.decoded);
    }
}

// A picture without alpha is shrunk straight from libheif's buffer; it shows the whole picture
// shrunk, turned as the whole one is, in its colours and channels.
TEST(Heif, AShrunkPictureHasTheColoursOfTheWholePictureShrunk)
{
    const struct
    {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"quadrants.heic", HeifFile(QStringLiteral("quadrants.heic"))},
        {"quadrants.avif", HeifFile(QStringLiteral("quadrants.avif"))},
        {"orient-6.heic", HeifFile(QStringLiteral("orient-6.heic"))},
        {"orient-5.heic", HeifFile(QStringLiteral("orient-5.heic"))},
        {"orient-6.avif", HeifFile(QStringLiteral("orient-6.avif"))},
        {"tile.heic", HeifFile(QStringLiteral("tile.heic"))},
        {"a grid", HeifGrid(3, 2, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage whole = DecodeHeifPicture(c.file, 0, 0).Image;
        ASSERT_FALSE(whole.isNull());
        for (const int shrinkTo : {8, 16, 24}) {
            SCOPED_TRACE(shrinkTo);
            const QImage shrunk = DecodeHeifPicture(c.file, shrinkTo, 0).Image;
            ASSERT_FALSE(shrunk.isNull());
            EXPECT_GE(std::max(shrunk.width(), shrunk.height()), 2 * shrinkTo);
            const QImage expected =
                ShrunkByBlocks(whole, shrinkTo)
                    .scaled(shrunk.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            int worst = 0;
            for (int y = 0; y < shrunk.height(); ++y)
                for (int x = 0; x < shrunk.width(); ++x) {
                    const QRgb a = shrunk.pixel(x, y);
                    const QRgb b = expected.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)),
                                      std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            // Rounding, and pixels beyond RGB clipped before or after the mean.
            EXPECT_LE(worst, 6);
        }
    }
}

TEST(Heif, GridsOfTilesArePutTogether)
{
    const TPicture picture = DecodeHeifPicture(HeifGrid(3, 2, false), 0, 0);
    EXPECT_EQ(picture.FullSize, QSize(192, 128));
    ASSERT_EQ(picture.Image.size(), QSize(192, 128));
    // Each tile shows its quadrants: the last tile's top left is red.
    const QRgb tileRed = picture.Image.pixel(128 + 16, 64 + 16);
    EXPECT_GT(qRed(tileRed), 200);
    EXPECT_LT(qGreen(tileRed), 60);
}

// Files that are cut, that lie about their size, or that are built to keep the decoder busy:
// no picture, nothing allocated beyond the limits, no crash.
TEST(Heif, HostileFilesGiveNoPicture)
{
    const QByteArray heic = HeifFile(QStringLiteral("quadrants.heic"));
    const QByteArray avif = HeifFile(QStringLiteral("quadrants.avif"));
    const QSize primary(96, 64);
    const struct
    {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"empty", {}},
        {"the file type alone", heic.left(24)},
        {"cut inside the structure", heic.left(heic.indexOf("iprp") + 40)},
        {"cut inside the data", heic.left(heic.size() - 200)},
        {"AVIF cut inside the data", avif.left(avif.size() - 60)},
        {"claiming a side beyond the limit", WithClaimedSize(heic, primary, {20000, 64})},
        {"claiming more pixels than the limit", WithClaimedSize(avif, primary, {16384, 16384})},
        {"claiming nothing", WithClaimedSize(heic, primary, {0, 0})},
        {"the decoder configurations zeroed",
         WithBoxZeroed(WithBoxZeroed(heic, "hvcC", 0), "hvcC", 1)},
        {"a thumbnail claiming a side beyond the limit",
         WithClaimedSize(heic, {48, 32}, {48000, 32000})},
        // More items than a real picture has: refused before libheif reads them.
        {"a grid of 1,600 tiles", HeifGrid(40, 40, false)},
        // Every tile the same coded bytes: stopped once far more than the file was read,
        // whether or not the time would have run out.
        {"a grid of 144 tiles of one tile's data", HeifGrid(12, 12, true)},
        {"a grid of 900 tiles of one tile's data", HeifGrid(30, 30, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int box : {0, 32}) {
            const TPicture picture = DecodeHeifPicture(c.file, 64, box);
            EXPECT_TRUE(picture.Image.isNull());
            EXPECT_EQ(picture.Depth, 0);
        }
    }
}

// The thumbnail run asks for its box through LoadThumbnailSource: there the file's own
// thumbnail stands in; the preview's LoadPictureFile always decodes the picture.
TEST(Heif, TheThumbnailRunTakesTheFilesThumbnailAndThePreviewThePicture)
{
    TestDir dir;
    for (const char* name : {"quadrants.heic", "quadrants.avif"}) {
        SCOPED_TRACE(name);
        const QString file = dir.Path() + QLatin1String(name);
        WriteFile(file, HeifFile(QLatin1String(name)));
        const TPicture forThumbnail = LoadThumbnailSource(file, 48);
        EXPECT_EQ(forThumbnail.FullSize, QSize(96, 64));
        EXPECT_EQ(forThumbnail.Image.size(), QSize(48, 32));
        EXPECT_TRUE(ShowsQuadrantsAs(forThumbnail.Image, Quadrants(96, 64)));
        const TPicture forPreview = LoadPictureFile(file, 48);
        EXPECT_EQ(forPreview.Image.size(), QSize(96, 64));
        // A box the thumbnail does not fill: the picture, as the preview gets it.
        EXPECT_EQ(LoadThumbnailSource(file, 64).Image.size(), QSize(96, 64));
    }
}
