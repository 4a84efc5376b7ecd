// listmate's window: its controls, captions and handlers drive the file box.
// With LISTMATE_SHOTS=<folder> it also saves what the window looks like in each view.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>

#include "demos/listmate/mainLBDemo.h"
#include "frames/FRAMEFileBox.h"
#include "frames/nv_FrameInput.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Jpeg.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// A small photo-like picture: colour bands and a disc, so a thumbnail is easy to recognise.
QByteArray MakeJpeg(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), colour);
    painter.setBrush(colour.darker(200));
    // The whole image is filled with the colour, then a disc is drawn in the centre with radii of
    // a quarter of each side at half the brightness (darker(200)); for 400x300 that is a 200x150
    // ellipse around (200,150).
    painter.drawEllipse(QPoint(width / 2, height / 2), width / 4, height / 4);
    // The painter is ended before encoding, so all drawing on the image is finished.
    painter.end();
    return Jpeg::Encode(image);
}

void Shot(QWidget& widget, const QString& name)
{
    // qgetenv gives an empty array when LISTMATE_SHOTS is unset, so ordinary runs save nothing.
    const QByteArray folder = qgetenv("LISTMATE_SHOTS");
    if (folder.isEmpty())
        return;
    // mkpath also creates missing parent folders and succeeds when the folder already exists; the
    // grab is saved as <folder>/<name>.png.
    QDir().mkpath(QString::fromLocal8Bit(folder));
    widget.grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Pixels in the cell's frame that are neither white, grey frame, nor icon grey: thumbnail.
int ColouredPixels(const QImage& image, const QRect& area)
{
    // Only the gap between red and blue is tested, so any white, grey or black pixel (equal red
    // and blue) never counts, while pure red (255,0,0) differs by 255 and orange (200,120,0) by
    // 200; right and bottom are inclusive, as QRect defines them.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += std::abs(qRed(p) - qBlue(p)) > 60;
        }
    return n;
}

// settings is declared before form, so the form is destroyed first and the settings folder
// outlives it.
struct Window
{
    TestDir settings;
    TForm1 form;
    Window()
    {
        // The settings globals are set in the constructor body, after the form is constructed, so
        // only what the form reads later sees this folder.
        SettingsDir = settings.Path();
        SettingsFileName = settings.Path() + QStringLiteral("listmate.INI");
        form.show();
        // Waiting for exposure lets later geometry checks and grabs see a shown window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    void Open(const QString& folder)
    {
        // Types the folder into Edit1 and clicks OK, the way every test points the file box at a
        // folder; the result is not checked here.
        form.Edit1->setText(folder);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    }
};

} // namespace

TEST(Listmate, CaptionsAndStart)
{
    Window w;
    EXPECT_EQ(w.form.windowTitle(), QStringLiteral("Form1"));
    // 772x470 is the starting size that the resize checks below measure growth from.
    EXPECT_EQ(w.form.size(), QSize(772, 470));
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Verzeichnis"));
    EXPECT_EQ(w.form.Label2->text(), QStringLiteral("(flb1 := TFrame_FileBox)"));
    EXPECT_EQ(w.form.Label3->text(), QStringLiteral("( flb1.directory := edit1.text )"));
    EXPECT_EQ(w.form.Button1->text(), QStringLiteral("OK"));
    EXPECT_EQ(w.form.RadioButton1->text(), QStringLiteral("flb1.ViewType := 'List\""));
    EXPECT_EQ(w.form.RadioButton2->text(), QStringLiteral("flb1.ViewType := 'Biglist"));
    EXPECT_EQ(w.form.RadioButton3->text(), QStringLiteral("flb1.ViewType := 'Imagelist\""));
    EXPECT_EQ(w.form.CheckBox1->text(), QStringLiteral("frUseAutoColumn := True"));
    EXPECT_TRUE(w.form.RadioButton1->isChecked());
    EXPECT_EQ(w.form.flb1->ViewType(), QStringLiteral("List"));
    EXPECT_FALSE(w.form.flb1->frUseAutoColumn);
    EXPECT_EQ(w.form.flb1->Mask(), QStringLiteral("*.*"));
    EXPECT_EQ(w.form.flb1->Files()->Count(), 0);  // nothing until OK
    EXPECT_TRUE(w.form.Edit1->text().startsWith(QLatin1Char('/')));
    // Every label shows its whole caption.
    for (QLabel* label : {w.form.Label1, w.form.Label2, w.form.Label3})
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    // Label1 must end left of Edit1, so its caption does not run under the edit.
    EXPECT_LT(w.form.Label1->geometry().right(), w.form.Edit1->x());

    // A larger window gives the list the room; the statements move along the right edge.
    w.form.resize(1000, 600);
    // processEvents lets the resize lay the children out before their geometry is read.
    QApplication::processEvents();
    // The window grew by 228x130 and the list takes all of it: 345x385 becomes 573x515, its corner
    // staying at (24,24).
    EXPECT_EQ(w.form.flb1->geometry(), QRect(24, 24, 345 + 228, 385 + 130));
    // The button keeps its distance to the right edge: at width 772 its right edge is 672+56-1 =
    // 727, 44 pixels in, so at width 1000 it must be 1000-44-1 = 955.
    EXPECT_EQ(w.form.Button1->geometry().right(), 1000 - (772 - (672 + 56)) - 1);
    EXPECT_GT(w.form.Edit1->x(), w.form.flb1->geometry().right());
    Shot(w.form, QStringLiteral("resized"));
}

TEST(Listmate, ButtonsRadiosAndCheckBox)
{
    TestDir dir;
    for (int i = 0; i < 80; ++i)
        dir.AddFile(QStringLiteral("Datei_%1.txt").arg(i), i * 100);
    Window w;
    // A folder that does not exist leaves Directory empty; the real folder then lists all 80
    // files.
    w.Open(QStringLiteral("/kein/solcher/ordner"));
    EXPECT_EQ(w.form.flb1->Directory(), QString());
    w.Open(dir.Path());
    EXPECT_EQ(w.form.flb1->Files()->Count(), 80);
    Shot(w.form, QStringLiteral("list"));

    QTest::mouseClick(w.form.CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(w.form.flb1->frUseAutoColumn);
    EXPECT_GT(w.form.flb1->Files()->Columns(), 0);
    Shot(w.form, QStringLiteral("list_multi"));

    // Biglist is chosen while auto columns are still on; row 1 is selected before unchecking, and
    // the check below shows the selection survives the change back to one column.
    QTest::mouseClick(w.form.RadioButton2, Qt::LeftButton);
    EXPECT_EQ(w.form.flb1->ViewType(), QStringLiteral("Biglist"));
    w.form.flb1->Files()->SetSelected(1, true);
    Shot(w.form, QStringLiteral("biglist_multi"));
    QTest::mouseClick(w.form.CheckBox1, Qt::LeftButton);
    EXPECT_EQ(w.form.flb1->Files()->Columns(), 0);
    Shot(w.form, QStringLiteral("biglist"));
    EXPECT_TRUE(w.form.flb1->Files()->Selected(1));

    // Imagelist is entered with auto columns off; from then on the box must have a picture
    // database.
    QTest::mouseClick(w.form.RadioButton3, Qt::LeftButton);
    EXPECT_EQ(w.form.flb1->ViewType(), QStringLiteral("Imagelist"));
    EXPECT_NE(w.form.flb1->PicDB(), nullptr);
    Shot(w.form, QStringLiteral("imagelist"));
    QTest::mouseClick(w.form.CheckBox1, Qt::LeftButton);
    // With auto columns on in Imagelist the cells are square.
    EXPECT_EQ(w.form.flb1->Files()->ColumnWidth(), w.form.flb1->Files()->ItemHeight());
    Shot(w.form, QStringLiteral("imagelist_multi"));

    QTest::mouseClick(w.form.RadioButton1, Qt::LeftButton);
    EXPECT_EQ(w.form.flb1->ViewType(), QStringLiteral("List"));
}

TEST(Listmate, ImagelistShowsThumbnailsAtEverySize)
{
    TestDir dir;
    const QColor colours[] = {Qt::red, Qt::blue, QColor(0, 160, 0), QColor(200, 120, 0)};
    // Even indices get 400x300 landscape pictures, odd ones 300x400 portraits, so both
    // orientations are measured.
    for (int i = 0; i < 4; ++i) {
        QFile f(dir.Path() + QStringLiteral("Foto_%1.jpg").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(MakeJpeg(i % 2 ? 300 : 400, i % 2 ? 400 : 300, colours[i]));
    }
    Window w;
    // Auto columns and Imagelist are set before the folder is opened, so opening it already shows
    // the picture view.
    QTest::mouseClick(w.form.CheckBox1, Qt::LeftButton);
    QTest::mouseClick(w.form.RadioButton3, Qt::LeftButton);
    w.Open(dir.Path());
    TFrame_FileBox* box = w.form.flb1;
    ASSERT_EQ(box->Files()->Count(), 4);
    // Busy is polled until the run has finished, allowing up to 60 seconds.
    ASSERT_TRUE(QTest::qWaitFor([box] { return !box->PicDB()->Busy; }, 60000));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(box->FileInfoAt(i)->Thumbnail.isNull()) << i;
    for (int size : {48, 64, 96, 128}) {
        box->SetImageSize(size);
        QApplication::processEvents();
        const QImage image = box->Files()->viewport()->grab().toImage();
        const QRect cell = box->Files()->ItemRect(0);
        const int p = box->Metrics().TopInset;
        // The frame lies 3 pixels in from each side of cell 0, from one row below TopInset for
        // size-2 rows; at size 64 that is rows p+1 to p+62 of the cell.
        const QRect frame(cell.left() + 3, cell.top() + p + 1, cell.width() - 6, size - 2);
        // More than a quarter of size x size must be coloured: over 1024 pixels at 64, over 4096
        // at 128.
        EXPECT_GT(ColouredPixels(image, frame), size * size / 4) << size;
        // Nothing of a picture spills over the frame's edges, tall ones included.
        for (int i = 0; i < 4; ++i) {
            const QRect r = box->Files()->ItemRect(i);
            EXPECT_EQ(ColouredPixels(image, QRect(r.left(), r.top(), r.width(), p + 1)), 0)
                << size << " row " << i;
            // Together with the band above, this keeps a picture within rows p+1 to p+size-2 of
            // its cell; at size 48, rows p+1 to p+46.
            EXPECT_EQ(ColouredPixels(image, QRect(r.left(), r.top() + p + size - 1, r.width(), 3)), 0)
                << size << " row " << i;
        }
        Shot(w.form, QStringLiteral("imagelist_%1").arg(size));
    }
}

TEST(Listmate, CheckedRadioButtonRunsNothingAgain)
{
    TestDir dir;
    for (int i = 0; i < 5; ++i)
        dir.AddFile(QStringLiteral("Datei_%1.txt").arg(i));
    Window w;
    w.Open(dir.Path());
    TFrame_FileBox* box = w.form.flb1;
    // Imagelist re-reads the folder when it is set: a second run would clear the selection.
    QTest::mouseClick(w.form.RadioButton3, Qt::LeftButton);
    ASSERT_EQ(box->ViewType(), QStringLiteral("Imagelist"));
    box->Files()->SetSelected(2, true);
    // Clicking the checked radio again must not set the view anew: the selection of row 2 is still
    // there afterwards.
    QTest::mouseClick(w.form.RadioButton3, Qt::LeftButton);
    EXPECT_TRUE(w.form.RadioButton3->isChecked());
    EXPECT_TRUE(box->Files()->Selected(2));
    // A button that becomes checked by the arrow keys acts as one that is clicked.
    w.form.activateWindow();
    // Key events go to the focus widget of the active window, so the window must be active before
    // the arrow key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    w.form.RadioButton3->setFocus();
    // Up moves the check from RadioButton3 to RadioButton2 within the exclusive group, and the
    // view must follow to Biglist as with a click.
    QTest::keyClick(w.form.RadioButton3, Qt::Key_Up);
    EXPECT_TRUE(w.form.RadioButton2->isChecked());
    EXPECT_EQ(box->ViewType(), QStringLiteral("Biglist"));
    QTest::mouseClick(w.form.RadioButton1, Qt::LeftButton);
    EXPECT_EQ(box->ViewType(), QStringLiteral("List"));
    // Leaving Biglist for List restores the list's own row height.
    EXPECT_EQ(box->Files()->ItemHeight(), box->Metrics().ListRowHeight);
}

TEST(Listmate, EnterInTheFolderBoxPressesOkAndTheListTakesTheFocus)
{
    TestDir dir, other;
    dir.AddFile(QStringLiteral("eins.txt"));
    other.AddFile(QStringLiteral("zwei.txt"));
    Window w;
    w.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    // OK must be the default button, the one Return in the folder box is expected to press.
    EXPECT_TRUE(w.form.Button1->isDefault());

    w.form.Edit1->setFocus();
    w.form.Edit1->setText(dir.Path());
    QTest::keyClick(w.form.Edit1, Qt::Key_Return);
    EXPECT_EQ(w.form.flb1->Directory(), dir.Path());
    EXPECT_TRUE(w.form.flb1->Files()->hasFocus());

    // OK with the mouse, too.
    w.form.Edit1->setFocus();
    w.Open(other.Path());
    EXPECT_EQ(w.form.flb1->Directory(), other.Path());
    EXPECT_TRUE(w.form.flb1->Files()->hasFocus());

    // A text that is no folder is ignored by the list; the user stays in the box to mend it.
    w.form.Edit1->setFocus();
    w.form.Edit1->setText(QStringLiteral("/kein/solcher/ordner"));
    // Key_Enter is the keypad key, tested besides Return.
    QTest::keyClick(w.form.Edit1, Qt::Key_Enter);
    EXPECT_EQ(w.form.flb1->Directory(), other.Path());
    EXPECT_TRUE(w.form.Edit1->hasFocus());
}

// The list's keys act in the list; in the folder box the same keys edit its text.
TEST(Listmate, TheListsKeysActInTheListOnly)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("eins.txt"));
    Window w;
    w.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    w.form.Edit1->setFocus();
    w.form.Edit1->setText(dir.Path());
    QTest::keyClick(w.form.Edit1, Qt::Key_Return);
    ASSERT_TRUE(w.form.flb1->Files()->hasFocus());

    int inputs = 0;
    QTimer answer;
    // The test reads inputs right after the F2 click, so the dialog must be answered while it is
    // open; a timer firing in the dialog's event loop does that.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* input = qobject_cast<TFrameInput*>(QApplication::activeModalWidget());
        // The answered property marks a dialog already handled, so a tick before it has closed
        // does not click it twice.
        if (!input || !input->isVisible() || input->property("answered").toBool())
            return;
        input->setProperty("answered", true);
        ++inputs;
        input->edInput->setText(QStringLiteral("zwei.txt"));
        input->BitBtn1->click();
    });
    answer.start(5);

    w.form.Edit1->setFocus();
    // Home then Delete removes the path's first character; F2 here must neither change the text
    // nor open a dialog.
    QTest::keyClick(w.form.Edit1, Qt::Key_Home);
    QTest::keyClick(w.form.Edit1, Qt::Key_Delete);
    QTest::keyClick(w.form.Edit1, Qt::Key_F2);
    EXPECT_EQ(w.form.Edit1->text(), dir.Path().mid(1));
    EXPECT_EQ(inputs, 0);

    w.form.flb1->Files()->setFocus();
    // F2 in the list opens the input once; the timer types zwei.txt and confirms, and on disk
    // eins.txt becomes zwei.txt.
    QTest::keyClick(w.form.flb1->Files(), Qt::Key_F2);
    EXPECT_EQ(inputs, 1);
    EXPECT_TRUE(QFile::exists(dir.Path() + QStringLiteral("zwei.txt")));
    EXPECT_FALSE(QFile::exists(dir.Path() + QStringLiteral("eins.txt")));
}

TEST(Listmate, EveryViewShowsTheCaretRowAndFitsLongNames)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("Abschlussbericht mit einem langen Namen, der in keine Spalte passt.txt"),
                123456);
    dir.AddFile(QStringLiteral("Angebot mit einem langen Namen und Punkten am Ende....txt"), 999);
    for (int i = 0; i < 40; ++i)
        dir.AddFile(QStringLiteral("Datei_%1.txt").arg(i, 2, 10, QLatin1Char('0')), i * 1000);
    Window w;
    w.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    w.Open(dir.Path());
    TListBox* files = w.form.flb1->Files();
    ASSERT_TRUE(files->hasFocus());
    QTest::keyClick(files, Qt::Key_Down);
    QTest::keyClick(files, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(files, Qt::Key_Down, Qt::ControlModifier);
    ASSERT_EQ(files->ItemIndex(), 3);
    const auto frameOnCaret = [&] {
        const QImage image = files->viewport()->grab().toImage();
        // adjusted(0,0,-1,-1) shrinks the rect by one pixel at right and bottom, keeping the scan
        // inside the caret row.
        const QRect r = files->ItemRect(files->ItemIndex()).adjusted(0, 0, -1, -1);
        // Alternate pixels of the frame's top edge differ from the row's background.
        const QRgb background = image.pixel(r.left() + r.width() / 2, r.top() + 1);
        int marks = 0;
        for (int x = r.left(); x <= r.right(); ++x)
            marks += image.pixel(x, r.top()) != background;
        // More than a third of the top edge must differ: for a 300 pixel row, over 100 pixels.
        return marks > r.width() / 3;
    };
    struct Step
    {
        QRadioButton* radio;
        bool multi;
        const char* shot;
    };
    // The checkbox starts unchecked and is clicked only when it differs from the step, so it
    // toggles once, before the Biglist multi step, and stays checked for the rest.
    for (const Step& step : {Step{w.form.RadioButton1, false, "focus_list"},
                             Step{w.form.RadioButton2, false, "focus_biglist"},
                             Step{w.form.RadioButton2, true, "focus_biglist_multi"},
                             Step{w.form.RadioButton1, true, "focus_list_multi"},
                             Step{w.form.RadioButton3, true, "focus_imagelist"}}) {
        SCOPED_TRACE(step.shot);
        if (w.form.CheckBox1->isChecked() != step.multi)
            QTest::mouseClick(w.form.CheckBox1, Qt::LeftButton);
        QTest::mouseClick(step.radio, Qt::LeftButton);
        // Clicking the radio takes the focus, so it is given back to the list before the grab.
        files->setFocus();
        QApplication::processEvents();
        EXPECT_TRUE(frameOnCaret());
        Shot(w.form, QString::fromLatin1(step.shot));
    }
}

TEST(Listmate, ClosingTheWindowDuringARunEndsTheRun)
{
    TestDir dir;
    // 60 pictures of 800x600 with hues 0, 6, ..., 354, each in its own colour.
    const int count = 60;
    for (int i = 0; i < count; ++i) {
        QFile f(dir.Path() + QStringLiteral("Foto_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(MakeJpeg(800, 600, QColor::fromHsv(i * 6, 200, 220)));
    }
    struct Case
    {
        const char* when;
        int closeAt;  // thumbnails made when the window closes; -1: before the run begins
    };
    for (const Case& c : {Case{"before the run begins", -1}, Case{"at the first thumbnail", 1},
                          Case{"at the last row", count - 1}}) {
        SCOPED_TRACE(c.when);
        // A new Window per case points SettingsDir at that Window's own settings folder.
        Window w;
        TFrame_FileBox* box = w.form.flb1;
        QTest::mouseClick(w.form.RadioButton3, Qt::LeftButton);
        const auto made = [&] {
            int n = 0;
            for (int i = 0; i < box->Files()->Count(); ++i)
                n += !box->FileInfoAt(i)->Thumbnail.isNull();
            return n;
        };
        QElapsedTimer ending;
        QTimer closer;
        // An interval of 0 fires on each pass of the event loop, so the close comes as soon as
        // enough thumbnails exist; stopping the timer keeps it from closing twice.
        closer.setInterval(0);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (made() >= c.closeAt) {
                if (c.closeAt == 1)
                    Shot(w.form, QStringLiteral("imagelist_during_run"));
                w.form.close();
                ending.start();
                closer.stop();
            }
        });
        w.form.Edit1->setText(dir.Path());
        // For -1 the window closes right after the OK click returns, without the event loop
        // running in between.
        if (c.closeAt < 0) {
            QTest::mouseClick(w.form.Button1, Qt::LeftButton);
            w.form.close();
            ending.start();
        } else {
            closer.start();
            QTest::mouseClick(w.form.Button1, Qt::LeftButton);
        }
        // The run has ended when the window is hidden and the database is no longer busy; 30
        // seconds are allowed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.form.isHidden() && !box->PicDB()->Busy; },
                                    30000));
        std::printf("%s: the run ended %lld ms after the close\n", c.when,
                    static_cast<long long>(ending.elapsed()));
        const int madeWhenClosed = made();
        // Closed at 59 of 60, the run may still finish the last one, so only the earlier cases
        // must end short of 60.
        if (c.closeAt < count - 1) {
            EXPECT_LT(madeWhenClosed, count) << "the run stopped with the window";
        }
        // What was made is saved, and the data file is free for another program.
        TPicDBObj other(SettingsDir + QStringLiteral("PictureCache"), 128, true);
        EXPECT_TRUE(other.OpenData());
        other.LoadIndex();
        int stored = 0;
        for (const TPicEntry& entry : other.Entries)
            stored += entry.Info != nullptr;
        EXPECT_GE(stored, madeWhenClosed);
        other.CloseData();
        // Opened again, the window gets the rest.
        w.form.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return made() == count && !box->PicDB()->Busy; },
                                    60000));
    }
}
