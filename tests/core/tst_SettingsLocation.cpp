// Where the settings file goes, the write probe, and the folder picker's start folder.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "platform/Paths.h"
#include "tests/helpers/PickerDriver.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// Lists every entry of the folder, hidden and system ones included but "." and ".." left out, so a
// probe file left behind under any name shows up in the comparisons below.
QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                               | QDir::NoDotAndDotDot);
}

// Gives the whole file, or an empty array when it cannot be opened, so a missing file compares
// unequal to the expected text instead of stopping the test.
QByteArray ReadAll(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A writable program folder keeps the settings beside the program; otherwise the config folder
// gets a subfolder named after the program folder's last part. For example,
// "/usr/local/bin/pickmate" unwritable gives config + "bin/" and "bin/pickmate.INI". A config
// folder with or without its trailing '/' gives the same single-slash join.
TEST(SettingsLocation, ComputedFromProgramFolderAndConfigFolder)
{
    struct Case
    {
        const char* programFile;
        bool writable;
        const char* configDir;
        const char* dir;
        const char* fileName;
    };
    const Case cases[] = {
        {"/opt/tools/pickmate", true, "/home/anna/.config/", "/opt/tools/",
         "/opt/tools/pickmate.INI"},
        {"/usr/local/bin/pickmate", false, "/home/anna/.config/", "/home/anna/.config/bin/",
         "/home/anna/.config/bin/pickmate.INI"},
        {"/usr/local/bin/listmate", false, "/home/anna/.config", "/home/anna/.config/bin/",
         "/home/anna/.config/bin/listmate.INI"},
        // a program straight in the root folder has no folder level
        {"/pickmate", false, "/home/anna/.config/", "/home/anna/.config/",
         "/home/anna/.config/pickmate.INI"},
        {"/pickmate", true, "/home/anna/.config/", "/", "/pickmate.INI"},
        // the whole file name, dots and all, gets the extension
        {"/opt/Meine Programme/pick.mate", false, "/c/", "/c/Meine Programme/",
         "/c/Meine Programme/pick.mate.INI"},
        {"/opt/Bilder-Wähler/pickmate", false, "/c/", "/c/Bilder-Wähler/",
         "/c/Bilder-Wähler/pickmate.INI"},
        // no configuration folder at all: never a path relative to the start folder
        {"/usr/bin/pickmate", false, "", "/usr/bin/", "/usr/bin/pickmate.INI"},
    };
    // The program path is streamed with each failure so the failing case can be told apart.
    for (const Case& c : cases) {
        const TSettingsLocation loc = ComputeSettingsLocation(QString::fromUtf8(c.programFile),
                                                              c.writable,
                                                              QString::fromUtf8(c.configDir));
        EXPECT_EQ(loc.Dir, QString::fromUtf8(c.dir)) << c.programFile;
        EXPECT_EQ(loc.FileName, QString::fromUtf8(c.fileName)) << c.programFile;
    }
}

// TestDir's Path ends in '/', as the concatenations here show, so these calls check the path with
// its own slash, with a doubled slash and with none. The final check shows the probe removed
// whatever it wrote.
TEST(SettingsLocation, ProbeOfWritableFolderLeavesNothing)
{
    TestDir dir;
    EXPECT_TRUE(IsDirWritableForSettings(dir.Path()));
    EXPECT_TRUE(IsDirWritableForSettings(dir.Path() + "//"));
    EXPECT_TRUE(IsDirWritableForSettings(dir.Path().chopped(1)));
    EXPECT_TRUE(Entries(dir.Path()).isEmpty());
}

// A regular file, a folder that does not exist and the empty path must all be refused. /proc is
// added only where /proc/self shows it is the process file system.
TEST(SettingsLocation, ProbeOfUnwritableFolders)
{
    TestDir dir;
    const QString file = dir.AddFile("notadir", 4);
    QStringList folders = {file, dir.Path() + "missing", ""};
    if (QFileInfo(QStringLiteral("/proc/self")).isDir())
        folders << "/proc"; // no one, not even root, creates files there
    for (const QString& folder : folders)
        EXPECT_FALSE(IsDirWritableForSettings(folder)) << folder.toStdString();
    // Nothing but the one file made above: refused probes create nothing either.
    EXPECT_EQ(Entries(dir.Path()), QStringList{"notadir"});
}

TEST(SettingsLocation, ProbeOfReadOnlyFolderAsOrdinaryUser)
{
    // Skipped for root, whose writes ignore the folder's missing write bits.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only (555) folder anyway; the unwritable "
                        "cases above stand in for it";
    TestDir dir;
    const QString sub = dir.AddDir("ro");
    // Read and enter for owner and others, no write bit for anyone.
    ASSERT_TRUE(QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner
                                               | QFile::ReadOther | QFile::ExeOther));
    EXPECT_FALSE(IsDirWritableForSettings(sub));
    // Owner write access is given back after the probe, before the folder is listed.
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(Entries(sub).isEmpty());
}

// An existing IniTest.ini must keep both its bytes and its modification time. ProgramDir is
// checked for the same name after start-up, so the probe works with a file of that name.
TEST(SettingsLocation, ProbeNeverTouchesAnExistingIniTest)
{
    TestDir dir;
    const QByteArray userText = "[Mine]\nImportant=yes\n; keep me\n";
    const QString existing = dir.Path() + "IniTest.ini";
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(userText);
    }
    // A fixed time far from the test run, so a probe that rewrote or merely touched the file would
    // show as a changed modification time.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    EXPECT_TRUE(IsDirWritableForSettings(dir.Path()));
    EXPECT_EQ(ReadAll(existing), userText);
    EXPECT_EQ(QFileInfo(existing).lastModified(), stamp);
    EXPECT_EQ(Entries(dir.Path()), QStringList{"IniTest.ini"});

    // Not even when it is a folder of that name.
    TestDir other;
    // A folder named IniTest.ini with a 7-byte file inside. The probe must still answer true and
    // leave the folder and its content as they were.
    other.AddFile("IniTest.ini/inside.txt", 7);
    EXPECT_TRUE(IsDirWritableForSettings(other.Path()));
    EXPECT_EQ(Entries(other.Path()), QStringList{"IniTest.ini"});
    EXPECT_EQ(QFileInfo(other.Path() + "IniTest.ini/inside.txt").size(), 7);
}

// The settings stay beside the program, and the probe leaves no file in either folder: "bin" still
// holds only the program, and the config folder stays empty.
TEST(SettingsLocation, WritableProgramFolderKeepsSettingsBesideTheProgram)
{
    TestDir program;
    TestDir config;
    const QString programFile = program.AddFile("bin/pickmate", 10);
    const TSettingsLocation loc = PrepareSettingsLocation(programFile, config.Path());
    EXPECT_EQ(loc.Dir, program.Path() + "bin/");
    EXPECT_EQ(loc.FileName, program.Path() + "bin/pickmate.INI");
    EXPECT_EQ(Entries(program.Path() + "bin"), QStringList{"pickmate"});
    EXPECT_TRUE(Entries(config.Path()).isEmpty());
}

TEST(SettingsLocation, UnwritableProgramFolderFallsBackToCreatedConfigFolder)
{
    TestDir program;
    TestDir config;
    // "bin" is a file, so nothing can be written "in" it, whoever we are.
    const QString fakeFolder = program.AddFile("bin", 1);
    // Two levels below the test folder and not there yet, so PrepareSettingsLocation has to create
    // the whole chain.
    const QString configDir = config.Path() + "deeper/.config/";
    const TSettingsLocation loc = PrepareSettingsLocation(fakeFolder + "/pickmate", configDir);
    // The fallback subfolder takes the name of the program's folder, "bin", under the config
    // folder.
    EXPECT_EQ(loc.Dir, configDir + "bin/");
    EXPECT_EQ(loc.FileName, configDir + "bin/pickmate.INI");
    EXPECT_TRUE(QFileInfo(loc.Dir).isDir()) << "the folder and all above it are created";
    EXPECT_TRUE(Entries(loc.Dir).isEmpty());
    // The file standing in for the program folder is left as it was.
    EXPECT_EQ(Entries(program.Path()), QStringList{"bin"});
}

TEST(SettingsLocation, StartUpComputationPublishesTheGlobals)
{
    // Clearing first makes the result independent of what earlier tests left in the globals.
    ClearSettingsLocation();
    InitSettingsLocation();
    // Beside the test program when its folder is writable (the usual build tree), else in
    // the (test-mode) configuration folder.
    const QString programName = QFileInfo(ProgramFilePath()).fileName();
    // The same rule as the computed cases: ProgramDir ends in '/', so chopped(1) lets fileName()
    // return the folder's own name, e.g. "bin" for ".../bin/".
    const QString expectedDir = IsExeDirWritable()
        ? ProgramDir()
        : UserConfigDir() + QFileInfo(ProgramDir().chopped(1)).fileName() + "/";
    EXPECT_EQ(SettingsDir, expectedDir);
    EXPECT_TRUE(QFileInfo(SettingsDir).isDir());
    EXPECT_EQ(SettingsFileName, expectedDir + programName + ".INI");
    // The options section is the computer name with "Optionen" appended.
    EXPECT_EQ(OptionsSection, GetComputerNameText() + "Optionen");
    EXPECT_FALSE(QFileInfo::exists(ProgramDir() + "IniTest.ini"));
    EXPECT_TRUE(BrowseStartDir.isEmpty());

    // A second initialisation keeps the file name it had.
    const QString before = SettingsFileName;
    InitSettingsLocation();
    EXPECT_EQ(SettingsFileName, before);

    // Clearing empties all three globals.
    ClearSettingsLocation();
    EXPECT_TRUE(SettingsFileName.isEmpty());
    EXPECT_TRUE(SettingsDir.isEmpty());
    EXPECT_TRUE(OptionsSection.isEmpty());
}

TEST(SettingsLocation, UserNameIsNeverEmpty)
{
    EXPECT_FALSE(GetUserNameText().isEmpty());
}

TEST(SettingsLocation, SpecialFoldersExistOrAreEmpty)
{
    // Each folder is either empty or an existing folder without a trailing '/', except the root
    // itself.
    for (TSpecialFolder f : {TSpecialFolder::Desktop, TSpecialFolder::Personal,
                             TSpecialFolder::Network, TSpecialFolder::Pictures,
                             TSpecialFolder::Music}) {
        const QString path = GetSpecialFolderPath(f);
        if (!path.isEmpty()) {
            EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
            EXPECT_TRUE(path == "/" || !path.endsWith('/')) << path.toStdString();
        }
    }
    // The picker roots at the desktop; it must have one, even without a Desktop folder.
    EXPECT_FALSE(GetSpecialFolderPath(TSpecialFolder::Desktop).isEmpty());
}

TEST(SettingsLocation, BrowseStartFolderTrimming)
{
    // Only one trailing '/' is removed, and the root is never turned into an empty string:
    // "/mnt//" keeps one slash, and "/" stays "/".
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"/", "/"},
        {"/home/", "/home"},
        {"/home/anna/Bilder/", "/home/anna/Bilder"},
        {"/home/anna", "/home/anna"},
        {"/mnt//", "/mnt/"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TrimBrowseStartDir(in), QString(out)) << in;
}

// The home folder (and with it the user folders under it) moved into `folder`.
struct HomeAt
{
    // Captured when the member is initialised, before the constructor body replaces HOME. The
    // destructor puts it back, so the user folders follow the test folder only while the object
    // lives.
    QByteArray Old = qgetenv("HOME");
    explicit HomeAt(const QString& folder) { qputenv("HOME", QFile::encodeName(folder)); }
    ~HomeAt() { qputenv("HOME", Old); }
};

TEST(SettingsLocation, BrowseForFolderPreselectsTheStartFolder)
{
    TestDir dir;
    HomeAt home(dir.Path());
    const QString start = dir.AddDir("Urlaub");
    dir.AddDir("Arbeit");

    QString seenStart;
    QString seenTitle;
    QStringList seenSelection;
    // The handler runs while the dialog is up. It reads BrowseStartDir then, which holds the
    // trimmed start only for the length of the call.
    WhenPickerShows(
        [&](QFileDialog* dialog) {
            seenStart = BrowseStartDir;
            seenTitle = dialog->windowTitle();
            seenSelection = dialog->selectedFiles();
        },
        /*accept*/ true);
    // The start is given with a trailing '/' so that the trimming is exercised.
    const QString chosen = BrowseForFolder(start + "/", TSpecialFolder::Desktop, "Ordner wählen");

    EXPECT_EQ(seenStart, start) << "the trailing '/' is gone while the picker runs";
    EXPECT_EQ(seenTitle, "Ordner wählen");
    EXPECT_EQ(seenSelection, QStringList{start});
    EXPECT_EQ(chosen, start);
    EXPECT_TRUE(BrowseStartDir.isEmpty()) << "emptied after the call";
}

TEST(SettingsLocation, CancelledPickerAnswersEmpty)
{
    // Cancelling answers empty and still empties BrowseStartDir.
    WhenPickerShows([](QFileDialog*) {}, /*accept*/ false);
    EXPECT_TRUE(BrowseForFolder("/", TSpecialFolder::Desktop, "Ordner").isEmpty());
    EXPECT_TRUE(BrowseStartDir.isEmpty());

    TestDir dir;
    HomeAt home(dir.Path());
    const QString pictures = dir.AddDir("Pictures");
    QString openedIn;
    WhenPickerShows([&](QFileDialog* dialog) { openedIn = dialog->directory().absolutePath(); },
                    /*accept*/ false);
    // With no start folder the picker opens at Pictures under the faked home.
    EXPECT_TRUE(ShellBrowseFolder(TSpecialFolder::Pictures, "Ordner").isEmpty());
    EXPECT_EQ(openedIn, pictures) << "without a start folder the picker opens at its root";

    QStringList selected;
    WhenPickerShows([&](QFileDialog* dialog) { selected = dialog->selectedFiles(); },
                    /*accept*/ false);
    // Cancelling the desktop-rooted picker still answers empty, with the desktop folder
    // preselected.
    EXPECT_TRUE(ShellBrowseFolder(TSpecialFolder::Desktop, "Ordner").isEmpty());
    EXPECT_EQ(selected, QStringList{GetSpecialFolderPath(TSpecialFolder::Desktop)})
        << "the whole tree's picker opens at the user's desktop folder";
}

TEST(SettingsLocation, DesktopRootedPickerReachesEveryFolder)
{
    // The desktop holds every drive: folders beside the home folder (other volumes under
    // /media or /mnt, say) are answers, not cancellations.
    TestDir dir;
    // Created beside home, so it lies outside the home tree.
    const QString home = dir.AddDir("home");
    const QString elsewhere = dir.AddDir("Laufwerk/Fotos");
    HomeAt at(home);
    WhenPickerShows([](QFileDialog*) {}, /*accept*/ true);
    EXPECT_EQ(BrowseForFolder(elsewhere, TSpecialFolder::Desktop, "Ordner"), elsewhere);
}

TEST(SettingsLocation, PickerAnswerOutsideItsRootCountsAsCancelled)
{
    TestDir dir;
    const QString home = dir.AddDir("home");
    const QString root = dir.AddDir("home/Pictures");
    const QString elsewhere = dir.AddDir("home/Pictures2");  // begins like the root, beside it
    HomeAt at(home);
    // Confirms Pictures resolves under the faked home, so the root used below is the one intended.
    ASSERT_EQ(GetSpecialFolderPath(TSpecialFolder::Pictures), root);

    // A start folder outside the root is not offered: the picker opens at its root.
    QString openedIn;
    WhenPickerShows([&](QFileDialog* dialog) { openedIn = dialog->directory().absolutePath(); },
                    /*accept*/ true);
    // The outside start is not used, so accepting without a change answers the root itself.
    EXPECT_EQ(BrowseForFolder(elsewhere, TSpecialFolder::Pictures, "Ordner"), root);
    EXPECT_EQ(openedIn, root);

    WhenPickerShows(
        [&](QFileDialog* dialog) {
            // Types the sibling folder into the dialog's name field, which is found by its object
            // name. Its path begins with the root's text, yet the answer must be empty, so the
            // root check works on whole path parts, not a bare string prefix.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(elsewhere);
        },
        /*accept*/ true);
    EXPECT_TRUE(ShellBrowseFolder(TSpecialFolder::Pictures, "Ordner").isEmpty());
}
