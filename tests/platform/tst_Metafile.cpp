// The metafile player: the picture's size from either header, where records land on the
// image, and files that lie, are cut short or try to make the player work for ever.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "controls/ListBox.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Metafile.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// Appends v as two bytes, low byte first. Metafile fields are little-endian on every host, so the
// builder never writes native order.
void PutU16(QByteArray& out, quint16 v)
{
    uchar b[2];
    qToLittleEndian(v, b);
    out.append(reinterpret_cast<const char*>(b), 2);
}

// The 32-bit twin of PutU16, also low byte first.
void PutU32(QByteArray& out, quint32 v)
{
    uchar b[4];
    qToLittleEndian(v, b);
    out.append(reinterpret_cast<const char*>(b), 4);
}

// Builds a metafile record by record.
class TWmf
{
public:
    // A record of 16-bit parameters, given in the order they are stored.
    TWmf& Rec(quint16 function, std::initializer_list<int> words)
    {
        // Each int is cut to 16 bits, so negative values go in as two's complement. For example,
        // -1 becomes 0xFFFF and -200 becomes 0xFF38.
        QByteArray params;
        for (int w : words)
            PutU16(params, quint16(w));
        return Raw(function, params);
    }
    TWmf& Raw(quint16 function, const QByteArray& params)
    {
        // A record's size counts 16-bit words: 3 for the 4-byte size and the 2-byte function, plus
        // the parameters rounded up. For example, 5 parameter bytes give 3 + 3 = 6 words: 4 + 2 +
        // 5 bytes plus one pad byte.
        PutU32(FRecords, quint32(3 + (params.size() + 1) / 2));
        PutU16(FRecords, function);
        FRecords.append(params);
        // The pad keeps the bytes written equal to the size word. Without it, every later record
        // would start one byte early.
        if (params.size() % 2)
            FRecords.append('\0');
        return *this;
    }
    // A record whose size word is `words`, whatever follows.
    TWmf& Sized(quint32 words, quint16 function)
    {
        // Only the size and function are written, so the size word may disagree with whatever
        // bytes follow. The hostile cases rely on that.
        PutU32(FRecords, words);
        PutU16(FRecords, function);
        return *this;
    }

    // Common records.
    TWmf& WindowOrg(int x, int y) { return Rec(0x020B, {y, x}); }
    // As with the window origin, parameters are stored y before x, the reverse of the call's
    // argument order.
    TWmf& WindowExt(int x, int y) { return Rec(0x020C, {y, x}); }
    TWmf& SolidBrush(QRgb c)
    {
        // The colour spans two words: red in the low byte and green in the high byte of the first,
        // blue in the second. For example, qRgb(255, 0, 0) gives the words 0, 0x00FF, 0, 0.
        return Rec(0x02FC, {0, int(qRed(c) | (qGreen(c) << 8)), qBlue(c), 0});
    }
    // The style word comes first; the four words after it are zero.
    TWmf& NullPen() { return Rec(0x02FA, {5, 0, 0, 0, 0}); }
    // The index names a slot in the player's object table. Slots are filled in the order objects
    // are made, as the object-table test below traces.
    TWmf& Select(int index) { return Rec(0x012D, {index}); }
    TWmf& Delete(int index) { return Rec(0x01F0, {index}); }
    // Stored bottom, right, top, left: the reverse of the arguments.
    TWmf& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }

    // placeable adds the optional leading header, inch is its units per inch, and objects is the
    // table size announced in the standard header. The method is const, so one builder can be
    // built more than once or copied and extended.
    QByteArray Build(std::optional<QRect> placeable = std::nullopt, int inch = 96,
                     int objects = 8) const
    {
        QByteArray out;
        // The placeable header opens with its fixed key and a zero handle word. The bounding box
        // and units per inch follow.
        if (placeable) {
            QByteArray head;
            PutU32(head, 0x9AC6CDD7);
            PutU16(head, 0);
            // Casting to quint16 keeps negative edges as two's complement, so Box(-100, -50, …)
            // stores 0xFF9C and 0xFFCE.
            PutU16(head, quint16(placeable->left()));
            PutU16(head, quint16(placeable->top()));
            PutU16(head, quint16(placeable->right()));
            PutU16(head, quint16(placeable->bottom()));
            PutU16(head, quint16(inch));
            // A zero 32-bit reserved field. It brings the header to 20 bytes, ten words, before
            // the checksum.
            PutU32(head, 0);
            // The checksum is the XOR of those ten words. It is appended as the eleventh word,
            // giving a 22-byte header.
            quint16 sum = 0;
            for (int i = 0; i < 10; ++i)
                sum ^= qFromLittleEndian<quint16>(head.constData() + 2 * i);
            PutU16(head, sum);
            out += head;
        }
        // Every file gets a closing record of 3 words with function 0 after the caller's records.
        // So even an empty builder yields 6 record bytes.
        const QByteArray records = FRecords + QByteArray("\x03\0\0\0\0\0", 6);
        // The standard header: type 1, header length 9 words (18 bytes), then the version word.
        PutU16(out, 1);
        PutU16(out, 9);
        PutU16(out, 0x0300);
        // The file length in words covers the 18-byte header plus the records. With no caller
        // records that is (18 + 6) / 2 = 12. Records are always of even length, so the division is
        // exact.
        PutU32(out, quint32((18 + records.size()) / 2));
        // After the announced object count come a zero 32-bit largest-record field and a zero
        // 16-bit member count.
        PutU16(out, quint16(objects));
        PutU32(out, 0);
        PutU16(out, 0);
        // The placeable header, when present, sits in front of the standard header.
        return out + records;
    }

private:
    // Raw record bytes in call order. The closing record is added only by Build.
    QByteArray FRecords;
};

// A placeable file of 0..100 both ways at 96 units per inch: 100 × 100 pixels.
const QRect Square(QPoint(0, 0), QPoint(100, 100));

// The placeable header's right and bottom are exclusive edges: QRect's right() is one less.
std::optional<QRect> Box(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r, b)); }

// A 2 × 2 DIB of 24 bits, stored bottom up: red green on top, blue white below.
QByteArray TinyDib()
{
    // A 40-byte DIB info header: size 40, width 2, height 2, one plane, 24 bits, no compression,
    // 16 bytes of bits, then four zero fields. The positive height is what makes the rows bottom
    // up.
    QByteArray dib;
    PutU32(dib, 40);
    PutU32(dib, 2);
    PutU32(dib, 2);
    PutU16(dib, 1);
    PutU16(dib, 24);
    PutU32(dib, 0);
    PutU32(dib, 16);
    PutU32(dib, 0);
    PutU32(dib, 0);
    PutU32(dib, 0);
    PutU32(dib, 0);
    // Bottom row first, pixels blue-green-red, rows padded to 4 bytes.
    dib.append("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8);
    // This second stored row is the picture's top row: red, then green, then two pad bytes.
    dib.append("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8);
    return dib;
}

// A StretchDIBits record that puts `dib` onto the logical rectangle.
QByteArray StretchDibParams(const QByteArray& dib, int x, int y, int w, int h, int srcW,
                            int srcH)
{
    // The 32-bit value goes first. The 16-bit words follow in stored order: usage 0, source height
    // and width, source y and x, then destination height, width, y and x. That is the reverse of
    // the function's argument order.
    QByteArray p;
    PutU32(p, 0x00CC0020);
    for (int v : {0, srcH, srcW, 0, 0, h, w, y, x})
        PutU16(p, quint16(v));
    // The DIB follows the parameters directly, with no length of its own. The player has to take
    // its size from the DIB header.
    return p + dib;
}

// Each channel may differ by up to tolerance, which absorbs blending at scaled or antialiased
// edges. Callers pass 0 where a pixel must be exactly the colour.
bool IsColour(const QImage& image, int x, int y, QRgb colour, int tolerance = 24)
{
    const QRgb p = image.pixel(x, y);
    return std::abs(qRed(p) - qRed(colour)) <= tolerance
           && std::abs(qGreen(p) - qGreen(colour)) <= tolerance
           && std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
}

bool AllWhite(const QImage& image)
{
    // Converting to RGB32 and masking off the top byte makes alpha irrelevant. Only pure white
    // counts as empty.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if ((rgb.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                return false;
    return true;
}

// The rectangle holding every pixel that is not white.
QRect InkBounds(const QImage& image)
{
    // Each inked pixel is united in as a 1 × 1 rectangle. An all-white image gives an empty QRect,
    // which the text test asserts against first.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

QStringList SampleFiles()
{
    // If no shared data directory is set, the list is empty and the sample tests skip. The search
    // covers every subfolder of wmf, and the sort keeps the order, and so the indices used later,
    // the same on each run.
    QStringList files;
    const QString data = SharedTestData();
    if (data.isEmpty())
        return files;
    QDirIterator it(data + QStringLiteral("wmf"), {QStringLiteral("*.wmf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, not a failure.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Metafile, SizeComesFromThePlaceableHeaderElseTheWindowElseTheDrawing)
{
    struct Case
    {
        const char* name;
        QByteArray data;
        QSize size;
    };
    // Each case copies this builder with TWmf(red), so its records stay untouched.
    const TWmf red = TWmf().SolidBrush(qRgb(255, 0, 0)).Select(0);
    // Worked sizes follow, at 96 pixels per inch. For twips, 1440 units at 1440 an inch make one
    // inch, 96 pixels, and 720 make 48. With the negative origin, 200 units at 200 an inch is
    // again 96. The drawing case takes its extent from the rectangle: 110 − 10 = 100 by 70 − 20 =
    // 50.
    const Case cases[] = {
        {"placeable, twips", TWmf().Build(Box(0, 0, 1440, 720), 1440), {96, 48}},
        {"placeable, negative origin", TWmf().Build(Box(-100, -50, 100, 50), 200), {96, 48}},
        {"placeable, bbox wins over window",
         TWmf().WindowExt(5000, 5000).Build(Box(0, 0, 300, 150), 300), {96, 48}},
        // No units per inch: the common twips.
        {"placeable, inch 0", TWmf().Build(Box(0, 0, 1440, 1440), 0), {96, 96}},
        {"placeable, absurd size cut down, aspect kept",
         TWmf().Build(Box(0, 0, 32000, 16000), 1), {Metafile::MaxSide, Metafile::MaxSide / 2}},
        // An empty bounding box: the window decides.
        {"placeable, empty bbox", TWmf().WindowExt(300, 200).Build(Box(0, 0, 0, 0), 96), {300, 200}},
        {"window extent", TWmf().WindowOrg(-50, -50).WindowExt(300, 200).Build(), {300, 200}},
        {"window extent, y up", TWmf().WindowExt(300, -200).Build(), {300, 200}},
        {"window extent, cut down",
         TWmf().WindowExt(8000, 400).Build(), {Metafile::MaxPlainSide, 102}},
        {"drawing", TWmf(red).Rectangle(10, 20, 110, 70).Build(), {100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Metafile::PictureSize(c.data), c.size);
        QSize full;
        // A shrink of 0 asks for the full size. The full size is also reported through the
        // pointer, so the two can be compared.
        const QImage image = Metafile::Render(c.data, 0, &full);
        EXPECT_EQ(full, c.size);
        // The product is taken in 64 bits so huge sides cannot overflow int before the comparison.
        if (qint64(c.size.width()) * c.size.height() <= Metafile::MaxPixels) {
            EXPECT_EQ(image.size(), c.size);
        } else {
            // Too large to draw at its own size: drawn smaller, in the same shape.
            EXPECT_LE(qint64(image.width()) * image.height(), Metafile::MaxPixels);
            EXPECT_NEAR(double(image.width()) / image.height(),
                        double(c.size.width()) / c.size.height(), 0.01);
        }
    }

    // A drawing picture is its drawing: the rectangle fills it.
    const QImage drawn = Metafile::Render(TWmf(red).NullPen().Select(1)
                                              .Rectangle(10, 20, 110, 70).Build());
    // Points near opposite corners of the 100 × 50 picture are both red. That shows the rectangle
    // was mapped onto the whole image, not left offset by (10, 20).
    EXPECT_TRUE(IsColour(drawn, 2, 2, qRgb(255, 0, 0)));
    EXPECT_TRUE(IsColour(drawn, 97, 47, qRgb(255, 0, 0)));

    // Not a metafile, or one that draws nothing and sets no window: no picture.
    for (const QByteArray& none : {QByteArray("This directory holds a readme."), QByteArray(),
                                   TWmf().Build(), QByteArray(17, '\0')}) {
        EXPECT_FALSE(Metafile::PictureSize(none).isValid());
        // full starts valid, so the check below proves Render makes it invalid rather than leaving
        // it alone.
        QSize full(1, 1);
        EXPECT_TRUE(Metafile::Render(none, 0, &full).isNull());
        EXPECT_FALSE(full.isValid());
    }
}

TEST(Metafile, ARedRectangleLandsWhereTheMappingPutsIt)
{
    // Each file puts a red rectangle on pixels 20..60 × 30..80 of a 100 × 100 picture.
    struct Case
    {
        const char* name;
        TWmf records;
        std::optional<QRect> placeable;
    };
    // The brush goes to slot 0 and the pen to slot 1, and both are selected before any case
    // record.
    const auto red = [] { return TWmf().SolidBrush(qRgb(255, 0, 0)).Select(0).NullPen().Select(1); };
    // Each case maps to pixels 20..60 × 30..80. With the origin at 1000, 1020 − 1000 = 20. With a
    // 1000-unit window, 200 / 10 = 20. With the y axis up, origin 100 and extent −100 send y 70 to
    // 30 and y 20 to 80. The last case adds the two records its name calls the viewport, and
    // expects them not to change the picture.
    const Case cases[] = {
        {"placeable", red().Rectangle(20, 30, 60, 80), Square},
        {"placeable, own window origin",
         red().WindowOrg(1000, 1000).WindowExt(100, 100).Rectangle(1020, 1030, 1060, 1080), Square},
        {"placeable, window in tenths",
         red().WindowExt(1000, 1000).Rectangle(200, 300, 600, 800), Square},
        {"placeable, y axis up",
         red().WindowOrg(0, 100).WindowExt(100, -100).Rectangle(20, 70, 60, 20), Square},
        {"corners given the other way round", red().Rectangle(60, 80, 20, 30), Square},
        {"plain file, window extent", red().WindowExt(100, 100).Rectangle(20, 30, 60, 80),
         std::nullopt},
        {"file's viewport stands for the frame",
         red().WindowExt(1000, 1000).Rec(0x020E, {2000, 2000}).Rec(0x020D, {0, 0})
             .Rectangle(200, 300, 600, 800), Square},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = Metafile::Render(c.records.Build(c.placeable));
        ASSERT_EQ(image.size(), QSize(100, 100));
        // Sample points lie two or three pixels inside each edge. Edge blending cannot affect
        // them.
        EXPECT_TRUE(IsColour(image, 22, 32, qRgb(255, 0, 0)));
        EXPECT_TRUE(IsColour(image, 57, 77, qRgb(255, 0, 0)));
        // Three pixels outside each edge must be exact white, so the rectangle may not bleed or be
        // off by a pixel.
        for (const QPoint white : {QPoint(17, 50), QPoint(63, 50), QPoint(40, 27), QPoint(40, 83)})
            EXPECT_TRUE(IsColour(image, white.x(), white.y(), qRgb(255, 255, 255), 0))
                << white.x() << "," << white.y();
    }
}

TEST(Metafile, ShrunkPicturesAreDrawnAtTheSizeWantedNeverEnlarged)
{
    // A 1000 × 500 box at 96 units per inch gives 1000 × 500 pixels. The blue rectangle covers its
    // top-left quarter.
    const QByteArray data = TWmf().SolidBrush(qRgb(0, 0, 255)).Select(0).NullPen().Select(1)
                                .Rectangle(0, 0, 500, 250).Build(Box(0, 0, 1000, 500), 96);
    QSize full;
    // Here a shrink of 64 gives 128 × 64, fitting 1000 × 500 within 128 × 128 in the same shape.
    // The blue quarter becomes 0..64 × 0..32, which holds (30, 15) and leaves (100, 50) white.
    const QImage shrunk = Metafile::Render(data, 64, &full);
    EXPECT_EQ(full, QSize(1000, 500));
    EXPECT_EQ(shrunk.size(), QSize(128, 64));
    EXPECT_TRUE(IsColour(shrunk, 30, 15, qRgb(0, 0, 255)));
    EXPECT_TRUE(IsColour(shrunk, 100, 50, qRgb(255, 255, 255), 0));
    // Smaller than the box: its own size.
    EXPECT_EQ(Metafile::Render(data, 1000).size(), QSize(1000, 500));

    // The picture object hands the shrunk drawing and the full size on.
    TestDir dir;
    // An upper-case extension, so the loader is checked on a name that is not all lower case.
    const QString path = dir.Path() + QStringLiteral("Plan.WMF");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    const TPicture picture = LoadPictureFile(path, 64);
    EXPECT_TRUE(picture.IsMetafile);
    EXPECT_EQ(picture.FullSize, QSize(1000, 500));
    EXPECT_EQ(picture.Image.size(), QSize(128, 64));
    // Without a size, the loader gives the full picture.
    EXPECT_EQ(LoadPictureFile(path).Image.size(), QSize(1000, 500));
}

TEST(Metafile, ObjectTableClipAndSavedStatesBehaveAsTheDeviceDoes)
{
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), white = qRgb(255, 255, 255);
    // A deleted brush's slot goes to the next object made; selecting an empty slot or one past
    // the table changes nothing.
    {
        // The header announces 2 objects. So Select(5) goes past the announced table and
        // Select(40000) past any table, and both leave green selected.
        const QImage image = Metafile::Render(TWmf()
                                                  .NullPen().Select(0)        // slot 0
                                                  .SolidBrush(red)            // slot 1
                                                  .Delete(1)
                                                  .SolidBrush(green)          // slot 1 again
                                                  .Select(1)
                                                  .Select(5).Select(40000)
                                                  .Rectangle(0, 0, 50, 100)
                                                  .Delete(1).Select(1)        // now empty
                                                  .Rectangle(50, 0, 100, 100)
                                                  .Build(Square, 96, 2));
        // Both halves are green: selecting the emptied slot left the last brush in use.
        EXPECT_TRUE(IsColour(image, 25, 50, green));
        EXPECT_TRUE(IsColour(image, 75, 50, green));
    }
    // A file that makes more objects than its header announced still gets them.
    {
        // The pen, red and green take slots 0, 1 and 2, although the header announced room for
        // one.
        const QImage image = Metafile::Render(TWmf()
                                                  .NullPen().SolidBrush(red).SolidBrush(green)
                                                  .Select(0).Select(2)
                                                  .Rectangle(0, 0, 100, 100)
                                                  .Build(Square, 96, 1));
        EXPECT_TRUE(IsColour(image, 50, 50, green));
    }
    // Clipping, and a saved state that brings the clip back.
    {
        // Parameters are stored reversed. The intersect words {100, 50, 0, 0} are bottom 100,
        // right 50, top 0, left 0, so the clip is x 0..50. The exclude words cut out x 10..40 × y
        // 40..60. RestoreDC −1 returns to the state saved before both. The trailing −5 and 7 come
        // with no saved state left and must be tolerated.
        const QImage image = Metafile::Render(TWmf()
                                                  .NullPen().Select(0).SolidBrush(red).Select(1)
                                                  .Rec(0x001E, {})                 // SaveDC
                                                  .Rec(0x0416, {100, 50, 0, 0})    // Intersect
                                                  .Rec(0x0415, {60, 40, 40, 10})   // Exclude
                                                  .Rectangle(0, 0, 100, 50)
                                                  .Rec(0x0127, {-1})               // RestoreDC
                                                  .Rectangle(0, 60, 100, 100)
                                                  .Rec(0x0127, {-5}).Rec(0x0127, {7})
                                                  .Build(Square));
        EXPECT_TRUE(IsColour(image, 5, 25, red));
        // (25, 45) lies in the excluded 10..40 × 40..60 block.
        EXPECT_TRUE(IsColour(image, 25, 50 - 5, white, 0));  // excluded
        EXPECT_TRUE(IsColour(image, 75, 25, white, 0));      // outside the clip
        EXPECT_TRUE(IsColour(image, 75, 80, red));           // clip restored
    }
}

TEST(Metafile, BitmapsKeepTheirRowOrderAndColours)
{
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
    // The 2 × 2 DIB is stretched over 100 × 100, so each source pixel fills a 50 × 50 quadrant.
    const QImage image = Metafile::Render(
        TWmf().Raw(0x0F43, StretchDibParams(TinyDib(), 0, 0, 100, 100, 2, 2)).Build(Square));
    ASSERT_EQ(image.size(), QSize(100, 100));
    EXPECT_TRUE(IsColour(image, 10, 10, red));
    EXPECT_TRUE(IsColour(image, 90, 10, green));
    EXPECT_TRUE(IsColour(image, 10, 90, blue));
    EXPECT_TRUE(IsColour(image, 90, 90, qRgb(255, 255, 255)));

    // A negative width mirrors it.
    const QImage mirrored = Metafile::Render(
        TWmf().Raw(0x0F43, StretchDibParams(TinyDib(), 100, 0, -100, 100, 2, 2)).Build(Square));
    EXPECT_TRUE(IsColour(mirrored, 10, 10, green));
    EXPECT_TRUE(IsColour(mirrored, 90, 90, blue));
}

TEST(Metafile, TextStandsAtItsReferencePoint)
{
    // "HH" 20 logical units high, its top left corner at (30, 40).
    QByteArray font;
    // Five words, starting with height −20, then eight zero bytes and the face name with its
    // terminating zero (6 bytes).
    for (int v : {-20, 0, 0, 0, 400})
        PutU16(font, quint16(v));
    font.append(8, '\0');
    font.append("Arial", 6);
    QByteArray text;
    // Character count 2, the two bytes, then y 40 and x 30: y is stored before x.
    PutU16(text, 2);
    text.append("HH", 2);
    PutU16(text, 40);
    PutU16(text, 30);
    const QImage image = Metafile::Render(
        TWmf().Raw(0x02FB, font).Select(0).Rec(0x0102, {1}).Raw(0x0521, text).Build(Square));
    const QRect ink = InkBounds(image);
    ASSERT_FALSE(ink.isEmpty());
    // Allowed slack around the reference point (30, 40). The left ink may begin up to four pixels
    // in, the top may not rise above 40, and the bottom stays within 20 units plus two pixels.
    EXPECT_GE(ink.left(), 29);
    EXPECT_LE(ink.left(), 34);
    EXPECT_GE(ink.top(), 40);
    EXPECT_LE(ink.bottom(), 62);
    EXPECT_LE(ink.right(), 60);

    // Aligned right at its baseline, the same text ends left of the point and sits on it.
    const QImage right = Metafile::Render(TWmf()
                                              .Raw(0x02FB, font).Select(0)
                                              .Rec(0x012E, {2 | 24})
                                              .Rec(0x0102, {1})
                                              .Raw(0x0521, text)
                                              .Build(Square));
    const QRect rightInk = InkBounds(right);
    ASSERT_FALSE(rightInk.isEmpty());
    // Ending at or left of x 30 and starting at or left of 10 means two 20-unit glyphs ran
    // leftward from the point. The bottom at or above 40 puts them on the baseline.
    EXPECT_LE(rightInk.right(), 30);
    EXPECT_LE(rightInk.left(), 10);
    EXPECT_LE(rightInk.bottom(), 40);
    EXPECT_GE(rightInk.top(), 20);
}

TEST(Metafile, HostileFilesGiveAPictureOrNoneAndNeverHang)
{
    // A DIB header claiming a huge bitmap that the record does not hold.
    QByteArray hugeDib = TinyDib();
    // Offset 4 is the width and offset 8 the height. The negative height makes it top down, yet
    // only 16 bytes of bits follow.
    qToLittleEndian<qint32>(100000, hugeDib.data() + 4);
    qToLittleEndian<qint32>(-100000, hugeDib.data() + 8);
    QByteArray longDib = TinyDib();
    qToLittleEndian<qint32>(4000, longDib.data() + 4);
    QByteArray badHeader = TinyDib();
    // The first field is the header size, here far larger than the record.
    qToLittleEndian<quint32>(0x7FFFFFF0, badHeader.data());
    QByteArray tooManyColours = TinyDib();
    // Offset 14 is the bit count, made 8 so a colour table is expected. Offset 32 is the
    // colours-used count, set to its maximum.
    qToLittleEndian<quint16>(8, tooManyColours.data() + 14);
    qToLittleEndian<quint32>(0xFFFFFFFF, tooManyColours.data() + 32);

    QByteArray polygonShort;
    // 30000 points are claimed, but only one point's two words follow.
    PutU16(polygonShort, 30000);
    PutU16(polygonShort, 1);
    PutU16(polygonShort, 1);
    QByteArray polyPolygon;
    // Three polygons of 32767 points each are claimed, but only two points' worth of words follow.
    PutU16(polyPolygon, 3);
    for (int v : {32767, 32767, 32767, 0, 0, 10, 10})
        PutU16(polyPolygon, quint16(v));
    QByteArray textShort;
    PutU16(textShort, 32000);
    textShort.append("abc", 3);
    QByteArray extTextShort;
    // 32000 characters are claimed, and the record ends after a few more words.
    for (int v : {10, 10, 32000, 6, 0, 0})
        PutU16(extTextShort, quint16(v));

    // A font as high as 16-bit units go, and a window that blows logical units up.
    QByteArray hugeFont;
    for (int v : {-32768, 32767, 900, 0, 900})
        PutU16(hugeFont, quint16(v));
    hugeFont.append(8, '\0');
    hugeFont.append("Arial", 6);
    // 4000 characters at (0, 0). With a window extent of 1 this drawing is scaled far beyond the
    // picture.
    QByteArray longText;
    PutU16(longText, 4000);
    longText.append(QByteArray(4000, 'W'));
    PutU16(longText, 0);
    PutU16(longText, 0);

    // A polygon of many points zigzagging far beyond the picture, and one crossing it.
    QByteArray zigzag, zigzagNear;
    PutU16(zigzag, 16000);
    PutU16(zigzagNear, 16000);
    for (int i = 0; i < 16000; ++i) {
        // (i * 37) % 65536 − 32768 stays in −32768..32767, so x sweeps the whole 16-bit range
        // while y jumps between the extremes on every point.
        for (int v : {(i * 37) % 65536 - 32768, (i % 2) ? 32767 : -32768})
            PutU16(zigzag, quint16(v));
        // The near copy keeps every point in 0..100, so all 16000 points cross the picture itself.
        for (int v : {(i * 7) % 100, (i % 2) ? 100 : 0})
            PutU16(zigzagNear, quint16(v));
    }

    TWmf manyStates;
    // 5000 saved states, followed by restores that leave most of them unmatched.
    for (int i = 0; i < 5000; ++i)
        manyStates.Rec(0x001E, {});
    manyStates.Rec(0x0127, {-4000}).Rec(0x0127, {1});
    TWmf manyRecords;
    // 200000 records make a file that only a player that walks records without extra cost per
    // record can finish in time.
    for (int i = 0; i < 200000; ++i)
        manyRecords.Rec(0x041F, {0, 0, i % 100, i % 97});
    TWmf manyObjects;
    // 70000 brushes, more than 16-bit slot indices can address. The header then announces 65535
    // slots.
    for (int i = 0; i < 70000; ++i)
        manyObjects.SolidBrush(qRgb(i & 255, 0, 0));
    manyObjects.Select(65534).Select(65535).Rectangle(0, 0, 100, 100);

    const QByteArray good = TWmf().SolidBrush(qRgb(255, 0, 0)).Select(0)
                                .Rectangle(10, 10, 90, 90).Build(Square);
    struct Case
    {
        const char* name;
        QByteArray data;
    };
    // good carries a 22-byte placeable and an 18-byte standard header, so cutting at 30 stops
    // inside the standard header. The closing record is 6 bytes and the rectangle 14, so dropping
    // 9 bytes cuts 3 into the rectangle. Sizes 0 and 2 are smaller than a record's own 3-word size
    // and function.
    const Case cases[] = {
        {"header only, cut", good.left(30)},
        {"cut inside a record", good.left(good.size() - 9)},
        {"placeable key only", good.left(4)},
        {"record size 0", TWmf().Sized(0, 0x041B).Build(Square)},
        {"record size 2", TWmf().Sized(2, 0x041B).Build(Square)},
        {"record claims past the end", TWmf().Sized(0xFFFFFFFF, 0x041B).Build(Square)},
        {"record claims half the file", TWmf().Sized(0x7FFFFFFF, 0x0F43).Build(Square)},
        {"records without parameters",
         TWmf().Rec(0x041B, {}).Rec(0x0324, {}).Rec(0x0538, {}).Rec(0x0A32, {}).Rec(0x0521, {})
             .Rec(0x0817, {1}).Rec(0x02FB, {}).Rec(0x0F43, {}).Rec(0x0940, {}).Rec(0x0B41, {})
             .Rec(0x0142, {}).Rec(0x01F9, {}).Rec(0x0922, {}).Rec(0x0B23, {}).Rec(0x0D33, {})
             .Rec(0x020C, {0, 0}).Rec(0x0410, {0, 0, 0, 0}).Rec(0x0412, {1, 0, 1, 0})
             .Rectangle(0, 0, 100, 100).Build(Square)},
        {"polygon with more points than the record", TWmf().Raw(0x0324, polygonShort).Build(Square)},
        {"poly-polygon point counts past the record", TWmf().Raw(0x0538, polyPolygon).Build(Square)},
        {"text longer than its record", TWmf().Raw(0x0521, textShort).Build(Square)},
        {"extended text longer than its record", TWmf().Raw(0x0A32, extTextShort).Build(Square)},
        {"huge DIB claim", TWmf().Raw(0x0F43, StretchDibParams(hugeDib, 0, 0, 100, 100, 2, 2)).Build(Square)},
        {"DIB wider than its bits", TWmf().Raw(0x0F43, StretchDibParams(longDib, 0, 0, 100, 100, 2, 2)).Build(Square)},
        {"DIB header size absurd", TWmf().Raw(0x0F43, StretchDibParams(badHeader, 0, 0, 100, 100, 2, 2)).Build(Square)},
        {"DIB with too many colours", TWmf().Raw(0x0F43, StretchDibParams(tooManyColours, 0, 0, 100, 100, 2, 2)).Build(Square)},
        {"pattern brush of a huge DIB", TWmf().Raw(0x0142, QByteArray(4, '\0') + hugeDib).Select(0)
                                            .Rectangle(0, 0, 100, 100).Build(Square)},
        {"huge font, long rotated text",
         TWmf().WindowExt(1, 1).Raw(0x02FB, hugeFont).Select(0).Raw(0x0521, longText).Build(Square)},
        {"dashed line across a blown-up window",
         TWmf().WindowExt(1, 1).Rec(0x02FA, {1, 0, 0, 0, 0}).Select(0)
             .Rec(0x0214, {-32768, -32768}).Rec(0x0213, {32767, 32767})
             .Rec(0x0418, {32767, 32767, -32768, -32768}).Build(Square)},
        {"zigzag far beyond", TWmf().WindowExt(1, 1).Raw(0x0324, zigzag).Raw(0x0325, zigzag)
                                  .Build(Square)},
        {"zigzag across", TWmf().Raw(0x0324, zigzagNear).Raw(0x0325, zigzagNear).Build(Square)},
        {"saved states without end", manyStates.Build(Square)},
        {"a great many records", manyRecords.Build(Square)},
        {"more objects than a table holds", manyObjects.Build(Square, 96, 65535)},
    };
    // No image is required. If one comes back, its full size must be valid and both sides within
    // MaxSide. A hang shows up as the test never finishing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs both at full size and shrunk, since the two may take different drawing
        // paths.
        for (int shrink : {0, 64}) {
            QSize full;
            const QImage image = Metafile::Render(c.data, shrink, &full);
            if (!image.isNull()) {
                EXPECT_TRUE(full.isValid());
                EXPECT_LE(image.width(), Metafile::MaxSide);
                EXPECT_LE(image.height(), Metafile::MaxSide);
            }
        }
    }
}

TEST(Metafile, EverySampleFileDrawsSomethingAndItsCutCopiesDoNotHurt)
{
    const QStringList files = SampleFiles();
    if (files.isEmpty())
        GTEST_SKIP() << "no shared test data";
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray data = FileBytes(file);
        QSize full;
        const QImage image = Metafile::Render(data, 64, &full);
        // Sample files named as not metafiles must give no image.
        if (file.contains(QLatin1String("not-a-metafile"))) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(full.isValid());
        // With a shrink of 64, no side may exceed 128.
        EXPECT_LE(image.width(), 128);
        EXPECT_LE(image.height(), 128);
        EXPECT_FALSE(AllWhite(image));
        // Cut at a few places, and with a byte in the middle of each record flipped.
        for (const qsizetype cut : {qsizetype(40), data.size() / 3, data.size() - 7}) {
            // The result is ignored: the cut copy only has to come back without crashing.
            Metafile::Render(data.left(cut), 32);
        }
        QByteArray flipped = data;
        // Every 97th byte from offset 60 on is inverted. That leaves the first 60 bytes untouched,
        // while later headers, sizes and parameters are hit.
        for (qsizetype i = 60; i < flipped.size(); i += 97)
            flipped[i] = char(~flipped[i]);
        Metafile::Render(flipped, 32);
    }
    // Sizes from the placeable header: 27940 × 21590 units at 2540 a inch.
    const QString data = SharedTestData();
    // 27940 / 2540 = 11 inches, and 11 × 96 = 1056. 21590 / 2540 = 8.5 inches, and 8.5 × 96 = 816.
    EXPECT_EQ(Metafile::PictureSize(FileBytes(data + QStringLiteral("wmf/libwmf/fulltest.wmf"))),
              QSize(1056, 816));
    // Without a placeable header or a window: the drawing's own extent.
    EXPECT_TRUE(Metafile::PictureSize(
                    FileBytes(data + QStringLiteral("wmf/libwmf/historic_bitblt.wmf")))
                    .isValid());
}

TEST(Metafile, TwoThreadsDrawTheSamePicturesAsOne)
{
    QStringList files = SampleFiles();
    if (files.isEmpty())
        GTEST_SKIP() << "no shared test data";
    // Only the matching samples are drawn three times, which keeps the run short.
    files = files.filter(QRegularExpression(QStringLiteral("fulltest|text|sample|formula")));
    std::vector<QImage> alone;
    // These images, drawn on one thread, are the reference.
    for (const QString& file : files)
        alone.push_back(Metafile::RenderFile(file, 96));
    std::vector<QImage> a(files.size()), b(files.size());
    // The two threads walk the list in opposite directions, so they are often drawing different
    // files and sometimes the same one at once.
    std::thread ta([&] {
        for (qsizetype i = 0; i < files.size(); ++i)
            a[i] = Metafile::RenderFile(files[i], 96);
    });
    std::thread tb([&] {
        for (qsizetype i = files.size() - 1; i >= 0; --i)
            b[i] = Metafile::RenderFile(files[i], 96);
    });
    ta.join();
    tb.join();
    for (qsizetype i = 0; i < files.size(); ++i) {
        // QImage's == compares size, format and every pixel, so any state shared between threads
        // that changes a drawing fails here.
        EXPECT_TRUE(a[i] == alone[i]) << files[i].toStdString();
        EXPECT_TRUE(b[i] == alone[i]) << files[i].toStdString();
    }
}

TEST(Metafile, TheThumbnailRunGivesEverySampleAThumbnail)
{
    const QStringList files = SampleFiles();
    if (files.isEmpty())
        GTEST_SKIP() << "no shared test data";
    // The samples in place, through links in a folder of our own.
    TestDir pictures;
    TestDir settings;
    TListBox list;
    for (int i = 0; i < files.size(); ++i) {
        // The two-digit index prefix keeps names unique when samples in different folders share a
        // file name. It also keeps the list in the sorted sample order.
        const QString name = QStringLiteral("%1_%2").arg(i, 2, 10, QLatin1Char('0'))
                                 .arg(QFileInfo(files[i]).fileName());
        ASSERT_TRUE(QFile::link(files[i], pictures.Path() + name));
        std::unique_ptr<TFR_FileInfo> info = GetFileInfo(pictures.Path() + name);
        ASSERT_TRUE(info);
        list.Items()->Add(name, std::move(info));
    }
    // The cache lives in its own temporary folder with a thumbnail size of 128. Its index is
    // loaded before any thumbnails are built.
    TPicDBObj cache(settings.Path() + QStringLiteral("PictureCache"), 128, true);
    cache.LoadIndex();
    cache.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
    for (int i = 0; i < list.Count(); ++i) {
        const QString name = list.Items()->Text(i);
        SCOPED_TRACE(name.toStdString());
        const QImage& thumbnail = list.Objects(i)->Thumbnail;
        if (name.contains(QLatin1String("not-a-metafile"))) {
            EXPECT_TRUE(thumbnail.isNull());
            continue;
        }
        ASSERT_FALSE(thumbnail.isNull());
        // Either one side reaches 128, or the picture was smaller than 128 both ways and was not
        // enlarged.
        EXPECT_TRUE(thumbnail.width() == 128 || thumbnail.height() == 128
                    || (thumbnail.width() < 128 && thumbnail.height() < 128));
        // A thumbnail that is entirely white means the drawing was lost somewhere between the
        // player and the cache.
        EXPECT_FALSE(AllWhite(thumbnail));
    }
}
