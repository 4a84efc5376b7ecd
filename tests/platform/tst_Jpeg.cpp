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

// A decode that is no longer wanted stops where it is asked to: the check is asked part way
// through (not only before and after), the decode gives nothing once it says stop, asks
// nothing more, and leaves nothing behind for the next picture. A progressive picture is
// asked while its scans are gathered, before any row comes out.
TEST(Jpeg, ACancelledDecodeStopsWhereTheCheckSaysSo)
{
    const QByteArray baseline = Jpeg::Encode(Noise(640, 480));
    const QByteArray progressive = MakeProgressive(baseline);
    ASSERT_FALSE(progressive.isEmpty());
    const struct
    {
        const char* name;
        QByteArray data;
        int minSide;
    } cases[] = {
        {"baseline", baseline, 0},
        {"baseline shrunk", baseline, 80},
        {"progressive", progressive, 0},
        {"progressive shrunk", progressive, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage whole = Jpeg::Decode(c.data, c.minSide);
        ASSERT_FALSE(whole.isNull());
        int asked = 0;
        const QImage unstopped = Jpeg::Decode(c.data, c.minSide, nullptr, [&] {
            ++asked;
            return false;
        });
        EXPECT_TRUE(unstopped == whole);
        ASSERT_GE(asked, 4);
        for (const int stopAt : {1, asked / 2, asked}) {
            SCOPED_TRACE(stopAt);
            int calls = 0;
            QSize full;
            const QImage stopped = Jpeg::Decode(c.data, c.minSide, &full, [&] {
                return ++calls >= stopAt;
            });
            EXPECT_TRUE(stopped.isNull());
            EXPECT_EQ(calls, stopAt);
            EXPECT_TRUE(Jpeg::LastError().contains(QLatin1String("cancelled")))
                << Jpeg::LastError().toStdString();
            EXPECT_TRUE(Jpeg::Decode(c.data, c.minSide) == whole);
        }
    }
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

// ---- Exif orientation ---------------------------------------------------------------------

namespace {

// One entry of an image directory: tag, type, count and the four-byte value field.
struct TExifEntry
{
    quint16 Tag;
    quint16 Type;
    quint32 Count;
    quint32 Value;
};

void PutU16(QByteArray& out, bool little, quint32 v)
{
    const char lo = char(v & 0xFF), hi = char((v >> 8) & 0xFF);
    out.append(little ? lo : hi);
    out.append(little ? hi : lo);
}

void PutU32(QByteArray& out, bool little, quint32 v)
{
    if (little) {
        PutU16(out, true, v & 0xFFFF);
        PutU16(out, true, v >> 16);
    } else {
        PutU16(out, false, v >> 16);
        PutU16(out, false, v & 0xFFFF);
    }
}

// The TIFF data of an Exif block: header, then the first directory at `ifd` (8 = right
// after the header) claiming `count` entries (-1: as many as given).
QByteArray Tiff(bool little, const std::vector<TExifEntry>& entries, quint32 ifd = 8,
                int count = -1, quint16 magic = 42)
{
    QByteArray out = little ? QByteArray("II") : QByteArray("MM");
    PutU16(out, little, magic);
    PutU32(out, little, ifd);
    PutU16(out, little, count < 0 ? quint32(entries.size()) : quint32(count));
    for (const TExifEntry& e : entries) {
        PutU16(out, little, e.Tag);
        PutU16(out, little, e.Type);
        PutU32(out, little, e.Count);
        if (e.Type == 3) {  // a SHORT sits in the first two bytes of the field
            PutU16(out, little, e.Value);
            PutU16(out, little, 0);
        } else {
            PutU32(out, little, e.Value);
        }
    }
    PutU32(out, little, 0);  // no next directory
    return out;
}

// `jpeg` with an APP1 segment of `payload` right after its start marker.
QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& payload)
{
    QByteArray segment("\xFF\xE1", 2);
    PutU16(segment, false, quint32(payload.size() + 2));
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

QByteArray WithExif(const QByteArray& jpeg, const QByteArray& tiff)
{
    return WithApp1(jpeg, QByteArray("Exif\0\0", 6) + tiff);
}

// Mean colours of a 4 x 4 grid over the picture: enough to tell every turn and mirror of a
// photo apart, and blind to the small differences between decodes at different sizes.
std::vector<QRgb> GridMeans(const QImage& image)
{
    std::vector<QRgb> means;
    const int w = image.width(), h = image.height();
    for (int gy = 0; gy < 4; ++gy) {
        for (int gx = 0; gx < 4; ++gx) {
            qint64 r = 0, g = 0, b = 0, n = 0;
            for (int y = gy * h / 4; y < (gy + 1) * h / 4; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = gx * w / 4; x < (gx + 1) * w / 4; ++x, ++n) {
                    r += qRed(line[x]);
                    g += qGreen(line[x]);
                    b += qBlue(line[x]);
                }
            }
            n = std::max<qint64>(n, 1);
            means.push_back(qRgb(int(r / n), int(g / n), int(b / n)));
        }
    }
    return means;
}

int LargestDifference(const std::vector<QRgb>& a, const std::vector<QRgb>& b)
{
    int largest = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::max({largest, qAbs(qRed(a[i]) - qRed(b[i])),
                            qAbs(qGreen(a[i]) - qGreen(b[i])), qAbs(qBlue(a[i]) - qBlue(b[i]))});
    return largest;
}

} // namespace

TEST(JpegOrientation, EachValueTurnsAndMirrorsTheStoredPixelsForDisplay)
{
    // Stored 3 x 2:  a b c
    //                d e f
    const QRgb a = 0xFF000001, b = 0xFF000002, c = 0xFF000003, d = 0xFF000004,
               e = 0xFF000005, f = 0xFF000006;
    QImage stored(3, 2, QImage::Format_RGB32);
    const QRgb pixels[2][3] = {{a, b, c}, {d, e, f}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            stored.setPixel(x, y, pixels[y][x]);

    struct Case
    {
        int Orientation;
        std::vector<std::vector<QRgb>> Displayed;  // rows top to bottom
    };
    const Case cases[] = {
        {1, {{a, b, c}, {d, e, f}}},
        {2, {{c, b, a}, {f, e, d}}},          // mirrored left to right
        {3, {{f, e, d}, {c, b, a}}},          // half a turn
        {4, {{d, e, f}, {a, b, c}}},          // mirrored top to bottom
        {5, {{a, d}, {b, e}, {c, f}}},        // flipped over the main diagonal
        {6, {{d, a}, {e, b}, {f, c}}},        // a quarter turn clockwise
        {7, {{f, c}, {e, b}, {d, a}}},        // flipped over the other diagonal
        {8, {{c, f}, {b, e}, {a, d}}},        // a quarter turn anticlockwise
        {0, {{a, b, c}, {d, e, f}}},          // no such value: as stored
        {9, {{a, b, c}, {d, e, f}}},
        {-1, {{a, b, c}, {d, e, f}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << cs.Orientation);
        const QImage shown = Jpeg::Oriented(stored, cs.Orientation);
        const int rows = int(cs.Displayed.size()), columns = int(cs.Displayed[0].size());
        ASSERT_EQ(shown.size(), QSize(columns, rows));
        EXPECT_EQ(Jpeg::SwapsSides(cs.Orientation), shown.size() != stored.size());
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                EXPECT_EQ(shown.pixel(x, y), cs.Displayed[size_t(y)][size_t(x)])
                    << "at " << x << "," << y;
    }
    EXPECT_TRUE(Jpeg::Oriented(QImage(), 6).isNull());
}

TEST(JpegOrientation, EveryPublicSetDecodesLikeItsUprightPicture)
{
    const QString data = SharedTestData();
    if (data.isEmpty())
        GTEST_SKIP() << "no shared test data";
    for (const QString& set : {QStringLiteral("Landscape"), QStringLiteral("Portrait")}) {
        const auto path = [&](int n) {
            return data + QStringLiteral("jpeg/exif-orientation/%1_%2.jpg").arg(set).arg(n);
        };
        // Full size, and shrunk on load as for a thumbnail.
        for (const int minSide : {0, 200}) {
            QSize uprightFull;
            const QImage upright = Jpeg::DecodeFile(path(1), minSide, &uprightFull);
            ASSERT_FALSE(upright.isNull()) << path(1).toStdString();
            const std::vector<QRgb> reference = GridMeans(upright);
            // The grid does tell a mirrored picture from the upright one.
            ASSERT_GT(LargestDifference(GridMeans(upright.mirrored(true, false)), reference), 40);
            ASSERT_GT(LargestDifference(GridMeans(upright.mirrored(false, true)), reference), 40);

            for (int n = 0; n <= 8; ++n) {
                SCOPED_TRACE(testing::Message() << set.toStdString() << "_" << n << " minSide "
                                                << minSide);
                QFile file(path(n));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                const QByteArray bytes = file.readAll();
                EXPECT_EQ(Jpeg::ReadOrientation(bytes), n == 0 ? 1 : n);
                EXPECT_EQ(Jpeg::ReadSize(bytes), uprightFull);
                QSize full;
                const QImage image = Jpeg::Decode(bytes, minSide, &full);
                EXPECT_EQ(full, uprightFull) << "the full size is the picture as displayed";
                ASSERT_EQ(image.size(), upright.size());
                EXPECT_LE(LargestDifference(GridMeans(image), reference), 12);
            }
        }
    }
}

TEST(JpegOrientation, DamagedOrStrangeExifBlocksLeaveThePictureAsStored)
{
    const QByteArray plain = Jpeg::Encode(Quadrants(64, 32));
    ASSERT_FALSE(plain.isEmpty());
    const TExifEntry make{0x010F, 2, 4, 0x41424300};  // an ASCII tag before it
    struct Case
    {
        const char* Name;
        QByteArray Payload;  // the whole APP1 payload
        int Expected;
    };
    const QByteArray exif("Exif\0\0", 6);
    const Case cases[] = {
        {"little-endian 6", exif + Tiff(true, {{0x0112, 3, 1, 6}}), 6},
        {"big-endian 6", exif + Tiff(false, {{0x0112, 3, 1, 6}}), 6},
        {"big-endian 3 after another tag", exif + Tiff(false, {make, {0x0112, 3, 1, 3}}), 3},
        {"8 stored as a LONG", exif + Tiff(true, {{0x0112, 4, 1, 8}}), 8},
        {"value 0", exif + Tiff(true, {{0x0112, 3, 1, 0}}), 1},
        {"value 9", exif + Tiff(false, {{0x0112, 3, 1, 9}}), 1},
        {"value 65535", exif + Tiff(true, {{0x0112, 3, 1, 0xFFFF}}), 1},
        {"LONG value 2^32-2", exif + Tiff(true, {{0x0112, 4, 1, 0xFFFFFFFE}}), 1},
        {"count 0", exif + Tiff(true, {{0x0112, 3, 0, 6}}), 1},
        {"ASCII type", exif + Tiff(true, {{0x0112, 2, 1, 6}}), 1},
        {"no orientation tag", exif + Tiff(true, {make}), 1},
        {"no entries", exif + Tiff(true, {}), 1},
        {"unknown byte order", exif + "IM" + Tiff(true, {{0x0112, 3, 1, 6}}).mid(2), 1},
        {"wrong magic number", exif + Tiff(true, {{0x0112, 3, 1, 6}}, 8, -1, 43), 1},
        {"directory past the block", exif + Tiff(true, {{0x0112, 3, 1, 6}}, 4000), 1},
        {"directory at 2^32-1", exif + Tiff(false, {{0x0112, 3, 1, 6}}, 0xFFFFFFFF), 1},
        {"directory inside the header", exif + Tiff(true, {{0x0112, 3, 1, 6}}, 2), 1},
        {"more entries claimed than the block holds",
         exif + Tiff(true, {{0x0112, 3, 1, 6}}, 8, 65535), 1},
        {"directory cut in the middle of its entry",
         exif + Tiff(true, {{0x0112, 3, 1, 6}}).left(8 + 2 + 7), 1},
        {"TIFF header only", exif + Tiff(true, {}).left(8), 1},
        {"header cut short", exif + QByteArray("II*"), 1},
        {"empty Exif block", exif, 1},
        {"not an Exif block", QByteArray("XMP\0", 4) + Tiff(true, {{0x0112, 3, 1, 6}}), 1},
        {"no zero bytes after the name", "Exif" + Tiff(true, {{0x0112, 3, 1, 6}}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray bytes = WithApp1(plain, c.Payload);
        EXPECT_EQ(Jpeg::ReadOrientation(bytes), c.Expected);
        const QSize shown = Jpeg::SwapsSides(c.Expected) ? QSize(32, 64) : QSize(64, 32);
        EXPECT_EQ(Jpeg::ReadSize(bytes), shown);
        QSize full;
        const QImage image = Jpeg::Decode(bytes, 0, &full);
        ASSERT_EQ(image.size(), shown);
        EXPECT_EQ(full, shown);
        EXPECT_TRUE(Jpeg::LastError().isEmpty()) << Jpeg::LastError().toStdString();
        if (c.Expected == 1) {
            EXPECT_TRUE(QuadrantsMatch(image));
        }
    }

    // Only the first Exif block counts; a later one cannot turn the picture.
    const QByteArray twice = WithExif(WithExif(plain, Tiff(true, {{0x0112, 3, 1, 8}})),
                                      Tiff(true, {{0x0112, 3, 1, 6}}));
    EXPECT_EQ(Jpeg::ReadOrientation(twice), 6);

    // An Exif block in something that is no JPEG turns nothing and decodes to nothing.
    const QByteArray notJpeg = QByteArray("BM") + exif + Tiff(true, {{0x0112, 3, 1, 6}});
    EXPECT_EQ(Jpeg::ReadOrientation(notJpeg), 1);
    EXPECT_TRUE(Jpeg::Decode(notJpeg).isNull());
    EXPECT_FALSE(Jpeg::ReadSize(notJpeg).isValid());
}

TEST(JpegOrientation, ShrinkOnLoadCoversTheBoxOfTheTurnedPicture)
{
    // Stored 1000 x 250, shown 250 x 1000: the longer side decides the scale either way, and
    // the decode comes out in the shown shape.
    const QByteArray bytes = WithExif(Jpeg::Encode(Quadrants(1000, 250)),
                                      Tiff(false, {{0x0112, 3, 1, 6}}));
    QSize full;
    const QImage image = Jpeg::Decode(bytes, 256, &full);
    EXPECT_EQ(full, QSize(250, 1000));
    EXPECT_EQ(image.size(), QSize(94, 375));  // 3/8: a quarter would leave 250 < 256
    // Turned clockwise: the stored bottom-left quadrant (blue) is now at the top left.
    EXPECT_TRUE(Near(image.pixel(23, 90), qRgb(0, 0, 255)));
    EXPECT_TRUE(Near(image.pixel(70, 90), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(image.pixel(23, 280), qRgb(255, 255, 255)));
    EXPECT_TRUE(Near(image.pixel(70, 280), qRgb(0, 255, 0)));
}
