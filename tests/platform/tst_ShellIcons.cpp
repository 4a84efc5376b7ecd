// Icons by file type.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/ShellIcons.h"

TEST(FallbackPictures, EveryKindInBothSizes)
{
    FileTypeIcon(QStringLiteral("x.zzqq"), false);  // the library registers its pictures
    for (const char* kind : {"generic", "image", "text", "audio", "video", "archive"})
        for (int size : {SmallIconSize, LargeIconSize}) {
            const QPixmap pixmap(QStringLiteral(":/fileframes/icons/%1-%2.png")
                                     .arg(QLatin1String(kind))
                                     .arg(size));
            ASSERT_FALSE(pixmap.isNull()) << kind << size;
            EXPECT_EQ(pixmap.size(), QSize(size, size)) << kind;
        }
}

TEST(FileTypeIcon, SizesForAnyNameEvenMissingFiles)
{
    const std::vector<QString> names = {"/nowhere/photo.jpg", "Brief.TXT", "no-extension",
                                        "archive.tar.gz", "strange.zzqqxx", ".bashrc", ""};
    for (const QString& name : names) {
        const QPixmap small = FileTypeIcon(name, false);
        const QPixmap large = FileTypeIcon(name, true);
        ASSERT_FALSE(small.isNull()) << name.toStdString();
        ASSERT_FALSE(large.isNull()) << name.toStdString();
        EXPECT_EQ(small.size(), QSize(16, 16)) << name.toStdString();
        EXPECT_EQ(large.size(), QSize(32, 32)) << name.toStdString();
    }
}

TEST(FileTypeIcon, OnePixmapPerTypeAndSize)
{
    // The same picture object is handed out again: no icon is loaded per file.
    EXPECT_EQ(FileTypeIcon("a.jpg", true).cacheKey(), FileTypeIcon("/x/B.JPG", true).cacheKey());
    EXPECT_EQ(FileTypeIcon("a.jpg", true).cacheKey(), FileTypeIcon("c.jpeg", true).cacheKey())
        << "two extensions of one type share the type's icon";
    EXPECT_NE(FileTypeIcon("a.jpg", true).cacheKey(), FileTypeIcon("a.jpg", false).cacheKey());
    EXPECT_EQ(FileTypeIcon("dir.jpg/readme", false).cacheKey(),
              FileTypeIcon("other", false).cacheKey())
        << "a dot in a folder name is no extension";
}

TEST(FileTypeIcon, ThemePicturesWhenTheThemeIsInstalled)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita")))
        GTEST_SKIP() << "no icon theme installed";
    const QImage theme = FileTypeIcon("photo.png", true).toImage();
    const QImage fallback = QPixmap(QStringLiteral(":/fileframes/icons/image-32.png"))
                                .toImage()
                                .convertToFormat(theme.format());
    EXPECT_NE(theme, fallback) << "the theme's picture, not our fallback";
}
