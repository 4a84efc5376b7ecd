// Icons by file type.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/PlaceIcons.h"
#include "platform/ShellIcons.h"

#include <string>

TEST(FallbackPictures, EveryKindInBothSizes)
{
    // Called before any resource path below is opened, so the loop's lookups do not depend on
    // another test having asked for an icon first.
    FileTypeIcon(QStringLiteral("x.zzqq"), false);  // the library registers its pictures
    for (const char* kind : {"generic", "image", "text", "audio", "video", "archive"})
        for (int size : {SmallIconSize, LargeIconSize}) {
            // The kind and size form the resource name: kind "image" at size 32 opens
            // ":/fileframes/icons/image-32.png", the same file the theme test below compares
            // against.
            const QPixmap pixmap(QStringLiteral(":/fileframes/icons/%1-%2.png")
                                     .arg(QLatin1String(kind))
                                     .arg(size));
            // ASSERT ends the test at the first null picture, so the size check never runs on an
            // empty pixmap.
            ASSERT_FALSE(pixmap.isNull()) << kind << size;
            EXPECT_EQ(pixmap.size(), QSize(size, size)) << kind;
        }
}

// Only the name is looked at, so paths that do not exist, an upper-case extension, a double
// extension, a dot file, no extension, an unknown extension and the empty string must each still
// give a picture of both sizes.
TEST(FileTypeIcon, SizesForAnyNameEvenMissingFiles)
{
    const std::vector<QString> names = {"/nowhere/photo.jpg", "Brief.TXT", "no-extension",
                                        "archive.tar.gz", "strange.zzqqxx", ".bashrc", ""};
    for (const QString& name : names) {
        const QPixmap small = FileTypeIcon(name, false);
        const QPixmap large = FileTypeIcon(name, true);
        ASSERT_FALSE(small.isNull()) << name.toStdString();
        ASSERT_FALSE(large.isNull()) << name.toStdString();
        // The literal 16 and 32 pin the values of SmallIconSize and LargeIconSize as well.
        EXPECT_EQ(small.size(), QSize(16, 16)) << name.toStdString();
        EXPECT_EQ(large.size(), QSize(32, 32)) << name.toStdString();
    }
}

// Pixmaps that share their data have the same cacheKey, so equal keys show that the lookup hands
// out a stored pixmap, whatever the extension's case or the folder part of the path.
TEST(FileTypeIcon, OnePixmapPerTypeAndSize)
{
    // The same picture object is handed out again: no icon is loaded per file.
    EXPECT_EQ(FileTypeIcon("a.jpg", true).cacheKey(), FileTypeIcon("/x/B.JPG", true).cacheKey());
    EXPECT_EQ(FileTypeIcon("a.jpg", true).cacheKey(), FileTypeIcon("c.jpeg", true).cacheKey())
        << "two extensions of one type share the type's icon";
    // Small and large pictures of one type are kept apart.
    EXPECT_NE(FileTypeIcon("a.jpg", true).cacheKey(), FileTypeIcon("a.jpg", false).cacheKey());
    // Neither "readme" nor "other" has an extension, so both must get the no-extension picture
    // even though a parent folder of the first is named "dir.jpg".
    EXPECT_EQ(FileTypeIcon("dir.jpg/readme", false).cacheKey(),
              FileTypeIcon("other", false).cacheKey())
        << "a dot in a folder name is no extension";
}

TEST(FileTypeIcon, ThemePicturesWhenTheThemeIsInstalled)
{
    // Without a theme only the fallback could be returned, so the comparison would say nothing;
    // the test is skipped rather than failed.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita")))
        GTEST_SKIP() << "no icon theme installed";
    const QImage theme = FileTypeIcon("photo.png", true).toImage();
    // QImage equality also compares formats, so the fallback is converted to the theme picture's
    // format first; a difference then means different pixels.
    const QImage fallback = QPixmap(QStringLiteral(":/fileframes/icons/image-32.png"))
                                .toImage()
                                .convertToFormat(theme.format());
    EXPECT_NE(theme, fallback) << "the theme's picture, not our fallback";
}

// Made for a device's pixel ratio: the logical size stays the icon size, the device pixels
// are as many as the screen has there, from the theme's or our own larger picture.
TEST(FileTypeIcon, MadeAtTheDevicesPixels)
{
    // Ratio 1.5 gives a fractional scale and ratio 2 an integer one. The device size at each ratio
    // is taken from DeviceIconSize itself, so its rounding is not checked here.
    for (const qreal ratio : {1.0, 1.5, 2.0})
        for (const bool large : {false, true}) {
            // Failures are labelled like "2.000000 large", since std::to_string prints six
            // decimals.
            SCOPED_TRACE(std::to_string(ratio) + (large ? " large" : " small"));
            const int size = large ? LargeIconSize : SmallIconSize;
            const QPixmap icon = FileTypeIcon(QStringLiteral("photo.jpg"), large, ratio);
            EXPECT_EQ(icon.devicePixelRatio(), ratio);
            // QPixmap::size is in device pixels, so at ratio 2 a large icon is
            // DeviceIconSize(LargeIconSize, 2) on a side while its logical size stays
            // LargeIconSize.
            EXPECT_EQ(icon.size(), QSize(DeviceIconSize(size, ratio), DeviceIconSize(size, ratio)));
        }
    // A 2.0 picture and one asked for without a ratio are different cache entries, so the cache is
    // keyed by ratio too.
    EXPECT_NE(FileTypeIcon("a.jpg", false, 2.0).cacheKey(), FileTypeIcon("a.jpg", false).cacheKey());
}

TEST(PixmapToSize, ShrinksCentresAndFillsTheDevicePixels)
{
    struct Case
    {
        const char* what;
        QSize picture;
        qreal ratio;
        // Pixels inside this rectangle must be opaque and all others transparent.
        QRect covered;  // in device pixels of the 16-pixel result
    };
    // Traced: 32x16 at ratio 1 halves to 16x8, centred at y=(16-8)/2=4. 8x8 at ratio 2 stays 8x8
    // in a 32-pixel result, placed at (32-8)/2=12. 64x64 at 1.5 fills all 24 device pixels.
    const Case cases[] = {
        {"exact", {16, 16}, 1.0, {0, 0, 16, 16}},
        {"larger, shrunk", {48, 48}, 1.0, {0, 0, 16, 16}},
        {"wide, shrunk and centred", {32, 16}, 1.0, {0, 4, 16, 8}},
        {"smaller, centred, never enlarged", {8, 8}, 1.0, {4, 4, 8, 8}},
        {"device size at 2", {32, 32}, 2.0, {0, 0, 32, 32}},
        {"logical size at 2: enlarged rather than shown at half size", {16, 16}, 2.0, {0, 0, 32, 32}},
        {"smaller than logical at 2: centred", {8, 8}, 2.0, {12, 12, 8, 8}},
        {"at 1.5", {64, 64}, 1.5, {0, 0, 24, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPixmap picture(c.picture);
        // An opaque fill lets the result's alpha alone show where the picture landed.
        picture.fill(Qt::red);
        const QPixmap out = PixmapToSize(picture, 16, c.ratio);
        const int device = DeviceIconSize(16, c.ratio);
        ASSERT_EQ(out.size(), QSize(device, device));
        EXPECT_EQ(out.devicePixelRatio(), c.ratio);
        // Converted to ARGB32 so qAlpha reads a real alpha channel whatever format the pixmap had.
        const QImage image = out.toImage().convertToFormat(QImage::Format_ARGB32);
        int wrong = 0;
        for (int y = 0; y < device; ++y)
            for (int x = 0; x < device; ++x)
                wrong += (qAlpha(image.pixel(x, y)) > 128) != c.covered.contains(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(IconAtEveryRatio, ButtonsAndTreesGetThePictureOfTheirRatio)
{
    // The factory paints green only at ratio 2, so the colour of the pixmap QIcon returns shows
    // which ratio's picture it chose.
    const QIcon icon = IconAtEveryRatio([](qreal ratio) {
        QPixmap pixmap(DeviceIconSize(16, ratio), DeviceIconSize(16, ratio));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(ratio == 2.0 ? Qt::green : Qt::red);
        return pixmap;
    });
    const QPixmap two = icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(two.size(), QSize(32, 32));
    EXPECT_EQ(two.toImage().pixelColor(5, 5), QColor(Qt::green)) << "the one made for 2";
    // Asked at 1.5 and 1.0, the icon answers 24 and 16 device pixels, the logical 16 times the
    // ratio.
    EXPECT_EQ(icon.pixmap(QSize(16, 16), 1.5).size(), QSize(24, 24));
    EXPECT_EQ(icon.pixmap(QSize(16, 16), 1.0).size(), QSize(16, 16));
}

TEST(PlaceIcon, MadeAtTheDevicesPixelsAndSetForEveryRatio)
{
    for (const TPlaceIcon which : {TPlaceIcon::Folder, TPlaceIcon::HiddenFolder, TPlaceIcon::HardDisk,
                                   TPlaceIcon::Network, TPlaceIcon::GoTo})
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::to_string(int(which)) + " at " + std::to_string(ratio));
            const QPixmap pixmap = PlaceIcon(which, 16, ratio);
            const int device = DeviceIconSize(16, ratio);
            EXPECT_EQ(pixmap.size(), QSize(device, device));
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
            const QPixmap fromSet = PlaceIconSet(which).pixmap(QSize(16, 16), ratio);
            EXPECT_EQ(fromSet.size(), QSize(device, device));
            // Images rather than cacheKeys are compared, so the set may hold its own copy as long
            // as the pixels match.
            EXPECT_EQ(fromSet.toImage(), pixmap.toImage());
        }
}
