// JPEG decoding and encoding: round trips, DCT-scaled sizes, the colour models a camera or a
// print shop produces, and data that is damaged or lies about its size.

#include <QBuffer>
#include <QColor>
#include <QDirIterator>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>
#include <thread>

#include "platform/Jpeg.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"

namespace {

// High-detail content, so the entropy-coded data is long enough to cut and damage.
QImage Noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(42);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
    }
    return image;
}

bool Near(QRgb a, QRgb b, int tolerance = 24)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
           && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

::testing::AssertionResult QuadrantsMatch(const QImage& image)
{
    if (image.isNull())
        return ::testing::AssertionFailure() << "null image";
    const int w = image.width(), h = image.height();
    const struct { int x, y; QRgb colour; } probes[] = {
        {w / 4, h / 4, qRgb(255, 0, 0)},
        {3 * w / 4, h / 4, qRgb(0, 255, 0)},
        {w / 4, 3 * h / 4, qRgb(0, 0, 255)},
        {3 * w / 4, 3 * h / 4, qRgb(255, 255, 255)},
    };
    for (const auto& probe : probes) {
        const QRgb got = image.pixel(probe.x, probe.y);
        if (!Near(got, probe.colour))
            return ::testing::AssertionFailure()
                   << "pixel " << probe.x << "," << probe.y << " is "
                   << QColor(got).name().toStdString() << ", expected "
                   << QColor(probe.colour).name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

struct TjDestroy
{
    void operator()(void* h) const { tjDestroy(h); }
};
struct TjFree
{
    void operator()(unsigned char* p) const { tjFree(p); }
};

// The same picture re-coded losslessly as a progressive JPEG.
QByteArray MakeProgressive(const QByteArray& baseline)
{
    std::unique_ptr<void, TjDestroy> handle(tjInitTransform());
    tjtransform xform{};
    xform.op = TJXOP_NONE;
    xform.options = TJXOPT_PROGRESSIVE;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjTransform(handle.get(), reinterpret_cast<const uchar*>(baseline.constData()),
                               static_cast<unsigned long>(baseline.size()), 1, &out, &outSize,
                               &xform, 0);
    std::unique_ptr<unsigned char, TjFree> owned(out);
    if (rc != 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
}

// A JPEG made straight from packed pixels of the given TurboJPEG format and subsampling.
QByteArray Compress(const QByteArray& pixels, int w, int h, int pixelFormat, int subsamp)
{
    std::unique_ptr<void, TjDestroy> handle(tjInitCompress());
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjCompress2(handle.get(), reinterpret_cast<const uchar*>(pixels.constData()),
                               w, 0, h, pixelFormat, &out, &outSize, subsamp, 90, 0);
    std::unique_ptr<unsigned char, TjFree> owned(out);
    if (rc != 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
}

// Rewrites the size in the frame header (SOF0 or SOF2).
QByteArray WithClaimedSize(QByteArray jpeg, int w, int h)
{
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const uchar m = uchar(jpeg[i + 1]);
        if (uchar(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = char(h >> 8);
            jpeg[i + 6] = char(h & 0xFF);
            jpeg[i + 7] = char(w >> 8);
            jpeg[i + 8] = char(w & 0xFF);
            return jpeg;
        }
    }
    return {};
}

// `jpeg` without its segments of type `marker` before the first scan (0xDB quantisation
// tables, 0xC4 Huffman tables): an abbreviated stream that relies on tables given earlier.
QByteArray WithoutSegments(const QByteArray& jpeg, uchar marker)
{
    QByteArray out = jpeg.left(2);
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF && uchar(jpeg[pos + 1]) != 0xDA) {
        const int length = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
        if (uchar(jpeg[pos + 1]) != marker)
            out += jpeg.mid(pos, 2 + length);
        pos += 2 + length;
    }
    return out + jpeg.mid(pos);
}

// A baseline JPEG with Huffman codes fitted to its own data and tables of another quality:
// tables of both kinds that differ from the standard ones.
QByteArray WithOwnTables(const QImage& image, int quality)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);
    return writer.write(image) ? buffer.data() : QByteArray();
}

// What `work` gives on a thread of its own, where no earlier decode can have left anything.
template <typename Work>
auto OnFreshThread(Work work)
{
    decltype(work()) result{};
    std::thread([&] { result = work(); }).join();
    return result;
}

bool WithinLimits(const QImage& image)
{
    return image.width() <= Jpeg::MaxDecodedSide && image.height() <= Jpeg::MaxDecodedSide
           && qint64(image.width()) * image.height() <= Jpeg::MaxDecodedPixels;
}

} // namespace

TEST(Jpeg, RoundTripKeepsSizeAndColours)
{
    const QImage source = Quadrants(64, 48);
    const QByteArray bytes = Jpeg::Encode(source);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(Jpeg::ReadSize(bytes), QSize(64, 48));

    QSize full;
    const QImage decoded = Jpeg::Decode(bytes, 0, &full);
    EXPECT_EQ(full, QSize(64, 48));
    EXPECT_EQ(decoded.size(), QSize(64, 48));
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    EXPECT_TRUE(QuadrantsMatch(decoded));

    // An independent decoder sees the same colours: our bytes are a plain colour JPEG.
    EXPECT_TRUE(QuadrantsMatch(QImage::fromData(bytes, "JPG")));
}

TEST(Jpeg, EncodesEveryImageFormatAsColourAndNothingForAnEmptyImage)
{
    EXPECT_TRUE(Jpeg::Encode(QImage()).isEmpty());

    const QImage argb = Quadrants(32, 32).convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(QuadrantsMatch(Jpeg::Decode(Jpeg::Encode(argb))));

    QImage grey(20, 10, QImage::Format_Grayscale8);
    grey.fill(200);
    const QByteArray greyBytes = Jpeg::Encode(grey);
    ASSERT_FALSE(greyBytes.isEmpty());
    const QImage back = Jpeg::Decode(greyBytes);
    ASSERT_EQ(back.size(), QSize(20, 10));
    EXPECT_TRUE(Near(back.pixel(10, 5), qRgb(200, 200, 200), 4));

    // Quality changes the size of detailed content.
    const QImage noise = Noise(64, 64);
    EXPECT_LT(Jpeg::Encode(noise, 30).size(), Jpeg::Encode(noise, 90).size());
}

TEST(Jpeg, ScaledDecodeStopsAtTheSmallestScaleStillCoveringTheBox)
{
    struct Case
    {
        int w, h, minSide;
        QSize expected;
    };
    // Scales are n/8. The longer side must stay at least minSide; a picture that already
    // fits is never shrunk.
    const Case cases[] = {
        {1000, 750, 0, {1000, 750}},
        {1000, 750, 256, {375, 282}},   // 1/4 gives 250 < 256, so 3/8
        {750, 1000, 256, {282, 375}},
        {1000, 750, 100, {125, 94}},    // 1/8 is enough
        {1000, 750, 1000, {1000, 750}},
        {1000, 750, 2000, {1000, 750}}, // never enlarged
        {100, 80, 256, {100, 80}},
        {1, 2000, 256, {1, 500}},       // 1/8 gives 250
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " minSide " << c.minSide);
        const QByteArray bytes = Jpeg::Encode(Quadrants(c.w, c.h));
        ASSERT_FALSE(bytes.isEmpty());
        QSize full;
        const QImage image = Jpeg::Decode(bytes, c.minSide, &full);
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_EQ(full, QSize(c.w, c.h)) << "the full size is the header's, not the decoded one";
        if (c.w >= 8 && c.h >= 8) {
            EXPECT_TRUE(QuadrantsMatch(image));
        }
    }
}

TEST(Jpeg, DecodesProgressiveGreyscaleAndCmyk)
{
    const QByteArray baseline = Jpeg::Encode(Quadrants(200, 160));
    const QByteArray progressive = MakeProgressive(baseline);
    ASSERT_FALSE(progressive.isEmpty());
    ASSERT_NE(progressive, baseline);
    EXPECT_EQ(Jpeg::ReadSize(progressive), QSize(200, 160));
    EXPECT_TRUE(QuadrantsMatch(Jpeg::Decode(progressive)));
    const QImage scaled = Jpeg::Decode(progressive, 50);
    EXPECT_EQ(scaled.size(), QSize(50, 40));
    EXPECT_TRUE(QuadrantsMatch(scaled));

    // A one-component picture comes out as RGB.
    QByteArray greyPixels(40 * 30, char(90));
    const QByteArray grey = Compress(greyPixels, 40, 30, TJPF_GRAY, TJSAMP_GRAY);
    ASSERT_FALSE(grey.isEmpty());
    const QImage greyImage = Jpeg::Decode(grey);
    ASSERT_EQ(greyImage.size(), QSize(40, 30));
    EXPECT_TRUE(Near(greyImage.pixel(20, 15), qRgb(90, 90, 90), 4));

    // CMYK as print software writes it (Adobe marker, inverted samples: 255 = no ink).
    // Full magenta ink, nothing else: the picture is magenta, as other decoders show it.
    QByteArray cmykPixels;
    for (int i = 0; i < 48 * 32; ++i)
        cmykPixels.append("\xFF\x00\xFF\xFF", 4);
    const QByteArray cmyk = Compress(cmykPixels, 48, 32, TJPF_CMYK, TJSAMP_444);
    ASSERT_FALSE(cmyk.isEmpty());
    const QImage cmykImage = Jpeg::Decode(cmyk);
    ASSERT_EQ(cmykImage.size(), QSize(48, 32));
    EXPECT_TRUE(Near(cmykImage.pixel(24, 16), qRgb(255, 0, 255)))
        << QColor(cmykImage.pixel(24, 16)).name().toStdString();
    const QImage qtView = QImage::fromData(cmyk, "JPG");
    if (!qtView.isNull()) {
        EXPECT_TRUE(Near(cmykImage.pixel(24, 16), qtView.pixel(24, 16)));
    }
    EXPECT_EQ(Jpeg::Decode(cmyk, 16).size(), QSize(18, 12));
}

TEST(Jpeg, DamagedDataGivesThePictureOrNothingButNeverACrash)
{
    const QByteArray good = Jpeg::Encode(Noise(256, 256));
    ASSERT_GT(good.size(), 4000);

    // Cut in the middle of the scan: the decoder warns and fills the rest; we keep it.
    const QByteArray truncated = good.left(good.size() / 2);
    const QImage partial = Jpeg::Decode(truncated);
    EXPECT_EQ(partial.size(), QSize(256, 256));
    EXPECT_FALSE(Jpeg::LastError().isEmpty());
    EXPECT_EQ(Jpeg::Decode(truncated, 64).size(), QSize(64, 64));

    // Cut inside the headers: nothing to show.
    for (int cut : {0, 1, 2, 20, 100}) {
        SCOPED_TRACE(cut);
        EXPECT_TRUE(Jpeg::Decode(good.left(cut)).isNull());
        EXPECT_FALSE(Jpeg::ReadSize(good.left(cut)).isValid());
    }

    // Scribbled-over scan data and plain garbage.
    QByteArray scribbled = good;
    QRandomGenerator rng(7);
    for (qsizetype i = good.size() / 3; i < good.size() * 2 / 3; i += 37)
        scribbled[i] = char(rng.generate());
    const QImage s = Jpeg::Decode(scribbled);
    EXPECT_TRUE(s.isNull() || s.size() == QSize(256, 256));

    QByteArray garbage(5000, '\0');
    for (auto& ch : garbage)
        ch = char(rng.generate());
    EXPECT_TRUE(Jpeg::Decode(garbage).isNull());
    EXPECT_TRUE(Jpeg::Decode(QByteArray("\xFF\xD8\xFF\xD9", 4)).isNull());
    EXPECT_TRUE(Jpeg::Decode(QByteArray()).isNull());

    // A frame header with zero components or a zero width.
    QByteArray noWidth = WithClaimedSize(good, 0, 256);
    ASSERT_FALSE(noWidth.isEmpty());
    EXPECT_TRUE(Jpeg::Decode(noWidth).isNull());

    // A progressive stream cut short still shows what its first scans hold.
    const QByteArray progressive = MakeProgressive(good);
    const QImage progressivePart = Jpeg::Decode(progressive.left(progressive.size() / 2));
    EXPECT_TRUE(progressivePart.isNull() || progressivePart.size() == QSize(256, 256));
}

TEST(Jpeg, AFatalErrorAfterAWarningGivesNoPicture)
{
    // Two stray bytes before the scan header (a warning), then a scan naming a component the
    // frame does not have (fatal): the decoder stops before writing a single row.
    const QByteArray good = Jpeg::Encode(Quadrants(64, 48));
    const qsizetype sos = good.indexOf("\xFF\xDA");
    ASSERT_GT(sos, 0);
    QByteArray bad = good.left(sos) + QByteArray("\x01\x02", 2) + good.mid(sos);
    bad[sos + 2 + 5] = char(9);  // the first component id of the scan
    EXPECT_TRUE(Jpeg::Decode(bad).isNull());
    EXPECT_TRUE(Jpeg::LastError().contains(QStringLiteral("failed")))
        << Jpeg::LastError().toStdString();

    // The warning alone still gives the whole picture.
    const QByteArray warned = good.left(sos) + QByteArray("\x01\x02", 2) + good.mid(sos);
    EXPECT_TRUE(QuadrantsMatch(Jpeg::Decode(warned)));
    EXPECT_TRUE(Jpeg::LastError().contains(QStringLiteral("warning")))
        << Jpeg::LastError().toStdString();
}

TEST(Jpeg, AHeaderClaimingAnAbsurdSizeNeverGetsThatMemory)
{
    const QByteArray small = Jpeg::Encode(Quadrants(64, 64));
    const QByteArray huge = WithClaimedSize(small, 30000, 30000);
    ASSERT_FALSE(huge.isEmpty());
    EXPECT_EQ(Jpeg::ReadSize(huge), QSize(30000, 30000));

    for (int minSide : {0, 256}) {
        SCOPED_TRACE(minSide);
        QSize full;
        const QImage image = Jpeg::Decode(huge, minSide, &full);
        EXPECT_TRUE(image.isNull() || WithinLimits(image))
            << image.width() << "x" << image.height();
        EXPECT_TRUE(image.isNull() || full == QSize(30000, 30000));
    }
    // A kilobyte of data cannot fill that claim: the decode stops where the data ends.
    EXPECT_TRUE(Jpeg::Decode(huge, 256).isNull());

    // A header that claims more than the limits but whose data is plausible: scaled below
    // them. (Flat grey compresses to a few bits a block, so this stays small to make.)
    QImage wide(17000, 16, QImage::Format_RGB32);
    wide.fill(Qt::gray);
    const QByteArray wideBytes = Jpeg::Encode(wide);
    const QImage wideImage = Jpeg::Decode(wideBytes);
    EXPECT_EQ(wideImage.size(), QSize(14875, 14)) << "7/8 is the largest scale under 16384";
    EXPECT_EQ(Jpeg::Decode(wideBytes, 256).size(), QSize(2125, 2));

    // A progressive stream keeps every coefficient at full size whatever the scale: such a
    // claim is refused outright.
    const QByteArray hugeProgressive = WithClaimedSize(MakeProgressive(small), 30000, 30000);
    ASSERT_FALSE(hugeProgressive.isEmpty());
    EXPECT_TRUE(Jpeg::Decode(hugeProgressive, 256).isNull());
    EXPECT_TRUE(Jpeg::Decode(hugeProgressive).isNull());

    // The largest size a JPEG can claim is still decodable within the limits at 1/8.
    const QImage widest = Jpeg::Decode(WithClaimedSize(small, 65000, 100), 0);
    EXPECT_TRUE(widest.isNull() || WithinLimits(widest));
}

TEST(Jpeg, ExtremeAspectRatios)
{
    const QImage thin = Quadrants(1, 20000);
    const QByteArray bytes = Jpeg::Encode(thin);
    ASSERT_FALSE(bytes.isEmpty());
    // Longer than the side limit: a full-size decode is scaled below it (3/4).
    EXPECT_EQ(Jpeg::Decode(bytes).size(), QSize(1, 15000));
    EXPECT_EQ(Jpeg::Decode(bytes, 256).size(), QSize(1, 2500));

    const QByteArray wide = Jpeg::Encode(Quadrants(20000, 1));
    EXPECT_EQ(Jpeg::Decode(wide, 256).size(), QSize(2500, 1));
}

TEST(Jpeg, DecodeFileReadsWholeFilesAndFailsQuietly)
{
    TestDir dir;
    const QString path = dir.Path() + QStringLiteral("bild.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Jpeg::Encode(Quadrants(400, 300)));
    f.close();

    QSize full;
    const QImage image = Jpeg::DecodeFile(path, 100, &full);
    EXPECT_EQ(full, QSize(400, 300));
    EXPECT_EQ(image.size(), QSize(100, 75));
    EXPECT_TRUE(QuadrantsMatch(image));

    EXPECT_TRUE(Jpeg::DecodeFile(dir.Path() + QStringLiteral("fehlt.jpg"), 0, &full).isNull());
    EXPECT_FALSE(full.isValid());
    EXPECT_TRUE(Jpeg::DecodeFile(dir.AddFile(QStringLiteral("leer.jpg"), 0)).isNull());
    EXPECT_TRUE(Jpeg::DecodeFile(dir.Path()).isNull()) << "a folder is no picture";
}

// ---- independence from earlier decodes ----------------------------------------------------

TEST(JpegSequence, TablesOfAnEarlierPictureNeverStandInForMissingOnes)
{
    const QByteArray plain = Jpeg::Encode(Quadrants(64, 48));
    const QByteArray noQuant = WithoutSegments(plain, 0xDB);
    const QByteArray noHuffman = WithoutSegments(plain, 0xC4);
    const QByteArray other = WithOwnTables(Noise(64, 64), 40);
    ASSERT_LT(noQuant.size(), plain.size());
    ASSERT_LT(noHuffman.size(), plain.size());
    ASSERT_FALSE(other.isEmpty());

    // Alone, a stream without quantisation tables cannot be decoded; one without Huffman
    // tables gets the standard ones (motion-JPEG frames rely on that), which ours are.
    EXPECT_TRUE(OnFreshThread([&] { return Jpeg::Decode(noQuant); }).isNull());
    const QImage noHuffmanAlone = OnFreshThread([&] { return Jpeg::Decode(noHuffman); });
    EXPECT_TRUE(QuadrantsMatch(noHuffmanAlone));

    // After a picture that brought tables of its own, the same results.
    for (const QByteArray& before : {other, plain}) {
        SCOPED_TRACE(before == other ? "after other tables" : "after the same tables");
        ASSERT_FALSE(Jpeg::Decode(before).isNull());
        EXPECT_TRUE(Jpeg::Decode(noQuant).isNull());
        ASSERT_FALSE(Jpeg::Decode(before).isNull());
        EXPECT_TRUE(Jpeg::Decode(noHuffman) == noHuffmanAlone);
        ASSERT_FALSE(Jpeg::ReadSize(before).isEmpty());
        EXPECT_TRUE(Jpeg::Decode(noQuant).isNull());
    }
}

TEST(JpegSequence, EveryPublicJpegDecodesAsAloneBeforeAndAfterAValidPhoto)
{
    const QString data = SharedTestData();
    if (data.isEmpty())
        GTEST_SKIP() << "no shared test data";
    const QString photo = data + QStringLiteral("jpeg/exif-orientation/Landscape_1.jpg");
    QStringList files;
    for (QDirIterator it(data + QStringLiteral("jpeg"), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        files.append(it.next());
    files.sort();
    ASSERT_GT(files.size(), 100);

    struct TResult
    {
        QSize Size;
        QImage Image;
        bool operator==(const TResult& other) const
        {
            return Size == other.Size && Image == other.Image;
        }
    };
    // At the scale the thumbnail run asks for; a full-size decode takes the same steps.
    const auto decode = [](const QString& file) {
        QFile f(file);
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return TResult{Jpeg::ReadSize(bytes), Jpeg::Decode(bytes, 256)};
    };
    const TResult photoAlone = OnFreshThread([&] { return decode(photo); });
    ASSERT_EQ(photoAlone.Size, QSize(1800, 1200));
    ASSERT_FALSE(photoAlone.Image.isNull());

    // One thread, alternating: each file right after the photo, the photo right after it.
    QStringList differs;
    for (const QString& file : files) {
        const QString name = file.mid(data.size());
        const TResult alone = OnFreshThread([&] { return decode(file); });
        if (!(decode(file) == alone))
            differs.append(name + QStringLiteral(" (after the photo)"));
        if (!(decode(photo) == photoAlone))
            differs.append(QStringLiteral("the photo after ") + name);
    }
    EXPECT_TRUE(differs.isEmpty())
        << differs.size() << " decodes differ from the same decode alone:\n  "
        << differs.join(QStringLiteral("\n  ")).toStdString();
}
