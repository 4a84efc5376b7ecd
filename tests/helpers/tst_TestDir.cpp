// The temporary folder of a test goes away with everything in it, and with nothing else.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/helpers/TestDir.h"
#include "tests/helpers/Unprivileged.h"

namespace {

bool Exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

mode_t ModeOf(const QByteArray& path)
{
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st.st_mode & 07777;
}

void MakeFile(const QByteArray& path, const char* text = "x")
{
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

QByteArray ReadAll(const QByteArray& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// A tree of the awkward things tests leave in their folders, under `root`: names that are not
// UTF-8, and folders without write, read or any permission of their owner.
void MakeAwkwardTree(const QByteArray& root)
{
    ASSERT_EQ(::mkdir(root.constData(), 0700), 0);
    MakeFile(root + "/bad\xff\xfe.jpg");
    ASSERT_EQ(::mkdir(root + "/Ordner\xe4", 0700), 0);
    MakeFile(root + "/Ordner\xe4/caf\xe9.txt");
    MakeFile(root + "/locked", "");
    ASSERT_EQ(::chmod(root + "/locked", 0), 0);
    const struct
    {
        const char* name;
        mode_t mode;
    } folders[] = {{"/readonly", 0555}, {"/listless", 0311}, {"/closed", 0}};
    for (const auto& folder : folders) {
        ASSERT_EQ(::mkdir(root + folder.name, 0700), 0);
        MakeFile(root + folder.name + "/inside\xff");
        ASSERT_EQ(::mkdir(root + folder.name + "/deeper", 0700), 0);
        MakeFile(root + folder.name + "/deeper/file");
        ASSERT_EQ(::chmod(root + folder.name + "/deeper", 0500), 0);
        ASSERT_EQ(::chmod(root + folder.name, folder.mode), 0);
    }
}

} // namespace

TEST(TestDir, RemovesNamesThatAreNotUtf8AndFoldersWithoutPermissions)
{
    QByteArray path;
    {
        TestDir dir;
        ASSERT_TRUE(dir.Valid());
        path = QFile::encodeName(dir.Path()).chopped(1);
        MakeAwkwardTree(path + "/tree");
        ASSERT_TRUE(Exists(path + "/tree/bad\xff\xfe.jpg"));
    }
    EXPECT_FALSE(Exists(path)) << path.toStdString();
}

TEST(TestDir, RemoveTreeAsAnOrdinaryUser)
{
    // Root passes every permission check; as an ordinary user the folders without
    // permissions have to be opened up before anything in them can go.
    TestDir dir;
    const QByteArray tree = QFile::encodeName(dir.Path()) + "tree";
    MakeAwkwardTree(tree);
    bool removed = false;
    {
        TUnprivileged user({dir.Path()});
        if (!user.Effective())
            GTEST_SKIP() << "cannot act as an ordinary user here";
        removed = RemoveTree(tree);
    }
    EXPECT_TRUE(removed);
    EXPECT_FALSE(Exists(tree));
}

TEST(TestDir, LinksAreRemovedNeverFollowed)
{
    TestDir outside;
    const QByteArray other = QFile::encodeName(outside.Path());
    MakeFile(other + "keep.txt", "mine");
    ASSERT_EQ(::mkdir(other + "folder", 0700), 0);
    MakeFile(other + "folder/keep\xff.txt", "mine too");
    ASSERT_EQ(::mkdir(other + "readonly", 0555), 0);

    QByteArray path;
    {
        TestDir dir;
        path = QFile::encodeName(dir.Path());
        const struct
        {
            const char* name;
            QByteArray target;
        } links[] = {
            {"to-file", other + "keep.txt"},
            {"to-folder", other + "folder"},
            {"to-readonly", other + "readonly"},
            {"to-root", "/"},
            {"dangling", other + "nothing"},
        };
        ASSERT_EQ(::mkdir(path + "sub", 0500), 0);
        for (const auto& link : links) {
            ASSERT_EQ(::symlink(link.target.constData(), path + link.name), 0) << link.name;
            ASSERT_EQ(::symlink(link.target.constData(), path + "sub-" + link.name), 0);
        }
        // A link as the very path to remove: the link goes, its target stays.
        EXPECT_TRUE(RemoveTree(path + "to-folder"));
        EXPECT_FALSE(Exists(path + "to-folder"));
        EXPECT_TRUE(Exists(other + "folder/keep\xff.txt"));
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(ReadAll(other + "keep.txt"), "mine");
    EXPECT_EQ(ReadAll(other + "folder/keep\xff.txt"), "mine too");
    EXPECT_EQ(ModeOf(other + "readonly"), mode_t(0555)) << "the target's rights are not touched";
}

TEST(TestDir, RemoveTreeOfWhatIsNotThere)
{
    TestDir dir;
    const QByteArray path = QFile::encodeName(dir.Path());
    EXPECT_TRUE(RemoveTree(path + "missing"));
    EXPECT_FALSE(RemoveTree(QByteArray()));
    MakeFile(path + "plain.txt");
    EXPECT_TRUE(RemoveTree(path + "plain.txt"));
    EXPECT_FALSE(Exists(path + "plain.txt"));
    EXPECT_TRUE(Exists(path)) << "only what was named";
}

TEST(TestDir, AProcessEndedByExitInsideATestLeavesNoFolder)
{
    // A death test's child ends by exit() in the middle of its test: no destructor runs.
    // What it made goes all the same; its parent's folder, which the forked child shares,
    // stays.
    TestDir outer;
    const QByteArray record = QFile::encodeName(outer.Path()) + "child-folder";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            auto* inner = new TestDir;
            const QByteArray path = QFile::encodeName(inner->Path());
            MakeFile(path + "bad\xff.jpg");
            MakeFile(record, path.constData());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const QByteArray inner = ReadAll(record);
    ASSERT_FALSE(inner.isEmpty());
    EXPECT_FALSE(Exists(inner)) << inner.toStdString();
    EXPECT_TRUE(Exists(record)) << "the parent's folder stays";
}

TEST(TestDir, QtSettingsStayOutOfAMovedHome)
{
    // Tests move HOME into their folders; Qt's own settings must not follow it there, or they
    // are written into the folder after it was removed.
    TestDir dir;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.Path()));
    const QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    qputenv("HOME", oldHome);
    EXPECT_FALSE(settings.fileName().startsWith(dir.Path())) << settings.fileName().toStdString();
}
