// pickmate: the button opens the dialog on the current folder for pictures, and a
// confirmation names the chosen files in a message.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "demos/pickmate/mainprog.h"
#include "frames/FRAMEDir.h"
#include "frames/FRAMEFileBoxExt2.h"
#include "frames/FRDlgFileSelect.h"
#include "platform/Jpeg.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"
#include "tools/nv_FrameTools.h"

namespace {

// Calls `act` with the widget of type W once it is the active modal window; gives up after
// five seconds.
template <typename W>
void WhenModal(std::function<void(W*)> act)
{
    // The function lives in a shared_ptr so the retry timers keep it alive after WhenModal
    // returns; it captures that pointer to schedule its own next try.
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [act, poll](int triesLeft) {
        auto* widget = qobject_cast<W*>(QApplication::activeModalWidget());
        // Until a visible W is the active modal widget it retries every 20 ms, one try fewer each
        // time; with 250 tries left at the start, and none left, it stops without calling act.
        if (!widget || !widget->isVisible()) {
            if (triesLeft > 0)
                QTimer::singleShot(20, [poll, triesLeft] { (*poll)(triesLeft - 1); });
            return;
        }
        act(widget);
        *poll = nullptr;
    };
    // The first look comes from the event loop, so the caller goes on to open the dialog, whose
    // own loop then runs the polls.
    QTimer::singleShot(0, [poll] { (*poll)(250); });
}

struct Program
{
    TestDir settings;
    TestDir pictures;
    // Taken before the constructor makes pictures the current folder; the destructor restores it
    // before the members are destroyed.
    QString oldCurrent = QDir::currentPath();
    TForm1 form;
    QStringList messages;
    Program()
    {
        SettingsDir = settings.Path();
        SettingsFileName = settings.Path() + QStringLiteral("pickmate.INI");
        // OptionsSection is the computer name followed by Optionen.
        OptionsSection = GetComputerNameText() + QStringLiteral("Optionen");
        // Four pictures of three types, plus notiz.txt as a file the dialog is expected to leave
        // out.
        for (const char* name : {"a.jpg", "b.jpeg", "c.bmp", "d.jpg"})
            Picture(QString::fromLatin1(name));
        pictures.AddFile(QStringLiteral("notiz.txt"), 5);
        // The dialog is expected to open on the current folder, so the pictures folder becomes it.
        QDir::setCurrent(pictures.Path());
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    ~Program() { QDir::setCurrent(oldCurrent); }
    void Picture(const QString& name)
    {
        // Every picture is the same 40x30 image; .bmp names are saved as BMP, all others written
        // as JPEG.
        const QImage image = Quadrants(40, 30);
        if (name.endsWith(QLatin1String(".bmp"))) {
            image.save(pictures.Path() + name, "BMP");
            return;
        }
        QFile file(pictures.Path() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Jpeg::Encode(image));
    }
    // Presses the button, lets `inDialog` act on the open dialog, and records the message
    // that follows, if any.
    void Press(std::function<void(TFRDlg_FileSelect*)> inDialog)
    {
        // Both watchers are set before anything opens, so each is already polling when its window
        // appears; the message watcher records the text and accepts the box.
        WhenModal<TFRDlg_FileSelect>([this, inDialog](TFRDlg_FileSelect* dialog) {
            QTest::qWait(300);  // its activation
            WhenModal<QMessageBox>([this](QMessageBox* box) {
                messages << box->text();
                box->accept();
            });
            inDialog(dialog);
        });
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        // 200 ms let the message watcher record a box that comes after the dialog closes.
        QTest::qWait(200);
    }
};

void ClickRow(TFRDlg_FileSelect* dialog, int row, Qt::KeyboardModifiers modifiers = {})
{
    TListBox* files = dialog->FrFileLB->Files();
    // Clicks the centre of the row's rect in the viewport; the cases use Ctrl to add a row to the
    // selection.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, modifiers, files->ItemRect(row).center());
}

} // namespace

TEST(Pickmate, WindowAndListing)
{
    Program p;
    EXPECT_EQ(p.form.windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(p.form.size(), QSize(666, 452));
    EXPECT_EQ(p.form.Button1->text(), QStringLiteral("Show Dialog"));
    EXPECT_EQ(p.form.Label1->text(), QStringLiteral("Hierbei ausgeführter Code:"));
    EXPECT_FALSE(p.form.Memo1->isReadOnly());
    const QString listing = p.form.Memo1->toPlainText();
    for (const char* member : {"FDlgShowPic", "FrFileLB", "SetFilterList", "cbFilter", "Mask",
                               "Directory", "Files", "GetFullFileName"})
        EXPECT_TRUE(listing.contains(QLatin1String(member))) << member;
}

TEST(Pickmate, DialogOpensOnTheCurrentFolderForPictures)
{
    Program p;
    QStringList names;
    bool previewShown = false;
    p.Press([&](TFRDlg_FileSelect* dialog) {
        for (int i = 0; i < dialog->FrFileLB->Files()->Count(); ++i)
            names << dialog->FrFileLB->FileInfoAt(i)->Name;
        previewShown = dialog->pnUnten->isVisible();
        EXPECT_EQ(dialog->FrFileLB->cbFilter()->currentText(), QStringLiteral("*.bmp;*.jpg;*.jpeg"));
        dialog->reject();
    });
    // Sorted before comparing, since the row order is not what is tested; notiz.txt must be
    // absent.
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.jpg", "b.jpeg", "c.bmp", "d.jpg"}));
    EXPECT_TRUE(previewShown);
}

TEST(Pickmate, MessageNamesTheChosenFiles)
{
    const struct
    {
        const char* what;
        std::function<void(TFRDlg_FileSelect*)> act;
        QStringList chosen;   // in list order
        bool message;
    } cases[] = {
        {"none selected",
         [](TFRDlg_FileSelect* d) {
             // With nothing selected the message is still shown, its text just the prefix.
             d->FrFileLB->Files()->clearSelection();
             QTest::mouseClick(d->FrFileLB->bnOK(), Qt::LeftButton);
         },
         {}, true},
        {"two selected",
         [](TFRDlg_FileSelect* d) {
             ClickRow(d, 0);
             ClickRow(d, 3, Qt::ControlModifier);
             QTest::mouseClick(d->FrFileLB->bnOK(), Qt::LeftButton);
         },
         {"a.jpg", "d.jpg"}, true},
        {"chosen anew in another folder, one name the same",
         [](TFRDlg_FileSelect* d) {
             ClickRow(d, 0);
             ClickRow(d, 3, Qt::ControlModifier);
             // After a.jpg and d.jpg are picked, the subfolder Unter with its own a.jpg and e.jpg
             // is opened by Return in the path box; row 1 there is e.jpg, and only it may be
             // named.
             const QString other = IncludeBackslash(d->FrFileLB->Directory()) + QStringLiteral("Unter");
             QDir().mkpath(other);
             for (const char* name : {"/a.jpg", "/e.jpg"}) {
                 QFile file(other + QLatin1String(name));
                 file.open(QIODevice::WriteOnly);
                 file.write(Jpeg::Encode(Quadrants(40, 30)));
             }
             d->FrDir->edPath->setFocus();
             d->FrDir->edPath->lineEdit()->setText(other);
             QTest::keyClick(d->FrDir->edPath->lineEdit(), Qt::Key_Return);
             ClickRow(d, 1);
             QTest::mouseClick(d->FrFileLB->bnOK(), Qt::LeftButton);
         },
         {"Unter/e.jpg"}, true},
        {"cancelled",
         [](TFRDlg_FileSelect* d) {
             ClickRow(d, 1);
             QTest::mouseClick(d->FrFileLB->bnEsc(), Qt::LeftButton);
         },
         {}, false},
        {"closed", [](TFRDlg_FileSelect* d) { d->close(); }, {}, false},
    };
    for (const auto& c : cases) {
        Program p;
        p.Press([&](TFRDlg_FileSelect* d) {
            // Sorted by name, so rows are a, b, c, d.
            d->FrFileLB->SortType = QStringLiteral("Datei");
            c.act(d);
        });
        if (!c.message) {
            EXPECT_TRUE(p.messages.isEmpty()) << c.what;
            continue;
        }
        // Each chosen file adds its full path and a space: for two selected, Ausgewählt:
        // <pictures>a.jpg <pictures>d.jpg with a trailing space.
        QString expected = QStringLiteral("Ausgewählt: ");
        for (const QString& name : c.chosen)
            expected += p.pictures.Path() + name + QLatin1Char(' ');
        ASSERT_EQ(p.messages.size(), 1) << c.what;
        EXPECT_EQ(p.messages.front(), expected) << c.what;
    }
}

TEST(Pickmate, FreeingTheDialogStoresItsSettings)
{
    Program p;
    // Rejecting the dialog is enough for the INI file to hold the dialog's width key and a
    // [WinPos] section.
    p.Press([](TFRDlg_FileSelect* d) { d->reject(); });
    QFile file(SettingsFileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("FileDlgPicwidth=")));
    EXPECT_TRUE(text.contains(QStringLiteral("[WinPos]")));
}
