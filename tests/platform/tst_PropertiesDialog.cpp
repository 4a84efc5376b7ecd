// The file properties dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTabWidget>
#include <QTimer>

#include "platform/PropertiesDialog.h"
#include "tests/helpers/TestDir.h"

TEST(PropertiesDialog, InfoOfAPicture)
{
    TestDir dir;
    const QString path = dir.Path() + QStringLiteral("Bild 1.jpg");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "JPG"));
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner
                                                | QFile::ReadGroup | QFile::ReadOther));

    TFilePropertiesDialog dialog(nullptr, path, QStringLiteral("Info"));
    EXPECT_EQ(dialog.Pages()->tabText(dialog.Pages()->currentIndex()), QStringLiteral("Info"));
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Name")), QStringLiteral("Bild 1.jpg"));
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Ordner")) + u'/', dir.Path());
    EXPECT_TRUE(dialog.FieldText(QStringLiteral("Typ")).contains(QStringLiteral("image/jpeg")));
    EXPECT_TRUE(dialog.FieldText(QStringLiteral("Größe"))
                    .contains(QString::number(QFileInfo(path).size())));
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Bildgröße")), QStringLiteral("40 × 30 Pixel"));
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Berechtigungen")), QStringLiteral("rw-r--r-- (644)"));
    EXPECT_FALSE(dialog.FieldText(QStringLiteral("Geändert")).isEmpty());
    EXPECT_FALSE(dialog.FieldText(QStringLiteral("Besitzer")).isEmpty());
}

TEST(PropertiesDialog, NoPixelSizeForOtherFilesAndFolders)
{
    TestDir dir;
    const QString text = dir.AddFile(QStringLiteral("notes.txt"), 12);
    TFilePropertiesDialog file(nullptr, text, QStringLiteral("Info"));
    EXPECT_TRUE(file.FieldText(QStringLiteral("Bildgröße")).isEmpty());
    EXPECT_EQ(file.FieldText(QStringLiteral("Größe")), QStringLiteral("12 Bytes"));

    // A broken picture is a picture without a readable size: no line rather than a wrong one.
    const QString broken = dir.AddFile(QStringLiteral("broken.jpg"), 100);
    TFilePropertiesDialog brokenDialog(nullptr, broken, QStringLiteral("Info"));
    EXPECT_TRUE(brokenDialog.FieldText(QStringLiteral("Bildgröße")).isEmpty());

    TFilePropertiesDialog folder(nullptr, dir.AddDir(QStringLiteral("sub")), QStringLiteral("x"));
    EXPECT_EQ(folder.FieldText(QStringLiteral("Typ")), QStringLiteral("Ordner"));
    EXPECT_EQ(folder.Pages()->currentIndex(), 0) << "an unknown page shows the first";
}

TEST(PropertiesDialog, ShowReportsMissingFilesAndRunsModally)
{
    TestDir dir;
    EXPECT_FALSE(ShowPropertiesDialog(nullptr, dir.Path() + QStringLiteral("missing.jpg"),
                                      QStringLiteral("Info")));

    const QString file = dir.AddFile(QStringLiteral("a.bin"), 1);
    bool shown = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = modal->windowTitle() == QStringLiteral("Eigenschaften von a.bin");
            modal->close();
        }
    });
    EXPECT_TRUE(ShowPropertiesDialog(nullptr, file, QStringLiteral("Info")));
    EXPECT_TRUE(shown);
}
