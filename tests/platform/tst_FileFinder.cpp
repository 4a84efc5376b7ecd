// Folder listing with wildcard patterns.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileFinder.h"
#include "tests/helpers/TestDir.h"

namespace {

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
    for (const Case& c : cases)
        EXPECT_EQ(TWildcard(QString::fromUtf8(c.pattern)).Matches(c.name), c.match)
            << c.pattern << " vs " << c.name.toStdString();
}

TEST(FindFiles, ListsMatchingEntriesWithTheirData)
{
    TestDir dir;
    const QDateTime stamp(QDate(2015, 6, 7), QTime(8, 9, 10), Qt::UTC);
    dir.AddFile(QStringLiteral("a.jpg"), 10, stamp);
    dir.AddFile(QStringLiteral("B.JPG"), 2000);
    dir.AddFile(QStringLiteral("c.png"), 5);
    dir.AddFile(QStringLiteral(".hidden.jpg"), 1);
    dir.AddDir(QStringLiteral("album.jpg"));

    bool ok = false;
    const auto found = List(dir.Path() + QStringLiteral("*.jpg"), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(found.keys(), (QStringList{".hidden.jpg", "B.JPG", "a.jpg", "album.jpg"}));

    const TFoundFile& a = found[QStringLiteral("a.jpg")];
    EXPECT_EQ(a.Size, 10);
    EXPECT_EQ(a.MTime, stamp.toSecsSinceEpoch());
    EXPECT_FALSE(a.IsDir || a.Hidden || a.System);
    EXPECT_EQ(found[QStringLiteral("B.JPG")].Size, 2000);
    EXPECT_TRUE(found[QStringLiteral(".hidden.jpg")].Hidden);
    const TFoundFile& album = found[QStringLiteral("album.jpg")];
    EXPECT_TRUE(album.IsDir);
    EXPECT_EQ(album.Size, 0);
    EXPECT_FALSE(album.System);

    const auto all = List(dir.Path() + QStringLiteral("*.*"));
    EXPECT_EQ(all.size(), 5) << "\".\" and \"..\" are never reported";
    EXPECT_EQ(List(dir.Path() + QStringLiteral(".*")).keys(), QStringList{".hidden.jpg"});
}

TEST(FindFiles, ExactNamesFoldersAndFailures)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("a.jpg"), 3);
    const QString empty = dir.AddDir(QStringLiteral("empty"));

    EXPECT_EQ(List(dir.Path() + QStringLiteral("a.jpg")).keys(), QStringList{"a.jpg"});
    EXPECT_EQ(List(dir.Path() + QStringLiteral("A.JPG")).keys(), QStringList{"a.jpg"});
    EXPECT_TRUE(List(dir.Path() + QStringLiteral("b.jpg")).isEmpty());
    EXPECT_TRUE(List(dir.Path() + QStringLiteral("..")).isEmpty());
    EXPECT_EQ(List(dir.Path() + QStringLiteral("empty")).keys(), QStringList{"empty"});

    bool ok = false;
    EXPECT_TRUE(List(empty + QStringLiteral("/*.*"), &ok).isEmpty());
    EXPECT_TRUE(ok) << "an empty folder lists";
    EXPECT_TRUE(List(dir.Path() + QStringLiteral("missing/*.*"), &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(List(dir.Path() + QStringLiteral("a.jpg/*.*"), &ok).isEmpty());
    EXPECT_FALSE(ok) << "a file is no folder";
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
    ASSERT_EQ(found.size(), 6);

    const TFoundFile& fileLink = found[QStringLiteral("file-link")];
    EXPECT_EQ(fileLink.Size, 777) << "the link's target is described";
    EXPECT_FALSE(fileLink.IsDir || fileLink.System);
    EXPECT_TRUE(found[QStringLiteral("dir-link")].IsDir);

    const TFoundFile& broken = found[QStringLiteral("broken-link")];
    EXPECT_FALSE(broken.IsDir);
    EXPECT_FALSE(broken.System) << "a dangling link is listed as a plain file";
    EXPECT_EQ(broken.Size, qint64(strlen("/nonexistent/nowhere"))) << "with the link's own data";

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
    EXPECT_EQ(f.Size, 5) << "the entry is described by its real bytes";
}

TEST(FindFirstMatch, StopsAtTheFirstEntry)
{
    TestDir dir;
    dir.AddFile(QStringLiteral("one.png"), 1);
    dir.AddFile(QStringLiteral("two.png"), 2);
    TFoundFile found;
    ASSERT_TRUE(FindFirstMatch(dir.Path() + QStringLiteral("*.PNG"), found));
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
    EXPECT_FALSE(CanListFolder(dir.Path() + QStringLiteral("missing/")));
    EXPECT_FALSE(CanListFolder(file));
}
