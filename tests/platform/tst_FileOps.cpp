// Trash and rename by the names' bytes, where the file menu's tests cannot reach: a file on
// another volume than the user's trash, and what is no file.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "tests/helpers/TestDir.h"

namespace {

// Device number of the volume holding path, read through the name's encoded bytes; 0 when stat
// fails, so two unreadable paths compare equal and the trash test skips.
dev_t Device(const QString& path)
{
    struct stat st;
    return stat(EncodeFileName(path).constData(), &st) == 0 ? st.st_dev : 0;
}

// Writes through the encoded name bytes with stdio, so a name that is not UTF-8 reaches the file
// system unchanged; true only if the file opened and closed without error.
bool Put(const QString& path, const QByteArray& content)
{
    FILE* f = std::fopen(EncodeFileName(path).constData(), "wb");
    if (!f)
        return false;
    std::fwrite(content.constData(), 1, size_t(content.size()), f);
    return std::fclose(f) == 0;
}

// Reads at most 4096 bytes, enough for these short files; an unopenable file gives an empty array,
// which then fails the comparison with the expected text.
QByteArray Get(const QString& path)
{
    FILE* f = std::fopen(EncodeFileName(path).constData(), "rb");
    if (!f)
        return {};
    char buffer[4096];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    return QByteArray(buffer, qsizetype(n));
}

// Points XDG_DATA_HOME at a fresh temporary folder for one test, so the home trash lands there;
// Old is read before the constructor body overwrites the variable, and the destructor puts it
// back.
struct DataHome
{
    QTemporaryDir Dir;
    QByteArray Old = qgetenv("XDG_DATA_HOME");
    DataHome() { qputenv("XDG_DATA_HOME", Dir.path().toUtf8()); }
    ~DataHome() { qputenv("XDG_DATA_HOME", Old); }
};

} // namespace

// A file on a volume of its own goes to that volume's trash, named by its place there.
TEST(MoveToTrash, OnAnotherVolumeIntoThatVolumesOwnTrash)
{
    DataHome home;
    const QString volume = QStringLiteral("/dev/shm");
    // Needs /dev/shm to be a writable folder on another device than the data home, else the file
    // would just go to the home trash.
    if (!QFileInfo(volume).isDir() || Device(volume) == Device(home.Dir.path())
        || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable volume at /dev/shm";
    // The per-volume trash is named by user id: for uid 1000, /dev/shm/.Trash-1000.
    const QString trash = volume + QStringLiteral("/.Trash-") + QString::number(getuid());
    // Recorded before the move creates it, so cleanup removes only this test's two entries from a
    // trash that was already there, and the whole trash otherwise.
    const bool trashExisted = QFileInfo::exists(trash);
    QTemporaryDir folder(volume + QStringLiteral("/tst_FileOps-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString name = DecodeFileName("sp\xe4t 1.txt");
    const QString file = folder.path() + u'/' + name;
    ASSERT_TRUE(Put(file, "content"));

    QString error;
    EXPECT_EQ(MoveToTrash(file, &error), TTrashResult::Trashed) << error.toStdString();
    EXPECT_FALSE(EntryExists(file));
    const QString trashed = trash + QStringLiteral("/files/") + name;
    const QString info = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
    EXPECT_EQ(Get(trashed), "content");
    // Path is relative to the volume's top and percent-escapes the name's raw bytes: for folder
    // /dev/shm/tst_FileOps-ab12cd it is tst_FileOps-ab12cd/ followed by the escaped name.
    const QByteArray relative = folder.path().mid(volume.size() + 1).toUtf8() + "/sp%E4t%201.txt";
    EXPECT_TRUE(Get(info).contains("\nPath=" + relative + "\n")) << Get(info).constData();
    struct stat st;
    ASSERT_EQ(stat(EncodeFileName(trash).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the volume's trash is the user's alone";

    std::error_code ignored;
    if (trashExisted) {
        std::filesystem::remove(NativePath(trashed), ignored);
        std::filesystem::remove(NativePath(info), ignored);
    } else {
        std::filesystem::remove_all(NativePath(trash), ignored);
    }
}

TEST(MoveToTrash, WhatIsNoFileFails)
{
    DataHome home;
    TestDir dir;
    const QString folder = dir.AddDir(QStringLiteral("sub"));
    QString error;
    EXPECT_EQ(MoveToTrash(folder, &error), TTrashResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Cleared so the next check proves the second call wrote its own message.
    error.clear();
    EXPECT_EQ(MoveToTrash(dir.Path() + QStringLiteral("missing.txt"), &error), TTrashResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(RemoveFile(folder, &error)) << "a folder is never deleted as a file";
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// A link to a file that is gone still has a name: it can be trashed, renamed and deleted.
TEST(FileOps, ABrokenLinkIsAnEntryOfItsOwn)
{
    DataHome home;
    TestDir dir;
    const QString link = dir.Path() + QStringLiteral("link.txt");
    // The relative target nowhere.txt is never created, so the link dangles; EntryExists must look
    // at the link itself, not follow it, to report true.
    ASSERT_EQ(symlink("nowhere.txt", EncodeFileName(link).constData()), 0);
    EXPECT_TRUE(EntryExists(link));
    const QString renamed = dir.Path() + QStringLiteral("renamed.txt");
    EXPECT_EQ(RenameNoReplace(link, renamed), TRenameResult::Renamed);
    EXPECT_EQ(MoveToTrash(renamed), TTrashResult::Trashed);
    EXPECT_FALSE(EntryExists(renamed));
}
