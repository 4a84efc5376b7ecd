// The picture object that loads by extension: which decoder a name gets, the shrink on load,
// and files whose headers are broken or lie.

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/Jpeg.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/QtFormatPictures.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"

namespace {

QImage Filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// Two single-picture icon files joined into one file with two pictures.
QByteArray JoinIcons(const QByteArray& a, const QByteArray& b)
{
    const auto entry = [](const QByteArray& ico) { return ico.mid(6, 16); };
    const auto payload = [](const QByteArray& ico) {
        const quint32 size = qFromLittleEndian<quint32>(ico.constData() + 6 + 8);
        const quint32 offset = qFromLittleEndian<quint32>(ico.constData() + 6 + 12);
        return ico.mid(offset, size);
    };
    QByteArray out("\0\0\1\0\2\0", 6);
    QByteArray ea = entry(a), eb = entry(b);
    const QByteArray pa = payload(a), pb = payload(b);
    qToLittleEndian<quint32>(6 + 32, ea.data() + 12);
    qToLittleEndian<quint32>(quint32(6 + 32 + pa.size()), eb.data() + 12);
    return out + ea + eb + pa + pb;
}

} // namespace

TEST(PictureLoader, ChoosesTheDecoderByTheLowerCasedExtension)
{
    TestDir dir;
    const QByteArray jpeg = Jpeg::Encode(Filled(40, 30, Qt::red));
    QImage(Filled(40, 30, Qt::blue)).save(dir.Path() + QStringLiteral("b.bmp"));
    QImage(Filled(32, 32, Qt::green)).save(dir.Path() + QStringLiteral("i.ico"));

    struct Case
    {
        QString name;
        QByteArray bytes;  // empty: copy of b.bmp
        QSize size;        // invalid: no image
        bool metafile, icon;
    };
    const QByteArray bmp = FileBytes(dir.Path() + QStringLiteral("b.bmp"));
    const QByteArray ico = FileBytes(dir.Path() + QStringLiteral("i.ico"));
    ASSERT_FALSE(bmp.isEmpty());
    ASSERT_FALSE(ico.isEmpty());
    const Case cases[] = {
        {"a.jpg", jpeg, {40, 30}, false, false},
        {"A.JPEG", jpeg, {40, 30}, false, false},
        {"b.bmp", bmp, {40, 30}, false, false},
        {"B.BMP", bmp, {40, 30}, false, false},
        {"i.ico", ico, {32, 32}, false, true},
        {"I.Ico", ico, {32, 32}, false, true},
        {"m.wmf", QByteArray(100, 'x'), {}, true, false},
        // Only the extension decides: a JPEG under another name is not loaded, a bitmap
        // named .jpg is not a JPEG.
        {"a.png", jpeg, {}, false, false},
        {"a.jpe", jpeg, {}, false, false},
        {"jpg", jpeg, {}, false, false},
        {"b.jpg", bmp, {}, false, false},
        {"x.jpg", QByteArray(), {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = Write(dir.Path() + QStringLiteral("case_") + c.name, c.bytes);
        const TPicture picture = LoadPictureFile(path);
        EXPECT_EQ(picture.Image.isNull(), !c.size.isValid());
        if (c.size.isValid()) {
            EXPECT_EQ(picture.Image.size(), c.size);
            EXPECT_EQ(picture.FullSize, c.size);
        }
        EXPECT_EQ(picture.IsMetafile, c.metafile);
        EXPECT_EQ(picture.IsIcon, c.icon);
    }
    EXPECT_TRUE(LoadPictureFile(dir.Path() + QStringLiteral("fehlt.jpg")).Image.isNull());
    EXPECT_TRUE(LoadPictureFile(dir.Path() + QStringLiteral("fehlt.ico")).IsIcon);
}

TEST(PictureLoader, ShrinksJpegsOnLoadButReportsTheFullSize)
{
    TestDir dir;
    const QString path = Write(dir.Path() + QStringLiteral("gross.jpg"),
                               Jpeg::Encode(Filled(2000, 1000, Qt::red)));
    const TPicture shrunk = LoadPictureFile(path, 128);
    EXPECT_EQ(shrunk.FullSize, QSize(2000, 1000));
    // The smallest DCT scale whose longer side still reaches twice the box: 3/16 is not
    // offered, 1/4 gives 500.
    EXPECT_EQ(shrunk.Image.size(), QSize(500, 250));

    const TPicture full = LoadPictureFile(path);
    EXPECT_EQ(full.Image.size(), QSize(2000, 1000));

    // Bitmaps are read at full size; the thumbnail step shrinks them.
    QImage(Filled(600, 300, Qt::blue)).save(dir.Path() + QStringLiteral("gross.bmp"));
    const TPicture bmp = LoadPictureFile(dir.Path() + QStringLiteral("gross.bmp"), 128);
    EXPECT_EQ(bmp.FullSize, QSize(600, 300));
    EXPECT_FALSE(bmp.Image.isNull());
}

TEST(PictureLoader, BrokenOrLyingBitmapHeadersGiveNoImage)
{
    TestDir dir;
    const QString good = dir.Path() + QStringLiteral("gut.bmp");
    ASSERT_TRUE(Filled(16, 16, Qt::blue).save(good));
    const QByteArray bmp = FileBytes(good);
    ASSERT_GT(bmp.size(), 54);

    const auto patched = [&](int offset, qint32 value) {
        QByteArray b = bmp;
        qToLittleEndian<qint32>(value, b.data() + offset);
        return b;
    };
    QByteArray huge = patched(18, 30000);
    qToLittleEndian<qint32>(30000, huge.data() + 22);
    struct Case
    {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"not a bitmap at all", QByteArray("BMhello")},
        {"no magic", QByteArray("XX") + bmp.mid(2)},
        {"header cut", bmp.left(30)},
        {"zero width", patched(18, 0)},
        {"negative width", patched(18, -16)},
        // Sizes that would take gigabytes: refused from the header, before any allocation.
        {"30000 x 30000", huge},
        {"side over 16384", patched(18, 20000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Write(dir.Path() + QStringLiteral("kaputt.bmp"), c.bytes);
        const TPicture picture = LoadPictureFile(path, 128);
        EXPECT_TRUE(picture.Image.isNull()) << picture.Image.width() << "x"
                                            << picture.Image.height();
        EXPECT_FALSE(picture.IsIcon);
        EXPECT_FALSE(picture.IsMetafile);
    }
}

TEST(PictureLoader, CutAndTopDownBitmapsGiveDefinitePixels)
{
    TestDir dir;
    QImage halves(64, 64, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    QPainter(&halves).fillRect(0, 0, 64, 32, Qt::red);
    const QString bottomUp = dir.Path() + QStringLiteral("halves.bmp");
    ASSERT_TRUE(halves.save(bottomUp));
    const QByteArray bmp = FileBytes(bottomUp);
    const int rowBytes = 64 * 3;
    const qsizetype pixels = qFromLittleEndian<quint32>(bmp.constData() + 10);
    ASSERT_EQ(bmp.size(), pixels + 64 * rowBytes) << "24-bit rows, no padding";

    // The same picture stored top down: a negative height and the rows in reading order.
    QByteArray topDown = bmp.left(pixels);
    qToLittleEndian<qint32>(-64, topDown.data() + 22);
    for (int row = 63; row >= 0; --row)
        topDown += bmp.mid(pixels + qsizetype(row) * rowBytes, rowBytes);
    const TPicture flipped = LoadPictureFile(Write(dir.Path() + QStringLiteral("td.bmp"), topDown));
    EXPECT_EQ(flipped.FullSize, QSize(64, 64));
    EXPECT_TRUE(flipped.Image.convertToFormat(QImage::Format_RGB32) == halves);

    // Cut after its lowest 8 rows (a bitmap is stored bottom up): the rows above are black,
    // never what the memory held from a white picture loaded just before.
    QImage white(64, 64, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QString whiteFile = dir.Path() + QStringLiteral("white.bmp");
    ASSERT_TRUE(white.save(whiteFile));
    const QString cut = Write(dir.Path() + QStringLiteral("cut.bmp"),
                              bmp.left(pixels + 8 * rowBytes));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(LoadPictureFile(whiteFile).Image.isNull());
        const QImage image = LoadPictureFile(cut).Image.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(64, 64));
        EXPECT_EQ(image.pixel(10, 60), qRgb(0, 0, 255));
        EXPECT_EQ(image.pixel(10, 10), qRgb(0, 0, 0));
        EXPECT_EQ(image.pixel(60, 50), qRgb(0, 0, 0));
    }
}

TEST(PictureLoader, IconsGiveTheirLargestPicture)
{
    TestDir dir;
    const QString small = dir.Path() + QStringLiteral("klein.ico");
    const QString large = dir.Path() + QStringLiteral("gross.ico");
    ASSERT_TRUE(Filled(16, 16, Qt::red).save(small));
    ASSERT_TRUE(Filled(48, 48, Qt::green).save(large));
    const QString both = Write(dir.Path() + QStringLiteral("beide.ico"),
                               JoinIcons(FileBytes(small), FileBytes(large)));

    const TPicture picture = LoadPictureFile(both);
    EXPECT_TRUE(picture.IsIcon);
    ASSERT_EQ(picture.Image.size(), QSize(48, 48));
    EXPECT_EQ(QColor(picture.Image.pixel(24, 24)), QColor(Qt::green));

    const QString broken = Write(dir.Path() + QStringLiteral("kaputt.ico"),
                                 FileBytes(large).left(10));
    const TPicture none = LoadPictureFile(broken);
    EXPECT_TRUE(none.IsIcon);
    EXPECT_TRUE(none.Image.isNull());
}

TEST(PictureLoader, APictureLoadsTheSameAloneAndRightAfterAHostileFile)
{
    const QString shared = SharedTestData();
    if (shared.isEmpty())
        GTEST_SKIP() << "no shared test data";
    // What a load gives on a thread of its own, where no earlier load can have left anything.
    const auto alone = [](const QString& file) {
        TPicture picture;
        std::thread([&] { picture = LoadPictureFile(file, 128); }).join();
        return picture;
    };
    const auto same = [](const TPicture& a, const TPicture& b) {
        return a.Image == b.Image && a.FullSize == b.FullSize;
    };
    const QString photo = shared + QStringLiteral("jpeg/exif-orientation/Landscape_1.jpg");
    const TPicture photoAlone = alone(photo);
    ASSERT_EQ(photoAlone.FullSize, QSize(1800, 1200));

    const char* const hostiles[] = {
        "jpeg/jpeg-decoder/crashtest/null_height.jpg",  // stops the decoder inside the header
        "jpeg/jpeg-decoder/crashtest/imagetestsuite/72d091e08c93c9e590360130fa35221b.jpg",
        "jpeg/jpeg-decoder/reftest/mjpeg.jpg",          // no Huffman tables of its own
        "jpeg/libjpeg-turbo-bugs/github_701__poc.jpg",  // a warning, then a fatal error
        "jpeg/jpeg-decoder/crashtest/empty.jpg",
        "bmp/bmpsuite/b/reallybig.bmp",
        "bmp/bmpsuite/b/shortfile.bmp",
    };
    for (const char* hostile : hostiles) {
        SCOPED_TRACE(hostile);
        const QString file = shared + QString::fromLatin1(hostile);
        ASSERT_TRUE(QFile::exists(file));
        const TPicture hostileAlone = alone(file);
        LoadPictureFile(file, 128);
        EXPECT_TRUE(same(LoadPictureFile(photo, 128), photoAlone)) << "the photo after it";
        EXPECT_TRUE(same(LoadPictureFile(file, 128), hostileAlone)) << "it after the photo";
    }
}

// The preview shows the header's size before the picture is decoded and the decode's after:
// where the header gives a size, the picture that loads must tell the same (a turned photo
// reads turned in both), or the text would change under the user's eyes. Every public JPEG
// and bitmap; a file the header cannot be read from gives no size, never a wrong one.
TEST(PictureLoader, TheHeaderTellsWhatTheDecodeTells)
{
    const QString shared = SharedTestData();
    if (shared.isEmpty())
        GTEST_SKIP() << "no shared test data";
    int compared = 0;
    for (const char* folder : {"jpeg", "bmp"}) {
        QDirIterator it(shared + QLatin1String(folder), {QStringLiteral("*.jpg"),
                        QStringLiteral("*.jpeg"), QStringLiteral("*.bmp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const TPicture header = ReadPictureHeader(file);
            if (!header.FullSize.isValid())
                continue;
            const TPicture loaded = LoadPictureFile(file, 128);
            if (loaded.Image.isNull())
                continue;  // the decode's failure clears the text
            SCOPED_TRACE(file.toStdString());
            EXPECT_EQ(header.FullSize, loaded.FullSize);
            EXPECT_EQ(header.IsBitmap, loaded.IsBitmap);
            EXPECT_EQ(header.BitmapDepth, loaded.BitmapDepth);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);

    // The turned photo of the set reads as it is displayed.
    EXPECT_EQ(ReadPictureHeader(shared + QStringLiteral("jpeg/exif-orientation/Portrait_6.jpg")).FullSize,
              LoadPictureFile(shared + QStringLiteral("jpeg/exif-orientation/Portrait_6.jpg")).FullSize);

    TestDir dir;
    const QString icon = dir.Path() + QStringLiteral("bild.ico");
    ASSERT_TRUE(Filled(32, 32, Qt::red).save(icon, "ICO"));
    const struct
    {
        const char* what;
        QString file;
    } none[] = {
        {"no such file", dir.Path() + QStringLiteral("fehlt.jpg")},
        {"text named .jpg", Write(dir.Path() + QStringLiteral("text.jpg"), "kein Bild")},
        {"a JPEG cut in its header", Write(dir.Path() + QStringLiteral("kurz.jpg"),
                                           Jpeg::Encode(Filled(64, 48, Qt::blue)).left(20))},
        {"an icon", icon},
        {"text named .bmp", Write(dir.Path() + QStringLiteral("text.bmp"), "BM kein Bild")},
    };
    for (const auto& c : none) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReadPictureHeader(c.file).FullSize.isValid());
    }
    const TPicture jpeg = ReadPictureHeader(
        Write(dir.Path() + QStringLiteral("a.jpg"), Jpeg::Encode(Filled(64, 48, Qt::blue))));
    EXPECT_EQ(jpeg.FullSize, QSize(64, 48));
    EXPECT_FALSE(jpeg.IsBitmap);
}

namespace {

// The colour at the centre of each quadrant of `image`: top left, top right, bottom left,
// bottom right.
std::array<QRgb, 4> QuadrantColours(const QImage& image)
{
    const int w = image.width(), h = image.height();
    const auto at = [&](int x, int y) { return image.pixel(x, y) | 0xFF000000u; };
    return {at(w / 4, h / 4), at(3 * w / 4, h / 4), at(w / 4, 3 * h / 4), at(3 * w / 4, 3 * h / 4)};
}

QImage Grey16(int w, int h)
{
    QImage image(w, h, QImage::Format_Grayscale16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<quint16*>(image.scanLine(y))[x] = quint16(x * 1000 + y);
    return image;
}

} // namespace

TEST(PictureLoader, TodaysFormatsLoadWithTheirSizeColoursAndDepth)
{
    TestDir dir;
    const QImage quadrants = Quadrants(40, 20);
    QImage palette = quadrants.convertToFormat(QImage::Format_Indexed8);
    QImage rgba = quadrants.convertToFormat(QImage::Format_ARGB32);
    rgba.setPixel(0, 0, qRgba(0, 0, 0, 0));
    QImage wide = quadrants.convertToFormat(QImage::Format_RGBA64);
    const struct
    {
        const char* name;
        QByteArray bytes;
        int depth;  // 0: no picture
    } cases[] = {
        {"rgb.png", Encoded(quadrants, "png"), 24},
        {"RGB.PNG", Encoded(quadrants, "png"), 24},
        {"alpha.png", Encoded(rgba, "png"), 32},
        {"palette.png", Encoded(palette, "png"), 4},
        {"mono.png", Encoded(quadrants.convertToFormat(QImage::Format_Mono), "png"), 1},
        {"grey.png", Encoded(quadrants.convertToFormat(QImage::Format_Grayscale8), "png"), 8},
        {"grey16.png", Encoded(Grey16(40, 20), "png"), 16},
        {"deep.png", Encoded(wide, "png"), 32},
        {"q.gif", QuadrantsGif(), 4},
        {"q.webp", Encoded(quadrants, "webp"), 24},
        {"alpha.webp", Encoded(rgba, "webp"), 32},
        {"q.tif", Encoded(quadrants, "tiff"), 24},
        {"Q.TIFF", Encoded(quadrants, "tiff"), 24},
        {"palette.tif", Encoded(palette, "tiff"), 8},  // TIFF palettes come with 8-bit samples
        // Only the extension decides.
        {"png.gif", Encoded(quadrants, "png"), 0},
        {"gif.webp", QuadrantsGif(), 0},
        {"webp.tif", Encoded(quadrants, "webp"), 0},
        {"leer.png", QByteArray(), 0},
        // Not read yet: no picture, no crash.
        {"q.heic", Encoded(quadrants, "png"), 0},
        {"q.avif", QByteArray(100, 'x'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.bytes.size() > 0 || QByteArray(c.name) == "leer.png");
        const QString path = Write(dir.Path() + QString::fromLatin1(c.name), c.bytes);
        const TPicture picture = LoadPictureFile(path);
        EXPECT_EQ(picture.Depth, c.depth);
        EXPECT_FALSE(picture.IsBitmap || picture.IsIcon || picture.IsMetafile);
        if (c.depth == 0) {
            EXPECT_TRUE(picture.Image.isNull());
            continue;
        }
        ASSERT_EQ(picture.Image.size(), QSize(40, 20));
        EXPECT_EQ(picture.FullSize, QSize(40, 20));
        const std::array<QRgb, 4> expected =
            c.depth == 1 || c.depth == 8 || c.depth == 16
                ? QuadrantColours(picture.Image)  // grey: the loader adds nothing to check
                : std::array<QRgb, 4>{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                      qRgb(255, 255, 255)};
        EXPECT_EQ(QuadrantColours(picture.Image), expected);
    }
}

TEST(PictureLoader, PngWebpAndTiffComeTurnedByTheirOwnOrientation)
{
    TestDir dir;
    const QImage stored = Quadrants(40, 20);
    const QByteArray png = Encoded(stored, "png");
    const QByteArray webp = Encoded(stored, "webp");
    ASSERT_FALSE(png.isEmpty());
    ASSERT_FALSE(webp.isEmpty());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QImage expected = Jpeg::Oriented(stored, orientation);
        const QByteArray exif = ExifWithOrientation(orientation);
        const QByteArray files[] = {
            WithPngChunk(png, PngChunk("eXIf", exif)),
            // Some writers keep the JPEG's "Exif\0\0" in front of the TIFF data.
            WithPngChunk(png, PngChunk("eXIf", QByteArray("Exif\0\0", 6) + exif)),
            WithWebpExif(webp, exif, stored.size()),
            Encoded(stored, "tiff", TransformationOf(orientation)),
        };
        const char* const names[] = {"o.png", "exif.png", "o.webp", "o.tif"};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(names[i]);
            const QString path = Write(dir.Path() + QString::fromLatin1(names[i]), files[i]);
            for (const int shrink : {0, 8}) {
                const TPicture picture = LoadPictureFile(path, shrink);
                ASSERT_FALSE(picture.Image.isNull());
                EXPECT_EQ(picture.FullSize, expected.size());
                EXPECT_EQ(QuadrantColours(picture.Image), QuadrantColours(expected));
            }
        }
    }
}

TEST(PictureLoader, ExifThatCannotBeReadLeavesThePictureAsStored)
{
    TestDir dir;
    const QImage stored = Quadrants(40, 20);
    QByteArray farDirectory = ExifWithOrientation(6);
    qToLittleEndian<quint32>(0x7FFFFFF0, farDirectory.data() + 4);
    QByteArray manyEntries = ExifWithOrientation(6);
    qToLittleEndian<quint16>(0xFFFF, manyEntries.data() + 8);
    QByteArray noTiff = ExifWithOrientation(6);
    noTiff[0] = 'X';
    const QByteArray exifs[] = {farDirectory, manyEntries, noTiff, ExifWithOrientation(9),
                                ExifWithOrientation(6).left(12), QByteArray()};
    for (const QByteArray& exif : exifs) {
        SCOPED_TRACE(exif.toHex().toStdString());
        const QString png = Write(dir.Path() + QStringLiteral("o.png"),
                                  WithPngChunk(Encoded(stored, "png"), PngChunk("eXIf", exif)));
        const QString webp = Write(dir.Path() + QStringLiteral("o.webp"),
                                   WithWebpExif(Encoded(stored, "webp"), exif, stored.size()));
        for (const QString& path : {png, webp}) {
            const TPicture picture = LoadPictureFile(path, 8);
            EXPECT_EQ(picture.FullSize, stored.size());
            EXPECT_EQ(QuadrantColours(picture.Image), QuadrantColours(stored));
        }
    }
}

TEST(PictureLoader, TodaysFormatsShrinkOnLoadAndKeepTheFullSize)
{
    TestDir dir;
    const QImage large = Quadrants(2000, 1000);
    const struct
    {
        const char* name;
        QByteArray bytes;
        QSize shrunk;  // the image for a 128 box
    } cases[] = {
        // PNG shrunk by a whole factor that still covers twice the box as its rows come, WebP
        // straight to twice the box while it is decoded.
        {"gross.png", Encoded(large, "png"), {285, 142}},
        {"gross.webp", Encoded(large, "webp"), {256, 128}},
        // Read whole, then shrunk by a whole factor that still covers twice the box.
        {"gross.tif", Encoded(large, "tiff"), {285, 142}},
        // A palette picture's depth comes from its header: it is shrunk as well.
        {"palette.png", Encoded(large.convertToFormat(QImage::Format_Indexed8), "png"),
         {285, 142}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(dir.Path() + QString::fromLatin1(c.name), c.bytes);
        const TPicture picture = LoadPictureFile(path, 128);
        EXPECT_EQ(picture.FullSize, QSize(2000, 1000));
        EXPECT_EQ(picture.Image.size(), c.shrunk);
        EXPECT_EQ(QuadrantColours(picture.Image), QuadrantColours(large));
        EXPECT_EQ(LoadPictureFile(path).Image.size(), QSize(2000, 1000));
    }
}

// The preview stops a decode a newer row overtakes: a JPEG, a WebP and a PNG read shrunk stop
// at the first ask and give no picture; a decode never asked to stop is whole.
TEST(PictureLoader, ADecodeAskedToStopGivesNoPicture)
{
    TestDir dir;
    const QImage large = Quadrants(2000, 1000);
    for (const char* format : {"jpg", "webp", "png"}) {
        SCOPED_TRACE(format);
        const QString path = Write(dir.Path() + QStringLiteral("gross.") + QLatin1String(format),
                                   Encoded(large, format));
        int asked = 0;
        EXPECT_TRUE(LoadPictureFile(path, 128, [&] { return ++asked > 0; }).Image.isNull());
        EXPECT_GT(asked, 0);
        EXPECT_FALSE(LoadPictureFile(path, 128, [] { return false; }).Image.isNull());
    }
}

TEST(PictureLoader, AGifWhoseFirstFrameReachesBeyondItsScreenGivesThePictureItReports)
{
    TestDir dir;
    const auto withSizes = [](QSize screen, QRect frame) {
        QByteArray gif = QuadrantsGif();
        const auto put = [&gif](int at, int value) { qToLittleEndian<quint16>(quint16(value), gif.data() + at); };
        put(6, screen.width());
        put(8, screen.height());
        constexpr int Frame = 33;  // the frame descriptor's 0x2C
        put(Frame + 1, frame.x());
        put(Frame + 3, frame.y());
        put(Frame + 5, frame.width());
        put(Frame + 7, frame.height());
        return gif;
    };
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool picture;
    } cases[] = {
        {"as-is.gif", withSizes({40, 20}, {0, 0, 40, 20}), true},
        {"wider-frame.gif", withSizes({40, 20}, {0, 0, 60, 20}), true},
        {"far-frame.gif", withSizes({40, 20}, {30, 10, 40, 20}), true},
        {"empty-screen.gif", withSizes({0, 0}, {0, 0, 40, 20}), true},
        {"thin-frame.gif", withSizes({40, 20}, {0, 0, 12000, 20}), true},
        // Beyond what we decode: refused before the plugin sees it.
        {"huge-frame.gif", withSizes({40, 20}, {0, 0, 40000, 40000}), false},
        {"far-huge-frame.gif", withSizes({40, 20}, {30000, 30000, 40, 20}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(dir.Path() + QString::fromLatin1(c.name), c.bytes);
        for (const int shrink : {0, 48}) {
            const TPicture picture = LoadPictureFile(path, shrink);
            EXPECT_EQ(!picture.Image.isNull(), c.picture);
            if (picture.Image.isNull())
                continue;
            EXPECT_EQ(picture.FullSize, picture.Image.size());
            EXPECT_EQ(picture.Depth, 4);
        }
    }
}
