// The file-select dialog: its layout and stored settings, the connections between its
// panels, confirming and cancelling, and what it makes of bad settings and folders.

#include <gtest/gtest.h>
#include <QAccessible>
#include <QCheckBox>

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>

#include "frames/FRAMEDir.h"
#include "frames/FRAMEDrives.h"
#include "frames/FRAMEFileBoxExt2.h"
#include "frames/FRAMEImage.h"
#include "frames/FRDlgFileSelect.h"
#include "frames/nv_FrameImageDB.h"
#include "frames/nv_FrameInput.h"
#include "platform/FolderWatcher.h"
#include "platform/IniFile.h"
#include "platform/Jpeg.h"
#include "tests/helpers/DialogScript.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"
#include "tests/helpers/Unprivileged.h"
#include "tools/nv_FrameTools.h"

namespace {

// Builds the settings section that holds the recent folders, one per computer.
// FiveHundredRecentFolders seeds its "Filedirs" key before a dialog is made, and a new dialog's
// constructor is expected to read it.
const QString RecentSection()
{
    return GetComputerNameText() + QStringLiteral("FrDirDialog-Listen");
}

// Settings and picture cache in a temporary folder, for each test anew.
struct Settings
{
    // The temporary folder for the settings file and the picture cache. It lives as long as the
    // Settings object, so each test starts with no stored values.
    TestDir dir;
    // Points the shared settings globals at the temporary folder. This must come before any dialog
    // is constructed, because a dialog reads its stored sizes and folders then and writes them
    // back when it is freed.
    Settings()
    {
        SettingsDir = dir.Path();
        SettingsFileName = dir.Path() + QStringLiteral("pickmate.INI");
        OptionsSection = GetComputerNameText() + QStringLiteral("Optionen");
        // Errors recorded by earlier tests are dropped, so the checks that RecordedErrors() is
        // empty, or holds exactly one entry, see only this test's.
        RecordedErrors().clear();
    }
    // The preview picture is shared and outlives any dialog. Clearing it here keeps one test's
    // picture out of the next test's PreviewBitmap().isNull() checks.
    ~Settings() { PreviewBitmap() = QImage(); }
    // Each call opens its own TIniFile on SettingsFileName, so a read made after a dialog was
    // freed goes through a new object.
    std::unique_ptr<TIniFile> File() const { return std::make_unique<TIniFile>(SettingsFileName); }
    QString Read(const QString& section, const QString& key) const
    {
        return File()->ReadString(section, key, QStringLiteral("<none>"));
    }
    void Write(const QString& section, const QString& key, const QString& value) const
    {
        File()->WriteString(section, key, value);
    }
};

// The dialog's placement key in the "WinPos" section, prefixed with this computer's name.
// PlacementOfAnotherComputerIsNotOurs writes a key under another prefix to show that only this one
// is read.
QString WinPosKey()
{
    return GetComputerNameText() + QStringLiteral("FRDlg_FileSelect");
}

// Shows the dialog without a modal loop of its own and lets the activation run.
void Open(TFRDlg_FileSelect& dialog)
{
    dialog.show();
    dialog.activateWindow();
    // A window that never becomes active fails the test through EXPECT, but Open still goes on to
    // the fixed wait.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::qWait(300);  // the activation's wait, and the tree it rebuilds
}

// Runs `act` once the dialog's modal loop is up; the loop's result comes back. A dialog
// still open two seconds after `act` is cancelled, so no test hangs on it.
int RunModal(TFRDlg_FileSelect& dialog, std::function<void()> act)
{
    // The poll function is held by a shared pointer that it captures itself. This lets each retry
    // timer call it again while RunModal sits in exec().
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [&dialog, act, poll](int triesLeft) {
        // act runs only once the dialog is both the active modal widget and the active window.
        // Until then the poll retries every 20 ms, at most 250 times, about five seconds in all.
        if (QApplication::activeModalWidget() != &dialog || !dialog.isActiveWindow()) {
            if (triesLeft > 0)
                QTimer::singleShot(20, &dialog, [poll, triesLeft] { (*poll)(triesLeft - 1); });
            return;
        }
        act();
        // A guard timer parented to the dialog. Two seconds after act, a dialog that is still
        // visible is rejected, so a test whose act fails to close it gets Rejected back instead of
        // hanging.
        QTimer::singleShot(2000, &dialog, [&dialog] {
            if (dialog.isVisible())
                dialog.done(QDialog::Rejected);
        });
    };
    // With a zero delay the first poll runs only after exec() has started the dialog's event loop.
    // The 250 is the number of retries left.
    QTimer::singleShot(0, &dialog, [poll] { (*poll)(250); });
    // exec blocks here until the dialog is done. Its return code is what callers compare with
    // QDialog::Accepted or QDialog::Rejected.
    const int result = dialog.exec();
    *poll = nullptr;
    // By this return the poll function has been emptied, which frees the captured act and the
    // shared pointer the function held to itself.
    return result;
}

// Clicks the centre of the row's rectangle in the list's viewport with the given modifiers. With
// Qt::ControlModifier the click adds the row to the selection, as the Ctrl-click tests use it.
void ClickRow(TFRDlg_FileSelect& dialog, int row, Qt::KeyboardModifiers modifiers = {})
{
    TListBox* files = dialog.FrFileLB->Files();
    QTest::mouseClick(files->viewport(), Qt::LeftButton, modifiers, files->ItemRect(row).center());
}

// Quadrants() with its top-left quarter painted over in `colour`, returned encoded as JPEG bytes
// for WriteFile. For 64 x 48 the painted patch is 16 x 12.
QByteArray SmallJpeg(int width, int height, QColor colour)
{
    QImage image = Quadrants(width, height);
    QPainter(&image).fillRect(0, 0, width / 4, height / 4, colour);
    return Jpeg::Encode(image);
}

// Missing parent folders are created first, so names such as "Alt/Tief/a.jpg" are written in one
// call. A file that cannot be opened ends this helper with a fatal failure in the calling test.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Twelve files: nine pictures and three others.
QString TwelveFiles(TestDir& dir)
{
    // Writes nine JPEGs, bild0.jpg to bild8.jpg, then three 10-byte files. dir.Path() is joined
    // straight to the names, so it ends in a separator; the absolute path returned has none.
    for (int i = 0; i < 9; ++i)
        WriteFile(dir.Path() + QStringLiteral("bild%1.jpg").arg(i), SmallJpeg(64, 48, Qt::red));
    for (const char* name : {"brief.txt", "notiz.txt", "liste.csv"})
        dir.AddFile(QString::fromLatin1(name), 10);
    return QDir(dir.Path()).absolutePath();
}

// The full names of the selected rows, as a caller reads the choice after OK.
QStringList Chosen(const TFRDlg_FileSelect& dialog)
{
    // Walks every row and keeps the selected ones in row order. Comparing the result with a
    // QStringList therefore also checks the order of the chosen files.
    QStringList names;
    for (int i = 0; i < dialog.FrFileLB->Files()->Count(); ++i)
        if (dialog.FrFileLB->Files()->Selected(i))
            names << dialog.FrFileLB->GetFullFileName(i);
    return names;
}

QString CaretName(const TFRDlg_FileSelect& dialog)
{
    // The caret is the list's ItemIndex, which can differ from the selected rows. -1 means no
    // caret and gives an empty name.
    const int caret = dialog.FrFileLB->Files()->ItemIndex();
    return caret < 0 ? QString() : dialog.FrFileLB->FileInfoAt(caret)->Name;
}

void ClickNode(TFRDlg_FileSelect& dialog, QTreeWidgetItem* node)
{
    // The node is scrolled into view first, because visualItemRect gives a usable rectangle only
    // for a node that is shown.
    QTreeWidget* tree = dialog.FrDir->TVDir;
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
}

// Refuses watches for as long as it lives: only F5, an activation or a click can notice.
struct RefuseWatches
{
    // Refuses any folder whose path begins with `below`, its subfolders included, so a removal
    // there is noticed only through the action a test names. The destructor installs an empty
    // function, which ends the refusal.
    explicit RefuseWatches(const QString& below)
    {
        TFolderWatcher::SetRefusal([below](const QString& folder) { return folder.startsWith(below); });
    }
    ~RefuseWatches() { TFolderWatcher::SetRefusal({}); }
};

} // namespace

// ---- layout and stored settings ------------------------------------------------------------

TEST(FileSelectDialog, FirstUseGivesDefaultsAndFreeingStoresThem)
{
    // The Settings object is made first and freed last, so the dialog in the inner block writes
    // into the temporary file before the reads below.
    Settings s;
    TestDir folder;
    {
        TFRDlg_FileSelect dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("FRDlg_FileSelect"));
        // The flag is set before Open, so the preview and the lower splitter pane are part of the
        // first layout checked.
        dialog.FDlgShowPic = true;
        dialog.FrFileLB->SetDirectory(folder.Path());
        Open(dialog);
        // The defaults when nothing is stored: a left pane 280 wide, a lower pane 250 high and a
        // window of 815 x 554. The window is centred on the primary screen to within 4 pixels in x
        // and y together.
        EXPECT_EQ(dialog.pnLeft->width(), 280);
        EXPECT_EQ(dialog.pnUnten->height(), 250);
        EXPECT_EQ(dialog.size(), QSize(815, 554));
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QPoint offCentre = dialog.geometry().center() - screen->availableGeometry().center();
            EXPECT_LE(offCentre.manhattanLength(), 4);
        }
        EXPECT_EQ(dialog.Panel2->height(), 46);
        EXPECT_EQ(dialog.StatusBarFileInfo->height(), 24);
        EXPECT_EQ(dialog.StatusPanel(0)->width(), 150);
        EXPECT_EQ(dialog.StatusPanel(1)->width(), 400);
        EXPECT_EQ(dialog.lbActionInfo->text(), QStringLiteral("Eine oder mehrere Dateien auswählen"));
        EXPECT_EQ(dialog.lbSelectInfo->text(),
                  QStringLiteral("Strg-Taste + Mausklick: mehrere Dateien auswählen"));
        EXPECT_FALSE(dialog.Image1->pixmap().isNull());
        // The hint follows the right edge.
        const int gap = dialog.Panel2->width() - dialog.lbSelectInfo->geometry().right();
        // The gap between the hint label's right edge and the header's right edge was measured
        // before this resize. It must be the same after it, so the label keeps to the right side.
        // The extra 185 pixels of width go to the list side.
        dialog.resize(1000, 600);
        QTest::qWait(50);
        EXPECT_EQ(dialog.Panel2->width() - dialog.lbSelectInfo->geometry().right(), gap);
        EXPECT_EQ(dialog.pnLeft->width(), 280);
        // These are the sizes the freed dialog is expected to store: 233 for the left pane as
        // FileDlgPicwidth and 180 for the lower pane as FileDlgPicHeight.
        dialog.Splitter1->setSizes({233, 600});
        dialog.Splitter2->setSizes({200, 180});
        // Made small, the header's texts and the list's strip stay clear of each other.
        dialog.resize(300, 200);
        QTest::qWait(50);
        EXPECT_FALSE(dialog.lbSelectInfo->geometry().intersects(dialog.lbActionInfo->geometry()));
        EXPECT_GE(dialog.FrFileLB->width(), 486);
        // The stored placement is left, top, right and bottom, then one more field. At 30,30 with
        // a size of 760 x 500 that gives 30+760 = 790 and 30+500 = 530, then 1.
        dialog.resize(760, 500);
        dialog.move(30, 30);
        QTest::qWait(50);
        dialog.hide();
    }
    // The dialog was freed at the end of the block, and that is when the pane sizes and the
    // placement were written.
    EXPECT_EQ(s.Read(OptionsSection, QStringLiteral("FileDlgPicwidth")), QStringLiteral("233"));
    EXPECT_EQ(s.Read(OptionsSection, QStringLiteral("FileDlgPicHeight")), QStringLiteral("180"));
    EXPECT_EQ(s.Read(QStringLiteral("WinPos"), WinPosKey()), QStringLiteral("30^30^790^530^1^"));

    // Everything comes back.
    TFRDlg_FileSelect again;
    // A new dialog on the same settings file comes back with the stored panes, position and size.
    again.FDlgShowPic = true;
    Open(again);
    EXPECT_EQ(again.pnLeft->width(), 233);
    EXPECT_EQ(again.pnUnten->height(), 180);
    EXPECT_EQ(again.pos(), QPoint(30, 30));
    EXPECT_EQ(again.size(), QSize(760, 500));
}

// Showing the dialog reads the folder again only when the filter box holds a filter other than the
// one the list was read with.
TEST(FileSelectDialog, ShowingReadsTheFolderAgainOnlyForAnotherFilter)
{
    struct Case
    {
        const char* filter;  // nullptr: the one the list was read with
        int reads;
        int rows;
    };
    // With the list's own mask the twelve rows stay and nothing is read. With "*.txt" one read
    // leaves brief.txt and notiz.txt, the only files with that extension.
    for (const Case& c : {Case{nullptr, 0, 12}, Case{"*.txt", 1, 2}}) {
        Settings s;
        TestDir folder;
        TFRDlg_FileSelect dialog;
        dialog.FrFileLB->SetDirectory(TwelveFiles(folder));
        dialog.FrFileLB->cbFilter()->setEditText(c.filter ? QString::fromLatin1(c.filter)
                                                          : dialog.FrFileLB->Mask());
        int reads = 0;
        // The list's own handler is kept and called from the counting one, so the dialog still
        // reacts to each read while it is counted.
        const auto counts = dialog.FrFileLB->OnFileSelect;
        dialog.FrFileLB->OnFileSelect = [&reads, counts] {
            ++reads;
            counts();
        };
        Open(dialog);
        EXPECT_EQ(reads, c.reads) << (c.filter ? c.filter : "same");
        EXPECT_EQ(dialog.FrFileLB->Files()->Count(), c.rows) << (c.filter ? c.filter : "same");
        // `reads` is declared after the dialog, so it is destroyed before the dialog. Handing back
        // the handler the list had keeps any later call away from the counting lambda.
        dialog.FrFileLB->OnFileSelect = counts;
        dialog.hide();
    }
}

namespace {

// A folder of numbered small pictures, "bild000.jpg" on, for the thumbnail runs.
void WritePictures(const TestDir& folder, int count)
{
    // One encoded JPEG is reused for every file. The three-digit numbers, bild000.jpg to
    // bild149.jpg for 150 pictures, make the names sort in number order.
    const QByteArray jpeg = SmallJpeg(64, 48, Qt::red);
    for (int i = 0; i < count; ++i)
        WriteFile(folder.Path() + QStringLiteral("bild%1.jpg").arg(i, 3, 10, QLatin1Char('0')), jpeg);
}

// Prepares the dialog on `folder` in the Imagelist view, as a host does before showing it.
void PrepareImagelist(TFRDlg_FileSelect& dialog, const TestDir& folder)
{
    // The view is set before the folder, so the first read of the folder is already made for the
    // Imagelist view. A size of 900 x 640 leaves room for several columns of thumbnails.
    dialog.FrFileLB->SetViewType(QStringLiteral("Imagelist"));
    dialog.FrFileLB->SetDirectory(folder.Path());
    dialog.FDlgShowPic = true;
    dialog.resize(900, 640);
}

int ThumbnailsMade(TFRDlg_FileSelect& dialog)
{
    // Counts the rows whose thumbnail has been made; a null QImage means not made yet.
    int made = 0;
    for (int i = 0; i < dialog.FrFileLB->Files()->Count(); ++i)
        made += !dialog.FrFileLB->FileInfoAt(i)->Thumbnail.isNull();
    return made;
}

} // namespace

TEST(FileSelectDialog, ThumbnailsAreMadeOnceTheWindowIsOnScreen)
{
    // Showing lets events run while the window is laid out. A run started then would keep
    // the window off the screen until every thumbnail was made.
    Settings s;
    TestDir folder;
    // More than fit on the screen, so that the window's layout spreads them over columns.
    constexpr int Pictures = 150;
    WritePictures(folder, Pictures);
    TFRDlg_FileSelect dialog;
    PrepareImagelist(dialog, folder);
    // Only show(), with no wait for activation, so the checks just after it run before the event
    // loop could start a run.
    dialog.show();
    EXPECT_EQ(ThumbnailsMade(dialog), 0);
    // The cache already exists once the window is shown, but holds no record of the first picture
    // yet. Busy says a run is pending.
    ASSERT_TRUE(dialog.FrFileLB->PicDB());
    TPicInfo* info = nullptr;
    EXPECT_FALSE(dialog.FrFileLB->PicDB()->FindPicture(folder.Path() + QStringLiteral("bild000.jpg"), &info))
        << "made while the window was being shown";
    EXPECT_TRUE(dialog.FrFileLB->PicDB()->Busy);  // waiting for the window, not forgotten
    // Allows up to 20 s for all 150 thumbnails, then up to 10 s for the run to end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ThumbnailsMade(dialog) == Pictures; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.FrFileLB->PicDB()->Busy; }, 10000));
    dialog.hide();
}

TEST(FileSelectDialog, TheTreeShowsItsFolderBeforeTheFirstThumbnailRun)
{
    // The activation lets events run for a while and then fills the tree. A thumbnail run
    // started during that wait would leave the tree empty until every thumbnail was made.
    Settings s;
    TestDir folder;
    constexpr int Pictures = 60;
    WritePictures(folder, Pictures);
    TFRDlg_FileSelect dialog;
    PrepareImagelist(dialog, folder);
    // -1 means the tree has not yet reported a folder. The first report stores how many thumbnails
    // existed at that moment.
    int madeWhenTreeFilled = -1;
    const auto passOn = dialog.FrDir->OnDirSelect;
    // The tree's handler is wrapped and still called, so the list keeps following the tree.
    dialog.FrDir->OnDirSelect = [&](const QString& dir) {
        if (madeWhenTreeFilled < 0)
            madeWhenTreeFilled = ThumbnailsMade(dialog);
        passOn(dir);
    };
    dialog.show();
    dialog.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return madeWhenTreeFilled >= 0; }, 20000));
    // No thumbnails made by the time the tree first reports its folder means the tree was filled
    // before the thumbnail run got going.
    EXPECT_EQ(madeWhenTreeFilled, 0) << "the tree waited for the thumbnail run";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.FrFileLB->PicDB()->Busy; }, 20000));
    EXPECT_EQ(ThumbnailsMade(dialog), Pictures);
    dialog.hide();
}

TEST(FileSelectDialog, PreviewAreaFollowsTheFlag)
{
    // The same checks run with the preview off and then on, each time with fresh settings and a
    // fresh folder.
    for (const bool showPic : {false, true}) {
        Settings s;
        TestDir folder;
        WriteFile(folder.Path() + QStringLiteral("a.jpg"), SmallJpeg(80, 60, Qt::red));
        TFRDlg_FileSelect dialog;
        dialog.FDlgShowPic = showPic;
        dialog.FrFileLB->SetDirectory(folder.Path());
        Open(dialog);
        EXPECT_EQ(dialog.pnUnten->isVisible(), showPic) << showPic;
        EXPECT_EQ(dialog.FrImage->isVisible(), showPic) << showPic;
        // The lower splitter's handle is hidden along with the preview, so no empty pane can be
        // dragged out.
        EXPECT_EQ(dialog.Splitter2->handle(1)->isVisible(), showPic) << showPic;
        // Without the preview the tree reaches down to the status bar.
        if (!showPic) {
            // With the preview hidden, the upper pane ends within two pixels of the splitter's
            // bottom.
            EXPECT_GE(dialog.pnOben->geometry().bottom() + 2, dialog.Splitter2->height());
        }
        // A click still sets SelectedFileName when there is no preview to show the file.
        ClickRow(dialog, 0);
        EXPECT_EQ(dialog.FrFileLB->SelectedFileName, folder.Path() + QStringLiteral("a.jpg"));
        dialog.hide();
    }
}

TEST(FileSelectDialog, ClickOnARowShowsItInThePreview)
{
    Settings s;
    TestDir folder;
    WriteFile(folder.Path() + QStringLiteral("a.jpg"), SmallJpeg(320, 200, Qt::red));
    // An 8-bit indexed copy of Quadrants saved as BMP, so the preview's label carries a colour
    // count as well as the size.
    QImage indexed = Quadrants(40, 30).convertToFormat(QImage::Format_Indexed8);
    ASSERT_TRUE(indexed.save(folder.Path() + QStringLiteral("b.bmp"), "BMP"));
    folder.AddFile(QStringLiteral("c.txt"), 10);
    TFRDlg_FileSelect dialog;
    dialog.FDlgShowPic = true;
    // "*.*" lets c.txt into the list. That gives three rows, a.jpg, b.bmp and c.txt, which is the
    // order the cases' rows assume.
    dialog.FrFileLB->SetMask(QStringLiteral("*.*"));
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    ASSERT_EQ(dialog.FrFileLB->Files()->Count(), 3);
    struct Case { int row; QSize picture; QString info; };
    // Each click follows a shown picture, so one that leaves the preview alone shows.
    const Case cases[] = {
        {0, {320, 200}, QStringLiteral("320 x 200 Pixel")},
        // Qt writes a picture of four colours with four bits a pixel.
        {1, {40, 30}, QStringLiteral("16F, 40 x 30 Pixel")},
        {2, {0, 0}, QString()},
        {0, {320, 200}, QStringLiteral("320 x 200 Pixel")},
    };
    // For each click the test waits until the preview is done. It then compares the label and, for
    // a picture, samples the painted box.
    for (const Case& c : cases) {
        ClickRow(dialog, c.row);
        ASSERT_TRUE(dialog.FrImage->WaitForPicture()) << c.row;
        EXPECT_EQ(dialog.FrImage->lbPixelInfo()->text(), c.info) << c.row;
        // The text file leaves the preview empty, with no bitmap and no picture rectangle.
        if (c.picture.isEmpty()) {
            EXPECT_TRUE(PreviewBitmap().size().isEmpty()) << c.row;
            EXPECT_TRUE(dialog.FrImage->PictureRect().isEmpty()) << c.row;
        } else {
            // Decoded no larger than the paint box needs, but never empty.
            EXPECT_FALSE(PreviewBitmap().isNull()) << c.row;
            EXPECT_FALSE(dialog.FrImage->PictureRect().isEmpty()) << c.row;
            // The pixel at the centre of the picture's rectangle differs from the box's window
            // colour. So a picture was painted there, not just a blank background.
            const QImage shown = dialog.FrImage->PaintBoxPic()->grab().toImage();
            const QPoint centre = dialog.FrImage->PictureRect().center();
            EXPECT_NE(shown.pixelColor(centre), dialog.FrImage->PaintBoxPic()->palette().color(QPalette::Window)) << c.row;
        }
    }
    dialog.hide();
}

namespace {

// Opens the dialog on `folder` in the Imagelist view and waits until its `pictures` rows have
// their thumbnails and the run is over.
bool OpenWithThumbnails(TFRDlg_FileSelect& dialog, const TestDir& folder, int pictures)
{
    // Prepares the dialog in the Imagelist view and opens it. Returns false if after 20 s some row
    // still lacks its thumbnail or the run is still busy; callers turn this into an ASSERT.
    PrepareImagelist(dialog, folder);
    Open(dialog);
    return QTest::qWaitFor(
        [&] { return ThumbnailsMade(dialog) == pictures && !dialog.FrFileLB->PicDB()->Busy; }, 20000);
}

} // namespace

// In the Imagelist view a click shows the row's thumbnail in the preview at once, in the
// place the picture will take, with the picture's text; nothing of the file shown before is
// left. The decoded picture then replaces it.
TEST(FileSelectDialog, AClickShowsTheRowsThumbnailAtOnceAndThenThePicture)
{
    Settings s;
    TestDir folder;
    // The first file is a plain red landscape; the second is the four-coloured Quadrants in
    // portrait, 480 x 640. The two can be told apart even from their thumbnails.
    QImage red(640, 480, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue = Quadrants(480, 640);
    WriteFile(folder.Path() + QStringLiteral("a.jpg"), Jpeg::Encode(red));
    WriteFile(folder.Path() + QStringLiteral("b.jpg"), Jpeg::Encode(blue));
    TFRDlg_FileSelect dialog;
    // Both thumbnails exist before any click, so the second click has a thumbnail to show at once.
    ASSERT_TRUE(OpenWithThumbnails(dialog, folder, 2));
    TFrame_Image* preview = dialog.FrImage;
    ClickRow(dialog, 0);
    ASSERT_TRUE(preview->WaitForPicture());
    ASSERT_EQ(preview->lbPixelInfo()->text(), QStringLiteral("640 x 480 Pixel"));

    // Right after the click the full decode is still pending, yet the label already gives the
    // second file's size.
    ClickRow(dialog, 1);
    EXPECT_TRUE(preview->PicturePending()) << "the picture came before the thumbnail could be seen";
    EXPECT_EQ(preview->lbPixelInfo()->text(), QStringLiteral("480 x 640 Pixel"));
    const QRect place = preview->PictureRect();
    ASSERT_FALSE(place.isEmpty());
    const QImage early = preview->PaintBoxPic()->grab().toImage();
    // JPEG coding and the enlarging of a thumbnail shift colours, so each channel may be off by up
    // to 59.
    const auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) < 60 && qAbs(qGreen(a) - qGreen(b)) < 60
               && qAbs(qBlue(a) - qBlue(b)) < 60;
    };
    // Samples the picture's rectangle at a quarter and at three quarters of its width and height.
    // For a rectangle at x 10 that is 200 wide, the columns are 10+50 and 10+150, one in each
    // half.
    const auto quarter = [&](const QImage& image, int qx, int qy) {
        return image.pixel(place.x() + place.width() * qx / 4, place.y() + place.height() * qy / 4);
    };
    // The quadrants of the second picture, scaled from its thumbnail; a red top-left
    // quarter alone would also be the first file.
    EXPECT_TRUE(near(quarter(early, 1, 1), qRgb(255, 0, 0)));
    EXPECT_TRUE(near(quarter(early, 3, 1), qRgb(0, 255, 0)));
    EXPECT_TRUE(near(quarter(early, 1, 3), qRgb(0, 0, 255)));
    EXPECT_TRUE(near(quarter(early, 3, 3), qRgb(255, 255, 255)));

    ASSERT_TRUE(preview->WaitForPicture());
    // The decoded picture takes exactly the place the thumbnail held, and the label stays the
    // same.
    EXPECT_EQ(preview->PictureRect(), place);
    EXPECT_EQ(preview->lbPixelInfo()->text(), QStringLiteral("480 x 640 Pixel"));
    const QImage sharp = preview->PaintBoxPic()->grab().toImage();
    EXPECT_TRUE(near(quarter(sharp, 3, 1), qRgb(0, 255, 0)));
    // A thumbnail is smaller than the place it fills. So a preview bitmap at least as high as the
    // place is the decoded picture; the failure message names the other case.
    EXPECT_GE(PreviewBitmap().height(), place.height()) << "still the thumbnail, enlarged";
    dialog.hide();
}

// A key that moves the list names the row it brings next, and the preview reads it ahead:
// the next press in the same direction takes that decode over, one in the other direction
// does not, and a click reads nothing ahead. Each row shows its own picture.
TEST(FileSelectDialog, AKeyReadsTheRowBeyondAheadAClickDoesNot)
{
    Settings s;
    TestDir folder;
    // Each picture has its own width, 200 + 8 × i, so the label tells the rows apart: row 3 is 224
    // x 150.
    for (int i = 0; i < 5; ++i)
        WriteFile(folder.Path() + QStringLiteral("p%1.jpg").arg(i), SmallJpeg(200 + 8 * i, 150, Qt::red));
    TFRDlg_FileSelect dialog;
    ASSERT_TRUE(OpenWithThumbnails(dialog, folder, 5));
    TFrame_Image* preview = dialog.FrImage;
    TListBox* files = dialog.FrFileLB->Files();
    ClickRow(dialog, 0);
    ASSERT_TRUE(preview->WaitForPicture());
    // The two clicks that follow must leave the read-ahead count unchanged, since only keys read
    // ahead.
    const int readBefore = TFrame_Image::ReadAheadDecodes();
    ClickRow(dialog, 1);
    ASSERT_TRUE(preview->WaitForPicture());
    EXPECT_EQ(TFrame_Image::ReadAheadDecodes(), readBefore) << "read ahead for a click";
    // Right to row 2 reads row 3 ahead, and the next Right takes it over. That step then reads row
    // 4. Left to row 2 does not take that decode, but reads row 1, which the next Left takes.
    const struct
    {
        Qt::Key key;
        int row;
        bool taken;
    } steps[] = {
        {Qt::Key_Right, 2, false},
        {Qt::Key_Right, 3, true},
        {Qt::Key_Left, 2, false},
        {Qt::Key_Left, 1, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.row);
        // The count of taken read-aheads before the key. A step marked `taken` must add exactly
        // one.
        const int taken = TFrame_Image::ReadAheadsTaken();
        QTest::keyClick(files, step.key);
        ASSERT_EQ(files->ItemIndex(), step.row);
        EXPECT_EQ(TFrame_Image::ReadAheadsTaken(), taken + (step.taken ? 1 : 0));
        ASSERT_TRUE(preview->WaitForPicture());
        EXPECT_EQ(preview->lbPixelInfo()->text(), QStringLiteral("%1 x 150 Pixel").arg(200 + 8 * step.row));
    }
    // Each of the four key presses started one read-ahead decode.
    EXPECT_EQ(TFrame_Image::ReadAheadDecodes(), readBefore + 4);
    dialog.hide();
}

// The list hands over the thumbnail it has: the row's, or the picture cache's where the row
// has none yet, but only a record of the file as it is listed, and only from a cache the
// list has open anyway.
TEST(FileSelectDialog, TheThumbnailAtHandIsTheRowsOrACurrentCacheRecord)
{
    TestDir folder;
    // Both pictures have the same size, so only the cacheKey tells the row's own thumbnail from a
    // cache record.
    WriteFile(folder.Path() + QStringLiteral("a.jpg"), SmallJpeg(320, 240, Qt::red));
    WriteFile(folder.Path() + QStringLiteral("b.jpg"), SmallJpeg(320, 240, Qt::blue));
    {
        Settings s;
        TFRDlg_FileSelect dialog;
        ASSERT_TRUE(OpenWithThumbnails(dialog, folder, 2));
        TFrame_FileBoxExt2* list = dialog.FrFileLB;
        ClickRow(dialog, 1);
        TFR_FileInfo* row = list->FileInfoAt(1);
        const QImage made = row->Thumbnail;
        ASSERT_FALSE(made.isNull());
        // The same cacheKey means the very image the row holds is handed over.
        EXPECT_EQ(list->SelectedThumbnail().cacheKey(), made.cacheKey()) << "the row's own";
        // With the row's thumbnail cleared, the image handed over is the cache's record, which has
        // the same size.
        row->Thumbnail = QImage();
        const QImage stored = list->SelectedThumbnail();
        EXPECT_EQ(stored.size(), made.size()) << "the cache's record";
        const QString time = row->TimeText;
        // With a listed time that differs from the record's, the record is out of date and nothing
        // is handed over. The real time is put back afterwards.
        row->TimeText = QStringLiteral("00:00:01");
        EXPECT_TRUE(list->SelectedThumbnail().isNull()) << "a record of the file before it changed";
        row->TimeText = time;
        // SelectedFileName now names row 0 while row 1 stays selected, and the list hands over
        // nothing.
        list->SelectedFileName = list->GetFullFileName(0);
        EXPECT_TRUE(list->SelectedThumbnail().isNull()) << "a row that is not the one chosen";
        // The preview's decode started by the click is waited for before the dialog goes away.
        ASSERT_TRUE(dialog.FrImage->WaitForPicture());
        dialog.hide();
    }
    // A list that never opened the cache does not open it for this.
    Settings s;
    TFRDlg_FileSelect dialog;
    dialog.FDlgShowPic = true;
    // The Details view makes no thumbnails, so the cache is never opened. The checks before and
    // after show that asking for the thumbnail does not open it either.
    dialog.FrFileLB->SetViewType(QStringLiteral("Details"));
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    ClickRow(dialog, 1);
    EXPECT_EQ(dialog.FrFileLB->PicDB(), nullptr);
    EXPECT_TRUE(dialog.FrFileLB->SelectedThumbnail().isNull());
    EXPECT_EQ(dialog.FrFileLB->PicDB(), nullptr);
    ASSERT_TRUE(dialog.FrImage->WaitForPicture());
    dialog.hide();
}

// ---- what is chosen after the file menu and after typing ----------------------------------

namespace {

// Three pictures of their own sizes, so that the preview's label tells which one it shows.
struct ThreePictures
{
    TestDir dir;
    QString folder;
    ThreePictures()
    {
        // Sizes of 64 x 48, 80 x 60 and 96 x 72 give each picture its own label in the preview.
        WriteFile(dir.Path() + QStringLiteral("apfel.jpg"), SmallJpeg(64, 48, Qt::red));
        WriteFile(dir.Path() + QStringLiteral("birne.jpg"), SmallJpeg(80, 60, Qt::green));
        WriteFile(dir.Path() + QStringLiteral("kirsche.jpg"), SmallJpeg(96, 72, Qt::blue));
        // Absolute and without a trailing separator, so Path() adds the '/'.
        folder = QDir(dir.Path()).absolutePath();
    }
    QString Path(const QString& name) const { return folder + u'/' + name; }
};

int RowNamed(const TFRDlg_FileSelect& dialog, const QString& name)
{
    // Searches the rows by name in order and returns -1 when no row has that name.
    for (int i = 0; i < dialog.FrFileLB->Files()->Count(); ++i)
        if (dialog.FrFileLB->FileInfoAt(i)->Name == name)
            return i;
    return -1;
}

// The dialog open on the three pictures, birne.jpg clicked.
struct BirneClicked : ThreePictures
{
    // ThreePictures is a base class, so it is built before this member: the files exist when the
    // dialog is made and opened.
    TFRDlg_FileSelect dialog;
    BirneClicked()
    {
        dialog.FDlgShowPic = true;
        dialog.FrFileLB->SetDirectory(folder);
        Open(dialog);
        ClickRow(dialog, RowNamed(dialog, QStringLiteral("birne.jpg")));
    }
};

// What the dialog shows as chosen: the name box, the selected rows, SelectedFileName, the
// preview's label and the status bar, each as the user reads it.
struct Shown
{
    QString nameBox;
    QStringList selected;
    QString selectedFileName;
    QString pixelInfo;
    QString counts;
    QString selectedCount;
};

// Waits for the preview to finish first, so the label read is the final one for the current
// choice.
Shown WhatIsShown(TFRDlg_FileSelect& dialog, const QString& folder)
{
    EXPECT_TRUE(dialog.FrImage->WaitForPicture());
    Shown shown;
    shown.nameBox = dialog.FrFileLB->edFile()->currentText();
    // Full names are cut to the part after the folder and its '/'. With folder "/t/x" (4
    // characters), "/t/x/birne.jpg".mid(5) is "birne.jpg".
    for (const QString& name : Chosen(dialog))
        shown.selected << name.mid(folder.size() + 1);
    shown.selectedFileName = dialog.FrFileLB->SelectedFileName.isEmpty()
                                 ? QString()
                                 : dialog.FrFileLB->SelectedFileName.mid(folder.size() + 1);
    // With no preview bitmap the label counts as empty, so text left from an earlier picture does
    // not pass as shown.
    shown.pixelInfo = PreviewBitmap().isNull() ? QString() : dialog.FrImage->lbPixelInfo()->text();
    shown.counts = dialog.StatusPanel(0)->text();
    shown.selectedCount = dialog.StatusPanel(1)->text();
    return shown;
}

void ExpectShown(const Shown& shown, const Shown& expected)
{
    // Each field is compared on its own, so a failure names the part of the dialog that disagrees.
    EXPECT_EQ(shown.nameBox, expected.nameBox);
    EXPECT_EQ(shown.selected, expected.selected);
    EXPECT_EQ(shown.selectedFileName, expected.selectedFileName);
    EXPECT_EQ(shown.pixelInfo, expected.pixelInfo);
    EXPECT_EQ(shown.counts, expected.counts);
    EXPECT_EQ(shown.selectedCount, expected.selectedCount);
}

// Hands the next modal window that comes up to `act` (by default: closed unanswered).
void WhenAWindowComesUp(std::function<void(QDialog*)> act = [](QDialog* window) {
    window->reject();
})
{
    // The same self-calling poll as in RunModal: every 20 ms, up to 250 times, it looks for a
    // modal QDialog. Set it up before the call that opens the window, because that call returns
    // only once the window is closed.
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [poll, act](int triesLeft) {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!window && triesLeft > 0) {
            // The retry timer has no context object, so no widget's lifetime cuts it short.
            QTimer::singleShot(20, [poll, triesLeft] { (*poll)(triesLeft - 1); });
            return;
        }
        // If no window came up within the retries, act is never called.
        if (window)
            act(window);
        *poll = nullptr;
    };
    QTimer::singleShot(0, [poll] { (*poll)(250); });
}

// Answers the rename window with `name`.
void AnswerRename(const QString& name)
{
    // The window must be a TFrameInput. The name goes into its input box and its BitBtn1 is
    // clicked; a failed cast ends only the lambda, with a fatal failure recorded.
    WhenAWindowComesUp([name](QDialog* window) {
        auto* input = qobject_cast<TFrameInput*>(window);
        ASSERT_TRUE(input);
        input->edInput->setText(name);
        input->BitBtn1->click();
    });
}

} // namespace

TEST(FileSelectDialog, AfterEveryFileOperationTheChoiceAgreesWithTheList)
{
    Settings s;
    // The second status panel's text for none and for one selected file.
    const QString nothing = QStringLiteral(" 0 Dateien ausgewählt.");
    const QString one = QStringLiteral(" 1 Dateien ausgewählt.");
    const Shown birneChosen{QStringLiteral("birne.jpg"), {QStringLiteral("birne.jpg")},
                            QStringLiteral("birne.jpg"), QStringLiteral("80 x 60 Pixel"),
                            QStringLiteral(" 3 Dateien."), one};
    // What a case shows when the choice has been cleared and the folder still holds three files.
    const Shown nothingChosen3{{}, {}, {}, {}, QStringLiteral(" 3 Dateien."), nothing};
    const struct
    {
        const char* what;
        std::function<void(TFRDlg_FileSelect&, const ThreePictures&)> act;
        Shown expected;
    } cases[] = {
        {"rename from the menu",
         [](TFRDlg_FileSelect& d, const ThreePictures&) {
             // The answer is set up first, because mnu_RenameFileClick opens the rename window and
             // waits in it.
             AnswerRename(QStringLiteral("quitte.jpg"));
             d.FrFileLB->mnu_RenameFileClick();
         },
         {QStringLiteral("quitte.jpg"), {QStringLiteral("quitte.jpg")},
          QStringLiteral("quitte.jpg"), QStringLiteral("80 x 60 Pixel"),
          QStringLiteral(" 3 Dateien."), one}},
        {"rename refused: the name is taken",
         [](TFRDlg_FileSelect& d, const ThreePictures&) {
             // apfel.jpg already exists, so the rename is refused. Any question that follows is
             // handled by a script given no answers.
             TDialogScript answers;
             AnswerRename(QStringLiteral("apfel.jpg"));
             d.FrFileLB->mnu_RenameFileClick();
         },
         nothingChosen3},
        {"delete",
         [](TFRDlg_FileSelect& d, const ThreePictures&) {
             // The modifiers query reports Shift. As in TheListsKeysActInTheDialog, Shift+Delete
             // asks whether to delete the file for good; "Ja" confirms and leaves two files.
             TDialogScript answers({QStringLiteral("Ja")});
             d.FrFileLB->QueryModifiers = [] { return Qt::ShiftModifier; };
             d.FrFileLB->mnu_DeleteFileClick();
         },
         {{}, {}, {}, {}, QStringLiteral(" 2 Dateien."), nothing}},
        {"delete answered with no",
         [](TFRDlg_FileSelect& d, const ThreePictures&) {
             // "Nein" keeps all three files, but the choice is still cleared.
             TDialogScript answers({QStringLiteral("Nein")});
             d.FrFileLB->QueryModifiers = [] { return Qt::ShiftModifier; };
             d.FrFileLB->mnu_DeleteFileClick();
         },
         nothingChosen3},
        {"paste",
         [](TFRDlg_FileSelect& d, const ThreePictures& p) {
             // kirsche.jpg is pasted into its own folder, which gives a fourth file.
             CopyFilesToClipboard({p.Path(QStringLiteral("kirsche.jpg"))});
             d.FrFileLB->mnu_InsertFileClick();
         },
         {{}, {}, {}, {}, QStringLiteral(" 4 Dateien."), nothing}},
        {"F5",
         [](TFRDlg_FileSelect& d, const ThreePictures&) {
             // F5 reads the folder anew and clears the choice.
             QTest::keyClick(d.FrFileLB->Files(), Qt::Key_F5);
         },
         nothingChosen3},
        {"copy",
         [](TFRDlg_FileSelect& d, const ThreePictures&) { d.FrFileLB->mnu_CopyFileClick(); },
         birneChosen},
        {"open with, cancelled",
         [](TFRDlg_FileSelect& d, const ThreePictures&) {
             // The "open with" window is closed unanswered, as is the properties window below.
             // Both leave the choice as it was.
             WhenAWindowComesUp();
             d.FrFileLB->mnu_OpenFileWithClick();
         },
         birneChosen},
        {"properties",
         [](TFRDlg_FileSelect& d, const ThreePictures&) {
             WhenAWindowComesUp();
             d.FrFileLB->mnu_ShowPropertiesClick();
         },
         birneChosen},
        {"the chosen file removed by another program",
         [](TFRDlg_FileSelect& d, const ThreePictures& p) {
             // The chosen file is removed behind the dialog. The test waits up to 20 s for the
             // list to drop it.
             ASSERT_TRUE(QFile::remove(p.Path(QStringLiteral("birne.jpg"))));
             EXPECT_TRUE(QTest::qWaitFor([&d] { return d.FrFileLB->Files()->Count() == 2; }, 20000));
         },
         {{}, {}, {}, {}, QStringLiteral(" 2 Dateien."), nothing}},
        {"the chosen row Ctrl-clicked off",
         [](TFRDlg_FileSelect& d, const ThreePictures&) {
             // Ctrl-clicking the only selected row deselects it.
             ClickRow(d, RowNamed(d, QStringLiteral("birne.jpg")), Qt::ControlModifier);
         },
         nothingChosen3},
        {"another file removed by another program",
         [](TFRDlg_FileSelect& d, const ThreePictures& p) {
             // A file other than the chosen one is removed. The choice stays and the count falls
             // to 2.
             ASSERT_TRUE(QFile::remove(p.Path(QStringLiteral("kirsche.jpg"))));
             EXPECT_TRUE(QTest::qWaitFor([&d] { return d.FrFileLB->Files()->Count() == 2; }, 20000));
         },
         {QStringLiteral("birne.jpg"), {QStringLiteral("birne.jpg")},
          QStringLiteral("birne.jpg"), QStringLiteral("80 x 60 Pixel"),
          QStringLiteral(" 2 Dateien."), one}},
    };
    // Each case gets a fresh folder and dialog with birne.jpg clicked, and checks that starting
    // state before it acts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BirneClicked pictures;
        TFRDlg_FileSelect& dialog = pictures.dialog;
        ExpectShown(WhatIsShown(dialog, pictures.folder), birneChosen);

        c.act(dialog, pictures);
        ExpectShown(WhatIsShown(dialog, pictures.folder), c.expected);
        dialog.hide();
    }
}

TEST(FileSelectDialog, ANameTypedIsWhatIsChosenAndWhatOkReturns)
{
    Settings s;
    // whileTyped is compared after the keys and before Return. okCloses says whether Return closes
    // the dialog; nameBoxAfterOk is the name box's text once Return has been handled.
    const struct
    {
        const char* what;
        const char* typed;
        bool ctrlClickKirsche;  // a second row chosen before typing
        Shown whileTyped;
        bool okCloses;
        QString nameBoxAfterOk;
    } cases[] = {
        {"a whole name", "kirsche.jpg", false,
         {QStringLiteral("kirsche.jpg"), {QStringLiteral("kirsche.jpg")},
          QStringLiteral("kirsche.jpg"), QStringLiteral("96 x 72 Pixel"),
          QStringLiteral(" 3 Dateien."), QStringLiteral(" 1 Dateien ausgewählt.")},
         true, QStringLiteral("kirsche.jpg")},
        {"a whole name in other letters", "KIRSCHE.JPG", false,
         {QStringLiteral("kirsche.jpg"), {QStringLiteral("kirsche.jpg")},
          QStringLiteral("kirsche.jpg"), QStringLiteral("96 x 72 Pixel"),
          QStringLiteral(" 3 Dateien."), QStringLiteral(" 1 Dateien ausgewählt.")},
         true, QStringLiteral("kirsche.jpg")},
        // The row found while typing is what OK takes, and the name box says so.
        {"the start of a name", "ki", false,
         {QStringLiteral("ki"), {QStringLiteral("kirsche.jpg")}, QStringLiteral("kirsche.jpg"),
          QStringLiteral("96 x 72 Pixel"), QStringLiteral(" 3 Dateien."),
          QStringLiteral(" 1 Dateien ausgewählt.")},
         true, QStringLiteral("kirsche.jpg")},
        {"a name of no file", "xyz", false,
         {QStringLiteral("xyz"), {}, {}, {}, QStringLiteral(" 3 Dateien."),
          QStringLiteral(" 0 Dateien ausgewählt.")},
         false, QStringLiteral("xyz")},
        // Typing leaves rows picked with Ctrl as they are; OK still takes no other file than
        // the one typed.
        {"a name of no file with two rows chosen", "xyz", true,
         {QStringLiteral("xyz"), {QStringLiteral("birne.jpg"), QStringLiteral("kirsche.jpg")},
          QStringLiteral("kirsche.jpg"), QStringLiteral("96 x 72 Pixel"),
          QStringLiteral(" 3 Dateien."), QStringLiteral(" 2 Dateien ausgewählt.")},
         false, QStringLiteral("xyz")},
        {"a whole name with two rows chosen", "apfel.jpg", true,
         {QStringLiteral("apfel.jpg"), {QStringLiteral("birne.jpg"), QStringLiteral("kirsche.jpg")},
          QStringLiteral("kirsche.jpg"), QStringLiteral("96 x 72 Pixel"),
          QStringLiteral(" 3 Dateien."), QStringLiteral(" 2 Dateien ausgewählt.")},
         true, QStringLiteral("apfel.jpg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BirneClicked pictures;
        TFRDlg_FileSelect& dialog = pictures.dialog;
        // kirsche.jpg is added with Ctrl, so birne.jpg and kirsche.jpg are both selected before
        // typing.
        if (c.ctrlClickKirsche)
            ClickRow(dialog, RowNamed(dialog, QStringLiteral("kirsche.jpg")), Qt::ControlModifier);
        QLineEdit* nameBox = dialog.FrFileLB->edFile()->lineEdit();
        nameBox->setFocus();
        // Selecting the box's text first makes the typed keys replace "birne.jpg".
        nameBox->selectAll();
        QTest::keyClicks(nameBox, QString::fromUtf8(c.typed));
        ExpectShown(WhatIsShown(dialog, pictures.folder), c.whileTyped);

        // The selection before Return, kept to show that a refused OK changes nothing.
        const QStringList before = Chosen(dialog);
        // Return in the name box works as OK.
        QTest::keyClick(nameBox, Qt::Key_Return);
        QTest::qWait(50);
        EXPECT_EQ(dialog.isVisible(), !c.okCloses);
        EXPECT_EQ(dialog.FrFileLB->edFile()->currentText(), c.nameBoxAfterOk);
        if (c.okCloses) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // OK returns the file the name box shows, and nothing else.
            EXPECT_EQ(Chosen(dialog), QStringList{pictures.Path(c.nameBoxAfterOk)});
            EXPECT_EQ(dialog.FrFileLB->SelectedFileName, pictures.Path(c.nameBoxAfterOk));
        } else {
            // Refused where the user looks, without a window to close: the name in red with a
            // tooltip that names it, until the next edit.
            EXPECT_EQ(Chosen(dialog), before);
            EXPECT_EQ(nameBox->palette().color(QPalette::Text), QColor(Qt::red));
            EXPECT_TRUE(dialog.FrFileLB->edFile()->toolTip().contains(QString::fromUtf8(c.typed)));
            // One Backspace edits the name, and that ends the red text and clears the tooltip.
            QTest::keyClick(nameBox, Qt::Key_Backspace);
            EXPECT_NE(nameBox->palette().color(QPalette::Text), QColor(Qt::red));
            EXPECT_TRUE(dialog.FrFileLB->edFile()->toolTip().isEmpty());
            dialog.hide();
        }
    }
}

// The first row is selected, as the list's start, but an empty name chooses no file: nothing
// previewed behind an empty name box, nothing for OK to return.
TEST(FileSelectDialog, AnEmptiedNameBoxPreviewsNothing)
{
    Settings s;
    BirneClicked pictures;
    TFRDlg_FileSelect& dialog = pictures.dialog;
    ASSERT_EQ(dialog.FrImage->lbPixelInfo()->text(), QStringLiteral("80 x 60 Pixel"));
    QLineEdit* nameBox = dialog.FrFileLB->edFile()->lineEdit();
    nameBox->setFocus();
    nameBox->selectAll();
    // Backspace with the whole name selected empties the box.
    QTest::keyClick(nameBox, Qt::Key_Backspace);
    // The first row, apfel.jpg, stays selected, yet SelectedFileName and the preview are empty.
    ExpectShown(WhatIsShown(dialog, pictures.folder),
                {QString(), {QStringLiteral("apfel.jpg")}, QString(), QString(),
                 QStringLiteral(" 3 Dateien."), QStringLiteral(" 1 Dateien ausgewählt.")});
    // OK is disabled, and Return in the box leaves the dialog open.
    EXPECT_FALSE(dialog.FrFileLB->bnOK()->isEnabled());
    QTest::keyClick(nameBox, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_TRUE(dialog.isVisible());
    dialog.hide();
}

TEST(FileSelectDialog, ActivationDuringTheActivationWaitGoesRoundOnceMore)
{
    Settings s;
    TestDir first;
    TestDir second;
    TFRDlg_FileSelect dialog;
    dialog.FrFileLB->SetDirectory(first.Path());
    Open(dialog);
    EXPECT_EQ(dialog.FrDir->Directory(), QDir(first.Path()).absolutePath());
    int inner = 0;
    // Fires 50 ms into the outer FormActivate's wait, from inside it. It moves the list to the
    // second folder and starts a nested activation.
    QTimer::singleShot(50, &dialog, [&] {
        dialog.FrFileLB->SetDirectory(second.Path());
        dialog.FormActivate();   // returns at once: the outer one is still waiting
        ++inner;
    });
    QElapsedTimer took;
    took.start();
    // The outer activation is called by hand. It returns only after the nested call's change has
    // been taken up.
    dialog.FormActivate();
    EXPECT_EQ(inner, 1);
    // The extra round hands the list's new folder to the tree.
    EXPECT_EQ(dialog.FrDir->Directory(), QDir(second.Path()).absolutePath());
    // At least 400 ms, counted from the start of the outer call.
    EXPECT_GE(took.elapsed(), 400);   // two rounds of the wait
}

TEST(FileSelectDialog, FreeingReleasesThePreviewPicture)
{
    Settings s;
    // The bitmap is set before the dialog exists. Settings' destructor would also clear it, but
    // `s` is still alive at the check, so the null comes from freeing the dialog.
    PreviewBitmap() = QImage(400, 300, QImage::Format_RGB32);
    {
        TFRDlg_FileSelect dialog;
    }
    EXPECT_TRUE(PreviewBitmap().isNull());
}

// Drags a splitter's handle by `by` pixels along the splitter, as the user does.
void DragHandle(QSplitter* splitter, int by)
{
    // Handle 1 lies between the first and second panes. Press, move and release on it make one
    // drag of `by` pixels: sideways on a horizontal splitter, down on a vertical one.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint from = handle->rect().center();
    const QPoint to = from + (splitter->orientation() == Qt::Horizontal ? QPoint(by, 0) : QPoint(0, by));
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::mouseMove(handle, to);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
}

// Drags the window's right edge in to `width`, or its bottom edge up to `height`, in steps.
// One step ends just where the pane beside the fixed one reaches its smallest size: from
// there on that pane only moves, and the fixed one shrinks alone.
void DragEdge(TFRDlg_FileSelect& dialog, int width, int height)
{
    // Starts from the window's present size.
    QSize step = dialog.size();
    // The first step takes off all the pane's room above its minimum. With a 1200-wide window and
    // a list 700 wide whose minimum is 486, the window goes straight to 986. For the height, the
    // upper pane's slack is taken off the same way.
    if (width)
        step.rwidth() -= dialog.FrFileLB->width() - dialog.FrFileLB->minimumWidth();
    else
        step.rheight() -= dialog.pnOben->height() - dialog.pnOben->minimumHeight();
    for (;;) {
        dialog.resize(step);
        QTest::qWait(10);
        // Ends once the dimension being dragged reaches its target. The other target is 0 and
        // never ends the loop.
        if (step.width() <= width || step.height() <= height)
            return;
        // After the first step the edge moves 40 pixels at a time, never past the target.
        step = QSize(width ? std::max(width, step.width() - 40) : step.width(),
                     height ? std::max(height, step.height() - 40) : step.height());
    }
}

// Makes the window its smallest, which squeezes both panes below the stored 400 x 300, and
// then drags `splitter`'s handle until the pane it keeps is `to` pixels long.
std::function<void(TFRDlg_FileSelect&)> SqueezedThenDragged(QSplitter* TFRDlg_FileSelect::*splitter, int to)
{
    // `splitter` is a pointer to member, so the same helper serves Splitter1 and Splitter2 of
    // whatever dialog it is given.
    return [splitter, to](TFRDlg_FileSelect& d) {
        QSplitter* handle = d.*splitter;
        const bool across = handle->orientation() == Qt::Horizontal;
        // Splitter1 is horizontal and sets the left pane's width; Splitter2 sets the lower pane's
        // height.
        const auto length = [&] { return across ? d.pnLeft->width() : d.pnUnten->height(); };
        d.resize(d.minimumSize());
        // The smallest window must first have squeezed the pane below the stored 400 or 300.
        ASSERT_TRUE(QTest::qWaitFor([&] { return length() < (across ? 400 : 300); }));
        // The drag that follows is by to − length for the left pane: from 250 to 160 that is −90,
        // to the left. For the lower pane it is length − to: from 250 to 110 that is 140,
        // downwards.
        QTest::qWait(10);
        // The left pane narrows as the handle goes left, the lower one as it goes down.
        DragHandle(handle, across ? to - length() : length() - to);
        EXPECT_EQ(length(), to);
    };
}

TEST(FileSelectDialog, PaneSizesASmallWindowSqueezesAreNotTheUsers)
{
    // As when the dialog is restored from maximized to a small window: the panes give way,
    // but what is stored, and what they come back to, is what the user chose. A drag of a
    // handle is the user's choice, however small the window is at the time.
    const QSize big(1200, 900);
    const struct
    {
        const char* what;
        std::function<void(TFRDlg_FileSelect&)> squeeze;
        int width, height;  // the panes' sizes once the window is big again, and stored
    } cases[] = {
        {"both edges in to the smallest",
         [](TFRDlg_FileSelect& d) { d.resize(d.minimumSize()); }, 400, 300},
        {"the right edge dragged in", [](TFRDlg_FileSelect& d) { DragEdge(d, d.minimumWidth(), 0); },
         400, 300},
        {"the bottom edge dragged up", [](TFRDlg_FileSelect& d) { DragEdge(d, 0, d.minimumHeight()); },
         400, 300},
        {"Splitter1 dragged left while squeezed", SqueezedThenDragged(&TFRDlg_FileSelect::Splitter1, 160),
         160, 300},
        {"Splitter2 dragged down while squeezed", SqueezedThenDragged(&TFRDlg_FileSelect::Splitter2, 110),
         400, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        // Stored sizes of 400 and 300, so a squeeze shows up as a smaller pane.
        s.Write(OptionsSection, QStringLiteral("FileDlgPicwidth"), QStringLiteral("400"));
        s.Write(OptionsSection, QStringLiteral("FileDlgPicHeight"), QStringLiteral("300"));
        {
            TFRDlg_FileSelect dialog;
            dialog.FDlgShowPic = true;
            dialog.resize(big);
            Open(dialog);
            ASSERT_EQ(dialog.pnLeft->width(), 400);
            ASSERT_EQ(dialog.pnUnten->height(), 300);
            // Two rounds, so a squeeze after a restore must behave as the first one did.
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                c.squeeze(dialog);
                ASSERT_TRUE(QTest::qWaitFor([&] {
                    return dialog.pnLeft->width() < 400 || dialog.pnUnten->height() < 300;
                }));
                QTest::qWait(50);
                // Back at 1200 x 900 the panes return to the user's sizes. That is 400 and 300
                // after a squeeze alone, and the dragged 160 or 110 after a drag.
                dialog.resize(big);
                EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.pnLeft->width() == c.width; }))
                    << dialog.pnLeft->width();
                EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.pnUnten->height() == c.height; }))
                    << dialog.pnUnten->height();
            }
            // The dialog is freed while squeezed, so what is stored must be the user's sizes, not
            // the squeezed ones.
            c.squeeze(dialog);
            QTest::qWait(50);
            dialog.hide();
        }
        // For example, "Splitter2 dragged down while squeezed" stores 400 and 110.
        EXPECT_EQ(s.Read(OptionsSection, QStringLiteral("FileDlgPicwidth")), QString::number(c.width));
        EXPECT_EQ(s.Read(OptionsSection, QStringLiteral("FileDlgPicHeight")), QString::number(c.height));
    }
}

TEST(FileSelectDialog, StoredPreviewHeightSurvivesARunWithoutPreview)
{
    Settings s;
    s.Write(OptionsSection, QStringLiteral("FileDlgPicHeight"), QStringLiteral("300"));
    {
        // The preview flag is not set here. Freeing this dialog must leave the stored 300 as it
        // was.
        TFRDlg_FileSelect dialog;
        Open(dialog);
        dialog.hide();
    }
    EXPECT_EQ(s.Read(OptionsSection, QStringLiteral("FileDlgPicHeight")), QStringLiteral("300"));
}

// ---- connections ----------------------------------------------------------------------------

TEST(FileSelectDialog, DriveRebuildsTreeWhichSetsTheList)
{
    Settings s;
    TFRDlg_FileSelect dialog;
    Open(dialog);
    // The last drive button that is not the network button is picked; with none, the test is
    // skipped.
    const QList<QToolButton*> buttons = dialog.FrDrives->DriveButtons();
    QToolButton* drive = nullptr;
    for (QToolButton* button : buttons)
        if (button != dialog.FrDrives->NetworkButton())
            drive = button;
    if (!drive)
        GTEST_SKIP() << "no volume to pick";
    QTest::mouseClick(drive, Qt::LeftButton);
    QTest::qWait(100);
    // The click sets SelectedDrive. Tree and list follow it, and the list is compared without its
    // trailing separator.
    const QString volume = dialog.FrDrives->SelectedDrive;
    ASSERT_FALSE(volume.isEmpty());
    EXPECT_EQ(dialog.FrDir->Directory(), volume);
    EXPECT_EQ(ExcludeBackslash(dialog.FrFileLB->Directory()), ExcludeBackslash(volume));
    // The status bar's count agrees with the rows now listed.
    EXPECT_EQ(dialog.StatusPanel(0)->text(),
              QStringLiteral(" %1 Dateien.").arg(dialog.FrFileLB->Files()->Count()));
}

TEST(FileSelectDialog, TreeClickShowsTheFolderInListAndPathBox)
{
    Settings s;
    TestDir folder;
    // AddFile creates the Urlaub subfolder along with its two files, which gives the tree a child
    // node to click.
    folder.AddFile(QStringLiteral("oben.txt"));
    folder.AddFile(QStringLiteral("Urlaub/strand.jpg"));
    folder.AddFile(QStringLiteral("Urlaub/berg.jpg"));
    TFRDlg_FileSelect dialog;
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    // The activation handed the list's folder to the tree.
    const QString top = QDir(folder.Path()).absolutePath();
    ASSERT_EQ(dialog.FrDir->Directory(), top);
    // The node is found by its absolute path, the form the tree's paths take.
    QTreeWidgetItem* node = dialog.FrDir->FindNodeByPath(top + QStringLiteral("/Urlaub"));
    ASSERT_TRUE(node);
    QTreeWidget* tree = dialog.FrDir->TVDir;
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    QTest::qWait(50);
    EXPECT_EQ(dialog.FrFileLB->Directory(), top + QStringLiteral("/Urlaub"));
    EXPECT_EQ(dialog.FrDir->edPath->currentText(), top + QStringLiteral("/Urlaub"));
    // The list shows only the two pictures in Urlaub.
    EXPECT_EQ(dialog.FrFileLB->Files()->Count(), 2);
    EXPECT_EQ(dialog.StatusPanel(0)->text(), QStringLiteral(" 2 Dateien."));
}

TEST(FileSelectDialog, CtrlClickThreeOfTwelve)
{
    Settings s;
    TestDir folder;
    TwelveFiles(folder);
    TFRDlg_FileSelect dialog;
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    EXPECT_EQ(dialog.StatusPanel(0)->text(), QStringLiteral(" 12 Dateien."));
    // A plain click on row 1 and Ctrl-clicks on rows 4 and 7 select three rows; the total count
    // stays at 12.
    ClickRow(dialog, 1);
    ClickRow(dialog, 4, Qt::ControlModifier);
    ClickRow(dialog, 7, Qt::ControlModifier);
    EXPECT_EQ(dialog.StatusPanel(1)->text(), QStringLiteral(" 3 Dateien ausgewählt."));
    EXPECT_EQ(dialog.StatusPanel(0)->text(), QStringLiteral(" 12 Dateien."));
}

// ---- Enter, OK and the recent folders ---------------------------------------------------------

TEST(FileSelectDialog, EnterConfirmsOnlyFromTheList)
{
    Settings s;
    TestDir folder;
    TwelveFiles(folder);
    const QString sub = folder.AddDir(QStringLiteral("Unterordner"));
    TFRDlg_FileSelect dialog;
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);

    // The filter box applies the typed filter.
    QComboBox* filter = dialog.FrFileLB->cbFilter();
    filter->setFocus();
    filter->lineEdit()->selectAll();
    // "*.txt" replaces the selected filter text, and Return applies it. brief.txt and notiz.txt
    // remain, and the dialog stays open.
    QTest::keyClicks(filter, QStringLiteral("*.txt"));
    QTest::keyClick(filter, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.FrFileLB->Mask(), QStringLiteral("*.txt"));
    EXPECT_EQ(dialog.FrFileLB->Files()->Count(), 2);

    // The path box goes to the typed folder.
    QComboBox* path = dialog.FrDir->edPath;
    // The path box takes the focus from the filter box.
    path->setFocus();
    // Leaving the filter box with a known pattern keeps the focus where it went.
    EXPECT_EQ(QApplication::focusWidget(), path);
    // With the path box focused, OK is not the default button, so Return there cannot confirm.
    EXPECT_FALSE(dialog.FrFileLB->bnOK()->isDefault());
    path->lineEdit()->selectAll();
    QTest::keyClicks(path, sub);
    QTest::keyClick(path, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.FrDir->Directory(), QDir(sub).absolutePath());
    EXPECT_EQ(dialog.FrFileLB->Directory(), QDir(sub).absolutePath());

    // The list confirms.
    dialog.FrFileLB->SetDirectory(folder.Path());
    // Back in the top folder with the list focused, OK becomes the default, and Return in the list
    // accepts.
    dialog.FrFileLB->Files()->setFocus();
    EXPECT_TRUE(dialog.FrFileLB->bnOK()->isDefault());
    QTest::keyClick(dialog.FrFileLB->Files(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(FileSelectDialog, ConfirmingAddsThePathBoxFolderWithItsCase)
{
    Settings s;
    TestDir folder;
    const QString pictures = QDir(folder.AddDir(QStringLiteral("Bilder"))).absolutePath();
    {
        TFRDlg_FileSelect dialog;
        // Twenty recent folders, /ordner/a to /ordner/t, are added before the dialog opens.
        for (int i = 0; i < 20; ++i)
            dialog.FrDir->AddRecentDir(QStringLiteral("/ordner/%1").arg(QChar(u'a' + i)));
        dialog.FrFileLB->SetDirectory(pictures);
        Open(dialog);
        ASSERT_EQ(dialog.FrDir->edPath->currentText(), pictures);
        // Confirming adds the path box's folder, written exactly as the path box has it.
        QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const QStringList recent = dialog.FrDir->RecentDirs();
        // 21 entries: the second in alphabetical order went.
        EXPECT_EQ(recent.size(), 20);
        // The new folder and /ordner/a stay in the list, while /ordner/b goes.
        EXPECT_TRUE(recent.contains(pictures));
        EXPECT_TRUE(recent.contains(QStringLiteral("/ordner/a")));
        EXPECT_FALSE(recent.contains(QStringLiteral("/ordner/b")));
        // Confirming the same folder again adds nothing and removes nothing.
        dialog.show();
        QTest::qWait(50);
        // The dialog is shown again and confirmed with the same folder.
        QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        EXPECT_EQ(dialog.FrDir->RecentDirs(), recent);
        dialog.hide();
    }
    // Stored when the dialog is freed, and read by the next one.
    TFRDlg_FileSelect again;
    // The new dialog's constructor reads the stored list; the dialog is never shown.
    EXPECT_TRUE(again.FrDir->RecentDirs().contains(pictures));
}

TEST(FileSelectDialog, APathTypedButNeverGoneToIsNoRecentFolder)
{
    TestDir folder;
    const QString pictures = QDir(folder.AddDir(QStringLiteral("Bilder"))).absolutePath();
    const QString elsewhere = QDir(folder.AddDir(QStringLiteral("Anderswo"))).absolutePath();
    const QString peak = QDir(folder.AddDir(QStringLiteral("Bilder/Gipfel"))).absolutePath();
    // `remembered` is the one entry the recent list must hold after OK. Only the last case presses
    // Enter in the path box.
    const struct
    {
        const char* what;
        QString typed;
        QString remembered;
        bool gone = false;  // Enter pressed in the path box
    } cases[] = {
        {"no such folder", folder.Path() + QStringLiteral("gibt/es/nicht"), pictures},
        {"nothing", QString(), pictures},
        // A folder that exists but was never gone to: the files came from the one shown.
        {"a folder that exists, typed only", elsewhere, pictures},
        {"a subfolder of the one shown, typed only", QStringLiteral("Gipfel/"), pictures},
        {"the folder above, typed only", QStringLiteral(".."), pictures},
        {"the folder shown, written another way", pictures + QStringLiteral("/./"), pictures},
        // Gone to, a folder typed relative to the one shown is remembered in full, so that
        // it leads there from wherever the list is later.
        {"a subfolder of the one shown, gone to", QStringLiteral("Gipfel"), peak, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh settings file for each case, so the recent list holds this case's folder and
        // nothing else.
        Settings s;
        TFRDlg_FileSelect dialog;
        dialog.FrFileLB->SetDirectory(pictures);
        Open(dialog);
        // The text is only put into the path box; the list stays on `pictures` unless Enter
        // follows.
        dialog.FrDir->edPath->setEditText(c.typed);
        if (c.gone) {
            QTest::keyClick(dialog.FrDir->edPath->lineEdit(), Qt::Key_Return);
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.FrFileLB->Directory() == c.remembered; }))
                << dialog.FrFileLB->Directory().toStdString();
        }
        QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.FrDir->RecentDirs(), QStringList{c.remembered});
        dialog.hide();
    }
}

TEST(FileSelectDialog, EscapeInAnOpenPopupClosesOnlyThePopup)
{
    Settings s;
    TestDir folder;
    TwelveFiles(folder);
    folder.AddDir(QStringLiteral("Unterordner"));
    const struct
    {
        const char* what;
        std::function<void(TFRDlg_FileSelect&)> open;
        // The key's release goes to another window, as when the user switches away at once.
        bool releaseLost = false;
    } cases[] = {
        {"name box list (Alt+Down)",
         [](TFRDlg_FileSelect& d) {
             d.FrFileLB->edFile()->setFocus();
             QTest::keyClicks(d.FrFileLB->edFile(), QStringLiteral("b"));
             QTest::keyClick(d.FrFileLB->edFile(), Qt::Key_Down, Qt::AltModifier);
         }},
        {"filter list", [](TFRDlg_FileSelect& d) { d.FrFileLB->cbFilter()->showPopup(); }},
        {"recent folders of the path box",
         [](TFRDlg_FileSelect& d) {
             // One entry is added so the path box's list has something to pop up.
             d.FrDir->AddRecentDir(QStringLiteral("/tmp"));
             d.FrDir->edPath->showPopup();
         }},
        {"menu of a row",
         [](TFRDlg_FileSelect& d) {
             TListBox* files = d.FrFileLB->Files();
             QTest::mousePress(files->viewport(), Qt::RightButton, {}, files->ItemRect(0).center());
         }},
        {"menu of the tree",
         [](TFRDlg_FileSelect& d) {
             // A right press near the top left of the tree's viewport, where its first node lies,
             // opens the tree's menu.
             QTest::mousePress(d.FrDir->TVDir->viewport(), Qt::RightButton, {}, QPoint(20, 8));
         }},
        {"menu of the tree, the release of its Escape lost",
         [](TFRDlg_FileSelect& d) {
             QTest::mousePress(d.FrDir->TVDir->viewport(), Qt::RightButton, {}, QPoint(20, 8));
         },
         true},
        {"filter list, the release of its Escape lost",
         [](TFRDlg_FileSelect& d) { d.FrFileLB->cbFilter()->showPopup(); }, true},
        {"menu of the user's folders",
         [](TFRDlg_FileSelect& d) { QTest::mouseClick(d.FrDir->bnUserDirs, Qt::LeftButton); }},
        {"picture-size menu",
         [](TFRDlg_FileSelect& d) {
             d.FrFileLB->PopPicSize()->popup(d.FrFileLB->bnSize()->mapToGlobal(QPoint(0, 20)));
         }},
        {"completion list a host gave the path box",
         [](TFRDlg_FileSelect& d) {
             // The completer is parented to the path box and goes with the dialog. Typing "/t"
             // pops up its list with both entries.
             auto* completer = new QCompleter(QStringList{QStringLiteral("/tmp"),
                                                          QStringLiteral("/tmp/a")},
                                              d.FrDir->edPath);
             completer->setCompletionMode(QCompleter::PopupCompletion);
             d.FrDir->edPath->setCompleter(completer);
             d.FrDir->edPath->setFocus();
             d.FrDir->edPath->lineEdit()->clear();
             QTest::keyClicks(d.FrDir->edPath->lineEdit(), QStringLiteral("/t"));
         }},
        {"the path box's own completion of subfolders",
         [&folder](TFRDlg_FileSelect& d) {
             d.FrDir->edPath->setFocus();
             d.FrDir->edPath->lineEdit()->clear();
             // Typing the start of the subfolder's name brings up the path box's own completion of
             // "Unterordner".
             QTest::keyClicks(d.FrDir->edPath, folder.Path() + QStringLiteral("Unter"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFRDlg_FileSelect dialog;
        dialog.FrFileLB->SetDirectory(folder.Path());
        Open(dialog);
        // -1 is neither result, so a Rejected seen later can only come from an Escape.
        dialog.setResult(-1);  // neither Accepted nor Rejected
        c.open(dialog);
        // Each case must have left a popup open before Escape is sent.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        QWidget* popup = QApplication::activePopupWidget();
        // Where the window system sends the key: the popup's own focus, else the popup.
        QWidget* target = popup->focusWidget() ? popup->focusWidget() : popup;
        // With the release lost, only the press is sent.
        if (c.releaseLost)
            QTest::keyPress(target, Qt::Key_Escape);
        else
            QTest::keyClick(target, Qt::Key_Escape);
        // The popup closes; the dialog stays open and is not rejected.
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        QTest::qWait(50);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Rejected);
        // Without a popup, Escape cancels as ever. The window has the keys again, as the
        // window system gives them back once the popup has gone.
        if (QApplication::activeWindow() != &dialog)
            QApplication::setActiveWindow(&dialog);
        ASSERT_EQ(QApplication::activeWindow(), &dialog);
        // Escape in the list, with no popup open, rejects the dialog.
        QTest::keyClick(dialog.FrFileLB->Files(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

namespace {

// The control a focused part belongs to: an editable combo box has its line edit focused.
QWidget* TabStop(QWidget* focused)
{
    // An editable combo box hands the focus to its line edit, so the combo box itself is counted
    // as the tab stop.
    if (focused && qobject_cast<QComboBox*>(focused->parentWidget()))
        return focused->parentWidget();
    return focused;
}

QString Names(const QList<QWidget*>& widgets)
{
    // Joins object names with spaces, writing "(none)" where nothing had the focus, so a mismatch
    // shows the whole order.
    QStringList names;
    for (const QWidget* w : widgets)
        names << (w ? w->objectName() : QStringLiteral("(none)"));
    return names.join(QLatin1Char(' '));
}

} // namespace

// Controls that show a glyph, an icon or a number say what they are to a screen reader, and
// the keyboard alone reaches every control in the order the window reads.
TEST(FileSelectDialog, EveryControlIsNamedAndTabReachesItInReadingOrder)
{
    Settings s;
    TestDir folder;
    TwelveFiles(folder);
    TFRDlg_FileSelect dialog;
    dialog.FDlgShowPic = true;
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    TFrame_FileBoxExt2* list = dialog.FrFileLB;
    TFrame_Dir* dir = dialog.FrDir;
    // Combo boxes are checked by the name of their label relation, other controls by their own
    // name. A description is checked only where one is given, with its surrounding space trimmed.
    const struct
    {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        QString description;  // empty: not checked
    } named[] = {
        // A text box is named by its text, as every reader on Linux takes it; what it is
        // for comes from its label, else from its description.
        {list->bnDetails(), QAccessible::CheckBox, "Details zeigen", ""},
        {list->bnList(), QAccessible::CheckBox, "Listenansicht", ""},
        {list->bnBiglist(), QAccessible::CheckBox, "Große Symbole", ""},
        {list->bnImageList(), QAccessible::CheckBox, "Bildliste", ""},
        {list->bnSize(), QAccessible::Button, "Bildgröße", "Größe der Bilder in der Bildliste wählen"},
        {dir->bnGotoDir, QAccessible::Button, "Verzeichnisinhalt anzeigen", ""},
        {dir->bnUserDirs, QAccessible::Button, "Verzeichnis wählen", ""},
        {dir->edPath, QAccessible::ComboBox, "", "Verzeichnis: zuletzt benutzte Verzeichnisse"},
        {dir->TVDir, QAccessible::Tree, "Verzeichnisse", ""},
        {dialog.FrImage->cbPicPreview(), QAccessible::CheckBox, "Grafikvorschau", ""},
        {list->Files(), QAccessible::List, "Dateien", ""},
        {list->edFile(), QAccessible::ComboBox, "Dateiname:", ""},
        {list->cbFilter(), QAccessible::ComboBox, "Datei-Filter:", "Dateifilter wählen"},
        {list->pnFound(), QAccessible::StaticText, "Gefunden: 0", ""},
        {list->bnFilterAll(), QAccessible::Button, "Alle", "Alle Dateien anzeigen"},
        {list->bnOK(), QAccessible::Button, "Ok", ""},
        {list->bnEsc(), QAccessible::Button, "Abbrechen", ""},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.widget->objectName().toStdString());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(n.widget);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), n.role);
        if (n.role == QAccessible::ComboBox) {
            const auto labels = a->relations(QAccessible::Label);
            EXPECT_EQ(labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name),
                      n.name);
        } else {
            EXPECT_EQ(a->text(QAccessible::Name), n.name);
        }
        if (!n.description.isEmpty()) {
            EXPECT_EQ(a->text(QAccessible::Description).trimmed(), n.description);
        }
    }
    // Details is the view in force, so its button reports checked and the List button does not.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(list->bnDetails())->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(list->bnList())->state().checked);

    // The view buttons are one control, as a group of radio buttons is: Tab comes to the
    // view in force, the arrow keys go to the others.
    ASSERT_TRUE(dialog.FrImage->cbPicPreview()->isVisible());
    // Tab order: the drive buttons, the path box and its two buttons, the tree, the preview check
    // box, the view group entered at bnDetails, then the size button, the list, the name box, the
    // filter box, "Alle", OK and Cancel.
    QList<QWidget*> order;
    for (QToolButton* drive : dialog.FrDrives->DriveButtons())
        order << drive;
    ASSERT_FALSE(order.isEmpty());
    order << dir->edPath << dir->bnGotoDir << dir->bnUserDirs << dir->TVDir
          << dialog.FrImage->cbPicPreview() << list->bnDetails() << list->bnSize()
          << list->Files() << list->edFile() << list->cbFilter() << list->bnFilterAll()
          << list->bnOK() << list->bnEsc();
    // Every stop offers a screen reader a name, a label or a description.
    for (QWidget* stop : order) {
        SCOPED_TRACE(stop->objectName().toStdString());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(stop);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty() && a->relations(QAccessible::Label).isEmpty()
                     && a->text(QAccessible::Description).isEmpty());
    }
    order.first()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> forwards;
    // size + 1 stops are recorded, so the last must be the first again: Tab wraps round.
    for (qsizetype i = 0; i <= order.size(); ++i) {
        forwards << TabStop(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(Names(forwards), Names(order + QList<QWidget*>{order.first()}));
    QList<QWidget*> backwards;
    // The forward loop's final Tab left the focus on the second stop, so the first Backtab lands
    // on the first stop. Prepending the n + 1 stops reached gives the list in forward order, with
    // the first stop at both ends.
    for (qsizetype i = 0; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backwards.prepend(TabStop(QApplication::focusWidget()));
    }
    EXPECT_EQ(Names(backwards), Names(order + QList<QWidget*>{order.first()}));

    list->bnDetails()->setFocus(Qt::TabFocusReason);
    // The Right arrow moves the focus to the List button and checks it. Tab then skips the other
    // view buttons and goes to bnSize.
    QTest::keyClick(list->bnDetails(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), list->bnList());
    EXPECT_TRUE(list->bnList()->isChecked());
    QTest::keyClick(list->bnList(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list->bnSize());

    // The picture-size button opens its menu from the keyboard as well.
    list->bnSize()->setFocus(Qt::TabFocusReason);
    // Space opens the size menu, which is closed again before the next check.
    QTest::keyClick(list->bnSize(), Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->PopPicSize()->isVisible(); }));
    list->PopPicSize()->close();

    // Enter on a button the keyboard came to presses that button; "Ok" does not take it.
    dialog.setResult(-1);
    // The result was reset to -1, so a Return taken by the default OK would show up as a changed
    // result.
    dir->bnUserDirs->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dir->bnUserDirs, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dir->PopSystemDirs->isVisible(); }));
    dir->PopSystemDirs->close();
    list->bnFilterAll()->setFocus(Qt::TabFocusReason);
    // Keypad Enter on "Alle" sets the filter to "*.*" and leaves the dialog open.
    QTest::keyClick(list->bnFilterAll(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->cbFilter()->currentText() == "*.*"; }));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), -1);
}

// A count that changes is read anew by a screen reader: its name follows it. (Qt tells a
// screen reader of every change of name; the offscreen platform has none to tell.)
TEST(FileSelectDialog, CountsAreReadAsTheyChange)
{
    Settings s;
    TestDir folder;
    TwelveFiles(folder);
    TFRDlg_FileSelect dialog;
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    const auto read = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    TFrame_FileBoxExt2* list = dialog.FrFileLB;
    list->edFile()->setFocus();
    // "b" matches the bild files, so the found count is not 0.
    QTest::keyClicks(list->edFile(), QStringLiteral("b"));
    const QString found = list->pnFound()->text();
    EXPECT_NE(found, QStringLiteral("0"));
    // The accessible name is "Gefunden: " followed by the label's text, and it goes back to
    // "Gefunden: 0" once the box is cleared.
    EXPECT_EQ(read(list->pnFound()), QStringLiteral("Gefunden: ") + found);
    list->edFile()->lineEdit()->clear();
    EXPECT_EQ(read(list->pnFound()), QStringLiteral("Gefunden: 0"));

    // The status panels are looked up by object name.
    QLabel* count = dialog.findChild<QLabel*>(QStringLiteral("StatusPanel1"));
    QLabel* chosen = dialog.findChild<QLabel*>(QStringLiteral("StatusPanel2"));
    ASSERT_NE(chosen, nullptr);
    ASSERT_NE(count, nullptr);
    ClickRow(dialog, 0);
    ClickRow(dialog, 2, Qt::ControlModifier);
    EXPECT_TRUE(chosen->text().contains(QLatin1String("2 Dateien"))) << chosen->text().toStdString();
    EXPECT_EQ(read(chosen), chosen->text());
    TestDir other;
    other.AddFile(QStringLiteral("eine.jpg"));
    // A folder with one file. The count panel shows " 1 " once the list has read it, and its
    // accessible name equals its text.
    dialog.FrDir->SetDirectory(other.Path());
    EXPECT_TRUE(QTest::qWaitFor([&] { return count->text().contains(QLatin1String(" 1 ")); }))
        << count->text().toStdString();
    EXPECT_EQ(read(count), count->text());
}

// ---- keys -----------------------------------------------------------------------------------

TEST(FileSelectDialog, KeysGoUpBackAndForwardThroughTheFoldersShown)
{
    Settings s;
    TestDir root;
    // Four folders, A, A/B, A/B/C and A/D; AddFile creates them.
    for (const char* name : {"A/B/C/c.txt", "A/B/b.txt", "A/a.txt", "A/D/d.txt"})
        root.AddFile(QLatin1String(name));
    const QString top = QDir(root.Path()).absolutePath();
    const QString a = top + QStringLiteral("/A"), b = a + QStringLiteral("/B"),
                  c = b + QStringLiteral("/C"), d = a + QStringLiteral("/D");
    TFRDlg_FileSelect dialog;
    // The dialog starts in C, so the history begins with C.
    dialog.FrFileLB->SetDirectory(c);
    Open(dialog);
    // The steps run in order on one dialog, each building on the history left by the one before.
    // Going up gives C, B, A; back reaches B, then C; forward reaches B again. Going to D from B
    // drops A from the forward history, so back from D is B.
    const struct
    {
        const char* what;
        std::function<void(TFRDlg_FileSelect&)> act;
        QString shown;
    } steps[] = {
        {"Backspace goes up", [](TFRDlg_FileSelect& dlg) {
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Backspace); }, b},
        {"Alt+Up goes up", [](TFRDlg_FileSelect& dlg) {
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Up, Qt::AltModifier); }, a},
        {"Alt+Left goes back", [](TFRDlg_FileSelect& dlg) {
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Left, Qt::AltModifier); }, b},
        {"Alt+Left from the tree", [](TFRDlg_FileSelect& dlg) {
             dlg.FrDir->TVDir->setFocus();
             QTest::keyClick(dlg.FrDir->TVDir, Qt::Key_Left, Qt::AltModifier); }, c},
        {"nothing before the first", [](TFRDlg_FileSelect& dlg) {
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Left, Qt::AltModifier); }, c},
        {"Alt+Right goes forward", [](TFRDlg_FileSelect& dlg) {
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Right, Qt::AltModifier); }, b},
        {"a folder typed into the path box", [d](TFRDlg_FileSelect& dlg) {
             dlg.FrDir->edPath->setEditText(d);
             QTest::keyClick(dlg.FrDir->edPath->lineEdit(), Qt::Key_Return); }, d},
        {"what lay ahead was dropped", [](TFRDlg_FileSelect& dlg) {
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Right, Qt::AltModifier); }, d},
        {"back from there", [](TFRDlg_FileSelect& dlg) {
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Left, Qt::AltModifier); }, b},
        {"a folder removed meanwhile is passed over", [c](TFRDlg_FileSelect& dlg) {
             // C, the only folder before B in the history, is removed. Alt+Left passes over it,
             // and with nothing before it the list stays on B.
             ASSERT_TRUE(RemoveTree(QFile::encodeName(c)));
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Left, Qt::AltModifier); }, b},
        {"Backspace at the root stays", [](TFRDlg_FileSelect& dlg) {
             // From the root, Backspace has nowhere to go.
             dlg.GoToFolder(QStringLiteral("/"));
             QTest::keyClick(dlg.FrFileLB->Files(), Qt::Key_Backspace); }, QStringLiteral("/")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        dialog.FrFileLB->Files()->setFocus();
        step.act(dialog);
        QTest::qWait(20);
        // The list's and the tree's paths go through cleanPath, since they may end in a separator.
        EXPECT_EQ(QDir::cleanPath(dialog.FrFileLB->Directory()), step.shown);
        EXPECT_EQ(QDir::cleanPath(dialog.FrDir->Directory()), step.shown);
        EXPECT_EQ(dialog.FrDir->edPath->currentText(), step.shown);
        EXPECT_TRUE(dialog.isVisible());
    }
}

// Keys that edit text edit the box that has the focus; the list's and the window's keys act
// only outside text boxes. Ctrl+L, which edits nothing, reaches the path box from anywhere.
TEST(FileSelectDialog, KeysInATextBoxEditTheText)
{
    Settings s;
    TestDir folder;
    folder.AddFile(QStringLiteral("brief.txt"), 5);
    folder.AddFile(QStringLiteral("Unterordner/tief.txt"));
    const QString top = QDir(folder.Path()).absolutePath();
    // In the third case F2 renames nothing, Ctrl+A and Ctrl+C copy "brief.txt", and End with
    // Ctrl+V appends it; Shift+Delete then leaves "brief.txtbrief.txt". In the path box, End and
    // Backspace drop the folder's last character, giving top.chopped(1).
    const struct
    {
        const char* what;
        std::function<QWidget*(TFRDlg_FileSelect&)> box;   // given the focus and the text
        // Pairs of key and modifiers, sent in order.
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        QString text;        // the box's text afterwards
        bool pathBoxFocused = false;
        bool pathBoxSelected = false;
    } cases[] = {
        {"Backspace in the name box",
         [](TFRDlg_FileSelect& d) -> QWidget* { return d.FrFileLB->edFile(); },
         {{Qt::Key_Backspace, {}}}, QStringLiteral("brief.tx")},
        {"Delete in the name box",
         [](TFRDlg_FileSelect& d) -> QWidget* { return d.FrFileLB->edFile(); },
         {{Qt::Key_Home, {}}, {Qt::Key_Delete, {}}}, QStringLiteral("rief.txt")},
        {"Shift+Delete, F2, Ctrl+C and Ctrl+V in the name box",
         [](TFRDlg_FileSelect& d) -> QWidget* { return d.FrFileLB->edFile(); },
         {{Qt::Key_F2, {}}, {Qt::Key_A, Qt::ControlModifier}, {Qt::Key_C, Qt::ControlModifier},
          {Qt::Key_End, {}}, {Qt::Key_V, Qt::ControlModifier},
          {Qt::Key_Delete, Qt::ShiftModifier}},
         QStringLiteral("brief.txtbrief.txt")},
        {"Alt+Up and Alt+Left in the name box",
         [](TFRDlg_FileSelect& d) -> QWidget* { return d.FrFileLB->edFile(); },
         {{Qt::Key_Up, Qt::AltModifier}, {Qt::Key_Left, Qt::AltModifier}},
         QStringLiteral("brief.txt")},
        {"Backspace in the path box",
         [](TFRDlg_FileSelect& d) -> QWidget* { return d.FrDir->edPath; },
         {{Qt::Key_End, {}}, {Qt::Key_Backspace, {}}}, top.chopped(1), true},
        {"Backspace in the filter box",
         [](TFRDlg_FileSelect& d) -> QWidget* { return d.FrFileLB->cbFilter(); },
         {{Qt::Key_End, {}}, {Qt::Key_Backspace, {}}}, QStringLiteral("*.tx")},
        {"Ctrl+L in the name box",
         [](TFRDlg_FileSelect& d) -> QWidget* { return d.FrFileLB->edFile(); },
         {{Qt::Key_L, Qt::ControlModifier}}, QStringLiteral("brief.txt"), true, true},
        {"Ctrl+L in the list",
         [](TFRDlg_FileSelect& d) -> QWidget* { return d.FrFileLB->Files(); },
         {{Qt::Key_L, Qt::ControlModifier}}, QString(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFRDlg_FileSelect dialog;
        // The filter list, the filter box and the mask all hold "*.txt", so brief.txt is listed
        // and the filter box starts with "*.txt".
        dialog.FrFileLB->SetFilterList(QStringLiteral("*.txt"));
        dialog.FrFileLB->cbFilter()->setEditText(QStringLiteral("*.txt"));
        dialog.FrFileLB->SetMask(QStringLiteral("*.txt"));
        dialog.FrFileLB->SetDirectory(top);
        Open(dialog);
        // Any question asked would be listed in answers.Texts, and the check below requires it to
        // stay empty.
        TDialogScript answers;  // a question asked would be answered "Nein"
        QWidget* box = c.box(dialog);
        box->setFocus();
        auto* combo = qobject_cast<QComboBox*>(box);
        QLineEdit* line = combo ? combo->lineEdit() : nullptr;
        // Only the name box is typed into. The path box starts out holding the folder, and the
        // filter box holds "*.txt".
        if (box == dialog.FrFileLB->edFile())
            QTest::keyClicks(line, QStringLiteral("brief.txt"));
        // Each key goes to whatever has the focus at that moment, so after Ctrl+L any further key
        // of a case would go to the path box.
        for (const auto& [key, modifiers] : c.keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        QTest::qWait(20);
        if (line) {
            EXPECT_EQ(line->text(), c.text);
        }
        EXPECT_TRUE(answers.Texts.isEmpty()) << answers.Texts.join(u'|').toStdString();
        // No key changed the folder, deleted brief.txt or closed the dialog.
        EXPECT_EQ(QDir::cleanPath(dialog.FrFileLB->Directory()), top);
        EXPECT_TRUE(QFile::exists(top + QStringLiteral("/brief.txt")));
        QLineEdit* path = dialog.FrDir->edPath->lineEdit();
        EXPECT_EQ(path->hasFocus(), c.pathBoxFocused);
        // Ctrl+L selects the path box's whole text, which is the folder's path.
        if (c.pathBoxSelected) {
            EXPECT_EQ(path->selectedText(), top);
        }
        EXPECT_TRUE(dialog.isVisible());
    }
}

TEST(FileSelectDialog, TheListsKeysActInTheDialog)
{
    Settings s;
    TestDir folder;
    folder.AddFile(QStringLiteral("brief.txt"), 5);
    folder.AddFile(QStringLiteral("notiz.txt"), 5);
    TFRDlg_FileSelect dialog;
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    // Row 0 is brief.txt, the file the question names.
    ClickRow(dialog, 0);
    TDialogScript answers({QStringLiteral("Ja")});
    // Shift+Delete in the list asks whether to delete the file for good. "Ja" deletes it, the
    // count falls to 1, and the dialog stays open.
    QTest::keyClick(dialog.FrFileLB->Files(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(answers.Texts, QStringList{QStringLiteral(
                                 "Soll die Datei \u201Ebrief.txt\u201C endgültig gelöscht werden?")});
    EXPECT_FALSE(QFile::exists(folder.Path() + QStringLiteral("brief.txt")));
    EXPECT_EQ(dialog.StatusPanel(0)->text(), QStringLiteral(" 1 Dateien."));
    EXPECT_TRUE(dialog.isVisible());
}

TEST(FileSelectDialog, OkWhileTheFocusIsInTheFilterBoxDoesNotClose)
{
    Settings s;
    TFRDlg_FileSelect dialog;
    Open(dialog);
    dialog.FrFileLB->cbFilter()->setFocus();
    // Calling the OK handler while the filter box, and then the path box, has the focus does not
    // close the dialog.
    dialog.FrFilesbnOKClick();
    EXPECT_TRUE(dialog.isVisible());
    dialog.FrDir->edPath->setFocus();
    dialog.FrFilesbnOKClick();
    EXPECT_TRUE(dialog.isVisible());
}

// ---- cancelling -------------------------------------------------------------------------------

TEST(FileSelectDialog, CancelStopsAThumbnailRunFirst)
{
    Settings s;
    TestDir folder;
    // Sixty 1600 x 1200 pictures keep a thumbnail run busy long enough to cancel it; the hues i ×
    // 6 run from 0 to 354.
    for (int i = 0; i < 60; ++i)
        WriteFile(folder.Path() + QStringLiteral("foto%1.jpg").arg(i, 2, 10, QLatin1Char('0')),
                  SmallJpeg(1600, 1200, QColor::fromHsv(i * 6, 200, 200)));
    const struct
    {
        const char* how;
        std::function<void(TFRDlg_FileSelect&)> cancel;
    } ways[] = {
        {"Escape", [](TFRDlg_FileSelect& d) { QTest::keyClick(d.FrFileLB->Files(), Qt::Key_Escape); }},
        {"Abbrechen", [](TFRDlg_FileSelect& d) { QTest::mouseClick(d.FrFileLB->bnEsc(), Qt::LeftButton); }},
        {"close button", [](TFRDlg_FileSelect& d) { d.close(); }},
    };
    for (const auto& way : ways) {
        TFRDlg_FileSelect dialog;
        dialog.FrFileLB->SetViewType(QStringLiteral("Imagelist"));
        dialog.FrFileLB->SetDirectory(folder.Path());
        bool busyWhenCancelled = false;
        QElapsedTimer sinceCancel;
        // Cancelled from inside the modal loop; Busy and the start time are recorded before the
        // cancel.
        const int result = RunModal(dialog, [&] {
            TPicDBObj* cache = dialog.FrFileLB->PicDB();
            busyWhenCancelled = cache && cache->Busy;
            sinceCancel.start();
            way.cancel(dialog);
        });
        EXPECT_EQ(result, QDialog::Rejected) << way.how;
        EXPECT_TRUE(busyWhenCancelled) << way.how;
        // Under 1500 ms, which is below RunModal's two-second guard. So the cancel itself closed
        // the dialog, without waiting for the run to finish.
        EXPECT_LT(sinceCancel.elapsed(), 1500) << way.how;
        ASSERT_TRUE(dialog.FrFileLB->PicDB());
        EXPECT_FALSE(dialog.FrFileLB->PicDB()->Busy) << way.how;
        // Not every picture got its thumbnail: the run was stopped.
        int thumbnails = 0;
        for (int i = 0; i < dialog.FrFileLB->Files()->Count(); ++i)
            thumbnails += !dialog.FrFileLB->FileInfoAt(i)->Thumbnail.isNull();
        EXPECT_LT(thumbnails, 60) << way.how;
    }
}

// ---- bad settings and folders -------------------------------------------------------------------

TEST(FileSelectDialog, BadSettingsGiveTheDefaults)
{
    const struct
    {
        const char* what;
        const char* width;
        const char* height;
        const char* winPos;
    } cases[] = {
        {"garbage", "breit", "x1", "a^b^c^d^e^"},
        {"negative", "-40", "-1", "1^2^"},
        {"empty", "", "", ""},
        {"missing", nullptr, nullptr, nullptr},
        {"huge numbers", "99999999999", "99999999999", "99999999999^0^1^1^1^"},
    };
    for (const auto& c : cases) {
        Settings s;
        // A null value writes nothing, which makes the "missing" case.
        const auto put = [&s](const QString& section, const char* key, const char* value) {
            if (value)
                s.Write(section, QString::fromLatin1(key), QString::fromLatin1(value));
        };
        put(OptionsSection, "FileDlgPicwidth", c.width);
        put(OptionsSection, "FileDlgPicHeight", c.height);
        // put takes a const char*, so the placement key is converted to Latin-1.
        put(QStringLiteral("WinPos"), WinPosKey().toLatin1().constData(), c.winPos);
        // The view type is stored with the width's text, so "breit", "-40" and "99999999999" are
        // views that do not exist.
        put(GetComputerNameText() + QStringLiteral("FrFileLB"), "FileBoxViewType", c.width);
        TFRDlg_FileSelect dialog;
        dialog.FDlgShowPic = true;
        Open(dialog);
        // A view that is no view is kept for storing back, under the Details button.
        EXPECT_EQ(dialog.FrFileLB->ViewType(),
                  QString::fromLatin1(c.width && *c.width ? c.width : "Details")) << c.what;
        EXPECT_TRUE(dialog.FrFileLB->bnDetails()->isChecked()) << c.what;
        // The panes and window take the same defaults as on first use.
        EXPECT_EQ(dialog.pnLeft->width(), 280) << c.what;
        EXPECT_EQ(dialog.pnUnten->height(), 250) << c.what;
        EXPECT_EQ(dialog.size(), QSize(815, 554)) << c.what;
        dialog.hide();
    }
}

TEST(FileSelectDialog, TinyStoredPreviewIsAtLeastAHundred)
{
    Settings s;
    // A stored height of 3 is raised to 100 for the lower pane.
    s.Write(OptionsSection, QStringLiteral("FileDlgPicHeight"), QStringLiteral("3"));
    TFRDlg_FileSelect dialog;
    dialog.FDlgShowPic = true;
    Open(dialog);
    EXPECT_EQ(dialog.pnUnten->height(), 100);
}

TEST(FileSelectDialog, PlacementOfAnotherComputerIsNotOurs)
{
    Settings s;
    // A placement under another computer's prefix; the dialog keeps its default size and is not
    // maximized.
    s.Write(QStringLiteral("WinPos"), QStringLiteral("ANDERERPCFRDlg_FileSelect"),
            QStringLiteral("5^5^405^305^3^"));
    TFRDlg_FileSelect dialog;
    Open(dialog);
    EXPECT_EQ(dialog.size(), QSize(815, 554));
    EXPECT_FALSE(dialog.isMaximized());
}

TEST(FileSelectDialog, FiveHundredRecentFolders)
{
    Settings s;
    QString value;
    // 500 folders, /ordner/000 to /ordner/499, joined with '^' in their stored form.
    for (int i = 0; i < 500; ++i)
        AppendDelimited(u'^', value, QStringLiteral("/ordner/%1").arg(i, 3, 10, QLatin1Char('0')));
    s.Write(RecentSection(), QStringLiteral("Filedirs"), value);
    TestDir folder;
    {
        TFRDlg_FileSelect dialog;
        // The constructor reads all 500 before the dialog is shown.
        ASSERT_EQ(dialog.FrDir->RecentDirs().size(), 500);
        dialog.FrFileLB->SetDirectory(folder.Path());
        Open(dialog);
        QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // One in, one out: a confirmation never drops more than one.
        EXPECT_EQ(dialog.FrDir->RecentDirs().size(), 500);
    }
    TFRDlg_FileSelect again;
    // The list stored by the freed dialog reads back as 500 entries.
    EXPECT_EQ(again.FrDir->RecentDirs().size(), 500);
}

TEST(FileSelectDialog, StartFolderMissingUnreadableOrRemoved)
{
    Settings s;
    TestDir folder;
    // Missing: ignored, and the dialog opens where its path box points (the root), with
    // tree, path box and list agreeing; it still confirms.
    {
        TFRDlg_FileSelect dialog;
        // The start folder does not exist.
        dialog.FrFileLB->SetDirectory(folder.Path() + QStringLiteral("gibt-es-nicht"));
        Open(dialog);
        EXPECT_EQ(dialog.FrFileLB->Directory(), QStringLiteral("/"));
        EXPECT_EQ(dialog.FrDir->Directory(), QStringLiteral("/"));
        EXPECT_EQ(dialog.FrDir->edPath->currentText(), QStringLiteral("/"));
        // The root node has been filled with at least one child.
        EXPECT_GT(dialog.FrDir->TVDir->topLevelItem(0)->childCount(), 0);
        QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();
    }
    // Unreadable.
    {
        const QString locked = folder.AddDir(QStringLiteral("gesperrt"));
        folder.AddFile(QStringLiteral("gesperrt/geheim.jpg"), 10);
        // TUnprivileged is given the test folder and the settings folder. The locked folder then
        // loses all its permissions.
        TUnprivileged user({folder.Path(), s.dir.Path()});
        QFile::setPermissions(locked, QFileDevice::Permissions());
        TFRDlg_FileSelect dialog;
        dialog.FrFileLB->SetDirectory(locked);
        Open(dialog);
        EXPECT_EQ(dialog.FrFileLB->Files()->Count(), 0);
        // Shown as the folder it is, in the tree and the path box alike, without a message.
        EXPECT_EQ(dialog.FrDir->Directory(), QDir::cleanPath(locked));
        EXPECT_EQ(dialog.FrDir->edPath->currentText(), QDir::cleanPath(locked));
        EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();
        QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        dialog.hide();
        // The owner's permissions are given back so the temporary folder can be removed.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner);
    }
    // Removed while open.
    {
        const QString gone = folder.AddDir(QStringLiteral("weg"));
        // Twelve files in the folder above, so the parent the dialog moves to has rows to count.
        TwelveFiles(folder);
        for (int i = 0; i < 3; ++i)
            WriteFile(gone + QStringLiteral("/b%1.jpg").arg(i), SmallJpeg(40, 30, Qt::blue));
        TFRDlg_FileSelect dialog;
        dialog.FDlgShowPic = true;
        dialog.FrFileLB->SetDirectory(gone);
        Open(dialog);
        ASSERT_EQ(dialog.FrFileLB->Files()->Count(), 3);
        // The folder goes away while the dialog still lists its three files.
        ASSERT_TRUE(QDir(gone).removeRecursively());
        // Next come a click on a row of the vanished folder, a switch of view, F5 and an
        // activation; none of them may record an error.
        ClickRow(dialog, 1);
        dialog.FrFileLB->SetViewType(QStringLiteral("Imagelist"));
        QTest::qWait(100);
        QTest::keyClick(dialog.FrFileLB->Files(), Qt::Key_F5);
        QTest::qWait(50);
        dialog.activateWindow();
        QTest::qWait(300);
        // The dialog moved up to the folder that holds it, and names nothing that was there.
        EXPECT_EQ(ExcludeBackslash(dialog.FrFileLB->Directory()), QDir(folder.Path()).absolutePath());
        EXPECT_EQ(dialog.FrFileLB->Files()->Count(), 12);
        QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // OK accepts, but nothing from the removed folder is chosen.
        EXPECT_TRUE(Chosen(dialog).isEmpty());
        EXPECT_TRUE(dialog.FrFileLB->SelectedFileName.isEmpty());
        EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();
    }
}

TEST(FileSelectDialog, UnwritableSettingsFileIsReportedOnce)
{
    Settings s;
    // A folder where the settings file should be: every write is refused.
    SettingsFileName = s.dir.AddDir(QStringLiteral("pickmate.INI"));
    TestDir folder;
    TwelveFiles(folder);
    // The dialog's result, taken from inside the modal loop.
    int result = 0;
    QStringList chosen;
    {
        TFRDlg_FileSelect dialog;
        dialog.FrFileLB->SetDirectory(folder.Path());
        result = RunModal(dialog, [&] {
            // Row 2 is bild2.jpg, since the rows follow the names' order. OK is clicked inside the
            // modal loop.
            ClickRow(dialog, 2);
            QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        });
        // Read while the dialog still exists; its destructor then tries to store the settings.
        chosen << dialog.FrFileLB->SelectedFileName;
    }
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(chosen, QStringList{folder.Path() + QStringLiteral("bild2.jpg")});
    QTest::qWait(50);
    // The failed writes are reported once, not once per value.
    ASSERT_EQ(RecordedErrors().size(), 1) << qPrintable(RecordedErrors().join(QLatin1Char('\n')));
    EXPECT_TRUE(RecordedErrors().front().contains(QStringLiteral("nicht gespeichert")));
}

// ---- changing the view or the folder ----------------------------------------------------------

TEST(FileSelectDialog, EveryViewKeepsTheFilesChosenWithCtrlClick)
{
    Settings s;
    TestDir folder;
    TwelveFiles(folder);
    TFRDlg_FileSelect dialog;
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    ASSERT_EQ(dialog.FrFileLB->ViewType(), QStringLiteral("Details"));
    ClickRow(dialog, 1);
    ClickRow(dialog, 7, Qt::ControlModifier);
    ClickRow(dialog, 4, Qt::ControlModifier);
    const QStringList chosen = Chosen(dialog);
    ASSERT_EQ(chosen.size(), 3);
    const QString caret = CaretName(dialog);
    TFrame_FileBoxExt2* list = dialog.FrFileLB;
    // Maps each letter of the sequence below to its view button. Starting from Details, the twelve
    // steps cover all twelve ordered pairs of the four views.
    const std::map<char, QToolButton*> buttons = {
        {'D', list->bnDetails()}, {'L', list->bnList()}, {'B', list->bnBiglist()},
        {'I', list->bnImageList()}};
    // Every view after every other one: D L D B D I L B L I B I D.
    for (const char view : std::string("LDBDILBLIBID")) {
        SCOPED_TRACE(std::string("to ") + view);
        QTest::mouseClick(buttons.at(view), Qt::LeftButton);
        QTest::qWait(20);
        EXPECT_EQ(Chosen(dialog), chosen);
        // The caret stays on row 4, the last row clicked.
        EXPECT_EQ(CaretName(dialog), caret);
        EXPECT_EQ(dialog.StatusPanel(1)->text(), QStringLiteral(" 3 Dateien ausgewählt."));
        EXPECT_EQ(dialog.StatusPanel(0)->text(), QStringLiteral(" 12 Dateien."));
    }
    // And OK returns them.
    QTest::mouseClick(list->bnOK(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Chosen(dialog), chosen);
}

TEST(FileSelectDialog, AnotherFolderShowsNothingChosenInTheOld)
{
    Settings s;
    TestDir root;
    // Both folders hold an a.jpg: nothing may be carried over by name.
    for (const char* name : {"Alt/a.jpg", "Alt/b.jpg", "Neu/a.jpg", "Neu/c.jpg"})
        WriteFile(root.Path() + QLatin1String(name), SmallJpeg(64, 48, Qt::red));
    // Both folders hold an a.jpg, so a choice carried over by name would show up.
    const QString alt = root.Path() + QStringLiteral("Alt");
    const QString neu = root.Path() + QStringLiteral("Neu");
    const struct
    {
        const char* how;
        // Goes to `neu` or elsewhere; returns where, or nothing to skip.
        std::function<QString(TFRDlg_FileSelect&)> go;
    } ways[] = {
        {"tree click",
         [&](TFRDlg_FileSelect& d) {
             QTreeWidgetItem* node = d.FrDir->FindNodeByPath(neu);
             EXPECT_TRUE(node);
             if (node)
                 ClickNode(d, node);
             return neu;
         }},
        {"typed path",
         [&](TFRDlg_FileSelect& d) {
             d.FrDir->edPath->setFocus();
             d.FrDir->edPath->lineEdit()->setText(neu);
             QTest::keyClick(d.FrDir->edPath->lineEdit(), Qt::Key_Return);
             return neu;
         }},
        {"recent folder",
         [&](TFRDlg_FileSelect& d) {
             d.FrDir->AddRecentDir(neu);
             const int i = d.FrDir->edPath->findText(neu);
             EXPECT_GE(i, 0);
             d.FrDir->edPath->setCurrentIndex(i);
             // The signal is emitted by hand after the index is set, as a choice from the list
             // would emit it.
             Q_EMIT d.FrDir->edPath->activated(i);
             return neu;
         }},
        {"drive",
         [&](TFRDlg_FileSelect& d) {
             for (QToolButton* button : d.FrDrives->DriveButtons())
                 if (button != d.FrDrives->NetworkButton()) {
                     QTest::mouseClick(button, Qt::LeftButton);
                     return d.FrDrives->SelectedDrive;
                 }
             return QString();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        TFRDlg_FileSelect dialog;
        dialog.FDlgShowPic = true;
        dialog.FrFileLB->SetDirectory(alt);
        Open(dialog);
        // Rows 0 and 1 are chosen; the name box shows b.jpg, the last row clicked.
        ClickRow(dialog, 0);
        ClickRow(dialog, 1, Qt::ControlModifier);
        ASSERT_TRUE(dialog.FrImage->WaitForPicture());
        ASSERT_FALSE(PreviewBitmap().isNull());
        ASSERT_EQ(dialog.FrFileLB->edFile()->currentText(), QStringLiteral("b.jpg"));
        ASSERT_EQ(Chosen(dialog).size(), 2);

        const QString there = way.go(dialog);
        if (there.isEmpty())
            continue;  // no volume to pick
        QTest::qWait(50);
        EXPECT_EQ(ExcludeBackslash(dialog.FrFileLB->Directory()), ExcludeBackslash(there));
        EXPECT_EQ(ExcludeBackslash(dialog.FrDir->edPath->currentText()), ExcludeBackslash(there));
        // Nothing carries over: no chosen row, no name, no preview, and a selected count of 0.
        EXPECT_TRUE(Chosen(dialog).isEmpty());
        EXPECT_TRUE(dialog.FrFileLB->SelectedFileName.isEmpty());
        EXPECT_TRUE(dialog.FrFileLB->edFile()->currentText().isEmpty());
        EXPECT_TRUE(PreviewBitmap().isNull());
        EXPECT_TRUE(dialog.FrImage->PictureRect().isEmpty());
        EXPECT_TRUE(dialog.FrImage->lbPixelInfo()->text().isEmpty());
        EXPECT_EQ(dialog.StatusPanel(1)->text(), QStringLiteral(" 0 Dateien ausgewählt."));
        // A file is picked afterwards only in `neu`; after a drive the case ends here.
        if (there != neu)
            continue;
        // What the user picks there is what OK returns.
        ClickRow(dialog, 0);
        EXPECT_EQ(dialog.FrFileLB->SelectedFileName, neu + QStringLiteral("/a.jpg"));
        EXPECT_EQ(dialog.FrFileLB->edFile()->currentText(), QStringLiteral("a.jpg"));
        ASSERT_TRUE(dialog.FrImage->WaitForPicture());
        EXPECT_FALSE(PreviewBitmap().isNull());
        EXPECT_EQ(Chosen(dialog), QStringList{neu + QStringLiteral("/a.jpg")});
        dialog.hide();
    }
}

TEST(FileSelectDialog, TheSameFolderWrittenAnotherWayKeepsTheChoice)
{
    Settings s;
    TestDir folder;
    TwelveFiles(folder);
    TFRDlg_FileSelect dialog;
    dialog.FDlgShowPic = true;
    dialog.FrFileLB->SetDirectory(folder.Path());
    Open(dialog);
    ClickRow(dialog, 2);
    ClickRow(dialog, 5, Qt::ControlModifier);
    ASSERT_TRUE(dialog.FrImage->WaitForPicture());
    const QStringList chosen = Chosen(dialog);
    const QString name = dialog.FrFileLB->edFile()->currentText();
    ASSERT_EQ(chosen.size(), 2);
    // As the tree hands a folder back: with or without its last '/'.
    for (const QString& spelling : {folder.Path(), ExcludeBackslash(folder.Path())}) {
        // The tree hands folders back with or without their last separator. Both spellings must
        // keep the choice, the name and the preview.
        dialog.FrFileLB->SetDirectory(spelling);
        EXPECT_EQ(Chosen(dialog), chosen);
        EXPECT_EQ(dialog.FrFileLB->edFile()->currentText(), name);
        EXPECT_FALSE(PreviewBitmap().isNull());
        EXPECT_EQ(dialog.StatusPanel(1)->text(), QStringLiteral(" 2 Dateien ausgewählt."));
    }
    dialog.hide();
}

TEST(FileSelectDialog, TheShownFolderRemovedGivesWayToItsNearestParent)
{
    // The folder shown is root/Alt/Tief; root/Alt goes away with it.
    const struct
    {
        const char* how;
        bool watched;   // the list's folder watcher may notice by itself
        std::function<void(TFRDlg_FileSelect&, const QString& root)> after;
    } cases[] = {
        {"the watcher notices", true, [](TFRDlg_FileSelect&, const QString&) {}},
        {"F5 in the list", false,
         [](TFRDlg_FileSelect& d, const QString&) {
             QTest::keyClick(d.FrFileLB->Files(), Qt::Key_F5);
         }},
        {"activation", false, [](TFRDlg_FileSelect& d, const QString&) { d.FormActivate(); }},
        {"click on its node", false,
         [](TFRDlg_FileSelect& d, const QString& root) {
             QTreeWidgetItem* node = d.FrDir->FindNodeByPath(root + QStringLiteral("Alt/Tief"));
             ASSERT_TRUE(node);
             ClickNode(d, node);
         }},
        {"click on its parent's node", false,
         [](TFRDlg_FileSelect& d, const QString& root) {
             QTreeWidgetItem* node = d.FrDir->FindNodeByPath(root + QStringLiteral("Alt"));
             ASSERT_TRUE(node);
             ClickNode(d, node);
         }},
    };
    // Each case has its own settings and folder: oben.jpg at the top, a.jpg and b.jpg in Alt/Tief,
    // and c.jpg in Neben.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Settings s;
        TestDir folder;
        const QString root = folder.Path();
        for (const char* name : {"oben.jpg", "Alt/Tief/a.jpg", "Alt/Tief/b.jpg", "Neben/c.jpg"})
            WriteFile(root + QLatin1String(name), SmallJpeg(40, 30, Qt::blue));
        // Declared before the dialog, the refusal outlives it. In every case but the first, only
        // the named action can notice the removal.
        std::unique_ptr<RefuseWatches> refuse;
        if (!c.watched)
            refuse = std::make_unique<RefuseWatches>(root);
        TFRDlg_FileSelect dialog;
        dialog.FDlgShowPic = true;
        dialog.FrFileLB->SetDirectory(root + QStringLiteral("Alt/Tief"));
        Open(dialog);
        ASSERT_EQ(dialog.FrFileLB->Files()->Count(), 2);
        ClickRow(dialog, 1);
        // Removing Alt takes Alt/Tief with it, so the nearest folder left is the root.
        ASSERT_TRUE(QDir(root + QStringLiteral("Alt")).removeRecursively());
        c.after(dialog, root);
        const QString parent = ExcludeBackslash(root);
        // Allows up to 2 s for the list to reach the root.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return ExcludeBackslash(dialog.FrFileLB->Directory()) == parent; }, 2000));
        QTest::qWait(50);
        // List, tree and path box agree on the parent, and the removed folders have no node.
        EXPECT_EQ(dialog.FrDir->Directory(), parent);
        ASSERT_TRUE(dialog.FrDir->TVDir->currentItem());
        EXPECT_EQ(dialog.FrDir->GetNodePath(dialog.FrDir->TVDir->currentItem()), parent);
        EXPECT_EQ(dialog.FrDir->edPath->currentText(), parent);
        EXPECT_FALSE(dialog.FrDir->FindNodeByPath(root + QStringLiteral("Alt")));
        EXPECT_TRUE(dialog.FrDir->FindNodeByPath(root + QStringLiteral("Neben")));
        // The root lists only oben.jpg; nothing is chosen, and the preview is empty.
        EXPECT_EQ(dialog.FrFileLB->Files()->Count(), 1);
        EXPECT_TRUE(Chosen(dialog).isEmpty());
        EXPECT_TRUE(dialog.FrFileLB->edFile()->currentText().isEmpty());
        EXPECT_TRUE(PreviewBitmap().isNull());
        EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();
        // Still usable: a file there is picked and confirmed.
        ClickRow(dialog, 0);
        // After the click on row 0, oben.jpg is what OK returns.
        QTest::mouseClick(dialog.FrFileLB->bnOK(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(Chosen(dialog), QStringList{root + QStringLiteral("oben.jpg")});
    }
}

TEST(FileSelectDialog, AClickOnAnotherVanishedFolderShowsWhatIsLeftAboveIt)
{
    Settings s;
    TestDir folder;
    const QString root = folder.Path();
    for (const char* name : {"Hier/a.jpg", "Weg/Unten/b.jpg", "Weg/c.jpg"})
        WriteFile(root + QLatin1String(name), SmallJpeg(40, 30, Qt::blue));
    TFRDlg_FileSelect dialog;
    dialog.FrFileLB->SetDirectory(root + QStringLiteral("Hier"));
    Open(dialog);
    // The node is fetched while Weg still exists; the folder is then removed and the stale node
    // clicked.
    QTreeWidgetItem* node = dialog.FrDir->FindNodeByPath(root + QStringLiteral("Weg"));
    ASSERT_TRUE(node);
    ASSERT_TRUE(QDir(root + QStringLiteral("Weg")).removeRecursively());
    ClickNode(dialog, node);
    const QString parent = ExcludeBackslash(root);
    // The root is Weg's nearest remaining parent, and the tree, the list and the path box move
    // there while Weg's node goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.FrDir->Directory() == parent; }, 1000));
    QTest::qWait(50);
    EXPECT_EQ(ExcludeBackslash(dialog.FrFileLB->Directory()), parent);
    EXPECT_EQ(dialog.FrDir->edPath->currentText(), parent);
    EXPECT_FALSE(dialog.FrDir->FindNodeByPath(root + QStringLiteral("Weg")));
    EXPECT_TRUE(dialog.FrDir->FindNodeByPath(root + QStringLiteral("Hier")));
    EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();
}

TEST(FileSelectDialog, PicturesChangingWhileTheirThumbnailsAreMade)
{
    Settings s;
    TestDir folder;
    // One hour back, so pictures written during the run have a later time than the ones written
    // first.
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-3600);
    const auto picture = [&](const QString& name, int w, int h, QColor colour) {
        WriteFile(folder.Path() + name, SmallJpeg(w, h, colour));
    };
    // Forty landscape pictures, foto00.jpg to foto39.jpg, each 1200 x 900.
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("foto%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        picture(name, 1200, 900, QColor::fromHsv(i * 9, 200, 200));
        QFile file(folder.Path() + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(earlier, QFileDevice::FileModificationTime);
    }
    TFRDlg_FileSelect dialog;
    TFrame_FileBoxExt2* list = dialog.FrFileLB;
    list->SetViewType(QStringLiteral("Imagelist"));
    // Once the run has made a few: five go, five come, five are written anew upright.
    bool changed = false;
    QTimer whileRunning;
    // The timer fires on every pass of the event loop but acts only once: when a run is busy, all
    // 40 rows are listed and row 2 has its thumbnail.
    QObject::connect(&whileRunning, &QTimer::timeout, [&] {
        if (changed || !list->PicDB() || !list->PicDB()->Busy || list->Files()->Count() < 40
            || list->FileInfoAt(2)->Thumbnail.isNull())
            return;
        changed = true;
        for (int i = 0; i < 5; ++i) {
            // foto30 to foto34 are removed and neu0 to neu4 arrive at 800 x 600. foto00 to foto04
            // are written anew at 300 x 900, upright, so the count stays 40 − 5 + 5 = 40.
            QFile::remove(folder.Path() + QStringLiteral("foto%1.jpg").arg(30 + i));
            picture(QStringLiteral("neu%1.jpg").arg(i), 800, 600, Qt::green);
            picture(QStringLiteral("foto%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 300, 900, Qt::yellow);
        }
    });
    // Started before the folder is set, so it is already polling when the run begins.
    whileRunning.start(0);
    list->SetDirectory(folder.Path());
    Open(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed; }, 20000));
    whileRunning.stop();
    // The names on disk after the change, which the list must match once it has caught up.
    QStringList expected = QDir(folder.Path()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    ASSERT_EQ(expected.size(), 40);
    const auto names = [&] {
        QStringList shown;
        for (int i = 0; i < list->Files()->Count(); ++i)
            shown << list->FileInfoAt(i)->Name;
        shown.sort();
        return shown;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return names() == expected; }, 3000)) << names().join(' ').toStdString();
    // The run's end is waited for twice, with a pause between, since the changes may start another
    // run after the first one ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->PicDB()->Busy; }, 60000));
    QTest::qWait(300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->PicDB()->Busy; }, 60000));
    for (int i = 0; i < list->Files()->Count(); ++i) {
        const TFR_FileInfo* row = list->FileInfoAt(i);
        SCOPED_TRACE(row->Name.toStdString());
        ASSERT_FALSE(row->Thumbnail.isNull());
        // The pictures written anew show upright, the others lying.
        const bool upright = row->Thumbnail.height() > row->Thumbnail.width();
        // foto00 to foto04 are exactly the names that start with "foto0" and sort before "foto05".
        EXPECT_EQ(upright, row->Name.startsWith(QLatin1String("foto0"))
                               && row->Name < QLatin1String("foto05"));
    }
    EXPECT_EQ(dialog.StatusPanel(0)->text(), QStringLiteral(" 40 Dateien."));
    EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();
    QTest::mouseClick(list->bnOK(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    dialog.hide();

    // What was made is kept: another cache on the same files finds the new thumbnails.
    TPicDBObj again(SettingsDir + QStringLiteral("PictureCache"), 128, true);
    // A second cache object on the same folder under the settings folder finds the upright
    // thumbnail of foto00 and one for neu0.
    again.LoadIndex();
    const QImage rewritten = again.LoadPicture(folder.Path() + QStringLiteral("foto00.jpg"), false);
    ASSERT_FALSE(rewritten.isNull());
    EXPECT_GT(rewritten.height(), rewritten.width());
    EXPECT_FALSE(again.LoadPicture(folder.Path() + QStringLiteral("neu0.jpg"), false).isNull());
}

// ---- looks ----------------------------------------------------------------------------------

// With FILEFRAMES_SCREENSHOTS=<folder> the dialog is saved as the user sees it: the Details
// view, the Imagelist view with thumbnails, and both at other window sizes.
TEST(FileSelectDialog, Looks)
{
    // Skipped unless the variable names a folder for the pictures.
    const QString shots = qEnvironmentVariable("FILEFRAMES_SCREENSHOTS");
    if (shots.isEmpty())
        GTEST_SKIP() << "set FILEFRAMES_SCREENSHOTS to a folder to save pictures";
    QDir().mkpath(shots);
    Settings s;
    TestDir folder;
    const QString data = SharedTestData();
    // Uses the shared test data's EXIF orientation pictures where that data exists, and twelve
    // test files otherwise.
    QString pictures = data + QStringLiteral("jpeg/exif-orientation");
    if (data.isEmpty()) {
        TwelveFiles(folder);
        pictures = folder.Path();
    }
    TFRDlg_FileSelect dialog;
    dialog.FDlgShowPic = true;
    // The filter list, the filter box and the mask all hold the same three patterns.
    dialog.FrFileLB->SetFilterList(QStringLiteral("*.bmp;*.jpg;*.jpeg"));
    dialog.FrFileLB->cbFilter()->setEditText(QStringLiteral("*.bmp;*.jpg;*.jpeg"));
    dialog.FrFileLB->SetMask(QStringLiteral("*.bmp;*.jpg;*.jpeg"));
    dialog.FrFileLB->SetDirectory(pictures);
    Open(dialog);
    // Rows 1, 3 and 6 are chosen.
    ClickRow(dialog, 1);
    ClickRow(dialog, 3, Qt::ControlModifier);
    ClickRow(dialog, 6, Qt::ControlModifier);
    // The preview decodes on a thread: the pictures should show the picture, not the gap.
    dialog.FrImage->WaitForPicture();
    const auto save = [&](const char* name) {
        // Waits 100 ms before each grab so the last click or resize is painted.
        QTest::qWait(100);
        dialog.grab().save(shots + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    };
    save("dialog-details");
    // Through the button, as a user switches, so that it shows pressed.
    QTest::mouseClick(dialog.FrFileLB->bnImageList(), Qt::LeftButton);
    QElapsedTimer waited;
    waited.start();
    // Allows up to 20 s for the thumbnail run, so the Imagelist picture shows thumbnails.
    while (dialog.FrFileLB->PicDB() && dialog.FrFileLB->PicDB()->Busy && waited.elapsed() < 20000)
        QTest::qWait(50);
    save("dialog-imagelist");
    dialog.resize(1100, 760);
    save("dialog-imagelist-large");
    dialog.resize(560, 420);
    save("dialog-imagelist-small");
    QTest::mouseClick(dialog.FrFileLB->bnDetails(), Qt::LeftButton);
    save("dialog-details-small");
}
