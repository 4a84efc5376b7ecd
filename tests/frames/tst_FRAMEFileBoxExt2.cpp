// The file list with name box, found counter, filter box and OK and Cancel buttons.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "frames/FRAMEFileBoxExt2.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Jpeg.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// The panel in a dialog, as the file-select dialog hosts it; settings and picture cache in a
// temporary folder.
struct Panel
{
    // Declared before the dialog, so it is built first and destroyed last, after the dialog has
    // deleted the box as its child.
    TPanelSettings settings;
    QDialog host;
    // The dialog owns the box as a Qt child, so nothing here deletes it. It can be built in the
    // initializer because host, declared earlier, already exists by then.
    TFrame_FileBoxExt2* box;
    // Counts the calls to the box's OnFileSelect callback for this panel.
    int notifications = 0;
    explicit Panel(int width = 600, int height = 420) : box(new TFrame_FileBoxExt2(&host))
    {
        box->setObjectName(QStringLiteral("FrFileLB"));
        (new QVBoxLayout(&host))->addWidget(box);
        host.layout()->setContentsMargins(0, 0, 0, 0);
        host.resize(width, height);
        // Captures this, so the counter belongs to the Panel that built the box.
        box->OnFileSelect = [this] { ++notifications; };
        // Both testers are children of the box, so they watch the file list's model and the name
        // box's model for inconsistent signals for as long as the box lives.
        new QAbstractItemModelTester(box->Files()->Items(), box);
        new QAbstractItemModelTester(box->edFile()->model(), box);
    }
    void Show()
    {
        host.show();
        host.activateWindow();
        // Key clicks, accelerators and focus checks below need an active window, so the test waits
        // for activation rather than just showing the dialog.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
    }
    void Type(const QString& text)
    {
        box->edFile()->setFocus();
        // Key clicks reach the combo box's line edit at its current caret position.
        // CaretStaysWhereTheUserTypes relies on typed text landing there and not at the end.
        QTest::keyClicks(box->edFile(), text);
    }
    void ClearNameBox()
    {
        box->edFile()->setFocus();
        box->edFile()->lineEdit()->selectAll();
        // Empties the box through a real Backspace, the way a user would, so the box reacts as it
        // does to a keyboard edit.
        QTest::keyClick(box->edFile(), Qt::Key_Backspace);
    }
    // Reads the line edit itself, which holds the typed text even while the combo's current item
    // differs.
    QString NameBox() const { return box->edFile()->lineEdit()->text(); }
    // The counter label shows how many suggestions the typed text found.
    QString Found() const { return box->pnFound()->text(); }
};

} // namespace

// ---- construction -----------------------------------------------------------------------

TEST(FileBoxExt2, ControlsAsBuilt)
{
    Panel panel;
    TFrame_FileBoxExt2* box = panel.box;
    // The strip's height is fixed at 79 and does not follow the dialog's height.
    EXPECT_EQ(box->pnButtons()->height(), 79);
    // The ampersand makes Alt+D move focus to the buddy, which AcceleratorsFocusTheirBoxes checks.
    EXPECT_EQ(box->lbFileName()->text(), QStringLiteral("&Dateiname:"));
    EXPECT_EQ(box->lbFileName()->buddy(), box->edFile());
    EXPECT_EQ(box->lbFilter()->text(), QStringLiteral("Datei-&Filter:"));
    EXPECT_EQ(box->lbFilter()->buddy(), box->cbFilter());
    EXPECT_EQ(box->pnFound()->text(), QStringLiteral("0"));
    EXPECT_EQ(box->pnFound()->toolTip(), QStringLiteral("Gefunden"));
    // Trimmed because only the visible words matter, not surrounding white space.
    EXPECT_EQ(box->cbFilter()->toolTip().trimmed(), QStringLiteral("Dateifilter wählen"));
    EXPECT_EQ(box->bnFilterAll()->text(), QStringLiteral("Alle"));
    EXPECT_EQ(box->bnFilterAll()->toolTip().trimmed(), QStringLiteral("Alle Dateien anzeigen"));
    EXPECT_EQ(box->bnOK()->text(), QStringLiteral("&Ok"));
    // As the default button, OK is pressed by Enter in the name box, which
    // EnterConfirmsEscapeCancels relies on.
    EXPECT_TRUE(box->bnOK()->isDefault());
    EXPECT_TRUE(box->bnOK()->isEnabled());
    EXPECT_FALSE(box->bnOK()->icon().isNull());
    EXPECT_EQ(box->bnEsc()->text(), QStringLiteral("Abbrechen"));
    EXPECT_TRUE(box->edFile()->isEditable());
    // At most four suggestions show before the drop-down scrolls.
    EXPECT_EQ(box->edFile()->maxVisibleItems(), 4);
    EXPECT_EQ(box->edFile()->currentText(), QString());
    // Eighteen rows let the default list show without scrolling in most of its length; it holds
    // "*.*" plus eighteen patterns.
    EXPECT_EQ(box->cbFilter()->maxVisibleItems(), 18);
    EXPECT_FALSE(box->PartialMatch);
    // The filter box: "*.*" and the eighteen default patterns, alphabetical, "*.*" chosen.
    QStringList filters;
    for (int i = 0; i < box->cbFilter()->count(); ++i)
        filters << box->cbFilter()->itemText(i);
    // Nineteen entries: "*.*" and the eighteen patterns in alphabetical order, with upper- and
    // lower-case letters not told apart.
    EXPECT_EQ(filters, QStringList({"*.*", "*.bmp", "*.doc", "*.exe", "*.gif", "*.jpg", "*.pdf",
                                    "*.png", "*.ppt", "*.psp", "*.rar", "*.rtf", "*.tif",
                                    "*.tlvx", "*.txt", "*.vrd", "*.wmf", "*.xls", "*.zip"}));
    EXPECT_EQ(box->cbFilter()->currentText(), QStringLiteral("*.*"));
    // With "*.*" chosen the mask lists every file.
    EXPECT_EQ(box->Mask(), QStringLiteral("*.*"));
    // Each control must carry its object name, which the SCOPED_TRACE in the geometry loop prints.
    for (const char* name : {"pnButtons", "lbFileName", "lbFilter", "edFile", "pnFound",
                             "cbFilter", "bnFilterAll", "bnOK", "bnEsc"})
        EXPECT_NE(box->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;

    // Positions at the strip's own width, and what follows the right edge when it grows.
    struct Place
    {
        QWidget* control;
        // Geometry when the strip is exactly 494 pixels wide, the base from which the other widths
        // are worked out.
        QRect at494;
        // A stretching control gains all extra width; a control following the right edge keeps its
        // width and moves right by that amount.
        bool stretches, followsRight;
    };
    // At width 1000 the growth is 506, so edFile becomes {84, 10, 742, 24} and bnOK moves to {885,
    // 9, 107, 30}, while the labels keep their places.
    const Place places[] = {
        {box->lbFileName(), {9, 13, 69, 16}, false, false},
        {box->lbFilter(), {8, 42, 68, 16}, false, false},
        {box->edFile(), {84, 10, 236, 24}, true, false},
        {box->pnFound(), {328, 10, 43, 23}, false, true},
        {box->cbFilter(), {84, 41, 236, 24}, true, false},
        {box->bnFilterAll(), {328, 41, 43, 24}, false, true},
        {box->bnOK(), {379, 9, 107, 30}, false, true},
        {box->bnEsc(), {379, 44, 107, 30}, false, true},
    };
    panel.Show();
    // Growing to 1000 and then shrinking back to 500 checks that the layout follows in both
    // directions; at 500 the growth is only 6.
    for (int width : {494, 1000, 500}) {
        SCOPED_TRACE(width);
        panel.host.resize(width, 420);
        // Lets the resize pass through the layout before the geometries are read.
        QApplication::processEvents();
        // If the strip does not span the dialog, every expected rectangle would be wrong, so the
        // test stops for this width.
        ASSERT_EQ(box->pnButtons()->width(), width);
        const int grow = width - 494;
        for (const Place& p : places) {
            SCOPED_TRACE(p.control->objectName().toStdString());
            QRect expected = p.at494;
            if (p.stretches)
                expected.setWidth(expected.width() + grow);
            if (p.followsRight)
                expected.translate(grow, 0);
            EXPECT_EQ(p.control->geometry(), expected);
        }
    }
    // The strip lies along the bottom, under the list.
    EXPECT_EQ(box->pnButtons()->geometry().bottom(), box->height() - 1);
    // The list ends one pixel above the strip, with no gap between them.
    EXPECT_EQ(box->pnButtons()->geometry().top(), box->Files()->geometry().bottom() + 1);
}

TEST(FileBoxExt2, AcceleratorsFocusTheirBoxes)
{
    Panel panel;
    panel.Show();
    // Focus starts on the list, so a move to either box can only come from the accelerator.
    panel.box->Files()->setFocus();
    // Sent to the dialog, not to a box, so the shortcut is resolved window-wide, as a user's key
    // press would be.
    QTest::keyClick(&panel.host, Qt::Key_D, Qt::AltModifier);
    EXPECT_TRUE(panel.box->edFile()->hasFocus());
    QTest::keyClick(&panel.host, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(panel.box->cbFilter()->hasFocus());
}

// ---- name box ---------------------------------------------------------------------------

TEST(FileBoxExt2, TypingSuggestsCountsAndSelects)
{
    TestDir dir;
    // "ab" occurs in Abc.txt (ignoring case) and inside xab.doc, but not in b.txt.
    for (const char* name : {"Abc.txt", "xab.doc", "b.txt"})
        dir.AddFile(QString::fromLatin1(name));
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    panel.Type(QStringLiteral("ab"));
    // Suggestions are names containing the typed text in any letter case, while only a name
    // beginning with it is selected: Abc.txt begins with "ab", xab.doc does not.
    EXPECT_EQ(panel.box->Suggestions(), QStringList({"Abc.txt", "xab.doc"}));
    EXPECT_EQ(panel.Found(), QStringLiteral("2"));
    EXPECT_EQ(SelectedNames(*panel.box), QStringList({"Abc.txt"}));
    // The row is looked up by name, because the list's order depends on the sort settings.
    EXPECT_EQ(panel.box->Files()->ItemIndex(), Names(*panel.box).indexOf("Abc.txt"));
    // The typed text is not completed: the box keeps "ab" with the caret after it.
    EXPECT_EQ(panel.NameBox(), QStringLiteral("ab"));
    EXPECT_EQ(panel.box->edFile()->lineEdit()->cursorPosition(), 2);
    EXPECT_FALSE(panel.box->PartialMatch);
    // The chosen file is the folder path joined directly to the name, so the path is expected to
    // end with a separator.
    EXPECT_EQ(panel.box->SelectedFileName, dir.Path() + QStringLiteral("Abc.txt"));
    EXPECT_TRUE(panel.box->bnOK()->isEnabled());

    // The full name in other letter case: the row, its name as stored, the list emptied.
    panel.ClearNameBox();
    // Typing a whole name in other case replaces the box's text with the stored spelling and
    // empties the suggestions, while the counter still reports one find.
    panel.Type(QStringLiteral("ABC.TXT"));
    EXPECT_EQ(SelectedNames(*panel.box), QStringList({"Abc.txt"}));
    EXPECT_EQ(panel.NameBox(), QStringLiteral("Abc.txt"));
    EXPECT_TRUE(panel.box->Suggestions().isEmpty());
    EXPECT_EQ(panel.Found(), QStringLiteral("1"));

    // Emptying the box: OK off, no suggestions, the first row selected, but no file chosen
    // behind an empty name box.
    panel.box->Files()->clearSelection();
    // Row 2 is selected first, so that emptying the box can be seen moving the selection to the
    // first row.
    panel.box->Files()->SetSelected(2, true);
    panel.ClearNameBox();
    EXPECT_EQ(panel.NameBox(), QString());
    EXPECT_FALSE(panel.box->bnOK()->isEnabled());
    EXPECT_EQ(panel.Found(), QStringLiteral("0"));
    EXPECT_TRUE(panel.box->Suggestions().isEmpty());
    // The first name in list order, whatever the sort.
    EXPECT_EQ(SelectedNames(*panel.box), QStringList({Names(*panel.box).first()}));
    EXPECT_EQ(panel.box->Files()->ItemIndex(), 0);
    // Although a row is selected, an empty name box leaves no chosen file.
    EXPECT_EQ(panel.box->SelectedFileName, QString());
}

TEST(FileBoxExt2, CaretStaysWhereTheUserTypes)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("abcd.txt"));
    dir.AddFile(QStringLiteral("xyz.txt"));
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    // "acd" occurs in no name; the caret is then put after "a" and "b" inserted, giving "abcd".
    panel.Type(QStringLiteral("acd"));
    panel.box->edFile()->lineEdit()->setCursorPosition(1);
    QTest::keyClicks(panel.box->edFile(), QStringLiteral("b"));
    EXPECT_EQ(panel.NameBox(), QStringLiteral("abcd"));
    // The caret stays right after the inserted letter and does not jump to the end when
    // suggestions are worked out again.
    EXPECT_EQ(panel.box->edFile()->lineEdit()->cursorPosition(), 2);
    // The suggestion comes from the whole text "abcd", not only from what was typed last.
    EXPECT_EQ(panel.box->Suggestions(), QStringList({"abcd.txt"}));
}

TEST(FileBoxExt2, SeveralSelectedRowsStaySelectedWhileTyping)
{
    TestDir dir;
    for (const char* name : {"eins.txt", "zwei.txt", "drei.txt"})
        dir.AddFile(QString::fromLatin1(name));
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    TListBox* files = panel.box->Files();
    // A plain click on row 0 and a Ctrl+click on row 2 give a selection of two rows, whichever
    // names the sort puts there.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, files->ItemRect(0).center());
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ControlModifier, files->ItemRect(2).center());
    const QStringList selected = SelectedNames(*panel.box);
    ASSERT_EQ(selected.size(), 2);
    panel.ClearNameBox();
    panel.Type(QStringLiteral("zw"));
    // With several rows selected, typing leaves the selection alone, though suggestions and
    // counter still follow the text.
    EXPECT_EQ(SelectedNames(*panel.box), selected);
    EXPECT_EQ(panel.box->Suggestions(), QStringList({"zwei.txt"}));
    EXPECT_EQ(panel.Found(), QStringLiteral("1"));
}

TEST(FileBoxExt2, ClickPutsTheNameIntoTheBoxWithoutCountingAsAnEdit)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("abc.txt"));
    // abc.txt.bak also contains "abc.txt", so an edit would suggest both names.
    dir.AddFile(QStringLiteral("abc.txt.bak"));
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    TListBox* files = panel.box->Files();
    // Typing and clearing leaves an empty box with OK turned off, the state the click has to
    // change.
    panel.Type(QStringLiteral("x"));
    panel.ClearNameBox();
    ASSERT_FALSE(panel.box->bnOK()->isEnabled());
    // Found by name, as the sort decides the row.
    const int row = Names(*panel.box).indexOf("abc.txt");
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, files->ItemRect(row).center());
    EXPECT_EQ(panel.NameBox(), QStringLiteral("abc.txt"));
    // As an edit it would have offered both names and counted two.
    EXPECT_EQ(panel.Found(), QStringLiteral("1"));
    EXPECT_TRUE(panel.box->Suggestions().isEmpty());
    // A name in the box can be confirmed.
    EXPECT_TRUE(panel.box->bnOK()->isEnabled());
    EXPECT_EQ(panel.box->SelectedFileName, dir.Path() + QStringLiteral("abc.txt"));
}

TEST(FileBoxExt2, TypedWildcardsAndOtherScriptsAreText)
{
    TestDir dir;
    // Names holding wildcard and bracket characters, accented letters and non-Latin scripts.
    const QStringList names = {"a*b.txt", "a?b.txt", "x[1].txt", "Ärger.txt", "日本語.txt",
                               "Ωmega.doc", "plain.txt", "Kasse.doc"};
    for (const QString& name : names)
        dir.AddFile(name);
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    struct Case
    {
        QString typed;
        QStringList suggestions;
        QString selected;  // empty: no name begins so, and no row stays selected
    };
    // "*" and "?" match only the names that hold them literally, and as neither begins a name the
    // selection is cleared. "本語" lies inside 日本語.txt but does not begin it. The 5000-letter text
    // finds nothing and counts 0. ".txt" lies in six names but begins none.
    const Case cases[] = {
        {"*", {"a*b.txt"}, ""},
        {"a*", {"a*b.txt"}, "a*b.txt"},
        {"?", {"a?b.txt"}, ""},
        {"[", {"x[1].txt"}, ""},
        {"[1]", {"x[1].txt"}, ""},
        {"ärg", {"Ärger.txt"}, "Ärger.txt"},
        {"ÄRGER", {"Ärger.txt"}, "Ärger.txt"},
        {"本語", {"日本語.txt"}, ""},
        {"日本", {"日本語.txt"}, "日本語.txt"},
        {"ωMEGA", {"Ωmega.doc"}, "Ωmega.doc"},
        // Letters that fold to ASCII ones (Kelvin sign, long s) find plain names.
        {"\u212Aas", {"Kasse.doc"}, "Kasse.doc"},
        {"a\u017F", {"Kasse.doc"}, ""},
        {QString(5000, QLatin1Char('a')), {}, ""},
        {".txt", {"a*b.txt", "a?b.txt", "plain.txt", "x[1].txt", "Ärger.txt", "日本語.txt"}, ""},
    };
    for (const Case& c : cases) {
        // Only the first twenty characters are traced, so the long case does not flood the output.
        SCOPED_TRACE(c.typed.left(20).toStdString());
        panel.box->Files()->clearSelection();
        // Each case starts with plain.txt alone selected, so the expected selection shows whether
        // the text moved it to another row or cleared it.
        panel.box->Files()->SetSelected(Names(*panel.box).indexOf("plain.txt"), true);
        panel.box->edFile()->setFocus();
        // Setting the text directly keeps the 5000-letter case from sending 5000 key events.
        panel.box->edFile()->lineEdit()->setText(c.typed);
        QStringList expected = c.suggestions;
        // Only the count and membership are compared here; the order of the suggestions is covered
        // by the next test.
        EXPECT_EQ(panel.box->Suggestions().size(), expected.size());
        for (const QString& s : expected)
            EXPECT_TRUE(panel.box->Suggestions().contains(s)) << s.toStdString();
        EXPECT_EQ(panel.Found(), QString::number(expected.size()));
        EXPECT_EQ(SelectedNames(*panel.box),
                  c.selected.isEmpty() ? QStringList() : QStringList{c.selected});
    }
}

TEST(FileBoxExt2, SuggestionsAreAlphabeticalInEveryListOrder)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("b-note.txt"), 1);
    dir.AddFile(QStringLiteral("A-note.txt"), 3);
    dir.AddFile(QStringLiteral("c-note.txt"), 2);
    dir.AddFile(QStringLiteral("other.txt"), 4);
    Panel panel;
    panel.Show();
    panel.box->SetDirectory(dir.Path());
    const QStringList expected = {"A-note.txt", "b-note.txt", "c-note.txt"};
    // Three sort types, each both ways, give six list orders, and the suggestions must read the
    // same in all of them.
    for (const char* sortType : {"Datei", "Größe", "Typ"}) {
        for (bool down : {true, false}) {
            SCOPED_TRACE(std::string(sortType) + (down ? " down" : " up"));
            panel.box->SortType = QString::fromUtf8(sortType);
            panel.box->DownSort = down;
            // true makes the list sort again at once with the new settings.
            panel.box->SortFiles(true);
            // Cleared without a key press, so the following typing starts from an empty box.
            panel.box->edFile()->lineEdit()->clear();
            panel.Type(QStringLiteral("note"));
            EXPECT_EQ(panel.Found(), QStringLiteral("3"));
            // The dropped-down list reads in alphabetical order.
            panel.box->edFile()->showPopup();
            QStringList shown;
            for (int i = 0; i < panel.box->edFile()->count(); ++i)
                shown << panel.box->edFile()->itemText(i);
            panel.box->edFile()->hidePopup();
            EXPECT_EQ(shown, expected);
            // Opening and closing the drop-down leaves the typed text alone.
            EXPECT_EQ(panel.NameBox(), QStringLiteral("note"));
        }
    }
}

TEST(FileBoxExt2, NameBoxDoesNothingWhileHiddenOrEmpty)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("abc.txt"));
    Panel panel;
    // While hidden, a text change neither counts nor selects anything.
    panel.box->hide();
    panel.box->SetDirectory(dir.Path());
    panel.box->edFile()->lineEdit()->setText(QStringLiteral("ab"));
    EXPECT_EQ(panel.Found(), QStringLiteral("0"));
    EXPECT_TRUE(panel.box->Files()->SelCount() == 0);
    panel.box->show();
    TestDir empty;
    // In an empty folder, the test expects clearing the text to leave OK enabled, unlike with a
    // filled folder.
    panel.box->SetDirectory(empty.Path());
    panel.box->edFile()->lineEdit()->setText(QString());
    EXPECT_TRUE(panel.box->bnOK()->isEnabled());
}

TEST(FileBoxExt2, TypingWhileThePictureFolderIsRead)
{
    TestDir dir;
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    // Real JPEG data, so the picture view has actual thumbnails to make.
    const QByteArray jpeg = Jpeg::Encode(image);
    for (const char* name : {"apfel.jpg", "birne.jpg", "bild1.jpg", "bild2.jpg", "zitrone.jpg"}) {
        QFile f(dir.Path() + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpeg);
    }
    Panel panel;
    panel.Show();
    // The image list view makes setting a folder read the pictures for thumbnails.
    panel.box->SetViewType(QStringLiteral("Imagelist"));
    // The keys arrive while the thumbnails are made.
    QTimer::singleShot(0, panel.box, [&] { panel.Type(QStringLiteral("bil")); });
    panel.box->SetDirectory(dir.Path());
    // Makes sure the queued typing has run, even if setting the folder processed no events.
    QApplication::processEvents();
    // "bil" begins bild1.jpg and bild2.jpg, so the counter reads 2 and the first of them,
    // bild1.jpg, is selected.
    EXPECT_EQ(SelectedNames(*panel.box), QStringList({"bild1.jpg"}));
    EXPECT_EQ(panel.Found(), QStringLiteral("2"));
    EXPECT_EQ(panel.NameBox(), QStringLiteral("bil"));
    // Reading has ended; Busy would still be set if the typing had broken it off.
    EXPECT_FALSE(panel.box->PicDB()->Busy);
    // Any errors that were logged are printed one per line if the check fails.
    EXPECT_TRUE(RecordedErrors().isEmpty()) << RecordedErrors().join(QLatin1Char('\n')).toStdString();
}

// ---- filter box -------------------------------------------------------------------------

TEST(FileBoxExt2, SetFilterList)
{
    Panel panel;
    const auto items = [&] {
        QStringList list;
        for (int i = 0; i < panel.box->cbFilter()->count(); ++i)
            list << panel.box->cbFilter()->itemText(i);
        return list;
    };
    struct Case
    {
        const char* list;
        QStringList expected;
    };
    // Upper- and lower-case letters are not told apart in sorting (*.a, *.BMP, *.jpg), "*.*" comes
    // first, empty pieces between semicolons are dropped, and a repeated pattern or a listed "*.*"
    // appears only once.
    const Case cases[] = {
        {"*.jpg;*.BMP;*.a", {"*.*", "*.a", "*.BMP", "*.jpg"}},
        {"", {"*.*"}},
        {";", {"*.*"}},
        {";;*.jpg", {"*.*", "*.jpg"}},
        {"*.jpg;*.jpg;*.*", {"*.*", "*.jpg"}},
        // Punctuation sorts by the locale's collation.
        {"[abc];*.{jpg", {"[abc]", "*.{jpg", "*.*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // Typing a stale text first shows that refilling the list also clears the edit text.
        panel.box->cbFilter()->setEditText(QStringLiteral("alt"));
        panel.box->SetFilterList(QString::fromUtf8(c.list));
        EXPECT_EQ(items(), c.expected);
        // The list is refilled, no filter is chosen by it.
        EXPECT_EQ(panel.box->cbFilter()->currentText(), QString());
        EXPECT_EQ(panel.box->Mask(), QStringLiteral("*.*"));
    }
}

TEST(FileBoxExt2, FilterChoicesAndTheirChecks)
{
    TestDir dir;
    // A plain file, two JPEGs differing in extension case, and files named like patterns; e.jpg
    // lies in a subfolder.
    for (const char* name : {"a.txt", "b.jpg", "c.JPG", "[abc]", "d.{jpg"})
        dir.AddFile(QString::fromLatin1(name));
    dir.AddFile(QStringLiteral("sub/e.jpg"));
    Panel panel;
    QComboBox* filter = panel.box->cbFilter();
    // The spy counts OK presses; connecting accept means any press would also hide the dialog,
    // which the isVisible checks would catch.
    QSignalSpy ok(panel.box->bnOK(), &QPushButton::clicked);
    QObject::connect(panel.box->bnOK(), &QPushButton::clicked, &panel.host, &QDialog::accept);

    // No folder yet: choosing changes nothing; Enter sets the mask all the same.
    panel.Show();
    filter->setCurrentIndex(filter->findText("*.jpg"));
    // Without a folder, choosing a filter leaves the mask alone.
    panel.box->cbFilterClick(filter);
    EXPECT_EQ(panel.box->Mask(), QStringLiteral("*.*"));
    filter->setFocus();
    // Enter in the filter box sets the mask even without a folder, and it does not press OK.
    QTest::keyClick(filter, Qt::Key_Return);
    EXPECT_EQ(panel.box->Mask(), QStringLiteral("*.jpg"));
    EXPECT_TRUE(panel.host.isVisible());

    panel.box->SetDirectory(dir.Path());
    // The mask "*.jpg" set by Enter now lists b.jpg and c.JPG in either case, but not sub/e.jpg.
    EXPECT_EQ(Names(*panel.box).size(), 2);
    filter->setCurrentIndex(filter->findText("*.txt"));
    panel.box->cbFilterClick(filter);
    EXPECT_EQ(Names(*panel.box), QStringList({"a.txt"}));
    // A choice made from the filter box moves focus to the list.
    EXPECT_TRUE(panel.box->Files()->hasFocus());

    // From code, without a sender: the mask but not the focus.
    filter->setFocus();
    filter->setCurrentIndex(filter->findText("*.*"));
    // Called with no sender, the filter is applied, but focus stays where it was.
    panel.box->cbFilterClick(nullptr);
    EXPECT_EQ(panel.box->Mask(), QStringLiteral("*.*"));
    EXPECT_TRUE(filter->hasFocus());

    // Typed filters take effect with Enter only; odd ones give a plain answer.
    struct Case
    {
        const char* typed;
        QStringList expected;
    };
    // Empty or semicolon-only text lists nothing, and empty pieces before a pattern are skipped.
    // "[abc]" and "*.{jpg" each list the one file named by them.
    const Case cases[] = {
        {"*.jpg", {"b.jpg", "c.JPG"}},
        {"", {}},
        {";", {}},
        {";;*.txt", {"a.txt"}},
        {"[abc]", {"[abc]"}},
        {"*.{jpg", {"d.{jpg"}},
        // A pattern with a folder part picks nothing here, not another folder's files.
        {"sub/*.jpg", {}},
        {"../*", {}},
        {"/etc/*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        filter->setFocus();
        filter->lineEdit()->selectAll();
        QTest::keyClicks(filter, QString::fromUtf8(c.typed));
        // Key clicks of an empty text send nothing, so Backspace deletes the selected old text
        // instead.
        if (c.typed[0] == 0)
            QTest::keyClick(filter, Qt::Key_Backspace);
        // Before Enter the mask still holds the previous case's value, which differs from this one
        // in each case in turn.
        EXPECT_NE(panel.box->Mask(), QString::fromUtf8(c.typed));
        QTest::keyClick(filter, Qt::Key_Return);
        EXPECT_EQ(panel.box->Mask(), QString::fromUtf8(c.typed));
        QStringList names = Names(*panel.box);
        // Sorted, because the list's order depends on the sort settings.
        names.sort();
        EXPECT_EQ(names, c.expected);
        // Enter here does not press the default button.
        EXPECT_TRUE(panel.host.isVisible());
    }

    // "Alle": back to every file, focus to the list.
    QTest::mouseClick(panel.box->bnFilterAll(), Qt::LeftButton);
    // "Alle" sets the filter box back to "*.*" as well as the mask.
    EXPECT_EQ(filter->currentText(), QStringLiteral("*.*"));
    EXPECT_EQ(panel.box->Mask(), QStringLiteral("*.*"));
    // Five files in the folder itself; sub/e.jpg is not among them.
    EXPECT_EQ(Names(*panel.box).size(), 5);
    EXPECT_TRUE(panel.box->Files()->hasFocus());
    // No press of OK happened through any of the Enter keys above.
    EXPECT_EQ(ok.count(), 0);
}

// ---- OK and Cancel ----------------------------------------------------------------------

TEST(FileBoxExt2, EnterConfirmsEscapeCancels)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("abc.txt"));
    {
        // Each panel lives in its own block, so one dialog is destroyed before the next is built.
        Panel panel;
        panel.Show();
        panel.box->SetDirectory(dir.Path());
        QSignalSpy ok(panel.box->bnOK(), &QPushButton::clicked);
        QObject::connect(panel.box->bnOK(), &QPushButton::clicked, &panel.host, &QDialog::accept);
        panel.Type(QStringLiteral("abc"));
        // Enter in the name box presses the default OK button, which accepts the dialog.
        QTest::keyClick(panel.box->edFile(), Qt::Key_Return);
        EXPECT_EQ(ok.count(), 1);
        EXPECT_EQ(panel.host.result(), QDialog::Accepted);
    }
    {
        Panel panel;
        panel.Show();
        panel.box->SetDirectory(dir.Path());
        QSignalSpy cancel(panel.box->bnEsc(), &QPushButton::clicked);
        panel.box->Files()->setFocus();
        // The test expects Escape on the list to click Cancel, which rejects and hides the dialog.
        QTest::keyClick(panel.box->Files(), Qt::Key_Escape);
        EXPECT_EQ(cancel.count(), 1);
        EXPECT_FALSE(panel.host.isVisible());
        EXPECT_EQ(panel.host.result(), QDialog::Rejected);
    }
    {
        Panel panel;
        panel.Show();
        // Cancel works even before any folder is set.
        QTest::mouseClick(panel.box->bnEsc(), Qt::LeftButton);
        EXPECT_FALSE(panel.host.isVisible());
        EXPECT_EQ(panel.host.result(), QDialog::Rejected);
    }
    // Outside a dialog the button has no role of its own.
    QWidget plain;
    // Owned by the plain widget, which deletes it at the end of the test.
    auto* box = new TFrame_FileBoxExt2(&plain);
    plain.show();
    QTest::mouseClick(box->bnEsc(), Qt::LeftButton);
    // Without a dialog to reject, the window stays open.
    EXPECT_TRUE(plain.isVisible());
}

// ---- looks ------------------------------------------------------------------------------

namespace {

// The window with the popups that belong to it drawn over it where they stand on screen.
QImage WithPopups(QWidget& window, const QList<QWidget*>& popups)
{
    // The window's screen position turns the popups' global positions into window coordinates.
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    // The area grows to cover each visible popup, including parts beyond the window's edges, where
    // coordinates can be negative.
    QRect area(QPoint(0, 0), window.size());
    for (QWidget* popup : popups)
        if (popup->isVisible())
            area |= QRect(popup->mapToGlobal(QPoint(0, 0)) - origin, popup->size());
    QImage image(area.size(), QImage::Format_RGB32);
    // Grey marks the parts of the area covered by neither window nor popup.
    image.fill(QColor(90, 90, 90));
    QPainter painter(&image);
    // Shifting by the area's top-left puts the window in its place. With a 500x460 window and a
    // 100x200 popup at (-10, 300), the area is 510x500, the window lands at (10, 0) and the popup
    // at (0, 300).
    painter.drawPixmap(-area.topLeft(), window.grab());
    for (QWidget* popup : popups)
        if (popup->isVisible())
            painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - origin - area.topLeft(),
                               popup->grab());
    return image;
}

} // namespace

// Every view, the sort marks, the picture-size menu and the suggestions, at two widths, on a
// folder of pictures and documents. With FILEFRAMES_SCREENSHOTS set to a folder the pictures
// are saved there to be looked at (also under Xvfb: QT_QPA_PLATFORM=xcb xvfb-run -a ...).
TEST(FileBoxExt2, Looks)
{
    TestDir dir;
    // Dates are counted back from today, so the files keep the same ages on any day the test runs.
    const QDate today = QDate::currentDate();
    const struct
    {
        const char* name;
        QColor colour;
        int daysAgo;
    } pictures[] = {{"Abendrot.jpg", QColor(230, 90, 40), 400},
                    {"Bergsee.jpg", QColor(40, 120, 200), 30},
                    {"Garten_im_Sommer_mit_einem_langen_Namen.jpg", QColor(60, 170, 60), 2},
                    {"Hafen.bmp", QColor(200, 200, 60), 90},
                    {"Urlaub_heute.jpg", QColor(150, 60, 180), 0}};
    for (const auto& p : pictures) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(p.colour);
        QPainter painter(&image);
        // A darker band and a yellow circle on each colour give the thumbnails something to show
        // besides a flat fill.
        painter.fillRect(40, 150, 240, 60, p.colour.darker(160));
        painter.setBrush(Qt::yellow);
        painter.drawEllipse(220, 30, 60, 60);
        painter.end();
        const QString file = dir.Path() + QString::fromUtf8(p.name);
        // JPEGs go through the project's encoder and the BMP through Qt's image writer.
        if (file.endsWith(QStringLiteral(".jpg"))) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(Jpeg::Encode(image));
        } else {
            ASSERT_TRUE(image.save(file, "BMP"));
        }
        QFile stamp(file);
        // setFileTime works on an open file, so the file is opened for writing only to set its
        // time.
        ASSERT_TRUE(stamp.open(QIODevice::ReadWrite));
        stamp.setFileTime(QDateTime(today.addDays(-p.daysAgo), QTime(9, 30, 5)),
                          QFileDevice::FileModificationTime);
    }
    dir.AddFile(QStringLiteral("Brief an Oma.doc"), 24576, QDateTime(today.addDays(-1), QTime(18, 2, 44)));
    dir.AddFile(QStringLiteral("Rechnung 2023.pdf"), 1572864, QDateTime(QDate(2023, 11, 3), QTime(11, 15, 0)));
    dir.AddFile(QStringLiteral("notizen.txt"), 512, QDateTime(today, QTime(0, 0, 1)));
    dir.AddFile(QStringLiteral("Übersicht.xls"), 88000, QDateTime(QDate(2021, 2, 28), QTime(23, 59, 59)));

    // Screenshots are saved only when the variable names a folder; otherwise each image is just
    // checked for being non-null.
    const QString out = qEnvironmentVariable("FILEFRAMES_SCREENSHOTS");
    if (!out.isEmpty())
        QDir().mkpath(out);
    const auto save = [&](const QImage& image, const QString& name) {
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        if (!out.isEmpty()) {
            EXPECT_TRUE(image.save(out + QLatin1Char('/') + name)) << name.toStdString();
        }
    };

    for (int width : {500, 1000}) {
        SCOPED_TRACE(width);
        Panel panel(width, 460);
        panel.host.setWindowTitle(QStringLiteral("Dateiauswahl"));
        panel.Show();
        panel.box->SetDirectory(dir.Path());
        const QString prefix = QString::number(width) + QLatin1Char('_');
        TFrame_FileBoxExt2* box = panel.box;
        // Row 2 is selected, current and focused, so every shot shows a selection.
        box->Files()->SetSelected(2, true);
        box->Files()->SetItemIndex(2);
        box->Files()->setFocus();

        const struct
        {
            QToolButton* button;
            const char* name;
        } views[] = {{box->bnDetails(), "details"},
                     {box->bnList(), "list"},
                     {box->bnBiglist(), "biglist"},
                     {box->bnImageList(), "imagelist"}};
        // Each view button is clicked and the whole dialog grabbed; the grab must be as wide as
        // the dialog.
        for (const auto& v : views) {
            QTest::mouseClick(v.button, Qt::LeftButton);
            QApplication::processEvents();
            const QImage shot = panel.host.grab().toImage();
            EXPECT_EQ(shot.width(), width);
            save(shot, prefix + QString::fromLatin1(v.name) + QStringLiteral(".png"));
        }
        // Back to details, whose header is clicked below.
        QTest::mouseClick(box->bnDetails(), Qt::LeftButton);

        // The header after each of two clicks on every section, one strip under the other.
        QHeaderView* header = box->hcFiles();
        // Eight strips: four sections, each clicked twice.
        QImage marks(width, 8 * header->height(), QImage::Format_RGB32);
        QPainter painter(&marks);
        int strip = 0;
        for (int section = 0; section < 4; ++section)
            for (int click = 0; click < 2; ++click) {
                // The click lands at the middle of the section: its position in the viewport plus
                // half its width.
                QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  QPoint(header->sectionViewportPosition(section)
                                             + header->sectionSize(section) / 2,
                                         header->height() / 2));
                QApplication::processEvents();
                painter.drawPixmap(0, strip++ * header->height(), header->grab());
            }
        painter.end();
        save(marks, prefix + QStringLiteral("sortmarks.png"));
        save(panel.host.grab().toImage(), prefix + QStringLiteral("details_sorted.png"));

        QTest::mouseClick(box->bnSize(), Qt::LeftButton);
        QApplication::processEvents();
        // The size menu opens as its own popup, so it is drawn in with WithPopups.
        EXPECT_TRUE(box->PopPicSize()->isVisible());
        save(WithPopups(panel.host, {box->PopPicSize()}), prefix + QStringLiteral("sizemenu.png"));
        // Closed before typing, so the menu does not hold the key presses.
        box->PopPicSize()->close();

        panel.Type(QStringLiteral("a"));
        box->edFile()->showPopup();
        QApplication::processEvents();
        // The drop-down list is shown in its own top-level window, which is grabbed apart from the
        // dialog and drawn over it.
        QWidget* dropDown = box->edFile()->view()->window();
        EXPECT_TRUE(dropDown->isVisible());
        save(WithPopups(panel.host, {dropDown}), prefix + QStringLiteral("suggestions.png"));
        box->edFile()->hidePopup();
    }
}
