// The picture cache files: index lines, data blocks, free-block reuse, damaged files, the
// exclusive hold on the data file, and the JPEG glue around them.
#include "frames/nv_FrameImageDB.h"

#include "controls/ListBox.h"
#include "platform/Errors.h"
#include "platform/Jpeg.h"
#include "platform/LockedFile.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/Unprivileged.h"
#include "tools/nv_FrameVars.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <limits>
#include <thread>
#include <random>

namespace {

// Fills the block with one repeated byte. Tests that share a data file give each key its own fill,
// so bytes read under the wrong key show up in a comparison.
QByteArray Payload(int size, char fill = 'j')
{
    return QByteArray(size, fill);
}

// Builds the four-byte little-endian length prefix that stands before each block in the data file,
// as these tests lay it out. A block of n bytes therefore takes n + 4 bytes, and its record's
// offset points just past the prefix.
QByteArray LengthWord(qint32 length)
{
    char word[4];
    qToLittleEndian<qint32>(length, word);
    return QByteArray(word, 4);
}

// Reads a prefix back from raw data file bytes. Callers pass a record's Offset minus 4, since the
// prefix sits right before the payload. For example, a block at offset 4 has its length at bytes 0
// to 3.
qint32 LengthWordAt(const QByteArray& data, qint64 position)
{
    return qFromLittleEndian<qint32>(data.constData() + position);
}

// The file is truncated first, so a shorter write never leaves old bytes at the end. Returns false
// if the file cannot be opened or the write is short.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty file
// compare equal here.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists the keys in the order the cache holds its entries. That order includes the free-block
// lines, so the tests use it to check both sorting and which free blocks remain.
QStringList Keys(const TPicDBObj& db)
{
    QStringList keys;
    for (const TPicEntry& e : db.Entries)
        keys << e.Key;
    return keys;
}

// Returns null both for a key that is not present and for an entry that has no Info. Free-block
// lines have no Info, so InfoOf is null for them even though IndexOf finds them.
const TPicInfo* InfoOf(const TPicDBObj& db, const QString& key)
{
    const int i = db.IndexOf(key);
    return i < 0 ? nullptr : db.Entries[size_t(i)].Info.get();
}

// Each test gets a fresh TestDir, so the index and data paths of one test never see another test's
// files.
class PicDBTest : public ::testing::Test
{
protected:
    // The folder path is joined to the name with nothing between them. TestDir's path therefore
    // ends in a separator, which the dropped-pictures test also relies on when it chops that
    // separator off.
    QString Base() const { return FDir.Path() + QStringLiteral("PictureCache"); }
    QString IndexPath() const { return Base() + QStringLiteral(".index"); }
    QString DataPath() const { return Base() + QStringLiteral(".data"); }

    // The data file as a buffer the test can inspect; the cache owns the device.
    QBuffer* Attach(TPicDBObj& db, const QByteArray& initial = {})
    {
        // The buffer is filled and opened read-write before it is handed over. The raw pointer
        // stays valid while `db` owns the device, so the test can compare the data file byte for
        // byte without touching disk.
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(initial);
        buffer->open(QIODevice::ReadWrite);
        QBuffer* raw = buffer.get();
        db.AttachData(std::move(buffer));
        return raw;
    }

    // An index file with these lines (CR LF each), loaded into `db`.
    void LoadLines(TPicDBObj& db, const QStringList& lines)
    {
        // Every line gets CR LF, the last one included, so a file written here never tests the
        // case of a missing final line end.
        QByteArray text;
        for (const QString& line : lines)
            text += line.toUtf8() + "\r\n";
        ASSERT_TRUE(WriteFile(IndexPath(), text));
        db.LoadIndex();
    }

    TestDir FDir;
};

// One index line of three fields, separated by QChar(1): key, description, and the block offset in
// decimal. An offset of -1 means a record with no block.
QString Record(const QString& key, const QString& description, qint32 offset)
{
    return key + QChar(1) + description + QChar(1) + QString::number(offset);
}

} // namespace

// ---- names ------------------------------------------------------------------------------

TEST(PicDBNames, FileNamesFromBaseName)
{
    // Only the extension of the last path part is replaced. "/x/Cache.old" becomes
    // "/x/Cache.index", but the dot in "/a.b" is left alone.
    const struct
    {
        const char* base;
        const char* index;
        const char* data;
    } cases[] = {
        {"/home/u/.config/bin/PictureCache", "/home/u/.config/bin/PictureCache.index",
         "/home/u/.config/bin/PictureCache.data"},
        {"/x/Cache.old", "/x/Cache.index", "/x/Cache.data"},
        {"/a.b/Cache", "/a.b/Cache.index", "/a.b/Cache.data"},  // a dot in a folder is no extension
    };
    for (const auto& c : cases) {
        // Constructing the object neither opens the data file nor reads the index. The checks
        // below expect no entries and every flag clear.
        TPicDBObj db(QString::fromUtf8(c.base), 128, true);
        EXPECT_EQ(db.IndexFileName, QString::fromUtf8(c.index)) << c.base;
        EXPECT_EQ(db.DataFileName, QString::fromUtf8(c.data)) << c.base;
        EXPECT_FALSE(db.DataOpen());
        EXPECT_TRUE(db.Entries.empty());
        EXPECT_FALSE(db.Dirty || db.Busy || db.CancelRequest || db.HasIndexTime);
    }
}

// ---- index file -------------------------------------------------------------------------

TEST_F(PicDBTest, IndexIsSortedAndSavedAsGoldenBytes)
{
    // Unsorted, every kind of line end, no end on the last line.
    const QByteArray input = QByteArray("/pics/b.jpg\x01" "24.12.2007 13:45:10\x01" "4\n")
                             + "@@Free,200,9000\r"
                             + "/pics/a.jpg\x01" "d2\x01" "12\r\n"
                             + "@@Freedom\x01" "x\x01" "7\r\n"
                             + "@@Free,1000,9000\r\n"
                             + "/bilder/Gr\xc3\xb6\xc3\x9f" "e.jpg\x01" "01.01.2020 00:00:00\x01" "-1\r\n"
                             + "/pics/A.jpg\x01" "d1\x01" "2147483647";
    // The input mixes LF, CR and CR LF line ends, has no end on its last line, and is unsorted.
    // Loading must cope with all of this.
    ASSERT_TRUE(WriteFile(IndexPath(), input));
    TPicDBObj db(Base(), 128, true);
    // Loading sorts the entries. Lines starting with @@Free come first, then the records, and each
    // group is in case-sensitive text order: "1000" sorts before "200", and capital A before small
    // a.
    db.LoadIndex();

    const QStringList expectedKeys = {
        QStringLiteral("@@Free,1000,9000"), QStringLiteral("@@Free,200,9000"),
        QStringLiteral("@@Freedom\x01x\x01" "7"),  // a free-block line whatever follows
        QStringLiteral("/bilder/Größe.jpg"), QStringLiteral("/pics/A.jpg"),
        QStringLiteral("/pics/a.jpg"), QStringLiteral("/pics/b.jpg")};
    EXPECT_EQ(Keys(db), expectedKeys);
    // Sorting and normalising line ends do not count as changes. Dirty stays clear after a load.
    EXPECT_FALSE(db.Dirty);
    ASSERT_NE(InfoOf(db, QStringLiteral("/pics/b.jpg")), nullptr);
    EXPECT_EQ(InfoOf(db, QStringLiteral("/pics/b.jpg"))->Description,
              QStringLiteral("24.12.2007 13:45:10"));
    EXPECT_EQ(InfoOf(db, QStringLiteral("/pics/b.jpg"))->Offset, 4);
    // -1 marks a record without a block. 2147483647, the largest qint32, is still read; the
    // damaged-line test shows that one more is rejected.
    EXPECT_EQ(InfoOf(db, QStringLiteral("/bilder/Größe.jpg"))->Offset, -1);
    EXPECT_EQ(InfoOf(db, QStringLiteral("/pics/A.jpg"))->Offset, 2147483647);
    EXPECT_EQ(InfoOf(db, QStringLiteral("@@Free,200,9000")), nullptr);

    // Set by hand because the load left Dirty clear. A successful save clears it again.
    db.Dirty = true;
    ASSERT_TRUE(db.SaveIndex());
    EXPECT_FALSE(db.Dirty);
    // The saved file has the loaded order, and every line ends in CR LF, the last one included.
    const QByteArray golden = QByteArray("@@Free,1000,9000\r\n")
                              + "@@Free,200,9000\r\n"
                              + "@@Freedom\x01" "x\x01" "7\r\n"
                              + "/bilder/Gr\xc3\xb6\xc3\x9f" "e.jpg\x01" "01.01.2020 00:00:00\x01" "-1\r\n"
                              + "/pics/A.jpg\x01" "d1\x01" "2147483647\r\n"
                              + "/pics/a.jpg\x01" "d2\x01" "12\r\n"
                              + "/pics/b.jpg\x01" "24.12.2007 13:45:10\x01" "4\r\n";
    EXPECT_EQ(ReadFile(IndexPath()), golden);
}

// Appending gives one.jpg offset 4, Two.jpg offset 408 (4 + 400 + 4), and three.jpg offset 432.
// Removing the 400-byte block of one.jpg lists it as a free block, since it is over 300 bytes.
TEST_F(PicDBTest, SaveThenLoadReproducesEntries)
{
    TPicDBObj db(Base(), 128, true);
    Attach(db);
    db.StoreBytes(QStringLiteral("/p/one.jpg"), QStringLiteral("01.02.2003 04:05:06"),
                  Payload(400));
    db.StoreBytes(QStringLiteral("/p/Two.jpg"), QStringLiteral("02.02.2003 04:05:06"),
                  Payload(20));
    db.StoreBytes(QStringLiteral("/p/three.jpg"), QStringLiteral("03.02.2003 04:05:06"),
                  Payload(500));
    db.RemovePicture(QStringLiteral("/p/one.jpg"), false);  // leaves @@Free,4,400
    ASSERT_TRUE(db.SaveIndex());

    TPicDBObj again(Base(), 128, true);
    again.LoadIndex();
    // A second object that reads the saved file has the same keys in the same order, with equal
    // descriptions and offsets for each record.
    ASSERT_EQ(Keys(again), Keys(db));
    for (const TPicEntry& e : db.Entries) {
        const TPicInfo* copy = InfoOf(again, e.Key);
        ASSERT_EQ(copy == nullptr, e.Info == nullptr) << e.Key.toStdString();
        if (copy) {
            EXPECT_EQ(copy->Description, e.Info->Description);
            EXPECT_EQ(copy->Offset, e.Info->Offset);
        }
    }
    // The free-block line comes back as an entry, and like every free line it has no Info.
    EXPECT_EQ(InfoOf(again, QStringLiteral("@@Free,4,400")), nullptr);
    EXPECT_GE(again.IndexOf(QStringLiteral("@@Free,4,400")), 0);
}

TEST_F(PicDBTest, AnIndexSavedByAnotherInstanceIsPickedUpEvenInTheSameSecond)
{
    TPicDBObj mine(Base(), 128, true);
    TPicDBObj other(Base(), 128, true);
    // An in-memory data device, so saving this index needs no data file on disk.
    Attach(other);
    ASSERT_TRUE(other.SaveIndex());  // an empty index file, read by both
    mine.LoadIndex();
    other.LoadIndex();
    // Both objects read the same file just before, so nothing is reloaded and the entries stay
    // empty.
    mine.ReloadIndexIfChanged();  // unchanged: nothing to do
    EXPECT_TRUE(mine.Entries.empty());

    other.StoreBytes(QStringLiteral("/p/neu.jpg"), QStringLiteral("01.02.2003 04:05:06"),
                     Payload(400));
    ASSERT_TRUE(other.SaveIndex());
    // Both saves fall within the same second here, which a whole-second stamp would miss.
    mine.ReloadIndexIfChanged();
    EXPECT_GE(mine.IndexOf(QStringLiteral("/p/neu.jpg")), 0);
}

// An 8-byte block is far below the 301 bytes a free line needs. After the remove the entries are
// empty.
TEST_F(PicDBTest, EmptyIndexSavesEmptyFile)
{
    TPicDBObj db(Base(), 128, true);
    Attach(db);
    db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), Payload(8));
    ASSERT_TRUE(db.SaveIndex());
    db.RemovePicture(QStringLiteral("/p/a.jpg"), false);  // too small to be listed as free
    ASSERT_TRUE(db.Entries.empty());
    ASSERT_TRUE(db.SaveIndex());
    EXPECT_TRUE(QFile::exists(IndexPath()));
    // An empty index is still written out, as a file of zero bytes, rather than left as it was or
    // deleted.
    EXPECT_EQ(ReadFile(IndexPath()), QByteArray());
}

// Without any index file there is no stamp to remember, so HasIndexTime stays false.
TEST_F(PicDBTest, MissingIndexStartsEmptyAndKeepsIndexTime)
{
    TPicDBObj db(Base(), 128, true);
    db.LoadIndex();
    EXPECT_TRUE(db.Entries.empty());
    EXPECT_FALSE(db.HasIndexTime);

    LoadLines(db, {Record(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), 4)});
    ASSERT_TRUE(db.HasIndexTime);
    // Once a load has read a file, its stamp is kept. A later load that finds the file gone keeps
    // the old IndexTime instead of clearing it.
    const qint64 loadedTime = db.IndexTime;
    ASSERT_TRUE(QFile::remove(IndexPath()));
    db.LoadIndex();
    EXPECT_TRUE(db.Entries.empty());
    EXPECT_TRUE(db.HasIndexTime);
    EXPECT_EQ(db.IndexTime, loadedTime);
}

// The modification time is set to 24.12.2007 13:45:10 in local time. The expected value reads
// those same clock fields as UTC, so the check does not depend on the machine's time zone.
TEST_F(PicDBTest, IndexTimeIsLocalWallClockSecondsOfTheFile)
{
    ASSERT_TRUE(WriteFile(IndexPath(), Record(QStringLiteral("/p/a.jpg"), "d", 4).toUtf8()));
    const QDate date(2007, 12, 24);
    const QTime time(13, 45, 10);
    {
        QFile f(IndexPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(date, time), QFileDevice::FileModificationTime));
    }
    TPicDBObj db(Base(), 128, true);
    db.LoadIndex();
    ASSERT_TRUE(db.HasIndexTime);
    // Local seconds: the wall-clock reading counted as if it were UTC.
    EXPECT_EQ(db.IndexTime, QDateTime(date, time, Qt::UTC).toSecsSinceEpoch());
}

// Duplicate keys keep the first line's data, and a repeated free line collapses into one entry.
TEST_F(PicDBTest, DuplicateLinesKeepTheFirst)
{
    TPicDBObj db(Base(), 128, true);
    LoadLines(db, {Record(QStringLiteral("/p/a.jpg"), QStringLiteral("first"), 4),
                   QStringLiteral("@@Free,8,400"),
                   Record(QStringLiteral("/p/a.jpg"), QStringLiteral("second"), 99),
                   QStringLiteral("@@Free,8,400")});
    EXPECT_EQ(Keys(db), QStringList({QStringLiteral("@@Free,8,400"), QStringLiteral("/p/a.jpg")}));
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/a.jpg"))->Description, QStringLiteral("first"));
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/a.jpg"))->Offset, 4);
}

TEST_F(PicDBTest, DamagedIndexLinesAreSkippedAndReportedOnce)
{
    const QString good1 = Record(QStringLiteral("/p/a.jpg"), QStringLiteral("d1"), 4);
    const QString good2 = Record(QStringLiteral("/p/z.jpg"), QStringLiteral("d2"), 40);
    const struct
    {
        const char* name;
        QByteArray text;
        int firstBadLine;
    } cases[] = {
        {"letters", (good1 + "\r\n/p/b.jpg\x01" "d\x01" "x\r\n" + good2 + "\r\n").toUtf8(), 2},
        {"empty line", (good1 + "\r\n\r\n" + good2 + "\r\n").toUtf8(), 2},
        {"LF CR is two ends", (good1 + "\n\r" + good2).toUtf8(), 2},
        {"no separator", ("plain text\r\n" + good1 + "\r\n" + good2).toUtf8(), 1},
        {"two fields", (good1 + "\r\n/p/b.jpg\x01" "d\r\n" + good2).toUtf8(), 2},
        {"empty third field", (good1 + "\r\n/p/b.jpg\x01" "d\x01\r\n" + good2).toUtf8(), 2},
        {"digits then text", (good1 + "\r\n" + good2 + "\r\n/p/b.jpg\x01" "d\x01" "12a").toUtf8(), 3},
        {"beyond 32 bits", (good1 + "\r\n/p/b.jpg\x01" "d\x01" "2147483648\r\n" + good2).toUtf8(), 2},
        {"leading blank", (good1 + "\r\n/p/b.jpg\x01" "d\x01" " 4\r\n" + good2).toUtf8(), 2},
        {"first of several", (good1 + "\r\nbad\r\n" + good2 + "\r\nworse\r\n").toUtf8(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(IndexPath(), c.text));
        TPicDBObj db(Base(), 128, true);
        try {
            // LoadIndex reads everything it can before it throws, so the entries checked after the
            // catch are those of the good lines.
            db.LoadIndex();
            ADD_FAILURE() << "no EConvertError";
        } catch (const EConvertError& e) {
            // The message names the index file in native separators, followed by the number of the
            // first bad line and a blank.
            EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(IndexPath())))
                << e.what();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Zeile %1 ").arg(c.firstBadLine)))
                << e.what();
        }
        // Everything readable stays, the stamp is taken, and the damage is saved away.
        EXPECT_EQ(Keys(db), QStringList({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/z.jpg")}));
        // The stamp is taken and Dirty is set even though the load threw. The next save therefore
        // writes out only the good lines, as checked below.
        EXPECT_TRUE(db.HasIndexTime);
        EXPECT_TRUE(db.Dirty);
        ASSERT_TRUE(db.SaveIndex());
        EXPECT_EQ(ReadFile(IndexPath()), (good1 + "\r\n" + good2 + "\r\n").toUtf8());
        TPicDBObj clean(Base(), 128, true);
        // A fresh object loads the rewritten file without any exception, so the damage is reported
        // once and then gone.
        EXPECT_NO_THROW(clean.LoadIndex());
    }
}

// A file with no readable line leaves the entries empty, and the load reports it once.
TEST_F(PicDBTest, WhollyDamagedIndexIsNotReportedAgainByEveryLookup)
{
    ASSERT_TRUE(WriteFile(IndexPath(), "garbage\r\nmore garbage\r\n"));
    TPicDBObj db(Base(), 128, true);
    EXPECT_THROW(db.LoadIndex(), EConvertError);
    EXPECT_TRUE(db.Entries.empty());
    TPicInfo* info = nullptr;
    // A lookup on the empty entries does not reload and re-report the damaged file. It returns
    // false, and a store then works as on an empty cache.
    EXPECT_NO_THROW(EXPECT_FALSE(db.FindPicture(QStringLiteral("/p/a.jpg"), &info)));
    Attach(db);
    EXPECT_NO_THROW(db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), Payload(8)));
    EXPECT_TRUE(db.FindPicture(QStringLiteral("/p/a.jpg"), &info));
}

// An object whose entries are empty loads the index itself on its first lookup. On a miss, `info`
// is set to null.
TEST_F(PicDBTest, FindPictureLoadsTheIndexWhenEmpty)
{
    ASSERT_TRUE(WriteFile(IndexPath(), (Record(QStringLiteral("/p/a.jpg"), "d", 4) + "\r\n").toUtf8()));
    TPicDBObj db(Base(), 128, true);
    TPicInfo* info = nullptr;
    ASSERT_TRUE(db.FindPicture(QStringLiteral("/p/a.jpg"), &info));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Offset, 4);
    EXPECT_FALSE(db.FindPicture(QStringLiteral("/p/b.jpg"), &info));
    EXPECT_EQ(info, nullptr);
}

// The reader opens the old index before the save and keeps its handle across it.
TEST_F(PicDBTest, SaveIndexReplacesTheFileInOneStep)
{
    const QByteArray old = (Record(QStringLiteral("/p/old.jpg"), "d", -1) + "\r\n").toUtf8();
    ASSERT_TRUE(WriteFile(IndexPath(), old));
    QFile reader(IndexPath());
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    TPicDBObj db(Base(), 128, true);
    Attach(db);
    db.StoreBytes(QStringLiteral("/p/new.jpg"), QStringLiteral("d"), Payload(8));
    ASSERT_TRUE(db.SaveIndex());
    // A reader of the old index still sees it whole: the file was replaced, never truncated.
    EXPECT_EQ(reader.readAll(), old);
    EXPECT_TRUE(ReadFile(IndexPath()).contains("/p/new.jpg"));
    EXPECT_EQ(QDir(FDir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The folders above the cache do not exist, so nothing can be created there. Each call must fail
// without throwing.
TEST_F(PicDBTest, UnwritablePlaceFailsQuietly)
{
    TPicDBObj db(FDir.Path() + QStringLiteral("missing/folder/PictureCache"), 128, true);
    EXPECT_FALSE(db.OpenData());
    EXPECT_FALSE(db.DataOpen());
    EXPECT_TRUE(db.LoadPicture(QStringLiteral("/p/a.jpg"), false).isNull());
    EXPECT_NO_THROW(db.StoreBytes(QStringLiteral("/p/a.jpg"), "d", Payload(8)));
    EXPECT_NO_THROW(db.RemovePicture(QStringLiteral("/p/a.jpg"), false));
    EXPECT_TRUE(db.Entries.empty());

    // A free line is pushed by hand to give the save something to write. The failed save returns
    // false and leaves Dirty set.
    db.Entries.push_back(TPicEntry{QStringLiteral("@@Free,4,400"), nullptr});
    db.Dirty = true;
    bool saved = true;
    EXPECT_NO_THROW(saved = db.SaveIndex());
    EXPECT_FALSE(saved);
    EXPECT_TRUE(db.Dirty);
}

// ---- data file --------------------------------------------------------------------------

TEST_F(PicDBTest, NewDataFileGetsFirstBlockAtZero)
{
    TPicDBObj db(Base(), 128, true);
    // Opening creates an empty data file. The first block therefore has its length at bytes 0 to 3
    // and its payload at offset 4.
    ASSERT_TRUE(db.OpenData());
    EXPECT_TRUE(db.DataOpen());
    EXPECT_TRUE(QFile::exists(DataPath()));
    EXPECT_EQ(QFileInfo(DataPath()).size(), 0);

    const QByteArray jpeg = Payload(10, 'x');
    db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), jpeg);
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/a.jpg"))->Offset, 4);
    // True as the second argument closes the data file after the read, as the next check shows.
    // False leaves it open, as the reopened read below shows.
    EXPECT_EQ(db.ReadPictureBytes(QStringLiteral("/p/a.jpg"), true), jpeg);
    EXPECT_FALSE(db.DataOpen());
    EXPECT_EQ(ReadFile(DataPath()), LengthWord(10) + jpeg);

    // Reopening keeps what is there.
    ASSERT_TRUE(db.OpenData());
    EXPECT_EQ(db.ReadPictureBytes(QStringLiteral("/p/a.jpg"), false), jpeg);
    EXPECT_TRUE(db.DataOpen());
}

// The old block is 100 bytes at offset 4, and the file is 104 bytes. Up to 100 bytes are written
// in place. 101 bytes are appended: the length goes at 104, the payload at 108, and the file
// becomes 104 + 4 + 101 = 209 bytes.
TEST_F(PicDBTest, ReplacementWritesInPlaceOnlyWhenItFits)
{
    const struct
    {
        const char* name;
        int newSize;
        qint32 expectedOffset;
        qint64 expectedFileSize;
    } cases[] = {
        {"same length", 100, 4, 104},
        {"shorter", 60, 4, 104},
        {"one longer", 101, 108, 104 + 105},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(IndexPath());
        TPicDBObj db(Base(), 128, true);
        QBuffer* data = Attach(db);
        db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("old"), Payload(100, 'o'));
        const QByteArray replacement = Payload(c.newSize, 'n');
        db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("new"), replacement);

        const TPicInfo* info = InfoOf(db, QStringLiteral("/p/a.jpg"));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Description, QStringLiteral("new"));
        EXPECT_EQ(info->Offset, c.expectedOffset);
        EXPECT_EQ(data->size(), c.expectedFileSize);
        // The length word is rewritten to the new size even when it is smaller, so a 60-byte
        // picture in a 100-byte block reads back as exactly 60 bytes.
        EXPECT_EQ(LengthWordAt(data->data(), c.expectedOffset - 4), c.newSize);
        EXPECT_EQ(db.ReadPictureBytes(QStringLiteral("/p/a.jpg"), false), replacement);
        // The 100-byte block left behind is too small to be listed as free.
        EXPECT_FALSE(db.Entries.front().Key.startsWith(QLatin1String("@@Free")));
    }
}

// The threshold case by case: 300 bytes leave no entry at all, while 301 bytes leave
// "@@Free,4,301". The removal makes the cache Dirty either way.
TEST_F(PicDBTest, RemoveListsOnlyBlocksOver300BytesAsFree)
{
    const struct
    {
        int size;
        QStringList keysAfter;
    } cases[] = {
        {300, {}},
        {301, {QStringLiteral("@@Free,4,301")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        QFile::remove(IndexPath());
        TPicDBObj db(Base(), 128, true);
        Attach(db);
        db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), Payload(c.size));
        db.RemovePicture(QStringLiteral("/p/a.jpg"), false);
        EXPECT_EQ(Keys(db), c.keysAfter);
        EXPECT_TRUE(db.Dirty);
    }
}

// A record with offset -1 has no block to free, and the remove keeps its entry. Passing true
// closes the data file.
TEST_F(PicDBTest, RemoveKeepsBlocklessRecordAndClosesWhenAsked)
{
    TPicDBObj db(Base(), 128, true);
    LoadLines(db, {Record(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), -1)});
    ASSERT_TRUE(db.OpenData());
    db.RemovePicture(QStringLiteral("/p/a.jpg"), true);
    EXPECT_EQ(Keys(db), QStringList({QStringLiteral("/p/a.jpg")}));
    EXPECT_FALSE(db.DataOpen());
}

// Free blocks are tried in entry order, which is text order. "@@Free,1000,9000" sorts before
// "@@Free,200,9000", so 500 bytes go to offset 1000. A used block loses its whole free line, and
// any rest of it is not listed again.
TEST_F(PicDBTest, FreeBlocksAreReusedFirstFitInTextOrder)
{
    const struct
    {
        const char* name;
        QStringList freeLines;
        int size;
        qint32 expectedOffset;
        QStringList freeLinesAfter;
    } cases[] = {
        {"text order, not value order", {"@@Free,200,9000", "@@Free,1000,9000"}, 500, 1000,
         {"@@Free,200,9000"}},
        {"exact length fits", {"@@Free,2000,500"}, 500, 2000, {}},
        {"first that fits", {"@@Free,1000,100", "@@Free,2000,600", "@@Free,3000,900"}, 500, 2000,
         {"@@Free,1000,100", "@@Free,3000,900"}},
        {"none large enough: append", {"@@Free,1000,100", "@@Free,2000,499"}, 500, 10004,
         {"@@Free,1000,100", "@@Free,2000,499"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPicDBObj db(Base(), 128, true);
        LoadLines(db, c.freeLines);
        // 10000 zero bytes, so that every listed free block lies inside the file. Blocks outside
        // it are dropped, as a later test shows.
        QBuffer* data = Attach(db, QByteArray(10000, '\0'));
        const QByteArray jpeg = Payload(c.size, 'r');
        db.StoreBytes(QStringLiteral("/p/new.jpg"), QStringLiteral("d"), jpeg);

        const TPicInfo* info = InfoOf(db, QStringLiteral("/p/new.jpg"));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Offset, c.expectedOffset);
        EXPECT_EQ(info->Description, QStringLiteral("d"));
        EXPECT_EQ(LengthWordAt(data->data(), c.expectedOffset - 4), c.size);
        QStringList keysAfter = c.freeLinesAfter;
        keysAfter << QStringLiteral("/p/new.jpg");
        EXPECT_EQ(Keys(db), keysAfter);
    }
}

TEST_F(PicDBTest, TooLongReplacementMovesToFreeBlock)
{
    TPicDBObj db(Base(), 128, true);
    // 2000 zero bytes come first, so the first store appends with its length at 2000 and its
    // payload at 2004.
    QBuffer* data = Attach(db, QByteArray(2000, '\0'));
    db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("old"), Payload(100));
    ASSERT_EQ(InfoOf(db, QStringLiteral("/p/a.jpg"))->Offset, 2004);
    // A 400-byte free block at 1004 is inserted at the front by hand. It stands between the old
    // bytes and the record, without going through an index file.
    db.Entries.insert(db.Entries.begin(), TPicEntry{QStringLiteral("@@Free,1004,400"), nullptr});

    // 350 bytes do not fit the 100-byte block in place, so they move to the free block at 1004.
    // The file stays 2000 + 4 + 100 = 2104 bytes, because nothing is appended.
    db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("new"), Payload(350, 'n'));
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/a.jpg"))->Offset, 1004);
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/a.jpg"))->Description, QStringLiteral("new"));
    EXPECT_EQ(Keys(db), QStringList({QStringLiteral("/p/a.jpg")}));  // old block not listed
    EXPECT_EQ(data->size(), 2104);
}

// The data file is one zero length word, so offset 4 points at an empty block. Reading that block
// gives empty bytes, not an error.
TEST_F(PicDBTest, AnEmptyBlockLeftByAnOlderVersionIsReplacedOnceThenRewrittenInPlace)
{
    const QString key = QStringLiteral("/p/thin.jpg");
    const QByteArray jpeg = Payload(50, 't');
    TPicDBObj db(Base(), 128, true);
    QBuffer* data = Attach(db, LengthWord(0));
    LoadLines(db, {Record(key, QStringLiteral("d"), 4)});
    EXPECT_TRUE(db.ReadPictureBytes(key, false).isEmpty());

    db.StoreBytes(key, QStringLiteral("d"), jpeg);
    // 50 bytes do not fit an empty block, so they are appended once: the length goes at 4 and the
    // payload at 8. Further stores of the same size rewrite that block in place, and the file no
    // longer grows.
    EXPECT_EQ(InfoOf(db, key)->Offset, 8);
    EXPECT_EQ(db.ReadPictureBytes(key, false), jpeg);
    const qint64 size = data->size();
    for (int run = 0; run < 3; ++run)
        db.StoreBytes(key, QStringLiteral("d"), jpeg);
    EXPECT_EQ(InfoOf(db, key)->Offset, 8);
    EXPECT_EQ(data->size(), size);
}

// KeyOf leaves these two paths as written, and they stay two records. Each reads back its own
// fill.
TEST_F(PicDBTest, KeysDifferingInCaseAreTwoPictures)
{
    TPicDBObj db(Base(), 128, true);
    Attach(db);
    db.StoreBytes(TPicDBObj::KeyOf(QStringLiteral("/p/A.jpg")), "d", Payload(10, 'A'));
    db.StoreBytes(TPicDBObj::KeyOf(QStringLiteral("/p/a.jpg")), "d", Payload(12, 'a'));
    EXPECT_EQ(db.ReadPictureBytes(QStringLiteral("/p/A.jpg"), false), Payload(10, 'A'));
    EXPECT_EQ(db.ReadPictureBytes(QStringLiteral("/p/a.jpg"), false), Payload(12, 'a'));
    EXPECT_EQ(Keys(db), QStringList({QStringLiteral("/p/A.jpg"), QStringLiteral("/p/a.jpg")}));
}

// A CR, an LF or the field separator would break the one-line record, and a key starting with
// @@Free would read back as a free line. None of these is stored, and nothing is written to the
// data file.
TEST_F(PicDBTest, NamesThatCannotBeOneIndexLineAreNotStored)
{
    const QString names[] = {QStringLiteral("/p/line\nbreak.jpg"), QStringLiteral("/p/cr\r.jpg"),
                             QStringLiteral("/p/sep\x01.jpg"), QStringLiteral("@@Free,4,999")};
    for (const QString& name : names) {
        TPicDBObj db(Base(), 128, true);
        QBuffer* data = Attach(db);
        db.StoreBytes(name, QStringLiteral("d"), Payload(10));
        EXPECT_TRUE(db.Entries.empty()) << name.toStdString();
        EXPECT_EQ(data->size(), 0);
    }
}

// ---- damaged data file ------------------------------------------------------------------

TEST_F(PicDBTest, DamagedBlocksRaiseReadErrorAndAreDropped)
{
    // The file here is 8 bytes: a length word of 4 and four bytes. Offset 5000 lies far outside
    // it. Offset 2 lies inside the first length word. At offset 12, the length word would start at
    // byte 8, which is the end of the file.
    const QString key = QStringLiteral("/p/a.jpg");
    const struct
    {
        const char* name;
        QByteArray data;
        qint32 offset;
    } damages[] = {
        {"offset past the end", LengthWord(4) + "abcd", 5000},
        {"offset inside the first length word", LengthWord(4) + "abcd", 2},
        {"offset just past the end", LengthWord(4) + "abcd", 12},
        {"negative length", LengthWord(-5) + "abcd", 4},
        {"length past the end", LengthWord(1000) + Payload(96), 4},
        {"absurd length", LengthWord(std::numeric_limits<qint32>::max()) + "ab", 4},
    };
    // Reading, storing and removing each meet the damaged block, so every operation has to detect
    // the damage itself.
    const struct
    {
        const char* name;
        std::function<void(TPicDBObj&)> run;
    } operations[] = {
        {"LoadPicture", [&](TPicDBObj& db) { db.LoadPicture(key, false); }},
        {"StorePicture",
         [&](TPicDBObj& db) { db.StoreBytes(key, QStringLiteral("d"), Payload(3)); }},
        {"RemovePicture", [&](TPicDBObj& db) { db.RemovePicture(key, false); }},
    };
    for (const auto& damage : damages) {
        for (const auto& op : operations) {
            SCOPED_TRACE(std::string(damage.name) + " / " + op.name);
            TPicDBObj db(Base(), 128, true);
            LoadLines(db, {Record(key, QStringLiteral("d"), damage.offset),
                           Record(QStringLiteral("/p/other.jpg"), QStringLiteral("d"), 4)});
            // The index is loaded before the data device is attached, so the damage is found by
            // the operation and not by the load.
            QBuffer* data = Attach(db, damage.data);
            try {
                op.run(db);
                ADD_FAILURE() << "no EReadError";
            } catch (const EReadError& e) {
                // The message names the data file in native separators and carries the damage word
                // that the checks look for.
                EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(DataPath()))) << e.what();
                EXPECT_TRUE(e.Message().contains(QStringLiteral("beschädigt"))) << e.what();
            }
            // Nothing is written over the damaged block, not even by the store.
            EXPECT_EQ(data->data(), damage.data);  // nothing written into a damaged place
            // The useless record is gone, so the next call goes on without an error.
            EXPECT_EQ(db.IndexOf(key), -1);
            EXPECT_GE(db.IndexOf(QStringLiteral("/p/other.jpg")), 0);
            EXPECT_TRUE(db.Dirty);
            // The damaged record was dropped by the first call, so a second call of the same
            // operation throws nothing.
            EXPECT_NO_THROW(op.run(db));
        }
    }
}

// In a 1000-byte file, each of these free lines fails one of two rules. Some cannot be read: "abc"
// as an offset, a negative offset, a negative length. Others reach past the end: 50000 + 100, and
// 900 + 200 = 1100.
TEST_F(PicDBTest, FreeBlocksOutsideTheFileAreDroppedNotWritten)
{
    TPicDBObj db(Base(), 128, true);
    LoadLines(db, {QStringLiteral("@@Free,50000,100"), QStringLiteral("@@Free,abc,900"),
                   QStringLiteral("@@Free,900,200"), QStringLiteral("@@Free,-4,900"),
                   QStringLiteral("@@Free,500,-1")});
    QBuffer* data = Attach(db, QByteArray(1000, '\0'));
    const QByteArray jpeg = Payload(50, 'q');
    db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), jpeg);
    // None of those blocks is used. The picture is appended with its length at 1000 and its
    // payload at 1004, and the file grows to 1054. Its first 1000 bytes stay zero.
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/a.jpg"))->Offset, 1004);
    EXPECT_EQ(Keys(db), QStringList({QStringLiteral("/p/a.jpg")}));
    EXPECT_EQ(data->size(), 1054);
    EXPECT_EQ(data->data().left(1000), QByteArray(1000, '\0'));
}

// A load with a data file attached checks the index in two ways. Records and free lines must not
// overlap one another, and each one's length word and block must fit inside the file.
TEST_F(PicDBTest, ALoadedIndexIsCheckedAgainstItselfAndTheDataFile)
{
    // Blocks: a at 4 (100 bytes), b at 108 (100), c at 212 (400, beginning with what reads
    // as a length word of 50), e at 616 (8, beginning with a negative number); 624 bytes.
    const QByteArray data = LengthWord(100) + Payload(100, 'a') + LengthWord(100)
                            + Payload(100, 'b') + LengthWord(400) + LengthWord(50)
                            + Payload(396, 'c') + LengthWord(8) + LengthWord(-5) + Payload(4, 'e');
    // `x` places a fourth record at any offset, so that each damage case needs only one extra
    // line.
    const QString a = Record(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), 4);
    const QString b = Record(QStringLiteral("/p/b.jpg"), QStringLiteral("d"), 108);
    const QString c = Record(QStringLiteral("/p/c.jpg"), QStringLiteral("d"), 212);
    const auto x = [](qint32 offset) {
        return Record(QStringLiteral("/p/x.jpg"), QStringLiteral("d"), offset);
    };
    const struct
    {
        const char* name;
        QStringList lines;
        QStringList kept;
    } cases[] = {
        {"clean", {a, b, c, "@@Free,616,8"}, {"@@Free,616,8", "/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}},
        {"two records on one block", {a, x(4), b}, {"/p/b.jpg"}},
        {"a record on a free block", {a, b, "@@Free,108,100", c}, {"/p/a.jpg", "/p/c.jpg"}},
        {"free blocks overlapping", {a, "@@Free,212,400", "@@Free,300,50"}, {"/p/a.jpg"}},
        {"a free block reaching into a record", {"@@Free,4,150", b, c}, {"/p/c.jpg"}},
        {"a record inside another's block", {a, b, c, x(216)}, {"/p/a.jpg", "/p/b.jpg"}},
        {"length word past the end", {a, b, c, x(20)}, {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}},
        {"offset past the end", {a, x(5000)}, {"/p/a.jpg"}},
        {"offset inside the first length word", {x(2), b}, {"/p/b.jpg"}},
        {"negative length word", {a, x(620)}, {"/p/a.jpg"}},
        {"free block past the end", {a, "@@Free,600,100"}, {"/p/a.jpg"}},
        {"free block of negative length", {a, "@@Free,616,-1"}, {"/p/a.jpg"}},
        {"free-block line without a block", {a, "@@Freedom"}, {"/p/a.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray text;
        for (const QString& line : c.lines)
            text += line.toUtf8() + "\r\n";
        ASSERT_TRUE(WriteFile(IndexPath(), text));
        TPicDBObj db(Base(), 128, true);
        QBuffer* buffer = Attach(db, data);
        // The case counts as damaged exactly when some line was dropped. The exception and Dirty
        // must both agree with that.
        const bool damaged = c.kept.size() < c.lines.size();
        try {
            db.LoadIndex();
            EXPECT_FALSE(damaged) << "no EConvertError";
        } catch (const EConvertError& e) {
            EXPECT_TRUE(damaged) << e.what();
            EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(DataPath()))) << e.what();
        }
        EXPECT_EQ(Keys(db), c.kept);
        EXPECT_EQ(db.Dirty, damaged);

        // Stores under every key met never write into a block that is still listed.
        const QByteArray before = buffer->data();
        const QStringList keys{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/x.jpg", "/p/new.jpg"};
        for (const QString& key : keys) {
            if (!c.kept.contains(key))
                db.StoreBytes(key, QStringLiteral("d2"), Payload(60, 'n'));
        }
        for (const QString& key : c.kept) {
            const TPicInfo* info = InfoOf(db, key);
            if (!info)
                continue;
            EXPECT_EQ(buffer->data().mid(info->Offset - 4, 104), before.mid(info->Offset - 4, 104))
                << key.toStdString();
        }

        // Healed by the next save: read again, nothing is reported.
        ASSERT_TRUE(db.SaveIndex());
        TPicDBObj again(Base(), 128, true);
        Attach(again, buffer->data());
        EXPECT_NO_THROW(again.LoadIndex());
    }
}

TEST_F(PicDBTest, AnIndexLineLongerThanAnyValidOneIsDamage)
{
    const QString good1 = Record(QStringLiteral("/p/a.jpg"), QStringLiteral("d1"), -1);
    const QString good2 = Record(QStringLiteral("/p/z.jpg"), QStringLiteral("d2"), -1);
    // A key of over 70000 bytes. Such a record line is read as damage, just like a line that never
    // ends.
    const QByteArray longKey = "/p/" + QByteArray(70000, 'k') + ".jpg";
    const struct
    {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"a record with a 70 KB key",
         (good1 + "\r\n").toUtf8() + longKey + "\x01" "d\x01" "-1\r\n" + (good2 + "\r\n").toUtf8()},
        {"3 MB without a line end, across several chunks",
         (good1 + "\n").toUtf8() + QByteArray(3 << 20, 'x') + "\n" + good2.toUtf8()},
        {"a long line at the end", (good1 + "\r" + good2 + "\r").toUtf8() + QByteArray(1 << 20, '@')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(IndexPath(), c.text));
        TPicDBObj db(Base(), 128, true);
        try {
            db.LoadIndex();
            ADD_FAILURE() << "no EConvertError";
        } catch (const EConvertError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Zeile "))) << e.what();
        }
        EXPECT_EQ(Keys(db), QStringList({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/z.jpg")}));
        EXPECT_TRUE(db.Dirty);
    }
}

TEST_F(PicDBTest, LinesAreWholeWhereverTheReadsSplitThem)
{
    // The index is read a MiB at a time. Records up to just below 1 MiB, then one padded so
    // that the first MiB ends between its CR and LF, right after them, just before the CR,
    // or inside the line.
    const struct
    {
        const char* name;
        int shift;
    } cases[] = {{"between CR and LF", 0}, {"after CR LF", -1}, {"before CR", 1},
                 {"inside the line", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray text;
        QStringList keys;
        // 20-byte records are added until the text is within 400 bytes of 1 MiB. That leaves room
        // for the padded line to reach the boundary.
        for (int i = 0; text.size() < (1 << 20) - 400; ++i) {
            keys << QStringLiteral("/p/%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
            text += (Record(keys.last(), QStringLiteral("d"), -1) + "\r\n").toUtf8();
        }
        const QByteArray tail = "\x01" "d\x01" "-1";
        // The padded line is "/p/", the padding, the tail, then CR LF. With a shift of 0, its CR
        // is the last byte of the first MiB and its LF the first byte after. A shift of -1 puts
        // both before the boundary, 1 puts the CR just after it, and 10 splits the key itself.
        const qsizetype padding = (1 << 20) - 1 - text.size() - tail.size() - 3 + c.shift;
        keys << QStringLiteral("/p/") + QString(padding, QLatin1Char('q'));
        text += "/p/" + QByteArray(padding, 'q') + tail + "\r\n";
        keys << QStringLiteral("/p/zzz.jpg");
        text += (Record(keys.last(), QStringLiteral("d"), -1) + "\r\n").toUtf8();
        ASSERT_TRUE(WriteFile(IndexPath(), text));

        TPicDBObj db(Base(), 128, true);
        EXPECT_NO_THROW(db.LoadIndex());
        // Expected in case-sensitive text order, because the load sorts the records that way.
        keys.sort();
        EXPECT_EQ(Keys(db), keys);
        EXPECT_FALSE(db.Dirty);
    }
}

TEST_F(PicDBTest, DataFileNeverGrowsPastSigned32BitOffsets)
{
    // A sparse file just below the limit costs no disk space.
    const qint64 limit = std::numeric_limits<qint32>::max();
    // The file is made limit - 10 bytes long. 6 bytes take the length word at limit - 10 and the
    // payload at limit - 6, ending exactly at the largest qint32. 7 bytes would end one past it,
    // so they are refused.
    const struct
    {
        int size;
        bool stored;
    } cases[] = {{6, true}, {7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        QFile::remove(IndexPath());
        {
            QFile big(DataPath());
            ASSERT_TRUE(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(big.resize(limit - 10));
        }
        TPicDBObj db(Base(), 128, true);
        ASSERT_TRUE(db.OpenData());
        db.StoreBytes(QStringLiteral("/p/big.jpg"), QStringLiteral("d"), Payload(c.size));
        db.CloseData();
        // The size is read after CloseData, so any buffered write has reached the file.
        EXPECT_EQ(QFileInfo(DataPath()).size(), c.stored ? limit : limit - 10);
        if (c.stored) {
            ASSERT_NE(InfoOf(db, QStringLiteral("/p/big.jpg")), nullptr);
            EXPECT_EQ(InfoOf(db, QStringLiteral("/p/big.jpg"))->Offset, limit - 6);
            EXPECT_EQ(db.ReadPictureBytes(QStringLiteral("/p/big.jpg"), true), Payload(c.size));
        } else {
            EXPECT_EQ(db.IndexOf(QStringLiteral("/p/big.jpg")), -1);
            // The run goes on: an empty block still fits.
            db.StoreBytes(QStringLiteral("/p/tiny.jpg"), QStringLiteral("d"), {});
            EXPECT_EQ(InfoOf(db, QStringLiteral("/p/tiny.jpg"))->Offset, limit - 6);
        }
    }
    // The large sparse file is removed here rather than left for the test folder's cleanup.
    QFile::remove(DataPath());
}

// ---- several programs on one cache -----------------------------------------------------

TEST_F(PicDBTest, TwoCachesOnOneFileBothReadAndStore)
{
    const QString a = QStringLiteral("/p/a.jpg");
    const QString b = QStringLiteral("/p/b.jpg");
    TPicDBObj first(Base(), 128, true);
    TPicDBObj second(Base(), 128, true);
    // No data device is attached, so this store creates the data file on disk. The 400-byte block
    // goes at offset 4.
    first.StoreBytes(a, QStringLiteral("d"), Payload(400, 'a'));
    // A cell drawn leaves the data file open; that keeps nobody out.
    EXPECT_EQ(first.ReadPictureBytes(a, false), Payload(400, 'a'));
    ASSERT_TRUE(first.DataOpen());

    second.StoreBytes(b, QStringLiteral("d"), Payload(500, 'b'));
    EXPECT_EQ(second.ReadPictureBytes(b, false), Payload(500, 'b'));
    // `second` never read the other object's unsaved record, yet it does not write over that
    // block. It appends after the file's end: 4 + 400 + 4 = 408.
    EXPECT_EQ(InfoOf(second, b)->Offset, 408) << "appended after the first one's block";
    EXPECT_EQ(first.ReadPictureBytes(a, false), Payload(400, 'a'));

    // Each sees the other's thumbnails once they are written down.
    ASSERT_TRUE(first.SaveIndex());
    ASSERT_TRUE(second.SaveIndex());
    EXPECT_EQ(second.ReadPictureBytes(a, false), Payload(400, 'a'));
    EXPECT_EQ(first.ReadPictureBytes(b, false), Payload(500, 'b'));
    TPicDBObj third(Base(), 128, true);
    EXPECT_EQ(third.ReadPictureBytes(a, true), Payload(400, 'a'));
    EXPECT_EQ(third.ReadPictureBytes(b, true), Payload(500, 'b'));
}

TEST_F(PicDBTest, AReaderWhoseCacheFilesWereReplacedReadsTheNewOnes)
{
    const QString a = QStringLiteral("/p/a.jpg");
    const QString b = QStringLiteral("/p/b.jpg");
    TPicDBObj reader(Base(), 128, true);
    // 2000 bytes at offset 4, so the old file still holds old bytes wherever the new cache puts
    // `a`.
    reader.StoreBytes(a, QStringLiteral("d"), Payload(2000, 'a'));
    ASSERT_TRUE(reader.SaveIndex());
    // A cell drawn keeps the data file open.
    ASSERT_EQ(reader.ReadPictureBytes(a, false), Payload(2000, 'a'));

    // Both files are replaced by hand with another cache, where a.jpg lies elsewhere (and
    // still within the old file, whose bytes there are the old picture's).
    ASSERT_TRUE(QFile::rename(DataPath(), DataPath() + QStringLiteral(".old")));
    ASSERT_TRUE(QFile::rename(IndexPath(), IndexPath() + QStringLiteral(".old")));
    {
        TPicDBObj other(Base(), 128, true);
        other.StoreBytes(b, QStringLiteral("d"), Payload(500, 'b'));
        other.StoreBytes(a, QStringLiteral("d"), Payload(450, 'n'));
        ASSERT_TRUE(other.SaveIndex());
        // In the new cache, b's 500 bytes come first and `a` lands at 508. That is a different
        // offset, but still inside the old file's 2000 bytes.
        ASSERT_NE(InfoOf(other, a)->Offset, InfoOf(reader, a)->Offset);
    }

    // The index changed on disk: the reads go to the data file now under the name.
    EXPECT_EQ(reader.ReadPictureBytes(a, false), Payload(450, 'n'));
    EXPECT_EQ(reader.ReadPictureBytes(b, false), Payload(500, 'b'));
    reader.CloseData();
}

TEST_F(PicDBTest, ADataFileBusyWithAStoreIsAskedAgainLater)
{
    const QString a = QStringLiteral("/p/a.jpg");
    const QString c = QStringLiteral("/p/c.jpg");
    TPicDBObj db(Base(), 128, true);
    db.StoreBytes(a, QStringLiteral("d"), Payload(400, 'a'));
    ASSERT_TRUE(db.SaveIndex());

    bool writable = false;
    // A second descriptor on the data file, acting as another program. OpenSharedFile, HoldFile
    // and ReleaseFile come from the locked-file helpers included above.
    const int other = OpenSharedFile(DataPath(), false, &writable);
    ASSERT_GE(other, 0);
    // Another program's reader: reads go on, a store waits for it and gives up.
    ASSERT_TRUE(HoldFile(other, TFileHold::Shared, 0));
    EXPECT_EQ(db.ReadPictureBytes(a, false), Payload(400, 'a'));
    // A shared hold by someone else lets reads through, but the store gives up and adds no entry.
    db.StoreBytes(c, QStringLiteral("d"), Payload(10, 'c'));
    EXPECT_EQ(db.IndexOf(c), -1);

    // Another program's store: nothing is read or stored meanwhile, and nobody waits long.
    ASSERT_TRUE(HoldFile(other, TFileHold::Exclusive, 0));
    QElapsedTimer timer;
    timer.start();
    // Under an exclusive hold, reads come back empty, stores add nothing and the save returns
    // false. The timer checks that all three together take under 5 seconds.
    EXPECT_TRUE(db.ReadPictureBytes(a, false).isEmpty());
    db.StoreBytes(c, QStringLiteral("d"), Payload(10, 'c'));
    EXPECT_EQ(db.IndexOf(c), -1);
    EXPECT_FALSE(db.SaveIndex());
    EXPECT_LT(timer.elapsed(), 5000);

    // Tried again once it is done.
    ReleaseFile(other);
    // After the release, the same calls succeed without any reset of the object.
    EXPECT_EQ(db.ReadPictureBytes(a, false), Payload(400, 'a'));
    db.StoreBytes(c, QStringLiteral("d"), Payload(10, 'c'));
    EXPECT_EQ(db.ReadPictureBytes(c, false), Payload(10, 'c'));
    CloseSharedFile(other);
}

TEST_F(PicDBTest, ChangesNotYetSavedSurviveAnotherCachesSave)
{
    const QString a = QStringLiteral("/p/a.jpg");
    const QString b = QStringLiteral("/p/b.jpg");
    const QString c = QStringLiteral("/p/c.jpg");
    TPicDBObj mine(Base(), 128, true);
    TPicDBObj other(Base(), 128, true);
    // c takes 400 bytes at offset 4. After the save, `mine` rewrites c in place with 300 bytes and
    // appends `a` at 408. `other` appends b at 812, after the 808-byte file.
    mine.StoreBytes(c, QStringLiteral("old"), Payload(400, 'o'));
    ASSERT_TRUE(mine.SaveIndex());

    // Not saved: a new block for a, c rewritten in place.
    mine.StoreBytes(a, QStringLiteral("d"), Payload(400, 'a'));
    mine.StoreBytes(c, QStringLiteral("new"), Payload(300, 'n'));
    other.StoreBytes(b, QStringLiteral("d"), Payload(500, 'b'));
    ASSERT_TRUE(other.SaveIndex());

    // A host reloading by hand, and the save after it, keep them all.
    EXPECT_NO_THROW(mine.LoadIndex());
    EXPECT_TRUE(mine.Dirty);
    ASSERT_TRUE(mine.SaveIndex());
    TPicDBObj fresh(Base(), 128, true);
    EXPECT_NO_THROW(fresh.LoadIndex());
    EXPECT_EQ(fresh.ReadPictureBytes(a, false), Payload(400, 'a'));
    EXPECT_EQ(fresh.ReadPictureBytes(b, false), Payload(500, 'b'));
    EXPECT_EQ(fresh.ReadPictureBytes(c, false), Payload(300, 'n'));
    EXPECT_EQ(InfoOf(fresh, c)->Description, QStringLiteral("new"));
}

TEST_F(PicDBTest, AFreeBlockIsNeverHandedOutTwice)
{
    const QString a = QStringLiteral("/p/a.jpg");
    TPicDBObj setup(Base(), 128, true);
    setup.StoreBytes(a, QStringLiteral("d"), Payload(900, 'a'));
    // The 900-byte block is over 300 bytes, so the saved index lists it as "@@Free,4,900" for both
    // objects to read.
    setup.RemovePicture(a, false);  // @@Free,4,900
    ASSERT_TRUE(setup.SaveIndex());

    TPicDBObj first(Base(), 128, true);
    TPicDBObj second(Base(), 128, true);
    first.LoadIndex();
    second.LoadIndex();
    ASSERT_GE(second.IndexOf(QStringLiteral("@@Free,4,900")), 0);

    // The first takes the free block; the second, which read the same index, must not.
    first.StoreBytes(QStringLiteral("/p/x.jpg"), QStringLiteral("d"), Payload(800, 'x'));
    // The first object takes the block. By the free-block tests below, taking a free block writes
    // the index at once, and that is how the second object learns the block is gone.
    EXPECT_EQ(InfoOf(first, QStringLiteral("/p/x.jpg"))->Offset, 4);
    second.StoreBytes(QStringLiteral("/p/y.jpg"), QStringLiteral("d"), Payload(700, 'y'));
    // The second object appends after the 904-byte file: 904 + 4 = 908.
    EXPECT_EQ(InfoOf(second, QStringLiteral("/p/y.jpg"))->Offset, 908);
    // The first object does not yet see y, which the second holds only in memory until it saves.
    EXPECT_EQ(first.ReadPictureBytes(QStringLiteral("/p/y.jpg"), false), QByteArray())
        << "not saved yet";
    ASSERT_TRUE(first.SaveIndex());
    ASSERT_TRUE(second.SaveIndex());
    EXPECT_EQ(second.ReadPictureBytes(QStringLiteral("/p/x.jpg"), false), Payload(800, 'x'));
    EXPECT_EQ(first.ReadPictureBytes(QStringLiteral("/p/y.jpg"), false), Payload(700, 'y'));
    EXPECT_EQ(first.ReadPictureBytes(QStringLiteral("/p/x.jpg"), false), Payload(800, 'x'));
}

TEST_F(PicDBTest, ABlockFreedButNotSavedIsStillReadAsItsOwnPicture)
{
    const QString a = QStringLiteral("/p/a.jpg");
    const QString x = QStringLiteral("/p/x.jpg");
    TPicDBObj setup(Base(), 128, true);
    setup.StoreBytes(a, QStringLiteral("d"), Payload(900, 'a'));
    ASSERT_TRUE(setup.SaveIndex());

    TPicDBObj mine(Base(), 128, true);
    TPicDBObj other(Base(), 128, true);
    mine.LoadIndex();
    other.LoadIndex();
    // The block is free only in `mine`'s memory. The file on disk still lists `a`, so `other`
    // still reads it.
    mine.RemovePicture(a, false);  // its block is free here, not yet in the file
    EXPECT_EQ(other.ReadPictureBytes(a, false), Payload(900, 'a'));
    // Reusing it is written down before anyone can read the block as a's again.
    mine.StoreBytes(x, QStringLiteral("d"), Payload(800, 'x'));
    EXPECT_EQ(InfoOf(mine, x)->Offset, 4);
    // After the reuse, `other` gets empty bytes for `a`. It reads neither the old picture nor x's
    // bytes under a's name.
    EXPECT_TRUE(other.ReadPictureBytes(a, false).isEmpty());
    ASSERT_TRUE(mine.SaveIndex());
    EXPECT_EQ(other.ReadPictureBytes(x, false), Payload(800, 'x'));
}

TEST_F(PicDBTest, StoresIntoFreeBlocksWriteTheIndexOnceUntilTheNextSave)
{
    TPicDBObj setup(Base(), 128, true);
    // Five 900-byte blocks, each freed, so the saved index has five free lines. The data file is 5
    // × 904 = 4520 bytes.
    for (int i = 0; i < 5; ++i)
        setup.StoreBytes(QStringLiteral("/p/old%1.jpg").arg(i), QStringLiteral("d"), Payload(900));
    for (int i = 0; i < 5; ++i)
        setup.RemovePicture(QStringLiteral("/p/old%1.jpg").arg(i), false);
    ASSERT_TRUE(setup.SaveIndex());
    const qint64 dataSize = QFileInfo(DataPath()).size();

    TPicDBObj db(Base(), 128, true);
    db.LoadIndex();
    const TFileStamp before = FileStampOf(IndexPath());
    db.StoreBytes(QStringLiteral("/p/new0.jpg"), QStringLiteral("d"), Payload(800, '0'));
    // The first store into a free block changes the index on disk. The next three stores into free
    // blocks leave it as it is.
    const TFileStamp reserved = FileStampOf(IndexPath());
    EXPECT_NE(reserved, before);
    for (int i = 1; i < 4; ++i)
        db.StoreBytes(QStringLiteral("/p/new%1.jpg").arg(i), QStringLiteral("d"),
                      Payload(800, char('0' + i)));
    EXPECT_EQ(FileStampOf(IndexPath()), reserved);
    EXPECT_EQ(QFileInfo(DataPath()).size(), dataSize) << "all went into free blocks";

    // Meanwhile the blocks are nobody else's to take.
    TPicDBObj other(Base(), 128, true);
    // The one block still free holds 900 bytes, and 700 would fit there. It is not handed out, so
    // other's picture is appended at 4520 + 4.
    other.StoreBytes(QStringLiteral("/p/other.jpg"), QStringLiteral("d"), Payload(700, 'o'));
    EXPECT_EQ(InfoOf(other, QStringLiteral("/p/other.jpg"))->Offset, dataSize + 4);

    // The save lists the pictures, and the block left over as free again.
    ASSERT_TRUE(db.SaveIndex());
    ASSERT_TRUE(other.SaveIndex());
    TPicDBObj fresh(Base(), 128, true);
    EXPECT_NO_THROW(fresh.LoadIndex());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fresh.ReadPictureBytes(QStringLiteral("/p/new%1.jpg").arg(i), false),
                  Payload(800, char('0' + i)));
    EXPECT_EQ(fresh.ReadPictureBytes(QStringLiteral("/p/other.jpg"), false), Payload(700, 'o'));
    // Of the five freed blocks, four hold new pictures, so after both saves exactly one free line
    // is left.
    EXPECT_EQ(std::count_if(fresh.Entries.begin(), fresh.Entries.end(),
                            [](const TPicEntry& e) { return !e.Info; }),
              1);
}

TEST_F(PicDBTest, StoresWriteNoIndexWhileNobodyElseTouchesIt)
{
    TPicDBObj db(Base(), 128, true);
    db.StoreBytes(QStringLiteral("/p/first.jpg"), QStringLiteral("d"), Payload(400));
    ASSERT_TRUE(db.SaveIndex());
    // FileStampOf is compared only for equality, to tell whether the index file was written.
    const TFileStamp saved = FileStampOf(IndexPath());
    for (int i = 0; i < 1000; ++i)
        db.StoreBytes(QStringLiteral("/p/%1.jpg").arg(i), QStringLiteral("d"), Payload(400 + i % 7));
    EXPECT_EQ(FileStampOf(IndexPath()), saved);
    EXPECT_EQ(db.Entries.size(), 1001u);
    ASSERT_TRUE(db.SaveIndex());
    TPicDBObj again(Base(), 128, true);
    EXPECT_NO_THROW(again.LoadIndex());
    EXPECT_EQ(again.Entries.size(), 1001u);
}

// One of the two programs of TwoProgramsShareOneCache, started by it as a child process.
namespace {

// Keys both programs store and remove, and keys each program alone stores and keeps.
constexpr int SharedKeyCount = 12;
// Program p's own keys are numbered 12 + 20p + n. That gives 12 to 31 for program 0 and 32 to 51
// for program 1, clear of the shared numbers 0 to 11.
constexpr int OwnKeyCount = 20;

QString SharedKey(int k)
{
    return QStringLiteral("/pics/shared-%1.jpg").arg(k);
}

QString OwnKey(int program, int n)
{
    return QStringLiteral("/pics/own-%1-%2.jpg").arg(program).arg(n);
}

int OwnKeyNumber(int program, int n)
{
    return SharedKeyCount + program * OwnKeyCount + n;
}

// Each key's picture has a colour of its own, so a picture read under another key shows.
QColor KeyColour(int k)
{
    // The hue steps 30 degrees over k mod 12, and the value falls by 40 for every 12 keys. So k
    // and k + 12 share a hue but differ by 40, more than the match allows. For example, k = 13
    // gives hue 30 and value 215.
    return QColor::fromHsv((k % 12) * 30, 255, 255 - (k / 12) * 40);
}

bool HasKeyColour(const QImage& image, int k)
{
    // A null image never matches, so a missing picture and a wrong one both fail.
    if (image.isNull())
        return false;
    const QColor want = KeyColour(k);
    const QRgb got = image.pixel(image.width() / 2, image.height() / 2);
    // Only the centre pixel is compared, and each channel may be off by at most 15 from the key's
    // colour.
    return std::abs(qRed(got) - want.red()) < 16 && std::abs(qGreen(got) - want.green()) < 16
           && std::abs(qBlue(got) - want.blue()) < 16;
}

QImage Solid(int side, const QColor& colour)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

TEST(PicDBTwoPrograms, Worker)
{
    // The worker runs only when its parent sets this variable to the cache base. A plain test run
    // skips it.
    const QString base = QString::fromLocal8Bit(qgetenv("FILEFRAMES_PICDB_WORKER"));
    if (base.isEmpty())
        GTEST_SKIP() << "started by PicDBTest.TwoProgramsShareOneCache";
    const int program = qgetenv("FILEFRAMES_PICDB_PROGRAM").toInt();
    // Programs 0 and 1 get the seeds 11 and 7930, so the two make different choices on the same
    // cache.
    std::mt19937 random(unsigned(program) * 7919 + 11);
    TPicDBObj db(base, 128, true);
    // A failed load is recorded but does not stop the run, so the rest of the worker still
    // exercises the cache.
    try {
        db.LoadIndex();
    } catch (const EPlatformError& e) {
        ADD_FAILURE() << e.what();
    }
    int stores = 0;
    int seenBack = 0;
    std::vector<int> ownToStore;
    for (int round = 0; round < 100; ++round) {
        TFR_FileInfo item;
        item.DateText = QStringLiteral("01.01.2020");
        item.TimeText = QStringLiteral("00:00:%1").arg(round % 60, 2, 10, QLatin1Char('0'));
        // Stored until it reads back, and never again: a record lost afterwards stays lost. (A
        // store that found the cache busy stores nothing; a run would try at its next turn.)
        if (round % 4 == 0 && round / 4 < OwnKeyCount)
            ownToStore.push_back(round / 4);
        for (auto it = ownToStore.begin(); it != ownToStore.end();) {
            const int n = *it;
            db.StorePicture(OwnKey(program, n), item,
                            Solid(8 + int(random() % 120), KeyColour(OwnKeyNumber(program, n))));
            if (HasKeyColour(db.LoadPicture(OwnKey(program, n), false), OwnKeyNumber(program, n)))
                it = ownToStore.erase(it);
            else
                ++it;
        }
        for (int step = 0; step < 8; ++step) {
            const int k = int(random() % SharedKeyCount);
            const QString key = SharedKey(k);
            try {
                // Half of the steps store and read back, a quarter remove, and a quarter only
                // read. A read may find nothing, but never another key's picture.
                switch (random() % 4) {
                case 0:
                case 1: {
                    // Sizes vary, so blocks are rewritten in place, move, free up and are reused.
                    db.StorePicture(key, item, Solid(8 + int(random() % 120), KeyColour(k)));
                    ++stores;
                    const QImage back = db.LoadPicture(key, false);
                    if (!back.isNull()) {
                        ++seenBack;
                        EXPECT_TRUE(HasKeyColour(back, k)) << key.toStdString();
                    }
                    break;
                }
                case 2:
                    db.RemovePicture(key, false);
                    break;
                default: {
                    const QImage back = db.LoadPicture(key, false);
                    EXPECT_TRUE(back.isNull() || HasKeyColour(back, k)) << key.toStdString();
                    break;
                }
                }
            } catch (const EPlatformError& e) {
                ADD_FAILURE() << key.toStdString() << ": " << e.what();
            }
        }
        // Saves in rounds 9, 19, …, 99, so the other program keeps seeing index changes in
        // between.
        if (round % 10 == 9)
            db.SaveIndex();
    }
    // What found the cache busy is tried again, as the next run would.
    for (int attempt = 0; attempt < 50 && !ownToStore.empty(); ++attempt) {
        TFR_FileInfo item;
        const int n = ownToStore.front();
        db.StorePicture(OwnKey(program, n), item, Solid(16, KeyColour(OwnKeyNumber(program, n))));
        if (HasKeyColour(db.LoadPicture(OwnKey(program, n), false), OwnKeyNumber(program, n)))
            ownToStore.erase(ownToStore.begin());
    }
    EXPECT_TRUE(ownToStore.empty());
    bool saved = false;
    // Up to ten save attempts, since a save can find the cache busy and return false.
    for (int attempt = 0; attempt < 10 && !saved; ++attempt)
        saved = db.SaveIndex();
    EXPECT_TRUE(saved);
    // Both programs show thumbnails: most stores can be read back at once.
    EXPECT_GT(seenBack, stores / 2) << seenBack << " of " << stores;
}

TEST_F(PicDBTest, TwoProgramsShareOneCache)
{
    std::vector<std::unique_ptr<QProcess>> programs;
    // Two copies of this test binary run at once, each limited by the filter to the worker test.
    // Only the program number differs between them.
    for (int number : {0, 1}) {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FILEFRAMES_PICDB_WORKER"), Base());
        env.insert(QStringLiteral("FILEFRAMES_PICDB_PROGRAM"), QString::number(number));
        program->setProcessEnvironment(env);
        // Merged channels let a failing worker's output be printed together with its exit code.
        program->setProcessChannelMode(QProcess::MergedChannels);
        program->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=PicDBTwoPrograms.Worker")});
        programs.push_back(std::move(program));
    }
    for (auto& program : programs) {
        ASSERT_TRUE(program->waitForFinished(120000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0) << program->readAll().toStdString();
    }

    // Every record left behind holds its own key's picture, no blocks overlap, and what each
    // program stored and kept is there.
    TPicDBObj db(Base(), 128, true);
    // The cache both workers leave behind must load without any damage report.
    ASSERT_NO_THROW(db.LoadIndex());
    for (int program : {0, 1}) {
        for (int n = 0; n < OwnKeyCount; ++n)
            EXPECT_TRUE(HasKeyColour(db.LoadPicture(OwnKey(program, n), false),
                                     OwnKeyNumber(program, n)))
                << OwnKey(program, n).toStdString();
    }
    int records = 0;
    for (int k = 0; k < SharedKeyCount; ++k) {
        TPicInfo* info = nullptr;
        if (!db.FindPicture(SharedKey(k), &info))
            continue;
        ++records;
        EXPECT_TRUE(HasKeyColour(db.LoadPicture(SharedKey(k), false), k)) << k;
    }
    // At least one shared key must remain, so the colour check of the loop above actually ran.
    EXPECT_GT(records, 0);
}

// ---- JPEG glue --------------------------------------------------------------------------

namespace {

// The left half plus one column is red (200, 30, 30), and the rest is white. At width 64, columns
// 0 to 32 are red.
QImage TestPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, width / 2 + 1, height, QColor(200, 30, 30));
    return image;
}

TFR_FileInfo Stamp()
{
    TFR_FileInfo item;
    item.DateText = QStringLiteral("24.12.2007");
    item.TimeText = QStringLiteral("13:45:10");
    return item;
}

} // namespace

TEST_F(PicDBTest, StoredThumbnailComesBackAsBitmapAndLaterRunsAddNothing)
{
    const struct
    {
        int width;
        int height;
        bool comesBack;
    } cases[] = {
        {64, 48, true}, {2, 12, true}, {1, 40, true}, {40, 11, true}, {1, 1, true},
        {0, 0, false},  // a picture that did not load
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        QFile::remove(IndexPath());
        QFile::remove(DataPath());
        TPicDBObj db(Base(), 128, true);
        const QString name = QStringLiteral("/p/pic.jpg");
        // A 0×0 case passes a null image. It still gets a record with a block at 4, though nothing
        // decodes from it.
        db.StorePicture(name, Stamp(), c.width ? TestPicture(c.width, c.height) : QImage());
        TPicInfo* info = nullptr;
        ASSERT_TRUE(db.FindPicture(name, &info));
        EXPECT_EQ(info->Description, QStringLiteral("24.12.2007 13:45:10"));
        EXPECT_EQ(info->Offset, 4);
        const QImage back = db.LoadPicture(name, true);
        // Passing true as the second argument closes the data file after the load.
        EXPECT_FALSE(db.DataOpen());
        EXPECT_EQ(back.isNull(), !c.comesBack);
        if (c.comesBack) {
            EXPECT_EQ(back.size(), QSize(c.width, c.height));
            // Colour is checked only on pictures wider than 20. There, pixel (2, 2) lies in the
            // red part and pixel (width - 3, 2) in the white part.
            if (c.width > 20) {
                EXPECT_GT(qRed(back.pixel(2, 2)), 150);
                EXPECT_GT(qBlue(back.pixel(c.width - 3, 2)), 200);
            }
        }

        // Later runs make again what the cache does not give back, and store it; the data
        // file must not grow for it.
        const qint64 size = QFileInfo(DataPath()).size();
        for (int run = 0; run < 3; ++run) {
            // Each run stores again what did not load. For the null picture that happens every
            // time, and the file must not grow.
            if (db.LoadPicture(name, false).isNull())
                db.StorePicture(name, Stamp(), c.width ? TestPicture(c.width, c.height) : QImage());
        }
        db.CloseData();
        EXPECT_EQ(QFileInfo(DataPath()).size(), size);
    }
}

TEST_F(PicDBTest, UndecodableBlockGivesNoBitmap)
{
    TPicDBObj db(Base(), 128, true);
    Attach(db);
    db.StoreBytes(QStringLiteral("/p/a.jpg"), QStringLiteral("d"), Payload(64));
    // 64 repeated bytes are no picture: the result is null and nothing is thrown.
    EXPECT_TRUE(db.LoadPicture(QStringLiteral("/p/a.jpg"), false).isNull());
    EXPECT_TRUE(TPicDBObj::DecodeThumbnail(QByteArray()).isNull());
    EXPECT_TRUE(TPicDBObj::DecodeThumbnail(QByteArray("\xff\xd8\xff garbage")).isNull());
}

namespace {

// A thumbnail with detail everywhere, so that its scan data is long enough to damage.
QImage DetailedPicture(int width, int height)
{
    // The colour of every pixel depends on x and y, so compression cannot shorten the scan data to
    // almost nothing.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) ^ (y * 13), (x * y) & 255, (x + 3 * y) & 255));
    return image;
}

// `jpeg` with a few bytes in the middle of its scan data inverted, as a bad sector or a
// stray write leaves them: the decoder warns and still gives a whole, partly garbled picture.
QByteArray Flipped(const QByteArray& jpeg)
{
    QByteArray bytes = jpeg;
    const qsizetype scan = bytes.indexOf("\xFF\xDA");
    // Halfway between the first scan marker and the end. If the marker is at 600 in 4600 bytes,
    // bytes 2600 to 2603 are inverted.
    const qsizetype middle = scan + (bytes.size() - scan) / 2;
    for (qsizetype i = middle; i < middle + 4; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    return bytes;
}

// What `work` gives on a thread of its own, where no earlier decode can have left anything.
template <typename Work>
auto OnFreshThread(Work work)
{
    // The thread is joined before `result` is read, so its capture by reference outlives the
    // thread.
    decltype(work()) result{};
    std::thread([&] { result = work(); }).join();
    return result;
}

} // namespace

TEST_F(PicDBTest, ABlockThatDecodesOnlyWithAWarningIsDamageNotAThumbnail)
{
    const QByteArray sound = Jpeg::Encode(DetailedPicture(128, 96));
    const QByteArray flipped = Flipped(sound);
    ASSERT_FALSE(Jpeg::Decode(flipped).isNull()) << "the decoder gives a picture ...";
    ASSERT_TRUE(Jpeg::LastError().contains(QStringLiteral("warning")))
        << "... with a warning: " << Jpeg::LastError().toStdString();

    bool damaged = false;
    // A decode that gives a picture but warns counts as damage: the result is null and `damaged`
    // is set. Bytes that do not decode at all only give null.
    EXPECT_TRUE(TPicDBObj::DecodeThumbnail(flipped, &damaged).isNull());
    EXPECT_TRUE(damaged);
    EXPECT_EQ(TPicDBObj::DecodeThumbnail(sound, &damaged).size(), QSize(128, 96));
    EXPECT_FALSE(damaged);
    EXPECT_TRUE(TPicDBObj::DecodeThumbnail(Payload(64), &damaged).isNull());
    EXPECT_FALSE(damaged) << "bytes that do not decode at all are simply no thumbnail";

    const QString key = QStringLiteral("/p/a.jpg");
    const QString other = QStringLiteral("/p/b.jpg");
    TPicDBObj db(Base(), 128, true);
    LoadLines(db, {Record(key, QStringLiteral("d"), 4),
                   Record(other, QStringLiteral("d"), 8 + qint32(flipped.size()))});
    const QByteArray file = LengthWord(qint32(flipped.size())) + flipped
                            + LengthWord(qint32(sound.size())) + sound;
    QBuffer* data = Attach(db, file);
    try {
        db.LoadPicture(key, false);
        ADD_FAILURE() << "no EReadError";
    } catch (const EReadError& e) {
        EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(DataPath()))) << e.what();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("beschädigt"))) << e.what();
    }
    // The record is dropped, so the picture is made anew; its block is not offered for
    // reuse, and nothing is written.
    EXPECT_EQ(db.IndexOf(key), -1);
    EXPECT_EQ(Keys(db), QStringList({other}));
    EXPECT_TRUE(db.Dirty);
    EXPECT_EQ(data->data(), file);
    QImage again;
    EXPECT_NO_THROW(again = db.LoadPicture(key, false));
    EXPECT_TRUE(again.isNull());
    EXPECT_EQ(db.LoadPicture(other, false).size(), QSize(128, 96));
}

TEST_F(PicDBTest, AStoredThumbnailReadsTheSameAfterAnyHostileFile)
{
    // SharedTestData is empty when no shared folder is set up. Otherwise it ends in a separator,
    // since file names are appended to it directly.
    const QString shared = SharedTestData();
    if (shared.isEmpty())
        GTEST_SKIP() << "no shared test data";
    const QString key = QStringLiteral("/p/photo.jpg");
    const QByteArray thumbnail = Jpeg::Encode(DetailedPicture(128, 85));
    TPicDBObj db(Base(), 128, true);
    Attach(db);
    db.StoreBytes(key, QStringLiteral("d"), thumbnail);
    // Both reference results are decoded on a thread that has run no decode before.
    const QImage alone = OnFreshThread([&] { return db.LoadPicture(key, false); });
    ASSERT_EQ(alone.size(), QSize(128, 85));

    const char* const hostiles[] = {
        "jpeg/jpeg-decoder/crashtest/null_height.jpg",        // a frame without height
        "jpeg/jpeg-decoder/crashtest/imagetestsuite/72d091e08c93c9e590360130fa35221b.jpg",
        "jpeg/jpeg-decoder/crashtest/missing-sos.jpg",
        "jpeg/jpeg-decoder/reftest/mjpeg.jpg",                // no Huffman tables of its own
        "jpeg/libjpeg-turbo-bugs/github_701__poc.jpg",        // a warning, then a fatal error
        "jpeg/gdk-pixbuf/premature-end.jpg",
    };
    for (const char* hostile : hostiles) {
        SCOPED_TRACE(hostile);
        const QString file = shared + QString::fromLatin1(hostile);
        ASSERT_TRUE(QFile::exists(file));
        const QImage hostileAlone = OnFreshThread([&] { return Jpeg::DecodeFile(file, 256); });
        // The file, then the stored thumbnail; the stored thumbnail, then the file.
        Jpeg::DecodeFile(file, 256);
        EXPECT_TRUE(db.LoadPicture(key, false) == alone);
        // The reverse order also holds: after the thumbnail, the hostile file decodes exactly as
        // it did alone.
        EXPECT_TRUE(Jpeg::DecodeFile(file, 256) == hostileAlone);
        // The same bytes as a block of the cache, read before the thumbnail.
        const QString hostileKey = QStringLiteral("/p/hostile.jpg");
        const QByteArray bytes = ReadFile(file);
        // The hostile bytes are stored as a cache block, and loading them may drop the block as
        // damaged. Either way the thumbnail reads the same afterwards.
        db.StoreBytes(hostileKey, QStringLiteral("d"), bytes);
        try {
            db.LoadPicture(hostileKey, false);
        } catch (const EReadError&) {
            // a block that decodes only with a warning is dropped as damaged
        }
        EXPECT_TRUE(db.LoadPicture(key, false) == alone);
    }
}

namespace {

// The further picture types set for one test; the program's own come back after it.
class TExtraMasks
{
public:
    // Sets the global further picture types for the life of the object and restores them in the
    // destructor. Copying is deleted so that restore runs exactly once.
    explicit TExtraMasks(const QString& masks) : FSaved(ExtraPictureMasks)
    {
        ExtraPictureMasks = masks;
    }
    ~TExtraMasks() { ExtraPictureMasks = FSaved; }
    TExtraMasks(const TExtraMasks&) = delete;
    TExtraMasks& operator=(const TExtraMasks&) = delete;

private:
    QString FSaved;
};

} // namespace

TEST(PicDBPictureFiles, PictureTypesByExtension)
{
    // Without further types, exactly the fixed list's rule.
    const TExtraMasks none{QString()};
    const struct
    {
        const char* name;
        bool picture;
    } cases[] = {
        {"/p/sea.jpg", true}, {"/p/SEA.JPG", true}, {"/p/a.jpeg", true}, {"/p/a.bmp", true},
        {"/p/a.ico", true},   {"/p/a.wmf", true},   {"/p/a.jpe", true},  {"/p/a.jp", true},
        {"/p/a.bm", true},    {"/p/a.ic", true},    {"/p/a.png", false}, {"/p/a.gif", false},
        {"/p/noext", false},  {"/p/a.", false},     {"/p.jpg/file", false},
        {"/p/a.jpg.txt", false}, {"/p/a.txt.jpg", true},
        {"/p/a.heic", false}, {"/p/A.HEIF", false}, {"/p/a.avif", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPictureFile(QString::fromUtf8(c.name)), c.picture) << c.name;
}

TEST(PicDBPictureFiles, FurtherPictureTypesAddWholeExtensions)
{
    const struct
    {
        const char* masks;  // nullptr: the program's own
        const char* name;
        bool picture;
    } cases[] = {
        {nullptr, "/p/a.png", true},   {nullptr, "/p/A.PNG", true},  {nullptr, "/p/a.gif", true},
        {nullptr, "/p/a.webp", true},  {nullptr, "/p/a.tif", true},  {nullptr, "/p/a.tiff", true},
        {nullptr, "/p/a.heic", true},  {nullptr, "/p/A.HEIF", true}, {nullptr, "/p/a.avif", true},
        {nullptr, "/p/a.jpg", true},   {nullptr, "/p/a.jp", true},   {nullptr, "/p/a.pn", false},
        {nullptr, "/p/a.ti", false},   {nullptr, "/p/a.webpx", false},
        {nullptr, "/p/a.png.txt", false}, {nullptr, "/p/a.", false}, {nullptr, "/p/png", false},
        // A host's own list: its entries as written, case aside, with spaces around them.
        {"*.PNG; *.xcf ", "/p/a.png", true}, {"*.PNG; *.xcf ", "/p/a.xcf", true},
        {"*.PNG; *.xcf ", "/p/a.gif", false}, {"*.PNG; *.xcf ", "/p/a.bmp", true},
        {"*.png", "/p/a.pn", false},  {";;", "/p/a.png", false}, {"*", "/p/a.png", false},
    };
    for (const auto& c : cases) {
        // A null `masks` entry passes the current global value back in, so the program's own list
        // is tested unchanged and restored afterwards.
        const TExtraMasks masks{c.masks ? QString::fromUtf8(c.masks) : ExtraPictureMasks};
        EXPECT_EQ(IsPictureFile(QString::fromUtf8(c.name)), c.picture)
            << (c.masks ? c.masks : "(own)") << " " << c.name;
    }
}

TEST(PicDBPictureFiles, FreeFileItemsReleasesTheRows)
{
    TListBox box;
    auto item = std::make_unique<TFR_FileInfo>();
    item->Thumbnail = QImage(4, 4, QImage::Format_RGB32);
    box.Items()->Add(QStringLiteral("a.jpg"), std::move(item));
    box.Items()->Add(QStringLiteral("b.jpg"), std::make_unique<TFR_FileInfo>());
    // Both rows go, with and without a thumbnail, and a null box is accepted.
    FreeFileItems(&box);
    EXPECT_EQ(box.Count(), 0);
    FreeFileItems(nullptr);
}

// ---- pictures gone, blocks nobody refers to, compaction --------------------------------

TEST_F(PicDBTest, PicturesGoneFromTheListedFolderAreDroppedAndTheRestStay)
{
    TestDir pictures;
    TestDir elsewhere;
    const QString folder = pictures.Path();
    const QString listed = pictures.AddFile(QStringLiteral("listed.jpg"), 10);
    const QString filtered = pictures.AddFile(QStringLiteral("filtered.png"), 10);
    const QString gone = folder + QStringLiteral("gone.jpg");
    const QString goneSmall = folder + QStringLiteral("small.jpg");
    const QString goneBlockless = folder + QStringLiteral("blockless.jpg");
    const QString sameNameOtherCase = folder + QStringLiteral("LISTED.jpg");
    const QString inSubFolder = folder + QStringLiteral("sub/gone.jpg");
    const QString inOtherFolder = elsewhere.Path() + QStringLiteral("gone.jpg");

    // The folder as the rows name it, with or without its closing slash.
    for (const QString& shown : {folder, folder.chopped(1)}) {
        QFile::remove(IndexPath());
        QFile::remove(DataPath());
        {
            TPicDBObj setup(Base(), 128, true);
            setup.StoreBytes(listed, QStringLiteral("d"), Payload(400, 'l'));
            setup.StoreBytes(filtered, QStringLiteral("d"), Payload(400, 'f'));
            setup.StoreBytes(gone, QStringLiteral("d"), Payload(500, 'g'));
            setup.StoreBytes(goneSmall, QStringLiteral("d"), Payload(200, 's'));
            setup.StoreBytes(sameNameOtherCase, QStringLiteral("d"), Payload(400, 'c'));
            setup.StoreBytes(inSubFolder, QStringLiteral("d"), Payload(400, 'u'));
            setup.StoreBytes(inOtherFolder, QStringLiteral("d"), Payload(400, 'o'));
            ASSERT_TRUE(setup.SaveIndex());
        }
        QFile index(IndexPath());
        ASSERT_TRUE(index.open(QIODevice::Append));
        // Appended by hand, since the stores above give every record a block. This adds a record
        // with offset -1.
        index.write((Record(goneBlockless, QStringLiteral("d"), -1) + QStringLiteral("\r\n")).toUtf8());
        index.close();

        TPicDBObj db(Base(), 128, true);
        db.LoadIndex();
        // Read before the drop, because the record is gone afterwards and its offset is needed for
        // the expected free line.
        const qint32 goneOffset = InfoOf(db, gone)->Offset;
        // "filtered.png" is not in the list yet exists, so it stays. LISTED.jpg, whose name
        // matches a listed one apart from case, does not exist and goes. Records in a subfolder or
        // another folder are left alone.
        db.DropVanishedPictures(shown, {QStringLiteral("listed.jpg")});
        for (const QString& key : {listed, filtered, inSubFolder, inOtherFolder})
            EXPECT_NE(InfoOf(db, key), nullptr) << key.toStdString();
        for (const QString& key : {gone, goneSmall, goneBlockless, sameNameOtherCase})
            EXPECT_EQ(InfoOf(db, key), nullptr) << key.toStdString();
        EXPECT_GE(db.IndexOf(QStringLiteral("@@Free,%1,500").arg(goneOffset)), 0);
        // The two blocks over 300 bytes become free lines: gone.jpg's 500 and LISTED.jpg's 400.
        // small.jpg's 200 bytes do not, and the blockless record frees nothing.
        EXPECT_EQ(std::count_if(db.Entries.begin(), db.Entries.end(),
                                [](const TPicEntry& e) { return !e.Info; }),
                  2)
            << "the small block is not worth a line";
        EXPECT_EQ(db.ReadPictureBytes(filtered, false), Payload(400, 'f'));
        ASSERT_TRUE(db.SaveIndex());
        TPicDBObj again(Base(), 128, true);
        EXPECT_NO_THROW(again.LoadIndex());
        EXPECT_EQ(Keys(again), Keys(db));
    }
}

TEST_F(PicDBTest, AFolderThatCannotBeLookedAtKeepsItsPictures)
{
    TestDir pictures;
    const QString locked = pictures.AddDir(QStringLiteral("locked"));
    const QString key = locked + QStringLiteral("/a.jpg");
    {
        TPicDBObj setup(Base(), 128, true);
        setup.StoreBytes(key, QStringLiteral("d"), Payload(400));
        ASSERT_TRUE(setup.SaveIndex());
    }
    QFile::setPermissions(locked, QFileDevice::Permissions());
    {
        // TUnprivileged runs the block as a user the permissions apply to, with access to the two
        // folders given. If it cannot take effect, the test is skipped.
        TUnprivileged user({FDir.Path(), pictures.Path()});
        if (!user.Effective()) {
            QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner);
            GTEST_SKIP() << "permissions do not apply";
        }
        QFile::setPermissions(locked, QFileDevice::Permissions());
        TPicDBObj db(Base(), 128, true);
        db.LoadIndex();
        // A folder that cannot be read gives no evidence that its files are gone, so the record
        // stays.
        db.DropVanishedPictures(locked, {});
        EXPECT_NE(InfoOf(db, key), nullptr);
    }
    // Owner rights are given back, so the test folder can be listed and removed afterwards.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
}

namespace {

// Blocks laid out by hand: each key's payload has a fill of its own, so a record that points
// at another key's bytes shows.
struct TLaidOut
{
    QString Key;
    int Length;
    char Fill;
    // Listed blocks get an index line. Unlisted ones lie in the data file with no record pointing
    // at them.
    bool Listed;  // false: a block nobody refers to, as a killed program leaves it
};

// Writes the data file of `blocks` in order and an index listing the listed ones; the offsets
// of all blocks by key.
std::map<QString, qint32> LayOut(const QString& index, const QString& data,
                                 const std::vector<TLaidOut>& blocks)
{
    QByteArray bytes;
    QByteArray lines;
    std::map<QString, qint32> offsets;
    for (const TLaidOut& b : blocks) {
        bytes += LengthWord(b.Length) + Payload(b.Length, b.Fill);
        // The payload starts where the block ends minus its length. A first block of 3000 gives
        // 3004 - 3000 = 4, and a following one of 1000 gives 4008 - 1000 = 3008.
        offsets[b.Key] = qint32(bytes.size() - b.Length);
        if (b.Listed)
            lines += (Record(b.Key, QStringLiteral("d"), offsets[b.Key]) + QStringLiteral("\r\n"))
                         .toUtf8();
    }
    // Neither write result is checked, so a failed write shows only in the later checks.
    WriteFile(data, bytes);
    WriteFile(index, lines);
    return offsets;
}

} // namespace

TEST_F(PicDBTest, BlocksNobodyRefersToAreReclaimedByTheOnlyUser)
{
    const std::vector<TLaidOut> blocks = {
        {QStringLiteral("/p/a.jpg"), 3000, 'a', true},
        {QStringLiteral("/p/lost1.jpg"), 1000, '1', false},
        {QStringLiteral("/p/b.jpg"), 3000, 'b', true},
        {QStringLiteral("/p/lost2.jpg"), 200, '2', false},  // too small for a line
        {QStringLiteral("/p/c.jpg"), 3000, 'c', true},
        {QStringLiteral("/p/lost3.jpg"), 1500, '3', false},  // at the end: cut off
    };
    const auto offsets = LayOut(IndexPath(), DataPath(), blocks);
    // The layout gives c its payload at 7220, so the referenced data ends at 10220. lost3 adds 4 +
    // 1500, making the file 11724 = end + 1504.
    const qint64 end = offsets.at(QStringLiteral("/p/c.jpg")) + 3000;

    {
        // Another cache object has the cache open: it may own those blocks.
        TPicDBObj other(Base(), 128, true);
        other.LoadIndex();
        TPicDBObj db(Base(), 128, true);
        db.LoadIndex();
        // With a second object holding the cache loaded, the unreferenced blocks may be that
        // object's, so nothing is touched and the file keeps its size.
        EXPECT_EQ(db.TidyDataFile(), TPicDBObj::TTidyResult::Busy);
        EXPECT_EQ(QFileInfo(DataPath()).size(), end + 1504);
    }

    TPicDBObj db(Base(), 128, true);
    ASSERT_NO_THROW(db.LoadIndex());
    // lost3 at the end is cut off, lost1 (1000 bytes) is listed as free, and lost2 (200 bytes) is
    // too small for a line.
    EXPECT_EQ(db.TidyDataFile(), TPicDBObj::TTidyResult::Reclaimed);
    EXPECT_EQ(QFileInfo(DataPath()).size(), end);
    const QString freeLine =
        QStringLiteral("@@Free,%1,1000").arg(offsets.at(QStringLiteral("/p/lost1.jpg")));
    EXPECT_EQ(Keys(db), QStringList({freeLine, QStringLiteral("/p/a.jpg"),
                                     QStringLiteral("/p/b.jpg"), QStringLiteral("/p/c.jpg")}));
    // The free line is in the index file at once, without a separate save.
    EXPECT_TRUE(ReadFile(IndexPath()).startsWith(freeLine.toUtf8() + "\r\n")) << "written down";
    EXPECT_EQ(db.TidyDataFile(), TPicDBObj::TTidyResult::Clean) << "nothing new";

    // The reclaimed block is handed out, and a fresh look finds everything in its place.
    db.StoreBytes(QStringLiteral("/p/new.jpg"), QStringLiteral("d"), Payload(900, 'n'));
    // 900 bytes fit lost1's 1000-byte block, which is first in entry order, so the new picture
    // goes to 3008.
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/new.jpg"))->Offset,
              offsets.at(QStringLiteral("/p/lost1.jpg")));
    ASSERT_TRUE(db.SaveIndex());
    db.CloseData();
    TPicDBObj fresh(Base(), 128, true);
    EXPECT_NO_THROW(fresh.LoadIndex());
    for (char fill : {'a', 'b', 'c'})
        EXPECT_EQ(fresh.ReadPictureBytes(QStringLiteral("/p/%1.jpg").arg(QChar(fill)), false),
                  Payload(3000, fill));
    EXPECT_EQ(fresh.ReadPictureBytes(QStringLiteral("/p/new.jpg"), false), Payload(900, 'n'));
}

TEST_F(PicDBTest, CompactionKeepsOnlyLiveBlocksAndRunsWhenMostIsUnused)
{
    // Live: a, b (and a blockless record); dead: the removed ones, the unreferenced one.
    const auto setUp = [&](int deadLength) {
        // One unlisted block of the given length comes first, then a and b, plus a record with no
        // block. The live data is 1608 bytes.
        QFile::remove(IndexPath());
        QFile::remove(DataPath());
        LayOut(IndexPath(), DataPath(),
               {{QStringLiteral("/p/old.jpg"), deadLength, 'x', false},
                {QStringLiteral("/p/a.jpg"), 1000, 'a', true},
                {QStringLiteral("/p/b.jpg"), 600, 'b', true}});
        QFile index(IndexPath());
        // The open result is not checked; a failed append would show in the key list below.
        index.open(QIODevice::Append);
        index.write((Record(QStringLiteral("/p/none.jpg"), QStringLiteral("d"), -1)
                     + QStringLiteral("\r\n"))
                        .toUtf8());
    };
    const qint64 live = 4 + 1000 + 4 + 600;
    const struct
    {
        int deadLength;
        TPicDBObj::TTidyResult result;
    } cases[] = {
        {int(live) - 4, TPicDBObj::TTidyResult::Reclaimed},  // exactly half unused
        {int(live) - 3, TPicDBObj::TTidyResult::Compacted},  // more than half
    };
    for (const auto& c : cases) {
        setUp(c.deadLength);
        TPicDBObj db(Base(), 128, true);
        ASSERT_NO_THROW(db.LoadIndex());
        EXPECT_EQ(db.TidyDataFile(), c.result) << c.deadLength;
    }

    // After the compaction: only the live blocks, the blockless record, nothing left over.
    TPicDBObj db(Base(), 128, true);
    EXPECT_NO_THROW(db.LoadIndex());
    // After compaction the data file holds only the live blocks, 1608 bytes. a is at 4, and the
    // blockless record keeps -1.
    EXPECT_EQ(QFileInfo(DataPath()).size(), live);
    EXPECT_EQ(Keys(db), QStringList({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg"),
                                     QStringLiteral("/p/none.jpg")}));
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/a.jpg"))->Offset, 4);
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/none.jpg"))->Offset, -1);
    EXPECT_EQ(db.ReadPictureBytes(QStringLiteral("/p/a.jpg"), false), Payload(1000, 'a'));
    EXPECT_EQ(db.ReadPictureBytes(QStringLiteral("/p/b.jpg"), false), Payload(600, 'b'));
    // Hidden files are listed too, so no temporary file from the compaction can hide. Besides data
    // and index, only the .users file remains.
    QStringList files = QDir(FDir.Path()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    EXPECT_EQ(files, QStringList({QStringLiteral("PictureCache.data"),
                                  QStringLiteral("PictureCache.index"),
                                  QStringLiteral("PictureCache.users")}));

    // The object that compacted goes on storing into the new files.
    db.StoreBytes(QStringLiteral("/p/c.jpg"), QStringLiteral("d"), Payload(700, 'c'));
    // The compacting object appends after the new 1608-byte file, at 1612.
    EXPECT_EQ(InfoOf(db, QStringLiteral("/p/c.jpg"))->Offset, live + 4);
    ASSERT_TRUE(db.SaveIndex());
    db.CloseData();
    TPicDBObj fresh(Base(), 128, true);
    EXPECT_NO_THROW(fresh.LoadIndex());
    EXPECT_EQ(fresh.ReadPictureBytes(QStringLiteral("/p/c.jpg"), false), Payload(700, 'c'));
}

namespace {

// A cache of colour-keyed thumbnails in which most of the data file is unused: pictures
// stored, rewritten, moved and removed, and blocks nobody refers to. The keys that stay.
std::vector<int> MakeWastefulCache(const QString& base)
{
    std::vector<int> kept;
    TPicDBObj db(base, 128, true);
    TFR_FileInfo item;
    item.DateText = QStringLiteral("01.01.2020");
    item.TimeText = QStringLiteral("00:00:00");
    // Sides 40 to 86, so each key's block has its own size.
    for (int k = 0; k < 24; ++k)
        db.StorePicture(SharedKey(k), item, Solid(40 + 2 * k, KeyColour(k)));
    for (int k = 0; k < 24; k += 4) {
        // Every fourth key (0, 4, …, 20) is stored again at side 120, which does not fit its old
        // block. The other 18 keys are removed.
        db.StorePicture(SharedKey(k), item, Solid(120, KeyColour(k)));  // too big: moves
        kept.push_back(k);
    }
    for (int k = 0; k < 24; ++k) {
        if (k % 4 != 0)
            db.RemovePicture(SharedKey(k), false);
    }
    db.SaveIndex();
    // Stored but never written down, as by a program killed before its save.
    TPicDBObj killed(base, 128, true);
    // Key 30's block is written to the data file, but this object never saves, so no line refers
    // to it.
    killed.StorePicture(SharedKey(30), item, Solid(128, KeyColour(30)));
    return kept;
}

// Every kept key reads back as its own picture and nothing else is damaged or left over.
void ExpectWholeCache(const QString& base, const std::vector<int>& kept, const char* when)
{
    TPicDBObj db(base, 128, true);
    // The load must raise nothing: every remaining line must lie inside the data file, and no two
    // lines may overlap.
    EXPECT_NO_THROW(db.LoadIndex()) << when << ": no record outside the file or overlapping";
    for (int k : kept)
        EXPECT_TRUE(HasKeyColour(db.LoadPicture(SharedKey(k), false), k)) << when << ": " << k;
    for (const char* part : {".renaming", ".data.new", ".index.new"})
        EXPECT_FALSE(QFile::exists(base + QLatin1String(part))) << when << ": " << part;
}

} // namespace

// The child side of the compaction tests: compacts the cache, ending itself at the step
// named, or holds the cache open until its input closes.
TEST(PicDBCompactionChild, Run)
{
    const QString base = qEnvironmentVariable("FILEFRAMES_COMPACT_BASE");
    if (base.isEmpty())
        GTEST_SKIP() << "started by the compaction tests";
    // Static because the hook below is a lambda without captures, and it can still read a static
    // variable.
    static int endAt = 0;
    endAt = qEnvironmentVariableIntValue("FILEFRAMES_COMPACT_STEP");
    TPicDBObj db(base, 128, true);
    db.LoadIndex();
    // In hold mode the child keeps the loaded cache open until it reads a line or end of input. It
    // announces that on standard output, flushed so the parent sees it.
    if (qEnvironmentVariableIsSet("FILEFRAMES_COMPACT_HOLD")) {
        std::printf("holding\n");
        std::fflush(stdout);
        char line[16];
        (void)std::fgets(line, sizeof line, stdin);
        return;
    }
    TPicDBObj::CompactionStepHook = [](int step) {
        // _exit ends the process at once, with no destructors and no flushing, as a kill would.
        // Code 70 tells the parent the step was reached.
        if (step == endAt)
            ::_exit(70);
    };
    EXPECT_TRUE(db.Compact());
}

namespace {

std::unique_ptr<QProcess> StartCompactionChild(const QString& base, int step, bool hold)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FILEFRAMES_COMPACT_BASE"), base);
    env.insert(QStringLiteral("FILEFRAMES_COMPACT_STEP"), QString::number(step));
    if (hold)
        env.insert(QStringLiteral("FILEFRAMES_COMPACT_HOLD"), QStringLiteral("1"));
    child->setProcessEnvironment(env);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=PicDBCompactionChild.Run")});
    return child;
}

} // namespace

TEST_F(PicDBTest, ACompactionEndedAtAnyStepLeavesAnIndexThatMatchesItsDataFile)
{
    const std::vector<int> kept = MakeWastefulCache(Base());
    const QByteArray index = ReadFile(IndexPath());
    const QByteArray data = ReadFile(DataPath());
    int endedAt = 0;
    // Both files are restored before each run, so every step starts from the same cache. A step
    // past the last one lets the child exit with 0.
    for (int step = 1; step < 30; ++step) {
        WriteFile(IndexPath(), index);
        WriteFile(DataPath(), data);
        auto child = StartCompactionChild(Base(), step, false);
        ASSERT_TRUE(child->waitForFinished(60000));
        ASSERT_EQ(child->exitStatus(), QProcess::NormalExit);
        if (child->exitCode() == 0)
            break;  // past the last step: the compaction was completed
        ASSERT_EQ(child->exitCode(), 70) << child->readAllStandardOutput().toStdString();
        endedAt = step;
        const std::string when = "ended at step " + std::to_string(step);
        // Whatever state the killed compaction left, it must load, show every kept picture, and
        // leave no .renaming or .new file.
        ExpectWholeCache(Base(), kept, when.c_str());
        // The files are usable as they were left: a compaction now completes.
        TPicDBObj db(Base(), 128, true);
        db.LoadIndex();
        // A compaction run on the left-over files completes and shrinks the data file below half
        // its size.
        EXPECT_TRUE(db.Compact()) << when;
        EXPECT_LT(QFileInfo(DataPath()).size(), data.size() / 2) << when;
    }
    // Runs 1 to 10 were ended by the hook, and run 11 completed.
    EXPECT_EQ(endedAt, 10) << "every step was reached";
    ExpectWholeCache(Base(), kept, "completed");
    EXPECT_LT(QFileInfo(DataPath()).size(), data.size() / 2);
}

TEST_F(PicDBTest, AnotherProgramWithTheCacheOpenPreventsCompaction)
{
    const std::vector<int> kept = MakeWastefulCache(Base());
    const QByteArray data = ReadFile(DataPath());
    {
        auto child = StartCompactionChild(Base(), 0, true);
        ASSERT_TRUE(child->waitForStarted(10000));
        // Reading consumes the child's output, so the loop waits until "holding" appears or the
        // child has ended.
        while (!child->readAllStandardOutput().contains("holding")
               && child->state() == QProcess::Running)
            child->waitForReadyRead(100);
        TPicDBObj db(Base(), 128, true);
        db.LoadIndex();
        EXPECT_FALSE(db.Compact());
        EXPECT_EQ(db.TidyDataFile(), TPicDBObj::TTidyResult::Busy);
        EXPECT_EQ(ReadFile(DataPath()), data);
        // Closing its input lets the child's read return, so it ends with 0 and the cache has a
        // single user again.
        child->closeWriteChannel();
        ASSERT_TRUE(child->waitForFinished(10000));
        EXPECT_EQ(child->exitCode(), 0);
        // Alone now.
        EXPECT_EQ(db.TidyDataFile(), TPicDBObj::TTidyResult::Compacted);
    }
    ExpectWholeCache(Base(), kept, "after");
    EXPECT_LT(QFileInfo(DataPath()).size(), data.size() / 2);
}

TEST_F(PicDBTest, AnInterruptedCompactionIsCompletedOrUndoneByWhoeverComesNext)
{
    const std::vector<int> kept = MakeWastefulCache(Base());
    const QByteArray oldIndex = ReadFile(IndexPath());
    const QByteArray oldData = ReadFile(DataPath());
    {
        TPicDBObj db(Base(), 128, true);
        db.LoadIndex();
        ASSERT_TRUE(db.Compact());
    }
    const QByteArray newIndex = ReadFile(IndexPath());
    const QByteArray newData = ReadFile(DataPath());
    ASSERT_NE(newData, oldData);
    const QString marker = Base() + QStringLiteral(".renaming");
    const QString dataNew = Base() + QStringLiteral(".data.new");
    const QString indexNew = Base() + QStringLiteral(".index.new");
    // The marker text is "renaming", the new data file size, the new index size, and CR LF. The
    // cases below differ from it in exactly one way.
    const QByteArray goodMarker = "renaming " + QByteArray::number(newData.size()) + ' '
                                  + QByteArray::number(newIndex.size()) + "\r\n";

    // Old: the files from before the compaction. New: the compacted ones. Empty: no record is
    // kept, because neither index fits the data file in place.
    enum class TSeen { Old, New, Empty };
    // Renamed: the data file or the index is the new one already; a new file that is
    // given but not renamed lies beside it.
    const struct
    {
        const char* name;
        QByteArray marker;  // none when null
        bool dataRenamed;
        bool indexRenamed;
        QByteArray dataNewBytes;  // none when null
        QByteArray indexNewBytes;
        TSeen seen;
    } cases[] = {
        {"marker whole, nothing renamed", goodMarker, false, false, newData, newIndex, TSeen::New},
        {"marker whole, data renamed", goodMarker, true, false, {}, newIndex, TSeen::New},
        {"marker whole, both renamed", goodMarker, true, true, {}, {}, TSeen::New},
        {"marker half written", goodMarker.left(12), false, false, newData, newIndex, TSeen::Old},
        {"marker empty", QByteArray(""), false, false, newData, newIndex, TSeen::Old},
        {"marker of other sizes", "renaming 5 7\r\n", false, false, newData, newIndex,
         TSeen::Old},
        {"marker whole, new data file cut short", goodMarker, false, false,
         newData.left(newData.size() - 1), newIndex, TSeen::Old},
        {"marker whole, no new index", goodMarker, false, false, newData, {}, TSeen::Old},
        {"no marker: new files never finished", {}, false, false, newData, newIndex, TSeen::Old},
        {"no marker, half a new data file", {}, false, false, newData.left(100), {}, TSeen::Old},
        {"marker whole, new index cut short", goodMarker, true, false, {},
         newIndex.left(newIndex.size() / 2), TSeen::Empty},
        {"marker damaged, data renamed", "garbage", true, false, {}, newIndex, TSeen::Empty},
    };
    for (const auto& c : cases) {
        for (const QString& f : {marker, dataNew, indexNew})
            QFile::remove(f);
        WriteFile(IndexPath(), c.indexRenamed ? newIndex : oldIndex);
        WriteFile(DataPath(), c.dataRenamed ? newData : oldData);
        // A null byte array means no such file, while QByteArray("") is not null. So "marker
        // empty" does write a zero-byte marker.
        if (!c.dataNewBytes.isNull())
            WriteFile(dataNew, c.dataNewBytes);
        if (!c.indexNewBytes.isNull())
            WriteFile(indexNew, c.indexNewBytes);
        if (!c.marker.isNull())
            WriteFile(marker, c.marker);

        TPicDBObj db(Base(), 128, true);
        // The next object finishes or undoes the interrupted compaction inside its load. A whole
        // marker with matching new files completes it, anything less rolls it back.
        EXPECT_NO_THROW(db.LoadIndex()) << c.name;
        switch (c.seen) {
        case TSeen::Old:
            EXPECT_EQ(ReadFile(DataPath()), oldData) << c.name;
            EXPECT_EQ(ReadFile(IndexPath()), oldIndex) << c.name;
            break;
        case TSeen::New:
            EXPECT_EQ(ReadFile(DataPath()), newData) << c.name;
            EXPECT_EQ(ReadFile(IndexPath()), newIndex) << c.name;
            break;
        // The data file was already replaced but the index can't be matched to it. The load keeps
        // no record, so no line can point into the wrong bytes.
        case TSeen::Empty:
            EXPECT_TRUE(db.Entries.empty()) << c.name << ": no line into the wrong bytes";
            break;
        }
        for (int k : kept) {
            const QImage back = db.LoadPicture(SharedKey(k), false);
            if (c.seen == TSeen::Empty)
                EXPECT_TRUE(back.isNull()) << c.name << ": " << k;
            else
                EXPECT_TRUE(HasKeyColour(back, k)) << c.name << ": " << k;
        }
        // Whatever the outcome, the marker and both .new files are gone afterwards.
        for (const QString& f : {marker, dataNew, indexNew})
            EXPECT_FALSE(QFile::exists(f)) << c.name << ": " << f.toStdString();
    }
}
