// File names that are not valid UTF-8: decoding and encoding, and every way a listed name
// is used again (open, decode a picture, move, the file box, the picture cache).
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "frames/FRAMEFileBox.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/FileFinder.h"
#include "platform/Jpeg.h"
#include "platform/Paths.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// Names as the bytes a file system may hold, with what each decodes to.
struct NameCase
{
    const char* label;
    QByteArray bytes;
    QString decoded;
};

QString Units(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s += QChar(u);
    return s;
}

const std::vector<NameCase>& NameCases()
{
    static const std::vector<NameCase> cases = {
        {"ascii", "plain.jpg", QStringLiteral("plain.jpg")},
        {"umlauts", "Gr\xc3\xb6\xc3\x9f" "e.jpg", QString::fromUtf8("Größe.jpg")},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80.jpg", QString::fromUtf8("😀.jpg")},
        // U+10080: a real pair whose low half lies where escapes live.
        {"pair with low half in the escape range", "\xf0\x90\x82\x80",
         Units({0xD800, 0xDC80})},
        // Qt's decoder drops a leading byte order mark; a name keeps it.
        {"byte order mark", "\xef\xbb\xbf" "a", Units({0xFEFF, u'a'})},
        {"byte order mark inside", "a\xef\xbb\xbf", Units({u'a', 0xFEFF})},
        {"real U+FFFD", "bad\xef\xbf\xbd.jpg", Units({u'b', u'a', u'd', 0xFFFD, u'.', u'j', u'p', u'g'})},
        {"\\xff in the same place", "bad\xff.jpg", Units({u'b', u'a', u'd', 0xDCFF, u'.', u'j', u'p', u'g'})},
        {"\\xff\\xfe", "\xff\xfe.jpg", Units({0xDCFF, 0xDCFE, u'.', u'j', u'p', u'g'})},
        {"stray continuation", "a\x80" "b", Units({u'a', 0xDC80, u'b'})},
        {"latin-1", "caf\xe9.jpg", Units({u'c', u'a', u'f', 0xDCE9, u'.', u'j', u'p', u'g'})},
        {"overlong two bytes", "\xc0\xaf", Units({0xDCC0, 0xDCAF})},
        {"overlong three bytes", "\xe0\x80\xaf", Units({0xDCE0, 0xDC80, 0xDCAF})},
        {"truncated at the end", "x\xe2\x82", Units({u'x', 0xDCE2, 0xDC82})},
        {"truncated before ASCII", "\xe2\x82" "x", Units({0xDCE2, 0xDC82, u'x'})},
        // A surrogate written as UTF-8 looks like an escape's own encoding; it is not valid.
        {"encoded surrogate", "\xed\xb2\x80", Units({0xDCED, 0xDCB2, 0xDC80})},
        {"U+10080 as two encoded surrogates", "\xed\xa0\x80\xed\xb2\x80",
         Units({0xDCED, 0xDCA0, 0xDC80, 0xDCED, 0xDCB2, 0xDC80})},
        {"above U+10FFFF", "\xf4\x90\x80\x80", Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"bad byte after a good sequence", "\xc3\xa4\xff", Units({0xE4, 0xDCFF})},
        {"good sequence after a bad byte", "\xff\xc3\xa4", Units({0xDCFF, 0xE4})},
    };
    return cases;
}

// A temporary folder that also removes entries whose names are not UTF-8 (Qt's own removal
// cannot reach them by name).
class RawDir
{
public:
    RawDir() = default;
    explicit RawDir(const QString& pathTemplate) : FDir(pathTemplate) {}
    ~RawDir()
    {
        std::error_code ignored;
        if (FDir.isValid())
            std::filesystem::remove_all(QFile::encodeName(FDir.path()).toStdString(), ignored);
    }
    bool Valid() const { return FDir.isValid(); }
    // Ends with '/'.
    QString Path() const { return FDir.path() + QLatin1Char('/'); }
    QByteArray Bytes() const { return QFile::encodeName(Path()); }

private:
    QTemporaryDir FDir;
};

// Creates a file by its raw name with `content`; false when the file system refused it.
bool WriteRaw(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

QByteArray ReadRaw(const QByteArray& path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, qsizetype(n));
    ::close(fd);
    return data;
}

bool ExistsRaw(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// A picture whose size tells which file it came from.
QByteArray JpegOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    return Jpeg::Encode(image);
}

QByteArray ImageBytes(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgb(10, 120, 200));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? data : QByteArray();
}

} // namespace

TEST(FileNameCoding, DecodesAndRoundTripsEveryByteName)
{
    for (const NameCase& c : NameCases()) {
        SCOPED_TRACE(c.label);
        const QString decoded = DecodeFileName(c.bytes);
        EXPECT_EQ(decoded, c.decoded);
        EXPECT_EQ(EncodeFileName(decoded), c.bytes);
        // Apart from the byte order mark, valid names decode as Qt's own decoder does.
        if (!c.bytes.startsWith("\xef\xbb\xbf")) {
            EXPECT_EQ(c.bytes.isValidUtf8(), decoded == QString::fromUtf8(c.bytes));
        }
    }
}

TEST(FileNameCoding, DifferentNamesNeverDecodeAlike)
{
    QSet<QString> seen;
    for (const NameCase& c : NameCases()) {
        const QString decoded = DecodeFileName(c.bytes);
        EXPECT_FALSE(seen.contains(decoded)) << c.label << " decodes like an earlier name";
        seen.insert(decoded);
    }
    // Every single byte, alone and inside a name: 256 distinct results.
    QSet<QString> bytes;
    for (int b = 1; b < 256; ++b) {
        const QByteArray name = QByteArray("n") + char(b) + "n";
        const QString decoded = DecodeFileName(name);
        EXPECT_EQ(EncodeFileName(decoded), name) << "byte " << b;
        bytes.insert(decoded);
    }
    EXPECT_EQ(bytes.size(), 255);
}

TEST(FileNameCoding, TextThatNoNameDecodesToEncodesLikeQt)
{
    struct Case
    {
        const char* label;
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"lone high surrogate", Units({u'a', 0xD800, u'b'}), "a\xef\xbf\xbd" "b"},
        {"low surrogate below the escapes", Units({0xDC41}), "\xef\xbf\xbd"},
        {"high surrogate at the end", Units({u'x', 0xD83D}), "x\xef\xbf\xbd"},
        {"escape after a pair", Units({0xD83D, 0xDE00, 0xDCFF}), "\xf0\x9f\x98\x80\xff"},
        {"empty", QString(), QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(EncodeFileName(c.text), c.bytes);
    }
}

// The probes by name on raw file names, and what they refuse.
TEST(FileNameProbes, ExistOpenAndRefuse)
{
    RawDir dir;
    const QByteArray root = dir.Bytes();
    ASSERT_TRUE(WriteRaw(root + "bad\xff.jpg", "escaped"));
    ASSERT_TRUE(WriteRaw(root + "bad\xef\xbf\xbd.jpg", "real U+FFFD"));
    ASSERT_EQ(::mkdir(root + "dir\xfe", 0755), 0);
    ASSERT_TRUE(WriteRaw(root + "a", "prefix"));
    ASSERT_EQ(::mkfifo(root + "pipe\xff", 0600), 0);

    const QString folder = dir.Path();
    const QString escaped = folder + DecodeFileName("bad\xff.jpg");
    const QString real = folder + DecodeFileName("bad\xef\xbf\xbd.jpg");
    const QString sub = folder + DecodeFileName("dir\xfe");
    EXPECT_TRUE(FileExists(escaped));
    EXPECT_TRUE(FileExists(real));
    EXPECT_TRUE(FileExists(sub));
    EXPECT_FALSE(FileExists(folder + DecodeFileName("bad\xfe.jpg")));
    EXPECT_FALSE(FileExists(QString()));
    EXPECT_TRUE(IsExistingFolder(sub));
    EXPECT_TRUE(IsExistingFolder(sub + u'/'));
    EXPECT_FALSE(IsExistingFolder(escaped));
    EXPECT_FALSE(IsExistingFolder(QString()));

    struct Case
    {
        const char* label;
        QString path;
        bool opens;
        QByteArray content;
    };
    const Case cases[] = {
        {"escaped byte", escaped, true, "escaped"},
        {"real U+FFFD beside it", real, true, "real U+FFFD"},
        // U+0000 would end the path early and open "a" instead.
        {"text with U+0000", folder + QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
         false, {}},
        {"folder", sub, false, {}},
        {"missing", folder + QStringLiteral("missing"), false, {}},
        // A FIFO without a writer: the open must not wait for one.
        {"fifo", folder + DecodeFileName("pipe\xff"), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QFile file;
        QString error;
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(OpenFileForRead(file, c.path, &error), c.opens) << error.toStdString();
        EXPECT_LT(timer.elapsed(), 5000);
        if (c.opens) {
            EXPECT_EQ(file.readAll(), c.content);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(FileNameListing, EveryListedNameOpensItsOwnFile)
{
    RawDir dir;
    // The folder's own name is not UTF-8 either.
    const QByteArray folder = dir.Bytes() + "f\xe9lder/";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    std::map<QByteArray, QByteArray> contents;
    for (const NameCase& c : NameCases()) {
        ASSERT_TRUE(WriteRaw(folder + c.bytes, QByteArray("content of ") + c.label)) << c.label;
        contents[c.bytes] = QByteArray("content of ") + c.label;
    }

    const QString folderText = DecodeFileName(folder);
    EXPECT_TRUE(CanListFolder(folderText));
    EXPECT_TRUE(IsDirAccessible(folderText + QStringLiteral("*.*")));
    std::map<QByteArray, QString> listed;
    ASSERT_TRUE(FindFiles(folderText + QStringLiteral("*"), [&](const TFoundFile& f) {
        listed[EncodeFileName(f.Name)] = f.Name;
    }));
    ASSERT_EQ(listed.size(), contents.size());
    for (const auto& [bytes, name] : listed) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        ASSERT_EQ(contents.count(bytes), 1u) << "listed a name that is not on disk";
        QFile file;
        ASSERT_TRUE(OpenFileForRead(file, folderText + name));
        EXPECT_EQ(file.readAll(), contents[bytes]);
        // An exact name (no wildcards) finds the same entry again.
        TFoundFile found;
        ASSERT_TRUE(FindFirstMatch(folderText + name, found));
        EXPECT_EQ(found.Name, name);
        EXPECT_EQ(found.Size, contents[bytes].size());
    }
    // '?' stands for one escaped byte, as for any other character.
    int matches = 0;
    FindFiles(folderText + QStringLiteral("bad?.jpg"), [&](const TFoundFile&) { ++matches; });
    EXPECT_EQ(matches, 2);  // bad\xff.jpg and bad<U+FFFD>.jpg
}

// Each picture under a name that collides with another under Qt's own decoding has its own
// size, so a mix-up shows.
TEST(FileNamePictures, DecodeThroughTheirRealNames)
{
    RawDir dir;
    const QByteArray root = dir.Bytes();
    struct Case
    {
        QByteArray name;
        QByteArray data;
        QSize size;
    };
    const Case cases[] = {
        {"pic\xff.jpg", JpegOfSize(40, 30), QSize(40, 30)},
        {"pic\xfe.jpg", JpegOfSize(24, 50), QSize(24, 50)},
        {"pic\xef\xbf\xbd.jpg", JpegOfSize(16, 16), QSize(16, 16)},
        {"bmp\xff.bmp", ImageBytes(33, 21, "bmp"), QSize(33, 21)},
        {"icon\xff.ico", ImageBytes(32, 32, "ico"), QSize(32, 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toHex().toStdString());
        if (c.data.isEmpty() && c.name.endsWith(".ico")) {
            ADD_FAILURE() << "no icon writer";  // the icon plugin ships with Qt
            continue;
        }
        ASSERT_FALSE(c.data.isEmpty());
        ASSERT_TRUE(WriteRaw(root + c.name, c.data));
        const QString path = dir.Path() + DecodeFileName(c.name);
        if (c.name.endsWith(".jpg")) {
            QSize full;
            const QImage image = Jpeg::DecodeFile(path, 0, &full);
            EXPECT_EQ(image.size(), c.size) << Jpeg::LastError().toStdString();
            EXPECT_EQ(full, c.size);
        }
        const TPicture picture = LoadPictureFile(path, 8);
        EXPECT_FALSE(picture.Image.isNull());
        EXPECT_EQ(picture.FullSize, c.size);
    }
    // Jpeg::DecodeFile still says why a file did not open.
    EXPECT_TRUE(Jpeg::DecodeFile(dir.Path() + DecodeFileName("gone\xff.jpg")).isNull());
    EXPECT_FALSE(Jpeg::LastError().isEmpty());
}

TEST(FileNameMove, MovesByTheRealBytes)
{
    RawDir dir;
    const QByteArray root = dir.Bytes();
    ASSERT_TRUE(WriteRaw(root + "src\xff.jpg", "moved"));
    ASSERT_TRUE(WriteRaw(root + "src\xef\xbf\xbd.jpg", "stays"));
    // Into a folder that does not exist yet and whose name is not UTF-8 either.
    const QString destination = dir.Path() + DecodeFileName("new\xe9/dst\xfe.jpg");
    ASSERT_TRUE(MoveFileSafe(dir.Path() + DecodeFileName("src\xff.jpg"), destination));
    EXPECT_FALSE(ExistsRaw(root + "src\xff.jpg"));
    EXPECT_EQ(ReadRaw(root + "new\xe9/dst\xfe.jpg"), "moved");
    EXPECT_EQ(ReadRaw(root + "src\xef\xbf\xbd.jpg"), "stays");
    EXPECT_FALSE(MoveFileSafe(dir.Path() + DecodeFileName("src\xff.jpg"), destination))
        << "the source is gone";
}

// Across file systems the move copies through a temporary file; /dev/shm is the usual
// second file system on a Linux machine.
TEST(FileNameMove, CopiesAcrossFileSystemsByTheRealBytes)
{
    RawDir dir;
    RawDir shm(QStringLiteral("/dev/shm/filenames-XXXXXX"));
    struct stat a, b;
    if (!shm.Valid() || ::stat(dir.Bytes(), &a) != 0 || ::stat(shm.Bytes(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to copy across";
    const QByteArray from = shm.Bytes() + "src\xff.jpg";
    const QByteArray content(300000, 'x');
    ASSERT_TRUE(WriteRaw(from, content));
    ASSERT_EQ(::chmod(from.constData(), 0640), 0);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1262304000, 0}};  // 2010-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, from.constData(), times, 0), 0);

    const QByteArray to = dir.Bytes() + "dst\xfe.jpg";
    ASSERT_TRUE(MoveFileSafe(DecodeFileName(from), DecodeFileName(to)));
    EXPECT_FALSE(ExistsRaw(from));
    EXPECT_EQ(ReadRaw(to), content);
    struct stat st;
    ASSERT_EQ(::stat(to.constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1262304000);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the moved file is left beside it.
    const auto entries = std::filesystem::directory_iterator(dir.Bytes().toStdString());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
}

TEST(FileNameFileBox, ListsAndNamesNonUtf8Files)
{
    TestDir settings;
    SettingsDir = settings.Path();
    SettingsFileName = settings.Path() + QStringLiteral("test.INI");
    RawDir dir;
    const QByteArray folder = dir.Bytes() + "b\xf6x/";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QList<QByteArray> names = {"x\xff.jpg", "x\xef\xbf\xbd.jpg", "plain.txt"};
    for (const QByteArray& name : names)
        ASSERT_TRUE(WriteRaw(folder + name, name));

    QWidget host;
    auto* box = new TFrame_FileBox(&host);
    box->resize(345, 385);
    box->SetDirectory(DecodeFileName(folder));
    EXPECT_EQ(box->Directory(), DecodeFileName(folder)) << "the folder was refused";
    ASSERT_EQ(box->Files()->Count(), names.size());
    QList<QByteArray> found;
    for (int i = 0; i < box->Files()->Count(); ++i) {
        const QByteArray bytes = EncodeFileName(box->GetFullFileName(i));
        ASSERT_TRUE(bytes.startsWith(folder));
        EXPECT_EQ(ReadRaw(bytes), bytes.mid(folder.size())) << "another file answered";
        found << bytes.mid(folder.size());
    }
    std::sort(found.begin(), found.end());
    QList<QByteArray> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

// The index is UTF-8 text: a key with escaped bytes cannot be written into it, so such a
// picture is simply not cached, and the index stays readable.
TEST(FileNameCache, KeysWithEscapedBytesAreNotStored)
{
    RawDir dir;
    const QString base = dir.Path() + QStringLiteral("cache");
    const QString escapedKey = QStringLiteral("/p/") + DecodeFileName("x\xff.jpg");
    const QString realKey = QStringLiteral("/p/") + DecodeFileName("x\xef\xbf\xbd.jpg");
    const QString stamp = QStringLiteral("01.02.2003 04:05:06");
    const QByteArray payload(64, 'j');
    {
        TPicDBObj db(base, 128, true);
        db.StoreBytes(escapedKey, stamp, payload);
        db.StoreBytes(realKey, stamp, payload);
        EXPECT_LT(db.IndexOf(escapedKey), 0);
        EXPECT_GE(db.IndexOf(realKey), 0);
        ASSERT_TRUE(db.SaveIndex());
    }
    TPicDBObj again(base, 128, true);
    again.LoadIndex();
    EXPECT_LT(again.IndexOf(escapedKey), 0);
    EXPECT_GE(again.IndexOf(realKey), 0);
    ASSERT_TRUE(QFile::exists(again.IndexFileName));
    const QByteArray text = ReadRaw(QFile::encodeName(again.IndexFileName));
    EXPECT_TRUE(text.isValidUtf8());
    EXPECT_FALSE(text.contains("\xff"));
}
