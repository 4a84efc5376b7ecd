// WebP files as the picture loader reads them through libwebp: the size the decoder scales to,
// colours and alpha after scaling, animations, cut files, and a decode given up part-way.

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/PictureLoader.h"
#include "platform/Webp.h"
#include "tests/helpers/FileBytes.h"
#include "tests/helpers/QtFormatPictures.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"

namespace {

// `bytes` written to `path`, for the loader to read.
QString Written(const QString& path, const QByteArray& bytes)
{
    WriteFile(path, bytes);
    return path;
}

// `image` as a lossy WebP file (Encoded writes lossless ones).
QByteArray Lossy(const QImage& image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(80);
    return writer.write(image) ? buffer.data() : QByteArray();
}

// Every channel of `actual` within `tolerance` of `expected`: lossy coding shifts plain colours
// a little.
bool Near(QRgb actual, QRgb expected, int tolerance)
{
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance
           && std::abs(qGreen(actual) - qGreen(expected)) <= tolerance
           && std::abs(qBlue(actual) - qBlue(expected)) <= tolerance
           && std::abs(qAlpha(actual) - qAlpha(expected)) <= tolerance;
}

// The centres of the four quadrants of `image`.
std::vector<QRgb> Centres(const QImage& image)
{
    const int w = image.width(), h = image.height();
    return {image.pixel(w / 4, h / 4), image.pixel(3 * w / 4, h / 4), image.pixel(w / 4, 3 * h / 4),
            image.pixel(3 * w / 4, 3 * h / 4)};
}

QByteArray Le(quint32 value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

QByteArray Chunk(const char* type, const QByteArray& data)
{
    QByteArray chunk = QByteArray(type, 4) + Le(quint32(data.size()), 4) + data;
    if (data.size() % 2)
        chunk += '\0';
    return chunk;
}

QByteArray Riff(const QByteArray& body)
{
    return "RIFF" + Le(quint32(body.size() + 4), 4) + "WEBP" + body;
}

// An animation on a `canvas`, one frame per simple WebP file in `frames`, each covering it;
// `alpha`: its header says some frame has alpha.
QByteArray Animation(QSize canvas, const std::vector<QByteArray>& frames, bool alpha)
{
    const char flags = alpha ? 0x12 : 0x02;
    QByteArray body = Chunk("VP8X", QByteArray(1, flags) + QByteArray(3, '\0')
                                        + Le(quint32(canvas.width() - 1), 3)
                                        + Le(quint32(canvas.height() - 1), 3));
    body += Chunk("ANIM", Le(0xFFFFFFFF, 4) + Le(0, 2));
    for (const QByteArray& frame : frames) {
        const QByteArray head = Le(0, 3) + Le(0, 3) + Le(quint32(canvas.width() - 1), 3)
                                + Le(quint32(canvas.height() - 1), 3) + Le(100, 3)
                                + QByteArray(1, '\0');
        body += Chunk("ANMF", head + frame.mid(12));  // the frame's own picture chunk
    }
    return Riff(body);
}

} // namespace

TEST(Webp, PicturesComeScaledWhileDecodedToTwiceTheBoxWithTheirColoursAndDepth)
{
    TestDir dir;
    const QImage wide = Quadrants(2000, 1000);
    const QImage tall = Quadrants(1000, 3000);
    // Half of each quadrant transparent: the scaled picture keeps both halves apart.
    QImage alpha = wide.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); x += 2)
            if ((x / 250) % 2 == 1)
                alpha.setPixel(x, y, qRgba(0, 0, 0, 0)), alpha.setPixel(x + 1, y, qRgba(0, 0, 0, 0));
    const struct
    {
        const char* name;
        QByteArray bytes;
        QSize full;
        int depth;
        int tolerance;  // in each channel
    } cases[] = {
        {"lossless.webp", Encoded(wide, "webp"), {2000, 1000}, 24, 0},
        {"lossy.webp", Lossy(wide), {2000, 1000}, 24, 12},
        {"tall.webp", Lossy(tall), {1000, 3000}, 24, 12},
        {"alpha.webp", Encoded(alpha, "webp"), {2000, 1000}, 32, 0},
        {"lossy-alpha.webp", Lossy(alpha), {2000, 1000}, 32, 12},
    };
    const struct
    {
        int shrink;
        QSize wide;  // the image for a 2000 x 1000 picture
        QSize tall;  // and for a 1000 x 3000 one
    } shrinks[] = {
        {0, {2000, 1000}, {1000, 3000}},
        {128, {256, 128}, {85, 256}},
        {700, {1400, 700}, {466, 1400}},
        // A box beyond the picture: the picture as it is.
        {1600, {2000, 1000}, {1000, 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = Written(dir.Path() + QString::fromLatin1(c.name), c.bytes);
        for (const auto& s : shrinks) {
            SCOPED_TRACE(s.shrink);
            const TPicture picture = LoadPictureFile(path, s.shrink);
            ASSERT_FALSE(picture.Image.isNull());
            EXPECT_EQ(picture.FullSize, c.full);
            EXPECT_EQ(picture.Image.size(), c.full.width() > c.full.height() ? s.wide : s.tall);
            EXPECT_EQ(picture.Depth, c.depth);
            const QImage image = picture.Image.convertToFormat(QImage::Format_ARGB32);
            const std::vector<QRgb> expected{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                             qRgb(255, 255, 255)};
            if (c.depth == 24) {
                const std::vector<QRgb> centres = Centres(image);
                for (size_t i = 0; i < expected.size(); ++i)
                    EXPECT_TRUE(Near(centres[i], expected[i], c.tolerance)) << i;
                continue;
            }
            // The middle of an opaque and of a transparent band of the top left quadrant.
            const auto at = [&image](int x, int y) {
                return image.pixel(x * image.width() / 2000, y * image.height() / 1000);
            };
            EXPECT_TRUE(Near(at(125, 250), qRgb(255, 0, 0), c.tolerance));
            EXPECT_LE(qAlpha(at(375, 250)), c.tolerance);
        }
    }
}

TEST(Webp, AnAnimationGivesItsFirstFrameOnItsCanvas)
{
    TestDir dir;
    const QByteArray first = Encoded(Quadrants(40, 20), "webp");
    const QByteArray second = Encoded(Quadrants(40, 20).mirrored(true, true), "webp");
    ASSERT_FALSE(first.isEmpty());
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        const QString path = Written(dir.Path() + QStringLiteral("anim.webp"),
                                   Animation({40, 20}, {first, second}, alpha));
        for (const int shrink : {0, 8}) {
            SCOPED_TRACE(shrink);
            const TPicture picture = LoadPictureFile(path, shrink);
            ASSERT_FALSE(picture.Image.isNull());
            EXPECT_EQ(picture.FullSize, QSize(40, 20));
            EXPECT_EQ(picture.Depth, alpha ? 32 : 24);
            const std::vector<QRgb> centres = Centres(picture.Image);
            const std::vector<QRgb> expected{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                             qRgb(255, 255, 255)};
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_TRUE(Near(centres[i], expected[i], 0)) << i;
        }
    }
}

TEST(Webp, ACutOrForeignFileGivesNoPicture)
{
    TestDir dir;
    const QImage picture = Quadrants(600, 400);
    const QByteArray lossy = Lossy(picture);
    const QByteArray lossless = Encoded(picture, "webp");
    const QByteArray withExif = WithWebpExif(lossy, ExifWithOrientation(6), picture.size());
    ASSERT_FALSE(lossy.isEmpty());
    ASSERT_FALSE(lossless.isEmpty());
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"lossy-header.webp", lossy.left(30)},
        {"lossy-half.webp", lossy.left(lossy.size() / 2)},
        {"lossy-last-byte.webp", lossy.left(lossy.size() - 1)},
        {"lossless-half.webp", lossless.left(lossless.size() / 2)},
        {"lossless-last-byte.webp", lossless.left(lossless.size() - 1)},
        // The picture whole, the Exif chunk after it cut.
        {"exif-cut.webp", withExif.left(withExif.size() - 4)},
        {"bare-half.webp", lossless.mid(20, lossless.size() / 2)},
        {"avi.webp", QByteArray("RIFF") + lossless.mid(4, 4) + "AVI " + lossless.mid(12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Written(dir.Path() + QString::fromLatin1(c.name), c.bytes);
        for (const int shrink : {0, 48}) {
            const TPicture loaded = LoadPictureFile(path, shrink);
            EXPECT_TRUE(loaded.Image.isNull());
            EXPECT_FALSE(loaded.FullSize.isValid());
        }
    }
    // The whole files load, as a check on the cuts above, and so does a picture's bitstream
    // without the file around it.
    for (const QByteArray& whole : {lossy, lossless, withExif, lossless.mid(20), lossy.mid(20)})
        EXPECT_FALSE(LoadPictureFile(Written(dir.Path() + QStringLiteral("whole.webp"), whole), 48)
                         .Image.isNull());
}

TEST(Webp, ADecodeAsksBeforeEachFurtherPieceAndStopsWhenTold)
{
    // Noise, so that the file spans several of the pieces the decoder is given.
    QImage noise(1200, 900, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xFF000000u);
    const QByteArray webp = Lossy(noise);
    ASSERT_GT(webp.size(), 512 * 1024);
    int asked = 0;
    EXPECT_TRUE(Webp::Decode(webp, {300, 225}, [&] { return ++asked >= 2; }).isNull());
    EXPECT_EQ(asked, 2);
    asked = 0;
    const QImage whole = Webp::Decode(webp, {300, 225}, [&] { return ++asked > 1000; });
    EXPECT_EQ(whole.size(), QSize(300, 225));
    EXPECT_GE(asked, 3);
    // Larger than the picture, or empty: no picture.
    EXPECT_TRUE(Webp::Decode(webp, {1201, 900}).isNull());
    EXPECT_TRUE(Webp::Decode(webp, {0, 0}).isNull());
}
