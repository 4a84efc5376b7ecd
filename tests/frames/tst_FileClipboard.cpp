// Files between the file list and other programs: the copy to and paste from the clipboard,
// and dragging files out of the list and dropping them into it.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QDropEvent>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "frames/FRAMEFileBox.h"
#include "platform/FileTransfer.h"
#include "platform/Paths.h"
#include "platform/ShellIcons.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/DialogScript.h"
#include "tests/helpers/FileBytes.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/Unprivileged.h"
#include "tools/nv_FrameTools.h"

namespace {

// A file name whose last letter is a byte outside ASCII; the tests check that its raw byte
// survives into URLs (as %E9), copies and drags.
const QString Latin1Name = DecodeFileName("caf\xe9.jpg");

// A file list on a folder of a few files with known contents and times, with its settings in
// a temporary folder.
struct Panel
{
    // Holds the settings file set up in the constructor.
    TestDir settings;
    // The folder the list shows; the destructor empties it.
    TestDir dir;
    // Parent of box, so box is deleted with it; declared before box so it exists when box is made
    // in the initialiser list.
    QWidget host;
    TFrame_FileBox* box;
    // Counts calls of OnFileSelect after construction; the paste tests expect one more after each
    // paste that copied something.
    int rereads = 0;
    // Each name in `names` becomes a file in dir; the list is then pointed at dir, so files
    // written later stay unseen until ReadDirectory.
    explicit Panel(const QStringList& names = {})
        : box(new TFrame_FileBox(&host))
    {
        // The settings globals are set before the list reads its folder, so nothing is read from
        // or written to a user's settings.
        SettingsDir = settings.Path();
        SettingsFileName = settings.Path() + QStringLiteral("test.INI");
        host.resize(400, 300);
        box->resize(400, 300);
        // List view puts one row per file in name order, which the row-index and selection helpers
        // rely on.
        box->SetViewType(QStringLiteral("List"));
        for (const QString& name : names) {
            // Each file's contents name the file, so a copy can be checked against the source it
            // came from.
            WriteFile(dir.Path() + name, "contents of " + EncodeFileName(name));
            // A fixed time, checked after copies and drags to show that they keep the source's
            // time.
            SetMtime(dir.Path() + name, 1300000000);
        }
        box->SetDirectory(dir.Path());
        // Hooked after SetDirectory, so the first reading of the folder is not counted.
        box->OnFileSelect = [this] { ++rereads; };
    }
    // Runs before the members are destroyed, so dir is emptied before its TestDir goes.
    ~Panel() { RemoveContents(dir.Path()); }
    QStringList Names() const { return ::Names(*box); }
    // Selects exactly the rows whose name is in `names` and clears every other; an empty list
    // clears the selection.
    void Select(const QStringList& names)
    {
        for (int i = 0; i < box->Files()->Count(); ++i)
            box->Files()->SetSelected(i, names.contains(box->FileInfoAt(i)->Name));
    }
};

} // namespace

// Copy writes three clipboard formats plus plain text, and they must agree on the files and list
// them in list order, not in the order they were selected.
TEST(FileClipboard, CopyPutsTheSelectedRowsInListOrder)
{
    Panel panel({"a.jpg", "b.jpg", "c.jpg", Latin1Name});
    ASSERT_EQ(panel.Names().size(), 4);
    // Selected in another order than the list's.
    panel.Select({Latin1Name, "a.jpg"});
    panel.box->mnu_CopyFileClick();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QString a = panel.dir.Path() + "a.jpg";
    const QString latin = panel.dir.Path() + Latin1Name;
    // Each URL ends in CRLF, including the last.
    EXPECT_EQ(data->data("text/uri-list"), FileUrl(a) + "\r\n" + FileUrl(latin) + "\r\n");
    // The raw byte of the name appears percent-encoded in the URL, not turned into some other
    // character.
    EXPECT_TRUE(data->data("text/uri-list").contains("caf%E9.jpg"));
    // The GNOME form starts with the word copy, and its lines are joined with plain newlines, with
    // none after the last.
    EXPECT_EQ(data->data("x-special/gnome-copied-files"),
              "copy\n" + FileUrl(a) + "\n" + FileUrl(latin));
    // The plain text gives the paths themselves, one to a line, so a text field receives usable
    // paths.
    EXPECT_TRUE(data->text().startsWith(a + "\n"));
    EXPECT_EQ(FileListFromMimeData(data), QStringList({a, latin}));

    // Nothing selected: an empty file list replaces what was there.
    panel.Select({});
    // Copying with no selection still writes the URI format, so an older file list on the
    // clipboard is replaced rather than left for a later paste.
    panel.box->mnu_CopyFileClick();
    data = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    EXPECT_TRUE(FileListFromMimeData(data).isEmpty());
}

// Pasting into another folder copies the bytes and the file time, asks nothing, and makes the list
// read its folder again exactly once.
TEST(FileClipboard, PasteIntoAnotherFolderCopiesByTheRealBytes)
{
    Panel source({"a.jpg", "b.jpg", Latin1Name});
    Panel target({"z.txt"});
    source.Select({"a.jpg", Latin1Name});
    source.box->mnu_CopyFileClick();
    TDialogScript script;
    // Taken after the Panel was built, so only the paste's rereading is measured.
    const int before = target.rereads;
    target.box->mnu_InsertFileClick();
    EXPECT_TRUE(script.Texts.isEmpty());
    EXPECT_EQ(target.rereads, before + 1);
    // The pasted files appear in the list at once, sorted among what was there.
    EXPECT_EQ(target.Names(), QStringList({"a.jpg", Latin1Name, "z.txt"}));
    const QString copy = target.dir.Path() + Latin1Name;
    EXPECT_EQ(ReadFile(copy), "contents of caf\xe9.jpg");
    EXPECT_EQ(StatOf(copy).st_mtime, 1300000000);
    EXPECT_EQ(StatOf(target.dir.Path() + "a.jpg").st_mtime, 1300000000);
}

// Pasting into the folder the files came from makes copies beside them: the first paste gives " -
// Kopie", the second " - Kopie (2)", placed before the extension; a name without one, such as
// Notiz, gets the words at its end.
TEST(FileClipboard, PasteIntoTheShownFolderMakesCopies)
{
    Panel panel({"Bild.jpg", "Notiz", "x.txt"});
    panel.Select({"Bild.jpg", "Notiz"});
    panel.box->mnu_CopyFileClick();
    TDialogScript script;
    panel.box->mnu_InsertFileClick();
    panel.box->mnu_InsertFileClick();
    EXPECT_TRUE(script.Texts.isEmpty());
    // The expected order is plain name order, which puts the "(2)" copy of Bild.jpg before "Bild -
    // Kopie.jpg".
    EXPECT_EQ(panel.Names(), QStringList({"Bild - Kopie (2).jpg", "Bild - Kopie.jpg", "Bild.jpg",
                                          "Notiz", "Notiz - Kopie", "Notiz - Kopie (2)",
                                          "x.txt"}));
    EXPECT_EQ(ReadFile(panel.dir.Path() + "Bild - Kopie (2).jpg"), "contents of Bild.jpg");

    // What the user sees afterwards, when asked for.
    const QString out = qEnvironmentVariable("FILEFRAMES_SCREENSHOTS");
    // Only with FILEFRAMES_SCREENSHOTS set does the window show and get saved; otherwise the test
    // never shows a window.
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        panel.box->SetViewType(QStringLiteral("Details"));
        panel.host.show();
        QTest::qWait(100);
        EXPECT_TRUE(panel.host.grab().save(out + "/paste_same_folder.png"));
    }
}

// When a name already exists in the target, the user is asked once for that file; answering
// Überspringen keeps the old file and still copies the other.
TEST(FileClipboard, PasteElsewhereAsksBeforeReplacing)
{
    Panel source({"a.jpg", "b.jpg"});
    Panel target({"a.jpg"});
    WriteFile(target.dir.Path() + "a.jpg", "keep me");
    source.Select({"a.jpg", "b.jpg"});
    source.box->mnu_CopyFileClick();
    // The script answers the first question with Überspringen.
    TDialogScript script({"Überspringen"});
    target.box->mnu_InsertFileClick();
    ASSERT_EQ(script.Texts.size(), 1);
    // The question quotes the name in „ and “.
    EXPECT_TRUE(script.Texts[0].contains("„a.jpg“"));
    EXPECT_EQ(ReadFile(target.dir.Path() + "a.jpg"), "keep me");
    EXPECT_EQ(target.Names(), QStringList({"a.jpg", "b.jpg"}));
}

// Each clipboard form that file managers write is read on paste: the GNOME form, a bare URI list,
// and plain text that starts with x-special/nautilus-clipboard.
TEST(FileClipboard, PastesWhatAFileManagerCopied)
{
    Panel source({"a.jpg", "b c.jpg"});
    Panel target;
    const QByteArray a = FileUrl(source.dir.Path() + "a.jpg");
    const QByteArray bc = FileUrl(source.dir.Path() + "b c.jpg");
    struct Case
    {
        const char* format;
        QByteArray data;
    };
    // Both names must come through; "b c.jpg" checks that the space in a URL is handled.
    const Case cases[] = {
        {"x-special/gnome-copied-files", "copy\n" + a + "\n" + bc},
        {"text/uri-list", a + "\r\n" + bc + "\r\n"},
        {"text/plain", "x-special/nautilus-clipboard\ncopy\n" + a + "\n" + bc + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The target is emptied before each case, so one case's files cannot make the next one
        // pass.
        for (const QString& name : target.Names())
            QFile::remove(target.dir.Path() + name);
        // The clipboard takes ownership of the data passed to setMimeData, so it is not deleted
        // here.
        auto* data = new QMimeData;
        data->setData(c.format, c.data);
        QGuiApplication::clipboard()->setMimeData(data);
        target.box->mnu_InsertFileClick();
        EXPECT_EQ(target.Names(), QStringList({"a.jpg", "b c.jpg"}));
    }
}

// Text that is no list of absolute paths, an empty text and an empty clipboard leave the folder
// alone: no reread, no dialog, no new file.
TEST(FileClipboard, NothingUsableDoesNothing)
{
    Panel panel({"a.jpg"});
    TDialogScript script;
    for (const char* text : {"hello world", "", "relative/path.jpg"}) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        const int before = panel.rereads;
        panel.box->mnu_InsertFileClick();
        EXPECT_EQ(panel.rereads, before) << text;
    }
    QGuiApplication::clipboard()->clear();
    panel.box->mnu_InsertFileClick();
    EXPECT_TRUE(script.Texts.isEmpty());
    EXPECT_EQ(panel.Names(), QStringList{"a.jpg"});
}

// A source deleted between copy and paste is named in one message, with its path and the system's
// error text, while the remaining files are still copied and the list is still reread.
TEST(FileClipboard, VanishedFilesAreNamedAndTheRestIsCopied)
{
    Panel source({"a.jpg", "b.jpg"});
    Panel target;
    source.Select({"a.jpg", "b.jpg"});
    source.box->mnu_CopyFileClick();
    // Removed after the copy, so the clipboard still names it.
    ASSERT_TRUE(QFile::remove(source.dir.Path() + "a.jpg"));
    TDialogScript script;
    const int before = target.rereads;
    target.box->mnu_InsertFileClick();
    ASSERT_EQ(script.Texts.size(), 1);
    EXPECT_EQ(script.Texts[0], "Eine Datei wurde nicht kopiert:\n\n" + source.dir.Path()
                                   + "a.jpg: No such file or directory");
    EXPECT_EQ(target.rereads, before + 1);
    EXPECT_EQ(target.Names(), QStringList{"b.jpg"});
}

// The dialogs of a long paste (its progress, a replace question, the final message), saved
// as pictures when FILEFRAMES_SCREENSHOTS names a folder (also under Xvfb: QT_QPA_PLATFORM=xcb).
TEST(FileClipboard, DialogsLook)
{
    // Without FILEFRAMES_SCREENSHOTS the test is skipped, as it only makes pictures and waits for
    // timers.
    const QString out = qEnvironmentVariable("FILEFRAMES_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "FILEFRAMES_SCREENSHOTS not set";
    QDir().mkpath(out);
    Panel source;
    Panel target;
    // Reiseplan.txt exists in both folders, which brings the replace question; the script answers
    // Ersetzen, so the target ends with "neu".
    WriteFile(source.dir.Path() + "Reiseplan.txt", "neu");
    WriteFile(source.dir.Path() + "Notizen.txt", "weg");
    WriteFile(target.dir.Path() + "Reiseplan.txt", "alt");
    // The source files are written after the Panel was built, so ReadDirectory below is needed
    // before they can be selected.
    const QString big = source.dir.Path() + "Urlaubsvideo 2026.mp4";
    {
        std::ofstream file(NativePath(big), std::ios::binary);
        // 64 blocks of 1 MiB give a 64 MiB file, large enough for the slowed copy to bring up the
        // progress dialog.
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            file.write(block.data(), qsizetype(block.size()));
    }
    source.box->ReadDirectory();
    source.Select({"Notizen.txt", "Reiseplan.txt", "Urlaubsvideo 2026.mp4"});
    source.box->mnu_CopyFileClick();
    ::unlink(EncodeFileName(source.dir.Path() + "Notizen.txt").constData());
    target.host.show();
    // Slows the copy so the progress dialog is still open when the timer below fires; it is put
    // back to zero once the paste has returned.
    SetCopyBlockDelay(std::chrono::milliseconds(40));
    TDialogScript script({"Ersetzen"});
    script.OnMessage = [&](QMessageBox* box) {
        QTest::qWait(50);
        // The first message, the replace question, is saved as paste_question.png, and any later
        // one, the message about the failure, as paste_failed.png.
        const QString name = script.Texts.size() == 1 ? "paste_question.png" : "paste_failed.png";
        EXPECT_TRUE(box->grab().save(out + u'/' + name));
    };
    script.OnProgress = [&](QProgressDialog* dialog) {
        // After 800 ms the dialog is saved and then cancelled; cancelling stops the large copy,
        // which leaves no video file in the target.
        QTimer::singleShot(800, dialog, [&, dialog] {
            EXPECT_TRUE(dialog->grab().save(out + "/paste_progress.png"));
            dialog->cancel();
        });
    };
    target.box->mnu_InsertFileClick();
    SetCopyBlockDelay(std::chrono::milliseconds(0));
    // Exactly one progress dialog and two messages: the question and the final report.
    EXPECT_EQ(script.ProgressDialogs, 1);
    EXPECT_EQ(script.Texts.size(), 2);
    // Only the replaced Reiseplan.txt remains: Notizen.txt was gone and the video was cancelled.
    EXPECT_EQ(target.Names(), QStringList{"Reiseplan.txt"});
    EXPECT_EQ(ReadFile(target.dir.Path() + "Reiseplan.txt"), "neu");
}

namespace {

// Runs `program` while this process's event loop keeps going (it may have to answer the
// other program's clipboard request); its standard output.
QByteArray RunAlongside(const QString& program, const QStringList& args,
                        const QByteArray& input = {})
{
    // No wait on the process is used, since a blocking wait would not run this process's events
    // and so would not answer the other program's clipboard request.
    QProcess process;
    process.start(program, args);
    // The input is written and the channel closed, so the program sees the end of its input and
    // can go on.
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Quits after 5 seconds at most, so a program that hangs cannot stall the test; whatever it
    // printed by then is returned.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    // A process that failed to start or has already ended does not run the loop.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    return process.readAllStandardOutput();
}

} // namespace

// With another X client on a real (virtual) display: what we copy, it reads, and the other
// way round. Only where a display and xclip exist, e.g.
//     QT_QPA_PLATFORM=xcb xvfb-run -a build/bin/tst_FileClipboard --gtest_filter='*OtherProgram*'
TEST(FileClipboard, OtherProgramReadsAndWritesTheClipboard)
{
    // Skipped unless Qt runs on xcb and xclip can be found on the PATH.
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (QGuiApplication::platformName() != QLatin1String("xcb") || xclip.isEmpty())
        GTEST_SKIP() << "needs the xcb platform and xclip";
    Panel source({"a b.jpg", Latin1Name});
    Panel target;
    source.Select({"a b.jpg", Latin1Name});
    source.box->mnu_CopyFileClick();
    // xclip is asked for each format in turn; while it asks, this process owns the clipboard and
    // has to answer.
    const QByteArray uris =
        RunAlongside(xclip, {"-o", "-selection", "clipboard", "-t", "text/uri-list"});
    EXPECT_EQ(uris, FileUrl(source.dir.Path() + "a b.jpg") + "\r\n"
                        + FileUrl(source.dir.Path() + Latin1Name) + "\r\n");
    const QByteArray gnome = RunAlongside(
        xclip, {"-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"});
    EXPECT_TRUE(gnome.startsWith("copy\nfile://")) << gnome.toStdString();
    const QByteArray text = RunAlongside(xclip, {"-o", "-selection", "clipboard"});
    // The plain text starts with the first path in its raw bytes, then a newline.
    EXPECT_TRUE(text.startsWith(EncodeFileName(source.dir.Path() + "a b.jpg") + "\n"))
        << text.toStdString();

    // The other way: xclip owns the clipboard (it stays in the background to serve it).
    RunAlongside(xclip, {"-i", "-selection", "clipboard", "-t", "text/uri-list"}, uris);
    // Time for xclip to take the clipboard before the paste reads it.
    QTest::qWait(200);
    target.box->mnu_InsertFileClick();
    EXPECT_EQ(target.Names(), QStringList({"a b.jpg", Latin1Name}));
    // Taking the clipboard back lets the background xclip end.
    QGuiApplication::clipboard()->setText(QStringLiteral("done"));
}

namespace {

// A drag of `data` from another program over `viewport` at `pos`, held with `modifiers`; with
// `drop` it is let go there. What the list answered: the action its cursor shows while over
// it, or the action of the drop (Qt::IgnoreAction: refused).
Qt::DropAction DragOver(QWidget* viewport, QPoint pos, const QMimeData* data,
                        Qt::KeyboardModifiers modifiers, bool drop,
                        Qt::DropActions possible = Qt::CopyAction | Qt::MoveAction)
{
    // Enter and then move, as a real drag sends them; the list's answer to the move is the action
    // the cursor would show.
    QDragEnterEvent enter(pos, possible, data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(pos, possible, data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(viewport, &move);
    // A move that was not accepted means the drag is refused here, reported as IgnoreAction.
    const Qt::DropAction shown = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    // Without a drop the drag leaves, so the list is not left in its drag-over state for the next
    // call.
    if (!drop) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(viewport, &leave);
        return shown;
    }
    QDropEvent dropped(pos, possible, data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(viewport, &dropped);
    // The copy runs once the drop has returned to the program it came from.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
}

// The centre of the list's viewport, a point over the rows and not over any control.
QPoint Middle(const TFrame_FileBox& box)
{
    return box.Files()->viewport()->rect().center();
}

} // namespace

// For each case the action shown while dragging must match the action of the drop: Shift asks for
// a move, but only a move the source allows; a source offering only moves gets a move even without
// Shift.
TEST(FileDragAndDrop, FilesDroppedFromAnotherProgramAreCopiedOrMovedIn)
{
    const struct
    {
        const char* what;
        Qt::KeyboardModifiers modifiers;
        Qt::DropActions possible;
        Qt::DropAction expected;
    } cases[] = {
        {"plain", Qt::NoModifier, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction},
        {"with Shift", Qt::ShiftModifier, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction},
        {"with Shift from a source that only copies", Qt::ShiftModifier, Qt::CopyAction,
         Qt::CopyAction},
        {"from a source that only moves", Qt::NoModifier, Qt::MoveAction, Qt::MoveAction},
    };
    // Fresh folders for each case, since a move empties the source.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Panel source({"a.jpg", "b.jpg", Latin1Name});
        Panel target({"z.txt"});
        std::unique_ptr<QMimeData> data(NewFileListMimeData(
            {source.dir.Path() + "a.jpg", source.dir.Path() + Latin1Name}));
        TDialogScript script;
        // The cursor tells before the drop what the drop will do.
        EXPECT_EQ(DragOver(target.box->Files()->viewport(), Middle(*target.box), data.get(),
                           c.modifiers, false, c.possible),
                  c.expected);
        // Hovering alone must not touch the folder.
        EXPECT_EQ(target.Names(), QStringList({"z.txt"}));
        EXPECT_EQ(DragOver(target.box->Files()->viewport(), Middle(*target.box), data.get(),
                           c.modifiers, true, c.possible),
                  c.expected);
        EXPECT_TRUE(script.Texts.isEmpty()) << script.Texts.join('|').toStdString();
        EXPECT_EQ(target.Names(), QStringList({"a.jpg", Latin1Name, "z.txt"}));
        EXPECT_EQ(ReadFile(target.dir.Path() + Latin1Name), "contents of caf\xe9.jpg");
        EXPECT_EQ(StatOf(target.dir.Path() + "a.jpg").st_mtime, 1300000000);
        // After a move the dragged files are gone from the source; b.jpg, never part of the drag,
        // always stays.
        const bool moved = c.expected == Qt::MoveAction;
        EXPECT_EQ(FileExists(source.dir.Path() + "a.jpg"), !moved);
        EXPECT_EQ(FileExists(source.dir.Path() + Latin1Name), !moved);
        EXPECT_TRUE(FileExists(source.dir.Path() + "b.jpg"));
    }
}

// A drop onto names that already exist asks as the paste does, and its question says the files are
// being moved.
TEST(FileDragAndDrop, ADropOntoNamesThatExistAsksAsThePasteDoes)
{
    Panel source({"a.jpg", "b.jpg"});
    Panel target({"a.jpg"});
    WriteFile(target.dir.Path() + "a.jpg", "keep me");
    std::unique_ptr<QMimeData> data(
        NewFileListMimeData({source.dir.Path() + "a.jpg", source.dir.Path() + "b.jpg"}));
    TDialogScript script({"Überspringen"});
    // Shift with copy and move both allowed: a move.
    EXPECT_EQ(DragOver(target.box->Files()->viewport(), Middle(*target.box), data.get(),
                       Qt::ShiftModifier, true),
              Qt::MoveAction);
    ASSERT_EQ(script.Texts.size(), 1);
    EXPECT_TRUE(script.Texts[0].contains("„a.jpg“"));
    // The question speaks of moved files (verschobene), not copied ones.
    EXPECT_TRUE(script.Texts[0].contains("verschobene"));
    EXPECT_EQ(ReadFile(target.dir.Path() + "a.jpg"), "keep me");
    // The one skipped stays where it was; the other was moved.
    EXPECT_TRUE(FileExists(source.dir.Path() + "a.jpg"));
    EXPECT_FALSE(FileExists(source.dir.Path() + "b.jpg"));
    EXPECT_EQ(target.Names(), QStringList({"a.jpg", "b.jpg"}));
}

// Drops that cannot land are refused while the drag is still over the list, so the cursor shows it
// before anything is let go.
TEST(FileDragAndDrop, DropsThatCannotLandAreRefusedBeforeTheDrop)
{
    Panel source({"a.jpg"});
    Panel target({"z.txt"});
    const QString a = source.dir.Path() + "a.jpg";
    QMimeData textOnly;
    textOnly.setText(a);
    std::unique_ptr<QMimeData> ownFiles(NewFileListMimeData({target.dir.Path() + "z.txt"}));
    std::unique_ptr<QMimeData> web(new QMimeData);
    web->setData("text/uri-list", "https://example.org/bild.jpg\r\n");
    std::unique_ptr<QMimeData> files(NewFileListMimeData({a}));
    // Each refusal must hold with and without Shift.
    for (const auto modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        SCOPED_TRACE(int(modifiers));
        QWidget* list = target.box->Files()->viewport();
        // Text alone is refused even when it is a path to a real file.
        EXPECT_EQ(DragOver(list, Middle(*target.box), &textOnly, modifiers, true), Qt::IgnoreAction)
            << "text that names a file";
        // Files dragged from the target folder onto the same folder are refused.
        EXPECT_EQ(DragOver(list, Middle(*target.box), ownFiles.get(), modifiers, true),
                  Qt::IgnoreAction)
            << "the list's own files on its own folder";
        // A URI that is not a file URL is refused.
        EXPECT_EQ(DragOver(list, Middle(*target.box), web.get(), modifiers, true), Qt::IgnoreAction)
            << "a picture of a web page";
        EXPECT_EQ(target.Names(), QStringList({"z.txt"}));
    }
    // Nor does a list whose host switched the file operations off.
    target.box->frFileOperations = false;
    // With frFileOperations switched off, even a proper file list is refused.
    EXPECT_EQ(DragOver(target.box->Files()->viewport(), Middle(*target.box), files.get(),
                       Qt::NoModifier, true),
              Qt::IgnoreAction);
    target.box->frFileOperations = true;
    // A folder that cannot be written refuses the files before they are let go.
    TDialogScript script;
    // The target is made read-only for everyone.
    ASSERT_EQ(::chmod(QFile::encodeName(target.dir.Path()).constData(), 0555), 0);
    {
        // The drag over the read-only folder is tried while asUser exists; the mode is put back to
        // 0755 afterwards so the Panel's destructor can remove z.txt.
        TUnprivileged asUser({target.dir.Path(), source.dir.Path()});
        EXPECT_EQ(DragOver(target.box->Files()->viewport(), Middle(*target.box), files.get(),
                           Qt::NoModifier, true),
                  Qt::IgnoreAction);
    }
    ::chmod(QFile::encodeName(target.dir.Path()).constData(), 0755);
    EXPECT_EQ(target.Names(), QStringList({"z.txt"}));
    EXPECT_TRUE(FileExists(a));
    // A refused drop shows no message either.
    EXPECT_TRUE(script.Texts.isEmpty()) << script.Texts.join('|').toStdString();
}

// On a dense screen (the ctest entries run this with QT_SCALE_FACTOR 2 and 1.5) a dragged
// file without a thumbnail shows its type's icon made at the device's pixels, not the
// 32-pixel picture enlarged.
TEST(FileDragAndDrop, OnADenseScreenTheDragPictureHasTheDevicesPixels)
{
    // The skip is needed because at a ratio of 1 the scaled and the unscaled picture would be the
    // same size.
    Panel panel({"brief.txt"});
    const qreal ratio = panel.box->devicePixelRatioF();
    if (ratio == 1.0)
        GTEST_SKIP() << "needs a device pixel ratio other than 1 (QT_SCALE_FACTOR)";
    panel.Select({"brief.txt"});
    const QPixmap picture = panel.box->DragPicture();
    EXPECT_EQ(picture.devicePixelRatio(), ratio);
    // The picture's pixel size must equal DeviceIconSize(32, ratio) in both directions.
    EXPECT_EQ(picture.size(), QSize(DeviceIconSize(32, ratio), DeviceIconSize(32, ratio)));
}

// A drag out carries the selected files in list order with their raw bytes, and a small picture: a
// thumbnail when there is one, otherwise an icon with the file count.
TEST(FileDragAndDrop, ADragOutCarriesTheSelectedFilesAndASmallPicture)
{
    Panel panel({"a.jpg", "b.jpg", "c.jpg", Latin1Name});
    TListBox* files = panel.box->Files();
    panel.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.host));
    panel.Select({Latin1Name, "b.jpg"});
    // The caller owns what NewDragMimeData returns.
    std::unique_ptr<QMimeData> data(panel.box->NewDragMimeData());
    ASSERT_NE(data, nullptr);
    const QString b = panel.dir.Path() + "b.jpg";
    const QString latin = panel.dir.Path() + Latin1Name;
    // The real bytes of every name, in the list's order.
    EXPECT_EQ(data->data("text/uri-list"), FileUrl(b) + "\r\n" + FileUrl(latin) + "\r\n");
    EXPECT_TRUE(data->data("text/uri-list").contains("caf%E9.jpg"));
    EXPECT_EQ(FileListFromMimeData(data.get()), QStringList({b, latin}));
    // Two files: the picture carries their number beside the icon.
    const QPixmap two = panel.box->DragPicture();
    EXPECT_FALSE(two.isNull());

    // One file with a thumbnail: its thumbnail, no larger than a small picture.
    panel.Select({"a.jpg"});
    // A 128×96 red thumbnail must be shrunk, keeping its shape, to 64×48 device-independent
    // pixels; its centre pixel (32, 24) stays red.
    QImage thumbnail(128, 96, QImage::Format_RGB32);
    thumbnail.fill(Qt::red);
    // Row 0 is a.jpg, the only row selected.
    panel.box->FileInfoAt(0)->Thumbnail = thumbnail;
    const QPixmap one = panel.box->DragPicture();
    ASSERT_FALSE(one.isNull());
    EXPECT_EQ(one.deviceIndependentSize().toSize(), QSize(64, 48));
    EXPECT_EQ(one.toImage().pixelColor(32, 24), QColor(Qt::red));
    // Wider than the 32-pixel icon, since the count stands beside it.
    EXPECT_GT(two.deviceIndependentSize().width(), 32);

    // A drag that starts on a selected row drags; the rows chosen stay chosen.
    int started = 0;
    // The list's drag starter is wrapped so the test can count how often it runs, while still
    // calling the original.
    const auto drag = files->OnStartDrag;
    files->OnStartDrag = [&] {
        ++started;
        drag();
    };
    panel.Select({"b.jpg", "c.jpg"});
    // Row 1 is b.jpg, which is selected.
    const QPoint from = files->ItemRect(1).center();
    QTest::mousePress(files->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    // The drag has the mouse until the button is let go (here, at once: the test platform
    // drops nothing).
    const QPoint away = from + QPoint(0, 3 * QApplication::startDragDistance());
    // A move of one pixel, below the drag distance, and then one three drag distances away, which
    // starts the drag.
    for (const QPoint at : {from + QPoint(0, 1), away}) {
        QMouseEvent move(QEvent::MouseMove, at, files->viewport()->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(files->viewport(), &move);
    }
    QTest::mouseRelease(files->viewport(), Qt::LeftButton, Qt::NoModifier, away);
    // The press on a selected row neither cut the selection down to that row nor started a second
    // drag.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(SelectedNames(*panel.box), QStringList({"b.jpg", "c.jpg"}));
    // One that starts on a row not selected selects, as ever.
    panel.Select({});
    // No row is selected, so pressing on row 0 and moving to row 2 selects rows 0 to 2 instead of
    // dragging.
    QTest::mousePress(files->viewport(), Qt::LeftButton, Qt::NoModifier, files->ItemRect(0).center());
    QMouseEvent over(QEvent::MouseMove, files->ItemRect(2).center(),
                     files->viewport()->mapToGlobal(files->ItemRect(2).center()), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(files->viewport(), &over);
    QTest::mouseRelease(files->viewport(), Qt::LeftButton, Qt::NoModifier, files->ItemRect(2).center());
    EXPECT_EQ(started, 1);
    // Rows 0 to 2 are selected, and the count is still 1, so no drag started.
    EXPECT_EQ(SelectedNames(*panel.box), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
}
