// File lists on the clipboard and the copy of files into a folder.
#include <QDir>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/FileTransfer.h"
#include "platform/Paths.h"
#include "tests/helpers/DialogScript.h"
#include "tests/helpers/FileBytes.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/Unprivileged.h"

namespace {

// "caf\xe9.txt": a Latin-1 name, no UTF-8.
const QString Latin1Name = DecodeFileName("caf\xe9.txt");

// The fixed seed 42 gives the same bytes on every run, so a failure repeats; each byte is the low
// eight bits of one 32-bit draw.
QByteArray RandomBytes(qint64 size)
{
    std::mt19937 gen(42);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = char(gen());
    return data;
}

// A small tmpfs mounted for the test's life, to fill up; only root may mount.
struct SmallDisk
{
    QTemporaryDir dir;
    bool mounted = false;
    // Mounts only when running as root, with options such as size=1m for the argument "1m";
    // otherwise mounted stays false and the tests that need it skip or leave that part out.
    explicit SmallDisk(const char* size)
    {
        const QByteArray options = QByteArray("size=") + size;
        mounted = ::geteuid() == 0
                  && ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                             options.constData()) == 0;
    }
    // Unmounts only what it mounted; this body runs before dir is destroyed, so the mount is gone
    // when QTemporaryDir removes the folder.
    ~SmallDisk()
    {
        if (mounted)
            ::umount(QFile::encodeName(dir.path()).constData());
    }
    // Ends in a slash so tests append file names directly.
    QString Path() const { return dir.path() + u'/'; }
};

} // namespace

// ---- URLs and clipboard formats ---------------------------------------------------------

TEST(FileUrls, EncodeTheRealBytesAndRoundTrip)
{
    struct Case
    {
        QString path;
        QByteArray url;
    };
    // Each path must give exactly this URL and the URL must give the path back: space, #, ? and %
    // are escaped, a UTF-8 character becomes one escape per byte (ö gives %C3%B6), the Latin-1
    // name keeps its single raw byte as %E9, and a line break becomes %0A.
    const Case cases[] = {
        {"/tmp/a.txt", "file:///tmp/a.txt"},
        {"/tmp/a b#c?d%e.txt", "file:///tmp/a%20b%23c%3Fd%25e.txt"},
        {QStringLiteral("/tmp/Größe.jpg"), "file:///tmp/Gr%C3%B6%C3%9Fe.jpg"},
        {"/tmp/" + Latin1Name, "file:///tmp/caf%E9.txt"},
        {"/tmp/line\nbreak", "file:///tmp/line%0Abreak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(FileUrl(c.path), c.url);
        EXPECT_EQ(LocalPathFromUrl(c.url), c.path);
    }
}

TEST(FileUrls, OnlyLocalFileUrlsGiveAPath)
{
    // Read at run time, so the case naming this machine's own host counts as local wherever the
    // test runs.
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    struct Case
    {
        QByteArray url;
        QString path;
    };
    // Accepted: any case of the scheme, an empty host, localhost, this machine's name and the
    // single-slash form; anything remote, relative, hostless or holding %00 gives an empty path.
    const Case cases[] = {
        {"file:///x/y", "/x/y"},
        {"FILE:///x/y", "/x/y"},
        {"file://localhost/x/y", "/x/y"},
        {"file://" + host + "/x/y", "/x/y"},
        {"file:/x/y", "/x/y"},
        {"file:///x/a b", "/x/a b"},   // typed by hand, unescaped
        {"file://otherhost.example/x", ""},
        {"sftp://host/x", ""},
        {"http://host/x", ""},
        {"file:relative", ""},
        {"file://", ""},
        {"file:///a%00b", ""},         // an escaped NUL would cut the path short
        {"/plain/path", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(LocalPathFromUrl(c.url), c.path);
    }
}

TEST(ClipboardFormats, WritesAllThreeFormats)
{
    // The third path holds a byte that is not UTF-8, so all three formats must carry the raw name.
    const QStringList paths = {"/a/one.jpg", "/b/two words.txt", "/c/" + Latin1Name};
    std::unique_ptr<QMimeData> data(NewFileListMimeData(paths));
    // text/uri-list ends every line, the last one too, with CR LF; the copied-files format starts
    // with the word copy, separates with LF and has no final line end.
    EXPECT_EQ(data->data("text/uri-list"),
              "file:///a/one.jpg\r\nfile:///b/two%20words.txt\r\nfile:///c/caf%E9.txt\r\n");
    EXPECT_EQ(data->data("x-special/gnome-copied-files"),
              "copy\nfile:///a/one.jpg\nfile:///b/two%20words.txt\nfile:///c/caf%E9.txt");
    // Only the start is compared, stopping before the third name's non-ASCII character, whose
    // plain-text form this test leaves open; the round trip below still covers it.
    EXPECT_TRUE(data->text().startsWith("/a/one.jpg\n/b/two words.txt\n/c/caf"));
    EXPECT_EQ(FileListFromMimeData(data.get()), paths);

    // Nothing selected: an empty file list, which pastes as nothing.
    std::unique_ptr<QMimeData> empty(NewFileListMimeData({}));
    EXPECT_TRUE(empty->hasFormat("text/uri-list"));
    EXPECT_EQ(empty->data("text/uri-list"), "");
    EXPECT_EQ(empty->data("x-special/gnome-copied-files"), "copy");
    EXPECT_TRUE(FileListFromMimeData(empty.get()).isEmpty());
}

TEST(ClipboardFormats, ReadsWhatFileManagersWrite)
{
    struct Case
    {
        const char* what;
        QList<std::pair<QString, QByteArray>> formats;
        QStringList expected;
    };
    // The cases show the order read: text/uri-list is preferred over plain text, and when it names
    // no local file the copied-files format is used instead; # comment lines are dropped, CR LF
    // and LF both end a line, plain text may be paths or a header line then copy or cut and URLs,
    // and prose or an image gives no files.
    const Case cases[] = {
        {"uri list with CR LF and a comment",
         {{"text/uri-list", "# from a file manager\r\nfile:///x/a.jpg\r\nfile:///x/b%20c.jpg\r\n"}},
         {"/x/a.jpg", "/x/b c.jpg"}},
        {"uri list with LF and no final line end",
         {{"text/uri-list", "file:///x/a.jpg\nfile:///x/b.jpg"}},
         {"/x/a.jpg", "/x/b.jpg"}},
        {"gnome format alone",
         {{"x-special/gnome-copied-files", "copy\nfile:///x/a.jpg\nfile:///x/b.jpg"}},
         {"/x/a.jpg", "/x/b.jpg"}},
        {"gnome format of a cut, with a final line end",
         {{"x-special/gnome-copied-files", "cut\nfile:///x/a.jpg\n"}},
         {"/x/a.jpg"}},
        {"plain text with the header a file manager puts first",
         {{"text/plain", "x-special/nautilus-clipboard\ncopy\nfile:///x/a%20b.jpg\n"}},
         {"/x/a b.jpg"}},
        {"plain text paths",
         {{"text/plain", "/x/a.jpg\n/x/b c.jpg\r\n"}},
         {"/x/a.jpg", "/x/b c.jpg"}},
        {"uri list first, though plain text names others",
         {{"text/uri-list", "file:///x/a.jpg\r\n"}, {"text/plain", "/x/other.jpg"}},
         {"/x/a.jpg"}},
        {"remote uri list: the gnome format's local files instead",
         {{"text/uri-list", "sftp://host/x/a.jpg\r\n"},
          {"x-special/gnome-copied-files", "copy\nfile:///x/a.jpg"}},
         {"/x/a.jpg"}},
        {"prose on the clipboard", {{"text/plain", "hello world\nsee ~/notes"}}, {}},
        {"an image on the clipboard", {{"image/png", "\x89PNG"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        for (const auto& [format, bytes] : c.formats)
            data.setData(format, bytes);
        EXPECT_EQ(FileListFromMimeData(&data), c.expected);
    }
    EXPECT_TRUE(FileListFromMimeData(nullptr).isEmpty());
}

// ---- copy names --------------------------------------------------------------------------

TEST(CopyNames, Table)
{
    struct Case
    {
        QString name;
        int n;
        QString expected;
    };
    // The words go before the last dot, with (n) from 2 on: a leading dot alone is no extension,
    // so .bashrc gets them at the end while .config.old splits at its second dot, archiv.tar.gz
    // splits only at .gz, and a trailing dot keeps an empty extension.
    const Case cases[] = {
        {"Bild.jpg", 1, "Bild - Kopie.jpg"},
        {"Bild.jpg", 2, "Bild - Kopie (2).jpg"},
        {"Bild.jpg", 13, "Bild - Kopie (13).jpg"},
        {"README", 1, "README - Kopie"},
        {"README", 3, "README - Kopie (3)"},
        {"archiv.tar.gz", 1, "archiv.tar - Kopie.gz"},
        {".bashrc", 1, ".bashrc - Kopie"},
        {".config.old", 2, ".config - Kopie (2).old"},
        {"name.", 1, "name - Kopie."},
        {Latin1Name, 1, DecodeFileName("caf\xe9 - Kopie.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(CopyNameFor(c.name, c.n), c.expected);
    }
}

TEST(CopyNames, StayWithinOneFolderEntry)
{
    // 250 bytes of name: the words make it too long, so the stem gives way, never the
    // extension, and a character of two bytes is never cut in half.
    const QString ascii = QString(246, u'x') + ".jpg";
    // 246 x plus .jpg is 250 bytes; adding " - Kopie (2)", 12 bytes, makes 262, so the stem loses
    // 7 x and the name is exactly 255 bytes.
    const QString copy = CopyNameFor(ascii, 2);
    EXPECT_EQ(EncodeFileName(copy).size(), 255);
    EXPECT_TRUE(copy.endsWith(" - Kopie (2).jpg"));

    // Each ä is two bytes in UTF-8: 246 + 4 = 250. Adding " - Kopie" (8 bytes) gives 258; three
    // bytes must go, but only whole characters can, so two ä are cut and the name may end below
    // 255, hence LE rather than EQ.
    const QString umlauts = QString(123, u'ä') + ".jpg";   // 250 bytes
    const QString umlautCopy = CopyNameFor(umlauts, 1);
    EXPECT_LE(EncodeFileName(umlautCopy).size(), 255);
    EXPECT_TRUE(umlautCopy.startsWith(QString(100, u'ä')));
    EXPECT_TRUE(umlautCopy.endsWith(" - Kopie.jpg"));
    // Decoding the encoded name gives the same string back only if no character was split.
    EXPECT_EQ(DecodeFileName(EncodeFileName(umlautCopy)), umlautCopy);
}

// ---- one file ----------------------------------------------------------------------------

TEST(CopyOneFile, CopiesContentsTimeAndPermissions)
{
    // Within one file system and across two (the second way reads and writes itself).
    TestDir from;
    const QString shm = QStringLiteral("/dev/shm");
    const TestDir other(shm + "/copytest-XXXXXX");
    // The second folder is empty when /dev/shm cannot hold a TestDir, and the loop then passes
    // over it.
    for (const QString& targetFolder : {from.Path(), other.Valid() ? other.Path() : QString()}) {
        if (targetFolder.isEmpty())
            continue;
        SCOPED_TRACE(targetFolder.toStdString());
        const QString source = from.Path() + Latin1Name;
        // Three MiB plus 17 bytes, an odd size, so the copy must handle a final partial block.
        const QByteArray contents = RandomBytes(3 * 1024 * 1024 + 17);
        WriteFile(source, contents);
        ::chmod(EncodeFileName(source).constData(), 0640);
        // Mode 0640 and an mtime with nanoseconds, both checked on the copy below.
        SetMtime(source, 1300000000, 123456789);

        const QString target = targetFolder + "target " + Latin1Name;
        TCopyProgress progress;
        QString error;
        ASSERT_EQ(CopyOneFile(source, target, false, progress, &error), TCopyResult::Copied)
            << error.toStdString();
        EXPECT_EQ(ReadFile(target), contents);
        // Done counts copied bytes and must reach the full size.
        EXPECT_EQ(progress.Done.load(), contents.size());
        const struct stat st = StatOf(target);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
        ::unlink(EncodeFileName(target).constData());
        // Nothing left behind: the source alone, or nothing on the other file system.
        EXPECT_EQ(Entries(targetFolder), targetFolder == from.Path() ? QStringList{Latin1Name}
                                                                     : QStringList{});
    }
    ::unlink(EncodeFileName(from.Path() + Latin1Name).constData());
}

TEST(CopyOneFile, ExistingTargetsAndTheFileItself)
{
    TestDir dir;
    const QString source = dir.Path() + "new.txt";
    const QString target = dir.Path() + "old.txt";
    WriteFile(source, "new contents");
    WriteFile(target, "old contents");
    TCopyProgress progress;

    // Without replace, an existing target is reported as Exists and left untouched.
    EXPECT_EQ(CopyOneFile(source, target, false, progress), TCopyResult::Exists);
    EXPECT_EQ(ReadFile(target), "old contents");

    // A hard link is the same file under another name; and so, of course, is the name itself.
    const QString link = dir.Path() + "link.txt";
    ASSERT_EQ(::link(EncodeFileName(source).constData(), EncodeFileName(link).constData()), 0);
    // Even with replace set, a hard link or the same path gives SameFile, and the source keeps its
    // contents.
    EXPECT_EQ(CopyOneFile(source, link, true, progress), TCopyResult::SameFile);
    EXPECT_EQ(CopyOneFile(source, source, true, progress), TCopyResult::SameFile);
    EXPECT_EQ(ReadFile(source), "new contents");

    // A broken link holds its name too.
    const QString broken = dir.Path() + "broken.txt";
    ASSERT_EQ(::symlink("nowhere", EncodeFileName(broken).constData()), 0);
    // The dangling link counts as an existing entry, so nothing is written through it.
    EXPECT_EQ(CopyOneFile(source, broken, false, progress), TCopyResult::Exists);

    EXPECT_EQ(CopyOneFile(source, target, true, progress), TCopyResult::Copied);
    EXPECT_EQ(ReadFile(target), "new contents");
    // Only the four names remain, so the replacing copy left no temporary entry.
    EXPECT_EQ(Entries(dir.Path()),
              QStringList({"broken.txt", "link.txt", "new.txt", "old.txt"}));
}

TEST(CopyOneFile, RefusesWhatIsNoFile)
{
    TestDir dir;
    const QString fifo = dir.Path() + "fifo";
    ASSERT_EQ(::mkfifo(EncodeFileName(fifo).constData(), 0600), 0);
    dir.AddDir("folder");
    struct Case
    {
        QString source;
        QString reason;
    };
    // A missing source reports the system's message; a folder and a named pipe are refused with
    // the program's own text.
    const Case cases[] = {
        {dir.Path() + "vanished.txt", "No such file or directory"},
        {dir.Path() + "folder", "ist ein Ordner; Ordner werden nicht kopiert"},
        {fifo, "ist keine gewöhnliche Datei"},   // and does not wait for a writer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        TCopyProgress progress;
        QString error;
        EXPECT_EQ(CopyOneFile(c.source, dir.Path() + "target", false, progress, &error),
                  TCopyResult::Failed);
        EXPECT_EQ(error, c.reason);
    }
    // No case created the target.
    EXPECT_EQ(Entries(dir.Path()), QStringList({"fifo", "folder"}));
}

TEST(CopyOneFile, CancelledLeavesNothing)
{
    TestDir dir;
    const QString source = dir.Path() + "big.bin";
    WriteFile(source, RandomBytes(2 * 1024 * 1024));
    WriteFile(dir.Path() + "kept.bin", "kept");
    for (bool replace : {false, true}) {
        TCopyProgress progress;
        // Cancel is set before the call, so the copy stops at once; a new target must not appear
        // and an existing one keeps its old contents.
        progress.Cancel = true;
        const QString target = dir.Path() + (replace ? "kept.bin" : "new.bin");
        EXPECT_EQ(CopyOneFile(source, target, replace, progress), TCopyResult::Cancelled);
        EXPECT_EQ(Entries(dir.Path()), QStringList({"big.bin", "kept.bin"}));
        EXPECT_EQ(ReadFile(dir.Path() + "kept.bin"), "kept");
    }
}

TEST(CopyOneFile, FullDiskLeavesNoPartFileAndKeepsTheOldOne)
{
    // A 1 MiB tmpfs cannot hold the 3 MiB source, so writing must fail with ENOSPC.
    SmallDisk disk("1m");
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a small file system needs root";
    TestDir dir;
    const QString source = dir.Path() + "big.bin";
    WriteFile(source, RandomBytes(3 * 1024 * 1024));
    const QString existing = disk.Path() + "big.bin";
    WriteFile(existing, "the old version");

    // The first target is new, the second replaces the existing file with replace true; after each
    // failure only the old big.bin is there, still with its old text, so no partial data remained
    // or reached the old file.
    for (const QString& target : {disk.Path() + "new.bin", existing}) {
        SCOPED_TRACE(target.toStdString());
        TCopyProgress progress;
        QString error;
        EXPECT_EQ(CopyOneFile(source, target, target == existing, progress, &error),
                  TCopyResult::Failed);
        EXPECT_EQ(error, "No space left on device");
        EXPECT_EQ(Entries(disk.Path()), QStringList({"big.bin"}));
        EXPECT_EQ(ReadFile(existing), "the old version");
    }
}

TEST(CopyOneFile, ReadOnlyFolder)
{
    TestDir from;
    TestDir to;
    const QString source = from.Path() + "a.txt";
    WriteFile(source, "a");
    ::chmod(QFile::encodeName(to.Path()).constData(), 0555);
    TUnprivileged nobody({from.Path(), to.Path()});
    if (!nobody.Effective())
        GTEST_SKIP() << "cannot drop root's rights";
    TCopyProgress progress;
    QString error;
    EXPECT_EQ(CopyOneFile(source, to.Path() + "a.txt", false, progress, &error),
              TCopyResult::Failed);
    EXPECT_EQ(error, "Permission denied");
    EXPECT_TRUE(Entries(to.Path()).isEmpty());
}

// ---- a paste's copy, with its questions and messages ---------------------------------------

namespace {

// A source folder with a.txt, b.txt, c.txt ("new a", ...) and a target folder holding the
// same names ("old a", ...).
struct Collisions
{
    // Sources are kept in the order a, b, c; Contents joins the target files in that order, as
    // "old a,new b,old c".
    TestDir from, to;
    QStringList sources;
    Collisions()
    {
        for (const char* name : {"a", "b", "c"}) {
            sources << from.Path() + name + ".txt";
            WriteFile(sources.last(), QByteArray("new ") + name);
            WriteFile(to.Path() + name + ".txt", QByteArray("old ") + name);
        }
    }
    QString Contents() const
    {
        QStringList parts;
        for (const char* name : {"a", "b", "c"})
            parts << ReadFile(to.Path() + name + ".txt");
        return parts.join(u',');
    }
};

} // namespace

TEST(CopyFilesInto, AnswersToTheReplaceQuestion)
{
    struct Case
    {
        QStringList answers;
        int questions;
        QString contents;
        int copied;
        bool cancelled;
    };
    // Each answer covers the next clash in order. Second row: a skipped, then Alle ersetzen
    // replaces b and c with only two questions. Third row: a replaced, Abbrechen at b ends the
    // copy, so one file copied, Cancelled set, c stays old.
    const Case cases[] = {
        {{"Ersetzen", "Überspringen", "Ersetzen"}, 3, "new a,old b,new c", 2, false},
        {{"Überspringen", "Alle ersetzen"}, 2, "old a,new b,new c", 2, false},
        {{"Ersetzen", "Abbrechen"}, 2, "new a,old b,old c", 1, true},
        {{"Abbrechen"}, 1, "old a,old b,old c", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.join(u',').toStdString());
        Collisions files;
        // script.Texts gathers each question shown and script.Buttons its button row, both checked
        // below.
        TDialogScript script(c.answers);
        const TCopyReport report = CopyFilesInto(files.sources, files.to.Path(), TCollision::Ask,
                                                 nullptr);
        EXPECT_EQ(script.Texts.size(), c.questions);
        EXPECT_EQ(files.Contents(), c.contents);
        EXPECT_EQ(report.Copied.size(), c.copied);
        EXPECT_EQ(report.Cancelled, c.cancelled);
        EXPECT_TRUE(report.Failed.isEmpty());
        // Whatever the answers, no extra or temporary file is left in the target.
        EXPECT_EQ(Entries(files.to.Path()), QStringList({"a.txt", "b.txt", "c.txt"}));
        if (!script.Texts.isEmpty()) {
            EXPECT_TRUE(script.Texts[0].contains("„a.txt“")) << script.Texts[0].toStdString();
            EXPECT_EQ(script.Buttons[0], "Ersetzen|Alle ersetzen|Überspringen|Abbrechen");
        }
    }
}

TEST(CopyFilesInto, RenamesCopiesOnCollision)
{
    TestDir dir;
    const QString a = dir.Path() + "a.jpg";
    const QString readme = dir.Path() + "README";
    WriteFile(a, "a");
    WriteFile(readme, "r");
    SetMtime(a, 1200000000, 0);
    TDialogScript script;
    // The first round adds - Kopie, the second finds those names taken and adds - Kopie (2);
    // Rename never asks.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(CopyFilesInto({a, readme}, dir.Path(), TCollision::Rename, nullptr).Copied.size(),
                  2);
    EXPECT_TRUE(script.Texts.isEmpty());
    EXPECT_EQ(Entries(dir.Path()),
              QStringList({"README", "README - Kopie", "README - Kopie (2)", "a - Kopie (2).jpg",
                           "a - Kopie.jpg", "a.jpg"}));
    EXPECT_EQ(ReadFile(dir.Path() + "a - Kopie (2).jpg"), "a");
    EXPECT_EQ(StatOf(dir.Path() + "a - Kopie (2).jpg").st_mtim.tv_sec, 1200000000);
}

TEST(CopyFilesInto, AFileOntoItselfBecomesACopy)
{
    // Files from two folders pasted into one of them: the file of that folder is never
    // replaced by itself, nor is anything asked about it.
    TestDir here, there;
    WriteFile(here.Path() + "same.txt", "mine");
    WriteFile(there.Path() + "other.txt", "other");
    TDialogScript script;
    // same.txt already sits in the target folder, so even under Ask it is copied to same -
    // Kopie.txt without a question while other.txt is copied plainly.
    const TCopyReport report = CopyFilesInto({there.Path() + "other.txt", here.Path() + "same.txt"},
                                             here.Path(), TCollision::Ask, nullptr);
    EXPECT_TRUE(script.Texts.isEmpty());
    EXPECT_TRUE(report.Failed.isEmpty());
    EXPECT_EQ(ReadFile(here.Path() + "same.txt"), "mine");
    EXPECT_EQ(ReadFile(here.Path() + "same - Kopie.txt"), "mine");
    EXPECT_EQ(Entries(here.Path()), QStringList({"other.txt", "same - Kopie.txt", "same.txt"}));
}

// A move renames within one file system and copies, then removes, across two; either way
// the file arrives whole with its time, and nothing is left behind where it came from.
TEST(CopyFilesInto, MovesWithinAndAcrossFileSystems)
{
    struct stat shm;
    // Whether /dev/shm is a writable folder; whether it is another file system is decided per
    // round against the target's device.
    const bool otherFileSystem = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)
                                 && ::access("/dev/shm", W_OK) == 0;
    // The within round runs first; the across round needs another file system.
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "within one file system");
        TestDir to;
        std::unique_ptr<TestDir> from;
        QString fromPath;
        if (across) {
            struct stat target;
            ASSERT_EQ(::stat(QFile::encodeName(to.Path()).constData(), &target), 0);
            // A continue rather than GTEST_SKIP, so the within round already run still counts as a
            // pass.
            if (!otherFileSystem || shm.st_dev == target.st_dev) {
                std::printf("no second file system beside the temporary folder: skipped\n");
                continue;
            }
            fromPath = QStringLiteral("/dev/shm/tst_FileTransfer_move/");
            // Emptied first so the check below that the source folder is empty sees only this
            // round's work.
            QDir(fromPath).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(fromPath));
        } else {
            from = std::make_unique<TestDir>();
            fromPath = from->Path();
        }
        const QString a = fromPath + Latin1Name;
        WriteFile(a, "moved");
        SetMtime(a, 1200000000, 0);
        // The inode tells a rename, which keeps it, from a copy, which makes a new one.
        const ino_t inode = StatOf(a).st_ino;
        TDialogScript script;
        const TCopyReport report =
            CopyFilesInto({a}, to.Path(), TCollision::Ask, nullptr, TTransfer::Move);
        EXPECT_TRUE(script.Texts.isEmpty()) << script.Texts.join('|').toStdString();
        // Copied lists the target path for a move as well.
        EXPECT_EQ(report.Copied, QStringList{to.Path() + Latin1Name});
        EXPECT_FALSE(FileExists(a));
        EXPECT_EQ(ReadFile(to.Path() + Latin1Name), "moved");
        EXPECT_EQ(StatOf(to.Path() + Latin1Name).st_mtim.tv_sec, 1200000000);
        // Renamed, not copied, where it could be.
        EXPECT_EQ(StatOf(to.Path() + Latin1Name).st_ino == inode, !across);
        EXPECT_EQ(Entries(fromPath), QStringList());
        if (across)
            QDir(fromPath).removeRecursively();
    }
}

TEST(CopyFilesInto, AFileMovedOntoItselfStaysAsItIs)
{
    TestDir here, there;
    WriteFile(here.Path() + "same.txt", "mine");
    WriteFile(there.Path() + "other.txt", "other");
    TDialogScript script;
    const TCopyReport report = CopyFilesInto({there.Path() + "other.txt", here.Path() + "same.txt"},
                                             here.Path(), TCollision::Ask, nullptr, TTransfer::Move);
    // The file already in place is neither asked about nor copied; only other.txt moves, leaving
    // there empty.
    EXPECT_TRUE(script.Texts.isEmpty());
    EXPECT_TRUE(report.Failed.isEmpty());
    EXPECT_EQ(Entries(here.Path()), QStringList({"other.txt", "same.txt"}));
    EXPECT_EQ(Entries(there.Path()), QStringList());
}

TEST(FileDrops, WhatADropWouldDo)
{
    TestDir here, there;
    WriteFile(there.Path() + "a.txt", "a");
    WriteFile(here.Path() + "mine.txt", "m");
    std::unique_ptr<QMimeData> files(NewFileListMimeData({there.Path() + "a.txt"}));
    std::unique_ptr<QMimeData> mixed(
        NewFileListMimeData({here.Path() + "mine.txt", there.Path() + "a.txt"}));
    std::unique_ptr<QMimeData> own(NewFileListMimeData({here.Path() + "mine.txt"}));
    QMimeData text;
    text.setText(there.Path() + "a.txt");
    const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
    // A plain drop copies, Shift moves, Ctrl copies, and a source offering only Move gets Move; a
    // drop whose files all sit in the folder already, even written as /tmp/t1/../t1 for /tmp/t1/,
    // text naming a file, and an empty, gone or file target are all ignored.
    const struct
    {
        const char* what;
        const QMimeData* data;
        QString folder;
        Qt::KeyboardModifiers modifiers;
        Qt::DropActions possible;
        Qt::DropAction expected;
    } cases[] = {
        {"files from elsewhere", files.get(), here.Path(), Qt::NoModifier, both, Qt::CopyAction},
        {"with Shift", files.get(), here.Path(), Qt::ShiftModifier, both, Qt::MoveAction},
        {"with Ctrl", files.get(), here.Path(), Qt::ControlModifier, both, Qt::CopyAction},
        {"a source that only moves", files.get(), here.Path(), Qt::NoModifier, Qt::MoveAction,
         Qt::MoveAction},
        {"some of them already here", mixed.get(), here.Path(), Qt::NoModifier, both,
         Qt::CopyAction},
        {"all of them already here", own.get(), here.Path(), Qt::NoModifier, both,
         Qt::IgnoreAction},
        {"all of them here, the folder written otherwise", own.get(),
         here.Path() + "../" + QFileInfo(here.Path().chopped(1)).fileName(), Qt::NoModifier, both,
         Qt::IgnoreAction},
        {"text that names a file", &text, here.Path(), Qt::NoModifier, both, Qt::IgnoreAction},
        {"no folder", files.get(), QString(), Qt::NoModifier, both, Qt::IgnoreAction},
        {"a folder that is gone", files.get(), here.Path() + "gone/", Qt::NoModifier, both,
         Qt::IgnoreAction},
        {"a file for a folder", files.get(), here.Path() + "mine.txt", Qt::NoModifier, both,
         Qt::IgnoreAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileDropAction(DraggedFiles(c.data), c.folder, c.modifiers, c.possible),
                  c.expected);
    }
}

// The drop of a drag from another program may come with no data on X11, although every move
// over the target had it: the drop takes what the moves saw, and only from the same drag.
TEST(FileDrops, ADropWithoutDataTakesWhatTheMovesSaw)
{
    // Over returns the files of data that has them and remembers them; data with nothing gives the
    // remembered list until Forget, and plain text never counts as files.
    std::unique_ptr<QMimeData> files(NewFileListMimeData({"/tmp/a.txt", "/tmp/b.txt"}));
    QMimeData empty;
    QMimeData text;
    text.setText("/tmp/a.txt");
    TDragFiles drag;
    EXPECT_EQ(drag.Over(files.get()), QStringList({"/tmp/a.txt", "/tmp/b.txt"}));
    EXPECT_EQ(drag.Over(&empty), QStringList({"/tmp/a.txt", "/tmp/b.txt"}));
    drag.Forget();
    EXPECT_EQ(drag.Over(&empty), QStringList());
    EXPECT_EQ(drag.Over(&text), QStringList());
}

TEST(CopyFilesInto, OneMessageNamesEveryFailure)
{
    TestDir from, to;
    const QString good = from.Path() + "good.txt";
    WriteFile(good, "good");
    const QString folder = from.AddDir("folder");
    const QString gone = from.Path() + "gone.txt";
    to.AddDir("clash.txt");
    const QString clash = from.Path() + "clash.txt";
    WriteFile(clash, "clash");

    TDialogScript script;
    // One source is missing, one is a folder with a trailing slash, one is good, and one clashes
    // with a folder in the target; all three failures go into a single message, with no replace
    // question for the folder clash.
    const TCopyReport report =
        CopyFilesInto({gone, folder + "/", good, clash}, to.Path(), TCollision::Ask, nullptr);
    EXPECT_EQ(report.Copied, QStringList{to.Path() + "good.txt"});
    ASSERT_EQ(report.Failed.size(), 3);
    ASSERT_EQ(script.Texts.size(), 1);
    const QString& text = script.Texts[0];
    EXPECT_TRUE(text.startsWith("3 Dateien wurden nicht kopiert:")) << text.toStdString();
    EXPECT_TRUE(text.contains(gone + ": No such file or directory")) << text.toStdString();
    EXPECT_TRUE(text.contains(folder + "/: ist ein Ordner")) << text.toStdString();
    EXPECT_TRUE(text.contains(clash + ": im Zielordner gibt es einen Ordner dieses Namens"))
        << text.toStdString();
    EXPECT_EQ(ReadFile(to.Path() + "good.txt"), "good");
}

TEST(CopyFilesInto, ReadOnlyFolderAndFullDiskAreReported)
{
    TestDir from;
    const QString source = from.Path() + "big.bin";
    WriteFile(source, RandomBytes(3 * 1024 * 1024));

    // The full-disk part runs only as root; the read-only part then needs to drop those rights.
    SmallDisk disk("1m");
    if (disk.mounted) {
        TDialogScript script;
        const TCopyReport report = CopyFilesInto({source}, disk.Path(), TCollision::Ask, nullptr);
        ASSERT_EQ(script.Texts.size(), 1);
        EXPECT_TRUE(script.Texts[0].contains("big.bin: No space left on device"));
        EXPECT_TRUE(Entries(disk.Path()).isEmpty());
    }

    TestDir readOnly;
    ::chmod(QFile::encodeName(readOnly.Path()).constData(), 0555);
    TUnprivileged nobody({from.Path(), readOnly.Path()});
    if (!nobody.Effective())
        GTEST_SKIP() << "cannot drop root's rights";
    TDialogScript script;
    const TCopyReport report = CopyFilesInto({source}, readOnly.Path(), TCollision::Ask, nullptr);
    ASSERT_EQ(script.Texts.size(), 1);
    // With one failure the message uses the singular wording and holds just the path and the
    // system's reason.
    EXPECT_EQ(script.Texts[0], "Eine Datei wurde nicht kopiert:\n\n" + source
                                   + ": Permission denied");
    EXPECT_TRUE(Entries(readOnly.Path()).isEmpty());
}

TEST(CopyFilesInto, LongCopyShowsProgressAndCancels)
{
    TestDir from, to;
    const QString small = from.Path() + "small.txt";
    const QString big = from.Path() + "big.bin";
    WriteFile(small, "small");
    WriteFile(big, RandomBytes(40 * 1024 * 1024));
    WriteFile(to.Path() + "big.bin", "the old version");
    // 40 MiB with a delay of 60 ms per block makes the copy slow enough to show progress and be
    // cancelled; the delay is reset right after the call.
    SetCopyBlockDelay(std::chrono::milliseconds(60));

    // The event loop runs meanwhile: a timer of the program keeps ticking.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A 20 ms timer: more than ten ticks show the event loop ran during the copy.
    ticker.start(20);

    TDialogScript script({"Ersetzen"});
    QString title, label, button;
    int value = -1;
    // Called with the progress dialog; 300 ms later its title, label and value are read and its
    // button clicked, as a user's cancel.
    script.OnProgress = [&](QProgressDialog* dialog) {
        // Let it move a little, then cancel.
        QTimer::singleShot(300, dialog, [&, dialog] {
            title = dialog->windowTitle();
            label = dialog->labelText();
            value = dialog->value();
            if (auto* cancel = dialog->findChild<QPushButton*>()) {
                button = cancel->text();
                cancel->click();
            }
        });
    };
    const TCopyReport report =
        CopyFilesInto({small, big, from.Path() + "never.txt"}, to.Path(), TCollision::Ask, nullptr);
    SetCopyBlockDelay(std::chrono::milliseconds(0));

    // One dialog serves the whole copy of three files.
    EXPECT_EQ(script.ProgressDialogs, 1);
    EXPECT_EQ(title, "Kopieren");
    EXPECT_EQ(button, "Abbrechen");
    // The label numbers files among all three sources, never.txt included; the cancel stops before
    // it, so it brings no failure message.
    EXPECT_TRUE(label.startsWith("Kopiere „big.bin“ (Datei 2 von 3)")) << label.toStdString();
    // A value above 0 and below 1000 shows the copy had begun and not finished.
    EXPECT_GT(value, 0);
    EXPECT_LT(value, 1000);
    EXPECT_GT(ticks, 10);
    EXPECT_TRUE(report.Cancelled);
    EXPECT_EQ(report.Copied, QStringList{to.Path() + "small.txt"});
    EXPECT_TRUE(report.Failed.isEmpty());
    // No message after a cancel, no half copy, and the old file as it was.
    EXPECT_EQ(script.Texts.size(), 1);   // the replace question only
    EXPECT_EQ(Entries(to.Path()), QStringList({"big.bin", "small.txt"}));
    EXPECT_EQ(ReadFile(to.Path() + "big.bin"), "the old version");
}

TEST(CopyFilesInto, ShortCopyShowsNoProgress)
{
    TestDir from, to;
    QStringList sources;
    // Twenty files of 64 KiB, 1.25 MiB in all, copy quickly enough that no progress dialog
    // appears.
    for (int i = 0; i < 20; ++i) {
        sources << from.Path() + QString::number(i);
        WriteFile(sources.last(), RandomBytes(64 * 1024));
    }
    TDialogScript script;
    EXPECT_EQ(CopyFilesInto(sources, to.Path(), TCollision::Ask, nullptr).Copied.size(), 20);
    EXPECT_EQ(script.ProgressDialogs, 0);
    EXPECT_TRUE(script.Texts.isEmpty());
}
