// The file box's file menu: right-click and F5, open and open with (through the desktop's
// application registry, pointed at a folder of test applications that record their
// arguments), rename, delete to the trash or for good, and properties.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "frames/FRAMEFileBox.h"
#include "frames/nv_FrameInput.h"
#include "platform/FileOps.h"
#include "platform/FileTransfer.h"
#include "platform/OpenWithDialog.h"
#include "platform/Paths.h"
#include "platform/PropertiesDialog.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/FileBytes.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/Unprivileged.h"

namespace {

// ---- files by their bytes ----------------------------------------------------------------

bool Put(const QString& path, const QByteArray& content)
{
    // Opens the file by the name's exact bytes from EncodeFileName rather than a UTF-8 conversion,
    // so files whose names are not UTF-8 can be made. A name that cannot be opened yields false
    // before anything is written.
    FILE* f = std::fopen(EncodeFileName(path).constData(), "wb");
    if (!f)
        return false;
    // ok is true only when every byte was written; a short write counts as failure.
    const bool ok = std::fwrite(content.constData(), 1, size_t(content.size()), f)
                    == size_t(content.size());
    // fclose is checked as well, because buffered data is only flushed at close. The result is
    // true only when both the write and the close succeed.
    return std::fclose(f) == 0 && ok;
}

// Reads a whole file by its raw name bytes. A file that cannot be opened yields the marker
// "<missing>" instead of an empty array, so a comparison with expected contents fails visibly
// rather than matching an empty file.
QByteArray Get(const QString& path)
{
    FILE* f = std::fopen(EncodeFileName(path).constData(), "rb");
    if (!f)
        return "<missing>";
    QByteArray data;
    char buffer[4096];
    size_t n;
    // Reads in 4096-byte chunks until fread returns 0. End of file and a read error both end the
    // loop the same way.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, qsizetype(n));
    std::fclose(f);
    return data;
}

// Turns a literal byte string into the QString form the program uses for file names, so tests can
// create and look up names whose bytes are not UTF-8.
QString Raw(const char* bytes)
{
    return DecodeFileName(QByteArray(bytes));
}

// Polls the condition, checking it before each timeout test, until it holds (true) or more than ms
// milliseconds have passed (false); the default is 5000 ms.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        // Events are processed while waiting, so Qt timers (the ModalDriver's among them) and
        // queued signals keep running, and child processes can be noticed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// ---- the test applications ---------------------------------------------------------------

// The desktop's application registry reads its folders once, at its first use, so they are
// set up for the whole program before any test runs: a recorder script that writes its
// arguments (NUL-separated) to a file, registered as the default for text/plain, a second
// entry for no type in particular, and one that is not to be shown.
struct TAppFolders : public ::testing::Environment
{
    // The root folder of the test layout, removed when the environment object is destroyed at
    // program end.
    QTemporaryDir Root;
    // Absolute path of the recorder script that every test application entry runs.
    QString Recorder;
    // Where the recorder leaves its last run's arguments; TakeArguments waits for this file and
    // then deletes it.
    QString Output;

    // gtest runs SetUp once, before the first test, so the layout exists for every test in the
    // program.
    void SetUp() override
    {
        // root ends in a slash, so the names below are appended to it directly.
        const QString root = Root.path() + u'/';
        Output = root + QStringLiteral("argv.out");
        Recorder = root + QStringLiteral("record.sh");
        QDir().mkpath(root + QStringLiteral("data/applications"));
        QDir().mkpath(root + QStringLiteral("config"));
        QDir().mkpath(root + QStringLiteral("sysdata"));
        // The system's MIME types, without the system's applications.
        QFile::link(QStringLiteral("/usr/share/mime"), root + QStringLiteral("sysdata/mime"));
        // The icons are linked like the MIME data, so sysdata offers the system's types and icons
        // while having no applications folder of its own.
        QFile::link(QStringLiteral("/usr/share/icons"), root + QStringLiteral("sysdata/icons"));
        // sysconfig stays empty, so no system-wide mimeapps.list can name defaults; only the one
        // written to config below does.
        QDir().mkpath(root + QStringLiteral("sysconfig"));
        // The script writes each argument followed by a NUL to argv.out.tmp beside itself, then
        // renames it to argv.out. A reader that sees argv.out therefore sees a finished file,
        // never a half-written one.
        Put(Recorder, "#!/bin/sh\n"
                      "out=\"$(dirname \"$0\")/argv.out\"\n"
                      "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                      "mv \"$out.tmp\" \"$out\"\n");
        // Mode 0755 lets the Exec lines start the script directly.
        chmod(EncodeFileName(Recorder).constData(), 0755);
        // Writes a minimal desktop entry; text supplies the lines after Type=Application.
        const auto entry = [&](const char* file, const QString& text) {
            Put(root + QStringLiteral("data/applications/") + QLatin1String(file),
                QStringLiteral("[Desktop Entry]\nType=Application\n%1\n").arg(text).toUtf8());
        };
        // The only entry that declares text/plain; it passes the file in place of %f.
        entry("recorder.desktop",
              QStringLiteral("Name=Rekorder\nExec=%1 %f\nMimeType=text/plain;\nIcon=accessories-text-editor")
                  .arg(Recorder));
        // Declares no type, so it is listed only among the other programs. Its --other argument
        // shows in the recorded arguments which entry was started.
        entry("other.desktop",
              QStringLiteral("Name=Anderes Programm\nExec=%1 --other %f\nIcon=system-run").arg(Recorder));
        // NoDisplay=true; the open-with test expects this entry to be left out of the dialog's
        // list.
        entry("hidden.desktop",
              QStringLiteral("Name=Versteckt\nExec=%1 --hidden %f\nNoDisplay=true").arg(Recorder));
        // Makes the recorder the default application for text/plain, so opening a .txt file starts
        // it with no dialog.
        Put(root + QStringLiteral("config/mimeapps.list"),
            "[Default Applications]\ntext/plain=recorder.desktop\n");
        // These four variables point the application and MIME lookup at the layout above instead
        // of the user's and the system's own folders.
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("data")).toUtf8());
        qputenv("XDG_DATA_DIRS", (root + QStringLiteral("sysdata")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root + QStringLiteral("sysconfig")).toUtf8());
    }

    // The arguments of the recorder's last run, once it has written them.
    std::optional<QList<QByteArray>> TakeArguments()
    {
        // Yields nullopt when no run has finished within WaitFor's default of 5 seconds.
        if (!WaitFor([&] { return QFile::exists(Output); }))
            return std::nullopt;
        // Every argument ends in a NUL, so split leaves an empty last element, which is dropped:
        // "a\0b\0" splits into "a", "b" and "", and ends as ["a", "b"].
        QList<QByteArray> args = Get(Output).split('\0');
        if (!args.isEmpty() && args.back().isEmpty())
            args.removeLast();
        // Deleting the output makes the next call wait for a new run instead of reading this one
        // again.
        QFile::remove(Output);
        return args;
    }
};

// Registered during static initialisation, before RUN_ALL_TESTS; gtest takes ownership. The
// pointer is kept so tests can reach Recorder and TakeArguments.
TAppFolders* const Apps =
    static_cast<TAppFolders*>(::testing::AddGlobalTestEnvironment(new TAppFolders));

// ---- answering the modal windows ---------------------------------------------------------

// Answers every modal window the file menu opens, as a user would: message boxes by the
// captions in Answers (in order; Escape when none is left), the other windows through
// their handlers (closed when there is none). Records what it saw.
class ModalDriver
{
public:
    // Filled by Poll as each message box appears, so tests can compare the questions and reports
    // in order.
    QStringList Texts;      // each message box's text, in order
    // Consumed from the front, one entry per message box.
    QStringList Answers;    // the buttons to press
    // Runs before the answer is chosen, for instance to grab an image of the box.
    std::function<void(QMessageBox*)> OnMessage;   // before the answer
    std::function<void(TFrameInput*)> OnInput;
    std::function<void(TOpenWithDialog*)> OnOpenWith;
    std::function<void(TFilePropertiesDialog*)> OnProperties;
    // Counts windows that had no handler, including input, open-with and properties windows whose
    // handler was unset.
    int Others = 0;         // modal windows of any other kind (closed)

    // The timer fires every 5 ms. Because a modal window runs a nested event loop, it keeps firing
    // while the window is up, and Poll answers it from inside that loop.
    ModalDriver()
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }

private:
    // A member of the driver, so it stops polling when the driver is destroyed.
    QTimer FTimer;

    // A handler whose button did nothing (a disabled one) must not leave a test hanging.
    static void CloseIfStillUp(QDialog* dialog)
    {
        // Deferred to after the handler returns, with the dialog as the context object, so the
        // check is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [dialog] {
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the window was still up after its handler";
                // Rejecting ends the dialog's exec loop, so the code that opened it and the test
                // go on.
                dialog->reject();
            }
        });
    }

    // Handles at most one window per tick: the active modal widget, if it is visible and not
    // already marked.
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // The "driven" property marks a window already handled, so a window still up on the next
        // tick is not answered twice.
        if (!modal || !modal->isVisible() || modal->property("driven").toBool())
            return;
        modal->setProperty("driven", true);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Texts.append(box->text());
            if (OnMessage)
                OnMessage(box);
            // When no answer is left the caption is empty, which matches only a button without
            // text; the box then gets Escape.
            const QString caption = Answers.isEmpty() ? QString() : Answers.takeFirst();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == caption) {
                    button->click();
                    return;
                }
            // If the box has no escape button and stays up after the key, reject closes it.
            QTest::keyClick(box, Qt::Key_Escape);
            if (box->isVisible())
                box->reject();
        } else if (auto* input = qobject_cast<TFrameInput*>(modal); input && OnInput) {
            OnInput(input);
            CloseIfStillUp(input);
        } else if (auto* openWith = qobject_cast<TOpenWithDialog*>(modal); openWith && OnOpenWith) {
            OnOpenWith(openWith);
            CloseIfStillUp(openWith);
        } else if (auto* props = qobject_cast<TFilePropertiesDialog*>(modal); props && OnProperties) {
            OnProperties(props);
            // A properties window is accepted once its handler has read it.
            props->accept();
        } else {
            ++Others;
            // A QDialog is rejected so its exec returns; any other modal widget is simply closed.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    }
};

// ---- the panel ---------------------------------------------------------------------------

class FileMenu : public ::testing::Test
{
protected:
    // The test's own folder. Path() appends names to dir.Path() directly, so that path ends in a
    // separator.
    TestDir dir;
    // Constructed after dir and destroyed before it, because members are destroyed in reverse
    // order.
    TFrame_FileBox box;
    ModalDriver driver;
    // What the box reads as the held modifier keys through QueryModifiers, so a test can hold
    // Shift without real keyboard state.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;

    FileMenu()
    {
        box.resize(400, 300);
        // The box asks this lambda for the modifiers instead of the keyboard, so it sees the
        // test's value.
        box.QueryModifiers = [this] { return modifiers; };
    }
    // Empties the folder when the test ends; the destructor body runs before the members are
    // destroyed.
    ~FileMenu() override { RemoveContents(dir.Path()); }

    QString Path(const QString& name) const { return dir.Path() + name; }
    // A failed write marks the test failed and, being a fatal assertion, returns only from Add;
    // the calling test carries on.
    void Add(const QString& name, const QByteArray& content = "text")
    {
        ASSERT_TRUE(Put(Path(name), content)) << name.toStdString();
    }
    // Points the box at the test folder and reads it. Later tests show that a re-read leaves
    // nothing selected.
    void Load()
    {
        box.SetDirectory(dir.Path());
        box.ReadDirectory();
    }
    QStringList Names() const { return ::Names(box); }
    int Row(const QString& name) const { return RowOf(box, name); }
    QStringList SelectedNames() const { return ::SelectedNames(box); }
    // Clears the selection first, so only the named rows end up selected. A name missing from the
    // list is passed to SetSelected unchecked.
    void Select(const QStringList& names)
    {
        box.Files()->clearSelection();
        for (const QString& name : names)
            box.Files()->SetSelected(Row(name), true);
    }
};

// ---- right-click and F5 ------------------------------------------------------------------

TEST_F(FileMenu, RightClickOpensTheMenuAndKeepsTheSelection)
{
    // Three rows, so the right-clicked row (c.txt) differs from both the selected row and the
    // caret row.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        Add(QLatin1String(name));
    Load();
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    Select({QStringLiteral("a.txt")});
    // The caret sits on row 0 (a.txt), so the test can check that the right-click does not move
    // it.
    box.Files()->SetItemIndex(0);

    QWidget* viewport = box.Files()->viewport();
    const QPoint onC = box.Files()->ItemRect(Row(QStringLiteral("c.txt"))).center();
    // The menu is expected while the button is still down; its visibility is checked before the
    // release.
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, onC);
    EXPECT_TRUE(box.PopFileMenu()->isVisible());
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, onC);
    // The selection stays a.txt only, even though the click landed on c.txt.
    EXPECT_EQ(SelectedNames(), QStringList{QStringLiteral("a.txt")})
        << "the row under the mouse is not selected";
    EXPECT_EQ(box.Files()->ItemIndex(), 0);
    box.PopFileMenu()->hide();

    // The middle button opens nothing and selects nothing.
    QTest::mouseClick(viewport, Qt::MiddleButton, Qt::NoModifier, onC);
    // After the middle click on the same row, no menu is shown and the selection is unchanged.
    EXPECT_FALSE(box.PopFileMenu()->isVisible());
    EXPECT_EQ(SelectedNames(), QStringList{QStringLiteral("a.txt")});
}

// Keys act on release here: F4 and an autorepeated F5 release leave the list as loaded, and only a
// real F5 release shows new.txt.
TEST_F(FileMenu, F5ReReadsTheFolderAndOtherKeysDoNot)
{
    Add(QStringLiteral("a.txt"));
    Load();
    box.show();
    Add(QStringLiteral("new.txt"));
    // new.txt exists on disk but is not listed yet; releasing F4 must not re-read the folder.
    QTest::keyRelease(box.Files(), Qt::Key_F4);
    EXPECT_EQ(Names(), QStringList{QStringLiteral("a.txt")});
    // A held key's repeated releases read nothing; the real release does.
    QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier, QString(), true);
    // The last argument marks the event as autorepeat, which is how a held key's repeated releases
    // arrive.
    QApplication::sendEvent(box.Files(), &repeated);
    EXPECT_EQ(Names(), QStringList{QStringLiteral("a.txt")});
    // A real release of F5 re-reads the folder, so new.txt appears.
    QTest::keyRelease(box.Files(), Qt::Key_F5);
    EXPECT_EQ(Names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("new.txt")}));
}

TEST_F(FileMenu, AnEmptyListOpensRenamesDeletesAndShowsNothing)
{
    // The folder is empty, so every item has no row to act on.
    Load();
    ASSERT_EQ(box.Files()->Count(), 0);
    // Triggering each action with no rows must open no message box and no window of any kind.
    for (QAction* item : {box.mnu_OpenFile(), box.mnu_OpenFileWith(), box.mnu_RenameFile(),
                          box.mnu_DeleteFile(), box.mnu_ShowProperties()})
        item->trigger();
    // Waiting lets the driver's timer tick, so any window that was opened would have been
    // recorded.
    QTest::qWait(30);
    EXPECT_TRUE(driver.Texts.isEmpty());
    EXPECT_EQ(driver.Others, 0);
}

// ---- open and open with ------------------------------------------------------------------

// Names a shell would split, expand or end at; each must reach the program as one argument.
const std::vector<std::pair<const char*, const char*>> HostileNames = {
    {"space", "with space.txt"},
    {"semicolon", "a;touch pwned-semicolon.txt"},
    {"command substitution", "$(touch pwned-dollar).txt"},
    {"back quotes", "`touch pwned-backquote`.txt"},
    {"quotes", "it's \"quoted\".txt"},
    {"newline", "two\nlines.txt"},
    {"percent codes", "%f %u 100%.txt"},
    {"leading dash", "-rf.txt"},
    {"not UTF-8", "bad\xff\xfe.txt"},
};

// Each name in the hostile list must reach the default application unchanged, as one argument.
TEST_F(FileMenu, OpenStartsTheDefaultApplicationWithTheNameAsOneArgument)
{
    // All names are created and read in once, then opened one after another.
    for (const auto& [label, bytes] : HostileNames)
        Add(Raw(bytes));
    Load();
    for (const auto& [label, bytes] : HostileNames) {
        SCOPED_TRACE(label);
        // Row returns a negative value when the name is not listed, which the assertion catches
        // before the caret is set.
        const int row = Row(Raw(bytes));
        ASSERT_GE(row, 0);
        box.Files()->SetItemIndex(row);
        // The .txt names have the recorder as their default application, so no dialog appears.
        box.mnu_OpenFileClick();
        const auto args = Apps->TakeArguments();
        ASSERT_TRUE(args.has_value()) << "the default application did not run";
        // Exactly one argument, equal to the full path's bytes. Nothing was split at spaces or
        // newlines, unquoted, or rewritten by the % codes.
        EXPECT_EQ(*args, QList<QByteArray>{EncodeFileName(Path(Raw(bytes)))});
    }
    EXPECT_TRUE(driver.Texts.isEmpty()) << driver.Texts.join(u'|').toStdString();
    EXPECT_EQ(driver.Others, 0) << "no open-with dialog when the default started";
    // None of the files that the names' embedded commands would create exists, in the working
    // folder or in the test folder, so no shell interpreted the names.
    for (const char* pwned : {"pwned-semicolon", "pwned-dollar", "pwned-backquote"}) {
        EXPECT_FALSE(QFile::exists(QDir::current().filePath(QLatin1String(pwned))));
        EXPECT_FALSE(QFile::exists(Path(QLatin1String(pwned))));
    }
}

// A file of a type with no default application opens the open-with dialog; open-with on a text
// file lists its type's application first.
TEST_F(FileMenu, OpenWithoutADefaultOffersTheOpenWithDialog)
{
    // Unusual bytes under an unknown extension, so no application declares the file's type.
    Add(QStringLiteral("blob.zzqx"), QByteArray("\x00\x01\x02\xff", 4));
    Add(QStringLiteral("notes.txt"));
    Load();

    QStringList rows;
    // Records the dialog's rows, picks the entry with --other, and opens with it.
    driver.OnOpenWith = [&](TOpenWithDialog* dialog) {
        for (int i = 0; i < dialog->lbApps->count(); ++i)
            rows << dialog->lbApps->item(i)->text();
        EXPECT_TRUE(dialog->SelectApp(QStringLiteral("other.desktop")));
        dialog->bnOpen->click();
    };
    box.Files()->SetItemIndex(Row(QStringLiteral("blob.zzqx")));
    box.mnu_OpenFileClick();
    auto args = Apps->TakeArguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (QList<QByteArray>{"--other", EncodeFileName(Path(QStringLiteral("blob.zzqx")))}));
    // The heading is itself a row. Only the two displayed entries follow it; the NoDisplay entry
    // is absent.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Andere Programme"),
                                 QStringLiteral("Anderes Programm"), QStringLiteral("Rekorder")}))
        << "nothing declares the type; entries not meant to be shown stay out";

    // "Öffnen mit..." on a text file: the application of its type first, preselected.
    rows.clear();
    QString preselected;
    // Reads which entry the dialog chose before the user did anything, then opens with that
    // choice.
    driver.OnOpenWith = [&](TOpenWithDialog* dialog) {
        for (int i = 0; i < dialog->lbApps->count(); ++i)
            rows << dialog->lbApps->item(i)->text();
        preselected = dialog->ChosenAppId();
        dialog->bnOpen->click();
    };
    box.Files()->SetItemIndex(Row(QStringLiteral("notes.txt")));
    box.mnu_OpenFileWithClick();
    args = Apps->TakeArguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, QList<QByteArray>{EncodeFileName(Path(QStringLiteral("notes.txt")))});
    // The recorder, as the default for text/plain, is preselected.
    EXPECT_EQ(preselected, QStringLiteral("recorder.desktop"));
    // With a type known, the recommended heading and its application come first, then the other
    // programs.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Empfohlene Programme"), QStringLiteral("Rekorder"),
                                 QStringLiteral("Andere Programme"),
                                 QStringLiteral("Anderes Programm")}));
    EXPECT_TRUE(driver.Texts.isEmpty());
}

// A command typed into the dialog is split into words the way a shell would, with the file
// inserted as one argument.
TEST_F(FileMenu, OpenWithACommandOfOnesOwn)
{
    // The name mixes a quote, $( ), a semicolon, a newline and a byte that is not UTF-8.
    const QString name = Raw("it's $(x);\n\xff.txt");
    Add(name);
    Load();
    const QByteArray file = EncodeFileName(Path(name));
    struct Case
    {
        const char* label;
        QString command;
        QList<QByteArray> expected;
    };
    const QString rec = Apps->Recorder;
    // Without %f the file is appended last. %f is replaced in place. Quoted words stay whole and a
    // semicolon inside quotes is an ordinary character.
    const std::vector<Case> cases = {
        {"the file goes last", rec, {file}},
        {"in place of %f, with arguments of its own", rec + QStringLiteral(" --first %f --last"),
         {"--first", file, "--last"}},
        {"quoted arguments stay whole", rec + QStringLiteral(" 'a b' \"c;d\""), {"a b", "c;d", file}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Captures c by reference, so the handler uses the current case on each pass.
        driver.OnOpenWith = [&](TOpenWithDialog* dialog) {
            dialog->edCommand->setText(c.command);
            dialog->bnOpen->click();
        };
        box.mnu_OpenFileWithClick();
        const auto args = Apps->TakeArguments();
        ASSERT_TRUE(args.has_value());
        EXPECT_EQ(*args, c.expected);
    }
    EXPECT_TRUE(driver.Texts.isEmpty());
}

TEST_F(FileMenu, NothingStartedSaysSoAndCancelSaysNothing)
{
    Add(QStringLiteral("notes.txt"));
    Load();
    // The single message expected whenever nothing could be started.
    const QString failed =
        QStringLiteral("Konnte Datei nicht öffnen, Datei entweder nicht vorhanden oder Typ unbekannt!");

    // One command names a program that does not exist, the other cannot be split into words. Both
    // end in the same message.
    const std::vector<std::pair<const char*, QString>> commands = {
        {"no such program", QStringLiteral("/nonexistent/program")},
        {"unbalanced quote", QStringLiteral("'unclosed")},
    };
    for (const auto& [label, command] : commands) {
        SCOPED_TRACE(label);
        // Cleared so each case's messages are compared on their own.
        driver.Texts.clear();
        driver.OnOpenWith = [&](TOpenWithDialog* dialog) {
            dialog->edCommand->setText(command);
            dialog->bnOpen->click();
        };
        box.mnu_OpenFileWithClick();
        EXPECT_EQ(driver.Texts, QStringList{failed});
    }

    driver.Texts.clear();
    // Cancel starts nothing and must report nothing.
    driver.OnOpenWith = [](TOpenWithDialog* dialog) { dialog->bnCancel->click(); };
    box.mnu_OpenFileWithClick();
    EXPECT_TRUE(driver.Texts.isEmpty());

    // A file removed meanwhile: the message at once, no dialog.
    int dialogs = 0;
    // Counts open-with dialogs; none may open once the file is gone.
    driver.OnOpenWith = [&](TOpenWithDialog* dialog) {
        ++dialogs;
        dialog->reject();
    };
    // Removed after the list was read, so the caret row still names it.
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("notes.txt"))));
    box.mnu_OpenFileClick();
    box.mnu_OpenFileWithClick();
    // Open and open-with each report the failure at once.
    EXPECT_EQ(driver.Texts, (QStringList{failed, failed}));
    EXPECT_EQ(dialogs, 0);
}

// ---- rename ------------------------------------------------------------------------------

struct RenameCase
{
    const char* label;
    QString from;             // the caret row's name
    QString typed;            // what the user enters (OK pressed)
    std::map<QString, QByteArray> after;   // files (relative) and contents afterwards
    QString message;          // a part of the one message shown; empty: none
    QString selected;         // the selected row afterwards; empty: none
};

// Each case starts from fresh files and a fresh panel, types a name, presses OK, and checks the
// files, the message, the selection and the host notice.
TEST_F(FileMenu, Rename)
{
    // 300 characters, longer than the system accepts for one name. The expected message carries
    // the system's own error text.
    const QString longName = QString(300, u'n');
    const std::vector<RenameCase> cases = {
        {"a new name", "a.txt", "b.txt", {{"b.txt", "A"}, {"c.txt", "C"}}, "", "b.txt"},
        {"into a new subfolder", "a.txt", "neu/tief/a.txt",
         {{"neu/tief/a.txt", "A"}, {"c.txt", "C"}}, "", ""},
        {"onto an existing file", "a.txt", "c.txt", {{"a.txt", "A"}, {"c.txt", "C"}},
         "bereits", ""},
        {"an empty name", "a.txt", "", {{"a.txt", "A"}, {"c.txt", "C"}}, "", ""},
        {"the same name", "a.txt", "a.txt", {{"a.txt", "A"}, {"c.txt", "C"}}, "", ""},
        {"a name of 300 bytes", "a.txt", longName, {{"a.txt", "A"}, {"c.txt", "C"}},
         "File name too long", ""},
        {"below a file", "a.txt", "c.txt/a.txt", {{"a.txt", "A"}, {"c.txt", "C"}},
         "Not a directory", ""},
        {"a folder name alone", "a.txt", "neu/", {{"a.txt", "A"}, {"c.txt", "C"}},
         "kein gültiger Dateiname", ""},
        {"dot dot", "a.txt", "..", {{"a.txt", "A"}, {"c.txt", "C"}}, "kein gültiger Dateiname",
         ""},
        {"case only", "a.txt", "A.txt", {{"A.txt", "A"}, {"c.txt", "C"}}, "", "A.txt"},
        {"from a name that is not UTF-8", Raw("b\xe4r.txt"), "bear.txt",
         {{"bear.txt", "B"}, {"a.txt", "A"}, {"c.txt", "C"}}, "", "bear.txt"},
        {"keeping the odd bytes", Raw("b\xe4r.txt"), Raw("b\xe4r-2.txt"),
         {{Raw("b\xe4r-2.txt"), "B"}, {"a.txt", "A"}, {"c.txt", "C"}}, "", Raw("b\xe4r-2.txt")},
    };
    // Every case gets its own folder and panel, so no case sees another's leftovers.
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestDir fixture;
        ModalDriver& answers = driver;
        answers.Texts.clear();
        // The a.txt cases start with a.txt and c.txt. A case starting from another name adds that
        // file with contents "B".
        const std::map<QString, QByteArray> before =
            c.from == "a.txt" ? std::map<QString, QByteArray>{{"a.txt", "A"}, {"c.txt", "C"}}
                              : std::map<QString, QByteArray>{
                                    {c.from, "B"}, {"a.txt", "A"}, {"c.txt", "C"}};
        for (const auto& [name, content] : before)
            ASSERT_TRUE(Put(fixture.Path() + name, content));
        TFrame_FileBox panel;
        panel.SetDirectory(fixture.Path());
        panel.Files()->SetItemIndex(RowOf(panel, c.from));

        QString title, prompt, offered;
        // Starts true, so the check fails if the handler never ran.
        bool folderButton = true;
        answers.OnInput = [&](TFrameInput* input) {
            title = input->windowTitle();
            prompt = input->lbPrompt->text();
            offered = input->edInput->text();
            // The input window's folder button is expected to be hidden when renaming.
            folderButton = !input->bnDir->isHidden();
            input->edInput->setText(c.typed);
            input->BitBtn1->click();
        };
        // Stays -1 when OnFileSelect never fires; otherwise holds the selection count at the
        // moment the host was told.
        int selectedWhenNotified = -1;
        panel.OnFileSelect = [&] { selectedWhenNotified = panel.Files()->SelCount(); };
        panel.mnu_RenameFileClick();

        EXPECT_EQ(title, QStringLiteral("Datei umbenennen..."));
        EXPECT_EQ(prompt, QStringLiteral("Bitte geben Sie einen neuen Namen ein:"));
        EXPECT_EQ(offered, c.from);
        EXPECT_FALSE(folderButton);
        // Walks the folder recursively and keys each regular file by its path relative to the
        // fixture, with contents read by raw bytes. Folders are not listed, so an empty folder
        // left behind is checked separately below.
        std::map<QString, QByteArray> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 NativePath(fixture.Path())))
            if (entry.is_regular_file())
                found[DecodeFileName(QByteArray::fromStdString(entry.path().native()))
                          .mid(fixture.Path().size())] =
                    Get(DecodeFileName(QByteArray::fromStdString(entry.path().native())));
        // For example, the "below a file" case leaves exactly a.txt and c.txt with their contents
        // A and C.
        EXPECT_EQ(found, c.after);
        // An empty message field means no box at all. Otherwise exactly one box appears, and its
        // text contains the given part.
        if (c.message.isEmpty())
            EXPECT_TRUE(answers.Texts.isEmpty()) << answers.Texts.join(u'|').toStdString();
        else
            EXPECT_TRUE(answers.Texts.size() == 1 && answers.Texts[0].contains(c.message))
                << answers.Texts.join(u'|').toStdString();
        // Collects the selected rows by name from the panel's list.
        QStringList selected;
        for (int i = 0; i < panel.Files()->Count(); ++i)
            if (panel.Files()->Selected(i))
                selected << panel.FileInfoAt(i)->Name;
        // Only a rename within the folder selects a row: the one of the new name.
        EXPECT_EQ(selected, c.selected.isEmpty() ? QStringList() : QStringList{c.selected});
        // The caret sits on the row of the new name too.
        if (!c.selected.isEmpty()) {
            EXPECT_EQ(panel.FileInfoAt(panel.Files()->ItemIndex())->Name, c.selected);
        }
        // The host hears of the row selected last, as of a click on it.
        EXPECT_EQ(panel.SelectedFileName,
                  c.selected.isEmpty() ? QString() : fixture.Path() + c.selected);
        // When a row was selected, exactly one row was selected at the moment the host was
        // notified.
        if (!c.selected.isEmpty()) {
            EXPECT_EQ(selectedWhenNotified, 1);
        }
        if (!c.message.isEmpty()) {
            // "neu" would only exist if a failed rename had created the folders it made for the
            // new name and left them behind.
            EXPECT_FALSE(QFileInfo::exists(fixture.Path() + QStringLiteral("neu")))
                << "no folder is left behind by a failed rename";
        }
        RemoveContents(fixture.Path());
    }
}

TEST_F(FileMenu, RenameCancelledOrOfAFileRemovedMeanwhile)
{
    Add(QStringLiteral("a.txt"), "A");
    Load();
    // Types a new name but presses BitBtn2; the file stays a.txt with contents A, and no b.txt
    // appears.
    driver.OnInput = [](TFrameInput* input) {
        input->edInput->setText(QStringLiteral("b.txt"));
        input->BitBtn2->click();
    };
    box.mnu_RenameFileClick();
    EXPECT_EQ(Get(Path(QStringLiteral("a.txt"))), "A");
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("b.txt"))));

    driver.OnInput = [](TFrameInput* input) {
        input->edInput->setText(QStringLiteral("b.txt"));
        input->BitBtn1->click();
    };
    // The file disappears between reading the list and the rename.
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("a.txt"))));
    box.mnu_RenameFileClick();
    ASSERT_EQ(driver.Texts.size(), 1);
    // The single message says the file is gone and names it.
    EXPECT_TRUE(driver.Texts[0].contains(QStringLiteral("nicht mehr vorhanden")));
    EXPECT_TRUE(driver.Texts[0].contains(QStringLiteral("a.txt")));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("b.txt"))));
    // After the failure the list is read again and shows the now empty folder.
    EXPECT_TRUE(Names().isEmpty()) << "the list shows the folder as it is now";
}

// ---- delete ------------------------------------------------------------------------------

class DeleteFiles : public FileMenu
{
protected:
    // A data home of its own, so the trash is created inside a temporary folder.
    QTemporaryDir dataHome;
    // Initialised before the constructor body changes the variable, so it holds the program-wide
    // value set up by TAppFolders.
    QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");

    DeleteFiles() { qputenv("XDG_DATA_HOME", dataHome.path().toUtf8()); }
    // Restores the variable, so later tests see the applications' data home again, and empties the
    // temporary trash.
    ~DeleteFiles() override
    {
        qputenv("XDG_DATA_HOME", oldDataHome);
        RemoveContents(dataHome.path());
    }

    // The trash under the test's data home, with files/ and info/ below it.
    QString Trash() const { return dataHome.path() + QStringLiteral("/Trash/"); }
    // The .trashinfo of a trashed name, empty when there is none.
    QByteArray TrashInfo(const QString& trashedName) const
    {
        // The info file is named after the trashed file with .trashinfo appended.
        const QString info = Trash() + QStringLiteral("info/") + trashedName
                             + QStringLiteral(".trashinfo");
        return EntryExists(info) ? Get(info) : QByteArray();
    }
};

TEST_F(DeleteFiles, ToTheTrashAfterAQuestionThatNamesTheCount)
{
    // A name with a byte that is not UTF-8, a space and a percent sign, to check how the info
    // file's Path line escapes it.
    const QString odd = Raw("m\xfc" "ll 100%.txt");
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), odd,
                                QStringLiteral("keep.txt")})
        Add(name, name.toUtf8());
    Load();
    Select({QStringLiteral("a.txt"), QStringLiteral("b.txt"), odd});
    driver.Answers = {QStringLiteral("Ja")};
    box.mnu_DeleteFileClick();

    EXPECT_EQ(driver.Texts,
              QStringList{QStringLiteral("Sollen diese 3 Dateien in den Papierkorb verschoben werden?")});
    EXPECT_EQ(Names(), QStringList{QStringLiteral("keep.txt")});
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), odd}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(EntryExists(Path(name)));
        // In files/ the trashed file keeps its name and its contents.
        EXPECT_EQ(Get(Trash() + QStringLiteral("files/") + name), name.toUtf8());
        const QByteArray info = TrashInfo(name);
        // Each info file starts with the header and a Path line and has a DeletionDate line; only
        // the date's leading "20" is checked.
        EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.constData();
        EXPECT_TRUE(info.contains("\nDeletionDate=20")) << info.constData();
    }
    // The path line holds the name's bytes, escaped as a URL.
    EXPECT_TRUE(TrashInfo(odd).contains(
        "Path=" + EncodeFileName(Path(QStringLiteral("m"))).toPercentEncoding("/")
        + "%FCll%20100%25.txt\n"))
        << TrashInfo(odd).constData();

    // One file: the question names it. A name already in the trash gets a number there.
    Add(QStringLiteral("a.txt"), "second");
    // The re-read lists the new a.txt, so it can be selected.
    box.ReadDirectory();
    Select({QStringLiteral("a.txt")});
    driver.Texts.clear();
    driver.Answers = {QStringLiteral("Ja")};
    box.mnu_DeleteFileClick();
    // With one file the question names it between German quotation marks.
    EXPECT_EQ(driver.Texts, QStringList{QStringLiteral(
                                "Soll die Datei \u201Ea.txt\u201C in den Papierkorb verschoben werden?")});
    EXPECT_EQ(Get(Trash() + QStringLiteral("files/a.txt")), "a.txt");
    // The earlier a.txt keeps its place in the trash, and the new one gets the .2 suffix and its
    // own info file.
    EXPECT_EQ(Get(Trash() + QStringLiteral("files/a.txt.2")), "second");
    EXPECT_FALSE(TrashInfo(QStringLiteral("a.txt.2")).isEmpty());
}

// new.txt is added after the list was read. Answering No deletes nothing, yet the list shows
// new.txt, so the menu re-reads the folder either way.
TEST_F(DeleteFiles, NoKeepsTheFilesAndStillReReads)
{
    Add(QStringLiteral("a.txt"));
    Load();
    Select({QStringLiteral("a.txt")});
    Add(QStringLiteral("new.txt"));
    driver.Answers = {QStringLiteral("Nein")};
    box.mnu_DeleteFileClick();
    EXPECT_TRUE(EntryExists(Path(QStringLiteral("a.txt"))));
    // Not even the trash folder is created when the answer is No.
    EXPECT_FALSE(EntryExists(Trash()));
    EXPECT_EQ(Names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("new.txt")}));
}

TEST_F(DeleteFiles, NothingSelectedAsksNothing)
{
    Add(QStringLiteral("a.txt"));
    Load();
    // Load leaves nothing selected, so delete has nothing to act on.
    ASSERT_TRUE(SelectedNames().isEmpty()) << "a re-read selects nothing";
    box.mnu_DeleteFileClick();
    // Gives the driver's timer time to see any question that might have been asked.
    QTest::qWait(20);
    EXPECT_TRUE(driver.Texts.isEmpty());
    EXPECT_TRUE(EntryExists(Path(QStringLiteral("a.txt"))));
}

TEST_F(DeleteFiles, WithShiftForGoodAfterItsOwnQuestion)
{
    for (const char* name : {"a.txt", "b\xff.txt"})
        Add(Raw(name));
    Load();
    Select({QStringLiteral("a.txt"), Raw("b\xff.txt")});
    // The box reads Shift through QueryModifiers, which turns the delete into one for good with a
    // different question.
    modifiers = Qt::ShiftModifier;
    driver.Answers = {QStringLiteral("Ja")};
    box.mnu_DeleteFileClick();
    EXPECT_EQ(driver.Texts,
              QStringList{QStringLiteral("Sollen diese 2 Dateien endgültig gelöscht werden?")});
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_FALSE(EntryExists(Path(Raw("b\xff.txt"))));
    // Nothing goes to the trash when deleting for good.
    EXPECT_FALSE(EntryExists(Trash() + QStringLiteral("files/a.txt")));
}

TEST_F(DeleteFiles, WhereThereIsNoTrashItAsksBeforeDeletingForGood)
{
    // A trash folder that cannot be made: its name is taken by a file.
    ASSERT_TRUE(Put(dataHome.path() + QStringLiteral("/Trash"), "not a folder"));
    // First "Ja" confirms the trash question. Each further answer replies to one question about
    // the missing trash, one per file unless "Ja, alle" or "Abbrechen" ends the asking.
    struct Case
    {
        const char* label;
        QStringList selected;
        QStringList answers;   // after the first "Ja"
        QStringList kept;
        int questions;         // how often the missing trash was asked about
    };
    const QString a = QStringLiteral("a.txt"), b = QStringLiteral("b.txt"),
                  c = QStringLiteral("c.txt"), d = QStringLiteral("d.txt");
    // Tracing the first case: b gets No and is kept, c gets Yes and is deleted, leaving a, b and d
    // after two questions. "Ja, alle" deletes all three after one question, and "Abbrechen"
    // deletes nothing.
    const std::vector<Case> cases = {
        {"no for one, yes for the other", {b, c}, {"Nein", "Ja"}, {a, b, d}, 2},
        {"yes for all", {b, c, d}, {"Ja, alle"}, {a}, 1},
        {"cancel stops", {b, c}, {"Abbrechen"}, {a, b, c, d}, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Recreates the four files before each case; Put overwrites any that are still there.
        for (const QString& name : {a, b, c, d})
            Add(name);
        Load();
        Select(test.selected);
        driver.Texts.clear();
        // Answers for this case: the confirmation first, then the case's replies to the trash
        // questions.
        driver.Answers = QStringList{QStringLiteral("Ja")} + test.answers;
        box.mnu_DeleteFileClick();
        EXPECT_EQ(Names(), test.kept);
        // The confirmation plus one text per question about the missing trash.
        ASSERT_EQ(driver.Texts.size(), 1 + test.questions) << driver.Texts.join(u'|').toStdString();
        // Texts[1] is the first of those questions.
        EXPECT_TRUE(driver.Texts[1].contains(QStringLiteral("keinen Papierkorb")));
    }
    // The file that blocks the trash folder is left as it was.
    EXPECT_EQ(Get(dataHome.path() + QStringLiteral("/Trash")), "not a folder");
}

TEST_F(DeleteFiles, AFileRemovedMeanwhileIsNamedAndTheOthersGoOn)
{
    for (const char* name : {"a.txt", "gone.txt", "z.txt"})
        Add(QLatin1String(name));
    Load();
    Select({QStringLiteral("a.txt"), QStringLiteral("gone.txt"), QStringLiteral("z.txt")});
    // Removed after it was selected and before the delete.
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("gone.txt"))));
    driver.Answers = {QStringLiteral("Ja")};
    box.mnu_DeleteFileClick();
    // The confirmation, then one report that names the missing file.
    ASSERT_EQ(driver.Texts.size(), 2);
    EXPECT_TRUE(driver.Texts[1].contains(QStringLiteral("\u201Egone.txt\u201C: nicht mehr vorhanden")))
        << driver.Texts[1].toStdString();
    // The other two files still reached the trash, and the list was re-read.
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_TRUE(EntryExists(Trash() + QStringLiteral("files/a.txt")));
    EXPECT_TRUE(EntryExists(Trash() + QStringLiteral("files/z.txt")));
}

// ---- the menu's keys ---------------------------------------------------------------------

struct TKeyPress
{
    // A key code passed to QTest::keyClick after a cast to Qt::Key.
    int Key;
    Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
};

// The view names passed to SetViewType; every case below runs in each of them.
const std::vector<const char*> AllViews = {"Details", "List", "Biglist", "Imagelist"};

// Reads the clipboard's file list back through the program's own decoding of the MIME data.
QStringList ClipboardFiles()
{
    return FileListFromMimeData(QGuiApplication::clipboard()->mimeData());
}

// Every key is checked in all four views, with a fresh folder and panel for each case.
TEST_F(DeleteFiles, TheMenusKeysActAsItsItemsInEveryView)
{
    struct Case
    {
        const char* label;
        std::vector<TKeyPress> keys;
        QStringList selected;     // the caret row is the last of them
        QStringList answers;      // the questions' buttons pressed
        QStringList questions;    // the texts of the questions asked
        QStringList after;        // the rows afterwards
        QStringList trashed;
    };
    const QString a = QStringLiteral("a.txt"), b = QStringLiteral("b.txt"),
                  c = QStringLiteral("c.txt");
    // For example, Ctrl+C on a then Ctrl+V in the same folder adds "a - Kopie.txt" beside a. With
    // Delete answered No, all three files stay and the trash is empty.
    const std::vector<Case> cases = {
        {"F2 renames the caret row", {{Qt::Key_F2}}, {b}, {}, {}, {a, c, QStringLiteral("neu.txt")}, {}},
        {"Delete moves the selection to the trash", {{Qt::Key_Delete}}, {a, b}, {"Ja"},
         {"Sollen diese 2 Dateien in den Papierkorb verschoben werden?"}, {c}, {a, b}},
        {"the keypad's Delete as well", {{Qt::Key_Delete, Qt::KeypadModifier}}, {c}, {"Ja"},
         {"Soll die Datei \u201Ec.txt\u201C in den Papierkorb verschoben werden?"}, {a, b}, {c}},
        {"Delete answered no", {{Qt::Key_Delete}}, {a}, {"Nein"},
         {"Soll die Datei \u201Ea.txt\u201C in den Papierkorb verschoben werden?"}, {a, b, c}, {}},
        {"Shift+Delete deletes for good", {{Qt::Key_Delete, Qt::ShiftModifier}}, {a, c}, {"Ja"},
         {"Sollen diese 2 Dateien endgültig gelöscht werden?"}, {b}, {}},
        {"Ctrl+C and Ctrl+V copy beside the originals",
         {{Qt::Key_C, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier}}, {a}, {}, {},
         {QStringLiteral("a - Kopie.txt"), a, b, c}, {}},
    };
    for (const char* view : AllViews) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(view) + ": " + test.label);
            // Each case starts from the files a, b and c, whose contents are their own names.
            TestDir fixture;
            for (const QString& name : {a, b, c})
                ASSERT_TRUE(Put(fixture.Path() + name, name.toUtf8()));
            TFrame_FileBox panel;
            // QueryModifiers reports no modifier here, so Shift and the keypad reach the box only
            // with the key event itself.
            panel.QueryModifiers = [] { return Qt::KeyboardModifiers(Qt::NoModifier); };
            panel.resize(500, 400);
            panel.SetViewType(QLatin1String(view));
            panel.SetDirectory(fixture.Path());
            panel.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
            // Each selected name also becomes the caret, so the caret ends on the last one.
            for (const QString& name : test.selected) {
                panel.Files()->SetSelected(RowOf(panel, name), true);
                panel.Files()->SetItemIndex(RowOf(panel, name));
            }
            // Cleared so a copy is only seen if the key put something there.
            QGuiApplication::clipboard()->clear();
            driver.Texts.clear();
            driver.Answers = test.answers;
            // Any rename that F2 starts enters neu.txt and confirms it.
            driver.OnInput = [](TFrameInput* input) {
                input->edInput->setText(QStringLiteral("neu.txt"));
                input->BitBtn1->click();
            };
            for (const TKeyPress& key : test.keys)
                QTest::keyClick(panel.Files(), Qt::Key(key.Key), key.Modifiers);

            EXPECT_EQ(driver.Texts, test.questions);
            EXPECT_EQ(::Names(panel), test.after);
            // Each file's presence in the trash must match the case's trashed list exactly.
            for (const QString& name : {a, b, c}) {
                EXPECT_EQ(EntryExists(Trash() + QStringLiteral("files/") + name),
                          test.trashed.contains(name))
                    << name.toStdString();
            }
            // The copy case also checks the clipboard's path and the pasted file's contents.
            if (test.keys.front().Key == Qt::Key_C) {
                EXPECT_EQ(ClipboardFiles(), QStringList{fixture.Path() + a});
                EXPECT_EQ(Get(fixture.Path() + QStringLiteral("a - Kopie.txt")), "a.txt");
            }
            // The handler is dropped and the trash emptied, so the next case starts with neither.
            driver.OnInput = nullptr;
            RemoveContents(dataHome.path());
        }
    }
}

TEST_F(FileMenu, TheMenuShowsItsKeys)
{
    // Each of the four items carries its key, and the key shows in the context menu.
    const std::vector<std::pair<QAction*, QKeySequence>> items = {
        {box.mnu_CopyFile(), QKeySequence(Qt::CTRL | Qt::Key_C)},
        {box.mnu_InsertFile(), QKeySequence(Qt::CTRL | Qt::Key_V)},
        {box.mnu_RenameFile(), QKeySequence(Qt::Key_F2)},
        {box.mnu_DeleteFile(), QKeySequence(Qt::Key_Delete)},
    };
    for (const auto& [item, key] : items) {
        SCOPED_TRACE(item->text().toStdString());
        EXPECT_EQ(item->shortcut(), key);
        // The shortcut is drawn next to the item in the context menu.
        EXPECT_TRUE(item->isShortcutVisibleInContextMenu());
    }
}

// Where the menu would not offer an item, its key does nothing; what is still offered works.
TEST_F(FileMenu, AKeyDoesNothingWhereItsItemIsDisabled)
{
    // Each case prepares a panel, opens its menu, and then presses each key, comparing what
    // happened with what the menu offers.
    struct Case
    {
        const char* label;
        std::function<void(TFrame_FileBox&, const QString& folder)> prepare;
        // Whether the clipboard holds a file when each key is tried.
        bool somethingToPaste;
        // Whether the folder is made unwritable for this process before the panel reads it.
        bool readOnly;
        QStringList enabled;   // of copy, paste, rename and delete, by their keys' names
    };
    // For example, with delete hidden by the host, that item counts as not offered, and both
    // Delete and Shift+Delete must leave a.txt without a question.
    const std::vector<Case> cases = {
        {"nothing to paste", nullptr, false, false, {"copy", "rename", "delete"}},
        {"a folder this user may not change", nullptr, true, true, {"copy"}},
        {"a host that switched file operations off",
         [](TFrame_FileBox& p, const QString&) { p.frFileOperations = false; }, true, false,
         {"copy"}},
        {"a host that took delete out of the menu",
         [](TFrame_FileBox& p, const QString&) { p.mnu_DeleteFile()->setVisible(false); }, true,
         false, {"copy", "paste", "rename"}},
        {"all offered", nullptr, true, false, {"copy", "paste", "rename", "delete"}},
    };
    // Delete appears twice, since Delete and Shift+Delete both belong to the delete item.
    const std::vector<std::pair<QString, TKeyPress>> keys = {
        {"rename", {Qt::Key_F2}},
        {"delete", {Qt::Key_Delete}},
        {"delete", {Qt::Key_Delete, Qt::ShiftModifier}},
        {"paste", {Qt::Key_V, Qt::ControlModifier}},
        {"copy", {Qt::Key_C, Qt::ControlModifier}},
    };
    // A file in another folder to copy in, so paste has something to insert whose name does not
    // clash with a.txt.
    TestDir elsewhere;
    const QString outside = elsewhere.AddFile(QStringLiteral("von woanders.txt"), 3);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        TestDir fixture;
        ASSERT_TRUE(Put(fixture.Path() + QStringLiteral("a.txt"), "A"));
        // Left empty unless the case needs a read-only folder.
        std::optional<TUnprivileged> nobody;
        if (test.readOnly) {
            nobody.emplace(QStringList{fixture.Path()});
            if (!nobody->Effective())
                continue;  // root where it cannot act as another user: nothing is read-only
            // Mode 0555 keeps the folder readable and listable but not writable.
            ASSERT_EQ(chmod(EncodeFileName(fixture.Path()).constData(), 0555), 0);
        }
        TFrame_FileBox panel;
        panel.SetDirectory(fixture.Path());
        if (test.prepare)
            test.prepare(panel, fixture.Path());
        panel.Files()->SetSelected(0, true);
        panel.Files()->SetItemIndex(0);

        // The menu as it opens.
        panel.PopFileMenu()->popup(QPoint(10, 10));
        // The four items, looked up by the names that the cases' enabled lists use.
        const std::map<QString, QAction*> items = {
            {"copy", panel.mnu_CopyFile()}, {"paste", panel.mnu_InsertFile()},
            {"rename", panel.mnu_RenameFile()}, {"delete", panel.mnu_DeleteFile()}};
        panel.PopFileMenu()->hide();

        // Counts rename windows. The handler cancels, so a rename never changes the file.
        int inputs = 0;
        driver.OnInput = [&](TFrameInput* input) {
            ++inputs;
            input->BitBtn2->click();
        };
        for (const auto& [what, key] : keys) {
            SCOPED_TRACE(what.toStdString() + " by key " + std::to_string(key.Key));
            QAction* item = items.at(what);
            // Whether the menu should offer this item in this case.
            const bool offered = test.enabled.contains(what);
            // Copy the file from elsewhere first: paste then has something to paste.
            if (test.somethingToPaste)
                CopyFilesToClipboard({outside});
            else
                QGuiApplication::clipboard()->clear();
            // Recomputes the items' state after the clipboard changed.
            panel.UpdateFileMenu();
            // An item counts as offered only when it is both enabled and visible.
            EXPECT_EQ(item->isEnabled() && item->isVisible(), offered);
            driver.Texts.clear();
            // Any delete question is answered No, so a.txt is never deleted.
            driver.Answers = {QStringLiteral("Nein")};
            inputs = 0;
            // For copy, the clipboard is emptied after the state check, so afterwards it holds
            // a.txt only if the key copied it.
            if (what == "copy")
                QGuiApplication::clipboard()->clear();
            QTest::keyClick(panel.Files(), Qt::Key(key.Key), key.Modifiers);
            // Acting means: one rename window for rename, one question for delete, a.txt's path on
            // the clipboard for copy, and a second row for paste.
            const bool acted = what == "rename"   ? inputs == 1
                               : what == "delete" ? driver.Texts.size() == 1
                               : what == "copy"
                                   ? ClipboardFiles() == QStringList{fixture.Path() + "a.txt"}
                                   : ::Names(panel).size() == 2;
            EXPECT_EQ(acted, offered);
            // The pasted file is removed, so the folder is back to a.txt alone.
            if (what == "paste" && acted) {
                ASSERT_TRUE(QFile::remove(fixture.Path() + QStringLiteral("von woanders.txt")));
            }
            // Re-reads and reselects row 0, so every key starts from the same list, selection and
            // caret.
            panel.ReadDirectory();
            panel.Files()->SetSelected(0, true);
            panel.Files()->SetItemIndex(0);
        }
        // After all keys in every case, the folder holds only a.txt.
        EXPECT_EQ(::Names(panel), QStringList{QStringLiteral("a.txt")});
        driver.OnInput = nullptr;
        // The unprivileged state ends before the mode is set back to 0755, so the folder can be
        // emptied again.
        nobody.reset();
        chmod(EncodeFileName(fixture.Path()).constData(), 0755);
    }
}

// ---- properties --------------------------------------------------------------------------

TEST_F(FileMenu, PropertiesOfTheCurrentFileAlsoWhenItsNameIsNotUtf8)
{
    const QString odd = Raw("b\xff.txt");
    Add(QStringLiteral("a.txt"), "A");
    // "twelve bytes" is twelve bytes long, the size the dialog must report.
    Add(odd, "twelve bytes");
    Load();
    // The caret is placed on the name that is not UTF-8.
    box.Files()->SetItemIndex(Row(odd));
    QString name, size;
    driver.OnProperties = [&](TFilePropertiesDialog* dialog) {
        // Reads the dialog's fields by their labels.
        name = dialog->FieldText(QStringLiteral("Name"));
        size = dialog->FieldText(QStringLiteral("Größe"));
    };
    box.mnu_ShowPropertiesClick();
    // The shown name carries U+FFFD in place of the undecodable byte.
    EXPECT_EQ(name, QStringLiteral("b\uFFFD.txt"));
    // The size is the file's own, read through its name's bytes.
    EXPECT_TRUE(size.endsWith(QStringLiteral(" (12 Bytes)"))) << size.toStdString();

    // Without a caret row, the first row.
    box.ReadDirectory();
    // Clearing the current index leaves no caret row.
    box.Files()->setCurrentIndex(QModelIndex());
    box.mnu_ShowPropertiesClick();
    // With no caret, the first row, a.txt, is the one shown.
    EXPECT_EQ(name, QStringLiteral("a.txt"));
}

// ---- looks -------------------------------------------------------------------------------

// The menu on a row, the open-with dialog, a rename into a subfolder and the delete question.
// With FILEFRAMES_SCREENSHOTS set to a folder they are saved there to be looked at (also
// under Xvfb: QT_QPA_PLATFORM=xcb xvfb-run -a ...).
TEST_F(FileMenu, Looks)
{
    // Images are saved only when this variable names a folder; otherwise they are just checked for
    // being non-null.
    const QString out = qEnvironmentVariable("FILEFRAMES_SCREENSHOTS");
    if (!out.isEmpty())
        QDir().mkpath(out);
    // Every grab must produce an image, whether or not it is written to disk.
    const auto save = [&](const QImage& image, const char* name) {
        EXPECT_FALSE(image.isNull()) << name;
        if (!out.isEmpty()) {
            EXPECT_TRUE(image.save(out + u'/' + QLatin1String(name))) << name;
        }
    };
    for (const char* name : {"Brief an Oma.txt", "Einkaufsliste.txt", "notizen.txt",
                             "Rechnung 2023.txt", "Urlaub.txt"})
        Add(QString::fromUtf8(name));
    // A host window gives the shots a title bar; the box is reparented into it before it is shown.
    QWidget host;
    host.setWindowTitle(QStringLiteral("Dateiliste"));
    host.resize(420, 260);
    box.setParent(&host);
    box.setGeometry(0, 0, 420, 260);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Loaded after the window is exposed, so the list is laid out at its final size.
    Load();
    Select({QStringLiteral("notizen.txt")});
    box.Files()->SetItemIndex(Row(QStringLiteral("notizen.txt")));

    // The menu, drawn over the window where it opened.
    QWidget* viewport = box.Files()->viewport();
    const QPoint at = box.Files()->ItemRect(Row(QStringLiteral("Rechnung 2023.txt"))).center();
    // Pressing the right button opens the menu, which is captured before the release.
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
    QMenu* menu = box.PopFileMenu();
    ASSERT_TRUE(menu->isVisible());
    // Large enough for the window plus the menu's full size. Dark gray shows where neither one
    // draws.
    QImage shot(host.size() + QSize(menu->width(), menu->height()), QImage::Format_RGB32);
    shot.fill(Qt::darkGray);
    {
        QPainter painter(&shot);
        painter.drawPixmap(0, 0, host.grab());
        // The menu's global position minus the host's global origin places it over the host as on
        // screen.
        painter.drawPixmap(menu->pos() - host.mapToGlobal(QPoint(0, 0)), menu->grab());
    }
    save(shot, "filemenu_menu.png");
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, at);
    menu->hide();

    // Grabs the dialog once with a typed command and once with the field cleared, then closes it
    // without starting anything.
    driver.OnOpenWith = [&](TOpenWithDialog* dialog) {
        dialog->edCommand->setText(QStringLiteral("gimp --new-instance %f"));
        save(dialog->grab().toImage(), "filemenu_openwith_command.png");
        dialog->edCommand->clear();
        save(dialog->grab().toImage(), "filemenu_openwith.png");
        dialog->reject();
    };
    box.mnu_OpenFileWithClick();

    // The rename goes into new subfolders, and the panel is captured after the folders were
    // created.
    driver.OnInput = [&](TFrameInput* input) {
        input->edInput->setText(QStringLiteral("Archiv/2024/notizen.txt"));
        save(input->grab().toImage(), "filemenu_rename.png");
        input->BitBtn1->click();
    };
    box.mnu_RenameFileClick();
    EXPECT_TRUE(EntryExists(Path(QStringLiteral("Archiv/2024/notizen.txt"))));
    save(host.grab().toImage(), "filemenu_after_rename.png");

    Select({QStringLiteral("Brief an Oma.txt"), QStringLiteral("Urlaub.txt")});
    // The delete question is captured before the driver answers it.
    driver.OnMessage = [&](QMessageBox* message) {
        save(message->grab().toImage(), "filemenu_delete_question.png");
    };
    driver.Answers = {QStringLiteral("Ja")};
    box.mnu_DeleteFileClick();
    // Unset so later message boxes are not captured.
    driver.OnMessage = nullptr;
    save(host.grab().toImage(), "filemenu_after_delete.png");
    EXPECT_EQ(Names(), (QStringList{QStringLiteral("Einkaufsliste.txt"),
                                    QStringLiteral("Rechnung 2023.txt")}));
    // This fixture leaves XDG_DATA_HOME at the program-wide data folder, so the trash lands there.
    EXPECT_TRUE(EntryExists(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/Urlaub.txt")));
    // Detached before host goes out of scope, so the host does not delete box, which is a member
    // destroyed with the fixture.
    box.setParent(nullptr);
}

} // namespace
