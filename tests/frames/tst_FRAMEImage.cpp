// The picture preview panel: the pixel-size text with the bitmap's own colour depth, fitting
// and centring, freezing, the shrink on load that no panel shows enlarged, a host's call that
// returns with the picture, the list's requests where the last one wins and stops the decode
// before it, the row beyond read ahead for a list moved by a key, the list's thumbnail and the header's text shown while a picture is decoded, and
// the pixel text beside the check box however narrow the panel.

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QSplitter>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frames/FRAMEImage.h"
#include "frames/FRDlgFileSelect.h"
#include "platform/Jpeg.h"
#include "tests/helpers/ExifBlock.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/HeifFiles.h"
#include "tests/helpers/QtFormatPictures.h"
#include "tests/helpers/TestBitmaps.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"

namespace {

QString Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

QImage Filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40
           && std::abs(qBlue(a) - qBlue(b)) < 40;
}

// Quadrants with grain: a photo's bytes, so that decoding it takes a photo's time.
QImage GrainyQuadrants(int w, int h)
{
    QImage image = Quadrants(w, h);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int grain = int(rng.bounded(24)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + grain, 0, 255), std::clamp(qGreen(c) + grain, 0, 255),
                           std::clamp(qBlue(c) + grain, 0, 255));
        }
    }
    return image;
}

// How many pixels along `y` of `painted`, between `from` and `to`, are far from both the
// colour at `from` and the one at `to`: the width of the edge between them.
int EdgeWidth(const QImage& painted, int y, int from, int to)
{
    const QRgb left = painted.pixel(from, y);
    const QRgb right = painted.pixel(to, y);
    int blurred = 0;
    for (int x = from; x <= to; ++x)
        if (!Near(painted.pixel(x, y), left) && !Near(painted.pixel(x, y), right))
            ++blurred;
    return blurred;
}

// The pixel text and the check box share the bar without covering each other: the box shows
// its whole caption where the bar has room for it, and the text is shown as FitPixelText
// fits it into the label, exactly as a label of its size showing that text.
void ExpectPixelTextBesideTheCaption(TFrame_Image& frame)
{
    QApplication::processEvents();
    const QWidget* bar = frame.PnPicOptions();
    const QCheckBox* box = frame.cbPicPreview();
    QLabel* label = frame.lbPixelInfo();
    const QRect boxRect = box->geometry();
    const QRect labelRect = label->geometry();
    EXPECT_FALSE(boxRect.intersects(labelRect))
        << "check box " << boxRect.left() << ".." << boxRect.right() << ", text "
        << labelRect.left() << ".." << labelRect.right();
    EXPECT_TRUE(bar->rect().contains(labelRect) || labelRect.isEmpty());
    if (bar->contentsRect().width() >= box->sizeHint().width() + 8) {
        EXPECT_GE(boxRect.width(), box->sizeHint().width());
    }
    const int room = label->contentsRect().width();
    const QString shown = FitPixelText(label->text(), QFontMetrics(label->font()), room);
    QLabel reference(shown);
    reference.setFont(label->font());
    reference.setPalette(label->palette());
    reference.setAlignment(label->alignment());
    reference.resize(label->size());
    // The text alone, on white: the label's background is its bar's.
    const auto ink = [](QWidget* widget) {
        QImage image(widget->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    EXPECT_TRUE(ink(label) == ink(&reference))
        << qPrintable(label->text()) << " in " << room << " pixels, expected " << qPrintable(shown);
}

// A file shown in the preview and the text it should get; "" for no picture.
struct TTextCase
{
    const char* File;
    QByteArray Bytes;
    const char* Text;
};

class FrameImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Frame = std::make_unique<TFrame_Image>();
        Frame->show();
        PreviewBitmap() = QImage();
    }

    // Sizes the frame so that its paint box is `box`.
    void SetBox(QSize box)
    {
        QApplication::processEvents();
        const QSize extra = Frame->size() - Frame->PaintBoxPic()->size();
        Frame->resize(box + extra);
        QApplication::processEvents();
        ASSERT_EQ(Frame->PaintBoxPic()->size(), box);
    }

    void Show(const QString& file)
    {
        Frame->ShowPicture(file);
        ASSERT_TRUE(Frame->WaitForPicture());
    }

    QString Text() const { return Frame->lbPixelInfo()->text(); }

    // Each case shown after another picture, so that clearing shows.
    void ExpectTexts(const std::vector<TTextCase>& cases)
    {
        for (const TTextCase& c : cases) {
            SCOPED_TRACE(c.File);
            Show(Write(Dir.Path() + QStringLiteral("vorher.bmp"),
                       PlainBmp(8, 8, 24, qRgb(0, 0, 255))));
            ASSERT_FALSE(PreviewBitmap().isNull());
            Show(Write(Dir.Path() + QLatin1String(c.File), c.Bytes));
            EXPECT_EQ(Text(), QLatin1String(c.Text));
            EXPECT_EQ(PreviewBitmap().isNull(), QByteArray(c.Text).isEmpty());
        }
    }

    QImage Painted() const { return Frame->PaintBoxPic()->grab().toImage(); }

    TestDir Dir;
    std::unique_ptr<TFrame_Image> Frame;
};

} // namespace

TEST_F(FrameImage, LayoutAndStartState)
{
    EXPECT_EQ(Frame->size(), QSize(305, 273));
    EXPECT_EQ(Frame->PnPicOptions()->height(), 31);
    EXPECT_TRUE(Frame->cbPicPreview()->isChecked());
    EXPECT_EQ(Frame->cbPicPreview()->text(), QStringLiteral("Grafikvorschau"));
    EXPECT_EQ(Frame->lbPixelInfo()->text(), QStringLiteral("Pixel"));
    // The check box sits at the left of the bar, the label at its right; the paint box fills
    // what is above the bar.
    const QRect bar = Frame->PnPicOptions()->rect();
    EXPECT_LT(Frame->cbPicPreview()->geometry().center().x(), bar.center().x());
    EXPECT_GT(Frame->lbPixelInfo()->geometry().center().x(), bar.center().x());
    EXPECT_GE(Frame->lbPixelInfo()->geometry().right(), bar.right() - 8);
    EXPECT_LE(Frame->PaintBoxPic()->geometry().bottom(), Frame->PnPicOptions()->geometry().top());
    const QImage empty = Painted();
    EXPECT_EQ(empty.pixel(empty.width() / 2, empty.height() / 2), qRgb(255, 255, 255));
}

TEST_F(FrameImage, TextTellsTheBitmapDepthFromItsHeaderAndThePicturesOwnSize)
{
    const QByteArray jpeg = Jpeg::Encode(Quadrants(640, 480));
    QFile::remove(Dir.Path() + QStringLiteral("x.ico"));
    ASSERT_TRUE(Filled(16, 16, Qt::red).save(Dir.Path() + QStringLiteral("x.ico")));
    QFile ico(Dir.Path() + QStringLiteral("x.ico"));
    ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
    const QByteArray icon = ico.readAll();
    ExpectTexts({
        {"1.bmp", PlainBmp(640, 480, 1, qRgb(255, 0, 0)), "2F, 640 x 480 Pixel"},
        {"4.bmp", PlainBmp(64, 48, 4, qRgb(255, 0, 0)), "16F, 64 x 48 Pixel"},
        {"8.bmp", PlainBmp(64, 48, 8, qRgb(255, 0, 0)), "256F, 64 x 48 Pixel"},
        {"15.bmp", PlainBmp(64, 48, 16, qRgb(255, 0, 0)), ", 64 x 48 Pixel"},
        {"16.bmp", PlainBmp(64, 48, 16, qRgb(255, 0, 0), true), "16k, 64 x 48 Pixel"},
        {"24.bmp", PlainBmp(64, 48, 24, qRgb(255, 0, 0)), "16M, 64 x 48 Pixel"},
        {"32.bmp", PlainBmp(64, 48, 32, qRgb(255, 0, 0)), "16M+, 64 x 48 Pixel"},
        {"Upper.BMP", PlainBmp(3, 2, 24, qRgb(255, 0, 0)), "16M, 3 x 2 Pixel"},
        {"foto.jpg", jpeg, "640 x 480 Pixel"},
        {"foto.JPEG", jpeg, "640 x 480 Pixel"},
        {"icon.ico", icon, "16 x 16 Pixel"},
        {"foto.heic", HeifFile(QStringLiteral("quadrants.heic")), "16M, 96 x 64 Pixel"},
        {"gedreht.heic", HeifFile(QStringLiteral("orient-6.heic")), "16M, 48 x 64 Pixel"},
        {"foto.avif", HeifFile(QStringLiteral("quadrants.avif")), "16M, 96 x 64 Pixel"},
        {"alpha.avif", HeifFile(QStringLiteral("alpha.avif")), "16M+, 64 x 48 Pixel"},
        // Files that cannot be loaded: nothing shown, no text.
        {"kaputt.jpg", jpeg.left(100), ""},
        {"kaputt.bmp", QByteArray("BM nothing"), ""},
        {"leer.ico", QByteArray(), ""},
        {"namen.txt", QByteArray("text"), ""},
        {"kaputt.heic", HeifFile(QStringLiteral("quadrants.heic")).left(500), ""},
    });
}

TEST_F(FrameImage, TextTellsTheDepthAndTurnedSizeOfTodaysFormats)
{
    const QImage photo = Quadrants(64, 48);
    const QByteArray png = Encoded(photo, "png");
    QImage grey16(64, 48, QImage::Format_Grayscale16);
    grey16.fill(Qt::gray);
    QImage alpha = photo.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(0, 0, 0);
    ExpectTexts({
        {"foto.png", png, "16M, 64 x 48 Pixel"},
        {"alpha.png", Encoded(alpha, "png"), "16M+, 64 x 48 Pixel"},
        {"grau.png", Encoded(grey16, "png"), "16k, 64 x 48 Pixel"},
        {"hoch.png", WithPngChunk(png, PngChunk("eXIf", ExifWithOrientation(6))),
         "16M, 48 x 64 Pixel"},
        {"karte.gif", QuadrantsGif(), "16F, 40 x 20 Pixel"},
        {"hoch.webp", WithWebpExif(Encoded(photo, "webp"), ExifWithOrientation(8), photo.size()),
         "16M, 48 x 64 Pixel"},
        {"palette.tif", Encoded(photo.convertToFormat(QImage::Format_Indexed8), "tiff"),
         "256F, 64 x 48 Pixel"},
        {"kaputt.png", png.left(60), ""},
        {"kaputt.webp", QByteArray("RIFF\xff\xff\xff\x7fWEBPVP8 "), ""},
        {"noch.heic", png, ""},
    });
}

TEST_F(FrameImage, FitsLargePicturesAndCentresSmallOnesWithoutEnlarging)
{
    struct Case
    {
        const char* what;
        QSize picture;
        QSize box;
        QRect expected;
    };
    const Case cases[] = {
        {"4000 x 3000 in 299 x 185", {4000, 3000}, {299, 185}, {26, 0, 247, 185}},
        {"portrait", {350, 600}, {299, 185}, {95, 0, 108, 185}},
        {"wider than the box only", {400, 100}, {299, 185}, {0, 55, 299, 75}},
        {"16 x 16 stays 16 x 16", {16, 16}, {299, 185}, {141, 84, 16, 16}},
        {"exactly the box", {299, 185}, {299, 185}, {0, 0, 299, 185}},
        {"odd leftover rounds toward zero", {10, 10}, {251, 101}, {120, 45, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetBox(c.box);
        Show(Write(Dir.Path() + QStringLiteral("bild.jpg"),
                   Jpeg::Encode(Filled(c.picture.width(), c.picture.height(), Qt::red))));
        EXPECT_EQ(Frame->PictureRect(), c.expected);
        const QImage painted = Painted();
        const QRect r = c.expected;
        // Inside red, one pixel outside every edge white.
        EXPECT_GT(qRed(painted.pixel(r.center())), 200);
        EXPECT_LT(qGreen(painted.pixel(r.center())), 60);
        if (r.left() > 0) {
            EXPECT_EQ(painted.pixel(r.left() - 1, r.center().y()), qRgb(255, 255, 255));
        }
        if (r.top() > 0) {
            EXPECT_EQ(painted.pixel(r.center().x(), r.top() - 1), qRgb(255, 255, 255));
        }
        if (r.right() + 1 < c.box.width()) {
            EXPECT_EQ(painted.pixel(r.right() + 1, r.center().y()), qRgb(255, 255, 255));
        }
        if (r.bottom() + 1 < c.box.height()) {
            EXPECT_EQ(painted.pixel(r.center().x(), r.bottom() + 1), qRgb(255, 255, 255));
        }
    }
}

TEST_F(FrameImage, LargeJpegIsDecodedForTheBoxButTheTextKeepsItsFullSize)
{
    SetBox({299, 185});
    const QString photo = Write(Dir.Path() + QStringLiteral("gross.jpg"),
                                Jpeg::Encode(Quadrants(4000, 3000)));
    Show(photo);
    EXPECT_EQ(Text(), QStringLiteral("4000 x 3000 Pixel"));
    const QSize decoded = PreviewBitmap().size();
    EXPECT_LT(decoded.width(), 4000);
    // Never below what the box shows.
    EXPECT_GE(decoded.width(), 247);
    EXPECT_GE(decoded.height(), 185);
    // The quadrants land where they belong.
    const QImage painted = Painted();
    EXPECT_TRUE(Near(painted.pixel(26 + 60, 40), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(painted.pixel(26 + 247 - 60, 40), qRgb(0, 255, 0)));
    EXPECT_TRUE(Near(painted.pixel(26 + 60, 185 - 40), qRgb(0, 0, 255)));
    EXPECT_TRUE(Near(painted.pixel(26 + 247 - 60, 185 - 40), qRgb(255, 255, 255)));

    // A box grown beyond what the picture was decoded for gets it decoded anew.
    SetBox({1600, 1200});
    QElapsedTimer clock;
    clock.start();
    while (PreviewBitmap().width() < 1600 && clock.elapsed() < 5000) {
        QTest::qWait(20);
        Frame->WaitForPicture();
    }
    EXPECT_GE(PreviewBitmap().width(), 1600);
    EXPECT_EQ(Text(), QStringLiteral("4000 x 3000 Pixel"));
}

TEST_F(FrameImage, ShowsThePhotoNeverTheThumbnailItsExifBlockCarries)
{
    // A thumbnail as large as the box, black all over, in front of a photo of quadrants: the
    // preview shows the photo, in a box the thumbnail would fill as in a larger one.
    QImage black(160, 120, QImage::Format_RGB32);
    black.fill(Qt::black);
    TExifBlock camera;
    camera.Thumbnail = Jpeg::Encode(black);
    const QString photo = Write(Dir.Path() + QStringLiteral("kamera.jpg"),
                                WithExifBlock(Jpeg::Encode(Quadrants(640, 480)),
                                              ExifTiff(camera)));
    for (const QSize box : {QSize(160, 120), QSize(400, 300)}) {
        SCOPED_TRACE(box.width());
        SetBox(box);
        Show(photo);
        EXPECT_EQ(Text(), QStringLiteral("640 x 480 Pixel"));
        const QImage painted = Painted();
        const int w = box.width(), h = box.height();
        EXPECT_TRUE(Near(painted.pixel(w / 4, h / 4), qRgb(255, 0, 0)));
        EXPECT_TRUE(Near(painted.pixel(3 * w / 4, 3 * h / 4), qRgb(255, 255, 255)));
    }
}

TEST_F(FrameImage, UncheckedPreviewFreezesPicturesButNotTheClearing)
{
    const QString red = Write(Dir.Path() + QStringLiteral("rot.bmp"),
                              PlainBmp(20, 10, 24, qRgb(255, 0, 0)));
    const QString blue = Write(Dir.Path() + QStringLiteral("blau.bmp"),
                               PlainBmp(30, 10, 8, qRgb(0, 0, 255)));
    const QString text = Write(Dir.Path() + QStringLiteral("liesmich.txt"), "text");
    Show(red);
    ASSERT_EQ(Text(), QStringLiteral("16M, 20 x 10 Pixel"));

    Frame->cbPicPreview()->setChecked(false);
    Show(blue);
    EXPECT_EQ(Text(), QStringLiteral("16M, 20 x 10 Pixel"));
    EXPECT_EQ(PreviewBitmap().pixel(0, 0), qRgb(255, 0, 0));

    Show(text);
    EXPECT_EQ(Text(), QString());
    EXPECT_TRUE(PreviewBitmap().isNull());
    const QImage painted = Painted();
    EXPECT_EQ(painted.pixel(painted.width() / 2, painted.height() / 2), qRgb(255, 255, 255));

    Show(blue);
    EXPECT_EQ(Text(), QString());
    Frame->cbPicPreview()->setChecked(true);
    Show(blue);
    EXPECT_EQ(Text(), QStringLiteral("256F, 30 x 10 Pixel"));
}

TEST_F(FrameImage, TheLastRequestWinsAndNoStalePictureComesLater)
{
    SetBox({299, 185});
    // Photos large enough that requests pile up while one is decoded.
    QStringList photos;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    for (int i = 0; i < 6; ++i)
        photos << Write(Dir.Path() + QStringLiteral("foto%1.jpg").arg(i),
                        Jpeg::Encode(Filled(2000 + 16 * i, 1500, colours[i])));
    for (int round = 0; round < 3; ++round)
        for (const QString& photo : photos)
            Frame->RequestPicture(photo);
    const QString last = Write(Dir.Path() + QStringLiteral("letzte.bmp"),
                               PlainBmp(50, 40, 24, qRgb(0, 0, 0)));
    Frame->RequestPicture(photos[2]);
    Frame->RequestPicture(last);
    ASSERT_TRUE(Frame->WaitForPicture());
    EXPECT_EQ(Text(), QStringLiteral("16M, 50 x 40 Pixel"));
    // Whatever was still being decoded is dropped when it finishes.
    QTest::qWait(300);
    EXPECT_EQ(Text(), QStringLiteral("16M, 50 x 40 Pixel"));
    EXPECT_EQ(PreviewBitmap().size(), QSize(50, 40));

    // A text file after a picture that is still decoding: the picture never shows up.
    Frame->RequestPicture(photos[0]);
    Frame->RequestPicture(photos[1]);
    Frame->RequestPicture(Write(Dir.Path() + QStringLiteral("a.txt"), "x"));
    EXPECT_FALSE(Frame->PicturePending());
    QTest::qWait(300);
    EXPECT_TRUE(PreviewBitmap().isNull());
    EXPECT_EQ(Text(), QString());
}

// A list that has the file's thumbnail hands it over: the preview shows it at once, in the
// place and at the size the picture will have, with the header's text; nothing of the file
// shown before is left anywhere. The picture then takes its place in the same rectangle.
TEST_F(FrameImage, AThumbnailStandsInForThePictureUntilItIsDecoded)
{
    SetBox({299, 185});
    const struct
    {
        const char* what;
        QString file;
        QImage thumbnail;
        const char* text;
        QRect place;
    } cases[] = {
        {"a photo",
         Write(Dir.Path() + QStringLiteral("foto.jpg"), Jpeg::Encode(Quadrants(800, 600))),
         Filled(128, 96, Qt::magenta), "800 x 600 Pixel", {26, 0, 247, 185}},
        {"a portrait bitmap",
         Write(Dir.Path() + QStringLiteral("hoch.bmp"), PlainBmp(300, 600, 24, qRgb(0, 0, 255))),
         Filled(64, 128, Qt::magenta), "16M, 300 x 600 Pixel", {103, 0, 93, 185}},
        {"a bitmap smaller than its thumbnail box",
         Write(Dir.Path() + QStringLiteral("klein.bmp"), PlainBmp(40, 30, 8, qRgb(0, 0, 255))),
         Filled(40, 30, Qt::magenta), "256F, 40 x 30 Pixel", {129, 77, 40, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Show(Write(Dir.Path() + QStringLiteral("vorher.bmp"), PlainBmp(299, 185, 24, qRgb(0, 255, 0))));
        Frame->RequestPicture(c.file, c.thumbnail);
        EXPECT_TRUE(Frame->PicturePending());
        EXPECT_EQ(Text(), QLatin1String(c.text));
        EXPECT_EQ(Frame->PictureRect(), c.place);
        const QImage early = Painted();
        int stale = 0;
        for (int y = 0; y < early.height(); ++y)
            for (int x = 0; x < early.width(); ++x)
                stale += Near(early.pixel(x, y), qRgb(0, 255, 0));
        EXPECT_EQ(stale, 0) << "pixels of the file shown before";
        const QRect r = c.place;
        for (const QPoint p : {r.center(), r.topLeft() + QPoint(1, 1), r.bottomRight() - QPoint(1, 1)})
            EXPECT_TRUE(Near(early.pixel(p), qRgb(255, 0, 255))) << p.x() << "," << p.y();

        ASSERT_TRUE(Frame->WaitForPicture());
        EXPECT_EQ(Text(), QLatin1String(c.text));
        EXPECT_EQ(Frame->PictureRect(), c.place);
        EXPECT_FALSE(Near(Painted().pixel(r.center() - QPoint(r.width() / 4, r.height() / 4)),
                          qRgb(255, 0, 255)));
    }
    // The photo's quadrants replaced the stand-in where they belong.
    Frame->RequestPicture(cases[0].file, cases[0].thumbnail);
    ASSERT_TRUE(Frame->WaitForPicture());
    const QImage painted = Painted();
    EXPECT_TRUE(Near(painted.pixel(26 + 60, 40), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(painted.pixel(26 + 247 - 60, 185 - 40), qRgb(255, 255, 255)));
    // Asked for again (a row clicked again), the file keeps its decoded picture until it
    // comes anew: the thumbnail would only blur it for a moment.
    Frame->RequestPicture(cases[0].file, cases[0].thumbnail);
    EXPECT_TRUE(Painted() == painted);
    EXPECT_EQ(Text(), QStringLiteral("800 x 600 Pixel"));
    ASSERT_TRUE(Frame->WaitForPicture());
    EXPECT_TRUE(Painted() == painted);
}

// The pixel text does not wait for the decode where the header tells it; where it does not,
// or the file turns out to be no picture after all, the text comes (or goes) with the decode.
TEST_F(FrameImage, ThePixelTextComesAtOnceFromTheHeader)
{
    QFile::remove(Dir.Path() + QStringLiteral("x.ico"));
    ASSERT_TRUE(Filled(16, 16, Qt::red).save(Dir.Path() + QStringLiteral("x.ico")));
    QFile ico(Dir.Path() + QStringLiteral("x.ico"));
    ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
    const QByteArray jpeg = Jpeg::Encode(Quadrants(640, 480));
    const struct
    {
        const char* file;
        QByteArray bytes;
        const char* early;
        const char* text;
    } cases[] = {
        {"foto.jpg", jpeg, "640 x 480 Pixel", "640 x 480 Pixel"},
        {"4.bmp", PlainBmp(64, 48, 4, qRgb(255, 0, 0)), "16F, 64 x 48 Pixel", "16F, 64 x 48 Pixel"},
        {"32.bmp", PlainBmp(64, 48, 32, qRgb(255, 0, 0)), "16M+, 64 x 48 Pixel", "16M+, 64 x 48 Pixel"},
        {"icon.ico", ico.readAll(), "", "16 x 16 Pixel"},
        // The header is there, the picture data is not.
        {"abgeschnitten.jpg", jpeg.left(jpeg.indexOf("\xFF\xDA") + 2), "640 x 480 Pixel", ""},
        {"kaputt.jpg", jpeg.left(100), "", ""},
    };
    const QImage thumbnail = Filled(16, 12, Qt::magenta);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Show(Write(Dir.Path() + QStringLiteral("vorher.bmp"), PlainBmp(8, 8, 24, qRgb(0, 0, 255))));
        const QString file = Write(Dir.Path() + QLatin1String(c.file), c.bytes);
        Frame->RequestPicture(file, thumbnail);
        EXPECT_EQ(Text(), QLatin1String(c.early));
        ASSERT_TRUE(Frame->WaitForPicture());
        EXPECT_EQ(Text(), QLatin1String(c.text));
    }
}

// A request made while an earlier picture is decoded stops that decode part-way rather than
// letting it run to its end; whatever it had done never shows.
TEST_F(FrameImage, ANewerRequestStopsTheDecodeUnderWay)
{
    SetBox({299, 185});
    const QString photos[] = {
        Write(Dir.Path() + QStringLiteral("a.jpg"), Jpeg::Encode(GrainyQuadrants(3000, 2000))),
        Write(Dir.Path() + QStringLiteral("b.jpg"), Jpeg::Encode(GrainyQuadrants(2000, 3000))),
    };
    const QString last = Write(Dir.Path() + QStringLiteral("letzte.bmp"),
                               PlainBmp(50, 40, 24, qRgb(0, 0, 0)));
    const QImage thumbnail = Filled(96, 64, Qt::magenta);
    const int before = TFrame_Image::StoppedDecodes();
    // Requests one after the other, as a held key makes them: sooner or later one comes
    // while the thread decodes the one before.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; TFrame_Image::StoppedDecodes() == before && clock.elapsed() < 20000; ++i)
        Frame->RequestPicture(photos[i % 2], thumbnail);
    EXPECT_GT(TFrame_Image::StoppedDecodes(), before);
    Frame->RequestPicture(last, thumbnail);
    ASSERT_TRUE(Frame->WaitForPicture());
    // The thread takes one request at a time: whatever it decoded before this picture is
    // over, and its result was dropped.
    QApplication::processEvents();
    EXPECT_EQ(Text(), QStringLiteral("16M, 50 x 40 Pixel"));
    EXPECT_EQ(PreviewBitmap().size(), QSize(50, 40));

    // ShowPicture, and a file that is no picture, stop it as well.
    const int stoppedBefore = TFrame_Image::StoppedDecodes();
    clock.restart();
    for (int i = 0; TFrame_Image::StoppedDecodes() == stoppedBefore && clock.elapsed() < 20000; ++i) {
        Frame->RequestPicture(photos[i % 2], thumbnail);
        if (i % 2)
            Frame->ShowPicture(last);
        else
            Frame->RequestPicture(Write(Dir.Path() + QStringLiteral("a.txt"), "x"));
    }
    EXPECT_GT(TFrame_Image::StoppedDecodes(), stoppedBefore);
    ASSERT_TRUE(Frame->WaitForPicture());
}

// A list moved by a key names the row beyond; the request for it takes over what was read
// ahead and shows that file's own picture, however far its decode had come: finished, under
// way, or not yet begun.
TEST_F(FrameImage, ARowReadAheadIsTakenOverAndShowsItsOwnPicture)
{
    SetBox({299, 185});
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    QStringList photos;
    for (int i = 0; i < 4; ++i)
        photos << Write(Dir.Path() + QStringLiteral("foto%1.jpg").arg(i),
                        Jpeg::Encode(Filled(1200 + 16 * i, 900, colours[i])));
    const QImage thumbnail = Filled(96, 72, Qt::magenta);
    Frame->RequestPicture(photos[0], thumbnail, photos[1]);
    ASSERT_TRUE(Frame->WaitForPicture());
    // The second row's decode has had the time the first one was shown; the third's is
    // taken over at once.
    QTest::qWait(100);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int taken = TFrame_Image::ReadAheadsTaken();
        Frame->RequestPicture(photos[i], thumbnail, photos.value(i + 1));
        EXPECT_EQ(TFrame_Image::ReadAheadsTaken(), taken + 1);
        ASSERT_TRUE(Frame->WaitForPicture());
        EXPECT_EQ(Text(), QStringLiteral("%1 x 900 Pixel").arg(1200 + 16 * i));
        const QImage painted = Painted();
        EXPECT_TRUE(Near(painted.pixel(Frame->PictureRect().center()), colours[i].rgb()));
    }
    // The key let go while the last row decodes: the read-ahead waits for it, and goes on
    // once it is shown.
    const QString beyond = Write(Dir.Path() + QStringLiteral("dahinter.jpg"),
                                 Jpeg::Encode(Filled(1000, 800, Qt::cyan)));
    Frame->RequestPicture(photos[2], thumbnail, beyond);
    Frame->KeyReleased();
    ASSERT_TRUE(Frame->WaitForPicture());
    EXPECT_EQ(Text(), QStringLiteral("1232 x 900 Pixel"));
    const int taken = TFrame_Image::ReadAheadsTaken();
    Frame->RequestPicture(beyond, thumbnail);
    EXPECT_EQ(TFrame_Image::ReadAheadsTaken(), taken + 1);
    ASSERT_TRUE(Frame->WaitForPicture());
    EXPECT_EQ(Text(), QStringLiteral("1000 x 800 Pixel"));
}

// A row read ahead that the next request does not name is stopped part-way, whatever comes
// instead, and its picture never shows.
TEST_F(FrameImage, AReadAheadNotTakenIsStoppedAndNeverShown)
{
    SetBox({299, 185});
    const QString big = Write(Dir.Path() + QStringLiteral("gross.jpg"),
                              Jpeg::Encode(GrainyQuadrants(3000, 2000)));
    const QString first = Write(Dir.Path() + QStringLiteral("erste.bmp"),
                                PlainBmp(60, 40, 24, qRgb(0, 0, 255)));
    const QString other = Write(Dir.Path() + QStringLiteral("andere.bmp"),
                                PlainBmp(50, 40, 24, qRgb(0, 0, 0)));
    const QString text = Write(Dir.Path() + QStringLiteral("a.txt"), "x");
    const QImage thumbnail = Filled(48, 32, Qt::magenta);
    const struct
    {
        const char* what;
        std::function<void()> instead;
        const char* shown;
    } cases[] = {
        {"another row, no row beyond", [&] { Frame->RequestPicture(other, thumbnail); },
         "16M, 50 x 40 Pixel"},
        {"another row, another row beyond",
         [&] { Frame->RequestPicture(other, thumbnail, first); }, "16M, 50 x 40 Pixel"},
        {"the host's ShowPicture", [&] { Frame->ShowPicture(other); }, "16M, 50 x 40 Pixel"},
        {"a file that is no picture", [&] { Frame->RequestPicture(text, thumbnail, big); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int stopped = TFrame_Image::StoppedDecodes();
        // The key let go at once holds the read-ahead inside its decode until the first row's
        // picture is shown, which no event loop does here: once its thread has begun, the
        // other request finds it under way however fast the machine decodes.
        QElapsedTimer clock;
        clock.start();
        while (TFrame_Image::StoppedDecodes() == stopped && clock.elapsed() < 20000) {
            Frame->RequestPicture(first, thumbnail, big);
            Frame->KeyReleased();
            QThread::msleep(20);
            const int taken = TFrame_Image::ReadAheadsTaken();
            c.instead();
            EXPECT_EQ(TFrame_Image::ReadAheadsTaken(), taken);
            ASSERT_TRUE(Frame->WaitForPicture());
        }
        EXPECT_GT(TFrame_Image::StoppedDecodes(), stopped);
        // Whatever it had done is dropped, now and later.
        QTest::qWait(300);
        EXPECT_EQ(Text(), QLatin1String(c.shown));
        EXPECT_NE(PreviewPictureSize(), QSize(3000, 2000));
    }
}

// The file read ahead was written anew before its row was asked for: the row shows the file
// as it is now, not the picture read before.
TEST_F(FrameImage, AFileChangedAfterItWasReadAheadIsDecodedAnew)
{
    SetBox({299, 185});
    const QString first = Write(Dir.Path() + QStringLiteral("erste.jpg"),
                                Jpeg::Encode(Filled(640, 480, Qt::blue)));
    const QString next = Write(Dir.Path() + QStringLiteral("naechste.jpg"),
                               Jpeg::Encode(Filled(640, 480, Qt::red)));
    const QImage thumbnail = Filled(64, 48, Qt::magenta);
    Frame->RequestPicture(first, thumbnail, next);
    ASSERT_TRUE(Frame->WaitForPicture());
    QTest::qWait(100);  // read ahead, most likely to its end
    // Same size, other colour, and a date of its own: only the file's stamp tells them apart.
    Write(next, Jpeg::Encode(Filled(640, 480, Qt::green)));
    QFile file(next);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    file.close();
    const int taken = TFrame_Image::ReadAheadsTaken();
    Frame->RequestPicture(next, thumbnail);
    EXPECT_EQ(TFrame_Image::ReadAheadsTaken(), taken);
    ASSERT_TRUE(Frame->WaitForPicture());
    EXPECT_TRUE(Near(Painted().pixel(Frame->PictureRect().center()), qRgb(0, 255, 0)));
}

// Without a row beyond, nothing is read ahead: a host's requests cost one decode each, as
// before. Nor is the row itself, or a file that is no picture.
TEST_F(FrameImage, NoRowBeyondNoSecondDecode)
{
    const QString a = Write(Dir.Path() + QStringLiteral("a.jpg"), Jpeg::Encode(Filled(320, 240, Qt::red)));
    const QString b = Write(Dir.Path() + QStringLiteral("b.bmp"), PlainBmp(30, 20, 24, qRgb(0, 0, 255)));
    const QString text = Write(Dir.Path() + QStringLiteral("c.txt"), "x");
    const int before = TFrame_Image::ReadAheadDecodes();
    Frame->RequestPicture(a);
    Frame->RequestPicture(b, Filled(30, 20, Qt::blue));
    Frame->RequestPicture(a, QImage(), QString());
    Frame->RequestPicture(a, QImage(), a);
    Frame->RequestPicture(b, QImage(), text);
    Frame->ShowPicture(a);
    ASSERT_TRUE(Frame->WaitForPicture());
    EXPECT_EQ(TFrame_Image::ReadAheadDecodes(), before);
}

TEST(RowAhead, IsAsFarBeyondAsTheKeyMoved)
{
    const struct
    {
        int from, to, count, ahead;
    } cases[] = {
        {3, 4, 10, 5},   // down a row
        {4, 3, 10, 2},   // up a row
        {1, 5, 10, 9},   // down a grid line of four
        {2, 12, 30, 22}, // a page
        {8, 9, 10, -1},  // the last row
        {1, 0, 10, -1},  // the first row
        {0, 9, 10, -1},  // End: nothing lies beyond
        {3, 3, 10, -1},  // the caret did not move
        {-1, 3, 10, -1}, // no caret before
    };
    for (const auto& c : cases)
        EXPECT_EQ(RowAhead(c.from, c.to, c.count), c.ahead) << c.from << " -> " << c.to;
}

TEST_F(FrameImage, APanelGoesWhileItsPictureIsDecoded)
{
    const QString photo = Write(Dir.Path() + QStringLiteral("gross.jpg"),
                                Jpeg::Encode(Quadrants(3000, 2000)));
    for (int i = 0; i < 3; ++i) {
        auto frame = std::make_unique<TFrame_Image>();
        frame->RequestPicture(photo);
        frame->RequestPicture(photo);
    }
    QTest::qWait(50);
    SUCCEED();
}

TEST_F(FrameImage, EveryPanelPaintsTheOneProgramWidePicture)
{
    TFrame_Image second;
    second.show();
    Show(Write(Dir.Path() + QStringLiteral("rot.bmp"), PlainBmp(20, 10, 24, qRgb(255, 0, 0))));
    const QImage painted = second.PaintBoxPic()->grab().toImage();
    EXPECT_EQ(painted.pixel(second.PictureRect().center()), qRgb(255, 0, 0));
}

TEST_F(FrameImage, ShowPictureReturnsWithThePictureAndItsTextHoweverLongTheDecodeTakes)
{
    const QByteArray photo = Jpeg::Encode(GrainyQuadrants(4000, 3000));
    const QString jpeg = Write(Dir.Path() + QStringLiteral("gross.jpg"), photo);
    const QString bmp = Write(Dir.Path() + QStringLiteral("gross.bmp"),
                              PlainBmp(4000, 3000, 24, qRgb(255, 0, 0)));
    const QString small = Write(Dir.Path() + QStringLiteral("klein.bmp"),
                                PlainBmp(50, 40, 24, qRgb(0, 0, 0)));
    struct Case
    {
        const char* what;
        QString file;
        QSize box;
        const char* text;
    };
    const Case cases[] = {
        {"photo in a small box", jpeg, {299, 185}, "4000 x 3000 Pixel"},
        {"photo in a large box", jpeg, {1800, 1300}, "4000 x 3000 Pixel"},
        {"large bitmap", bmp, {299, 185}, "16M, 4000 x 3000 Pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetBox(c.box);
        Frame->ShowPicture(small);
        // A host reads the preview right after the call, without letting events run.
        Frame->ShowPicture(c.file);
        EXPECT_EQ(Text(), QLatin1String(c.text));
        EXPECT_FALSE(Frame->PicturePending());
        ASSERT_FALSE(PreviewBitmap().isNull());
        EXPECT_EQ(PreviewPictureSize(), QSize(4000, 3000));
        const QRect shown = Frame->PictureRect();
        const QImage painted = Painted();
        EXPECT_TRUE(Near(painted.pixel(shown.left() + shown.width() / 4, shown.top() + shown.height() / 4),
                         qRgb(255, 0, 0)));
    }

    // A picture asked for by the list's path and still decoding is overtaken by the host's
    // call, and never shows up later.
    SetBox({299, 185});
    Frame->RequestPicture(jpeg);
    Frame->RequestPicture(bmp);
    Frame->ShowPicture(small);
    EXPECT_EQ(Text(), QStringLiteral("16M, 50 x 40 Pixel"));
    EXPECT_FALSE(Frame->PicturePending());
    QTest::qWait(500);
    EXPECT_EQ(Text(), QStringLiteral("16M, 50 x 40 Pixel"));
    EXPECT_EQ(PreviewBitmap().size(), QSize(50, 40));
}

TEST_F(FrameImage, ALargerPanelNeverShowsTheSharedPictureEnlarged)
{
    SetBox({299, 185});
    const QString photo = Write(Dir.Path() + QStringLiteral("gross.jpg"),
                                Jpeg::Encode(Quadrants(4000, 3000)));
    // A panel on screen when the picture is shown gets it sharp at once; one shown or grown
    // later gets it once its size has rested and the picture is decoded anew.
    const auto expectSharp = [](TFrame_Image& panel, bool atOnce) {
        QApplication::processEvents();
        const auto covered = [&panel] {
            const QRect shown = panel.PictureRect();
            return !shown.isEmpty() && PreviewBitmap().width() >= shown.width()
                   && PreviewBitmap().height() >= shown.height();
        };
        if (atOnce)
            EXPECT_TRUE(covered());
        else
            EXPECT_TRUE(QTest::qWaitFor(covered, 30000));
        const QRect shown = panel.PictureRect();
        ASSERT_FALSE(shown.isEmpty());
        // The edge between the red and the green quadrant stays an edge.
        const QImage painted = panel.PaintBoxPic()->grab().toImage();
        const int y = shown.top() + shown.height() / 4;
        const int middle = shown.left() + shown.width() / 2;
        EXPECT_LE(EdgeWidth(painted, y, middle - 12, middle + 12), 2);
    };
    {
        SCOPED_TRACE("a larger panel on screen when the picture is shown");
        TFrame_Image large;
        large.resize(1300, 1000);
        large.show();
        QApplication::processEvents();
        Frame->ShowPicture(photo);
        // The shared picture is smaller than the photo, and says how large the photo is.
        EXPECT_LT(PreviewBitmap().width(), 4000);
        EXPECT_EQ(PreviewPictureSize(), QSize(4000, 3000));
        expectSharp(large, true);
        expectSharp(*Frame, true);
    }
    {
        SCOPED_TRACE("a larger panel shown after the picture");
        Frame->ShowPicture(photo);
        TFrame_Image later;
        later.resize(1500, 1150);
        later.show();
        expectSharp(later, false);
    }
    {
        SCOPED_TRACE("a panel that grows");
        Frame->ShowPicture(photo);
        TFrame_Image growing;
        growing.resize(400, 300);
        growing.show();
        expectSharp(growing, false);
        growing.resize(1700, 1300);
        expectSharp(growing, false);
    }
    {
        SCOPED_TRACE("the panel that showed it grows");
        Frame->ShowPicture(photo);
        SetBox({1600, 1200});
        expectSharp(*Frame, false);
    }
    {
        SCOPED_TRACE("a panel that grows while the preview is frozen keeps its file, sharp");
        Frame->ShowPicture(photo);
        SetBox({299, 185});
        Frame->cbPicPreview()->setChecked(false);
        Frame->ShowPicture(Write(Dir.Path() + QStringLiteral("andere.bmp"),
                                 PlainBmp(64, 48, 24, qRgb(0, 0, 0))));
        SetBox({1600, 1200});
        expectSharp(*Frame, false);
        EXPECT_EQ(Text(), QStringLiteral("4000 x 3000 Pixel"));
        Frame->cbPicPreview()->setChecked(true);
    }
}

TEST_F(FrameImage, ADraggedEdgeDecodesNothingOnTheUiThreadAndSharpensOnceItRests)
{
    SetBox({299, 185});
    const QString picture = Write(Dir.Path() + QStringLiteral("gross.jpg"),
                                  Jpeg::Encode(Quadrants(4000, 3000)));
    Show(picture);
    ASSERT_LT(PreviewBitmap().width(), 4000);
    const int before = TFrame_Image::ForegroundDecodes();
    // The panel's edge dragged outwards: many small steps, each laid out and painted.
    for (int step = 0; step < 40; ++step) {
        Frame->resize(Frame->size() + QSize(20, 15));
        QApplication::processEvents();
        Painted();
    }
    EXPECT_EQ(TFrame_Image::ForegroundDecodes(), before);
    // At rest, the picture comes decoded for the grown box, from the panel's own thread.
    const auto sharp = [this] {
        const QRect shown = Frame->PictureRect();
        return !shown.isEmpty() && PreviewBitmap().width() >= shown.width()
               && PreviewBitmap().height() >= shown.height();
    };
    EXPECT_TRUE(QTest::qWaitFor(sharp, 30000));
    EXPECT_EQ(TFrame_Image::ForegroundDecodes(), before);
    EXPECT_EQ(Text(), QStringLiteral("4000 x 3000 Pixel"));
    EXPECT_EQ(PreviewPictureSize(), QSize(4000, 3000));
}

TEST_F(FrameImage, PixelTextNeverCoversTheCheckBox)
{
    const char* texts[] = {"16M+, 4000 x 3000 Pixel", "4000 x 3000 Pixel", "Pixel", ""};
    for (const int width : {305, 220, 160, 140, 100, 60}) {
        for (const char* text : texts) {
            SCOPED_TRACE(std::to_string(width) + " " + text);
            Frame->resize(width, 273);
            Frame->lbPixelInfo()->setText(QString::fromUtf8(text));
            ExpectPixelTextBesideTheCaption(*Frame);
            // What the label holds is the whole text, whatever it shows.
            EXPECT_EQ(Frame->lbPixelInfo()->text(), QString::fromUtf8(text));
        }
    }
}

// On a screen of more than one device pixel per logical pixel (the ctest entries run this
// program with QT_SCALE_FACTOR 2 and 1.5), the picture is decoded and drawn on the device's
// pixels: a picture that fits is drawn 1:1, each of its pixels on one of the screen's, and a
// large one is decoded for the box's device pixels, not for its logical size.
TEST_F(FrameImage, OnADenseScreenThePictureLiesOnTheDevicePixels)
{
    const qreal ratio = Frame->PaintBoxPic()->devicePixelRatioF();
    if (ratio == 1.0)
        GTEST_SKIP() << "needs a device pixel ratio other than 1 (QT_SCALE_FACTOR)";
    SetBox({299, 185});
    // What the window shows, in device pixels, and where the picture lies in it.
    const auto shownOnScreen = [this, ratio](QRect& where) {
        QApplication::processEvents();
        const QImage window = Frame->grab().toImage();
        EXPECT_EQ(window.width(), int(std::ceil(Frame->width() * ratio)));
        const QPointF origin =
            QPointF(Frame->PaintBoxPic()->mapTo(Frame.get(), QPoint(0, 0))) * ratio;
        const QRect inBox = Frame->DevicePictureRect();
        where = QRect(int(std::round(origin.x() + inBox.x())),
                      int(std::round(origin.y() + inBox.y())), inBox.width(), inBox.height());
        return window;
    };
    {
        SCOPED_TRACE("a one-pixel checkerboard that fits stays one");
        QImage board(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < board.height(); ++y)
            for (int x = 0; x < board.width(); ++x)
                board.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        const QString file = Dir.Path() + QStringLiteral("brett.bmp");
        ASSERT_TRUE(board.save(file, "BMP"));
        Show(file);
        EXPECT_EQ(Frame->DevicePictureRect().size(), board.size());
        QRect where;
        const QImage window = shownOnScreen(where);
        int wrong = 0;
        for (int y = 0; y < board.height(); ++y)
            for (int x = 0; x < board.width(); ++x)
                if (window.pixel(where.x() + x, where.y() + y) != board.pixel(x, y))
                    ++wrong;
        EXPECT_EQ(wrong, 0) << "of " << board.width() * board.height() << " pixels";
    }
    {
        SCOPED_TRACE("a large photo is decoded for the box's device pixels");
        Show(Write(Dir.Path() + QStringLiteral("gross.jpg"), Jpeg::Encode(Quadrants(4000, 3000))));
        const QRect inBox = Frame->DevicePictureRect();
        EXPECT_GE(inBox.height(), int(185 * ratio) - 1);  // the 4:3 photo fills the height
        EXPECT_GE(PreviewBitmap().width(), inBox.width());
        EXPECT_GE(PreviewBitmap().height(), inBox.height());
        QRect where;
        const QImage window = shownOnScreen(where);
        // The edge between the red and the green quadrant is at most a device pixel or two.
        const int y = where.top() + where.height() / 4;
        const int middle = where.left() + where.width() / 2;
        EXPECT_LE(EdgeWidth(window, y, middle - 12, middle + 12), 2);
    }
}

TEST(FitPixelText, ShortensWithoutCuttingANumber)
{
    const QFont font;
    const QFontMetrics metrics(font);
    const auto width = [&](const char* text) { return metrics.horizontalAdvance(QString::fromUtf8(text)); };
    const QString full = QStringLiteral("16M+, 4000 x 3000 Pixel");
    struct Case
    {
        int room;
        const char* shown;
    };
    const Case cases[] = {
        {width("16M+, 4000 x 3000 Pixel"), "16M+, 4000 x 3000 Pixel"},
        {width("16M+, 4000 x 3000 Pixel") - 1, "16M+, 4000 x 3000"},
        {width("16M+, 4000 x 3000"), "16M+, 4000 x 3000"},
        {width("16M+, 4000 x 3000") - 1, "4000 x 3000"},
        {width("4000 x 3000") - 1, "4000…"},
        {width("4000…"), "4000…"},
        {width("4000…") - 1, "…"},
        {width("…") - 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitPixelText(full, metrics, c.room), QString::fromUtf8(c.shown)) << c.room;
    // A 15-bit bitmap's text begins with ", ".
    EXPECT_EQ(FitPixelText(QStringLiteral(", 64 x 48 Pixel"), metrics, width("64 x 48")),
              QStringLiteral("64 x 48"));
    EXPECT_EQ(FitPixelText(QString(), metrics, 0), QString());
}

TEST(FrameImageInDialog, PixelTextBesideTheCaptionInTheNarrowestLeftColumn)
{
    TPanelSettings settings;
    TFRDlg_FileSelect dialog;
    dialog.FDlgShowPic = true;
    dialog.resize(dialog.minimumSize());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSplitter* splitter = dialog.findChild<QSplitter*>(QStringLiteral("Splitter1"));
    ASSERT_TRUE(splitter);
    // Dragged as far left as it goes.
    splitter->setSizes({0, splitter->width()});
    QApplication::processEvents();
    dialog.FrImage->lbPixelInfo()->setText(QStringLiteral("16M+, 4000 x 3000 Pixel"));
    ExpectPixelTextBesideTheCaption(*dialog.FrImage);
    PreviewBitmap() = QImage();
}

TEST(ColourDepthName, NamesEveryDepth)
{
    const std::pair<int, const char*> cases[] = {{1, "2F"},   {4, "16F"}, {8, "256F"},
                                                 {15, ""},    {16, "16k"}, {24, "16M"},
                                                 {32, "16M+"}, {0, ""},   {2, ""}};
    for (const auto& [bits, name] : cases)
        EXPECT_EQ(ColourDepthName(bits), QLatin1String(name)) << bits;
}
