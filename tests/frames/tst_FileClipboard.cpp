// The file list's copy to and paste from the clipboard.
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "frames/FRAMEFileBox.h"
#include "platform/FileTransfer.h"
#include "platform/Paths.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/DialogScript.h"
#include "tests/helpers/FileBytes.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

const QString Latin1Name = DecodeFileName("caf\xe9.jpg");

// A file list on a folder of a few files with known contents and times, with its settings in
// a temporary folder.
struct Panel
{
    TestDir settings;
    TestDir dir;
    QWidget host;
    TFrame_FileBox* box;
    int rereads = 0;
    explicit Panel(const QStringList& names = {})
        : box(new TFrame_FileBox(&host))
    {
        SettingsDir = settings.Path();
        SettingsFileName = settings.Path() + QStringLiteral("test.INI");
        host.resize(400, 300);
        box->resize(400, 300);
        box->SetViewType(QStringLiteral("List"));
        for (const QString& name : names) {
            WriteFile(dir.Path() + name, "contents of " + EncodeFileName(name));
            SetMtime(dir.Path() + name, 1300000000);
        }
        box->SetDirectory(dir.Path());
        box->OnFileSelect = [this] { ++rereads; };
    }
    ~Panel() { RemoveContents(dir.Path()); }
    QStringList Names() const { return ::Names(*box); }
    void Select(const QStringList& names)
    {
        for (int i = 0; i < box->Files()->Count(); ++i)
            box->Files()->SetSelected(i, names.contains(box->FileInfoAt(i)->Name));
    }
};

} // namespace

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
    EXPECT_EQ(data->data("text/uri-list"), FileUrl(a) + "\r\n" + FileUrl(latin) + "\r\n");
    EXPECT_TRUE(data->data("text/uri-list").contains("caf%E9.jpg"));
    EXPECT_EQ(data->data("x-special/gnome-copied-files"),
              "copy\n" + FileUrl(a) + "\n" + FileUrl(latin));
    EXPECT_TRUE(data->text().startsWith(a + "\n"));
    EXPECT_EQ(FileListFromMimeData(data), QStringList({a, latin}));

    // Nothing selected: an empty file list replaces what was there.
    panel.Select({});
    panel.box->mnu_CopyFileClick();
    data = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    EXPECT_TRUE(FileListFromMimeData(data).isEmpty());
}

TEST(FileClipboard, PasteIntoAnotherFolderCopiesByTheRealBytes)
{
    Panel source({"a.jpg", "b.jpg", Latin1Name});
    Panel target({"z.txt"});
    source.Select({"a.jpg", Latin1Name});
    source.box->mnu_CopyFileClick();
    TDialogScript script;
    const int before = target.rereads;
    target.box->mnu_InsertFileClick();
    EXPECT_TRUE(script.Texts.isEmpty());
    EXPECT_EQ(target.rereads, before + 1);
    EXPECT_EQ(target.Names(), QStringList({"a.jpg", Latin1Name, "z.txt"}));
    const QString copy = target.dir.Path() + Latin1Name;
    EXPECT_EQ(ReadFile(copy), "contents of caf\xe9.jpg");
    EXPECT_EQ(StatOf(copy).st_mtime, 1300000000);
    EXPECT_EQ(StatOf(target.dir.Path() + "a.jpg").st_mtime, 1300000000);
}

TEST(FileClipboard, PasteIntoTheShownFolderMakesCopies)
{
    Panel panel({"Bild.jpg", "Notiz", "x.txt"});
    panel.Select({"Bild.jpg", "Notiz"});
    panel.box->mnu_CopyFileClick();
    TDialogScript script;
    panel.box->mnu_InsertFileClick();
    panel.box->mnu_InsertFileClick();
    EXPECT_TRUE(script.Texts.isEmpty());
    EXPECT_EQ(panel.Names(), QStringList({"Bild - Kopie (2).jpg", "Bild - Kopie.jpg", "Bild.jpg",
                                          "Notiz", "Notiz - Kopie", "Notiz - Kopie (2)",
                                          "x.txt"}));
    EXPECT_EQ(ReadFile(panel.dir.Path() + "Bild - Kopie (2).jpg"), "contents of Bild.jpg");

    // What the user sees afterwards, when asked for.
    const QString out = qEnvironmentVariable("FILEFRAMES_SCREENSHOTS");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        panel.box->SetViewType(QStringLiteral("Details"));
        panel.host.show();
        QTest::qWait(100);
        EXPECT_TRUE(panel.host.grab().save(out + "/paste_same_folder.png"));
    }
}

TEST(FileClipboard, PasteElsewhereAsksBeforeReplacing)
{
    Panel source({"a.jpg", "b.jpg"});
    Panel target({"a.jpg"});
    WriteFile(target.dir.Path() + "a.jpg", "keep me");
    source.Select({"a.jpg", "b.jpg"});
    source.box->mnu_CopyFileClick();
    TDialogScript script({"Überspringen"});
    target.box->mnu_InsertFileClick();
    ASSERT_EQ(script.Texts.size(), 1);
    EXPECT_TRUE(script.Texts[0].contains("„a.jpg“"));
    EXPECT_EQ(ReadFile(target.dir.Path() + "a.jpg"), "keep me");
    EXPECT_EQ(target.Names(), QStringList({"a.jpg", "b.jpg"}));
}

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
    const Case cases[] = {
        {"x-special/gnome-copied-files", "copy\n" + a + "\n" + bc},
        {"text/uri-list", a + "\r\n" + bc + "\r\n"},
        {"text/plain", "x-special/nautilus-clipboard\ncopy\n" + a + "\n" + bc + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        for (const QString& name : target.Names())
            QFile::remove(target.dir.Path() + name);
        auto* data = new QMimeData;
        data->setData(c.format, c.data);
        QGuiApplication::clipboard()->setMimeData(data);
        target.box->mnu_InsertFileClick();
        EXPECT_EQ(target.Names(), QStringList({"a.jpg", "b c.jpg"}));
    }
}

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

TEST(FileClipboard, VanishedFilesAreNamedAndTheRestIsCopied)
{
    Panel source({"a.jpg", "b.jpg"});
    Panel target;
    source.Select({"a.jpg", "b.jpg"});
    source.box->mnu_CopyFileClick();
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
    const QString out = qEnvironmentVariable("FILEFRAMES_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "FILEFRAMES_SCREENSHOTS not set";
    QDir().mkpath(out);
    Panel source;
    Panel target;
    WriteFile(source.dir.Path() + "Reiseplan.txt", "neu");
    WriteFile(source.dir.Path() + "Notizen.txt", "weg");
    WriteFile(target.dir.Path() + "Reiseplan.txt", "alt");
    const QString big = source.dir.Path() + "Urlaubsvideo 2026.mp4";
    {
        std::ofstream file(NativePath(big), std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            file.write(block.data(), qsizetype(block.size()));
    }
    source.box->ReadDirectory();
    source.Select({"Notizen.txt", "Reiseplan.txt", "Urlaubsvideo 2026.mp4"});
    source.box->mnu_CopyFileClick();
    ::unlink(EncodeFileName(source.dir.Path() + "Notizen.txt").constData());
    target.host.show();
    SetCopyBlockDelay(std::chrono::milliseconds(40));
    TDialogScript script({"Ersetzen"});
    script.OnMessage = [&](QMessageBox* box) {
        QTest::qWait(50);
        const QString name = script.Texts.size() == 1 ? "paste_question.png" : "paste_failed.png";
        EXPECT_TRUE(box->grab().save(out + u'/' + name));
    };
    script.OnProgress = [&](QProgressDialog* dialog) {
        QTimer::singleShot(800, dialog, [&, dialog] {
            EXPECT_TRUE(dialog->grab().save(out + "/paste_progress.png"));
            dialog->cancel();
        });
    };
    target.box->mnu_InsertFileClick();
    SetCopyBlockDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(script.ProgressDialogs, 1);
    EXPECT_EQ(script.Texts.size(), 2);
    EXPECT_EQ(target.Names(), QStringList{"Reiseplan.txt"});
    EXPECT_EQ(ReadFile(target.dir.Path() + "Reiseplan.txt"), "neu");
}

namespace {

// Runs `program` while this process's event loop keeps going (it may have to answer the
// other program's clipboard request); its standard output.
QByteArray RunAlongside(const QString& program, const QStringList& args,
                        const QByteArray& input = {})
{
    QProcess process;
    process.start(program, args);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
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
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (QGuiApplication::platformName() != QLatin1String("xcb") || xclip.isEmpty())
        GTEST_SKIP() << "needs the xcb platform and xclip";
    Panel source({"a b.jpg", Latin1Name});
    Panel target;
    source.Select({"a b.jpg", Latin1Name});
    source.box->mnu_CopyFileClick();
    const QByteArray uris =
        RunAlongside(xclip, {"-o", "-selection", "clipboard", "-t", "text/uri-list"});
    EXPECT_EQ(uris, FileUrl(source.dir.Path() + "a b.jpg") + "\r\n"
                        + FileUrl(source.dir.Path() + Latin1Name) + "\r\n");
    const QByteArray gnome = RunAlongside(
        xclip, {"-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"});
    EXPECT_TRUE(gnome.startsWith("copy\nfile://")) << gnome.toStdString();
    const QByteArray text = RunAlongside(xclip, {"-o", "-selection", "clipboard"});
    EXPECT_TRUE(text.startsWith(EncodeFileName(source.dir.Path() + "a b.jpg") + "\n"))
        << text.toStdString();

    // The other way: xclip owns the clipboard (it stays in the background to serve it).
    RunAlongside(xclip, {"-i", "-selection", "clipboard", "-t", "text/uri-list"}, uris);
    QTest::qWait(200);
    target.box->mnu_InsertFileClick();
    EXPECT_EQ(target.Names(), QStringList({"a b.jpg", Latin1Name}));
    // Taking the clipboard back lets the background xclip end.
    QGuiApplication::clipboard()->setText(QStringLiteral("done"));
}
