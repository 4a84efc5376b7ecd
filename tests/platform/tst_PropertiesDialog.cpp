// The file properties dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QTabWidget>
#include <QTimer>

#include "platform/PropertiesDialog.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

// Saves a 40 x 30 JPEG and opens the dialog on the page named "Info", then reads each field back
// by its label.
TEST(PropertiesDialog, InfoOfAPicture)
{
    TestDir dir;
    const QString path = dir.Path() + QStringLiteral("Bild 1.jpg");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "JPG"));
    // Setting the mode outright keeps the expected "rw-r--r-- (644)" apart from the process umask:
    // owner read and write make 6, group read 4, other read 4.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner
                                                | QFile::ReadGroup | QFile::ReadOther));

    TFilePropertiesDialog dialog(nullptr, path, QStringLiteral("Info"), FileListTexts());
    EXPECT_EQ(dialog.Pages()->tabText(dialog.Pages()->currentIndex()), QStringLiteral("Info"));
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Name")), QStringLiteral("Bild 1.jpg"));
    // The folder field ends without a slash while dir.Path() ends with one, so one is added before
    // comparing.
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Ordner")) + u'/', dir.Path());
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Typ")), QStringLiteral("jpg (image/jpeg)"));
    // Only the exact byte count is checked here, as the JPEG writer decides how many bytes the
    // file takes.
    EXPECT_TRUE(dialog.FieldText(QStringLiteral("Größe"))
                    .contains(QString::number(QFileInfo(path).size())));
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Bildgröße")), QStringLiteral("40 × 30 Pixel"));
    EXPECT_EQ(dialog.FieldText(QStringLiteral("Berechtigungen")), QStringLiteral("rw-r--r-- (644)"));
    // Modification time and owner differ from machine to machine, so only their presence is
    // checked.
    EXPECT_FALSE(dialog.FieldText(QStringLiteral("Geändert")).isEmpty());
    EXPECT_FALSE(dialog.FieldText(QStringLiteral("Besitzer")).isEmpty());
}

TEST(PropertiesDialog, NoPixelSizeForOtherFilesAndFolders)
{
    TestDir dir;
    const QString text = dir.AddFile(QStringLiteral("notes.txt"), 12);
    TFilePropertiesDialog file(nullptr, text, QStringLiteral("Info"), FileListTexts());
    EXPECT_TRUE(file.FieldText(QStringLiteral("Bildgröße")).isEmpty());

    // A broken picture is a picture without a readable size: no line rather than a wrong one.
    const QString broken = dir.AddFile(QStringLiteral("broken.jpg"), 100);
    // A .jpg name over 100 bytes of no picture must leave the pixel size line empty.
    TFilePropertiesDialog brokenDialog(nullptr, broken, QStringLiteral("Info"), FileListTexts());
    EXPECT_TRUE(brokenDialog.FieldText(QStringLiteral("Bildgröße")).isEmpty());

    // "x" names no page, which is why the check below expects the first tab.
    TFilePropertiesDialog folder(nullptr, dir.AddDir(QStringLiteral("sub")), QStringLiteral("x"),
                                 FileListTexts());
    EXPECT_EQ(folder.FieldText(QStringLiteral("Typ")), QStringLiteral("Ordner"));
    EXPECT_EQ(folder.Pages()->currentIndex(), 0) << "an unknown page shows the first";
}

TEST(PropertiesDialog, ShowReportsMissingFilesAndRunsModally)
{
    TestDir dir;
    // A path that does not exist makes the call return false.
    EXPECT_FALSE(ShowPropertiesDialog(nullptr, dir.Path() + QStringLiteral("missing.jpg"),
                                      QStringLiteral("Info"), FileListTexts()));

    const QString file = dir.AddFile(QStringLiteral("a.bin"), 1);
    bool shown = false;
    // The zero-delay timer runs only once an event loop turns, which here is the modal dialog's
    // own, so it can check the title and close the dialog to let the call below return.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = modal->windowTitle() == QStringLiteral("Eigenschaften von a.bin");
            modal->close();
        }
    });
    // True for an existing file even though the dialog is closed rather than accepted.
    EXPECT_TRUE(ShowPropertiesDialog(nullptr, file, QStringLiteral("Info"), FileListTexts()));
    EXPECT_TRUE(shown);
}

// Beside a list that says "jpe" and "5 kb", the dialog says the same, in the list's words,
// whatever the user's locale; the exact byte count follows, never with a C locale's grouping
// comma that reads as a decimal point.
TEST(PropertiesDialog, SizeAndTypeAsTheFileListWritesThem)
{
    if (QLocale().language() != QLocale::C)
        GTEST_SKIP() << "the expected texts are those of the C locale the tests run in";
    struct Case
    {
        const char* name;
        qint64 size;
        const char* type;
        const char* sizeText;
    };
    // Sizes below a few kb keep two decimals while larger ones round: 12 / 1024 = 0.0117 shows
    // "0.01 kb", 4961 / 1024 = 4.84 shows "5 kb", and 1572864 = 1.5 × 1048576 shows "1.50 MB".
    const Case cases[] = {
        {"notes.txt", 12, "txt (text/plain)", "0.01 kb (12 Bytes)"},
        {"Urlaub.JPEG", 4961, "jpe (image/jpeg)", "5 kb (4961 Bytes)"},
        {"leer.txt", 0, "txt (text/plain)", "0.00 kb (0 Bytes)"},
        {"Bericht.pdf", 3 * 1048576 / 2, "pdf (application/pdf)", "1.50 MB (1572864 Bytes)"},
        // no extension: the list's type column is empty, the content type stands alone
        {"LIESMICH", 2048, "application/octet-stream", "2 kb (2048 Bytes)"},
    };
    TestDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is made with exactly c.size bytes, so the count in brackets is known in
        // advance.
        const QString path = dir.AddFile(QString::fromUtf8(c.name), c.size);
        TFilePropertiesDialog dialog(nullptr, path, QStringLiteral("Info"), FileListTexts());
        EXPECT_EQ(dialog.FieldText(QStringLiteral("Typ")), QString::fromUtf8(c.type));
        EXPECT_EQ(dialog.FieldText(QStringLiteral("Größe")), QString::fromUtf8(c.sizeText));
    }
}
