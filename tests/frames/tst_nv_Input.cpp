// The one-line input window in both of its classes: layout and texts, OK and Cancel by
// mouse and keys, and the folder button with its two pickers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "frames/nv_FrameInput.h"
#include "frames/nv_Input.h"
#include "tools/nv_FrameTools.h"
#include "tests/helpers/PickerDriver.h"

namespace {

// Runs `act` on the input window once its modal loop runs.
void WhenShown(QDialog* dialog, std::function<void()> act)
{
    // A zero-delay single shot is queued now but runs only once exec() has started the modal event
    // loop. Making the window active lets the simulated keys reach its widgets. Because the dialog
    // is the timer's context object, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, [=] {
        QApplication::setActiveWindow(dialog);
        act();
    });
}

// Each instantiation builds one of the two classes and returns it through the shared base pointer,
// so every test can drive both classes with the same code.
template <typename T>
std::unique_ptr<TFrameInput> Make()
{
    return std::make_unique<T>();
}

using Factory = std::unique_ptr<TFrameInput> (*)();
// Pairs the objectName each class must carry with its factory; every loop over this table runs the
// same expectations once per class.
const std::pair<const char*, Factory> kClasses[] = {{"FrameInput", &Make<TFrameInput>},
                                                     {"nvInput", &Make<TnvInput>}};

} // namespace

TEST(InputDialog, LayoutAndTextsOfBothClasses)
{
    for (const auto& [formName, make] : kClasses) {
        SCOPED_TRACE(formName);
        const std::unique_ptr<TFrameInput> input = make();
        EXPECT_EQ(input->objectName(), QString::fromLatin1(formName));
        EXPECT_EQ(input->windowTitle(), QStringLiteral("Bearbeiten..."));
        EXPECT_EQ(input->size(), QSize(504, 231));
        EXPECT_EQ(input->minimumSize(), input->maximumSize()) << "not resizable";
        EXPECT_TRUE(input->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(input->Panel1->geometry(), QRect(0, 0, 504, 73));
        EXPECT_EQ(input->Panel1->palette().color(QPalette::Window), QColor(255, 255, 225));
        EXPECT_EQ(input->Image1->geometry(), QRect(15, 16, 24, 24));
        EXPECT_FALSE(input->Image1->pixmap().isNull());
        EXPECT_EQ(input->lbPrompt->geometry(), QRect(47, 16, 450, 53));
        EXPECT_TRUE(input->lbPrompt->wordWrap());
        EXPECT_EQ(input->lbPrompt->text(), QStringLiteral("lbPrompt"));
        EXPECT_EQ(input->Label2->text(), QStringLiteral("Eingabe:"));
        EXPECT_EQ(input->Label2->pos(), QPoint(16, 89));
        EXPECT_EQ(input->edInput->geometry(), QRect(16, 107, 436, 24));
        EXPECT_EQ(input->BitBtn1->text(), QStringLiteral("OK"));
        EXPECT_EQ(input->BitBtn1->geometry(), QRect(16, 181, 105, 30));
        EXPECT_TRUE(input->BitBtn1->isDefault());
        EXPECT_EQ(input->BitBtn2->text(), QStringLiteral("Abbrechen"));
        EXPECT_EQ(input->BitBtn2->geometry(), QRect(128, 181, 105, 30));
        EXPECT_EQ(input->bnDir->geometry(), QRect(458, 105, 28, 26));
        // The folder button starts hidden; the picker test below has to show it before clicking
        // it.
        EXPECT_TRUE(input->bnDir->isHidden());
        // Tab order runs from the entry to OK to Abbrechen.
        EXPECT_EQ(input->edInput->nextInFocusChain(), input->BitBtn1);
        EXPECT_EQ(input->BitBtn1->nextInFocusChain(), input->BitBtn2);
    }
}

TEST(InputDialog, ResultsByMouseAndKeys)
{
    // One scripted session: `what` labels the trace, `act` runs inside the modal loop, `result` is
    // the code exec() must return and `text` is the entry's content afterwards.
    struct Case
    {
        const char* what;
        std::function<void(TFrameInput*)> act;
        int result;
        QString text;
    };
    // Every case starts with "alt.txt" in the entry (set in the loop below). A case expecting
    // "alt.txt" therefore proves the entry was left untouched, even when the window was rejected.
    const std::vector<Case> cases = {
        {"Enter in the entry", [](TFrameInput* d) {
             d->edInput->setText("neu.txt");
             QTest::keyClick(d->edInput, Qt::Key_Return);
         }, QDialog::Accepted, "neu.txt"},
        {"OK clicked", [](TFrameInput* d) {
             QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
         }, QDialog::Accepted, "alt.txt"},
        {"empty entry confirmed", [](TFrameInput* d) {
             // The keypad Enter accepts just as Return does, and an empty entry is no reason to
             // refuse.
             d->edInput->clear();
             QTest::keyClick(d->edInput, Qt::Key_Enter);
         }, QDialog::Accepted, ""},
        {"Escape in the entry", [](TFrameInput* d) {
             QTest::keyClick(d->edInput, Qt::Key_Escape);
         }, QDialog::Rejected, "alt.txt"},
        {"Escape on OK", [](TFrameInput* d) {
             // Escape rejects the window wherever the focus is, even on the default OK button.
             d->BitBtn1->setFocus();
             QTest::keyClick(d->BitBtn1, Qt::Key_Escape);
         }, QDialog::Rejected, "alt.txt"},
        {"Abbrechen clicked", [](TFrameInput* d) {
             QTest::mouseClick(d->BitBtn2, Qt::LeftButton);
         }, QDialog::Rejected, "alt.txt"},
        {"Enter on the focused Abbrechen", [](TFrameInput* d) {
             // Return on a focused Abbrechen presses that button rather than the default OK, so
             // the result is Rejected.
             d->BitBtn2->setFocus();
             QTest::keyClick(d->BitBtn2, Qt::Key_Return);
         }, QDialog::Rejected, "alt.txt"},
        {"window closed", [](TFrameInput* d) { d->close(); }, QDialog::Rejected, "alt.txt"},
    };
    for (const auto& [formName, make] : kClasses) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(formName) + ": " + c.what);
            // A fresh window per case, so no result or text carries over from the previous case.
            const std::unique_ptr<TFrameInput> input = make();
            input->setWindowTitle("Datei umbenennen...");
            input->lbPrompt->setText("Bitte geben Sie einen neuen Namen ein:");
            input->edInput->setText("alt.txt");
            TFrameInput* d = input.get();
            WhenShown(d, [=] { c.act(d); });
            // exec() blocks until `act` ends the modal loop; a case whose action never closes the
            // window would hang here.
            EXPECT_EQ(input->exec(), c.result);
            EXPECT_EQ(input->edInput->text(), c.text);
        }
    }
}

TEST(InputDialog, EntryIsNotSelectedWhenFocused)
{
    TFrameInput input;
    input.edInput->setText("Urlaub.jpg");
    input.show();
    QApplication::setActiveWindow(&input);
    // Focus reaches the entry with a Tab reason, the reason for which a QLineEdit normally selects
    // all its text. The expectations require that no selection is made.
    input.BitBtn1->setFocus(Qt::TabFocusReason);
    input.edInput->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(input.edInput->hasSelectedText());
    EXPECT_EQ(input.edInput->text(), QStringLiteral("Urlaub.jpg"));
}

TEST(InputDialog, FolderButtonPickerByPrompt)
{
    // A folder inside the desktop, where the desktop picker is rooted.
    const QString desktop = GetSpecialFolderPath(TSpecialFolder::Desktop);
    ASSERT_FALSE(desktop.isEmpty());
    // The XXXXXX is replaced with a unique suffix. The folder is removed when `inside` goes out of
    // scope at the end of the test.
    QTemporaryDir inside(desktop + QStringLiteral("/nvinput-XXXXXX"));
    ASSERT_TRUE(inside.isValid());
    // Cleaned so that a path without duplicate or trailing separators can be compared with what
    // the entry receives.
    const QString chosen = QDir::cleanPath(inside.path());

    for (const auto& [formName, make] : kClasses) {
        SCOPED_TRACE(formName);
        const std::unique_ptr<TFrameInput> input = make();
        input->bnDir->show();

        // A prompt about a network browses the network folders; cancelling keeps the entry.
        input->lbPrompt->setText("Bitte wählen Sie einen Netzwerkort");
        input->edInput->setText("bleibt");
        QString title, openedIn;
        WhenPickerShows([&](QFileDialog* picker) {
            title = picker->windowTitle();
            openedIn = picker->directory().absolutePath();
        }, false);
        QTest::mouseClick(input->bnDir, Qt::LeftButton);
        EXPECT_EQ(title, QStringLiteral("Netzwerkort wählen:"));
        EXPECT_EQ(openedIn, GetSpecialFolderPath(TSpecialFolder::Network));
        EXPECT_EQ(input->edInput->text(), QStringLiteral("bleibt"));

        // "netz" in small letters is no network prompt.
        input->lbPrompt->setText("Bitte wählen Sie ein netzartiges Ziel");
        WhenPickerShows([&](QFileDialog* picker) { title = picker->windowTitle(); }, false);
        // Calls the button's handler directly; the mouse click above takes the same path.
        input->bnDirClick();
        EXPECT_EQ(title, QStringLiteral("Wählen Sie ein Verzeichnis aus:"));

        // Any other prompt browses from the desktop; a pick replaces the whole entry.
        input->lbPrompt->setText("Bitte wählen Sie ein Verzeichnis");
        input->edInput->setText("/irgendwo/anders");
        // A cursor in the middle of the text would expose a pick that was inserted at the cursor
        // instead of replacing the text.
        input->edInput->setCursorPosition(3);
        QString preselected;
        WhenPickerShows([&](QFileDialog* picker) {
            title = picker->windowTitle();
            // Read before the callback changes the selection, so it holds the folder the picker
            // was opened on.
            preselected = picker->selectedFiles().value(0);
            // The picker moves to the parent of the chosen folder first, so that selectFile names
            // an entry of the current directory.
            picker->setDirectory(QFileInfo(chosen).path());
            picker->selectFile(chosen);
        }, true);
        input->bnDirClick();
        EXPECT_EQ(title, QStringLiteral("Wählen Sie ein Verzeichnis aus:"));
        EXPECT_EQ(preselected, desktop) << "the whole tree's picker starts at the desktop";
        EXPECT_EQ(input->edInput->text(), chosen);
    }
}

TEST(InputDialog, NetworkPickerIgnoresAnotherCallersStartFolder)
{
    TnvInput input;
    input.lbPrompt->setText("Bitte wählen Sie einen Netzwerkort");
    // BrowseStartDir is shared state that another caller may have set. The network picker must
    // neither start there nor lose the value, and the test clears it at the end so later tests
    // start without it.
    BrowseStartDir = QStringLiteral("/usr");
    QStringList selected;
    WhenPickerShows([&](QFileDialog* picker) { selected = picker->selectedFiles(); }, false);
    input.bnDirClick();
    EXPECT_FALSE(selected.contains(QStringLiteral("/usr")));
    EXPECT_EQ(BrowseStartDir, QStringLiteral("/usr")) << "given back afterwards";
    BrowseStartDir.clear();
}
