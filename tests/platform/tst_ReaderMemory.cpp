// What the picture readers ask of memory for files whose headers lie. A header's claim may
// size nothing beyond what the file holds and the picture the reader agrees to make: the
// memory asked for is counted here, by this program's own malloc, while a file loads.

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <QtEndian>

#include <atomic>
#include <cstdlib>

#include "platform/Paths.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/QtFormatPictures.h"
#include "tests/helpers/TestBitmaps.h"
#include "tests/helpers/TestDir.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<unsigned long long> gAskedFor{0};

void Note(size_t size)
{
    if (gCounting.load(std::memory_order_relaxed))
        gAskedFor.fetch_add(size, std::memory_order_relaxed);
}

// The bytes asked for while `work` runs, in all: one absurd request shows however it ends
// (refused, or granted by the system's overcommit and never touched).
template <typename TWork>
unsigned long long AskedFor(TWork work)
{
    gAskedFor = 0;
    gCounting = true;
    work();
    gCounting = false;
    return gAskedFor;
}

QString Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

} // namespace

extern "C" {
void* malloc(size_t size)
{
    Note(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    Note(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size)
{
    Note(size);
    return __libc_realloc(block, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    Note(size);
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : ENOMEM;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    Note(size);
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size)
{
    Note(size);
    return __libc_memalign(alignment, size);
}
}

TEST(ReaderMemory, ABitmapHeaderAsksForNoMoreThanTheFileAndItsPictureNeed)
{
    // Pixels far beyond the end of a file of some bytes.
    QByteArray farPixels = PlainBmp(6, 6, 8, qRgb(1, 2, 3));
    Put32(farPixels, 10, 0xF900004Eu);
    QByteArray farPixels32 = PlainBmp(6, 6, 32, qRgb(1, 2, 3));
    Put32(farPixels32, 10, 0xFFFFFF00u);
    // A run-length coding of 4000 x 4000 pixels in a file of some bytes: the picture may take
    // its 64 MB, but reading "as far as the codes could reach" must not ask for 32 MB more.
    TBmpLayout rle;
    rle.Width = 4000;
    rle.Height = 4000;
    rle.BitCount = 8;
    rle.Compression = 1;
    rle.Palette = {qRgb(0, 0, 0), qRgb(255, 0, 0)};
    rle.Pixels = QByteArray("\x04\x01\x00\x01", 4);
    struct Case
    {
        QString what;
        QByteArray bytes;  // empty: the file of that name in the public test files
        qint64 pictureBytes;
    };
    std::vector<Case> cases = {
        {"8 bits, pixels at 0xF900004E", farPixels, 6 * 6 * 4},
        {"32 bits, pixels at 0xFFFFFF00", farPixels32, 6 * 6 * 4},
        {"run-length coded, 4000 x 4000", MakeBmp(rle), 4000LL * 4000 * 4},
    };
    const QString data = SharedTestData();
    if (!data.isEmpty())
        cases.push_back({data + "hostile-found/bmp-far-pixel-offset.bmp", {}, 6 * 6 * 4});

    TestDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        const QString file = c.bytes.isEmpty() ? c.what : Write(dir.Path() + "lies.bmp", c.bytes);
        const qint64 fileBytes = QFileInfo(file).size();
        ASSERT_GT(fileBytes, 0);
        TPicture picture;
        const unsigned long long asked = AskedFor([&] { picture = LoadPictureFile(file, 64); });
        // Room for the reader's own bits and pieces, far below any claim worth a test.
        constexpr qint64 Slack = 2 << 20;
        EXPECT_LE(asked, fileBytes + c.pictureBytes + Slack);
    }
}

// An icon entry in PNG form: the PNG reader takes every chunk but the picture data whole, and
// asks for what the chunk's length claims before it reads.
TEST(ReaderMemory, AnIconEntrysChunkAsksForNoMoreThanTheFileHolds)
{
    const auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        out += type + data;
        QByteArray crc(4, '\0');
        // The header's checksum must be right, or the reader stops before the next chunk.
        quint32 c = 0xFFFFFFFFu;
        for (const char byte : type + data) {
            c ^= uchar(byte);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        qToBigEndian<quint32>(~c, crc.data());
        return out + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(256, header.data());
    qToBigEndian<quint32>(256, header.data() + 4);
    header[8] = 8;  // bits per sample
    header[9] = 6;  // red, green, blue and alpha
    QByteArray lie(4, '\0');
    qToBigEndian<quint32>(0x66666666u, lie.data());  // 1.6 GiB of text, in a file of some bytes
    lie += "tEXtdate:create";
    const QByteArray png = "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + lie;
    QByteArray ico("\0\0\1\0\1\0", 6);
    QByteArray entry(16, '\0');
    qToLittleEndian<quint16>(1, entry.data() + 4);
    qToLittleEndian<quint16>(32, entry.data() + 6);
    qToLittleEndian<quint32>(quint32(png.size()), entry.data() + 8);
    qToLittleEndian<quint32>(22, entry.data() + 12);
    ico += entry + png;

    TestDir dir;
    const QString file = Write(dir.Path() + "lies.ico", ico);
    TPicture picture;
    const unsigned long long asked = AskedFor([&] { picture = LoadPictureFile(file, 64); });
    EXPECT_LE(asked, 8u << 20);
    EXPECT_TRUE(picture.Image.isNull());
}

TEST(ReaderMemory, ReadingAsFarAsAClaimReachesTakesWhatTheFileHolds)
{
    TestDir dir;
    const QString name = Write(dir.Path() + "ten.bin", "0123456789");
    QFile file;
    ASSERT_TRUE(OpenFileForRead(file, name));
    ASSERT_TRUE(file.seek(4));
    QByteArray got;
    const unsigned long long asked = AskedFor([&] { got = ReadAtMost(file, 1LL << 36); });
    EXPECT_EQ(got, QByteArray("456789"));
    EXPECT_LE(asked, 1u << 20);

    // A file of unknown size is read a piece at a time, up to the count asked for.
    QFile zeros;
    ASSERT_TRUE(OpenFileForRead(zeros, "/dev/zero"));
    EXPECT_EQ(ReadAtMost(zeros, 3 << 20).size(), 3 << 20);
    QFile empty;
    ASSERT_TRUE(OpenFileForRead(empty, "/dev/null"));
    EXPECT_TRUE(ReadAtMost(empty, 1LL << 36).isEmpty());
}

TEST(ReaderMemory, TodaysFormatsAskForNoMoreThanTheirHeadersMayClaimWithinOurLimits)
{
    const QImage good = Quadrants(64, 48);
    TestDir dir;
    for (const THostileFile& hostile : HostileQtFormatFiles(good)) {
        SCOPED_TRACE(hostile.Name.toStdString());
        ASSERT_FALSE(hostile.Bytes.isEmpty());
        const QString file = Write(dir.Path() + hostile.Name, hostile.Bytes);
        TPicture picture;
        const unsigned long long asked = AskedFor([&] { picture = LoadPictureFile(file, 64); });
        // The picture itself, as decoded and turned, with room for the reader's own buffers.
        constexpr qint64 Slack = 4 << 20;
        EXPECT_LE(asked, hostile.Bytes.size() + hostile.MayAllocate + 3LL * 64 * 48 * 8 + Slack);
    }
}
