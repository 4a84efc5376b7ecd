// The file box: scanning, masks, sorting, layout, selection, clicks and drawing.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QTimer>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "frames/FRAMEFileBox.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// A panel shown at a fixed size, with its settings and picture cache in a temporary folder.
// The panel is a child of a host that is not shown yet: its own visibility flag is on, as
// while a host window is being built.
struct Panel
{
    // Declared first, so it is built before the host and the box and destroyed after them: members
    // are destroyed in reverse order, so the box is gone before this folder is. The tests find the
    // picture cache and its index under this object's Path().
    TPanelSettings settings;
    // Owns the box as its Qt parent and deletes it in its destructor. Panel never shows it; a test
    // that needs the list on screen calls host.show() itself.
    QWidget host;
    // A raw pointer that does not own the box; the host deletes it.
    TFrame_FileBox* box;
    // Counts the calls to OnFileSelect. Tests compare it with a value read before an action, so
    // only the calls that action causes are counted.
    int notifications = 0;
    // The box is made in the initialiser list with the host as parent. The host is declared before
    // the box, so it already exists at this point.
    Panel() : box(new TFrame_FileBox(&host))
    {
        // Both are sized, because the box sits in no layout and does not follow its host. The
        // client width of 341 and height of 385 in the Imagelist rows of the column table come
        // from this size.
        host.resize(345, 385);
        box->resize(345, 385);
        // The lambda keeps `this`, so the counter works only while the Panel stays where it was
        // built. The `auto [dir, panel] = ListedPanel(...)` lines bind a prvalue, which C++17
        // builds in place without a move.
        box->OnFileSelect = [this] { ++notifications; };
        // Lives as long as the box, since the box is its parent. It checks each change the file
        // model reports, for the whole of every test that uses a Panel, on top of what the test
        // itself checks.
        new QAbstractItemModelTester(box->Files()->Items(), box);
    }
};

// Names made of `pattern` and the numbers 0 to count - 1, written with `digits` digits.
QStringList Numbered(const QString& pattern, int count, int digits = 1)
{
    // Example: Numbered("f%1.txt", 3, 2) gives "f00.txt", "f01.txt", "f02.txt". The width is only
    // a minimum, so with one digit the number 10 still gives "f10.txt".
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << pattern.arg(i, digits, 10, QLatin1Char('0'));
    return names;
}

// A panel in `view` listing the files `names` of a folder of its own; `shown`: its host is
// on screen before the folder is set. The folder outlives the panel that watches it.
struct ListedPanel
{
    // Declared before the panel, so it is destroyed after it. A panel that still lists a folder
    // never sees that folder removed from under it while the test ends.
    TestDir dir;
    Panel panel;
    ListedPanel(const QStringList& names, const char* view, bool shown)
    {
        for (const QString& name : names)
            dir.AddFile(name);
        // The view is chosen before the folder is set, so the folder is read in the view the test
        // wants. A later switch to Imagelist would read it again.
        panel.box->SetViewType(QString::fromLatin1(view));
        // Showing the host before SetDirectory lets tests that click, scroll or measure rows find
        // real on-screen geometry from the first read on.
        if (shown) {
            panel.host.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel.host));
        }
        // Set last, after the view and the visibility are settled.
        panel.box->SetDirectory(dir.Path());
    }
};

// The left button pressed at `from`, moved over the rows `over` and released on row `to`.
void Drag(TListBox* files, QPoint from, std::initializer_list<int> over, int to)
{
    // Row positions come from ItemRect in viewport coordinates, so every event goes to the
    // viewport and not to the list widget.
    QWidget* viewport = files->viewport();
    // The press starts the drag at `from`. That point may lie outside every row, as in the drag
    // that starts below the last row.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    for (int row : over) {
        // A move event built by hand, whose buttons field marks the left button as held. A drag
        // needs that, and each row's centre is sent in turn, in the order given.
        QMouseEvent move(QEvent::MouseMove, files->ItemRect(row).center(),
                         viewport->mapToGlobal(files->ItemRect(row).center()), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    // Released on the centre of row `to`. The tests make it the last row in `over`, so the drag
    // ends where it last moved.
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, files->ItemRect(to).center());
}

} // namespace

// Checks ComputeColumnLayout alone, without a widget. Each case gives the view, the auto-column
// flag and the measurements; the last argument, 300, is the widest a column may be.
TEST(ColumnLayout, Table)
{
    struct Case
    {
        const char* view;
        bool autoColumn;
        // Worked example from the table: List, 50 rows, widest name 100 gives a column of 100 + 30
        // = 130, and 296 / 130 = 2 columns. With a name of 400 the column is capped at 300, so 346
        // / 300 = 1.
        int rows, maxName, bigLine, width, height, client, rowHeight;
        // Filled as {Change, Columns, ColumnWidth}, the order in which the loop reads them.
        // Biglist takes the wider of the second line + 45 and the name + 48: 150 + 45 = 195 gives
        // 596 / 195 = 3 columns, and 200 + 48 = 248 gives 2.
        TColumnLayout expected;
    };
    const Case cases[] = {
        // Not multi-column: column count 0.
        {"Details", true, 50, 100, 0, 300, 200, 296, 24, {true, 0, 0}},
        {"List", false, 50, 100, 0, 300, 200, 296, 24, {true, 0, 0}},
        {"Fancy", true, 50, 100, 0, 300, 200, 296, 24, {true, 0, 0}},
        // List: many rows spread over columns of the widest name + 30.
        {"List", true, 50, 100, 0, 300, 200, 296, 24, {true, 2, 130}},
        // ... bounded by the list width and MaxColumnWidth (300).
        {"List", true, 50, 400, 0, 350, 200, 346, 24, {true, 1, 300}},
        // Rows fit in one column: one column as wide as the widest name, at most the client.
        {"List", true, 5, 100, 0, 300, 200, 296, 24, {true, 1, 130}},
        {"List", true, 5, 400, 0, 300, 200, 296, 24, {true, 1, 296}},
        // Biglist: the second line sets the narrowest column (its width + 45, pad 48).
        {"Biglist", true, 50, 40, 150, 600, 200, 596, 48, {true, 3, 195}},
        {"Biglist", true, 50, 200, 150, 600, 200, 596, 48, {true, 2, 248}},
        // No rows, zero width: nothing changes.
        {"List", true, 0, 0, 0, 300, 200, 296, 24, {false, 0, 0}},
        {"List", true, 10, 100, 0, 0, 200, 0, 24, {false, 0, 0}},
        // Imagelist: square cells of the row height when multi-column, else unchanged.
        {"Imagelist", true, 10, 0, 0, 345, 385, 341, 120, {true, 2, 120}},
        {"Imagelist", false, 10, 0, 0, 345, 385, 341, 120, {false, 0, 0}},
    };
    // Each case goes through the function once; the trace names the view and the row count, so a
    // failure points at its row of the table.
    for (const Case& c : cases) {
        const TColumnLayout got = ComputeColumnLayout(QString::fromLatin1(c.view), c.autoColumn,
                                                      c.rows, c.maxName, c.bigLine, c.width,
                                                      c.height, c.client, c.rowHeight, 300);
        SCOPED_TRACE(std::string(c.view) + " rows=" + std::to_string(c.rows));
        EXPECT_EQ(got.Change, c.expected.Change);
        // Columns and width mean something only when both sides report a change. A case with
        // Change false checks just that nothing is to change.
        if (got.Change && c.expected.Change) {
            EXPECT_EQ(got.Columns, c.expected.Columns);
            // With zero columns the list is not laid out in columns, so its width is not compared.
            if (c.expected.Columns > 0) {
                EXPECT_EQ(got.ColumnWidth, c.expected.ColumnWidth);
            }
        }
    }
}

// Compares the metrics for a classic system name with those for the running system. The second
// case assumes that GetOSName() gives a system the modern values apply to.
TEST(Metrics, ClassicAndModern)
{
    const struct
    {
        // The system name as ForOSName receives it; only the text decides which set of metrics
        // comes back.
        QString osName;
        TFileBoxMetrics expected;
    } cases[] = {
        {QStringLiteral("Windows XP"), {20, 40, 20, 2, 22, 42}},
        {GetOSName(), {24, 48, 24, 4, 25, 45}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.osName.toStdString());
        // Each field is compared on its own, so a failure names the metric that differs. The
        // modern ImageRowExtra of 24 plus the 96-pixel image gives the 120-pixel Imagelist row
        // used in the column table.
        const TFileBoxMetrics got = TFileBoxMetrics::ForOSName(c.osName);
        EXPECT_EQ(got.ListRowHeight, c.expected.ListRowHeight);
        EXPECT_EQ(got.BigRowHeight, c.expected.BigRowHeight);
        EXPECT_EQ(got.ImageRowExtra, c.expected.ImageRowExtra);
        EXPECT_EQ(got.TopInset, c.expected.TopInset);
        EXPECT_EQ(got.NameInset, c.expected.NameInset);
        EXPECT_EQ(got.BigNameInset, c.expected.BigNameInset);
    }
}

// One folder and one panel for all masks; only the mask changes between cases.
TEST(FileBox, MasksPickFiles)
{
    TestDir dir;
    for (const char* name : {"a.jpg", "B.JPG", "c.jpeg", "d.txt", "noext"})
        dir.AddFile(QString::fromLatin1(name));
    // A folder whose name matches "*.jpg" must be in no list, so the mask picks plain files only.
    dir.AddDir(QStringLiteral("sub.jpg"));
    struct Case
    {
        const char* mask;
        QStringList expected;
    };
    const Case cases[] = {
        {"*.*", {"a.jpg", "B.JPG", "c.jpeg", "d.txt", "noext"}},
        {"*.jpg", {"a.jpg", "B.JPG"}},
        // Overlapping patterns list a file once for every pattern it matches.
        {"*.jp*;*.jpg", {"a.jpg", "a.jpg", "B.JPG", "B.JPG", "c.jpeg"}},
        {"", {}},
        {";", {}},
        {"*.txt;;noext", {"d.txt", "noext"}},
        {"*.txt;", {"d.txt"}},
        {"?.txt", {"d.txt"}},
    };
    // Made after the folder, so it is destroyed first and the folder outlives it.
    Panel panel;
    panel.box->SetDirectory(dir.Path());
    // SetMask filters the same folder again each time, without another SetDirectory. So the cases
    // show how masks match case-insensitively (B.JPG under "*.jpg"), and that empty pieces between
    // ';' match nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        panel.box->SetMask(QString::fromLatin1(c.mask));
        EXPECT_EQ(Names(*panel.box), c.expected);
    }
}

// Hidden means a leading dot. The named pipes stand for files that are neither plain files nor
// folders, which only the system-files tick lists.
TEST(FileBox, HiddenAndSystemFilesNeedTheirTicks)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("plain.txt"));
    dir.AddFile(QStringLiteral(".hidden"));
    // mkfifo makes a named pipe with owner-only rights; a zero return means it was made. The name
    // is encoded with QFile::encodeName, as the file system expects.
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.Path() + QStringLiteral("pipe")).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.Path() + QStringLiteral(".hiddenpipe")).constData(), 0600), 0);
    Panel panel;
    panel.box->SetDirectory(dir.Path());
    // Without either tick only the plain visible file is listed: no dot file and no pipe.
    EXPECT_EQ(Names(*panel.box), QStringList({"plain.txt"}));
    panel.box->mnu_ShowHiddenfiles()->setChecked(true);
    // The tick alone does not list anything new here; the test reads the folder again after every
    // change of the ticks.
    panel.box->ReadDirectory();
    EXPECT_EQ(Names(*panel.box), QStringList({".hidden", "plain.txt"}));
    panel.box->mnu_ShowHiddenfiles()->setChecked(false);
    panel.box->mnu_ShowSysfiles()->setChecked(true);
    panel.box->ReadDirectory();
    // The pipe needs only the system tick, and ".hidden" drops out again once the hidden tick is
    // off.
    EXPECT_EQ(Names(*panel.box), QStringList({"pipe", "plain.txt"}));
    panel.box->mnu_ShowHiddenfiles()->setChecked(true);
    panel.box->ReadDirectory();
    // ".hiddenpipe" is both hidden and a pipe, so it shows only with both ticks on.
    EXPECT_EQ(Names(*panel.box), QStringList({".hidden", ".hiddenpipe", "pipe", "plain.txt"}));
}

// Four files whose name, type, date and size orders all differ, so each sort key gives its own
// order.
TEST(FileBox, SortsByEachKeyInBothDirections)
{
    TestDir dir;
    // The second argument is the size in bytes. The dates rise with At's argument, as the "Datum"
    // cases show: Alpha 1, Äpfel 2, beta 3, gamma 4.
    dir.AddFile(QStringLiteral("beta.txt"), 10, At(3));
    dir.AddFile(QStringLiteral("Alpha.jpeg"), 9, At(1));
    dir.AddFile(QStringLiteral("Äpfel.bmp"), 1000, At(2));
    // 123456789 bytes sorts last by size and would come first if sizes were compared as text, "1"
    // before "9".
    dir.AddFile(QStringLiteral("gamma.JPG"), 123456789, At(4));
    struct Case
    {
        const char* sortType;
        bool down;
        QStringList expected;
    };
    const Case cases[] = {
        // Names compare case-insensitively and by the locale: Ä among the A's.
        {"Datei", true, {"Alpha.jpeg", "Äpfel.bmp", "beta.txt", "gamma.JPG"}},
        {"Datei", false, {"gamma.JPG", "beta.txt", "Äpfel.bmp", "Alpha.jpeg"}},
        // jpeg sorts as jpe, before jpg.
        {"Typ", true, {"Äpfel.bmp", "Alpha.jpeg", "gamma.JPG", "beta.txt"}},
        {"Datum", true, {"Alpha.jpeg", "Äpfel.bmp", "beta.txt", "gamma.JPG"}},
        {"Datum", false, {"gamma.JPG", "beta.txt", "Äpfel.bmp", "Alpha.jpeg"}},
        // Sizes sort as numbers: 9 bytes before 10 bytes.
        {"Größe", true, {"Alpha.jpeg", "beta.txt", "Äpfel.bmp", "gamma.JPG"}},
    };
    Panel panel;
    panel.box->SetDirectory(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sortType);
        // SortType takes the German key names, and DownSort chooses the direction. Both are read
        // by SortFiles, not applied when they are set.
        panel.box->SortType = QString::fromUtf8(c.sortType);
        panel.box->DownSort = c.down;
        // The same rows are sorted again in place, without reading the folder.
        panel.box->SortFiles(true);
        EXPECT_EQ(Names(*panel.box), c.expected);
        // After sorting, each row's list text must name the record at that row, so the list items
        // and the records move together.
        for (int i = 0; i < panel.box->Files()->Count(); ++i)
            EXPECT_EQ(panel.box->Files()->Items()->Text(i), panel.box->FileInfoAt(i)->Name);
    }
    // An unknown sort type keeps every row.
    panel.box->SortType = QStringLiteral("Unsinn");
    // An unknown key must not drop rows: all four stay, in whatever order the code leaves them.
    panel.box->SortFiles(true);
    EXPECT_EQ(panel.box->Files()->Count(), 4);
}

// Which calls to SetDirectory read the folder again, and how each read is reported through the
// notification count.
TEST(FileBox, DirectoryRereadRules)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("one.txt"));
    Panel panel;
    // A folder that does not exist is ignored: Directory stays empty and the host hears nothing.
    panel.box->SetDirectory(QStringLiteral("/does/not/exist"));
    EXPECT_EQ(panel.box->Directory(), QString());
    EXPECT_EQ(panel.notifications, 0);

    // dir.Path() ends in '/', so chopped(1) gives the same folder written without it.
    const QString plain = dir.Path().chopped(1);
    panel.box->SetDirectory(plain);
    // The first read reports once and leaves the caret on row 0 with no row selected.
    EXPECT_EQ(panel.notifications, 1);
    EXPECT_EQ(panel.box->Files()->ItemIndex(), 0);
    EXPECT_EQ(panel.box->Files()->SelCount(), 0);

    dir.AddFile(QStringLiteral("two.txt"));
    // The text equals the one already set, so nothing is read again: two.txt, made since, stays
    // unlisted and the count stays 1.
    panel.box->SetDirectory(plain);  // same text: no re-read
    EXPECT_EQ(panel.notifications, 1);
    EXPECT_EQ(panel.box->Files()->Count(), 1);
    // The same folder with a trailing '/' is other text, so the folder is read again, two.txt
    // appears and the host is told a second time.
    panel.box->SetDirectory(dir.Path());  // same folder, other text: re-read
    EXPECT_EQ(panel.notifications, 2);
    EXPECT_EQ(panel.box->Files()->Count(), 2);
    // The full name is the folder as stored, with its '/', followed by the file name.
    EXPECT_EQ(panel.box->GetFullFileName(0), dir.Path() + QStringLiteral("one.txt"));
    // Row 2 is one past the last of two rows: the name is empty and the record is null, rather
    // than something read past the end.
    EXPECT_EQ(panel.box->GetFullFileName(2), QString());
    EXPECT_EQ(panel.box->FileInfoAt(2), nullptr);

    // A folder that vanishes: the next re-read simply lists nothing.
    TestDir gone;
    gone.AddFile(QStringLiteral("x.txt"));
    // The third notification. The folder is then removed, so ReadDirectory finds it gone.
    panel.box->SetDirectory(gone.Path());
    QDir(gone.Path()).removeRecursively();
    panel.box->ReadDirectory();
    EXPECT_EQ(panel.box->Files()->Count(), 0);
    // The fourth comes from reading the vanished folder: an empty list is reported like any other.
    EXPECT_EQ(panel.notifications, 4);  // also for an empty list
}

// Names with a space, umlauts and an embedded newline must survive the round trip from listing to
// full path.
TEST(FileBox, OddNamesListAndRoundTrip)
{
    TestDir dir;
    const QStringList names = {QStringLiteral("mit Leerzeichen.txt"),
                               QStringLiteral("Grüße.jpg"), QStringLiteral("zeile\numbruch.txt")};
    for (const QString& name : names)
        dir.AddFile(name);
    Panel panel;
    panel.box->SetDirectory(dir.Path());
    // Every odd name is listed, none dropped for its characters.
    ASSERT_EQ(panel.box->Files()->Count(), names.size());
    for (int i = 0; i < panel.box->Files()->Count(); ++i)
        EXPECT_TRUE(QFile::exists(panel.box->GetFullFileName(i))) << panel.box->GetFullFileName(i).toStdString();
    // Drawing a row whose file vanished meanwhile draws from the entry alone.
    QFile::remove(panel.box->GetFullFileName(0));
    QImage image(345, 48, QImage::Format_RGB32);
    QPainter painter(&image);
    // Drawn straight into an image, with no widget on screen; the test passes if drawing a row
    // whose file is gone completes.
    panel.box->lbFilesDrawItem(0, QRect(0, 0, 345, 24), false, painter);
}

// The two selected rows must stay selected across every view switch, whether the switch reads the
// folder again or not.
TEST(FileBox, ViewSwitchKeepsSelectionAndCaret)
{
    // The folder and the panel are bound by structured binding; the folder is destroyed after the
    // panel.
    auto [dir, panel] = ListedPanel(Numbered(QStringLiteral("f%1.txt"), 5), "List", false);
    panel.box->Files()->SetSelected(1, true);
    panel.box->Files()->SetSelected(3, true);
    panel.box->SetViewType(QStringLiteral("Biglist"));
    // In Biglist each row takes the big row height.
    EXPECT_EQ(panel.box->Files()->ItemHeight(), panel.box->Metrics().BigRowHeight);
    EXPECT_TRUE(panel.box->Files()->Selected(1));
    EXPECT_TRUE(panel.box->Files()->Selected(3));
    EXPECT_EQ(panel.box->Files()->SelCount(), 2);
    // Marked is clear after the switch, so any marking used to carry the selection is undone once
    // the switch is done.
    EXPECT_FALSE(panel.box->FileInfoAt(1)->Marked);

    // The thumbnail view re-reads the folder; the selection comes back by name.
    const int before = panel.notifications;
    panel.box->SetViewType(QStringLiteral("Imagelist"));
    // Only the thumbnail view reads the folder again, which the host hears as one notification.
    // Rows 1 and 3 come back by file name.
    EXPECT_EQ(panel.notifications, before + 1);  // re-read
    EXPECT_TRUE(panel.box->Files()->Selected(1));
    EXPECT_TRUE(panel.box->Files()->Selected(3));
    EXPECT_EQ(panel.box->Files()->SelCount(), 2);
    // The picture cache exists once the thumbnail view is on.
    EXPECT_NE(panel.box->PicDB(), nullptr);
    // 96 is the image size a panel starts with; the row adds ImageRowExtra, 96 + 24 = 120 with the
    // modern metrics.
    EXPECT_EQ(panel.box->Files()->ItemHeight(), 96 + panel.box->Metrics().ImageRowExtra);

    panel.box->Files()->SetSelected(2, true);
    panel.box->SetViewType(QStringLiteral("List"));
    EXPECT_TRUE(panel.box->Files()->Selected(2));
    EXPECT_EQ(panel.box->Files()->SelCount(), 3);
    EXPECT_EQ(panel.box->Files()->ItemHeight(), panel.box->Metrics().ListRowHeight);
    // With auto columns off, as a new panel has them, the List view is not laid out in columns.
    EXPECT_EQ(panel.box->Files()->Columns(), 0);
}

// All twelve ordered pairs of the four views. Each pair starts from a fresh selection made by
// mouse, so the carry-over is checked from every view into every other.
TEST(FileBox, EveryViewSwitchKeepsSelectedNamesAndTheCaret)
{
    TestDir dir;
    for (int i = 0; i < 8; ++i)
        dir.AddFile(QStringLiteral("bild%1.jpg").arg(i), 100 + i);
    Panel panel;
    panel.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.host));
    TListBox* files = panel.box->Files();
    const auto selectedNames = [&] {
        QStringList names;
        for (int i = 0; i < files->Count(); ++i)
            if (files->Selected(i))
                names << panel.box->FileInfoAt(i)->Name;
        return names;
    };
    const QStringList views = {QStringLiteral("Details"), QStringLiteral("List"),
                               QStringLiteral("Biglist"), QStringLiteral("Imagelist")};
    const QStringList chosen = {QStringLiteral("bild1.jpg"), QStringLiteral("bild4.jpg"),
                                QStringLiteral("bild6.jpg")};
    for (const QString& from : views) {
        for (const QString& to : views) {
            if (from == to)
                continue;
            SCOPED_TRACE((from + QStringLiteral(" -> ") + to).toStdString());
            // The starting view is set before the folder, then events are handled so that ItemRect
            // gives the rows' on-screen places for the clicks.
            panel.box->SetViewType(from);
            panel.box->SetDirectory(dir.Path());
            QApplication::processEvents();
            // As the user makes it: Ctrl+clicks, the caret on the last one clicked.
            files->clearSelection();
            // Clicked in the order 1, 6, 4, so the caret ends on row 4 and not on the highest row.
            // A switch that put the caret on the last selected row by position would show up here.
            for (const int row : {1, 6, 4}) {
                QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ControlModifier,
                                  files->ItemRect(row).center());
            }
            // selectedNames walks the rows in order, so the names come out as bild1, bild4, bild6
            // whatever order they were clicked in.
            ASSERT_EQ(selectedNames(), chosen);
            ASSERT_EQ(files->ItemIndex(), 4);
            panel.box->SetViewType(to);
            QApplication::processEvents();
            EXPECT_EQ(selectedNames(), chosen);
            EXPECT_EQ(files->SelCount(), 3);
            ASSERT_GE(files->ItemIndex(), 0);
            // The caret is checked by the file name at its row, since a view that reads the folder
            // again could place rows anew.
            EXPECT_EQ(panel.box->FileInfoAt(files->ItemIndex())->Name, QStringLiteral("bild4.jpg"));
        }
    }
}

// Another folder starts from nothing, even where names repeat. The same folder written another way
// keeps the selection, the caret and the chosen name.
TEST(FileBox, AnotherFolderKeepsNothingOfTheOldTheSameOneKeepsAll)
{
    // Both folders hold a file of the same name: a selection carried over by name would
    // select a file the user never chose.
    TestDir first;
    TestDir second;
    for (TestDir* dir : {&first, &second})
        for (int i = 0; i < 4; ++i)
            dir->AddFile(QStringLiteral("f%1.txt").arg(i));
    Panel panel;
    panel.box->SetViewType(QStringLiteral("List"));
    panel.box->SetDirectory(first.Path());
    panel.box->Files()->SetSelected(2, true);
    panel.box->Files()->SetItemIndex(2);
    // lbFilesClick takes the caret row as the chosen file, here f2.txt of the first folder.
    panel.box->lbFilesClick();
    EXPECT_EQ(panel.box->SelectedFileName, first.Path() + QStringLiteral("f2.txt"));
    panel.box->SetDirectory(second.Path());
    // After the change of folder nothing is selected, the caret is on row 0 and the chosen name is
    // empty, though the new folder also holds an f2.txt.
    EXPECT_EQ(panel.box->Files()->SelCount(), 0);
    EXPECT_EQ(panel.box->Files()->ItemIndex(), 0);
    EXPECT_TRUE(panel.box->SelectedFileName.isEmpty());

    // The same folder written without its last '/': read again, nothing chosen is lost.
    panel.box->Files()->SetSelected(1, true);
    panel.box->Files()->SetSelected(3, true);
    panel.box->Files()->SetItemIndex(3);
    panel.box->lbFilesClick();
    const int before = panel.notifications;
    // The same folder without its trailing '/': a re-read, and so one notification.
    panel.box->SetDirectory(second.Path().chopped(1));
    EXPECT_EQ(panel.notifications, before + 1);
    EXPECT_TRUE(panel.box->Files()->Selected(1));
    EXPECT_TRUE(panel.box->Files()->Selected(3));
    EXPECT_EQ(panel.box->Files()->SelCount(), 2);
    EXPECT_EQ(panel.box->Files()->ItemIndex(), 3);
    // The chosen name now points into the second folder, at f3.txt, the caret row from before the
    // re-read.
    EXPECT_EQ(panel.box->SelectedFileName, second.Path() + QStringLiteral("f3.txt"));
}

// Every field of every row, in row order, as a text that shows where two listings differ.
QStringList RowFields(const TFrame_FileBox& box)
{
    // One text per row. Two listings are equal only if every row shows the same text and the same
    // record fields, in the same order.
    QStringList rows;
    for (int i = 0; i < box.Files()->Count(); ++i) {
        const TFR_FileInfo& f = *box.FileInfoAt(i);
        // The first arg() fills %1 to %5 with the five strings. Each later single arg() fills the
        // lowest placeholder left, so %6 to %10 take Size, Modified, Ext, Marked and the
        // null-thumbnail flag in turn.
        rows << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
                    .arg(box.Files()->Items()->Text(i), f.Name, f.Path, f.TimeText, f.DateText)
                    .arg(f.Size)
                    .arg(f.Modified)
                    .arg(f.Ext)
                    .arg(f.Marked)
                    .arg(f.Thumbnail.isNull());
    }
    return rows;
}

// Each change to the folder is tried under five sort orders. A panel that reads the folder again
// is compared with one that reads it for the first time.
TEST(FileBox, AReReadListsWhatAFreshReadLists)
{
    // A re-read of the same folder takes the old rows' records over where the names come
    // again; whatever else those records held must not show.
    struct Case
    {
        const char* name;
        std::function<void(TestDir&, const QStringList&)> change;
        // Only where no file came, went or was renamed can all listed records be the old ones.
        bool recordsKept;  // every file listed again keeps its record
    };
    // Rewrites every `every`-th file with size 5000 + i and another time stamp. For every = 3 that
    // is files 0, 3, 6, and so on.
    const auto rewrite = [](TestDir& dir, const QStringList& names, int every) {
        for (int i = 0; i < names.size(); i += every)
            dir.AddFile(names[i], 5000 + i, At(20 + i % 5, 8));
    };
    // Deletes the files from `from` up to but not including `to`, stopping at the end of the list.
    // So remove(d, n, 17, 19) deletes files 17 and 18.
    const auto remove = [](TestDir& dir, const QStringList& names, int from, int to) {
        for (int i = from; i < to && i < names.size(); ++i)
            QFile::remove(dir.Path() + names[i]);
    };
    const Case cases[] = {
        {"nothing changed", [](TestDir&, const QStringList&) {}, true},
        {"sizes and dates changed", [&](TestDir& d, const QStringList& n) { rewrite(d, n, 3); },
         true},
        {"a few vanished", [&](TestDir& d, const QStringList& n) {
             remove(d, n, 5, 6);
             remove(d, n, 17, 19);
         }, true},
        {"most vanished", [&](TestDir& d, const QStringList& n) { remove(d, n, 4, 50); }, false},
        {"renamed", [](TestDir& d, const QStringList& n) {
             for (int i = 0; i < n.size(); i += 7)
                 QFile::rename(d.Path() + n[i], d.Path() + QStringLiteral("neu ") + n[i]);
         }, false},
        {"added", [](TestDir& d, const QStringList&) {
             for (int i = 0; i < 12; ++i)
                 d.AddFile(QStringLiteral("dazu %1.TXT").arg(i), i, At(2));
         }, false},
        {"all replaced", [&](TestDir& d, const QStringList& n) {
             remove(d, n, 0, int(n.size()));
             for (int i = 0; i < 30; ++i)
                 d.AddFile(QStringLiteral("Ersatz%1.jpg").arg(i), 7, At(4));
         }, false},
    };
    // 60 names from 6 stems and 4 types. For example i = 5 gives "ärger 5.TXT" and i = 7 gives
    // "Äpfel 7.jpeg".
    QStringList names;
    for (int i = 0; i < 60; ++i) {
        // Upper and lower case, umlauts, few types, and dates and sizes that tie.
        const char* stems[] = {"apfel", "Äpfel", "Birne", "birke", "Zebra", "ärger"};
        const char* types[] = {"jpg", "TXT", "bmp", "jpeg"};
        names << QStringLiteral("%1 %2.%3")
                     .arg(QString::fromUtf8(stems[i % 6]))
                     .arg(i)
                     .arg(QLatin1String(types[i % 4]));
    }
    // Pairs of sort key and direction, so both directions of name order and one of size order are
    // covered.
    const std::pair<const char*, bool> sorts[] = {
        {"Datei", true}, {"Datei", false}, {"Typ", true}, {"Datum", true}, {"Größe", false}};
    for (const Case& c : cases) {
        for (const auto& [sortType, down] : sorts) {
            SCOPED_TRACE(std::string(c.name) + ", " + sortType);
            TestDir dir;
            // Sizes of i % 9 and four time stamps in all make many ties, where the order depends
            // on how each sort settles them.
            for (int i = 0; i < names.size(); ++i)
                dir.AddFile(names[i], i % 9, At(1 + i % 4, 10));
            // This panel lists the folder once and then reads it again after the change.
            Panel reread;
            reread.box->SortType = QString::fromUtf8(sortType);
            reread.box->DownSort = down;
            reread.box->SetDirectory(dir.Path());
            // The rows as a run of the list may leave them.
            std::set<const TFR_FileInfo*> before;
            for (int i = 0; i < reread.box->Files()->Count(); ++i) {
                TFR_FileInfo* info = reread.box->FileInfoAt(i);
                before.insert(info);
                // Every field is set to a value no read would give. A re-read that reuses a record
                // without filling in every field shows it in the comparison below.
                info->Marked = true;
                info->Thumbnail = QImage(2, 2, QImage::Format_RGB32);
                info->TimeText = QStringLiteral("99:99:99");
                info->DateText = QStringLiteral("gestern");
                info->Path = QStringLiteral("/anderswo/");
                info->Ext = QStringLiteral("xyz");
                info->Size = -1;
                info->Modified = -1;
            }
            // The folder changes between the first read and the re-read, so the reuse of records
            // meets added, missing and altered files.
            c.change(dir, names);
            reread.box->ReadDirectory();

            // A second panel reads the changed folder from scratch, with the same sort, and serves
            // as the reference.
            Panel fresh;
            fresh.box->SortType = reread.box->SortType;
            fresh.box->DownSort = down;
            fresh.box->SetDirectory(dir.Path());
            ASSERT_GT(fresh.box->Files()->Count(), 0);
            // Row by row and field by field, the re-read must give what a fresh read gives, in the
            // same order.
            EXPECT_EQ(RowFields(*reread.box), RowFields(*fresh.box));
            // Only where every file came back must each row's record be one from before, which
            // shows the records were taken over rather than made anew.
            if (c.recordsKept) {
                for (int i = 0; i < reread.box->Files()->Count(); ++i)
                    EXPECT_TRUE(before.count(reread.box->FileInfoAt(i)))
                        << reread.box->FileInfoAt(i)->Name.toStdString();
            }
            // The rows sort again as a fresh read's do.
            for (const char* again : {"Datei", "Typ"}) {
                reread.box->SortType = fresh.box->SortType = QString::fromUtf8(again);
                reread.box->SortFiles(true);
                fresh.box->SortFiles(true);
                EXPECT_EQ(Names(*reread.box), Names(*fresh.box)) << again;
            }
        }
    }
}

// SaveSelection marks the selected rows' records, and RestoreSelection selects the marked rows,
// adding to what is already selected.
TEST(FileBox, SaveAndRestoreSelection)
{
    TestDir dir;
    for (int i = 0; i < 12; ++i)
        dir.AddFile(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    Panel panel;
    panel.box->SetDirectory(dir.Path());
    TListBox* files = panel.box->Files();
    // Selected rows in ascending order, to compare with each case's restored list.
    const auto selectedRows = [&] {
        QList<int> rows;
        for (int i = 0; i < files->Count(); ++i)
            if (files->Selected(i))
                rows << i;
        return rows;
    };
    struct Case
    {
        const char* what;
        // Each case lists runs of rows beside single rows, so restoring must handle both.
        QList<int> saved;     // selected when SaveSelection runs
        QList<int> between;   // selected when RestoreSelection runs
        QList<int> restored;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"runs and single rows", {0, 1, 2, 5, 7, 8, 11}, {}, {0, 1, 2, 5, 7, 8, 11}},
        {"already selected rows stay", {1, 2, 3, 7}, {2, 3}, {1, 2, 3, 7}},
        {"unmarked rows are left as they are", {1, 2}, {2, 9}, {1, 2, 9}},
        {"everything", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {5},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files->clearSelection();
        for (int row : c.saved)
            files->SetSelected(row, true);
        // After saving, exactly the selected rows are marked, which the loop below checks row by
        // row.
        panel.box->SaveSelection();
        for (int i = 0; i < files->Count(); ++i)
            EXPECT_EQ(panel.box->FileInfoAt(i)->Marked, c.saved.contains(i)) << i;
        files->clearSelection();
        for (int row : c.between)
            files->SetSelected(row, true);
        // Restoring leaves rows selected in between as they are. Example: saved {1, 2} and
        // selected {2, 9} gives {1, 2, 9}.
        panel.box->RestoreSelection();
        EXPECT_EQ(selectedRows(), c.restored);
        // SelCount must agree with the rows found selected.
        EXPECT_EQ(files->SelCount(), c.restored.size());
        // After restoring, every mark is cleared again.
        for (int i = 0; i < files->Count(); ++i)
            EXPECT_FALSE(panel.box->FileInfoAt(i)->Marked) << i;
    }
}

// The image size can change only in the Imagelist view, and only to one of the allowed sizes.
TEST(FileBox, ImageSizeOnlyInImagelistAndOnlyValidValues)
{
    Panel panel;
    // Outside Imagelist the call changes nothing: the size stays 96 and no picture cache is made.
    panel.box->SetImageSize(64);  // not Imagelist: nothing at all
    EXPECT_EQ(panel.box->ImageSize(), 96);
    EXPECT_EQ(panel.box->PicDB(), nullptr);
    panel.box->SetViewType(QStringLiteral("Imagelist"));
    // Each allowed size sets the row height to the size plus ImageRowExtra: 48 + 24 = 72 with the
    // modern metrics.
    for (int size : {48, 64, 128, 96}) {
        panel.box->SetImageSize(size);
        EXPECT_EQ(panel.box->ImageSize(), size);
        EXPECT_EQ(panel.box->Files()->ItemHeight(), size + panel.box->Metrics().ImageRowExtra);
    }
    // 100 is not an allowed size, so the size stays 96, the last one set by the loop.
    panel.box->SetImageSize(100);
    EXPECT_EQ(panel.box->ImageSize(), 96);
    panel.box->frUseAutoColumn = true;
    // With auto columns on, a new size also sets the column width. Example: 128 + 24 = 152 with
    // the modern metrics, and as many columns as whole widths of 152 fit across the list.
    panel.box->SetImageSize(128);
    EXPECT_EQ(panel.box->Files()->ColumnWidth(), 128 + panel.box->Metrics().ImageRowExtra);
    EXPECT_EQ(panel.box->Files()->Columns(), panel.box->Files()->width() / (128 + panel.box->Metrics().ImageRowExtra));
}

// Sixty names laid out in columns once auto columns are on, and back to a single list once they
// are off again.
TEST(FileBox, AutoColumnsSpreadLongLists)
{
    auto [dir, panel] = ListedPanel(Numbered(QStringLiteral("datei%1.txt"), 60, 2), "List", true);
    EXPECT_EQ(panel.box->Files()->Columns(), 0);
    panel.box->frUseAutoColumn = true;
    panel.box->ArrangeColumns();
    // The widest name plus 30. The margin of -2 to +20 allows another of the sixty names to
    // measure a little wider than "datei00.txt".
    const int expectedWidth = QFontMetrics(panel.box->Files()->font())
                                  .horizontalAdvance(QStringLiteral("datei00.txt")) + 30;
    EXPECT_GE(panel.box->ColumnWidth, expectedWidth - 2);
    EXPECT_LE(panel.box->ColumnWidth, expectedWidth + 20);
    EXPECT_GE(panel.box->Files()->Columns(), 2);
    // Rows flow into a second column: row 59 stands to the right of row 0.
    QApplication::processEvents();
    // Events are handled first, so that ItemRect gives the laid-out places.
    EXPECT_GT(panel.box->Files()->ItemRect(59).left(), panel.box->Files()->ItemRect(0).left());
    panel.box->frUseAutoColumn = false;
    panel.box->ArrangeColumns();
    EXPECT_EQ(panel.box->Files()->Columns(), 0);
}

// The column must be exactly as wide as the widest name measured whole, plus 30, through re-reads,
// name changes and a change of font.
TEST(FileBox, AutoColumnsMeasureTheWidestNameExactly)
{
    // Names whose widths the characters' own advances misjudge: kerning pairs, ligatures,
    // other scripts, combining marks, a control character. The column is as wide as the
    // widest of them really is.
    const QStringList tricky = {
        QStringLiteral("AVAVAVAVAVAVAVAVAVAVAVAVAVAV.txt"), QStringLiteral("WWWWWWWWWWWWWWWWWWWWW.txt"),
        QStringLiteral("ffffffiiiiiifflflflflflfl.txt"), QStringLiteral("iiiiiiiiiiiiiiiiiiiiiiiiii.txt"),
        QStringLiteral("日本語のファイル名です.txt"), QStringLiteral("e\u0301e\u0301e\u0301e\u0301.txt"),
        QStringLiteral("zeile\numbruch.txt"), QStringLiteral("To Yo Te Ta LT AV.txt")};
    TestDir dir;
    for (const QString& name : tricky)
        dir.AddFile(name);
    for (int i = 0; i < 60; ++i)
        dir.AddFile(QStringLiteral("kurz%1.txt").arg(i));
    Panel panel;
    panel.host.resize(1200, 200);
    panel.box->resize(1200, 200);
    panel.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.host));
    // Raised to the panel's width, so the cap on column width cannot hide a wrong measurement.
    panel.box->MaxColumnWidth = 1200;
    panel.box->frUseAutoColumn = true;
    panel.box->SetViewType(QStringLiteral("List"));
    panel.box->SetDirectory(dir.Path());
    // Measures each listed name whole with the list's own font, as the column is expected to be
    // measured.
    const auto widest = [&] {
        const QFontMetrics metrics(panel.box->Files()->font());
        int w = 0;
        for (int i = 0; i < panel.box->Files()->Count(); ++i)
            w = std::max(w, metrics.horizontalAdvance(panel.box->FileInfoAt(i)->Name));
        return w;
    };
    EXPECT_EQ(panel.box->ColumnWidth, widest() + 30);
    // Each tricky name alone among sixty short ones, so that name alone sets the width, and a
    // wrong measure of it shows.
    for (const QString& name : tricky) {
        // Each one alone beside the short names.
        TestDir one;
        one.AddFile(name);
        for (int i = 0; i < 60; ++i)
            one.AddFile(QStringLiteral("kurz%1.txt").arg(i));
        panel.box->SetDirectory(one.Path());
        EXPECT_EQ(panel.box->ColumnWidth, widest() + 30) << name.toStdString();
    }
    // A longer name after a re-read, and another font, are measured anew.
    const QString longest =
        dir.AddFile(QStringLiteral("ein noch viel, viel längerer Name als alle anderen.txt"));
    panel.box->SetDirectory(dir.Path());
    EXPECT_EQ(panel.box->ColumnWidth, widest() + 30);
    QFont font = panel.box->Files()->font();
    font.setPixelSize(20);
    panel.box->Files()->setFont(font);
    // A new font alone does not reread the folder; ArrangeColumns must measure the names again in
    // it.
    panel.box->ArrangeColumns();
    EXPECT_EQ(panel.box->ColumnWidth, widest() + 30);
    // Re-reads of the same folder: the same names keep their width, the widest one gone
    // narrows the column.
    panel.box->ReadDirectory();
    EXPECT_EQ(panel.box->ColumnWidth, widest() + 30);
    // Without the longest name the column narrows to the next widest.
    ASSERT_TRUE(QFile::remove(longest));
    panel.box->ReadDirectory();
    EXPECT_EQ(panel.box->ColumnWidth, widest() + 30);
}

// The caret row stays on screen through each change of view and of columns.
TEST(FileBox, ViewAndColumnSwitchesKeepTheCaretRowInSight)
{
    auto [dir, panel] = ListedPanel(Numbered(QStringLiteral("datei_%1.txt"), 400, 3), "List", true);
    TListBox* files = panel.box->Files();
    // Row 250 of 400 is scrolled into sight before the first switch, so a switch that goes back to
    // the top leaves it out of sight.
    files->SetItemIndex(250);
    files->scrollTo(files->currentIndex());
    QApplication::processEvents();
    // Handles events first, so the layout is done, then asks whether the caret row's rectangle
    // meets the visible area.
    const auto caretInSight = [&] {
        QApplication::processEvents();
        return files->viewport()->rect().intersects(files->ItemRect(files->ItemIndex()));
    };
    ASSERT_TRUE(caretInSight());
    struct Step
    {
        const char* view;
        bool autoColumn;
    };
    // The order alternates the view and the column mode, so both kinds of change run from many
    // starting states.
    for (const Step& step : {Step{"List", true}, Step{"Biglist", true}, Step{"Biglist", false},
                             Step{"Details", false}, Step{"Imagelist", false},
                             Step{"Biglist", true}, Step{"Imagelist", true}, Step{"List", false}}) {
        SCOPED_TRACE(std::string(step.view) + (step.autoColumn ? " multi-column" : ""));
        // Columns are rearranged only when the mode really changes, and the caret is checked after
        // that too.
        if (panel.box->frUseAutoColumn != step.autoColumn) {
            panel.box->frUseAutoColumn = step.autoColumn;
            panel.box->ArrangeColumns();
            EXPECT_TRUE(caretInSight());
        }
        panel.box->SetViewType(QString::fromLatin1(step.view));
        EXPECT_TRUE(caretInSight());
        // The caret row number itself stays at 250.
        EXPECT_EQ(files->ItemIndex(), 250);
    }
    // Resizing leaves the scroll position to the user.
    files->scrollToTop();
    panel.host.resize(345, 300);
    panel.box->resize(345, 300);
    QApplication::processEvents();
    EXPECT_FALSE(caretInSight());
}

// In every view, jumping to the end or turning the wheel far down must stop with the last row just
// in sight.
TEST(FileBox, NoViewScrollsPastItsLastRow)
{
    TestDir dir;
    for (int i = 0; i < 150; ++i)
        dir.AddFile(QStringLiteral("datei_%1.txt").arg(i, 3, 10, QLatin1Char('0')));
    struct Case
    {
        const char* view;
        bool autoColumn;
    };
    const Case cases[] = {{"Details", false}, {"List", false},      {"List", true},
                          {"Biglist", false}, {"Biglist", true},    {"Imagelist", true},
                          {"Imagelist", false}};
    // 300 notches of -120 each, one standard step per notch downwards, far more than 150 rows
    // need.
    const auto wheelDown = [](TListBox* files) {
        const QPointF at = files->viewport()->rect().center();
        for (int i = 0; i < 300; ++i) {
            QWheelEvent wheel(at, files->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(files->viewport(), &wheel);
        }
    };
    const auto endKey = [](TListBox* files) { QTest::keyClick(files, Qt::Key_End); };
    const std::pair<const char*, std::function<void(TListBox*)>> actions[] = {
        {"End", endKey}, {"wheel", wheelDown}};
    for (const Case& c : cases) {
        // A new panel per case, its view and column mode set before it is shown and before the
        // folder is read.
        Panel panel;
        panel.box->frUseAutoColumn = c.autoColumn;
        panel.box->SetViewType(QString::fromLatin1(c.view));
        panel.host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.host));
        panel.box->SetDirectory(dir.Path());
        TListBox* files = panel.box->Files();
        files->setFocus();
        for (const auto& [action, act] : actions) {
            SCOPED_TRACE(std::string(c.view) + (c.autoColumn ? " multi-column, " : ", ") + action);
            // Back to the top with the caret on row 0 before each action, so both actions start
            // alike.
            files->scrollToTop();
            files->SetItemIndex(0);
            QApplication::processEvents();
            act(files);
            QApplication::processEvents();
            const QRect client = files->viewport()->rect();
            const QRect last = files->ItemRect(files->Count() - 1);
            const QSize row = files->RowSize();
            // The last row is in sight and ends at the bottom edge; where the list scrolls
            // sideways, by columns, less than a column is left empty after the last one.
            EXPECT_TRUE(client.contains(last)) << last.top() << ".." << last.bottom() << " in "
                                               << client.height();
            // A list that scrolls sideways, by columns, must leave less than one column's width
            // empty after the last column.
            if (files->horizontalScrollBar()->maximum() > 0) {
                EXPECT_LT(client.right() - last.right(), row.width());
            } else {
                // A list that scrolls downwards must end the last row exactly at the bottom edge,
                // not above it.
                EXPECT_EQ(last.bottom(), client.bottom());
            }
        }
        // The wheel moves whole rows: from the top, the rows stay on their grid.
        if (files->horizontalScrollBar()->maximum() == 0) {
            SCOPED_TRACE(std::string(c.view) + (c.autoColumn ? " multi-column" : "") + ", a notch");
            files->scrollToTop();
            QApplication::processEvents();
            const QPointF at = files->viewport()->rect().center();
            QWheelEvent wheel(at, files->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(files->viewport(), &wheel);
            QApplication::processEvents();
            // The row at the top-left pixel must start at y = 0 and be past row 0.
            const QModelIndex top = files->indexAt(QPoint(1, 0));
            ASSERT_TRUE(top.isValid());
            EXPECT_GT(top.row(), 0);
            EXPECT_EQ(files->visualRect(top).top(), 0);
        }
    }
}

// Which clicks and keys report to the host, and that a right click does not change the selection.
TEST(FileBox, ClicksNotifyAndRightClickKeepsSelection)
{
    auto [dir, panel] = ListedPanel(Numbered(QStringLiteral("f%1.txt"), 4), "List", true);
    TListBox* files = panel.box->Files();
    const int before = panel.notifications;
    // A plain click on row 2 chooses f2.txt and reports once.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier,
                      files->ItemRect(2).center());
    EXPECT_EQ(panel.box->SelectedFileName, dir.Path() + QStringLiteral("f2.txt"));
    EXPECT_EQ(panel.notifications, before + 1);
    // Ctrl adds row 0 to the selection: two rows, and the second notification.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      files->ItemRect(0).center());
    EXPECT_EQ(files->SelCount(), 2);
    // Down moves the caret from row 0 to row 1 and chooses f1.txt: the third notification.
    QTest::keyClick(files, Qt::Key_Down);
    EXPECT_EQ(panel.box->SelectedFileName, dir.Path() + QStringLiteral("f1.txt"));
    EXPECT_EQ(panel.notifications, before + 3);
    // Shift with an arrow key reports the click after the selection has grown.
    int selectedWhenNotified = -1;
    // From here the handler records the selection count at the moment it is called, not a count of
    // calls.
    panel.box->OnFileSelect = [&] { selectedWhenNotified = files->SelCount(); };
    // Shift+Down grows the selection before the host is told, so the handler sees the final count.
    QTest::keyClick(files, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedWhenNotified, files->SelCount());
    EXPECT_EQ(panel.box->SelectedFileName, dir.Path() + QStringLiteral("f2.txt"));
    // A click below the last row changes nothing.
    const int selected = files->SelCount();
    // A click 30 pixels below the last row hits no row and keeps the selection and the chosen
    // name.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(10, files->ItemRect(3).bottom() + 30));
    EXPECT_EQ(files->SelCount(), selected);
    EXPECT_EQ(panel.box->SelectedFileName, dir.Path() + QStringLiteral("f2.txt"));
    // Up brings the caret back to f1.txt before the right click.
    QTest::keyClick(files, Qt::Key_Up);
    // A right-button press opens the menu and leaves the selection alone.
    QTimer::singleShot(0, panel.box->PopFileMenu(), &QMenu::close);
    QTest::mousePress(files->viewport(), Qt::RightButton, Qt::NoModifier,
                      files->ItemRect(3).center());
    // Row 3 under the right button stays unselected, and the chosen file stays f1.txt.
    EXPECT_FALSE(files->Selected(3));
    EXPECT_EQ(panel.box->SelectedFileName, dir.Path() + QStringLiteral("f1.txt"));
    // Closes the menu in case the press left it open.
    panel.box->PopFileMenu()->close();
}

// A click in an empty folder clears the chosen name and does not report to the host.
TEST(FileBox, EmptyListClickClearsTheName)
{
    TestDir dir;
    Panel panel;
    panel.box->SetDirectory(dir.Path());
    panel.box->SelectedFileName = QStringLiteral("x");
    const int before = panel.notifications;
    panel.box->lbFilesClick();
    EXPECT_EQ(panel.box->SelectedFileName, QString());
    EXPECT_EQ(panel.notifications, before);
}

// ---- drawing ----------------------------------------------------------------------------

namespace {

// Counts the pixels of `area` that match `colour` in red, green and blue; alpha is ignored and
// both edges count.
int CountColour(const QImage& image, const QRect& area, QRgb colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

} // namespace

// In Biglist the second line is grey on a plain row and white on a selected one.
TEST(FileBoxDrawing, BiglistSecondLineGreyOrWhite)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("bild.txt"), 2048, At(5));
    Panel panel;
    panel.box->SetViewType(QStringLiteral("Biglist"));
    panel.box->SetDirectory(dir.Path());
    const QRect rect(0, 0, 300, panel.box->Metrics().BigRowHeight);
    const TFileBoxMetrics& m = panel.box->Metrics();
    // The second line starts two pixels below the first line's font height. For example, a
    // TopInset of 4 and a font 16 pixels high put it at 22.
    const int lineTop = m.TopInset + QFontMetrics(panel.box->Files()->font()).height() + 2;
    // Starts at BigNameInset, 45 with the modern metrics, and runs 200 pixels wide to the row's
    // bottom.
    const QRect secondLine(m.BigNameInset, lineTop, 200, rect.height() - lineTop);
    // Text pixels of the second line: grey at most as dark as 128, never black; on a selected
    // row white.
    const auto darkest = [&](const QImage& image) {
        int d = 255;
        for (int y = secondLine.top(); y <= secondLine.bottom(); ++y)
            for (int x = secondLine.left(); x <= secondLine.right(); ++x)
                d = std::min(d, qGray(image.pixel(x, y)));
        return d;
    };
    const QImage plain = DrawRow(*panel.box, 0, rect, false);
    // Between 120 and 136: the darkest ink is about mid-grey. The band allows for smoothed edges
    // and rules out black.
    EXPECT_GE(darkest(plain), 120);
    EXPECT_LE(darkest(plain), 136);
    const QImage selected = DrawRow(*panel.box, 0, rect, true);
    // On a selected row the second line must have white pixels and no mid-grey ones.
    EXPECT_GT(CountColour(selected, secondLine, qRgb(255, 255, 255)), 0);
    EXPECT_EQ(CountColour(selected, secondLine, qRgb(128, 128, 128)), 0);
}

// A name longer than the row is cut to fit, ending in dots.
TEST(FileBoxDrawing, LongNamesAreCutToTheRow)
{
    auto [dir, panel] = ListedPanel(
        {QStringLiteral("ein_sehr_langer_dateiname_der_nicht_passt_und_weiter_geht.txt")}, "List",
        false);
    const QRect rect(0, 0, 160, 24);
    const QImage image = DrawRow(*panel.box, 0, rect, false);
    // The fitted name ends before the row's width less 20 pixels, measured from its inset.
    const int limit = panel.box->Metrics().NameInset + rect.width() - 20;
    int rightmost = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (x > 20 && qGray(image.pixel(x, y)) < 128)
                rightmost = x;
    EXPECT_GT(rightmost, panel.box->Metrics().NameInset);
    EXPECT_LT(rightmost, limit);
    // Fitted to the same width the drawing uses, the name ends in "...".
    const QString fitted = FitTextToWidth(rect.width() - 20, QFontMetrics(panel.box->Files()->font()),
                                          panel.box->FileInfoAt(0)->Name);
    EXPECT_TRUE(fitted.endsWith(QStringLiteral("...")));
}

// In List and Biglist alike, neither line of a too-long name runs into the space to the right of
// its column.
TEST(FileBoxDrawing, LongNamesStayInsideTheirColumnInEveryTextView)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("Ein sehr langer Dateiname, der nicht in die Spalte passt.txt"),
                4096, At(7));
    Panel panel;
    panel.box->SetDirectory(dir.Path());
    const QFontMetrics metrics(panel.box->Files()->font());
    for (const char* view : {"List", "Biglist"}) {
        SCOPED_TRACE(view);
        panel.box->SetViewType(QString::fromLatin1(view));
        const bool big = std::string(view) == "Biglist";
        const int x = big ? panel.box->Metrics().BigNameInset : panel.box->Metrics().NameInset;
        // A column of a multi-column list, with the next column's space to its right.
        const QRect row(0, 0, 200, panel.box->Files()->ItemHeight());
        QImage image(row.width() + 60, row.height(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(panel.box->Files()->font());
        // A white brush and a black pen, as a list's painter could bring, so the row's own colours
        // must be the ones that show.
        painter.setBrush(Qt::white);
        painter.setPen(Qt::black);
        panel.box->lbFilesDrawItem(0, row, false, painter);
        painter.end();
        // Nothing of either line reaches into the next column.
        int rightmost = -1;
        for (int px = 0; px < image.width(); ++px)
            for (int py = 0; py < image.height(); ++py)
                if (qGray(image.pixel(px, py)) < 200)
                    rightmost = std::max(rightmost, px);
        // The text must reach beyond x + 100, so a row with nothing drawn cannot pass.
        EXPECT_GT(rightmost, x + 100);
        EXPECT_LT(rightmost, row.right());
        // The shown name ends in dots, and it is the longest that fits.
        const QString shown = FitTextToWidth(row.width() - x - 2, metrics,
                                             panel.box->FileInfoAt(0)->Name);
        EXPECT_TRUE(shown.endsWith(QStringLiteral("..."))) << shown.toStdString();
        // At most 28 pixels short of that width, so no more is cut than needed.
        EXPECT_GT(metrics.horizontalAdvance(shown), row.width() - x - 30);
    }
}

// The Imagelist cell: a grey frame 96 pixels tall, white inside, and thumbnails scaled and centred
// within it.
TEST(FileBoxDrawing, ImagelistCellFrameAndThumbnail)
{
    auto [dir, panel] = ListedPanel({QStringLiteral("kein_bild.txt")}, "Imagelist", false);
    const int rowHeight = panel.box->Files()->ItemHeight();
    const QRect rect(0, 0, 120, rowHeight);
    const QImage image = DrawRow(*panel.box, 0, rect, false);
    // The frame's top is TopInset below the row's top; every y below is measured from it.
    const int p = panel.box->Metrics().TopInset;
    // Grey outline from (2, p) to (118 - 1, p + 96 - 1), white inside.
    EXPECT_EQ(image.pixel(2, p + 10) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(image.pixel(117, p + 10) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(image.pixel(50, p) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(image.pixel(50, p + 95) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(image.pixel(5, p + 5) & 0xFFFFFF, 0xFFFFFFu);
    // No thumbnail: the large icon sits centred in the frame.
    EXPECT_GT(96 * 96 - CountColour(image, QRect(60 - 16, p + 48 - 16, 32, 32), qRgb(255, 255, 255)), 0);

    struct Case
    {
        QSize thumb;
        QSize drawn;
    };
    // A 40 × 30 thumbnail is drawn at 38 × 28, one pixel off each side. A 128 × 64 one is scaled
    // to 96 × 48 to fit the frame and then drawn at 94 × 46.
    for (const Case& c : {Case{{40, 30}, {38, 28}}, Case{{128, 64}, {94, 46}}}) {
        QImage thumb(c.thumb, QImage::Format_RGB32);
        thumb.fill(Qt::red);
        QImage canvasImage(rect.size(), QImage::Format_RGB32);
        canvasImage.fill(Qt::white);
        QPainter painter(&canvasImage);
        // The thumbnail is drawn alone on a white canvas, with the frame's top and the row's left
        // as the origin.
        panel.box->DrawThumbnail(rect, painter, thumb, rect.top() + p, rect.left());
        painter.end();
        QRect red;
        for (int y = 0; y < canvasImage.height(); ++y)
            for (int x = 0; x < canvasImage.width(); ++x)
                if (qRed(canvasImage.pixel(x, y)) > 200 && qGreen(canvasImage.pixel(x, y)) < 60)
                    red |= QRect(x, y, 1, 1);
        EXPECT_EQ(red.size(), c.drawn);
        // Centred across the cell.
        EXPECT_LE(std::abs((red.left() - rect.left()) - (rect.right() - red.right())), 2);
        // ... and inside the 96-pixel frame, centred down it too.
        EXPECT_LE(std::abs((red.top() - p) - ((p + 95) - red.bottom())), 2);
    }
}

// On a dense screen the cell's frame is as wide on every side: a whole number of device
// pixels. A pen of one logical pixel is 1.5 device pixels at a ratio of 1.5, and came out one
// pixel wide on the left and two on top.
TEST(FileBoxDrawing, ImagelistCellFrameEquallyWideOnEverySide)
{
    // The frame drawn at device pixel ratios of 1, 1.5 and 2 must be equally wide on all four
    // sides.
    auto [dir, panel] = ListedPanel({QStringLiteral("kein_bild.txt")}, "Imagelist", false);
    const QRect rect(0, 0, 120, panel.box->Files()->ItemHeight());
    const int p = panel.box->Metrics().TopInset;
    struct Case
    {
        qreal ratio;
        int width;  // device pixels
    };
    // At 1.5 the frame is one device pixel wide, at 2 it is two.
    for (const Case c : {Case{1.0, 1}, Case{1.5, 1}, Case{2.0, 2}}) {
        SCOPED_TRACE(c.ratio);
        const QImage image = DrawRow(*panel.box, 0, rect, false, c.ratio);
        const auto grey = [&image](int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) == 0x808080u; };
        // The run of frame pixels met first from `from` going by (dx, dy).
        const auto run = [&](QPoint from, int dx, int dy) {
            QPoint at = from;
            while (image.rect().contains(at) && !grey(at.x(), at.y()))
                at += QPoint(dx, dy);
            int length = 0;
            while (image.rect().contains(at) && grey(at.x(), at.y())) {
                ++length;
                at += QPoint(dx, dy);
            }
            return length;
        };
        // From the frame's inside outwards, through the middle of each side.
        const QPoint centre(int(60 * c.ratio), int((p + 30) * c.ratio));
        EXPECT_EQ(run(centre, -1, 0), c.width) << "left";
        EXPECT_EQ(run(centre, 1, 0), c.width) << "right";
        EXPECT_EQ(run(centre, 0, -1), c.width) << "top";
        // The bottom side is reached from a point near the frame's bottom, still inside it, going
        // down.
        EXPECT_EQ(run({centre.x(), int((p + 90) * c.ratio)}, 0, 1), c.width) << "bottom";
    }
}

// ---- settings ---------------------------------------------------------------------------

TEST(FileBoxSettings, DefaultsRoundTripAndPerComputer)
{
    // The panel's name is part of its settings section, so it is set before any load.
    Panel panel;
    panel.box->setObjectName(QStringLiteral("FrFileLB"));
    TIniFile ini(panel.settings.Path() + QStringLiteral("s.INI"));
    // Loading from an empty file gives the defaults: Details, sorted by name downwards, images of
    // 96.
    panel.box->LoadSettings(&ini);
    EXPECT_EQ(panel.box->ViewType(), QStringLiteral("Details"));
    EXPECT_EQ(panel.box->SortType, QStringLiteral("Datei"));
    EXPECT_TRUE(panel.box->DownSort);
    EXPECT_EQ(panel.box->ImageSize(), 96);

    const QString section = GetFrameKey(panel.box);
    // The section is the computer's name followed by the panel's name, so each computer keeps its
    // own settings in one shared file.
    EXPECT_EQ(section, GetComputerNameText() + QStringLiteral("FrFileLB"));
    ini.WriteString(section, QStringLiteral("FileBoxSortType"), QStringLiteral("Größe"));
    ini.WriteString(section, QStringLiteral("FileBoxDownSort"), QStringLiteral("0"));
    // 100 is not an allowed image size, so loading keeps 96.
    ini.WriteString(section, QStringLiteral("FileBoxImageSize"), QStringLiteral("100"));
    ini.WriteString(section, QStringLiteral("FileBoxViewType"), QStringLiteral("Biglist"));
    // A section for another computer must not be read by this one.
    ini.WriteString(QStringLiteral("AndererRechnerFrFileLB"), QStringLiteral("FileBoxViewType"),
                    QStringLiteral("Imagelist"));
    panel.box->LoadSettings(&ini);
    EXPECT_EQ(panel.box->SortType, QStringLiteral("Größe"));
    EXPECT_FALSE(panel.box->DownSort);
    EXPECT_EQ(panel.box->ImageSize(), 96);
    EXPECT_EQ(panel.box->ViewType(), QStringLiteral("Biglist"));

    ini.WriteString(section, QStringLiteral("FileBoxImageSize"), QStringLiteral("64"));
    // With Imagelist as the view, a valid size of 64 is taken and sets the row height to 64 plus
    // ImageRowExtra.
    ini.WriteString(section, QStringLiteral("FileBoxViewType"), QStringLiteral("Imagelist"));
    panel.box->LoadSettings(&ini);
    EXPECT_EQ(panel.box->ImageSize(), 64);
    EXPECT_EQ(panel.box->Files()->ItemHeight(), 64 + panel.box->Metrics().ImageRowExtra);

    // Saved and then read back through a new object on the same file, so the values checked are
    // those on disk.
    panel.box->SaveSettings(&ini);
    TIniFile reread(ini.FileName());
    EXPECT_EQ(reread.ReadString(section, QStringLiteral("FileBoxDownSort"), {}), QStringLiteral("0"));
    EXPECT_EQ(reread.ReadString(section, QStringLiteral("FileBoxViewType"), {}), QStringLiteral("Imagelist"));
    EXPECT_EQ(reread.ReadString(section, QStringLiteral("FileBoxSortType"), {}), QStringLiteral("Größe"));
    EXPECT_EQ(reread.ReadInteger(section, QStringLiteral("FileBoxImageSize"), 0), 64);

    // Without a settings object the panel opens SettingsFileName itself.
    panel.box->SaveSettings(nullptr);
    TIniFile own(SettingsFileName);
    EXPECT_EQ(own.ReadString(section, QStringLiteral("FileBoxViewType"), {}), QStringLiteral("Imagelist"));
}

// Two panels with no name in one host must each get their settings back when the same window is
// built in the same order.
TEST(FileBoxSettings, TwoUnnamedPanelsKeepTheirOwnSettings)
{
    TestDir settings;
    TIniFile ini(settings.Path() + QStringLiteral("s.INI"));
    {
        QWidget host;
        auto* left = new TFrame_FileBox(&host);
        auto* right = new TFrame_FileBox(&host);
        // Both load and save through the same file object; if their sections coincided, the right
        // panel's save would overwrite the left's view.
        left->LoadSettings(&ini);
        right->LoadSettings(&ini);
        left->SetViewType(QStringLiteral("Biglist"));
        right->SetViewType(QStringLiteral("List"));
        left->SaveSettings(&ini);
        right->SaveSettings(&ini);
    }
    // The next run builds the same window.
    QWidget host;
    auto* left = new TFrame_FileBox(&host);
    auto* right = new TFrame_FileBox(&host);
    left->LoadSettings(&ini);
    right->LoadSettings(&ini);
    EXPECT_EQ(left->ViewType(), QStringLiteral("Biglist"));
    EXPECT_EQ(right->ViewType(), QStringLiteral("List"));
}

// ---- thumbnail runs meeting re-reads ----------------------------------------------------

#include "platform/Jpeg.h"

namespace {

// One 200 × 150 picture in a single colour is encoded once and written `count` times as stem0.jpg,
// stem1.jpg, and so on.
void WriteJpegs(TestDir& dir, const QString& stem, int count)
{
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    const QByteArray jpeg = Jpeg::Encode(image);
    for (int i = 0; i < count; ++i) {
        QFile f(dir.Path() + stem + QString::number(i) + QStringLiteral(".jpg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpeg);
    }
}

} // namespace

// Runs `step` on every pass of the event loop until it returns true.
class TOnEachPass
{
public:
    // A timer with interval 0 fires on every pass of the event loop and runs `step` until it
    // returns true. The timer belongs to the object, so destroying the object stops it.
    explicit TOnEachPass(std::function<bool()> step)
    {
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this, step = std::move(step)] {
            // Stopped from inside its own timeout, so `step` is not called again after it has done
            // its work.
            if (step())
                FTimer.stop();
        });
        FTimer.start();
    }

private:
    QTimer FTimer;
};

// The thumbnail run starts once the event loop runs and is over when Busy clears.
bool WaitForThumbnails(TFrame_FileBox* box, int timeoutMs = 60000)
{
    // qWaitFor handles events while it waits, so the run moves on. It is over when no picture
    // cache exists or the cache is no longer busy.
    return QTest::qWaitFor([box] { return !box->PicDB() || !box->PicDB()->Busy; }, timeoutMs);
}

// A new folder opened while thumbnails are still being made must get its own thumbnails and leave
// no request or error behind.
TEST(FileBoxThumbnails, ReReadDuringARunStartsOverForTheNewRows)
{
    TestDir first, second;
    WriteJpegs(first, QStringLiteral("eins"), 6);
    WriteJpegs(second, QStringLiteral("zwei"), 4);
    Panel panel;
    panel.box->SetViewType(QStringLiteral("Imagelist"));
    // Once the run has made its first thumbnail, a handler opens another folder.
    bool switched = false;
    // Waits until the six files are listed and the first has a thumbnail, then records whether the
    // run was still busy with the last one missing, and opens the second folder.
    TOnEachPass reread([&] {
        if (panel.box->Files()->Count() != 6 || panel.box->FileInfoAt(0)->Thumbnail.isNull())
            return false;
        switched = panel.box->PicDB()->Busy && panel.box->FileInfoAt(5)->Thumbnail.isNull();
        panel.box->SetDirectory(second.Path());
        return true;
    });
    // The folder is set after the handler is in place; the run starts only once the wait below
    // handles events.
    panel.box->SetDirectory(first.Path());
    ASSERT_TRUE(WaitForThumbnails(panel.box));
    EXPECT_TRUE(switched) << "the folder changed while the run went on";
    EXPECT_EQ(panel.box->Directory(), second.Path());
    ASSERT_EQ(panel.box->Files()->Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(panel.box->FileInfoAt(i)->Thumbnail.isNull()) << i;
    // Afterwards the cache is idle and holds no pending cancel request.
    EXPECT_FALSE(panel.box->PicDB()->Busy);
    EXPECT_FALSE(panel.box->PicDB()->CancelRequest);
    // Nothing was reported through the error display.
    EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join(QLatin1Char('\n')).toStdString();
}

// Deleting the panel while the run goes on, or before it begins, must free the cache for another
// user.
TEST(FileBoxThumbnails, PanelDestroyedDuringARun)
{
    TestDir dir;
    WriteJpegs(dir, QStringLiteral("bild"), 5);
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "during the run" : "before the run began");
        TestDir settings;
        // Each pass has its own settings folder, so the cache file below is fresh.
        SettingsDir = settings.Path();
        auto* host = new QWidget;
        auto* box = new TFrame_FileBox(host);
        box->SetViewType(QStringLiteral("Imagelist"));
        // Becomes null once the box is deleted along with its host.
        QPointer<TFrame_FileBox> watch(box);
        std::unique_ptr<TOnEachPass> closer;
        if (started) {
            // Deletes the host, and with it the box, as soon as the first thumbnail exists.
            closer = std::make_unique<TOnEachPass>([&] {
                if (box->FileInfoAt(0) && !box->FileInfoAt(0)->Thumbnail.isNull()) {
                    delete host;
                    return true;
                }
                return false;
            });
        }
        box->SetDirectory(dir.Path());
        // Without the handler, the host is deleted at once, before the event loop has run.
        if (!started)
            delete host;
        // The wait also handles events, so any work the deletion left queued is done before the
        // cache is opened.
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 60000));
        // The cache was released cleanly: a new one can hold the data file soon after.
        TPicDBObj cache(settings.Path() + QStringLiteral("PictureCache"), 128, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return cache.OpenData(); }, 10000));
        if (started) {
            // Where the run had started, the first thumbnail must be found in the index read back
            // from disk.
            cache.LoadIndex();
            EXPECT_TRUE(cache.FindPicture(dir.Path() + QStringLiteral("bild0.jpg"), nullptr))
                << "the first thumbnail was saved in the index";
        }
    }
}

// A host that sets the folder before showing its window gets the window first and the thumbnails
// after.
TEST(FileBoxThumbnails, AHostThatSetsTheFolderBeforeShowingSeesItsWindowFirst)
{
    TestDir dir;
    WriteJpegs(dir, QStringLiteral("foto"), 12);
    TestDir settings;
    SettingsDir = settings.Path();
    // As the embedding example in the README does it: everything set, then shown.
    QWidget window;
    window.resize(420, 320);
    auto* box = new TFrame_FileBox(&window);
    box->setGeometry(0, 0, 420, 320);
    box->SetViewType(QStringLiteral("Imagelist"));
    int notified = 0;
    box->OnFileSelect = [&] { ++notified; };
    // Called before the window is shown: the rows and the notification come at once, while the
    // thumbnails do not exist yet.
    box->SetDirectory(dir.Path());
    // The rows are there and the host was told; the thumbnails are still to come.
    ASSERT_EQ(box->Files()->Count(), 12);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(box->PicDB()->Busy);
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(box->FileInfoAt(i)->Thumbnail.isNull()) << i;

    // The list's first paint comes while thumbnails are still being made.
    struct TFirstPaint : QObject
    {
        TFrame_FileBox* Box;
        int Made = -1;
        explicit TFirstPaint(TFrame_FileBox* box) : Box(box) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && Made < 0) {
                Made = 0;
                for (int i = 0; i < Box->Files()->Count(); ++i)
                    Made += !Box->FileInfoAt(i)->Thumbnail.isNull();
            }
            // Returns false so the paint still happens.
            return false;
        }
    } firstPaint(box);
    box->Files()->viewport()->installEventFilter(&firstPaint);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitForThumbnails(box));
    box->Files()->viewport()->removeEventFilter(&firstPaint);
    EXPECT_GE(firstPaint.Made, 0) << "the list was painted";
    // Fewer than twelve at the first paint: the window was painted before the run ended.
    EXPECT_LT(firstPaint.Made, 12) << "before the run had made every thumbnail";
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE(box->FileInfoAt(i)->Thumbnail.isNull()) << i;
    // The run's thumbnails did not notify the host again.
    EXPECT_EQ(notified, 1);
}

// Damage found in the cache during a paint is reported once, after the paint rather than from
// inside it.
TEST(FileBoxThumbnails, DamageMetWhilePaintingIsReportedOnceAfterThePaint)
{
    TestDir dir;
    WriteJpegs(dir, QStringLiteral("bild"), 3);
    Panel panel;
    panel.box->SetViewType(QStringLiteral("Imagelist"));
    panel.box->SetDirectory(dir.Path());
    ASSERT_TRUE(WaitForThumbnails(panel.box));
    QApplication::processEvents();
    // Every stored block is cut off; the rows no longer hold their thumbnails.
    ASSERT_TRUE(QFile(panel.box->PicDB()->DataFileName).resize(8));
    for (int i = 0; i < 3; ++i)
        panel.box->FileInfoAt(i)->Thumbnail = QImage();
    RecordedErrors().clear();

    // grab paints the viewport now, so every cell meets the damage during this call.
    panel.box->Files()->viewport()->grab();  // each cell meets the damage
    EXPECT_TRUE(RecordedErrors().isEmpty()) << "nothing is shown from inside the paint";
    EXPECT_TRUE(QTest::qWaitFor([] { return !RecordedErrors().isEmpty(); }, 5000));
    // A further 50 ms lets any second report arrive before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(RecordedErrors().size(), 1) << RecordedErrors().join(u'\n').toStdString();
    RecordedErrors().clear();
}

// A bad index line is reported only after the run has ended and the index has been written without
// it.
TEST(FileBoxThumbnails, ADamagedIndexIsReportedAfterTheRunHasWrittenItClean)
{
    TestDir dir;
    WriteJpegs(dir, QStringLiteral("bild"), 3);
    Panel panel;
    const QString indexFile = panel.settings.Path() + QStringLiteral("PictureCache.index");
    {
        QFile index(indexFile);
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // One line the index cannot parse, with no fields.
        index.write("kaputte Zeile ohne Felder\r\n");
    }
    struct TShown
    {
        QString Message;
        bool Busy;
        bool IndexClean;
    };
    std::vector<TShown> shown;
    // Recorded at the moment each message is shown: whether the run was busy and whether the file
    // no longer held the bad line.
    const TErrorDisplay previous = SetErrorDisplay([&](const QString& message) {
        QFile index(indexFile);
        index.open(QIODevice::ReadOnly);
        shown.push_back({message, panel.box->PicDB() && panel.box->PicDB()->Busy,
                         !index.readAll().contains("kaputte")});
    });
    panel.box->SetViewType(QStringLiteral("Imagelist"));
    panel.box->SetDirectory(dir.Path());
    // First the run must end, then a message must arrive.
    const bool done = WaitForThumbnails(panel.box)
                      && QTest::qWaitFor([&] { return !shown.empty(); }, 5000);
    QTest::qWait(50);
    // The previous display is restored before any ASSERT can leave the test, since the recorder
    // refers to locals of this test.
    SetErrorDisplay(previous);
    ASSERT_TRUE(done);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].Message.contains(QStringLiteral("Zeile 1"))) << shown[0].Message.toStdString();
    EXPECT_FALSE(shown[0].Busy) << "the run was over when the user read the message";
    EXPECT_TRUE(shown[0].IndexClean) << "and the index was already written without the line";
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(panel.box->FileInfoAt(i)->Thumbnail.isNull()) << i;
}

// Hiding the panel stops the run and lets go of the data file; showing it again resumes the run to
// the end.
TEST(FileBoxThumbnails, HidingStopsTheRunAndShowingGoesOn)
{
    TestDir dir;
    WriteJpegs(dir, QStringLiteral("bild"), 30);
    Panel panel;
    panel.box->SetViewType(QStringLiteral("Imagelist"));
    panel.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.host));
    const auto made = [&] {
        int n = 0;
        for (int i = 0; i < panel.box->Files()->Count(); ++i)
            n += !panel.box->FileInfoAt(i)->Thumbnail.isNull();
        return n;
    };
    // Hidden once the run has begun: it stops.
    TOnEachPass hider([&] {
        if (made() == 0)
            return false;
        panel.host.hide();
        return true;
    });
    panel.box->SetDirectory(dir.Path());
    // Busy clears when hiding stops the run, so this wait ends early, with some but not all 30
    // made.
    ASSERT_TRUE(WaitForThumbnails(panel.box));
    const int madeWhenHidden = made();
    EXPECT_GT(madeWhenHidden, 0);
    EXPECT_LT(madeWhenHidden, 30);
    // 100 ms more, during which no thumbnail may be made.
    QTest::qWait(100);
    EXPECT_EQ(made(), madeWhenHidden) << "nothing is made while hidden";
    EXPECT_FALSE(panel.box->PicDB()->DataOpen()) << "the data file was let go";
    // Shown again, the run goes on and finishes.
    panel.host.show();
    // Shown again, the run goes on until all 30 exist.
    EXPECT_TRUE(QTest::qWaitFor([&] { return made() == 30; }, 60000));
    EXPECT_TRUE(WaitForThumbnails(panel.box));
}

// ---- a host program ended during a run --------------------------------------------------

// The child side of the test below: the README's host, closed while its thumbnails are made.
TEST(FileBoxChild, HostClosedDuringARun)
{
    // The parent test passes the folder, the settings folder and the count in the environment.
    const QString folder = qEnvironmentVariable("FILEFRAMES_CHILD_PICTURES");
    const QString settings = qEnvironmentVariable("FILEFRAMES_CHILD_SETTINGS");
    // Without them this test is skipped, so an ordinary run of all tests does not open this
    // window.
    if (folder.isEmpty() || settings.isEmpty())
        GTEST_SKIP() << "only run as the child of AProgramClosedDuringARunEndsAtOnce";
    SettingsDir = settings;
    // Settings and the picture cache go into the parent's temporary folder, which the parent
    // inspects afterwards.
    SettingsFileName = settings + QStringLiteral("host.INI");
    const int closeAfter = qEnvironmentVariableIntValue("FILEFRAMES_CHILD_CLOSE_AFTER");
    QWidget window;
    auto* files = new TFrame_FileBox(&window);
    files->setObjectName(QStringLiteral("FrFiles"));
    (new QVBoxLayout(&window))->addWidget(files);
    files->SetMask(QStringLiteral("*.jpg;*.jpeg;*.bmp"));
    files->SetViewType(QStringLiteral("Imagelist"));
    files->SetDirectory(folder);
    window.resize(640, 480);
    window.show();
    // Closed once `closeAfter` thumbnails are there, as the user would.
    TOnEachPass closer([&] {
        int made = 0;
        for (int i = 0; i < files->Files()->Count(); ++i)
            made += !files->FileInfoAt(i)->Thumbnail.isNull();
        if (made < closeAfter)
            return false;
        window.close();
        // Prints the count and flushes at once, so the parent sees "closed" while the child is
        // still running.
        std::printf("closed %d\n", made);
        std::fflush(stdout);
        return true;
    });
    // Returns once the last window is closed, which is Qt's default for a widget application; then
    // the process ends.
    QApplication::exec();
}

// A program closed during a run must end soon after and leave in the index what it made.
TEST(FileBoxThumbnails, AProgramClosedDuringARunEndsAtOnce)
{
    TestDir dir;
    // 200 pictures, so a complete run takes far longer than the time allowed after the close.
    WriteJpegs(dir, QStringLiteral("foto"), 200);
    for (const int closeAfter : {0, 1, 150}) {
        SCOPED_TRACE(closeAfter);
        TestDir settings;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FILEFRAMES_CHILD_PICTURES"), dir.Path());
        env.insert(QStringLiteral("FILEFRAMES_CHILD_SETTINGS"), settings.Path());
        env.insert(QStringLiteral("FILEFRAMES_CHILD_CLOSE_AFTER"), QString::number(closeAfter));
        child.setProcessEnvironment(env);
        // Starts this same test binary filtered to the child test, with the environment set above.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FileBoxChild.HostClosedDuringARun")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        // Reads the child's output until "closed" appears or the child has ended.
        while (!out.contains("closed") && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
        }
        // Timed from the moment the close was seen to the end of the process.
        QElapsedTimer ending;
        ending.start();
        ASSERT_TRUE(child.waitForFinished(30000));
        const qint64 ms = ending.elapsed();
        out += child.readAllStandardOutput();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        std::printf("closed after %d thumbnails: the program ended %lld ms later\n", closeAfter,
                    static_cast<long long>(ms));
        // The whole run would take far longer than what is left after the close.
        EXPECT_LT(ms, 5000);
        // What was made is in the index, and the data file is free.
        TPicDBObj cache(settings.Path() + QStringLiteral("PictureCache"), 128, true);
        // A new cache on the same files can open the data file, so the child released it.
        EXPECT_TRUE(cache.OpenData());
        cache.LoadIndex();
        int stored = 0;
        // Counts the index entries that carry a stored picture.
        for (const TPicEntry& entry : cache.Entries)
            stored += entry.Info != nullptr;
        EXPECT_GE(stored, closeAfter);
        // At least as many as had been made at the close, and fewer than all 200.
        EXPECT_LT(stored, 200) << "the run stopped with the window";
    }
}

// ---- folders as a user types them -------------------------------------------------------

namespace {

// Runs a test from `folder` with HOME at `home`, and puts both back afterwards.
struct TWorkingFolder
{
    // Both are read in the member initialisers, before the constructor body changes them.
    QString OldCurrent = QDir::currentPath();
    QByteArray OldHome = qgetenv("HOME");
    TWorkingFolder(const QString& folder, const QString& home)
    {
        EXPECT_TRUE(QDir::setCurrent(folder));
        // "~" in a typed folder is resolved through HOME, so it is pointed at the test's own home.
        qputenv("HOME", QFile::encodeName(home));
    }
    // Puts the working folder and HOME back, so later tests see the folder they started in.
    ~TWorkingFolder()
    {
        QDir::setCurrent(OldCurrent);
        qputenv("HOME", OldHome);
    }
};

} // namespace

// A folder typed relative to the working folder, or to "~", becomes a full path without "." or
// ".." steps. What cannot be found is ignored.
TEST(FileBox, TypedFoldersBecomeFullPaths)
{
    TestDir work, home;
    work.AddFile(QStringLiteral("a/eins.txt"));
    work.AddFile(QStringLiteral("b/zwei.txt"));
    home.AddFile(QStringLiteral("Bilder/drei.txt"));
    // Both without the trailing '/', as the expected paths are built.
    const QString base = work.Path().chopped(1);
    const QString homeDir = home.Path().chopped(1);
    const QString parentOfBase = QFileInfo(base).absolutePath();
    // From here the working folder is base and HOME is the test home, until the end of the test.
    TWorkingFolder from(base, homeDir);

    struct Case
    {
        const char* typed;
        QString expected;  // empty: ignored, the folder before stays
    };
    const Case cases[] = {
        {"a", base + "/a"},
        {"./b", base + "/b"},
        {"a/../b/", base + "/b"},
        {"a//", base + "/a"},
        {".", base},
        {"..", parentOfBase},
        {"~", homeDir},
        {"~/", homeDir},
        {"~/Bilder", homeDir + "/Bilder"},
        {"~/Bilder/../Bilder", homeDir + "/Bilder"},
        {"", {}},
        {"nichtda", {}},
        {"~/nichtda", {}},
        {"~nobody", {}},  // another user's home is not guessed at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Panel panel;
        // An absolute path is kept as given, ".." and all. It is what an ignored typed folder
        // leaves in place.
        panel.box->SetDirectory(homeDir + "/Bilder/..");  // absolute: kept as given
        ASSERT_EQ(panel.box->Directory(), homeDir + "/Bilder/..");
        panel.box->SetDirectory(QString::fromUtf8(c.typed));
        // An empty expectation means the typed text was ignored and the folder before stays.
        const QString expected = c.expected.isEmpty() ? homeDir + "/Bilder/.." : c.expected;
        EXPECT_EQ(panel.box->Directory(), expected);
        // Every listed file's full name starts with that folder and a '/'.
        for (int i = 0; i < panel.box->Files()->Count(); ++i)
            EXPECT_TRUE(panel.box->GetFullFileName(i).startsWith(expected + "/"))
                << panel.box->GetFullFileName(i).toStdString();
    }

    // The same folder typed twice is one text: no second re-read.
    Panel panel;
    // "a" and "./a" become the same full path, so the second call reads nothing and the count
    // stays at 1.
    panel.box->SetDirectory(QStringLiteral("a"));
    panel.box->SetDirectory(QStringLiteral("./a"));
    EXPECT_EQ(panel.notifications, 1);
    EXPECT_EQ(panel.box->GetFullFileName(0), base + "/a/eins.txt");
}

// Thumbnails of a folder given as a relative path are stored under full paths.
TEST(FileBoxThumbnails, RelativeFolderStoresFullPathKeys)
{
    TestDir work;
    work.AddDir(QStringLiteral("a"));
    WriteJpegs(work, QStringLiteral("a/bild"), 2);
    TWorkingFolder from(work.Path(), QDir::homePath());

    Panel panel;
    panel.box->SetViewType(QStringLiteral("Imagelist"));
    panel.box->SetDirectory(QStringLiteral("a"));
    ASSERT_EQ(panel.box->Files()->Count(), 2);
    ASSERT_NE(panel.box->PicDB(), nullptr);
    const QString full = work.Path() + QStringLiteral("a/bild0.jpg");
    // Waits until the cache holds the first picture under its full path.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.box->PicDB()->FindPicture(full, nullptr); }));
    // The relative form finds nothing.
    EXPECT_FALSE(panel.box->PicDB()->FindPicture(QStringLiteral("a/bild0.jpg"), nullptr));
}

// ---- every selection change reaches the host ------------------------------------------

TEST(FileBoxSelection, EveryKeyThatSelectsNotifiesOnce)
{
    // Forty rows, on screen, with the focus in the list so the keys reach it.
    auto [dir, panel] = ListedPanel(Numbered(QStringLiteral("f%1.txt"), 40, 2), "List", true);
    TListBox* files = panel.box->Files();
    files->setFocus();
    struct Case
    {
        const char* what;
        int startRow;       // caret before the key, nothing selected
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Example for Shift+End from row 5: rows 5 to 39 are selected, 35 rows.
        int selected;       // rows selected afterwards; -1: from the start row to the caret
        // -2 is for Shift+PageDown, which moves by a page whose length depends on the list's
        // height.
        int caret;          // afterwards; -1: the last row, -2: further down than one row
        int notifications;
    };
    const Case cases[] = {
        {"Ctrl+A", 5, Qt::Key_A, Qt::ControlModifier, 40, 5, 1},
        {"Space", 5, Qt::Key_Space, Qt::NoModifier, 1, 5, 1},
        {"Ctrl+Space", 5, Qt::Key_Space, Qt::ControlModifier, 1, 5, 1},
        {"Shift+End", 5, Qt::Key_End, Qt::ShiftModifier, 35, -1, 1},
        {"Shift+Home", 5, Qt::Key_Home, Qt::ShiftModifier, 6, 0, 1},
        {"Shift+PageDown", 5, Qt::Key_PageDown, Qt::ShiftModifier, -1, -2, 1},
        {"Shift+Down", 5, Qt::Key_Down, Qt::ShiftModifier, 2, 6, 1},
        {"End", 5, Qt::Key_End, Qt::NoModifier, 1, -1, 1},
        // Keys that change nothing say nothing.
        {"Shift+End on the last row", 39, Qt::Key_End, Qt::ShiftModifier, 0, -1, 0},
        {"Up on the first row", 0, Qt::Key_Up, Qt::NoModifier, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files->clearSelection();
        // Each case starts from no selection, with the caret on its start row.
        files->SetItemIndex(c.startRow);
        int notified = 0;
        int selectedWhenNotified = -1;
        panel.box->SelectedFileName.clear();
        // Records each call and the selection count at that moment, so a report made before the
        // selection is complete is seen.
        panel.box->OnFileSelect = [&] {
            ++notified;
            selectedWhenNotified = files->SelCount();
        };
        QTest::keyClick(files, c.key, c.modifiers);
        const int caret = files->ItemIndex();
        if (c.caret == -2)
            EXPECT_GT(caret, c.startRow + 1);
        else
            EXPECT_EQ(caret, c.caret == -1 ? 39 : c.caret);
        // With -1 the count is from the start row to the caret. Example: from 5 to 17 gives 13.
        EXPECT_EQ(files->SelCount(), c.selected == -1 ? caret - c.startRow + 1 : c.selected);
        EXPECT_EQ(notified, c.notifications);
        if (c.notifications > 0) {
            // The host is told after the selection is complete, and the chosen name is the caret
            // row's full path.
            EXPECT_EQ(selectedWhenNotified, files->SelCount());
            EXPECT_EQ(panel.box->SelectedFileName.toStdString(),
                      panel.box->GetFullFileName(caret).toStdString());
        }
    }
    // Nor does Ctrl+A with everything already selected.
    QTest::keyClick(files, Qt::Key_A, Qt::ControlModifier);
    int notified = 0;
    panel.box->OnFileSelect = [&] { ++notified; };
    QTest::keyClick(files, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(notified, 0);
}

// Each mouse action reports at most once; the middle button does nothing.
TEST(FileBoxSelection, MouseActionsNotifyOnceAndMiddleButtonDoesNotSelect)
{
    auto [dir, panel] = ListedPanel(Numbered(QStringLiteral("f%1.txt"), 10), "List", true);
    TListBox* files = panel.box->Files();
    QWidget* viewport = files->viewport();
    int notified = 0;
    int selectedWhenNotified = -1;
    panel.box->OnFileSelect = [&] {
        ++notified;
        selectedWhenNotified = files->SelCount();
    };

    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, files->ItemRect(1).center());
    EXPECT_EQ(notified, 1);
    // Ctrl adds row 3: two rows are selected when the host is told, and the chosen file is row
    // 3's.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, files->ItemRect(3).center());
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(selectedWhenNotified, 2);
    EXPECT_EQ(panel.box->SelectedFileName.toStdString(),
              panel.box->GetFullFileName(3).toStdString());

    // A middle-button click leaves selection, caret and host alone.
    QTest::mouseClick(viewport, Qt::MiddleButton, Qt::NoModifier, files->ItemRect(6).center());
    EXPECT_FALSE(files->Selected(6));
    EXPECT_EQ(files->SelCount(), 2);
    EXPECT_EQ(files->ItemIndex(), 3);
    EXPECT_EQ(notified, 2);

    // Dragging over rows selects them; the host hears of it once, at the end.
    Drag(files, files->ItemRect(4).center(), {5, 6, 7}, 7);
    EXPECT_EQ(files->SelCount(), 4);
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(selectedWhenNotified, 4);

    // A drag that starts below the rows changes nothing, as a click there does.
    Drag(files, QPoint(10, files->ItemRect(9).bottom() + 30), {8, 2, 0}, 0);
    EXPECT_EQ(files->SelCount(), 4);
    EXPECT_TRUE(files->Selected(4));
    EXPECT_FALSE(files->Selected(0));
    EXPECT_EQ(notified, 3);
}

// Selection keys in an empty list select nothing and report nothing.
TEST(FileBoxSelection, CtrlAOnAnEmptyListIsHarmless)
{
    auto [dir, panel] = ListedPanel({}, "Details", true);
    TListBox* files = panel.box->Files();
    files->setFocus();
    int notified = 0;
    panel.box->OnFileSelect = [&] { ++notified; };
    // Ctrl with A, Space and End, then Shift+PageDown: each one would select rows in a list that
    // had them.
    for (Qt::Key key : {Qt::Key_A, Qt::Key_Space, Qt::Key_End})
        QTest::keyClick(files, key, Qt::ControlModifier);
    QTest::keyClick(files, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(files->SelCount(), 0);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(panel.box->SelectedFileName, QString());
}

// ---- the caret row ------------------------------------------------------------------------

namespace {

// Pixels on the outline of `rect` (one pixel inside it) that are not the row's background.
// Only the part of the outline in the image counts: a row scrolled partly out of sight has
// no outline where it is cut.
int OutlineMarks(const QImage& image, const QRect& rect, QRgb background)
{
    // The top and left edges are the rectangle's own first row and column; the right and bottom
    // are taken one pixel in.
    const QRect r = rect.adjusted(0, 0, -1, -1);
    int n = 0;
    // Pixels outside the image are skipped, as for a row partly scrolled out of sight.
    const auto mark = [&](int x, int y) {
        if (image.valid(x, y))
            n += (image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
    };
    // The top and bottom lines across the whole width.
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y : {r.top(), r.bottom()})
            mark(x, y);
    // The two sides without their ends, which the lines above already counted.
    for (int y = r.top() + 1; y < r.bottom(); ++y)
        for (int x : {r.left(), r.right()})
            mark(x, y);
    return n;
}

} // namespace

// In each view, a frame on the caret row shows while the list has the focus, and goes when the
// focus leaves.
TEST(FileBoxDrawing, CaretRowHasAFocusFrameWhileTheListHasTheFocus)
{
    TestDir dir;
    for (int i = 0; i < 6; ++i)
        dir.AddFile(QStringLiteral("f%1.txt").arg(i));
    Panel panel;
    // A second focus target, placed below the list, which is 385 pixels high.
    QLineEdit other(&panel.host);
    other.move(0, 390);
    panel.host.resize(345, 420);
    panel.host.show();
    // The window must be active for the list to hold the focus.
    panel.host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel.host));
    panel.box->SetDirectory(dir.Path());
    TListBox* files = panel.box->Files();
    for (const char* view : {"Details", "List", "Biglist", "Imagelist"}) {
        SCOPED_TRACE(view);
        // Row 2 gets the caret and row 4 the selection, so the frame is checked on a plain row and
        // on a selected one.
        panel.box->SetViewType(QString::fromLatin1(view));
        files->clearSelection();
        files->SetItemIndex(2);
        files->SetSelected(4, true);
        files->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(files->hasFocus());
        // The active colours, which the list paints with while it has the focus.
        const QPalette palette = files->palette();
        const QRgb base = palette.color(QPalette::Active, QPalette::Base).rgb();
        const QRgb highlight = palette.color(QPalette::Active, QPalette::Highlight).rgb();
        QImage image = files->viewport()->grab().toImage();
        // The frame on the caret row; none on the others.
        EXPECT_GT(OutlineMarks(image, files->ItemRect(2), base), files->ItemRect(2).width() / 2);
        EXPECT_LT(OutlineMarks(image, files->ItemRect(1), base), 40);
        // On a selected row it shows against the highlight.
        files->SetItemIndex(4);
        QApplication::processEvents();
        image = files->viewport()->grab().toImage();
        EXPECT_GT(OutlineMarks(image, files->ItemRect(4), highlight), files->ItemRect(4).width() / 2);

        // Without the focus the caret row looks like any other.
        other.setFocus();
        QApplication::processEvents();
        image = files->viewport()->grab().toImage();
        EXPECT_LT(OutlineMarks(image, files->ItemRect(2), base), 40);
        EXPECT_LT(OutlineMarks(image, files->ItemRect(4), highlight), 40);
    }
}
