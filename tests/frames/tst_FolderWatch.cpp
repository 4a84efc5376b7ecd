// The file box follows its folder on disk: changes made by other programs appear without F5,
// the user keeps selection, caret and scroll position, bursts cause few re-reads, a folder
// that goes away empties the list, and one that cannot be watched still lists.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "frames/FRAMEFileBox.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/FolderWatcher.h"
#include "platform/Jpeg.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/FolderChanges.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// Changes must show within a second; the waits allow that and no more.
constexpr int WithinASecond = 1000;

// A shown window with a name box that has the focus, and the panel below it; settings and
// picture cache in a temporary folder.
struct Window
{
    TestDir settings;
    QWidget host;
    QLineEdit* edit;
    TFrame_FileBox* box;
    int notifications = 0;
    explicit Window(bool show = true)
        : edit(new QLineEdit(&host)), box(new TFrame_FileBox(&host))
    {
        SettingsDir = settings.Path();
        SettingsFileName = settings.Path() + QStringLiteral("test.INI");
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(edit);
        layout->addWidget(box);
        host.resize(360, 420);
        box->OnFileSelect = [this] { ++notifications; };
        new QAbstractItemModelTester(box->Files()->Items(), box);
        RecordedErrors().clear();
        if (show) {
            host.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
            edit->setFocus();
        }
    }
};

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray SmallJpeg(QColor colour)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(colour);
    return Jpeg::Encode(image);
}

bool WaitForThumbnails(TFrame_FileBox* box, int timeoutMs = 60000)
{
    return QTest::qWaitFor([box] { return !box->PicDB() || !box->PicDB()->Busy; }, timeoutMs);
}

} // namespace

TEST(FolderWatch, ChangesByOtherProgramsAppearWithoutF5)
{
    const QDateTime old(QDate(2020, 3, 1), QTime(12, 0));
    struct Case
    {
        const char* what;
        std::function<void(const QString& dir)> act;
        std::function<void(const TFrame_FileBox& box)> check;
    };
    const Case cases[] = {
        {"added", [](const QString& d) { WriteFile(d + "neu.txt", "1234"); },
         [](const TFrame_FileBox& box) {
             EXPECT_EQ(Names(box), QStringList({"alt.txt", "b.txt", "neu.txt"}));
         }},
        {"removed", [](const QString& d) { ASSERT_TRUE(QFile::remove(d + "alt.txt")); },
         [](const TFrame_FileBox& box) { EXPECT_EQ(Names(box), QStringList({"b.txt"})); }},
        {"renamed", [](const QString& d) { ASSERT_TRUE(QFile::rename(d + "alt.txt", d + "c.txt")); },
         [](const TFrame_FileBox& box) { EXPECT_EQ(Names(box), QStringList({"b.txt", "c.txt"})); }},
        // Same file: only its size changes.
        {"written in place", [](const QString& d) { AppendInPlace(d + "alt.txt", "0123456789"); },
         [](const TFrame_FileBox& box) { EXPECT_EQ(box.FileInfoAt(0)->Size, 13); }},
        {"touched", [](const QString& d) { Touch(d + "alt.txt"); },
         [](const TFrame_FileBox& box) {
             EXPECT_NE(box.FileInfoAt(0)->DateText, QStringLiteral("01.03.2020"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        dir.AddFile(QStringLiteral("alt.txt"), 3, old);
        dir.AddFile(QStringLiteral("b.txt"), 5, old);
        Window window;
        window.box->SetDirectory(dir.Path());
        ASSERT_EQ(window.box->Files()->Count(), 2);
        EXPECT_TRUE(window.box->FolderWatched());
        const int notified = window.notifications;
        const quint64 generation = window.box->Files()->Items()->Generation();
        c.act(dir.Path());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.box->Files()->Items()->Generation() != generation; }, WithinASecond));
        c.check(*window.box);
        EXPECT_EQ(window.box->FolderRereads(), 1);
        EXPECT_GT(window.notifications, notified);
        EXPECT_TRUE(window.edit->hasFocus()) << "the re-read took the focus";
        EXPECT_TRUE(RecordedErrors().isEmpty());
    }
}

TEST(FolderWatch, ReReadKeepsSelectionCaretAndScrollPosition)
{
    struct Case
    {
        const char* view;
        bool autoColumn;
    };
    for (const Case& c : {Case{"Details", false}, Case{"List", true}, Case{"Imagelist", true}}) {
        SCOPED_TRACE(c.view);
        TestDir dir;
        for (int i = 0; i < 400; ++i)
            dir.AddFile(QStringLiteral("x%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        Window window;
        TFrame_FileBox& box = *window.box;
        box.frUseAutoColumn = c.autoColumn;
        box.SetViewType(QLatin1String(c.view));
        box.SetDirectory(dir.Path());
        ASSERT_EQ(box.Files()->Count(), 400);
        TListBox* files = box.Files();

        // The user has selected rows, moved the caret and scrolled well down (or along).
        for (const int i : {100, 101, 150, 300})
            files->SetSelected(i, true);
        files->SetItemIndex(120);
        files->scrollTo(files->Items()->index(260), QAbstractItemView::PositionAtTop);
        QTest::qWait(50);
        const QModelIndex top = files->indexAt(QPoint(2, 2));
        ASSERT_TRUE(top.isValid());
        const QString topName = box.FileInfoAt(top.row())->Name;
        const QRect topRect = files->visualRect(top);
        ASSERT_GT(top.row(), 100) << "scrolled";
        const QString viewType = box.ViewType();
        const int columns = files->Columns();

        // Another program adds rows above (with names no wider than the others, so the
        // columns stay as they are), and removes a selected row and one above.
        WriteFile(dir.Path() + "f_1.txt", "x");
        WriteFile(dir.Path() + "f_2.txt", "x");
        ASSERT_TRUE(QFile::remove(dir.Path() + "x101.txt"));
        ASSERT_TRUE(QFile::remove(dir.Path() + "x050.txt"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return files->Count() == 400; }, WithinASecond));
        ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(box, "x050.txt") < 0; }, WithinASecond));
        QTest::qWait(50);

        EXPECT_EQ(SelectedNames(box), QStringList({"x100.txt", "x150.txt", "x300.txt"}));
        ASSERT_GE(files->ItemIndex(), 0);
        EXPECT_EQ(box.FileInfoAt(files->ItemIndex())->Name, QStringLiteral("x120.txt"));
        const int topRow = RowOf(box, topName);
        ASSERT_GE(topRow, 0);
        EXPECT_EQ(files->visualRect(files->Items()->index(topRow)).topLeft(), topRect.topLeft())
            << "the rows on screen stay where they were";
        EXPECT_EQ(box.ViewType(), viewType);
        EXPECT_EQ(files->Columns(), columns);
        EXPECT_TRUE(window.edit->hasFocus());

        // The caret's own file goes: the caret stays on the row that takes its place.
        const int caretRow = files->ItemIndex();
        ASSERT_TRUE(QFile::remove(dir.Path() + "x120.txt"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(box, "x120.txt") < 0; }, WithinASecond));
        EXPECT_EQ(files->ItemIndex(), caretRow);
        EXPECT_EQ(box.FileInfoAt(caretRow)->Name, QStringLiteral("x121.txt"));

        // A list at its very top stays there and shows what came in above.
        files->verticalScrollBar()->setValue(0);
        files->horizontalScrollBar()->setValue(0);
        WriteFile(dir.Path() + "0_ganz_vorne.txt", "x");
        ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(box, "0_ganz_vorne.txt") == 0; }, WithinASecond));
        QTest::qWait(50);
        EXPECT_EQ(files->indexAt(QPoint(2, 2)).row(), 0);
        EXPECT_TRUE(RecordedErrors().isEmpty());
    }
}

TEST(FolderWatch, ABurstOfTenThousandFilesCausesAFewReReads)
{
    TestDir dir;
    Window window;
    window.box->SetDirectory(dir.Path());
    ASSERT_TRUE(window.box->FolderWatched());
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> writtenAfterMs{-1};
    // Another program copies files in while the panel goes on.
    std::thread copier([&] {
        const QByteArray folder = QFile::encodeName(dir.Path());
        for (int i = 0; i < 10000; ++i) {
            const QByteArray name = folder + "bild" + QByteArray::number(i) + ".txt";
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) {
                (void)::write(fd, "abc", 3);
                ::close(fd);
            }
        }
        writtenAfterMs = clock.elapsed();
    });
    const bool all = QTest::qWaitFor([&] { return window.box->Files()->Count() == 10000; }, 60000);
    copier.join();
    ASSERT_TRUE(all) << window.box->Files()->Count();
    // One re-read at most every half second while files come in, and a last one after.
    const int bound = 2 + int(writtenAfterMs / 500);
    EXPECT_GE(window.box->FolderRereads(), 1);
    EXPECT_LE(window.box->FolderRereads(), bound)
        << "copying took " << writtenAfterMs << " ms";
    // Nothing more comes once the copy is over.
    const int rereads = window.box->FolderRereads();
    QTest::qWait(800);
    EXPECT_EQ(window.box->FolderRereads(), rereads);
}

TEST(FolderWatch, AFolderThatNeverRestsLeavesTheWindowResponsive)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("protokoll.txt"), 1);
    Window window;
    window.box->SetDirectory(dir.Path());
    ASSERT_TRUE(window.box->FolderWatched());

    // For two seconds another program rewrites a file and makes and removes another, a
    // thousand times a second.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const QByteArray log = QFile::encodeName(dir.Path() + "protokoll.txt");
        const QByteArray temp = QFile::encodeName(dir.Path() + "zwischen.txt");
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; clock.elapsed() < 2000; ++i) {
            const int fd = ::open(log.constData(), O_WRONLY | O_TRUNC);
            if (fd >= 0) {
                (void)::write(fd, "0123456789", size_t(1 + i % 10));
                ::close(fd);
            }
            if (i % 2 == 0)
                ::close(::open(temp.constData(), O_WRONLY | O_CREAT, 0644));
            else
                ::unlink(temp.constData());
            ::usleep(1000);
        }
        // The last state: 5 bytes, no temporary file.
        const int fd = ::open(log.constData(), O_WRONLY | O_TRUNC);
        (void)::write(fd, "01234", 5);
        ::close(fd);
        ::unlink(temp.constData());
        done = true;
    });
    // A tick every 10 ms; the longest gap between two says whether the window froze.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    ticker.start(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    writer.join();
    ticker.stop();
    // A generous bound: a window that waits for the folder to rest would stall for seconds.
    EXPECT_LT(longestGap, 1000);
    EXPECT_LE(window.box->FolderRereads(), 2000 / 500 + 3);
    // The last state is shown.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Names(*window.box) == QStringList{"protokoll.txt"}
                   && window.box->FileInfoAt(0)->Size == 5;
        },
        WithinASecond));
}

TEST(FolderWatch, AFolderThatGoesAwayEmptiesTheList)
{
    for (const TFolderEnd& c : FolderEnds) {
        SCOPED_TRACE(c.what);
        TestDir parent;
        const QString folder = parent.AddDir(QStringLiteral("ordner")) + QLatin1Char('/');
        WriteFile(folder + "a.txt", "a");
        WriteFile(folder + "b.txt", "b");
        Window window;
        window.box->SetDirectory(folder);
        ASSERT_EQ(window.box->Files()->Count(), 2);
        c.act(folder, parent.Path());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.box->Files()->Count() == 0; }, WithinASecond));
        EXPECT_EQ(window.box->Directory(), folder);
        EXPECT_FALSE(window.box->FolderWatched());
        EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();

        // Made anew: F5 lists it and watches it again.
        QDir().mkpath(folder);
        WriteFile(folder + "c.txt", "c");
        window.box->ReadDirectory();
        EXPECT_EQ(Names(*window.box), QStringList{"c.txt"});
        EXPECT_TRUE(window.box->FolderWatched());
        WriteFile(folder + "d.txt", "d");
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.box->Files()->Count() == 2; }, WithinASecond));
    }
}

TEST(FolderWatch, AFolderThatCannotBeWatchedStillListsAndF5Works)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("a.txt"));
    RefuseWatches refuse([&](const QString& folder) { return folder.startsWith(dir.Path()); });
    Window window;
    window.box->SetDirectory(dir.Path());
    EXPECT_EQ(Names(*window.box), QStringList{"a.txt"});
    EXPECT_FALSE(window.box->FolderWatched());
    dir.AddFile(QStringLiteral("b.txt"));
    window.box->ReadDirectory();  // what F5 does
    EXPECT_EQ(Names(*window.box), QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(window.box->FolderRereads(), 0);
    EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();
}

TEST(FolderWatch, TheCachesOwnFilesDoNotMakeTheSettingsFolderRereadItself)
{
    Window window;
    // The settings folder holds pictures, and the cache files that the run writes.
    for (int i = 0; i < 4; ++i)
        WriteFile(SettingsDir + QStringLiteral("bild%1.jpg").arg(i), SmallJpeg(QColor(20 * i, 90, 160)));
    window.box->SetViewType(QStringLiteral("Imagelist"));
    window.box->SetDirectory(SettingsDir);
    ASSERT_TRUE(window.box->FolderWatched());
    ASSERT_TRUE(WaitForThumbnails(window.box));
    ASSERT_TRUE(QFile::exists(SettingsDir + "PictureCache.index"));
    // Whatever the first run set off has settled after a while; from then on nothing moves.
    QTest::qWait(1200);
    const int rereads = window.box->FolderRereads();
    QTest::qWait(1500);
    EXPECT_EQ(window.box->FolderRereads(), rereads);
    EXPECT_LE(rereads, 1);
    EXPECT_FALSE(window.box->PicDB()->Busy);
    // A picture another program puts there is still seen.
    WriteFile(SettingsDir + "neu.jpg", SmallJpeg(Qt::red));
    EXPECT_TRUE(QTest::qWaitFor([&] { return RowOf(*window.box, "neu.jpg") >= 0; }, WithinASecond));
}

TEST(FolderWatch, NewPicturesGetTheirThumbnailsAlsoDuringARun)
{
    TestDir dir;
    for (int i = 0; i < 30; ++i)
        WriteFile(dir.Path() + QStringLiteral("bild%1.jpg").arg(i, 2, 10, QLatin1Char('0')),
                  SmallJpeg(QColor(8 * i, 100, 200)));
    Window window;
    TFrame_FileBox& box = *window.box;
    box.SetViewType(QStringLiteral("Imagelist"));
    // A picture arrives while the run is making the first thumbnails.
    bool added = false;
    QTimer whileRunning;
    QObject::connect(&whileRunning, &QTimer::timeout, [&] {
        if (added || !box.PicDB() || !box.PicDB()->Busy || box.Files()->Count() == 0
            || box.FileInfoAt(0)->Thumbnail.isNull())
            return;
        added = true;
        WriteFile(dir.Path() + "aaa_neu.jpg", SmallJpeg(Qt::green));
    });
    whileRunning.start(0);
    box.SetDirectory(dir.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return added; }, 10000));
    whileRunning.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(box, "aaa_neu.jpg") == 0; }, WithinASecond));
    ASSERT_TRUE(WaitForThumbnails(&box));
    for (int i = 0; i < box.Files()->Count(); ++i)
        EXPECT_FALSE(box.FileInfoAt(i)->Thumbnail.isNull()) << box.FileInfoAt(i)->Name.toStdString();
    EXPECT_FALSE(box.PicDB()->CancelRequest);

    // After the run: one more picture, and its thumbnail is made too. The others keep theirs
    // through the re-read: drawn at once, before the run that follows comes to them.
    WriteFile(dir.Path() + "zzz_spaeter.jpg", SmallJpeg(Qt::blue));
    bool keptThrough = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (RowOf(box, "zzz_spaeter.jpg") < 0)
                return false;
            keptThrough = !box.FileInfoAt(RowOf(box, "bild29.jpg"))->Thumbnail.isNull();
            return true;
        },
        WithinASecond));
    EXPECT_TRUE(keptThrough);
    ASSERT_TRUE(WaitForThumbnails(&box));
    EXPECT_FALSE(box.FileInfoAt(RowOf(box, "zzz_spaeter.jpg"))->Thumbnail.isNull());
    EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join('\n').toStdString();
}

TEST(FolderWatch, AHiddenPanelCatchesUpWhenShown)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("a.txt"));
    Window window;
    window.box->SetDirectory(dir.Path());
    window.host.hide();
    dir.AddFile(QStringLiteral("b.txt"));
    QTest::qWait(700);
    EXPECT_EQ(window.box->FolderRereads(), 0);
    window.host.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.box->Files()->Count() == 2; }, WithinASecond));
}

TEST(FolderWatch, OnlyTheShownFolderIsWatchedAndOnlyWhileThePanelLives)
{
    TestDir first, second;
    Window window;
    window.box->SetDirectory(first.Path());
    window.box->SetDirectory(second.Path());
    first.AddFile(QStringLiteral("a.txt"));
    QTest::qWait(700);
    EXPECT_EQ(window.box->FolderRereads(), 0);
    EXPECT_EQ(window.box->Files()->Count(), 0);

    // A re-read waiting for its time when the panel goes.
    second.AddFile(QStringLiteral("b.txt"));
    QTest::qWait(50);
    delete window.box;
    second.AddFile(QStringLiteral("c.txt"));
    QTest::qWait(500);
}

TEST(FolderWatch, NamesTheListCannotShowCauseNoReRead)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("a.jpg"));
    Window window;
    window.box->SetMask(QStringLiteral("*.jpg;*.png"));
    window.box->SetDirectory(dir.Path());
    dir.AddFile(QStringLiteral("notiz.txt"));
    dir.AddFile(QStringLiteral(".versteckt.jpg"));
    QTest::qWait(700);
    EXPECT_EQ(window.box->FolderRereads(), 0);
    // Pictures in capitals match as any other.
    dir.AddFile(QStringLiteral("B.PNG"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.box->Files()->Count() == 2; }, WithinASecond));
    EXPECT_EQ(window.box->FolderRereads(), 1);
}
