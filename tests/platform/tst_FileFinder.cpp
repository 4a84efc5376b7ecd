// Folder listing with wildcard patterns.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "platform/FileFinder.h"
#include "platform/Paths.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/Unprivileged.h"

namespace {

// Collects what FindFiles reports into a map keyed by name, failing if a name comes twice; the
// keys come out sorted by QString comparison, not in directory order. ok, when given, receives
// FindFiles's result.
QMap<QString, TFoundFile> List(const QString& patternPath, bool* ok = nullptr)
{
    QMap<QString, TFoundFile> found;
    const bool listed = FindFiles(patternPath, [&](const TFoundFile& f) {
        EXPECT_FALSE(found.contains(f.Name)) << "reported twice: " << f.Name.toStdString();
        found.insert(f.Name, f);
    });
    if (ok)
        *ok = listed;
    return found;
}

} // namespace

TEST(TWildcard, MatchesCaseInsensitivelyWithStarAndQuestionMark)
{
    struct Case
    {
        const char* pattern;
        QString name;
        bool match;
    };
    // Letter case is ignored beyond ASCII too; "*.*" matches any name, even one without a dot such
    // as README, while "*." does not match "name"; "?" takes exactly one character; the empty
    // pattern matches only the empty name.
    const std::vector<Case> cases = {
        {"*.jpg", "IMG.JPG", true},     {"*.jpg", "x.jpeg", false},
        {"*.jpg", "x.jpg.bak", false},  {"*.jp*", "x.JPEG", true},
        {"*.*", "README", true},        {"*.*", ".hidden", true},
        {"*", "anything.at.all", true}, {"**.txt", "a.txt", true},
        {"a?c", "abc", true},           {"a?c", "ac", false},
        {"a?c", "abbc", false},         {"*a*b", "xxaxxb", true},
        {"*a*b", "xxaxxbx", false},     {"*a*b*", "ab", true},
        {"?*", "", false},              {"", "", true},
        {"", "x", false},               {"bild?.bmp", "Bild7.BMP", true},
        {"ä*", "Ärger.txt", true},      {"*.txt", "notes.TXT", true},
        {"*.", "name", false},          {"a*", "ba", false},
    };
    // fromUtf8, so that "ä" in the pattern is read as one letter.
    for (const Case& c : cases)
        EXPECT_EQ(TWildcard(QString::fromUtf8(c.pattern)).Matches(c.name), c.match)
            << c.pattern << " vs " << c.name.toStdString();
}

TEST(FindFiles, ListsMatchingEntriesWithTheirData)
{
    TestDir dir;
    // Given in UTC, so the expected MTime is the same whatever the machine's zone.
    const QDateTime stamp(QDate(2015, 6, 7), QTime(8, 9, 10), Qt::UTC);
    dir.AddFile(QStringLiteral("a.jpg"), 10, stamp);
    dir.AddFile(QStringLiteral("B.JPG"), 2000);
    dir.AddFile(QStringLiteral("c.png"), 5);
    dir.AddFile(QStringLiteral(".hidden.jpg"), 1);
    dir.AddDir(QStringLiteral("album.jpg"));

    bool ok = false;
    const auto found = List(dir.Path() + QStringLiteral("*.jpg"), &ok);
    ASSERT_TRUE(ok);
    // Keys sort by UTF-16 code unit: '.' 0x2E before 'B' 0x42 before 'a' 0x61, and "a.jpg" before
    // "album.jpg" since '.' comes before 'l'; the folder album.jpg is listed because matching goes
    // by name only.
    EXPECT_EQ(found.keys(), (QStringList{".hidden.jpg", "B.JPG", "a.jpg", "album.jpg"}));

    const TFoundFile& a = found[QStringLiteral("a.jpg")];
    EXPECT_EQ(a.Size, 10);
    EXPECT_EQ(a.MTime, stamp.toSecsSinceEpoch());
    EXPECT_FALSE(a.IsDir || a.Hidden || a.System);
    EXPECT_EQ(found[QStringLiteral("B.JPG")].Size, 2000);
    EXPECT_TRUE(found[QStringLiteral(".hidden.jpg")].Hidden);
    const TFoundFile& album = found[QStringLiteral("album.jpg")];
    EXPECT_TRUE(album.IsDir);
    // Folders report a size of 0.
    EXPECT_EQ(album.Size, 0);
    EXPECT_FALSE(album.System);

    const auto all = List(dir.Path() + QStringLiteral("*.*"));
    // Five: the four entries above and c.png, which "*.*" matches too.
    EXPECT_EQ(all.size(), 5) << "\".\" and \"..\" are never reported";
    EXPECT_EQ(List(dir.Path() + QStringLiteral(".*")).keys(), QStringList{".hidden.jpg"});
}

TEST(FindFiles, ExactNamesFoldersAndFailures)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("a.jpg"), 3);
    const QString empty = dir.AddDir(QStringLiteral("empty"));

    EXPECT_EQ(List(dir.Path() + QStringLiteral("a.jpg")).keys(), QStringList{"a.jpg"});
    // A literal name finds its entry in any letter case.
    EXPECT_EQ(List(dir.Path() + QStringLiteral("A.JPG")).keys(), QStringList{"a.jpg"});
    EXPECT_TRUE(List(dir.Path() + QStringLiteral("b.jpg")).isEmpty());
    // ".." is not reported even when asked for by name.
    EXPECT_TRUE(List(dir.Path() + QStringLiteral("..")).isEmpty());
    // A folder named exactly is reported as one entry, not listed into.
    EXPECT_EQ(List(dir.Path() + QStringLiteral("empty")).keys(), QStringList{"empty"});

    bool ok = false;
    EXPECT_TRUE(List(empty + QStringLiteral("/*.*"), &ok).isEmpty());
    EXPECT_TRUE(ok) << "an empty folder lists";
    // A missing folder makes FindFiles return false, while an empty one returns true; ok tells
    // "nothing matched" from "could not list".
    EXPECT_TRUE(List(dir.Path() + QStringLiteral("missing/*.*"), &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(List(dir.Path() + QStringLiteral("a.jpg/*.*"), &ok).isEmpty());
    EXPECT_FALSE(ok) << "a file is no folder";
    // A path ending in a separator leaves an empty pattern.
    EXPECT_TRUE(List(dir.Path(), &ok).isEmpty()) << "an empty pattern matches nothing";
    EXPECT_TRUE(ok);
}

TEST(FindFiles, NamesWithoutWildcardsIgnoreLetterCase)
{
    TestDir dir;
    for (const char* name : {"README.TXT", "readme.txt", "Readme.txt.bak", "xreadme.txt",
                             "2024-01-01.log", "ÄRGER.TXT", "\xe2\x84\xaa\xe2\x84\xaa"})
        dir.AddFile(QString::fromUtf8(name), 1);
    dir.AddDir(QStringLiteral("Bilder"));

    struct Case
    {
        const char* pattern;
        QStringList expected;
        // When false, only the set of names is checked.
        bool exactFirst;  // the name spelled as asked exists and is reported first
    };
    const Case cases[] = {
        // A literal may match several names that differ in case only.
        {"readme.txt", {"readme.txt", "README.TXT"}, true},
        {"README.TXT", {"README.TXT", "readme.txt"}, true},
        {"ReadMe.Txt", {"README.TXT", "readme.txt"}, false},
        {"2024-01-01.log", {"2024-01-01.log"}, true},
        {"2024-01-01.LOG", {"2024-01-01.log"}, false},
        {"ärger.txt", {"ÄRGER.TXT"}, false},
        // Two Kelvin signs, six bytes of UTF-8, fold to "kk".
        {"KK", {"\u212a\u212a"}, false},
        {"bilder", {"Bilder"}, false},  // folders are reported; callers leave them out
        {"readme", {}, false},
        {"readme.tx", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        QStringList order;
        FindFiles(dir.Path() + QString::fromUtf8(c.pattern),
                  [&](const TFoundFile& f) { order << f.Name; });
        QStringList expected = c.expected;
        if (!c.exactFirst) {
            // The rest come in directory order, which the file system decides.
            order.sort();
            expected.sort();
        }
        EXPECT_EQ(order, expected);
    }

    // Looking up one file's path finds that file, not another spelling of it.
    TFoundFile found;
    // Though both spellings match case-insensitively, FindFirstMatch takes the entry spelled as
    // asked; where none is, as for "ärger.TXT", the other spelling is taken.
    ASSERT_TRUE(FindFirstMatch(dir.Path() + QStringLiteral("readme.txt"), found));
    EXPECT_EQ(found.Name, QStringLiteral("readme.txt"));
    ASSERT_TRUE(FindFirstMatch(dir.Path() + QStringLiteral("README.TXT"), found));
    EXPECT_EQ(found.Name, QStringLiteral("README.TXT"));
    ASSERT_TRUE(FindFirstMatch(dir.Path() + QStringLiteral("ärger.TXT"), found));
    EXPECT_EQ(found.Name, QStringLiteral("ÄRGER.TXT"));
}

TEST(FindFiles, LinksAreFollowedAndSpecialFilesAreSystem)
{
    TestDir dir;
    const QString target = dir.AddFile(QStringLiteral("target.bin"), 777);
    const QString folder = dir.AddDir(QStringLiteral("folder"));
    const QByteArray base = QFile::encodeName(dir.Path());
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), base + "file-link"), 0);
    ASSERT_EQ(symlink(QFile::encodeName(folder).constData(), base + "dir-link"), 0);
    ASSERT_EQ(symlink("/nonexistent/nowhere", base + "broken-link"), 0);
    ASSERT_EQ(mkfifo(base + "pipe", 0600), 0);

    const auto found = List(dir.Path() + QStringLiteral("*"));
    // target.bin, folder, the three links and the pipe.
    ASSERT_EQ(found.size(), 6);

    const TFoundFile& fileLink = found[QStringLiteral("file-link")];
    // A link that leads somewhere is described by its target: 777 bytes of target.bin.
    EXPECT_EQ(fileLink.Size, 777) << "the link's target is described";
    EXPECT_FALSE(fileLink.IsDir || fileLink.System);
    EXPECT_TRUE(found[QStringLiteral("dir-link")].IsDir);

    const TFoundFile& broken = found[QStringLiteral("broken-link")];
    EXPECT_FALSE(broken.IsDir);
    EXPECT_FALSE(broken.System) << "a dangling link is listed as a plain file";
    // lstat gives a link the length of the path it holds: 20 bytes for "/nonexistent/nowhere".
    EXPECT_EQ(broken.Size, qint64(strlen("/nonexistent/nowhere"))) << "with the link's own data";

    // A pipe is neither a plain file nor a folder and is reported as System.
    EXPECT_TRUE(found[QStringLiteral("pipe")].System);
    EXPECT_FALSE(found[QStringLiteral("target.bin")].System);
}

TEST(FindFiles, VirtualFileSystemMountPointsAreSystemFolders)
{
    if (!QFile::exists(QStringLiteral("/proc/self")))
        GTEST_SKIP() << "no /proc";
    const auto root = List(QStringLiteral("/*"));
    ASSERT_TRUE(root.contains(QStringLiteral("proc")));
    EXPECT_TRUE(root[QStringLiteral("proc")].IsDir);
    EXPECT_TRUE(root[QStringLiteral("proc")].System);
    ASSERT_TRUE(root.contains(QStringLiteral("usr")));
    EXPECT_FALSE(root[QStringLiteral("usr")].System);
    // Below the mount point, folders of that file system are ordinary again.
    const auto proc = List(QStringLiteral("/proc/self"));
    ASSERT_EQ(proc.size(), 1);
    EXPECT_FALSE(proc.first().System);
}

TEST(FindFiles, NameThatIsNotUtf8ListsHarmlessly)
{
    TestDir dir;
    // The bytes 0xFF 0xFE are not valid UTF-8, so the file is made with open on the raw bytes, not
    // through a QString.
    const QByteArray raw = QFile::encodeName(dir.Path()) + "bad\xff\xfe.jpg";
    const int fd = open(raw.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12345", 5), 5);
    close(fd);

    const auto found = List(dir.Path() + QStringLiteral("*.jpg"));
    ASSERT_EQ(found.size(), 1);
    const TFoundFile& f = found.first();
    EXPECT_TRUE(f.Name.startsWith(QStringLiteral("bad")));
    EXPECT_TRUE(f.Name.endsWith(QStringLiteral(".jpg")));
    // A size of 5 shows the stat used the entry's original bytes rather than a re-encoding of its
    // decoded name.
    EXPECT_EQ(f.Size, 5) << "the entry is described by its real bytes";
}

namespace {

// What FindFiles must report of an entry the test made.
struct TExpected
{
    // Defaults: size and time 0, every flag false; MakeMixedFolder sets Hidden and System where an
    // entry needs them.
    qint64 Size = 0;
    qint64 MTime = 0;
    bool IsDir = false;
    bool Hidden = false;
    bool System = false;
};
using TMade = QMap<QByteArray, TExpected>;  // by the entries' real names

// A folder of `plain` files with distinct sizes and dates beside every kind of entry that is
// described differently: a folder, a hidden file, links to a file and to a folder, a dangling
// link, a link to itself, a pipe and a name that is not UTF-8.
void MakeMixedFolder(TestDir& dir, int plain, TMade& made)
{
    // Plain files are stamped from here, 61 seconds apart.
    const QDateTime base(QDate(2019, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const QByteArray at = QFile::encodeName(dir.Path());
    // Made by their bytes: a name that is not UTF-8 too.
    const auto file = [&](const QByteArray& name, qint64 size, const QDateTime& stamp) {
        // The folder's bytes and the raw name are joined, so names that are not UTF-8 are made as
        // they stand.
        const int fd = open(at + name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        // Access and modification time are both set to whole seconds with 0 nanoseconds, so MTime
        // must equal toSecsSinceEpoch exactly.
        const timespec times[2] = {{stamp.toSecsSinceEpoch(), 0}, {stamp.toSecsSinceEpoch(), 0}};
        EXPECT_EQ(ftruncate(fd, size), 0);
        EXPECT_EQ(futimens(fd, times), 0);
        close(fd);
        made[name] = {size, stamp.toSecsSinceEpoch()};
    };
    // The entry's own data, as stat or lstat gives it.
    const auto described = [&](const QByteArray& name, bool follow) {
        struct stat st;
        // follow chooses stat, describing the target, or lstat, describing the link itself;
        // loop.jpg points at itself, so only lstat can describe it.
        EXPECT_EQ((follow ? stat : lstat)(at + name, &st), 0) << name.constData();
        // Folders are expected with size 0, as FindFiles reports them.
        return TExpected{S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size), st.st_mtim.tv_sec,
                         bool(S_ISDIR(st.st_mode))};
    };
    // Every third file (i % 3 == 0) ends in .TXT, the rest in .jpg; e.g. i 1 gives f10001.jpg, 1
    // byte, stamped base plus 61 seconds.
    for (int i = 0; i < plain; ++i)
        file(QByteArray("f") + QByteArray::number(10000 + i) + (i % 3 ? ".jpg" : ".TXT"), i % 97,
             base.addSecs(i * 61));
    file("target.jpg", 4321, base);
    file(".hidden.jpg", 12, base);
    made[".hidden.jpg"].Hidden = true;
    file("bad\xff.jpg", 3, base);
    dir.AddDir(QStringLiteral("folder.jpg"));
    made["folder.jpg"] = described("folder.jpg", true);
    ASSERT_EQ(symlink(at + "target.jpg", at + "file-link.jpg"), 0);
    made["file-link.jpg"] = described("file-link.jpg", true);
    ASSERT_EQ(symlink(at + "folder.jpg", at + "dir-link.jpg"), 0);
    made["dir-link.jpg"] = described("dir-link.jpg", true);
    // Links that lead nowhere are described by themselves, as plain files.
    ASSERT_EQ(symlink("/nonexistent/x", at + "broken-link.jpg"), 0);
    made["broken-link.jpg"] = described("broken-link.jpg", false);
    ASSERT_EQ(symlink(at + "loop.jpg", at + "loop.jpg"), 0);
    made["loop.jpg"] = described("loop.jpg", false);
    ASSERT_EQ(mkfifo(at + "pipe.jpg", 0600), 0);
    // A pipe is stat'ed as itself; it then gets System like the pipe in the test above.
    made["pipe.jpg"] = described("pipe.jpg", true);
    made["pipe.jpg"].System = true;
}

// The folder's names in directory order, by their bytes.
std::vector<QByteArray> DirectoryOrder(const QString& folder)
{
    std::vector<QByteArray> names;
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    // An empty vector when the folder cannot be opened.
    if (!dir)
        return names;
    // "." and ".." are skipped, as FindFiles does not report them.
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

// Lists `pattern` in `dir` and checks every entry reported against what was made; returns the
// reported names in the order reported.
std::vector<QByteArray> ListChecked(const TestDir& dir, const char* pattern, const TMade& made)
{
    std::vector<QByteArray> reported;
    const bool ok = FindFiles(dir.Path() + QString::fromLatin1(pattern), [&](const TFoundFile& f) {
        // Encoded back to bytes, so a name that is not UTF-8 still finds its entry in made.
        const QByteArray name = EncodeFileName(f.Name);
        reported.push_back(name);
        const auto it = made.constFind(name);
        // A reported name that was not made fails the test and is not checked further.
        if (it == made.cend()) {
            ADD_FAILURE() << "not made: " << name.constData();
            return;
        }
        EXPECT_EQ(f.Size, it->Size) << name.constData();
        EXPECT_EQ(f.MTime, it->MTime) << name.constData();
        EXPECT_EQ(f.IsDir, it->IsDir) << name.constData();
        EXPECT_EQ(f.Hidden, it->Hidden) << name.constData();
        EXPECT_EQ(f.System, it->System) << name.constData();
        // The local time as the C library gives it, whichever thread worked it out.
        const time_t stamp = time_t(f.MTime);
        struct tm local;
        ASSERT_TRUE(localtime_r(&stamp, &local));
        EXPECT_TRUE(f.LocalValid);
        EXPECT_EQ(std::make_tuple(f.Local.tm_year, f.Local.tm_yday, f.Local.tm_mon,
                                  f.Local.tm_mday, f.Local.tm_hour, f.Local.tm_min,
                                  f.Local.tm_sec, f.Local.tm_gmtoff),
                  std::make_tuple(local.tm_year, local.tm_yday, local.tm_mon, local.tm_mday,
                                  local.tm_hour, local.tm_min, local.tm_sec, local.tm_gmtoff))
            << name.constData();
    });
    EXPECT_TRUE(ok);
    return reported;
}

} // namespace

// A large folder's stats are shared out over two threads; what is reported, and in which
// order, must not show it.
TEST(FindFiles, LargeAndSmallFoldersListAlike)
{
    // The large folder has FindFilesSplitFrom * 2 + 300 plain files, beyond the size from which
    // the work is split; the small one has 20.
    const std::pair<const char*, int> sizes[] = {
        {"small folder", 20},
        {"large folder", int(FindFilesSplitFrom) * 2 + 300},
    };
    for (const auto& [what, plain] : sizes) {
        SCOPED_TRACE(what);
        TestDir dir;
        TMade made;
        MakeMixedFolder(dir, plain, made);
        const std::vector<QByteArray> order = DirectoryOrder(dir.Path());
        // Directory order holds exactly the made entries, so the bad name, the links and the pipe
        // all count.
        ASSERT_EQ(order.size(), size_t(made.size()));
        // "f*1.txt" needs i % 3 == 0 and a last digit of 1, as i 21 gives f10021.TXT; below 20 no
        // i qualifies, so it matches nothing in the small folder. "*.none" matches nothing
        // anywhere.
        for (const char* pattern : {"*", "*.*", "*.JPG", "f*1.txt", "*.none"}) {
            SCOPED_TRACE(pattern);
            const TWildcard wildcard{QString::fromLatin1(pattern)};
            std::vector<QByteArray> expected;
            // The expected list filters the raw directory order through the same wildcard, so what
            // is checked is order and completeness, not matching itself.
            for (const QByteArray& raw : order)
                if (wildcard.Matches(DecodeFileName(raw)))
                    expected.push_back(raw);
            EXPECT_EQ(ListChecked(dir, pattern, made), expected)
                << "every matching entry once, in directory order";
        }
    }
}

// Entries that go between the folder's read and their stat are left out; every other entry
// is reported once and described as it is, whichever thread stat'ed it.
TEST(FindFiles, EntriesRemovedWhileListedAreLeftOut)
{
    TestDir dir;
    TMade made;
    // Three times FindFilesSplitFrom plain files, so the listing is split.
    MakeMixedFolder(dir, int(FindFilesSplitFrom) * 3, made);
    std::vector<QByteArray> doomed, kept;
    for (auto it = made.cbegin(); it != made.cend(); ++it)
        (it.key().endsWith("0.jpg") ? doomed : kept).push_back(it.key());
    const QByteArray at = QFile::encodeName(dir.Path());
    std::atomic<bool> started{false};
    std::thread remover([&] {
        // The remover waits for the first report, so its unlinks overlap the rest of the listing.
        while (!started)
            std::this_thread::yield();
        for (const QByteArray& name : doomed)
            unlink(at + name);
    });
    std::vector<QByteArray> reported;
    {
        bool first = true;
        FindFiles(dir.Path() + QStringLiteral("*"), [&](const TFoundFile& f) {
            if (first)
                started = true;
            first = false;
            reported.push_back(EncodeFileName(f.Name));
        });
    }
    // Set again after the listing in case nothing was reported, so the remover's wait ends and
    // join returns.
    started = true;
    remover.join();
    std::sort(reported.begin(), reported.end());
    // After sorting, no two neighbours are equal: no entry was reported twice.
    EXPECT_TRUE(std::adjacent_find(reported.begin(), reported.end()) == reported.end());
    for (const QByteArray& name : kept)
        EXPECT_TRUE(std::binary_search(reported.begin(), reported.end(), name)) << name.constData();
    // Whatever was still there when stat'ed is described as made.
    (void)ListChecked(dir, "*", made);
    const std::vector<QByteArray> left = DirectoryOrder(dir.Path());
    // Every doomed entry is gone by now.
    EXPECT_EQ(left.size(), kept.size());
}

// Entries the process may read but not stat (no search permission on the folder) are left
// out alike on one thread and on two.
TEST(FindFiles, EntriesThatCannotBeStattedAreLeftOut)
{
    // One count below the split size and one above it, covering both paths.
    for (const int plain : {20, int(FindFilesSplitFrom) + 100}) {
        SCOPED_TRACE(plain);
        TestDir dir;
        const QString folder = dir.AddDir(QStringLiteral("inner"));
        for (int i = 0; i < plain; ++i)
            dir.AddFile(QStringLiteral("inner/f%1").arg(i), 1);
        // 0444 leaves the names readable but takes away search permission, so no entry inside can
        // be stat'ed.
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0444), 0);
        TUnprivileged nobody({dir.Path()});
        // The expectation rests on the permission bits being enforced for this process; otherwise
        // the test is skipped.
        if (!nobody.Effective())
            GTEST_SKIP() << "permissions do not apply";
        int reported = 0;
        // The folder still lists (true) while nothing is reported.
        EXPECT_TRUE(FindFiles(folder + QStringLiteral("/*"), [&](const TFoundFile&) { ++reported; }));
        EXPECT_EQ(reported, 0);
    }
}

// An exception from the caller's handler comes out of FindFiles with the helper stopped, and
// the next listing works.
TEST(FindFiles, ExceptionFromTheHandlerLeavesNothingRunning)
{
    TestDir dir;
    TMade made;
    MakeMixedFolder(dir, int(FindFilesSplitFrom) * 2, made);
    // Throws on the first call and on the 1001st.
    for (const int after : {0, 1000}) {
        int calls = 0;
        EXPECT_THROW(FindFiles(dir.Path() + QStringLiteral("*"),
                               [&](const TFoundFile&) {
                                   if (calls++ == after)
                                       throw std::runtime_error("stop");
                               }),
                     std::runtime_error);
        // after + 1 calls: once the handler throws, it is not called again.
        EXPECT_EQ(calls, after + 1);
    }
    // A full listing afterwards still reports every made entry.
    EXPECT_EQ(ListChecked(dir, "*", made).size(), size_t(made.size()));
}

TEST(FindFirstMatch, StopsAtTheFirstEntry)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("one.png"), 1);
    dir.AddFile(QStringLiteral("two.png"), 2);
    TFoundFile found;
    ASSERT_TRUE(FindFirstMatch(dir.Path() + QStringLiteral("*.PNG"), found));
    // Which of the two comes first is left to directory order.
    EXPECT_TRUE(found.Name == QStringLiteral("one.png") || found.Name == QStringLiteral("two.png"));
    EXPECT_FALSE(FindFirstMatch(dir.Path() + QStringLiteral("*.gif"), found));
    EXPECT_FALSE(FindFirstMatch(dir.Path() + QStringLiteral("missing/*.*"), found));
}

TEST(CanListFolder, OpenableFoldersOnly)
{
    TestDir dir;
    const QString file = dir.AddFile(QStringLiteral("f"), 1);
    EXPECT_TRUE(CanListFolder(dir.Path()));
    EXPECT_TRUE(CanListFolder(dir.AddDir(QStringLiteral("empty"))));
    // A missing folder cannot be listed, even with a trailing separator, and neither can a plain
    // file.
    EXPECT_FALSE(CanListFolder(dir.Path() + QStringLiteral("missing/")));
    EXPECT_FALSE(CanListFolder(file));
}
