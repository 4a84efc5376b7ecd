// The thumbnail a camera stores in a JPEG's Exif block: when it stands in for the photo, when
// the photo is decoded after all, and blocks that are damaged or lie.

#include <gtest/gtest.h>

#include <array>

#include "platform/ExifThumbnail.h"
#include "platform/Jpeg.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/ExifBlock.h"
#include "tests/helpers/FileBytes.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"

using Exif::TThumbnailOutcome;

namespace {

constexpr int Box = 128;

// The photo shows red, green / blue, white; its thumbnail the opposite colours, so that every
// result tells which of the two it came from, and how it was turned.
QImage ThumbnailPicture(int w, int h)
{
    QImage image = Quadrants(w, h);
    image.invertPixels();
    return image;
}

const QByteArray& Photo()
{
    static const QByteArray photo = Jpeg::Encode(Quadrants(640, 480));
    return photo;
}

QByteArray Thumbnail(int w = 160, int h = 120)
{
    return Jpeg::Encode(ThumbnailPicture(w, h));
}

QByteArray CameraFile(const TExifBlock& block, const QByteArray& photo = Photo())
{
    return WithExifBlock(photo, ExifTiff(block));
}

// The colours at the middle of the four quadrants, top left to bottom right.
using TCorners = std::array<QRgb, 4>;

TCorners CornersOf(const QImage& image)
{
    const int w = image.width(), h = image.height();
    return {image.pixel(w / 4, h / 4), image.pixel(3 * w / 4, h / 4),
            image.pixel(w / 4, 3 * h / 4), image.pixel(3 * w / 4, 3 * h / 4)};
}

::testing::AssertionResult Shows(const QImage& image, const TCorners& expected)
{
    if (image.isNull())
        return ::testing::AssertionFailure() << "no image";
    const TCorners got = CornersOf(image);
    for (size_t i = 0; i < got.size(); ++i) {
        const QRgb a = got[i], b = expected[i];
        if (qAbs(qRed(a) - qRed(b)) > 40 || qAbs(qGreen(a) - qGreen(b)) > 40
            || qAbs(qBlue(a) - qBlue(b)) > 40)
            return ::testing::AssertionFailure()
                   << "quadrant " << i << " is " << std::hex << a << ", not " << b;
    }
    return ::testing::AssertionSuccess();
}

const TCorners PhotoUpright{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                            qRgb(255, 255, 255)};
const TCorners PhotoTurned6{qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(255, 255, 255),
                            qRgb(0, 255, 0)};
const TCorners ThumbnailUpright{qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(255, 255, 0),
                                qRgb(0, 0, 0)};
// Turned a quarter clockwise (6) and anticlockwise (8).
const TCorners ThumbnailTurned6{qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(0, 0, 0),
                                qRgb(255, 0, 255)};
const TCorners ThumbnailTurned8{qRgb(255, 0, 255), qRgb(0, 0, 0), qRgb(0, 255, 255),
                                qRgb(255, 255, 0)};

QByteArray Damaged(QByteArray jpeg)
{
    // Bytes in the middle of the entropy-coded data: the decoder meets a marker that is none.
    for (qsizetype i = jpeg.size() / 2; i < jpeg.size() / 2 + 16; ++i)
        jpeg[i] = char(0xFF);
    return jpeg;
}

} // namespace

TEST(ExifThumbnail, StandsInForThePhotoOnlyWhenSoundSameShapedLargeEnoughAndUnedited)
{
    TExifBlock camera;
    camera.Software = "Ver.1.02";
    camera.DateTime = "2024:05:07 09:33:04";
    camera.DateTimeOriginal = "2024:05:07 09:33:04";
    camera.Thumbnail = Thumbnail();

    const auto with = [&camera](auto change) {
        TExifBlock b = camera;
        change(b);
        return b;
    };
    const QByteArray thumbnail = Thumbnail();
    struct Case
    {
        const char* Name;
        TExifBlock Block;
        TThumbnailOutcome Expected;
    };
    const Case cases[] = {
        {"a camera's photo", camera, TThumbnailOutcome::Used},
        {"big-endian block", with([](TExifBlock& b) { b.Little = false; }),
         TThumbnailOutcome::Used},
        {"no compression tag", with([](TExifBlock& b) { b.Compression = 0; }),
         TThumbnailOutcome::Used},
        {"no times, no software", with([](TExifBlock& b) {
             b.Software.clear();
             b.DateTime.clear();
             b.DateTimeOriginal.clear();
         }),
         TThumbnailOutcome::Used},
        // (a) it decodes cleanly
        {"damaged thumbnail", with([&](TExifBlock& b) { b.Thumbnail = Damaged(thumbnail); }),
         TThumbnailOutcome::NotClean},
        {"thumbnail cut short",
         with([&](TExifBlock& b) { b.Thumbnail = thumbnail.left(thumbnail.size() / 2); }),
         TThumbnailOutcome::NotClean},
        {"no JPEG at all", with([](TExifBlock& b) { b.Thumbnail = QByteArray(3000, 'x'); }),
         TThumbnailOutcome::NotClean},
        {"uncompressed thumbnail", with([](TExifBlock& b) { b.Compression = 1; }),
         TThumbnailOutcome::NoThumbnail},
        // (b) the photo's shape within a pixel
        {"a pixel taller", with([](TExifBlock& b) { b.Thumbnail = Thumbnail(160, 121); }),
         TThumbnailOutcome::Used},
        {"a pixel narrower", with([](TExifBlock& b) { b.Thumbnail = Thumbnail(159, 120); }),
         TThumbnailOutcome::Used},
        {"two pixels taller", with([](TExifBlock& b) { b.Thumbnail = Thumbnail(160, 122); }),
         TThumbnailOutcome::OtherShape},
        {"16:9", with([](TExifBlock& b) { b.Thumbnail = Thumbnail(160, 90); }),
         TThumbnailOutcome::OtherShape},
        {"upright", with([](TExifBlock& b) { b.Thumbnail = Thumbnail(120, 160); }),
         TThumbnailOutcome::OtherShape},
        // (c) its longer side reaches the box
        {"exactly the box", with([](TExifBlock& b) { b.Thumbnail = Thumbnail(Box, 96); }),
         TThumbnailOutcome::Used},
        {"a pixel short of the box",
         with([](TExifBlock& b) { b.Thumbnail = Thumbnail(Box - 1, 95); }),
         TThumbnailOutcome::TooSmall},
        // (d) nothing says the photo changed after the thumbnail was made
        {"an editor's name", with([](TExifBlock& b) { b.Software = "GIMP 2.10.34"; }),
         TThumbnailOutcome::EditedAfter},
        {"an editor's name in capitals",
         with([](TExifBlock& b) { b.Software = "Adobe PHOTOSHOP CC 2019 (Windows)"; }),
         TThumbnailOutcome::EditedAfter},
        {"changed a second after it was taken",
         with([](TExifBlock& b) { b.DateTime = "2024:05:07 09:33:05"; }),
         TThumbnailOutcome::EditedAfter},
        {"changed a year later", with([](TExifBlock& b) { b.DateTime = "2025:01:01 00:00:00"; }),
         TThumbnailOutcome::EditedAfter},
        {"change time before the time taken",
         with([](TExifBlock& b) { b.DateTime = "2024:05:07 09:33:03"; }),
         TThumbnailOutcome::Used},
        {"blank change time", with([](TExifBlock& b) { b.DateTime = "    :  :     :  :  "; }),
         TThumbnailOutcome::Used},
        {"zero time taken",
         with([](TExifBlock& b) { b.DateTimeOriginal = "0000:00:00 00:00:00"; }),
         TThumbnailOutcome::Used},
        {"change time without a time taken",
         with([](TExifBlock& b) {
             b.DateTime = "2030:01:01 00:00:00";
             b.DateTimeOriginal.clear();
         }),
         TThumbnailOutcome::Used},
        // where its bytes lie
        {"offset past the block", with([](TExifBlock& b) { b.ThumbnailOffset = 60000; }),
         TThumbnailOutcome::OutsideBlock},
        {"offset at 2^32-1", with([](TExifBlock& b) { b.ThumbnailOffset = 0xFFFFFFFFu; }),
         TThumbnailOutcome::OutsideBlock},
        {"length past the block",
         with([&](TExifBlock& b) { b.ThumbnailLength = quint32(thumbnail.size() + 1); }),
         TThumbnailOutcome::OutsideBlock},
        {"length 2^32-1", with([](TExifBlock& b) { b.ThumbnailLength = 0xFFFFFFFFu; }),
         TThumbnailOutcome::OutsideBlock},
        {"length 0", with([](TExifBlock& b) { b.ThumbnailLength = 0; }),
         TThumbnailOutcome::NoThumbnail},
        {"offset into the header", with([](TExifBlock& b) { b.ThumbnailOffset = 0; }),
         TThumbnailOutcome::NotClean},
        {"no thumbnail", with([](TExifBlock& b) { b.Thumbnail.clear(); }),
         TThumbnailOutcome::NoThumbnail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Exif::TThumbnail got = Exif::ReadThumbnail(CameraFile(c.Block), Box);
        EXPECT_EQ(got.Outcome, c.Expected);
        EXPECT_EQ(got.FullSize, QSize(640, 480)) << "always the photo's own size";
        EXPECT_EQ(got.Image.isNull(), c.Expected != TThumbnailOutcome::Used);
        if (c.Expected == TThumbnailOutcome::Used) {
            EXPECT_TRUE(Shows(got.Image, ThumbnailUpright));
            EXPECT_LE(std::max(got.Image.width(), got.Image.height()), 160);
        }
    }

    // A photo without an Exif block, and bytes that are no photo.
    EXPECT_EQ(Exif::ReadThumbnail(Photo(), Box).Outcome, TThumbnailOutcome::NoThumbnail);
    EXPECT_EQ(Exif::ReadThumbnail(camera.Thumbnail.left(2), Box).Outcome,
              TThumbnailOutcome::NoHeader);
}

TEST(ExifThumbnail, IsTurnedAsThePhotoIs)
{
    // Stored sideways: the photo and its thumbnail are both 4 : 3 as stored.
    struct Case
    {
        int Orientation;
        QSize Shown;
        TCorners Expected;
    };
    const Case cases[] = {
        {1, {160, 120}, ThumbnailUpright},
        {6, {120, 160}, ThumbnailTurned6},
        {8, {120, 160}, ThumbnailTurned8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Orientation);
        TExifBlock block;
        block.Orientation = c.Orientation;
        block.Thumbnail = Thumbnail();
        const QByteArray file = CameraFile(block);
        const Exif::TThumbnail got = Exif::ReadThumbnail(file, Box);
        ASSERT_EQ(got.Outcome, TThumbnailOutcome::Used);
        EXPECT_EQ(got.Image.size(), c.Shown);
        EXPECT_TRUE(Shows(got.Image, c.Expected));
        // The photo's size as the header reader gives it: turned the same way.
        EXPECT_EQ(got.FullSize, Jpeg::ReadSize(file));

        // A thumbnail made upright for a photo stored sideways has the wrong shape.
        block.Thumbnail = Thumbnail(120, 160);
        EXPECT_EQ(Exif::ReadThumbnail(CameraFile(block), Box).Outcome,
                  TThumbnailOutcome::OtherShape);
    }
}

TEST(ExifThumbnail, TheBytesMustLieInsideTheExifSegmentEvenWhereTheFileGoesOn)
{
    // The offset points past the block into the photo's own data, which is a JPEG of the
    // right shape: a reader that checked against the file instead of the segment takes it.
    TExifBlock block;
    block.Thumbnail = Thumbnail();
    const QByteArray honest = CameraFile(block);
    const QByteArray tiff = ExifTiff(block);
    const QByteArray tail = Jpeg::Encode(ThumbnailPicture(160, 120));
    block.ThumbnailOffset = quint32(tiff.size() + 2);  // beyond the segment's end
    block.ThumbnailLength = quint32(tail.size());
    const QByteArray lying = WithExifBlock(Photo(), ExifTiff(block)) + tail;
    ASSERT_EQ(Exif::ReadThumbnail(honest, Box).Outcome, TThumbnailOutcome::Used);
    EXPECT_EQ(Exif::ReadThumbnail(lying, Box).Outcome, TThumbnailOutcome::OutsideBlock);
}

TEST(ExifThumbnail, AFileIsReadOnlyAsFarAsNeededAndPastLongBlocksBeforeTheHeader)
{
    TestDir dir;
    ASSERT_TRUE(dir.Valid());
    TExifBlock block;
    block.Thumbnail = Thumbnail();
    const QByteArray file = CameraFile(block);
    // Colour-profile segments of 60 KB each push the frame header past the first read.
    QByteArray profiles;
    for (int i = 0; i < 4; ++i)
        profiles += QByteArray("\xFF\xE2\xEA\x62", 4) + QByteArray(60000, char('a' + i));
    const qsizetype exifEnd = 4 + ((uchar(file[4]) << 8) | uchar(file[5]));
    const QByteArray pushed = file.left(exifEnd) + profiles + file.mid(exifEnd);
    ASSERT_GT(pushed.size(), 200000);
    ASSERT_EQ(Jpeg::ReadSize(pushed), QSize(640, 480));

    struct Case
    {
        const char* Name;
        QByteArray Bytes;
        TThumbnailOutcome Expected;
    };
    const Case cases[] = {
        {"camera.jpg", file, TThumbnailOutcome::Used},
        {"profiles.jpg", pushed, TThumbnailOutcome::Used},
        // A file cut after its Exif block: no header, so the photo path decides.
        {"cut.jpg", file.left(exifEnd), TThumbnailOutcome::NoHeader},
        {"empty.jpg", {}, TThumbnailOutcome::NoHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.Path() + QLatin1String(c.Name);
        WriteFile(path, c.Bytes);
        const Exif::TThumbnail got = Exif::ReadThumbnailFile(path, Box);
        EXPECT_EQ(got.Outcome, c.Expected);
        EXPECT_EQ(got.Image.isNull(), c.Expected != TThumbnailOutcome::Used);
    }
    EXPECT_EQ(Exif::ReadThumbnailFile(dir.Path() + QStringLiteral("missing.jpg"), Box).Outcome,
              TThumbnailOutcome::NoHeader);
}

TEST(ExifThumbnail, RealCameraFiles)
{
    const QString data = SharedTestData();
    if (data.isEmpty())
        GTEST_SKIP() << "no shared test data";
    struct Case
    {
        const char* Path;
        TThumbnailOutcome Expected;
        QSize Size;
    };
    const Case cases[] = {
        // A phone's photo with a thumbnail of its exact shape (the photo itself is cut short),
        // 189 x 336 shrunk on load by 7/8: still twice the box.
        {"jpeg/pillow/ultrahdr.jpg", TThumbnailOutcome::Used, {166, 294}},
        // A camera's 3 : 2 photo with a 4 : 3 thumbnail.
        {"jpeg/gdk-pixbuf/bug143608-comment.jpg", TThumbnailOutcome::OtherShape, {}},
        // A phone's thumbnail a few pixels off the photo's shape.
        {"jpeg/gdk-pixbuf/issue70.jpg", TThumbnailOutcome::OtherShape, {}},
        // Saved by an editor that kept a thumbnail of the photo's shape.
        {"jpeg/pillow/flower2.jpg", TThumbnailOutcome::EditedAfter, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        const QString path = data + QLatin1String(c.Path);
        const Exif::TThumbnail got = Exif::ReadThumbnailFile(path, Box);
        EXPECT_EQ(got.Outcome, c.Expected);
        EXPECT_EQ(got.Image.size(), c.Size.isValid() ? c.Size : QSize(0, 0));
        QSize full;
        Jpeg::DecodeFile(path, 2 * Box, &full);
        EXPECT_EQ(got.FullSize, full);
    }
}

TEST(LoadThumbnailSource, TakesTheEmbeddedThumbnailOrLoadsThePictureAsBefore)
{
    TestDir dir;
    ASSERT_TRUE(dir.Valid());
    TExifBlock camera;
    camera.Thumbnail = Thumbnail();
    TExifBlock edited = camera;
    edited.Software = "darktable 4.6.1";
    TExifBlock lying = camera;
    lying.ThumbnailOffset = 0x7FFFFFF0u;
    TExifBlock sideways = camera;
    sideways.Orientation = 6;

    struct Case
    {
        const char* Name;
        QByteArray Bytes;
        QSize Size;       // of the image handed out
        QSize FullSize;
        TCorners Shows;
        TCorners Whole;   // what loading the picture itself shows
    };
    const Case cases[] = {
        {"camera.jpg", CameraFile(camera), {160, 120}, {640, 480}, ThumbnailUpright, PhotoUpright},
        {"CAMERA.JPEG", CameraFile(camera), {160, 120}, {640, 480}, ThumbnailUpright,
         PhotoUpright},
        {"sideways.jpg", CameraFile(sideways), {120, 160}, {480, 640}, ThumbnailTurned6,
         PhotoTurned6},
        // The photo itself, shrunk on load as for any thumbnail: 1/2 still covers 256.
        {"edited.jpg", CameraFile(edited), {320, 240}, {640, 480}, PhotoUpright, PhotoUpright},
        {"lying.jpg", CameraFile(lying), {320, 240}, {640, 480}, PhotoUpright, PhotoUpright},
        {"plain.jpg", Photo(), {320, 240}, {640, 480}, PhotoUpright, PhotoUpright},
        // Only JPEG files are looked into.
        {"camera.bmp", CameraFile(camera), {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.Path() + QLatin1String(c.Name);
        WriteFile(path, c.Bytes);
        const TPicture picture = LoadThumbnailSource(path, Box);
        EXPECT_EQ(picture.Image.isNull(), !c.Size.isValid());
        if (c.Size.isValid()) {
            EXPECT_EQ(picture.Image.size(), c.Size);
        }
        EXPECT_EQ(picture.FullSize, c.FullSize);
        if (c.Size.isValid()) {
            EXPECT_TRUE(Shows(picture.Image, c.Shows));
        }
        // Loading the picture itself still gives the photo, never its thumbnail.
        const TPicture whole = LoadPictureFile(path);
        EXPECT_EQ(whole.FullSize, c.FullSize);
        if (c.Size.isValid()) {
            EXPECT_TRUE(Shows(whole.Image, c.Whole));
        }
    }
}
