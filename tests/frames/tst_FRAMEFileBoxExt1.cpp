// The file list with view buttons, column header and picture-size menu.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "frames/FRAMEFileBoxExt1.h"
#include "platform/IniFile.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// A panel in a shown host window, settings and picture cache in a temporary folder.
struct Panel
{
    // Panel settings. Its Path() gives the folder where the settings tests create their INI file.
    TPanelSettings settings;
    QWidget host;
    // Created as a child of host, so Qt's parent ownership deletes it together with the host
    // widget. Tests reach every control through this pointer.
    TFrame_FileBoxExt1* box;
    // Counts OnFileSelect calls. Tests read it before and after an action and compare the two
    // values to prove that the action neither re-read the folder nor switched anything.
    int notifications = 0;
    // The box gets the same size as its host, so the header's first section is worked out from the
    // width given here. The default is 600 by 400.
    explicit Panel(int width = 600, int height = 400) : box(new TFrame_FileBoxExt1(&host))
    {
        box->setObjectName(QStringLiteral("FrFileLB"));
        host.resize(width, height);
        box->resize(width, height);
        box->OnFileSelect = [this] { ++notifications; };
        // Checks the list's item model for consistency on every change while the panel lives.
        // Parenting it to the box deletes it with the box.
        new QAbstractItemModelTester(box->Files()->Items(), box);
    }
    void Show()
    {
        host.show();
        // Header geometry and mouse positions are only reliable once the window is exposed, so the
        // clicking tests call this first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // The point is in header viewport coordinates: the section's viewport position plus half its
    // size, at half the header height. Example: a section at 200 that is 50 wide gives x 225.
    QPoint SectionCentre(int section) const
    {
        QHeaderView* header = box->hcFiles();
        return QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                      header->height() / 2);
    }
    void ClickSection(int section)
    {
        // The click goes to the header's viewport, because SectionCentre gives viewport
        // coordinates.
        QTest::mouseClick(box->hcFiles()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          SectionCentre(section));
    }
};

// Pixels whose colour is clearly red (text antialiasing mixes it with the background).
int RedPixels(const QImage& image, const QRect& area)
{
    // A pixel counts only if its red channel is above 180 and its green and blue are below 120.
    // Pure red (255,0,0) or (200,60,60) counts; a pinkish antialiased edge like (200,150,150) does
    // not.
    int n = 0;
    // Clipping the area to the image keeps pixel() from being called outside the image when a
    // column runs past the row.
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 180 && qGreen(c) < 120 && qBlue(c) < 120;
        }
    return n;
}

// Pixels darker than the white background.
int InkPixels(const QImage& image, const QRect& area)
{
    // Grey below 160 counts as ink. Black text (0) counts and the white background (255) does not.
    int n = 0;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += qGray(image.pixel(x, y)) < 160;
    return n;
}

// Scans columns from left to right and keeps the last x that holds ink. So the result is the
// rightmost inked column, or -1 when the area has no ink at all.
int RightmostInk(const QImage& image, const QRect& area)
{
    int rightmost = -1;
    const QRect r = area & image.rect();
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 160)
                rightmost = x;
    return rightmost;
}

// QDateTime built from a date and a time is local time. A stamp made this way therefore maps back
// to the same local calendar day, which the date tests rely on.
qint64 LocalStamp(const QDate& date, const QTime& time)
{
    return QDateTime(date, time).toSecsSinceEpoch();
}

} // namespace

// ---- construction and layout ------------------------------------------------------------

TEST(FileBoxExt1, ControlsAsBuilt)
{
    Panel panel;
    TFrame_FileBoxExt1* box = panel.box;
    // The panel's own automatic column flag is expected to be on from the start.
    EXPECT_TRUE(box->frUseAutoColumn);
    EXPECT_EQ(box->pnFunc()->height(), 30);
    struct Button
    {
        QToolButton* button;
        const char* name;
        int left, width;
        const char* tip;
    };
    // The four view buttons step by 31 pixels (30 wide plus a 1-pixel gap) from x 3. The size
    // button starts at 126, right against the Bildliste button, is 13 wide and has no tooltip.
    const Button buttons[] = {
        {box->bnDetails(), "bnDetails", 3, 30, "Details zeigen"},
        {box->bnList(), "bnList", 34, 30, "Listenansicht"},
        {box->bnBiglist(), "bnBiglist", 65, 30, "Große Symbole"},
        {box->bnImageList(), "bnImageList", 96, 30, "Bildliste"},
        {box->bnSize(), "bnSize", 126, 13, ""},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.button->objectName(), QString::fromLatin1(b.name));
        EXPECT_EQ(box->findChild<QToolButton*>(QString::fromLatin1(b.name)), b.button);
        EXPECT_EQ(b.button->geometry().left(), b.left);
        EXPECT_EQ(b.button->width(), b.width);
        EXPECT_EQ(b.button->height(), 26);
        EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.tip));
        EXPECT_TRUE(b.button->autoRaise());
        EXPECT_FALSE(b.button->icon().isNull());
    }
    // Details is the starting view. The four view buttons share one exclusive group, so pressing
    // one releases the others.
    EXPECT_TRUE(box->bnDetails()->isChecked());
    EXPECT_TRUE(box->bnDetails()->group()->exclusive());
    EXPECT_EQ(box->bnDetails()->group(), box->bnImageList()->group());
    // The size button stays outside the group and is not checkable. It only opens the picture-size
    // menu and never becomes the pressed view button.
    EXPECT_EQ(box->bnSize()->group(), nullptr);
    EXPECT_FALSE(box->bnSize()->isCheckable());

    QHeaderView* header = box->hcFiles();
    EXPECT_EQ(header->objectName(), QStringLiteral("hcFiles"));
    EXPECT_EQ(header->height(), 30);
    EXPECT_FALSE(header->sectionsMovable());
    ASSERT_EQ(header->count(), 4);
    const char* captions[] = {"Datei", "Typ", "Datum", "Größe"};
    const int widths[] = {120, 50, 165, 110};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(header->model()->headerData(i, Qt::Horizontal).toString(),
                  QString::fromUtf8(captions[i]));
        // Section 0 is skipped here because its width depends on the list's width, which the next
        // test checks.
        if (i > 0) {
            EXPECT_EQ(header->sectionSize(i), widths[i]);
        }
    }
    // From top to bottom: strip, header, list.
    panel.Show();
    EXPECT_EQ(box->pnFunc()->geometry().top(), 0);
    // A QRect's bottom is top + height - 1, so "bottom + 1" means the three parts are stacked with
    // no gap and no overlap.
    EXPECT_EQ(header->geometry().top(), box->pnFunc()->geometry().bottom() + 1);
    EXPECT_EQ(box->Files()->geometry().top(), header->geometry().bottom() + 1);

    QMenu* menu = box->PopPicSize();
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 4);
    const struct
    {
        const char* name;
        const char* caption;
        int tag;
    } sizes[] = {{"N48x48Pixel1", "48 x 48 Pixel", 48},
                 {"N64x64Pixel1", "64 x 64 Pixel", 64},
                 {"N96x96Pixel1", "96 x 96 Pixel", 96},
                 {"N128x128Pixel1", "128 x 128 Pixel", 128}};
    // Each menu item's data holds its picture size in pixels. The menu tests compare this number
    // with ImageSize() to decide which item must be ticked.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]->objectName(), QString::fromLatin1(sizes[i].name));
        EXPECT_EQ(items[i]->text(), QString::fromLatin1(sizes[i].caption));
        EXPECT_EQ(items[i]->data().toInt(), sizes[i].tag);
        EXPECT_TRUE(items[i]->isCheckable());
    }
}

// The view buttons' pictures are drawn anew for a dense screen: at a pixel ratio of 2 a
// picture of 16 pixels enlarged would be blurred, or left at half its size.
TEST(FileBoxExt1, ViewButtonPicturesAtTheDevicesPixels)
{
    Panel panel;
    TFrame_FileBoxExt1* box = panel.box;
    const QColor ink(64, 64, 64);
    const QColor accent(40, 100, 180);
    for (QToolButton* button : {box->bnDetails(), box->bnList(), box->bnBiglist(), box->bnImageList()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        // Asks for a 16-pixel icon at device pixel ratio 2. The pixmap must have 32 by 32 real
        // pixels and carry the ratio, so it is shown at 16 logical pixels.
        const QPixmap pixmap = button->icon().pixmap(QSize(16, 16), 2.0);
        ASSERT_EQ(pixmap.size(), QSize(32, 32)) << "device pixels";
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
        // Drawn, not enlarged: nothing but the picture's own colours, no blends between them.
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int blends = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Any visible pixel that is not exactly the ink grey, the accent blue or white is
                // a blend. Blends appear when a smaller picture is scaled up, so there must be
                // none.
                if (c.alpha() != 0 && c.rgb() != ink.rgb() && c.rgb() != accent.rgb()
                    && c.rgb() != QColor(Qt::white).rgb())
                    ++blends;
            }
        EXPECT_EQ(blends, 0);
    }
    // The size button's narrow drop-down mark, likewise.
    const QPixmap mark = box->bnSize()->icon().pixmap(QSize(9, 16), 2.0);
    EXPECT_EQ(mark.size(), QSize(18, 32));
}

TEST(FileBoxExt1, DateiSectionTakesWhatTheOthersLeave)
{
    Panel panel;
    panel.Show();
    QHeaderView* header = panel.box->hcFiles();
    TListBox* files = panel.box->Files();
    // The other three sections take 325 pixels. With width 200, ClientWidth minus 325 is negative
    // and std::max clamps "Datei" to 0. With a client width of 580, "Datei" gets 255.
    for (int width : {600, 1000, 500, 400, 330, 200}) {
        SCOPED_TRACE(width);
        panel.host.resize(width, 400);
        panel.box->resize(width, 400);
        QApplication::processEvents();
        EXPECT_EQ(header->sectionSize(0), std::max(0, files->ClientWidth() - (50 + 165 + 110)));
        EXPECT_EQ(header->sectionSize(1), 50);
        EXPECT_EQ(header->sectionSize(2), 165);
        EXPECT_EQ(header->sectionSize(3), 110);
        // HeaderOffset(header, i) gives the sum of the sizes of sections 0 to i, which is the
        // right edge of section i. Index 0 is the left edge of "Typ" and index 2 is the left edge
        // of "Größe".
        EXPECT_EQ(panel.box->HeaderOffset(header, 0), header->sectionSize(0));
        EXPECT_EQ(panel.box->HeaderOffset(header, 2), header->sectionSize(0) + 50 + 165);
        // The sections stand over the list's client area.
        const int listLeft = files->mapTo(panel.box, files->viewport()->geometry().topLeft()).x();
        EXPECT_EQ(header->mapTo(panel.box, QPoint(header->sectionViewportPosition(1), 0)).x(),
                  listLeft + header->sectionSize(0));
    }
    // A column the user drags wider takes its room from "Datei".
    panel.host.resize(800, 400);
    panel.box->resize(800, 400);
    QApplication::processEvents();
    // Simulates a user drag: "Datum" grows by 35 pixels and "Datei" shrinks by the same amount, so
    // the sections still fill the client width.
    header->resizeSection(2, 200);
    EXPECT_EQ(header->sectionSize(0), files->ClientWidth() - (50 + 200 + 110));
}

// ---- header ------------------------------------------------------------------------------

TEST(FileBoxExt1, SectionClicksSortKeepSelectionAndDoNotReread)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("beta.txt"), 10, At(3));
    dir.AddFile(QStringLiteral("Alpha.jpeg"), 9, At(1));
    dir.AddFile(QStringLiteral("delta.bmp"), 1000, At(2));
    dir.AddFile(QStringLiteral("gamma.JPG"), 123456789, At(4));
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    TListBox* files = panel.box->Files();
    // This pointer is kept so the test can later show that sorting moved the same entry object and
    // did not rebuild it by re-reading the folder.
    const TFR_FileInfo* beta = panel.box->FileInfoAt(Names(*panel.box).indexOf("beta.txt"));
    files->SetSelected(Names(*panel.box).indexOf("beta.txt"), true);
    files->SetSelected(Names(*panel.box).indexOf("gamma.JPG"), true);
    const int notifications = panel.notifications;

    struct Step
    {
        int section;
        const char* sortType;
        bool down;
        QStringList expected;
    };
    // In the expected rows, DownSort true puts the oldest date, the smallest size and the
    // alphabetically first name first. "Typ" compares types case-insensitively, so jpeg comes
    // before JPG ('e' before 'g').
    const Step steps[] = {
        // Another column keeps the direction; the same column turns it.
        {2, "Datum", true, {"Alpha.jpeg", "delta.bmp", "beta.txt", "gamma.JPG"}},
        {2, "Datum", false, {"gamma.JPG", "beta.txt", "delta.bmp", "Alpha.jpeg"}},
        {3, "Größe", false, {"gamma.JPG", "delta.bmp", "beta.txt", "Alpha.jpeg"}},
        {3, "Größe", true, {"Alpha.jpeg", "beta.txt", "delta.bmp", "gamma.JPG"}},
        {1, "Typ", true, {"delta.bmp", "Alpha.jpeg", "gamma.JPG", "beta.txt"}},
        {0, "Datei", true, {"Alpha.jpeg", "beta.txt", "delta.bmp", "gamma.JPG"}},
        {0, "Datei", false, {"gamma.JPG", "delta.bmp", "beta.txt", "Alpha.jpeg"}},
    };
    // The steps run in order. Each step's direction depends on the state the previous step left,
    // so reordering the table changes the expected results.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sortType);
        // The current row is moved away from 0 and focus is put on the box before each click. This
        // shows that the click makes row 0 current and hands focus to the list.
        files->SetItemIndex(2);
        panel.box->setFocus();
        panel.ClickSection(s.section);
        EXPECT_EQ(panel.box->SortType, QString::fromUtf8(s.sortType));
        EXPECT_EQ(panel.box->DownSort, s.down);
        EXPECT_EQ(Names(*panel.box), s.expected);
        EXPECT_EQ(SelectedNames(*panel.box).size(), 2);
        EXPECT_TRUE(SelectedNames(*panel.box).contains("beta.txt"));
        EXPECT_TRUE(SelectedNames(*panel.box).contains("gamma.JPG"));
        EXPECT_EQ(files->ItemIndex(), 0);
        EXPECT_TRUE(files->hasFocus());
    }
    // Not re-read: the same entries, no notification.
    EXPECT_EQ(panel.notifications, notifications);
    EXPECT_EQ(panel.box->FileInfoAt(Names(*panel.box).indexOf("beta.txt")), beta);
    // Sorting must leave no entry with its Marked flag set.
    for (int i = 0; i < files->Count(); ++i)
        EXPECT_FALSE(panel.box->FileInfoAt(i)->Marked);
}

TEST(FileBoxExt1, TurningTheDirectionReversesOnlyRowsKnownToBeSorted)
{
    TestDir dir;
    // Many rows of equal type: their order within a type is whatever the sort left.
    for (int i = 0; i < 12; ++i)
        dir.AddFile(QStringLiteral("f%1.%2").arg(i).arg(i % 3 ? QStringLiteral("txt") : QStringLiteral("bmp")));
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    panel.ClickSection(1);
    const QStringList ascending = Names(*panel.box);
    EXPECT_TRUE(ascending.first().endsWith(".bmp"));
    // The second click must give the exact mirror of the first order, including the order of rows
    // within one type. This shows that the direction change reversed the rows rather than sorting
    // them again.
    panel.ClickSection(1);
    QStringList reversed = ascending;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(Names(*panel.box), reversed);
    panel.ClickSection(1);
    EXPECT_EQ(Names(*panel.box), ascending);

    // A row the list got meanwhile is sorted in, not just read backwards.
    auto info = std::make_unique<TFR_FileInfo>();
    FillFileInfo(*info, QStringLiteral("neu.abc"), dir.Path(), 1, 0);
    const QString name = info->Name;
    panel.box->Files()->Items()->Add(name, std::move(info));
    // DownSort becomes false, so the types run backwards: txt first, then bmp, and the new "abc"
    // type last.
    panel.ClickSection(1);
    EXPECT_FALSE(panel.box->DownSort);
    EXPECT_EQ(Names(*panel.box).last(), QStringLiteral("neu.abc"));
    EXPECT_TRUE(Names(*panel.box).first().endsWith(".txt"));
    // ... and a re-read, which sorts anew.
    panel.box->ReadDirectory();
    EXPECT_TRUE(Names(*panel.box).first().endsWith(".txt"));
    panel.ClickSection(1);
    EXPECT_TRUE(Names(*panel.box).first().endsWith(".bmp"));
}

TEST(FileBoxExt1, SectionClickOnAnEmptyListOrBeforeAnyFolder)
{
    Panel panel;
    panel.Show();
    // With no folder loaded yet, a click still records "Datum" as the sort column.
    panel.ClickSection(2);
    EXPECT_EQ(panel.box->SortType, QStringLiteral("Datum"));
    TestDir empty;
    panel.box->SetDirectory(empty.Path());
    // The same column is clicked again, this time on an empty folder. The direction still turns,
    // so the sort column survives SetDirectory, and an empty list has no current row (-1).
    panel.ClickSection(2);
    EXPECT_FALSE(panel.box->DownSort);
    EXPECT_EQ(panel.box->Files()->Count(), 0);
    EXPECT_EQ(panel.box->Files()->ItemIndex(), -1);
    // Out-of-range sections from code do nothing.
    panel.box->hcFilesSectionClick(7);
    panel.box->hcFilesSectionClick(-1);
    EXPECT_EQ(panel.box->SortType, QStringLiteral("Datum"));
}

TEST(FileBoxExt1, SortMarkFollowsTheSortedSection)
{
    Panel panel;
    QHeaderView* header = panel.box->hcFiles();
    // The mark stands in the 13 pixels at the section's right end.
    const auto markInk = [&](int section) {
        const QRect rect(0, 0, header->sectionSize(section), 30);
        QImage image(rect.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(header->font());
        painter.setBrush(Qt::white);
        painter.setPen(Qt::black);
        panel.box->hcFilesDrawSection(section, rect, painter, false);
        painter.end();
        return image.copy(rect.width() - 13, 0, 13, 30);
    };
    // Before any sort column is set, section 1 draws no mark.
    const QImage blank = markInk(1);
    EXPECT_EQ(InkPixels(blank, blank.rect()), 0);
    panel.box->SortType = QStringLiteral("Typ");
    const QImage down = markInk(1);
    EXPECT_GT(InkPixels(down, down.rect()), 0);
    // The same section is drawn with the direction turned. The mark must still be there but look
    // different.
    panel.box->DownSort = false;
    const QImage up = markInk(1);
    EXPECT_GT(InkPixels(up, up.rect()), 0);
    EXPECT_NE(up, down);
    // "v" is wide at the top, "^" at the bottom.
    const auto topRows = [](const QImage& mark) {
        int firstInk = -1, lastInk = -1;
        for (int y = 0; y < mark.height(); ++y)
            for (int x = 0; x < mark.width(); ++x)
                if (qGray(mark.pixel(x, y)) < 160) {
                    if (firstInk < 0)
                        firstInk = y;
                    lastInk = y;
                }
        return std::pair<int, int>(firstInk, lastInk);
    };
    // Width of the ink in one row, as last minus first inked x. A row with no ink gives -1 - (-1)
    // = 0.
    const auto widthAt = [](const QImage& mark, int y) {
        int first = -1, last = -1;
        for (int x = 0; x < mark.width(); ++x)
            if (qGray(mark.pixel(x, y)) < 160) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return last - first;
    };
    const auto [downTop, downBottom] = topRows(down);
    // With DownSort true the mark is wider at the top ("v"); with DownSort false it is wider at
    // the bottom ("^").
    EXPECT_GT(widthAt(down, downTop), widthAt(down, downBottom));
    const auto [upTop, upBottom] = topRows(up);
    EXPECT_LT(widthAt(up, upTop), widthAt(up, upBottom));
    // The mark belongs only to the sorted section, so the "Datum" section stays blank while "Typ"
    // is sorted.
    const QImage other = markInk(2);
    EXPECT_EQ(InkPixels(other, other.rect()), 0);
}

// ---- Details rows -----------------------------------------------------------------------

TEST(FileBoxExt1, DetailsDateByTheLocalCalendar)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale c = QLocale::c();
    struct Case
    {
        QDate today;
        QDate modifiedDate;
        QTime modifiedTime;
        // A reference to one of the locales declared above. These stay alive for the whole loop.
        const QLocale& locale;
        const char* weekday;
        const char* text;
        bool recent;
    };
    // "today" is passed in, so the results do not depend on the test's clock. Recent means today
    // or yesterday by calendar date. A future date (the 16th when today is the 15th) is shown in
    // the plain date form and is not recent.
    const Case cases[] = {
        {QDate(2021, 6, 15), QDate(2021, 6, 15), QTime(9, 5, 7), german, "Di", "Heute  09:05:07", true},
        {QDate(2021, 6, 15), QDate(2021, 6, 14), QTime(23, 59, 59), german, "Mo", "Gestern  23:59:59", true},
        {QDate(2021, 6, 15), QDate(2021, 6, 13), QTime(0, 0, 0), german, "So", "13.06.2021  00:00:00", false},
        {QDate(2021, 6, 15), QDate(2021, 6, 16), QTime(8, 0, 0), german, "Mi", "16.06.2021  08:00:00", false},
        // Days with a daylight-saving change are 23 and 25 hours long; the calendar decides.
        {QDate(2024, 4, 1), QDate(2024, 3, 31), QTime(0, 30, 0), german, "So", "Gestern  00:30:00", true},
        {QDate(2024, 4, 1), QDate(2024, 3, 30), QTime(23, 30, 0), german, "Sa", "30.03.2024  23:30:00", false},
        {QDate(2024, 3, 31), QDate(2024, 3, 31), QTime(23, 30, 0), german, "So", "Heute  23:30:00", true},
        {QDate(2024, 10, 28), QDate(2024, 10, 27), QTime(1, 30, 0), german, "So", "Gestern  01:30:00", true},
        {QDate(2024, 10, 28), QDate(2024, 10, 26), QTime(23, 59, 0), german, "Sa", "26.10.2024  23:59:00", false},
        {QDate(2024, 10, 27), QDate(2024, 10, 27), QTime(23, 0, 0), german, "So", "Heute  23:00:00", true},
        // New year.
        {QDate(2022, 1, 1), QDate(2021, 12, 31), QTime(12, 0, 0), german, "Fr", "Gestern  12:00:00", true},
        // Week-day and time as the user's locale gives them.
        {QDate(2021, 6, 15), QDate(2021, 6, 15), QTime(13, 5, 7), english, "Tue", "Heute  1:05:07 PM", true},
        {QDate(2021, 6, 15), QDate(2021, 6, 1), QTime(13, 5, 7), english, "Tue", "01.06.2021  1:05:07 PM", false},
        // A C locale has no language: the week-day is German, as the rest of the row.
        {QDate(2021, 6, 15), QDate(2021, 6, 15), QTime(13, 5, 7), c, "Di", "Heute  13:05:07", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modifiedDate.toString(Qt::ISODate).toStdString() + " "
                     + c.modifiedTime.toString().toStdString());
        TFR_FileInfo info;
        // The stamp comes from LocalStamp, so the entry's date is the local calendar date given in
        // the case.
        FillFileInfo(info, QStringLiteral("x.txt"), QStringLiteral("/tmp/"), 1,
                     LocalStamp(c.modifiedDate, c.modifiedTime));
        ASSERT_EQ(info.DateText, c.modifiedDate.toString(QStringLiteral("dd.MM.yyyy")));
        // Yesterday is one calendar day back even across a 23- or 25-hour day. For example,
        // 31.03.2024 00:30 seen on 01.04.2024 is "Gestern", but 30.03.2024 23:30 is not.
        const TDetailsDate cell = DetailsDate(info, c.today, c.locale);
        EXPECT_EQ(cell.Weekday, QString::fromUtf8(c.weekday));
        EXPECT_EQ(cell.Text, QString::fromUtf8(c.text));
        EXPECT_EQ(cell.Recent, c.recent);
        // The entry's own time text stays as the picture cache keys it.
        EXPECT_EQ(info.TimeText, c.modifiedTime.toString(QStringLiteral("HH:mm:ss")));
    }
    // An entry whose stamp could not be read keeps its empty date and is never "today".
    TFR_FileInfo broken;
    // Only the stamp and the time text are set, and DateText is left empty. Even with "today" on
    // the same day, the cell is not recent and its text is the empty date, two spaces and the
    // time.
    broken.Modified = EncodeFRDateTime(1980, 12, 24);
    broken.TimeText = QStringLiteral("00:00:00");
    const TDetailsDate cell = DetailsDate(broken, QDate(1980, 12, 24), german);
    EXPECT_FALSE(cell.Recent);
    EXPECT_EQ(cell.Text, QStringLiteral("  00:00:00"));
    EXPECT_EQ(DetailsTimeFormat(german), QStringLiteral("HH:mm:ss"));
    // The locale's own time format decides the clock: German gives 24 hours, so 13:05 stays
    // "13:05:07". English gives 12 hours with AM/PM, so 13:05 becomes "1:05:07 PM".
    EXPECT_EQ(DetailsTimeFormat(english), QStringLiteral("h:mm:ss AP"));

    // The locale a session really starts in (the tests run in C.UTF-8), as the rows take it.
    if (QLocale().language() == QLocale::C) {
        TFR_FileInfo thursday;
        FillFileInfo(thursday, QStringLiteral("x.txt"), QStringLiteral("/tmp/"), 1,
                     LocalStamp(QDate(2026, 12, 17), QTime(18, 4, 5)));
        const TDetailsDate row = DetailsDate(thursday, QDate(2027, 1, 1), QLocale());
        EXPECT_EQ(row.Weekday, QStringLiteral("Do"));
        EXPECT_EQ(row.Text, QStringLiteral("17.12.2026  18:04:05"));
    }
}

TEST(FileBoxExt1, DetailsRowsDrawFourColumnsUnderTheHeader)
{
    TestDir dir;
    const QDate today = QDate::currentDate();
    // One second after midnight, so the file counts as today for the whole run of the test.
    dir.AddFile(QStringLiteral("a_heute.txt"), 5000, QDateTime(today, QTime(0, 0, 1)));
    dir.AddFile(QStringLiteral("b_gestern.txt"), 5000, QDateTime(today.addDays(-1), QTime(12, 0, 0)));
    // The name is far longer than the "Datei" section, so it has to be cut.
    dir.AddFile(QStringLiteral("c_alt_mit_einem_sehr_langen_namen_der_nicht_passt.txt"), 123456789,
                QDateTime(today.addDays(-40), QTime(12, 0, 0)));
    Panel panel(700, 400);
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    QHeaderView* header = panel.box->hcFiles();
    TListBox* files = panel.box->Files();
    const int rowWidth = files->ClientWidth();
    const QRect rect(0, 0, rowWidth, files->ItemHeight());
    // By the HeaderOffset rule, offset 1 is the left edge of "Datum" and offset 2 the left edge of
    // "Größe". The date column is the 165 pixels from dateLeft.
    const int dateLeft = panel.box->HeaderOffset(header, 1);
    const int sizeLeft = panel.box->HeaderOffset(header, 2);
    const QRect dateColumn(dateLeft, 0, 165, rect.height());

    const QImage todayRow = DrawRow(*panel.box, 0, rect, false);
    const QImage yesterdayRow = DrawRow(*panel.box, 1, rect, false);
    const QImage oldRow = DrawRow(*panel.box, 2, rect, false);
    // Today's and yesterday's dates (week-day included) in red, an older one in the normal
    // colour; nothing else of a row is red.
    for (const QImage* row : {&todayRow, &yesterdayRow}) {
        // The weekday lies in the first 28 pixels of the date column and the date text in the 135
        // pixels from +30. Together with the gap, these fill the 165-pixel column.
        EXPECT_GT(RedPixels(*row, QRect(dateLeft, 0, 28, rect.height())), 0);
        EXPECT_GT(RedPixels(*row, QRect(dateLeft + 30, 0, 135, rect.height())), 0);
        EXPECT_EQ(RedPixels(*row, QRect(0, 0, dateLeft, rect.height())), 0);
        EXPECT_EQ(RedPixels(*row, QRect(sizeLeft, 0, rowWidth - sizeLeft, rect.height())), 0);
    }
    EXPECT_EQ(RedPixels(oldRow, rect), 0);
    EXPECT_GT(InkPixels(oldRow, dateColumn), 0);
    // The date text begins 30 pixels right of the week-day.
    const QImage weekdayGap = oldRow.copy(dateLeft + 26, 0, 4, rect.height());
    EXPECT_EQ(InkPixels(weekdayGap, weekdayGap.rect()), 0);
    // The type at the left edge of "Typ".
    EXPECT_GT(InkPixels(oldRow, QRect(panel.box->HeaderOffset(header, 0), 0, 20, rect.height())), 0);
    // The size ends 5 pixels before the list's right edge.
    const int sizeRight = RightmostInk(oldRow, QRect(sizeLeft, 0, rowWidth - sizeLeft, rect.height()));
    // The size is right-aligned, and its last ink must fall between 9 and 5 pixels from the row's
    // right edge.
    EXPECT_LE(sizeRight, rowWidth - 5);
    EXPECT_GE(sizeRight, rowWidth - 9);
    // The long name is cut with "..." inside the "Datei" section less 10 pixels.
    const int nameRight = RightmostInk(oldRow, QRect(30, 0, header->sectionSize(0) - 30, rect.height()));
    EXPECT_LE(nameRight, header->sectionSize(0) - 10);
    EXPECT_GT(nameRight, header->sectionSize(0) - 40);

    // Squeezed to nothing, "Datei" shows no name over the type column.
    panel.host.resize(300, 400);
    panel.box->resize(300, 400);
    QApplication::processEvents();
    ASSERT_EQ(header->sectionSize(0), 0);
    const QImage narrow = DrawRow(*panel.box, 2, QRect(0, 0, files->ClientWidth(), rect.height()), false);
    EXPECT_EQ(InkPixels(narrow, QRect(30, 0, 20, rect.height())), 0);
}

TEST(FileBoxExt1, OtherViewsDrawLikeTheList)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("ein_langer_name_fuer_die_liste_und_mehr.txt"), 2048, At(5));
    Panel panel;
    panel.box->SetDirectory(dir.Path());
    const QRect rect(0, 0, 180, 24);
    // "Unbekannt" is not a known view, yet it draws like List: the name fitted inside the
    // 180-pixel row and no red date.
    for (const char* view : {"List", "Unbekannt"}) {
        SCOPED_TRACE(view);
        panel.box->SetViewType(QString::fromLatin1(view));
        const QImage row = DrawRow(*panel.box, 0, rect, false);
        // Fitted to the row less the name's inset: it ends inside the row.
        const int right = RightmostInk(row, QRect(30, 0, rect.width() - 30, rect.height()));
        // More than 100 shows that the long name fills most of the row, and less than 180 shows
        // that it was cut inside the row.
        EXPECT_GT(right, 100);
        EXPECT_LT(right, rect.width());
        EXPECT_EQ(RedPixels(row, rect), 0);
    }
    panel.box->SetViewType(QStringLiteral("Biglist"));
    const QRect big(0, 0, 300, panel.box->Metrics().BigRowHeight);
    const QImage selected = DrawRow(*panel.box, 0, big, true);
    // The top of the second text line in a Biglist row is the top inset plus one line of the list
    // font plus 2 pixels.
    const int lineTop = panel.box->Metrics().TopInset
                        + QFontMetrics(panel.box->Files()->font()).height() + 2;
    // In the selected row's lower text area, from the name inset to x 250, some pixels must be
    // pure white.
    int white = 0;
    for (int y = lineTop; y < big.height(); ++y)
        for (int x = panel.box->Metrics().BigNameInset; x < 250; ++x)
            white += (selected.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 0);
}

// ---- view buttons, size menu, settings --------------------------------------------------

TEST(FileBoxExt1, ViewButtonsSwitchTheView)
{
    TestDir dir;
    for (int i = 0; i < 3; ++i)
        dir.AddFile(QStringLiteral("f%1.txt").arg(i));
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    struct Case
    {
        QToolButton* button;
        const char* view;
    };
    const Case cases[] = {{panel.box->bnList(), "List"},
                          {panel.box->bnBiglist(), "Biglist"},
                          {panel.box->bnImageList(), "Imagelist"},
                          {panel.box->bnDetails(), "Details"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(panel.box->ViewType(), QString::fromLatin1(c.view));
        // Exactly one of the four buttons may be pressed after each click.
        int down = 0;
        for (const Case& other : cases)
            down += other.button->isChecked();
        EXPECT_EQ(down, 1);
        EXPECT_TRUE(c.button->isChecked());
    }
    // The button that is down stays down and does not switch (or re-read) again.
    QTest::mouseClick(panel.box->bnImageList(), Qt::LeftButton);
    const int notifications = panel.notifications;
    QTest::mouseClick(panel.box->bnImageList(), Qt::LeftButton);
    EXPECT_TRUE(panel.box->bnImageList()->isChecked());
    EXPECT_EQ(panel.notifications, notifications);
}

TEST(FileBoxExt1, PictureSizeMenu)
{
    Panel panel;
    panel.Show();
    QMenu* menu = panel.box->PopPicSize();
    // Any mouse button opens it under the size button.
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        QTest::mouseClick(panel.box->bnSize(), button);
        ASSERT_TRUE(menu->isVisible());
        // The menu's top-left corner sits one pixel below the size button's bottom edge, at its
        // left side, in global coordinates.
        const QPoint expected = panel.box->bnSize()->mapToGlobal(
            QPoint(0, panel.box->bnSize()->height() + 1));
        EXPECT_EQ(menu->pos(), expected);
        // Ticks exactly the current size.
        for (QAction* item : menu->actions())
            EXPECT_EQ(item->isChecked(), item->data().toInt() == panel.box->ImageSize());
        menu->close();
    }

    // Choosing a size in the Details view ends in the Imagelist view at that size.
    menu->actions()[1]->trigger();
    EXPECT_EQ(panel.box->ViewType(), QStringLiteral("Imagelist"));
    EXPECT_TRUE(panel.box->bnImageList()->isChecked());
    EXPECT_EQ(panel.box->ImageSize(), 64);
    EXPECT_EQ(panel.box->Files()->ItemHeight(), 64 + panel.box->Metrics().ImageRowExtra);
    menu->actions()[3]->trigger();
    EXPECT_EQ(panel.box->ImageSize(), 128);
    // After the size changes to 128, calling PopPicSizePopup must leave only the 128 item ticked.
    panel.box->PopPicSizePopup();
    for (QAction* item : menu->actions())
        EXPECT_EQ(item->isChecked(), item->data().toInt() == 128);
    // Also when the host switched the view behind the buttons' back.
    panel.box->SetViewType(QStringLiteral("List"));
    ASSERT_TRUE(panel.box->bnImageList()->isChecked());
    menu->actions()[0]->trigger();
    EXPECT_EQ(panel.box->ViewType(), QStringLiteral("Imagelist"));
    EXPECT_EQ(panel.box->ImageSize(), 48);
}

TEST(FileBoxExt1, LoadSettingsPressesTheViewButton)
{
    Panel panel;
    // The INI file lives in the panel's settings folder. Its section name is the frame key derived
    // from the box, which has the object name "FrFileLB".
    TIniFile ini(panel.settings.Path() + QStringLiteral("s.INI"));
    const QString section = GetFrameKey(panel.box);
    struct Case
    {
        const char* stored;  // nullptr: no key at all
        const char* view;
        QToolButton* down;
    };
    // An empty stored value and a missing key both give Details. The cases run in order: "Kacheln"
    // follows the missing-key case, which left Details down, and no button is pressed for it.
    const Case cases[] = {
        {"List", "List", panel.box->bnList()},
        {"Imagelist", "Imagelist", panel.box->bnImageList()},
        {"Biglist", "Biglist", panel.box->bnBiglist()},
        {"", "Details", panel.box->bnDetails()},
        {"Imagelist", "Imagelist", panel.box->bnImageList()},
        {nullptr, "Details", panel.box->bnDetails()},
        // A stored view this panel does not know stays as it is, under the Details button
        // left down from before.
        {"Kacheln", "Kacheln", panel.box->bnDetails()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored)
            ini.WriteString(section, QStringLiteral("FileBoxViewType"), QString::fromLatin1(c.stored));
        else
            ini.DeleteKey(section, QStringLiteral("FileBoxViewType"));
        panel.box->LoadSettings(&ini);
        EXPECT_EQ(panel.box->ViewType(), QString::fromLatin1(c.view));
        EXPECT_TRUE(c.down->isChecked());
    }
}

TEST(FileBoxExt1, AnUnknownStoredViewIsShownAsOneColumnOfListRowsAndStoredBackAsItWas)
{
    TestDir dir;
    // 60 rows, so that a layout with several columns would need more than one column. Columns() is
    // expected to be 0, which the test's own comment reads as one column.
    for (int i = 0; i < 60; ++i)
        dir.AddFile(QStringLiteral("datei_%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    TIniFile ini(panel.settings.Path() + QStringLiteral("s.INI"));
    const QString section = GetFrameKey(panel.box);
    const QString key = QStringLiteral("FileBoxViewType");
    ini.WriteString(section, key, QStringLiteral("Kacheln"));
    panel.box->LoadSettings(&ini);
    QApplication::processEvents();
    EXPECT_EQ(panel.box->ViewType(), QStringLiteral("Kacheln"));
    EXPECT_TRUE(panel.box->bnDetails()->isChecked());
    // List rows, in one column however many there are.
    EXPECT_EQ(panel.box->Files()->ItemHeight(), panel.box->Metrics().ListRowHeight);
    EXPECT_EQ(panel.box->Files()->Columns(), 0);
    const QRect rect(0, 0, 220, panel.box->Files()->ItemHeight());
    // A plain TFrame_FileBox in List view over the same folder serves as the reference. Row 3 must
    // draw pixel for pixel the same.
    TFrame_FileBox plain;
    plain.SetViewType(QStringLiteral("List"));
    plain.SetDirectory(dir.Path());
    EXPECT_EQ(DrawRow(*panel.box, 3, rect, false), DrawRow(plain, 3, rect, false));

    // "Details" is written to the file first. SaveSettings must overwrite it with the unknown
    // "Kacheln" that was loaded, and a fresh TIniFile reads back what was actually saved.
    ini.WriteString(section, key, QStringLiteral("Details"));
    panel.box->SaveSettings(&ini);
    EXPECT_EQ(TIniFile(ini.FileName()).ReadString(section, key, {}), QStringLiteral("Kacheln"));
    // A view the user picks is stored instead.
    QTest::mouseClick(panel.box->bnBiglist(), Qt::LeftButton);
    panel.box->SaveSettings(&ini);
    EXPECT_EQ(TIniFile(ini.FileName()).ReadString(section, key, {}), QStringLiteral("Biglist"));
}

TEST(FileBoxExt1Drawing, ViewsOtherThanDetailsAreDrawnAsInThePlainList)
{
    // The plain list fits long Biglist names and second lines to their column; the extended
    // panel must not draw them past it.
    TestDir dir;
    dir.AddFile(QStringLiteral("Abschlussbericht mit einem sehr langen Namen, der nicht passt.txt"),
                123456, At(3));
    dir.AddFile(QStringLiteral("kurz.txt"), 10, At(4));
    for (const char* view : {"List", "Biglist"}) {
        SCOPED_TRACE(view);
        Panel panel;
        TFrame_FileBox plain;
        // Both boxes get the same view and folder, so any difference comes from the extended
        // panel's drawing alone.
        for (TFrame_FileBox* box : {static_cast<TFrame_FileBox*>(panel.box), &plain}) {
            box->SetViewType(QString::fromLatin1(view));
            box->SetDirectory(dir.Path());
        }
        for (int row = 0; row < 2; ++row) {
            // A column narrower than the long name, as in a multi-column layout.
            const QRect rect(0, 0, 220, plain.Files()->ItemHeight());
            ASSERT_EQ(panel.box->Files()->ItemHeight(), rect.height());
            QImage extended(rect.size(), QImage::Format_RGB32);
            QImage reference(rect.size(), QImage::Format_RGB32);
            // Each box draws the row into its own image, with the same white fill, font, brush and
            // pen. The two images are then compared pixel for pixel.
            for (auto [box, image] : {std::pair<TFrame_FileBox*, QImage*>{panel.box, &extended},
                                      {&plain, &reference}}) {
                image->fill(Qt::white);
                QPainter canvas(image);
                canvas.setFont(box->Files()->font());
                canvas.setBrush(Qt::white);
                canvas.setPen(Qt::black);
                box->lbFilesDrawItem(row, QRect(QPoint(0, 0), rect.size()), false, canvas);
            }
            EXPECT_TRUE(extended == reference) << "row " << row;
        }
    }
}
