// Hostile, damaged and lying pictures met by the real thumbnail run and by the preview: a
// picture's thumbnail never depends on the files decoded before it (on whichever thread), a
// stored thumbnail that was damaged is made anew, and nothing crashes, hangs or takes
// gigabytes.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include <sys/resource.h>

#include "controls/ListBox.h"
#include "frames/FRAMEImage.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Errors.h"
#include "platform/Jpeg.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/ExifBlock.h"
#include "tests/helpers/HeifFiles.h"
#include "tests/helpers/QtFormatPictures.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"
#include "tools/nv_FrameTools.h"

namespace {

const QDateTime Stamp(QDate(2021, 6, 1), QTime(12, 30, 0));

QString WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(bytes);
        f.flush();  // a later flush would stamp the file anew
        f.setFileTime(Stamp, QFileDevice::FileModificationTime);
    }
    return path;
}

// Detail everywhere, so that a thumbnail of it still has scan data long enough to damage.
QImage Detailed(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed) ^ (y * 13), (x * y + seed) & 255,
                                      (x + 3 * y) & 255));
    return image;
}

// The frame header's height set to 0: libjpeg stops inside the header, where a decoder
// that is used again is left half-way.
QByteArray WithoutHeight(QByteArray jpeg)
{
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    if (sof < 0)
        return {};
    jpeg[sof + 5] = 0;
    jpeg[sof + 6] = 0;
    return jpeg;
}

// Runs `run` and counts what reached the user: an error it threw and messages shown
// meanwhile or queued for after it.
int Reports(const std::function<void()>& run)
{
    const qsizetype before = RecordedErrors().size();
    int thrown = 0;
    try {
        run();
    } catch (const EPlatformError&) {
        ++thrown;
    }
    QCoreApplication::processEvents();
    return thrown + int(RecordedErrors().size() - before);
}

// Every file under the public test data, sorted.
QStringList SharedFiles(const QString& shared)
{
    QStringList files;
    for (QDirIterator it(shared, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    files.sort();
    return files;
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The address space this process may take from now on: what it holds plus `more` bytes. A
// decoder that tried to allocate gigabytes fails its allocation instead.
void LimitAddressSpace(qint64 more)
{
    QFile status(QStringLiteral("/proc/self/status"));
    qint64 current = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                current = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(current + more);
    setrlimit(RLIMIT_AS, &limit);
}

// Runs `sweep` in a child process whose address space is bounded; the child ends with 0 when
// the sweep returned true.
#define EXPECT_SWEEP_PASSES_WITH_BOUNDED_MEMORY(sweep)                                          \
    do {                                                                                        \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                        \
        EXPECT_EXIT(                                                                            \
            {                                                                                   \
                LimitAddressSpace(1536LL * 1024 * 1024);                                        \
                std::exit((sweep) ? 0 : 1);                                                     \
            },                                                                                  \
            ::testing::ExitedWithCode(0), "");                                                  \
    } while (false)

class BadPictures : public ::testing::Test
{
protected:
    // The thumbnail of every row after one run over `names`, in that order, with the cache
    // at `cacheBase`; `reports` counts what the run reported.
    std::map<QString, QImage> Run(const QString& folder, const QStringList& names,
                                  const QString& cacheBase, int* reports = nullptr)
    {
        TListBox list;
        for (const QString& name : names) {
            std::unique_ptr<TFR_FileInfo> info = GetFileInfo(folder + name);
            if (info)
                list.Items()->Add(name, std::move(info));
        }
        TPicDBObj cache(cacheBase, 128, true);
        const int n = Reports([&] {
            cache.LoadIndex();
            cache.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
        });
        if (reports)
            *reports = n;
        std::map<QString, QImage> thumbnails;
        for (int i = 0; i < list.Count(); ++i)
            thumbnails[list.Items()->Text(i)] = list.Objects(i)->Thumbnail;
        return thumbnails;
    }

    // The names whose thumbnails differ between two runs.
    static QStringList Differences(const std::map<QString, QImage>& a,
                                   const std::map<QString, QImage>& b)
    {
        QStringList differ;
        for (const auto& [name, image] : a) {
            const auto other = b.find(name);
            if (other == b.end() || !(other->second == image))
                differ.append(name);
        }
        if (a.size() != b.size())
            differ.append(QStringLiteral("(a row is missing)"));
        return differ;
    }

    static QStringList Reversed(QStringList names)
    {
        std::reverse(names.begin(), names.end());
        return names;
    }

    TestDir Pictures;
    TestDir Settings;
};

} // namespace

TEST_F(BadPictures, EveryPhotoAfterAHostileJpegGetsItsThumbnail)
{
    // Hostile files that stop the decoder in different places, each followed by a photo.
    const QByteArray base = Jpeg::Encode(Quadrants(300, 200));
    // A camera's thumbnail of a detailed picture, whose decode stops half-way when cut.
    const QByteArray thumbnail = Jpeg::Encode(Detailed(150, 100, 3));
    TExifBlock outside;
    outside.Thumbnail = thumbnail;
    outside.ThumbnailOffset = 0xFFFFFF00u;
    TExifBlock cut;
    cut.Thumbnail = thumbnail.left(thumbnail.size() / 2);
    const QByteArray hostiles[] = {
        WithoutHeight(base),
        WithoutSegments(base, 0xDB),  // no quantisation tables
        WithoutSegments(base, 0xC4),  // no Huffman tables: decodes with the standard ones
        base.left(150),               // cut inside the headers
        base.left(base.size() / 2),   // cut inside the scan: the rest grey
        // An Exif thumbnail past the end of the file, in front of a photo cut in its headers:
        // no picture at all.
        WithExifBlock(base.left(150), ExifTiff(outside)),
        WithExifBlock(base, ExifTiff(cut)),  // a thumbnail cut inside its scan
    };
    QStringList names;
    std::map<QString, QImage> hostileAlone;
    for (int pair = 0; pair < 20; ++pair) {
        const QString hostile = QStringLiteral("%1a.jpg").arg(pair, 2, 10, QLatin1Char('0'));
        const QString photo = QStringLiteral("%1b.jpg").arg(pair, 2, 10, QLatin1Char('0'));
        WriteFile(Pictures.Path() + hostile, hostiles[pair % std::size(hostiles)]);
        WriteFile(Pictures.Path() + photo, Jpeg::Encode(Quadrants(300 + pair, 200)));
        names << hostile << photo;
    }
    // Every file on its own, in a run of its own: the thumbnails to expect.
    std::map<QString, QImage> alone;
    for (const QString& name : names) {
        TestDir settings;
        const std::map<QString, QImage> one =
            Run(Pictures.Path(), {name}, settings.Path() + QStringLiteral("PictureCache"));
        alone[name] = one.at(name);
    }
    for (int pair = 0; pair < 20; ++pair)
        ASSERT_TRUE(alone[names[2 * pair + 1]].width() == 128) << "photo " << pair;

    const QString cache = Settings.Path() + QStringLiteral("PictureCache");
    int reports = -1;
    const std::map<QString, QImage> first = Run(Pictures.Path(), names, cache, &reports);
    EXPECT_EQ(reports, 0);
    QStringList differ = Differences(alone, first);
    EXPECT_TRUE(differ.isEmpty()) << differ.join(QLatin1Char(' ')).toStdString();

    // Again from the cache: the hostile files, which got no thumbnail to store, are decoded
    // again between the stored thumbnails being read.
    const std::map<QString, QImage> second = Run(Pictures.Path(), names, cache, &reports);
    EXPECT_EQ(reports, 0);
    for (int pair = 0; pair < 20; ++pair) {
        const QImage& photo = second.at(names[2 * pair + 1]);
        EXPECT_EQ(photo.size(), alone[names[2 * pair + 1]].size()) << "photo " << pair;
    }
    // In the other order, from the same cache.
    const std::map<QString, QImage> third = Run(Pictures.Path(), Reversed(names), cache, &reports);
    EXPECT_EQ(reports, 0);
    differ = Differences(second, third);
    EXPECT_TRUE(differ.isEmpty()) << differ.join(QLatin1Char(' ')).toStdString();
}

TEST_F(BadPictures, AStoredThumbnailWithFlippedBytesIsMadeAnewAndReportedOnce)
{
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.jpg")};
    for (int i = 0; i < names.size(); ++i)
        WriteFile(Pictures.Path() + names[i], Jpeg::Encode(Detailed(300, 200, i * 40)));
    const QString cache = Settings.Path() + QStringLiteral("PictureCache");
    int reports = -1;
    const std::map<QString, QImage> made = Run(Pictures.Path(), names, cache, &reports);
    ASSERT_EQ(reports, 0);
    const std::map<QString, QImage> stored = Run(Pictures.Path(), names, cache, &reports);
    ASSERT_EQ(reports, 0);
    ASSERT_EQ(stored.at(names[1]).size(), QSize(128, 85));

    // Invert a few bytes in the middle of b.jpg's block, where the decoder only warns.
    TPicDBObj reader(cache, 128, true);
    reader.LoadIndex();
    TPicInfo* info = nullptr;
    ASSERT_TRUE(reader.FindPicture(Pictures.Path() + names[1], &info));
    const QByteArray block = reader.ReadPictureBytes(Pictures.Path() + names[1], true);
    ASSERT_FALSE(block.isEmpty());
    QFile data(reader.DataFileName);
    ASSERT_TRUE(data.open(QIODevice::ReadWrite));
    const qint64 middle = info->Offset + block.size() / 2;
    ASSERT_TRUE(data.seek(middle));
    QByteArray bytes = data.read(4);
    for (auto& b : bytes)
        b = char(b ^ 0x5A);
    ASSERT_TRUE(data.seek(middle));
    data.write(bytes);
    data.seek(info->Offset);
    const QByteArray damaged = data.read(block.size());
    data.close();
    ASSERT_FALSE(Jpeg::Decode(damaged).isNull());
    ASSERT_FALSE(Jpeg::LastError().isEmpty()) << "the fixture decodes with a warning";

    // The damaged one is made from its file again, the others come from the cache.
    const std::map<QString, QImage> mended = Run(Pictures.Path(), names, cache, &reports);
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(mended.at(names[1]) == made.at(names[1]));
    EXPECT_TRUE(mended.at(names[0]) == stored.at(names[0]));
    EXPECT_TRUE(mended.at(names[2]) == stored.at(names[2]));

    // And stored anew: the next run is clean and takes every thumbnail from the cache.
    const std::map<QString, QImage> after = Run(Pictures.Path(), names, cache, &reports);
    EXPECT_EQ(reports, 0);
    const QStringList differ = Differences(stored, after);
    EXPECT_TRUE(differ.isEmpty()) << differ.join(QLatin1Char(' ')).toStdString();
}

// HEIF and AVIF files cut, forged or built to take time, among good ones: the good ones get
// their thumbnails, the others none (the list draws their type's icon), and the cache the run
// wrote reads back without a report.
TEST_F(BadPictures, HostileHeifFilesGetNoThumbnailAndLeaveTheCacheSound)
{
    const QByteArray heic = HeifFile(QStringLiteral("quadrants.heic"));
    const QByteArray avif = HeifFile(QStringLiteral("quadrants.avif"));
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool thumbnail;
    } files[] = {
        {"a-good.heic", heic, true},
        {"b-cut.heic", heic.left(heic.size() / 2), false},
        {"c-good.avif", avif, true},
        {"d-forged.avif", WithClaimedSize(avif, {96, 64}, {16384, 16384}), false},
        {"e-alpha.avif", HeifFile(QStringLiteral("alpha.avif")), true},
        {"f-huge-thumbnail.heic", WithClaimedSize(heic, {48, 32}, {48000, 32000}), false},
        {"g-broken-thumbnail.heic", WithBoxZeroed(heic, "hvcC", 1), true},
        {"h-many-tiles.heic", HeifGrid(40, 40, false), false},
        {"i-one-tile-many-times.heif", HeifGrid(12, 12, true), false},
        {"j-turned.heic", HeifFile(QStringLiteral("orient-6.heic")), true},
        {"k-not-heif.avif", QByteArray(3000, 'x'), false},
    };
    QStringList names;
    for (const auto& f : files) {
        ASSERT_FALSE(f.bytes.isEmpty()) << f.name;
        WriteFile(Pictures.Path() + f.name, f.bytes);
        names << QString::fromLatin1(f.name);
    }
    const QString cache = Settings.Path() + QStringLiteral("PictureCache");
    int reports = -1;
    const std::map<QString, QImage> made = Run(Pictures.Path(), names, cache, &reports);
    EXPECT_EQ(reports, 0);
    for (const auto& f : files)
        EXPECT_EQ(made.at(QString::fromLatin1(f.name)).isNull(), !f.thumbnail) << f.name;
    EXPECT_EQ(made.at(QStringLiteral("j-turned.heic")).size(), QSize(48, 64));

    // From the cache, twice, in either order: the same thumbnails, of the sizes made.
    const std::map<QString, QImage> stored = Run(Pictures.Path(), Reversed(names), cache, &reports);
    EXPECT_EQ(reports, 0);
    const std::map<QString, QImage> again = Run(Pictures.Path(), names, cache, &reports);
    EXPECT_EQ(reports, 0);
    const QStringList differ = Differences(stored, again);
    EXPECT_TRUE(differ.isEmpty()) << differ.join(QLatin1Char(' ')).toStdString();
    for (const auto& [name, image] : made)
        EXPECT_EQ(stored.at(name).size(), image.size()) << name.toStdString();
}

TEST_F(BadPictures, EveryPublicTestFileGivesTheSameThumbnailsInEitherOrder)
{
    const QString shared = SharedTestData();
    if (shared.isEmpty())
        GTEST_SKIP() << "no shared test data";
    // Every file in one folder, by a link named after its place.
    QStringList names;
    for (QDirIterator it(shared, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        QString name = file.mid(shared.size());
        name.replace(QLatin1Char('/'), QLatin1Char('~'));
        ASSERT_TRUE(QFile::link(file, Pictures.Path() + name)) << name.toStdString();
        names.append(name);
    }
    names.sort();
    ASSERT_GT(names.size(), 1000);

    TestDir otherSettings;
    const QString cacheA = Settings.Path() + QStringLiteral("PictureCache");
    const QString cacheB = otherSettings.Path() + QStringLiteral("PictureCache");
    int reports = -1;
    const std::map<QString, QImage> forward = Run(Pictures.Path(), names, cacheA, &reports);
    EXPECT_EQ(reports, 0);
    const std::map<QString, QImage> backward =
        Run(Pictures.Path(), Reversed(names), cacheB, &reports);
    EXPECT_EQ(reports, 0);
    QStringList differ = Differences(forward, backward);
    EXPECT_TRUE(differ.isEmpty()) << differ.size() << " thumbnails differ:\n  "
                                  << differ.join(QStringLiteral("\n  ")).toStdString();
    int made = 0;
    for (const auto& [name, image] : forward)
        made += image.isNull() ? 0 : 1;
    EXPECT_GT(made, 500);

    // From the caches, each in the other order: stored thumbnails read between files that
    // are decoded again.
    const std::map<QString, QImage> storedA =
        Run(Pictures.Path(), Reversed(names), cacheA, &reports);
    EXPECT_EQ(reports, 0);
    const std::map<QString, QImage> storedB = Run(Pictures.Path(), names, cacheB, &reports);
    EXPECT_EQ(reports, 0);
    differ = Differences(storedA, storedB);
    EXPECT_TRUE(differ.isEmpty()) << differ.size() << " thumbnails differ:\n  "
                                  << differ.join(QStringLiteral("\n  ")).toStdString();
    for (const auto& [name, image] : forward)
        EXPECT_EQ(storedA.at(name).size(), image.size()) << name.toStdString();
}

TEST_F(BadPictures, EveryPublicTestFileThroughThePreviewAndTheDecoderWithBoundedMemory)
{
    const QString shared = SharedTestData();
    if (shared.isEmpty())
        GTEST_SKIP() << "no shared test data";
    const QStringList files = SharedFiles(shared);
    ASSERT_GT(files.size(), 1000);
    // The preview and the thumbnail decode, file by file: none takes a second of the
    // processor or ten of the clock. Failures are written to stderr, which the test shows.
    const auto sweep = [&] {
        bool ok = true;
        TFrame_Image frame;
        frame.resize(400, 300);
        frame.show();
        for (const QString& file : files) {
            const double cpu = CpuSeconds();
            QElapsedTimer clock;
            clock.start();
            frame.ShowPicture(file);
            const bool shown = frame.WaitForPicture(10000);
            const TPicture thumbnail = LoadThumbnailSource(file, 128);
            const double used = CpuSeconds() - cpu;
            if (!shown || used > 1.0) {
                std::fprintf(stderr, "%s: %s, %.2f s of the processor, %lld ms\n",
                             qPrintable(file), shown ? "shown" : "NOT SHOWN", used,
                             static_cast<long long>(clock.elapsed()));
                ok = false;
            }
            // A picture that shows has a text, one that does not has none.
            if (PreviewBitmap().isNull() != frame.lbPixelInfo()->text().isEmpty()) {
                std::fprintf(stderr, "%s: text \"%s\" does not match the picture\n",
                             qPrintable(file), qPrintable(frame.lbPixelInfo()->text()));
                ok = false;
            }
            (void)thumbnail;
        }
        return ok;
    };
    EXPECT_SWEEP_PASSES_WITH_BOUNDED_MEMORY(sweep());
}

TEST_F(BadPictures, TheThumbnailRunOverEveryPublicTestFileWithBoundedMemory)
{
    const QString shared = SharedTestData();
    if (shared.isEmpty())
        GTEST_SKIP() << "no shared test data";
    QStringList names;
    for (const QString& file : SharedFiles(shared)) {
        QString name = file.mid(shared.size());
        name.replace(QLatin1Char('/'), QLatin1Char('~'));
        ASSERT_TRUE(QFile::link(file, Pictures.Path() + name)) << name.toStdString();
        names.append(name);
    }
    const QString cache = Settings.Path() + QStringLiteral("PictureCache");
    const auto sweep = [&] {
        int reports = -1;
        const std::map<QString, QImage> made = Run(Pictures.Path(), names, cache, &reports);
        return reports == 0 && made.size() == size_t(names.size());
    };
    EXPECT_SWEEP_PASSES_WITH_BOUNDED_MEMORY(sweep());
}

TEST_F(BadPictures, HostileFilesOfTodaysFormatsThroughTheRunAndThePreview)
{
    // Each hostile file followed by a good picture of its format, which must not suffer.
    const QImage good = Detailed(300, 200, 7);
    const std::vector<THostileFile> hostiles = HostileQtFormatFiles(Quadrants(64, 48));
    const std::pair<const char*, QByteArray> photos[] = {
        {".png", Encoded(good, "png")},
        {".gif", QuadrantsGif()},
        {".webp", Encoded(good, "webp")},
        {".tif", Encoded(good, "tiff")},
    };
    QStringList names;
    QStringList photoNames;
    for (size_t i = 0; i < hostiles.size(); ++i) {
        const QString hostile = QStringLiteral("%1a_").arg(i, 2, 10, QLatin1Char('0')) + hostiles[i].Name;
        WriteFile(Pictures.Path() + hostile, hostiles[i].Bytes);
        names << hostile;
        for (const auto& [ext, bytes] : photos) {
            if (!hostile.endsWith(QLatin1String(ext)))
                continue;
            const QString photo = QStringLiteral("%1b").arg(i, 2, 10, QLatin1Char('0')) + QLatin1String(ext);
            WriteFile(Pictures.Path() + photo, bytes);
            names << photo;
            photoNames << photo;
        }
    }
    ASSERT_EQ(photoNames.size(), qsizetype(hostiles.size()));

    const auto sweep = [&] {
        bool ok = true;
        const auto fail = [&ok](const QString& name, const char* what) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), what);
            ok = false;
        };
        // Every file alone, in a run of its own: the thumbnails to expect.
        std::map<QString, QImage> alone;
        for (const QString& name : names) {
            TestDir settings;
            alone[name] = Run(Pictures.Path(), {name}, settings.Path() + QStringLiteral("PictureCache"))
                              .at(name);
        }
        for (const QString& photo : photoNames)
            if (alone[photo].isNull())
                fail(photo, "the good picture got no thumbnail");
        const QString cache = Settings.Path() + QStringLiteral("PictureCache");
        int reports = -1;
        const std::map<QString, QImage> first = Run(Pictures.Path(), names, cache, &reports);
        if (reports != 0)
            fail(QStringLiteral("first run"), "reported an error");
        for (const QString& name : Differences(alone, first))
            fail(name, "differs from its thumbnail made alone");
        // The cache the run wrote is read back, in either order: every stored thumbnail as
        // it was stored, the hostile files tried again in between.
        const std::map<QString, QImage> second = Run(Pictures.Path(), Reversed(names), cache, &reports);
        if (reports != 0)
            fail(QStringLiteral("second run"), "reported an error");
        for (const auto& [name, image] : first)
            if (second.at(name).size() != image.size())
                fail(name, "has another size when read from the cache");
        const std::map<QString, QImage> third = Run(Pictures.Path(), names, cache, &reports);
        if (reports != 0)
            fail(QStringLiteral("third run"), "reported an error");
        for (const QString& name : Differences(second, third))
            fail(name, "differs between two reads from the cache");
        // The preview: a picture with its text, or neither.
        TFrame_Image frame;
        frame.resize(400, 300);
        frame.show();
        for (const QString& name : names) {
            frame.ShowPicture(Pictures.Path() + name);
            if (PreviewBitmap().isNull() != frame.lbPixelInfo()->text().isEmpty())
                fail(name, "the preview's text does not match its picture");
            if (photoNames.contains(name) && PreviewBitmap().isNull())
                fail(name, "the good picture is not shown");
        }
        return ok;
    };
    EXPECT_SWEEP_PASSES_WITH_BOUNDED_MEMORY(sweep());
}
