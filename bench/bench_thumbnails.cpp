// Thumbnail production speed: the first run into an empty picture cache, a second run with
// every thumbnail current, a full-size decode of the same JPEGs for reference, and
// vipsthumbnail on the same files when it is installed. Then (v) the file list panel in a
// shown window runs over each group and over the mixed folder, first into an empty cache and
// then from it. Every run also reports its longest stall: the longest gap between the ticks
// of a 5 ms timer, which is how long the window could not react to the user. Last, (vi) a
// host program on the mixed folder is closed during its first run, at three moments, and the
// time from the close to the end of its process is measured. Then (vii) a folder of 2,000
// photos (hard links to the corpus's photos) is opened in the panel and scrolled to its
// middle at once: the time until every cell on screen has its thumbnail, and the longest
// stall until then and over the whole run.
//
// (viii) Redisplay from the cache: 1,000 small pictures, all in the cache, given their
// thumbnails by a thumbnail run, by the cache's own read loop (LoadPicture alone) and by a bare
// C-style reader of the same two files (read the index, then per picture seek, read the block,
// decode with libjpeg-turbo), side by side in one process, each --cached-rounds times (default
// 9) in turn after a round not counted; medians are shown, with the ratio of each against the
// bare reader, and the same run in a shown file list panel. The file work alone (the cache's
// reads without decoding against the bare reads) comes first. Goal: the whole cached run at
// most 1.5 x the bare reader.
//
// (ix) A run killed again and again: a child process runs over 100 pictures into a cache and is
// killed at varied moments, 20 times; then a full run of our own. The data file's size against
// the blocks the index refers to: what the kills leave behind before the tidying at the end of
// a run takes it back.
//
// (x) Camera photos: the 200 photos once more, each with a 160 x 120 thumbnail in an Exif block
// in front, as cameras write them. Their first thumbnails by the embedded thumbnail against
// today's path (the photo decoded with DCT scaling) on the same files, in turn, --exif-rounds
// times (default 5), medians: the loader alone on one thread, and the thumbnail run into an
// empty cache against the same photos without their block. Goals: at most 0.2 x the time,
// and each thumbnail within 30 dB PSNR of today's.
//
//   bench_thumbnails [--corpus DIR] [--count N] [--repeat N] [--make-corpus-only] [--no-vips]
//                    [--panel-only] [--middle-only] [--cached-only [--cached-rounds N]]
//                    [--kills-only] [--exif-only [--exif-rounds N]] [--formats-only]
//
// (xi) Today's formats: see MeasureTodaysFormats.
//
// (i), (ii) and (iv) are run --repeat times (default 2) and the fastest pass is shown, so
// that a hiccup of the machine does not decide a ratio; (iii) runs once.
//
// The corpus (photo-like 4000x3000 JPEGs at quality 90, some progressive ones and some
// bitmaps) is made on first use in DIR and reused afterwards; it is never committed.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>
#include <QVBoxLayout>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <malloc.h>
#include <signal.h>
#include <time.h>

#include "BenchChild.h"
#include "controls/ListBox.h"
#include "frames/FRAMEFileBox.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/ExifThumbnail.h"
#include "platform/Jpeg.h"
#include "platform/PictureLoader.h"
#include "tests/helpers/ExifBlock.h"
#include "tools/nv_FrameTools.h"

namespace {

constexpr int PhotoWidth = 4000;
constexpr int PhotoHeight = 3000;
constexpr int ProgressiveCount = 20;
constexpr int BitmapCount = 10;
constexpr int BitmapWidth = 2000;
constexpr int BitmapHeight = 1500;

// Smooth colour regions (a coarse random grid, interpolated), finer texture on top and
// grain: compresses at quality 90 to about the bytes per pixel of a camera picture. Draws
// into `out`, which a worker reuses: fresh 48 MB images cost more in page faults than the
// drawing itself.
void PhotoLike(QImage& out, quint32 seed)
{
    QRandomGenerator rng(seed);
    const int w = out.width(), h = out.height();
    struct TGrid
    {
        int W, H;
        std::vector<quint32> Cells;
    };
    const auto grid = [&](int gw, int gh) {
        TGrid g{gw, gh, std::vector<quint32>(size_t(gw) * gh)};
        for (auto& c : g.Cells)
            c = rng.generate() & 0xFFFFFFu;
        return g;
    };
    const TGrid coarse = grid(25, 19);
    const TGrid fine = grid(w / 12 + 2, h / 12 + 2);
    // Bilinear weights, 8-bit fixed point, worked out once per column and per row.
    struct TPos
    {
        int Cell, Frac;
    };
    const auto positions = [](int n, int cells, int step) {
        std::vector<TPos> p(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const qint64 f = step > 0 ? qint64(i) * 256 / step : qint64(i) * (cells - 1) * 256 / n;
            p[size_t(i)] = {int(f >> 8), int(f & 255)};
        }
        return p;
    };
    const std::vector<TPos> coarseX = positions(w, coarse.W, 0);
    const std::vector<TPos> fineX = positions(w, fine.W, 12);
    const std::vector<TPos> coarseY = positions(h, coarse.H, 0);
    const std::vector<TPos> fineY = positions(h, fine.H, 12);
    // One channel of a cell corner, weighted.
    const auto blend = [](const TGrid& g, TPos px, TPos py, int shift) {
        const quint32* r0 = g.Cells.data() + size_t(py.Cell) * g.W + px.Cell;
        const quint32* r1 = r0 + g.W;
        const int a = int((r0[0] >> shift) & 255), b = int((r0[1] >> shift) & 255);
        const int c = int((r1[0] >> shift) & 255), d = int((r1[1] >> shift) & 255);
        const int top = a * (256 - px.Frac) + b * px.Frac;
        const int bottom = c * (256 - px.Frac) + d * px.Frac;
        return (top * (256 - py.Frac) + bottom * py.Frac) >> 16;
    };
    quint32 noise = rng.generate();
    for (int y = 0; y < h; ++y) {
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        const TPos cy = coarseY[size_t(y)], fy = fineY[size_t(y)];
        for (int x = 0; x < w; ++x) {
            const TPos cx = coarseX[size_t(x)], fx = fineX[size_t(x)];
            noise = noise * 1664525u + 1013904223u;
            const int grain = int((noise >> 24) & 15) - 8;
            int ch[3];
            for (int k = 0; k < 3; ++k)
                ch[k] = std::clamp((blend(coarse, cx, cy, 16 - 8 * k) * 3
                                    + blend(fine, fx, fy, 16 - 8 * k)) / 4 + grain,
                                   0, 255);
            o[x] = qRgb(ch[0], ch[1], ch[2]);
        }
    }
}

QByteArray Progressive(const QByteArray& baseline)
{
    tjhandle handle = tjInitTransform();
    tjtransform xform{};
    xform.op = TJXOP_NONE;
    xform.options = TJXOPT_PROGRESSIVE;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    QByteArray result;
    if (tjTransform(handle, reinterpret_cast<const uchar*>(baseline.constData()),
                    static_cast<unsigned long>(baseline.size()), 1, &out, &outSize, &xform, 0)
        == 0)
        result = QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
    tjFree(out);
    tjDestroy(handle);
    return result;
}

struct TCorpus
{
    QStringList Baseline;
    QStringList ProgressiveFiles;
    QStringList Bitmaps;
};

TCorpus CorpusNames(const QString& dir, int count)
{
    TCorpus c;
    for (int i = 0; i < count; ++i)
        c.Baseline << dir + QStringLiteral("photo_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    for (int i = 0; i < ProgressiveCount; ++i)
        c.ProgressiveFiles << dir + QStringLiteral("prog_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    for (int i = 0; i < BitmapCount; ++i)
        c.Bitmaps << dir + QStringLiteral("bild_%1.bmp").arg(i, 2, 10, QLatin1Char('0'));
    return c;
}

bool WriteAtomically(const QString& path, const QByteArray& bytes)
{
    const QString part = path + QStringLiteral(".part");
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return QFile::rename(part, path);
}

// Makes the missing corpus files, two at a time.
bool MakeCorpus(const TCorpus& c)
{
    struct TJob
    {
        QString Path;
        int Kind;  // 0 baseline, 1 progressive, 2 bitmap
        quint32 Seed;
    };
    std::vector<TJob> jobs;
    quint32 seed = 1;
    for (const QString& p : c.Baseline)
        jobs.push_back({p, 0, seed++});
    for (const QString& p : c.ProgressiveFiles)
        jobs.push_back({p, 1, seed++});
    for (const QString& p : c.Bitmaps)
        jobs.push_back({p, 2, seed++});
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [](const TJob& j) { return QFileInfo::exists(j.Path); }),
               jobs.end());
    if (jobs.empty())
        return true;
    std::printf("making %zu corpus files ...\n", jobs.size());
    std::fflush(stdout);
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    const auto worker = [&] {
        QImage photo(PhotoWidth, PhotoHeight, QImage::Format_RGB32);
        QImage bitmap(BitmapWidth, BitmapHeight, QImage::Format_RGB32);
        for (size_t i = next++; i < jobs.size(); i = next++) {
            const TJob& job = jobs[i];
            if (job.Kind == 2) {
                PhotoLike(bitmap, job.Seed);
                QFile f(job.Path + QStringLiteral(".part"));
                if (!f.open(QIODevice::WriteOnly) || !bitmap.save(&f, "BMP")) {
                    ok = false;
                    continue;
                }
                f.close();
                if (!QFile::rename(f.fileName(), job.Path))
                    ok = false;
                continue;
            }
            PhotoLike(photo, job.Seed);
            QByteArray bytes = Jpeg::Encode(photo, 90);
            if (job.Kind == 1)
                bytes = Progressive(bytes);
            if (bytes.isEmpty() || !WriteAtomically(job.Path, bytes))
                ok = false;
        }
    };
    std::thread second(worker);
    worker();
    second.join();
    return ok;
}

// Rows as the file list builds them from a folder scan.
void FillList(TListBox& list, const QStringList& files)
{
    list.Items()->Clear();
    for (const QString& f : files) {
        std::unique_ptr<TFR_FileInfo> info = GetFileInfo(f);
        if (info) {
            const QString name = info->Name;
            list.Items()->Add(name, std::move(info));
        }
    }
}

double Ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// The thread's own processor time in ns: tells work on the user-interface thread from
// waiting for the processor on a busy machine.
qint64 ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The processor time of the whole process in ns, every thread's.
qint64 ProcessCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The longest gap between the ticks of a 5 ms timer while it runs: how long the event loop
// was held up. The ticks come from wherever the event loop runs, nested passes included.
// WorstCpuMs is what the user-interface thread itself computed during that gap; the rest of
// it the thread waited, for the processor or the disk.
class TStallMeter
{
public:
    TStallMeter()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        FWorst = 0;
        FWorstCpu = 0;
        FClock.start();
        FLast = 0;
        FLastCpu = ThreadCpuNs();
        FTimer.start();
    }
    double WorstCpuMs() const { return double(FWorstCpu) / 1e6; }
    // The longest gap in ms, the one still open at the end included.
    double Stop()
    {
        Tick();
        FTimer.stop();
        return double(FWorst) / 1e6;
    }

private:
    void Tick()
    {
        const qint64 now = FClock.nsecsElapsed();
        const qint64 cpu = ThreadCpuNs();
        if (now - FLast > FWorst) {
            FWorst = now - FLast;
            FWorstCpu = cpu - FLastCpu;
        }
        FLast = now;
        FLastCpu = cpu;
    }
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
    qint64 FWorst = 0;
    qint64 FLastCpu = 0;
    qint64 FWorstCpu = 0;
};

// What one thumbnail run over a list's rows took: its time, the longest stall of the event
// loop meanwhile (and what the thread computed in it), and the rows that have a thumbnail
// afterwards.
struct TRunFigures
{
    double Ms = 0;
    double StallMs = 0;
    double StallCpuMs = 0;
    int Made = 0;
};

TRunFigures TimedRun(TPicDBObj& cache, TListBox& list, TStallMeter& stalls)
{
    TRunFigures run;
    QElapsedTimer t;
    t.start();
    stalls.Start();
    cache.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
    run.StallMs = stalls.Stop();
    run.Ms = Ms(t.nsecsElapsed());
    run.StallCpuMs = stalls.WorstCpuMs();
    for (int i = 0; i < list.Count(); ++i)
        run.Made += list.Objects(i)->Thumbnail.isNull() ? 0 : 1;
    return run;
}

// Fills `window` (800 x 600, then shown and painted) with a file list of thumbnails in a
// grid that lists the files of `mask`; the folder is set by the caller, whose time counts.
TFrame_FileBox* ShowImagelist(QWidget& window, const QString& mask)
{
    window.resize(800, 600);
    auto* box = new TFrame_FileBox(&window);
    box->setGeometry(0, 0, 800, 600);
    box->frUseAutoColumn = true;
    box->SetViewType(QStringLiteral("Imagelist"));
    box->SetMask(mask);
    window.show();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    return box;
}

struct TGroup
{
    const char* Name;
    QStringList Files;
    bool Jpeg;
    double FirstRunMs = 0;   // (i)
    double FullDecodeMs = 0; // (iii)
    double VipsMs = -1;      // (iv)
    double FirstStallMs = 0; // longest stall in (i)
    double FirstStallCpuMs = 0; // of which the thread computed
    int Made = 0;
};

qint64 ReadAll(const QStringList& files)
{
    qint64 total = 0;
    for (const QString& f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().size();
    }
    return total;
}

double RunVips(const QStringList& files, const QString& outDir)
{
    QStringList args{QStringLiteral("-s"), QStringLiteral("128"), QStringLiteral("-o"),
                     outDir + QStringLiteral("/%s.jpg")};
    args += files;
    QProcess vips;
    QElapsedTimer t;
    t.start();
    vips.start(QStringLiteral("vipsthumbnail"), args);
    if (!vips.waitForFinished(600000) || vips.exitStatus() != QProcess::NormalExit
        || vips.exitCode() != 0) {
        std::printf("  vipsthumbnail failed: %s\n", vips.readAllStandardError().constData());
        return -1;
    }
    return Ms(t.nsecsElapsed());
}

// (vi), the child side: the README's host on `folder`, with its settings in `settings`,
// closed once `closeAfter` thumbnails are there (after 100 ms when it is -1, at the last row
// when it is -2). Prints "closed", the thumbnails made and the rows at that moment; the parent
// times the rest.
int CloseChild(const QString& folder, const QString& settings, int closeAfter)
{
    SettingsDir = settings;
    SettingsFileName = settings + QStringLiteral("host.INI");
    QWidget window;
    auto* files = new TFrame_FileBox(&window);
    files->setObjectName(QStringLiteral("FrFiles"));
    (new QVBoxLayout(&window))->addWidget(files);
    files->SetMask(QStringLiteral("*.jpg;*.bmp"));
    files->SetViewType(QStringLiteral("Imagelist"));
    files->SetDirectory(folder);
    window.resize(640, 480);
    window.show();
    QElapsedTimer clock;
    clock.start();
    QTimer closer;
    closer.setInterval(1);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        int made = 0;
        for (int i = 0; i < files->Files()->Count(); ++i)
            made += !files->FileInfoAt(i)->Thumbnail.isNull();
        const int rows = files->Files()->Count();
        if (closeAfter == -1 ? clock.elapsed() < 100
                             : made < (closeAfter == -2 ? rows - 1 : closeAfter))
            return;
        closer.stop();
        window.close();
        std::printf("closed %d %d\n", made, rows);
        std::fflush(stdout);
    });
    closer.start();
    return QApplication::exec();
}

// (vi), the parent side: milliseconds from the child's close to its end, or -1.
double TimeCloseChild(const QString& self, const QString& folder, int closeAfter, int* made,
                      int* rows)
{
    QTemporaryDir settings;
    QByteArray out;
    const double ms = TimeChildEnd(self, {QStringLiteral("--close-child"), folder,
                                          settings.path() + QLatin1Char('/'),
                                          QString::number(closeAfter)},
                                   &out);
    const QList<QByteArray> fields = out.left(out.indexOf('\n')).trimmed().split(' ');
    *made = fields.value(1).toInt();
    *rows = fields.value(2).toInt();
    return ms;
}

// (vii): `count` names in a fresh folder for the corpus's baseline photos, taken in turn;
// hard links where the file system has them, copies elsewhere. Empty on failure.
QStringList LinkPhotos(const QStringList& photos, const QString& folder, int count)
{
    QStringList names;
    for (int i = 0; i < count && !photos.isEmpty(); ++i) {
        const QString source = photos[i % photos.size()];
        const QString name = folder + QStringLiteral("photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        std::error_code error;
        std::filesystem::create_hard_link(source.toStdString(), name.toStdString(), error);
        if (error && !QFile::copy(source, name))
            return {};
        names << name;
    }
    return names;
}

// (vii): whether every cell on screen has its thumbnail; `first`..`last` are those cells.
bool ScreenDone(TFrame_FileBox* box, int& first, int& last)
{
    if (!box->Files()->VisibleRows(first, last))
        return false;
    for (int i = first; i <= last; ++i)
        if (box->FileInfoAt(i)->Thumbnail.isNull())
            return false;
    return true;
}

// (viii): `count` small photo-like JPEGs (240 x 180) in `folder`; empty on failure.
QStringList WriteSmallPictures(const QString& folder, int count)
{
    QStringList names;
    QImage image(240, 180, QImage::Format_RGB32);
    for (int i = 0; i < count; ++i) {
        PhotoLike(image, quint32(5000 + i));
        const QString name = folder + QStringLiteral("klein_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!WriteAtomically(name, Jpeg::Encode(image, 90)))
            return {};
        names << name;
    }
    return names;
}

// (viii): the bare reader. Reads the index file into a table of offsets, then for each
// file in list order looks its record up, seeks, reads the length word and the block and
// decodes it into a fresh pixel buffer, which is kept in `pixels` as a row keeps its
// thumbnail. Returns the pictures decoded (without `decode`: the blocks read).
int BareCachedRead(const char* indexPath, const char* dataPath,
                   const std::vector<std::string>& files, std::vector<unsigned char*>& pixels,
                   bool decode = true)
{
    std::unordered_map<std::string, long> offsets;
    FILE* index = std::fopen(indexPath, "rb");
    if (!index)
        return 0;
    char line[8192];
    while (std::fgets(line, sizeof line, index)) {
        char* sep1 = std::strchr(line, '\x01');
        char* sep2 = sep1 ? std::strchr(sep1 + 1, '\x01') : nullptr;
        if (!sep2)
            continue;
        offsets.emplace(std::string(line, size_t(sep1 - line)), std::strtol(sep2 + 1, nullptr, 10));
    }
    std::fclose(index);

    FILE* data = std::fopen(dataPath, "rb");
    if (!data)
        return 0;
    tjhandle decoder = tjInitDecompress();
    std::vector<unsigned char> block;
    pixels.reserve(files.size());
    int decoded = 0;
    for (const std::string& file : files) {
        const auto it = offsets.find(file);
        if (it == offsets.end())
            continue;
        unsigned char word[4];
        if (std::fseek(data, it->second - 4, SEEK_SET) != 0 || std::fread(word, 1, 4, data) != 4)
            continue;
        const unsigned long length = qFromLittleEndian<quint32>(word);
        block.resize(length);
        if (std::fread(block.data(), 1, length, data) != length)
            continue;
        if (!decode) {
            ++decoded;
            continue;
        }
        int width = 0, height = 0, subsamp = 0, colorspace = 0;
        if (tjDecompressHeader3(decoder, block.data(), length, &width, &height, &subsamp,
                                &colorspace)
            != 0)
            continue;
        auto* out = static_cast<unsigned char*>(std::malloc(size_t(width) * height * 4));
        if (tjDecompress2(decoder, block.data(), length, out, width, width * 4, height, TJPF_BGRA,
                          0)
            == 0)
            ++decoded;
        pixels.push_back(out);
    }
    tjDestroy(decoder);
    std::fclose(data);
    return decoded;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The system's load over the last minute, as the benchmark's figures depend on it.
double LoadAverage()
{
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// (viii) Redisplay from the cache, side by side with a bare reader of the same files.
void MeasureCachedRedisplay(int rounds)
{
    constexpr int Count = 1000;
    QTemporaryDir folder;
    QTemporaryDir settings;
    const QString dir = folder.path() + QLatin1Char('/');
    std::printf("\n(viii) redisplay of %d small pictures, all in the cache (median of %d rounds, "
                "load %.2f):\n",
                Count, rounds, LoadAverage());
    const QStringList names = WriteSmallPictures(dir, Count);
    if (names.size() != Count) {
        std::printf("  could not write the pictures in %s\n", qPrintable(dir));
        return;
    }
    const QString base = settings.path() + QStringLiteral("/PictureCache");
    TListBox list;
    {
        // The first run fills the cache, and the owner saves the index, as the file list does.
        TPicDBObj cache(base, 128, true);
        cache.LoadIndex();
        FillList(list, names);
        cache.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
    }
    std::vector<std::string> keys;
    for (const QString& n : names)
        keys.push_back(TPicDBObj::KeyOf(n).toStdString());
    const QByteArray indexPath = QFile::encodeName(base + QStringLiteral(".index"));
    const QByteArray dataPath = QFile::encodeName(base + QStringLiteral(".data"));

    // Freed pixel memory is kept for the next round instead of being handed back and faulted
    // in afresh, which costs as much as a decode and varies with the heap's history. A first
    // round, not counted, brings every way to that state.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    const QDateTime dataWritten = QFileInfo(QString::fromLocal8Bit(dataPath)).lastModified();
    TPicDBObj cache(base, 128, true);
    cache.LoadIndex();
    // Each way is timed by the wall clock and by the processor time of the whole process
    // (decode threads included), which a machine busy with other work disturbs less.
    struct TWay
    {
        const char* Name;
        std::vector<double> Ms, CpuMs;
        int Made = 0;
    };
    TWay bareReads{"bare reads alone (index, seek, read)", {}, {}};
    TWay byteReads{"ReadPictureBytes loop (no decode)", {}, {}};
    TWay bare{"bare reader (index, seek, read, decode)", {}, {}};
    TWay loads{"LoadPicture loop", {}, {}};
    TWay runs{"thumbnail run (BuildThumbnails)", {}, {}};
    TWay freshRuns{"thumbnail run, new cache object (index load)", {}, {}};
    TWay panels{"file list panel, shown (folder read included)", {}, {}};
    const auto timed = [](TWay& way, const std::function<int()>& work) {
        QElapsedTimer t;
        t.start();
        const qint64 cpu = ProcessCpuNs();
        way.Made = work();
        way.CpuMs.push_back(Ms(ProcessCpuNs() - cpu));
        way.Ms.push_back(Ms(t.nsecsElapsed()));
    };
    const auto made = [](TListBox& l) {
        int n = 0;
        for (int i = 0; i < l.Count(); ++i)
            n += l.Objects(i)->Thumbnail.isNull() ? 0 : 1;
        return n;
    };
    for (int round = -1; round < rounds; ++round) {
        if (round == 0) {
            for (TWay* way : {&bareReads, &byteReads, &bare, &loads, &runs, &freshRuns, &panels}) {
                way->Ms.clear();
                way->CpuMs.clear();
            }
        }
        // The file work alone: what the cache's checks and holds cost next to plain reads.
        std::vector<unsigned char*> pixels;
        timed(bareReads, [&] {
            return BareCachedRead(indexPath.constData(), dataPath.constData(), keys, pixels,
                                  false);
        });
        timed(byteReads, [&] {
            int read = 0;
            for (const QString& n : names)
                read += cache.ReadPictureBytes(n, false).isEmpty() ? 0 : 1;
            cache.CloseData();
            return read;
        });
        // What each way made is let go after its timing, as the rows of a run keep theirs.
        timed(bare, [&] {
            return BareCachedRead(indexPath.constData(), dataPath.constData(), keys, pixels);
        });
        for (unsigned char* p : pixels)
            std::free(p);
        // The cache's own read loop, as a host reading thumbnails one by one.
        std::vector<QImage> images;
        images.reserve(size_t(Count));
        timed(loads, [&] {
            for (const QString& n : names)
                images.push_back(cache.LoadPicture(n, false));
            cache.CloseData();
            return int(std::count_if(images.begin(), images.end(),
                                     [](const QImage& i) { return !i.isNull(); }));
        });
        images.clear();
        // The thumbnail run over a re-read list, end steps included.
        FillList(list, names);
        timed(runs, [&] {
            cache.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
            return made(list);
        });
        // The same with the cache object made anew, as a file list made again has it.
        FillList(list, names);
        timed(freshRuns, [&] {
            TPicDBObj fresh(base, 128, true);
            fresh.LoadIndex();
            fresh.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
            return made(list);
        });
        // The panel in a shown window, its folder read included.
        QWidget window;
        SettingsDir = settings.path() + QLatin1Char('/');
        TFrame_FileBox* box = ShowImagelist(window, QStringLiteral("*.jpg"));
        timed(panels, [&] {
            box->SetDirectory(dir);
            while (box->PicDB() && box->PicDB()->Busy)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            return made(*box->Files());
        });
    }
    // A cached run that wrote blocks made thumbnails again that it should have read.
    if (QFileInfo(QString::fromLocal8Bit(dataPath)).lastModified() != dataWritten)
        std::printf("  the data file was written during the cached runs: pictures were made "
                    "again\n");
    const double b = Median(bare.Ms);
    const double bCpu = Median(bare.CpuMs);
    std::printf("  %-46s %9s %8s %8s %9s %8s\n", "", "wall ms", "us/pic", "x bare", "cpu ms",
                "x bare");
    const auto print = [&](const TWay& way, double ref, double refCpu) {
        const double ms = Median(way.Ms);
        const double cpu = Median(way.CpuMs);
        std::printf("  %-46s %9.1f %8.1f %8.2f %9.1f %8.2f  (%d pictures)\n", way.Name, ms,
                    ms * 1000 / Count, ref > 0 ? ms / ref : 0.0, cpu, refCpu > 0 ? cpu / refCpu : 0.0,
                    way.Made);
    };
    print(bareReads, Median(bareReads.Ms), Median(bareReads.CpuMs));
    print(byteReads, Median(bareReads.Ms), Median(bareReads.CpuMs));
    for (const TWay* way : {&bare, &loads, &runs, &freshRuns, &panels})
        print(*way, b, bCpu);
    const double ratio = b > 0 ? Median(runs.Ms) / b : 0;
    const double cpuRatio = bCpu > 0 ? Median(runs.CpuMs) / bCpu : 0;
    std::printf("  cached run / bare reader: %.2f wall, %.2f cpu  goal <= 1.5: %s   (load now "
                "%.2f)\n",
                ratio, cpuRatio, std::max(ratio, cpuRatio) <= 1.5 ? "met" : "MISSED",
                LoadAverage());
}

// (ix), the child side: a run over the pictures of `folder` into the cache in `settings`,
// until it is killed.
int KillChild(const QString& folder, const QString& settings)
{
    TListBox list;
    FillList(list, QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)
                       .replaceInStrings(QRegularExpression(QStringLiteral("^")), folder));
    TPicDBObj cache(settings + QStringLiteral("PictureCache"), 128, true);
    cache.LoadIndex();
    std::printf("run\n");
    std::fflush(stdout);
    cache.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
    return 0;
}

// (ix) What runs killed again and again leave in the data file.
void MeasureKilledRuns(const QString& self)
{
    constexpr int Pictures = 100;
    constexpr int Kills = 20;
    QTemporaryDir folder;
    QTemporaryDir settings;
    const QString dir = folder.path() + QLatin1Char('/');
    const QString settingsDir = settings.path() + QLatin1Char('/');
    std::printf("\n(ix) %d runs over %d pictures killed at varied moments (load %.2f):\n", Kills,
                Pictures, LoadAverage());
    QStringList names;
    QImage image(1280, 960, QImage::Format_RGB32);
    for (int i = 0; i < Pictures; ++i) {
        image.fill(QColor::fromHsv(i * 3 % 360, 160, 200));
        const QString name = dir + QStringLiteral("foto%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        if (!WriteAtomically(name, Jpeg::Encode(image, 90))) {
            std::printf("  could not write the pictures in %s\n", qPrintable(dir));
            return;
        }
        names << name;
    }
    int killed = 0;
    for (int attempt = 0; attempt < Kills; ++attempt) {
        QProcess child;
        child.start(self, {QStringLiteral("--kill-child"), dir, settingsDir});
        if (!child.waitForStarted(10000))
            continue;
        while (!child.readAllStandardOutput().contains("run") && child.state() == QProcess::Running)
            child.waitForReadyRead(100);
        QThread::msleep(quint32(attempt * 53 % 400));
        if (child.state() == QProcess::Running) {
            ::kill(pid_t(child.processId()), SIGKILL);
            ++killed;
        }
        child.waitForFinished(10000);
    }
    // What the kills left, before and after a full run of our own (whose end takes back
    // the blocks nobody refers to).
    const auto ratio = [&] {
        TPicDBObj cache(settingsDir + QStringLiteral("PictureCache"), 128, true);
        try {
            cache.LoadIndex();
        } catch (...) {
        }
        QFile data(cache.DataFileName);
        if (!data.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray bytes = data.readAll();
        qint64 live = 0;
        for (const TPicEntry& entry : cache.Entries) {
            if (entry.Info && entry.Info->Offset >= 4 && entry.Info->Offset <= bytes.size())
                live += 4 + qFromLittleEndian<qint32>(bytes.constData() + entry.Info->Offset - 4);
        }
        return live > 0 ? double(bytes.size()) / double(live) : 0.0;
    };
    const double left = ratio();
    {
        TPicDBObj cache(settingsDir + QStringLiteral("PictureCache"), 128, true);
        try {
            cache.LoadIndex();
        } catch (...) {
        }
        TListBox list;
        FillList(list, names);
        try {
            cache.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
        } catch (...) {
        }
    }
    const double after = ratio();
    std::printf("  %d of %d runs killed; data file / live blocks: %.2f as the kills left it, "
                "%.2f after a full run  goal <= 1.6: %s\n",
                killed, Kills, left, after, after <= 1.6 ? "met" : "MISSED");
}

} // namespace

// ---- (x) camera photos that carry a thumbnail in their Exif block --------------------------

constexpr int EmbeddedBox = 128;

QStringList CameraNames(const QString& dir, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << dir + QStringLiteral("camera/cam_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    return names;
}

// Each photo of the corpus once more, with an Exif block as a camera writes it in front: a
// 160 x 120 thumbnail of the photo, the camera's firmware as software, and the time taken
// (a second apart from file to file) as the time of the last change.
bool MakeCameraCorpus(const QStringList& photos, const QStringList& names)
{
    std::vector<int> missing;
    for (int i = 0; i < int(names.size()); ++i)
        if (!QFileInfo::exists(names[i]))
            missing.push_back(i);
    if (missing.empty())
        return true;
    std::printf("making %zu camera photos ...\n", missing.size());
    std::fflush(stdout);
    QDir().mkpath(QFileInfo(names[0]).path());
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    const auto worker = [&] {
        for (size_t k = next++; k < missing.size(); k = next++) {
            const int i = missing[k];
            QFile file(photos[i]);
            if (!file.open(QIODevice::ReadOnly)) {
                ok = false;
                continue;
            }
            const QByteArray photo = file.readAll();
            const QImage small = Jpeg::Decode(photo, 320).scaled(160, 120, Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation);
            TExifBlock block;
            block.Orientation = 1;
            block.Software = "Ver.1.00";
            const QByteArray taken = QStringLiteral("2024:05:07 %1:%2:%3")
                                         .arg(10 + i / 3600, 2, 10, QLatin1Char('0'))
                                         .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                         .arg(i % 60, 2, 10, QLatin1Char('0'))
                                         .toLatin1();
            block.DateTime = taken;
            block.DateTimeOriginal = taken;
            block.Thumbnail = Jpeg::Encode(small, 90);
            if (small.isNull() || block.Thumbnail.isEmpty()
                || !WriteAtomically(names[i], WithExifBlock(photo, ExifTiff(block))))
                ok = false;
        }
    };
    std::thread second(worker);
    worker();
    second.join();
    return ok;
}

// The thumbnail the run makes of a loaded picture: the picture's full size fitted into the
// box, the loaded image smoothly scaled to that.
QImage FittedThumbnail(const TPicture& picture)
{
    if (picture.Image.isNull())
        return {};
    double w = picture.FullSize.width(), h = picture.FullSize.height();
    FitToBox(EmbeddedBox, EmbeddedBox, w, h);
    const QSize target(std::max(int(w), 1), std::max(int(h), 1));
    return picture.Image.convertToFormat(QImage::Format_RGB32)
        .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Peak signal-to-noise ratio over the three colours in dB; -1 for pictures of other sizes,
// 99 for equal ones.
double Psnr(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return -1;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = qRed(la[x]) - qRed(lb[x]), dg = qGreen(la[x]) - qGreen(lb[x]),
                      db = qBlue(la[x]) - qBlue(lb[x]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The camera photos' first thumbnails by the embedded path against today's path (the photo
// decoded with DCT scaling), on the same files in the same process, `rounds` times in turn:
// first as the loader calls alone on this thread, then as thumbnail runs into an empty cache
// (two decode threads), the second against the photos without their Exif block.
void MeasureEmbeddedThumbnails(const QStringList& cameras, const QStringList& photos, int rounds)
{
    std::printf("\n(x) %lld camera photos 4000x3000 with a 160x120 Exif thumbnail, box %d, "
                "median of %d rounds (load average %.1f):\n",
                static_cast<long long>(cameras.size()), EmbeddedBox, rounds, LoadAverage());
    ReadAll(cameras);
    ReadAll(photos);
    int used = 0;
    for (const QString& f : cameras)
        used += Exif::ReadThumbnailFile(f, EmbeddedBox).Outcome == Exif::TThumbnailOutcome::Used;
    std::printf("  embedded thumbnail taken for %d of %lld\n", used,
                static_cast<long long>(cameras.size()));

    std::vector<double> embeddedMs, todayMs;
    std::vector<QImage> embedded(size_t(cameras.size())), today(size_t(cameras.size()));
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < int(cameras.size()); ++i)
            embedded[size_t(i)] = FittedThumbnail(LoadThumbnailSource(cameras[i], EmbeddedBox));
        embeddedMs.push_back(Ms(t.nsecsElapsed()));
        t.restart();
        for (int i = 0; i < int(cameras.size()); ++i)
            today[size_t(i)] = FittedThumbnail(LoadPictureFile(cameras[i], EmbeddedBox));
        todayMs.push_back(Ms(t.nsecsElapsed()));
    }
    const double loaderRatio = Median(embeddedMs) / Median(todayMs);
    std::printf("  loader on one thread: embedded %.0f ms, today's path %.0f ms, ratio %.3f  "
                "goal <= 0.2: %s\n",
                Median(embeddedMs), Median(todayMs), loaderRatio,
                loaderRatio <= 0.2 ? "met" : "MISSED");

    std::vector<double> psnr;
    for (size_t i = 0; i < embedded.size(); ++i)
        psnr.push_back(Psnr(embedded[i], today[i]));
    std::sort(psnr.begin(), psnr.end());
    std::printf("  PSNR of each embedded-path thumbnail against today's: min %.1f dB, median "
                "%.1f dB  goal >= 30 dB: %s\n",
                psnr.front(), Median(psnr), psnr.front() >= 30 ? "met" : "MISSED");

    TStallMeter stalls;
    TListBox list;
    std::vector<double> cameraRunMs, photoRunMs;
    for (int r = 0; r < rounds; ++r) {
        for (const bool camera : {true, false}) {
            QTemporaryDir settings;
            TPicDBObj cache(settings.path() + QStringLiteral("/PictureCache"), EmbeddedBox, true);
            cache.LoadIndex();
            FillList(list, camera ? cameras : photos);
            const TRunFigures run = TimedRun(cache, list, stalls);
            (camera ? cameraRunMs : photoRunMs).push_back(run.Ms);
        }
    }
    const double runRatio = Median(cameraRunMs) / Median(photoRunMs);
    std::printf("  thumbnail run into an empty cache: camera photos %.0f ms, the same photos "
                "without their Exif block %.0f ms, ratio %.3f  goal <= 0.2: %s\n",
                Median(cameraRunMs), Median(photoRunMs), runRatio,
                runRatio <= 0.2 ? "met" : "MISSED");
}

namespace {

// (xi) Today's formats: a folder of 12-megapixel PNG, WebP and HEIC files (photo-like, as the
// JPEGs), made with Qt's PNG writer, cwebp and heif-enc in DIR/formats/ on first use. Our first
// thumbnails of each set, and of the folder of every set we read, against two vipsthumbnail
// processes run side by side on the same files (each half of them); medians of --repeat
// passes, each into an empty cache. Goal: ours at most 1.0 x the two vipsthumbnail processes.
constexpr int FormatFileCount = 8;

struct TFormatSet
{
    const char* Name;
    const char* Ext;
    QStringList Files;
};

// Runs `program` with `args`; false (with its words) when it is missing or fails.
bool RunTool(const QString& program, const QStringList& args)
{
    QProcess tool;
    tool.start(program, args);
    if (!tool.waitForFinished(600000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        std::printf("  %s failed: %s\n", qPrintable(program),
                    tool.readAllStandardError().left(300).constData());
        return false;
    }
    return true;
}

// The sets' files in `dir`, made where missing. A set whose tool is missing stays empty.
std::vector<TFormatSet> MakeFormatCorpus(const QString& dir)
{
    std::vector<TFormatSet> sets{{"PNG 4000x3000", "png", {}},
                                 {"WebP 4000x3000", "webp", {}},
                                 {"HEIC 4000x3000", "heic", {}}};
    QDir().mkpath(dir);
    QImage photo(PhotoWidth, PhotoHeight, QImage::Format_RGB32);
    for (int i = 0; i < FormatFileCount; ++i) {
        const QString base = dir + QStringLiteral("neu_%1.").arg(i, 2, 10, QLatin1Char('0'));
        const QString png = base + QStringLiteral("png");
        if (!QFileInfo::exists(png)) {
            PhotoLike(photo, 9000 + quint32(i));
            if (!photo.save(png + QStringLiteral(".part"), "PNG")
                || !QFile::rename(png + QStringLiteral(".part"), png)) {
                std::printf("  could not write %s\n", qPrintable(png));
                continue;
            }
        }
        sets[0].Files << png;
        const struct
        {
            int Set;
            const char* Tool;
            QStringList Args;
        } tools[] = {
            {1, "cwebp", {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("85"), png,
                          QStringLiteral("-o")}},
            // The encoder's fastest preset: the files are made once, and the decoder's work
            // is much the same.
            {2, "heif-enc", {QStringLiteral("-q"), QStringLiteral("85"), QStringLiteral("-p"),
                             QStringLiteral("preset=ultrafast"), png, QStringLiteral("-o")}},
        };
        for (const auto& t : tools) {
            const QString out = base + QLatin1String(sets[size_t(t.Set)].Ext);
            if (!QFileInfo::exists(out)) {
                if (QStandardPaths::findExecutable(QLatin1String(t.Tool)).isEmpty())
                    continue;
                const QString part = out + QStringLiteral(".part.") + QLatin1String(sets[size_t(t.Set)].Ext);
                if (!RunTool(QLatin1String(t.Tool), t.Args + QStringList{part})
                    || !QFile::rename(part, out))
                    continue;
            }
            sets[size_t(t.Set)].Files << out;
        }
    }
    return sets;
}

// Two vipsthumbnail processes side by side, each on half of `files`; -1 when one fails.
double RunTwoVips(const QStringList& files, const QString& outDir)
{
    const qsizetype half = (files.size() + 1) / 2;
    const QStringList parts[2] = {files.mid(0, half), files.mid(half)};
    QProcess vips[2];
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 2; ++i)
        vips[i].start(QStringLiteral("vipsthumbnail"),
                      QStringList{QStringLiteral("-s"), QStringLiteral("128"), QStringLiteral("-o"),
                                  outDir + QStringLiteral("/%s.jpg")}
                          + parts[i]);
    bool ok = true;
    for (QProcess& v : vips)
        ok = v.waitForFinished(600000) && v.exitStatus() == QProcess::NormalExit
             && v.exitCode() == 0 && ok;
    return ok ? Ms(t.nsecsElapsed()) : -1;
}

void MeasureTodaysFormats(const QString& corpusDir, int repeat, bool useVips)
{
    const QString dir = corpusDir + QStringLiteral("formats/");
    std::printf("\n(xi) today's formats, %d files of each, in %s\n", FormatFileCount,
                qPrintable(dir));
    std::fflush(stdout);
    std::vector<TFormatSet> sets = MakeFormatCorpus(dir);
    const bool haveVips =
        useVips && !QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail")).isEmpty();
    std::printf("load average %.2f; medians of %d passes\n", LoadAverage(), repeat);
    std::printf("%-28s %6s %6s %12s %14s %8s\n", "set", "files", "made", "ours ms",
                "2 x vips ms", "ratio");
    // Our first thumbnails of `files` into an empty cache: the median time and the rows made.
    const auto ours = [repeat](const QStringList& files, int* made) {
        std::vector<double> times;
        TStallMeter stalls;
        for (int pass = 0; pass < repeat; ++pass) {
            QTemporaryDir settings;
            TPicDBObj cache(settings.path() + QStringLiteral("/PictureCache"), 128, true);
            cache.LoadIndex();
            TListBox list;
            FillList(list, files);
            const TRunFigures run = TimedRun(cache, list, stalls);
            times.push_back(run.Ms);
            *made = run.Made;
        }
        return Median(times);
    };
    const auto theirs = [repeat, haveVips](const QStringList& files) {
        std::vector<double> times;
        for (int pass = 0; pass < repeat && haveVips; ++pass) {
            QTemporaryDir out;
            const double ms = RunTwoVips(files, out.path());
            if (ms < 0)
                return -1.0;
            times.push_back(ms);
        }
        return times.empty() ? -1.0 : Median(times);
    };
    const auto line = [&](const QString& name, const QStringList& files) {
        int made = 0;
        const double mine = ours(files, &made);
        // A set we do not read yet has nothing to compare.
        const double vips = made > 0 ? theirs(files) : -1;
        std::printf("%-28s %6d %6d %12.0f ", qPrintable(name), int(files.size()), made, mine);
        if (vips > 0)
            std::printf("%14.0f %8.2f  goal <= 1.0: %s\n", vips, mine / vips,
                        mine <= vips ? "met" : "MISSED");
        else
            std::printf("%14s %8s\n", "-", "-");
        std::fflush(stdout);
        return made;
    };
    QStringList folder;
    QStringList read;
    for (const TFormatSet& set : sets) {
        if (set.Files.isEmpty()) {
            std::printf("%-28s no files (its tool is missing)\n", set.Name);
            continue;
        }
        if (line(QLatin1String(set.Name), set.Files) == 0) {
            std::printf("  %s: no thumbnails made, not read yet; left out of the folder\n",
                        set.Ext);
            continue;
        }
        folder += set.Files;
        read << QLatin1String(set.Ext);
    }
    if (!folder.isEmpty())
        line(QStringLiteral("folder (") + read.join(QLatin1Char('+')) + QLatin1Char(')'), folder);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (app.arguments().size() == 5 && app.arguments()[1] == QLatin1String("--close-child"))
        return CloseChild(app.arguments()[2], app.arguments()[3], app.arguments()[4].toInt());
    if (app.arguments().size() == 4 && app.arguments()[1] == QLatin1String("--kill-child"))
        return KillChild(app.arguments()[2], app.arguments()[3]);

    QString corpusDir = QDir::tempPath() + QStringLiteral("/fileframes-thumb-corpus");
    int count = 200;
    bool makeOnly = false;
    bool useVips = true;
    bool panelOnly = false;
    bool middleOnly = false;
    bool cachedOnly = false;
    bool killsOnly = false;
    bool exifOnly = false;
    bool formatsOnly = false;
    int cachedRounds = 9;
    int exifRounds = 5;
    int repeat = 2;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--corpus") && i + 1 < args.size())
            corpusDir = args[++i];
        else if (args[i] == QLatin1String("--count") && i + 1 < args.size())
            count = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--make-corpus-only"))
            makeOnly = true;
        else if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-vips"))
            useVips = false;
        else if (args[i] == QLatin1String("--panel-only"))
            panelOnly = true;
        else if (args[i] == QLatin1String("--middle-only"))
            middleOnly = true;
        else if (args[i] == QLatin1String("--cached-only"))
            cachedOnly = true;
        else if (args[i] == QLatin1String("--cached-rounds") && i + 1 < args.size())
            cachedRounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--kills-only"))
            killsOnly = true;
        else if (args[i] == QLatin1String("--exif-only"))
            exifOnly = true;
        else if (args[i] == QLatin1String("--exif-rounds") && i + 1 < args.size())
            exifRounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--formats-only"))
            formatsOnly = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_thumbnails [--corpus DIR] [--count N] [--repeat N] "
                         "[--make-corpus-only] [--no-vips] [--panel-only] [--middle-only] "
                         "[--cached-only [--cached-rounds N]] [--kills-only] "
                         "[--exif-only [--exif-rounds N]] [--formats-only]\n");
            return 2;
        }
    }
    if (cachedOnly || killsOnly) {
        if (cachedOnly)
            MeasureCachedRedisplay(cachedRounds);
        if (killsOnly)
            MeasureKilledRuns(app.applicationFilePath());
        return 0;
    }
    QDir().mkpath(corpusDir);
    corpusDir = QDir(corpusDir).absolutePath() + QLatin1Char('/');
    if (formatsOnly) {
        MeasureTodaysFormats(corpusDir, repeat, useVips);
        return 0;
    }
    const TCorpus corpus = CorpusNames(corpusDir, count);
    QElapsedTimer making;
    making.start();
    const QStringList cameras = CameraNames(corpusDir, count);
    if (!MakeCorpus(corpus) || !MakeCameraCorpus(corpus.Baseline, cameras)) {
        std::fprintf(stderr, "could not make the corpus in %s\n", qPrintable(corpusDir));
        return 1;
    }
    if (makeOnly) {
        std::printf("corpus ready in %s (%.1f s)\n", qPrintable(corpusDir),
                    making.nsecsElapsed() / 1e9);
        return 0;
    }
    if (exifOnly) {
        MeasureEmbeddedThumbnails(cameras, corpus.Baseline, exifRounds);
        return 0;
    }

    std::vector<TGroup> groups{{"baseline JPEG 4000x3000", corpus.Baseline, true},
                               {"progressive JPEG 4000x3000", corpus.ProgressiveFiles, true},
                               {"BMP 2000x1500", corpus.Bitmaps, false}};
    QStringList all;
    for (const TGroup& g : groups)
        all += g.Files;
    // Every phase reads the files from the page cache, not the disk.
    const qint64 corpusBytes = ReadAll(all);
    std::printf("repeat %d, fastest pass shown for (i), (ii), (iv)\n", repeat);
    std::printf("corpus: %s, %lld files, %.1f MB (JPEG average %.2f MB)\n", qPrintable(corpusDir),
                static_cast<long long>(all.size()), corpusBytes / 1e6,
                double(ReadAll(corpus.Baseline)) / corpus.Baseline.size() / 1e6);

    TStallMeter stalls;
    if (middleOnly)
        panelOnly = true;
    if (!panelOnly) {
        // (i) first production into an empty cache, group by group; with --repeat, each pass
        // into a new empty cache and the fastest pass counts, as for (iv).
        TListBox list;
        std::unique_ptr<QTemporaryDir> settings;
        std::unique_ptr<TPicDBObj> cache;
        double firstTotal = 0;
        int firstCount = 0;
        for (int pass = 0; pass < repeat; ++pass) {
            cache.reset();
            settings = std::make_unique<QTemporaryDir>();
            cache = std::make_unique<TPicDBObj>(settings->path() + QStringLiteral("/PictureCache"),
                                                128, true);
            cache->LoadIndex();
            for (TGroup& g : groups) {
                FillList(list, g.Files);
                const TRunFigures run = TimedRun(*cache, list, stalls);
                g.FirstRunMs = pass == 0 ? run.Ms : std::min(g.FirstRunMs, run.Ms);
                if (pass == 0 || run.StallMs > g.FirstStallMs) {
                    g.FirstStallMs = run.StallMs;
                    g.FirstStallCpuMs = run.StallCpuMs;
                }
                g.Made = run.Made;
            }
        }
        for (const TGroup& g : groups) {
            firstTotal += g.FirstRunMs;
            firstCount += int(g.Files.size());
        }

        // (ii) every thumbnail current: one run over all rows, as a re-read of the folder does.
        double secondMs = 0;
        double secondStallMs = 0;
        double secondStallCpuMs = 0;
        int fromCache = 0;
        for (int pass = 0; pass < repeat; ++pass) {
            FillList(list, all);
            const TRunFigures run = TimedRun(*cache, list, stalls);
            secondMs = pass == 0 ? run.Ms : std::min(secondMs, run.Ms);
            if (run.StallMs > secondStallMs) {
                secondStallMs = run.StallMs;
                secondStallCpuMs = run.StallCpuMs;
            }
            fromCache = run.Made;
        }

        // (iii) full-size decode of each JPEG, no DCT scaling, file read included.
        for (TGroup& g : groups) {
            if (!g.Jpeg)
                continue;
            QElapsedTimer t;
            t.start();
            for (const QString& f : g.Files) {
                const QImage image = Jpeg::DecodeFile(f);
                if (image.isNull())
                    std::printf("  full decode failed: %s\n", qPrintable(f));
            }
            g.FullDecodeMs = Ms(t.nsecsElapsed());
        }

        // (iv) vipsthumbnail, one process per group.
        const bool haveVips =
            useVips && !QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail")).isEmpty();
        if (haveVips) {
            for (TGroup& g : groups) {
                if (!g.Jpeg)
                    continue;
                for (int pass = 0; pass < repeat; ++pass) {
                    QTemporaryDir out;
                    const double ms = RunVips(g.Files, out.path());
                    if (ms >= 0)
                        g.VipsMs = g.VipsMs < 0 ? ms : std::min(g.VipsMs, ms);
                }
            }
        }

        std::printf("\n%-28s %6s %12s %12s %12s %12s %16s\n", "group", "files", "(i) ms/pic",
                    "(iii) ms/pic", "(iv) ms/pic", "(i) total ms", "(i) stall (cpu)");
        for (const TGroup& g : groups) {
            const double n = double(g.Files.size());
            std::printf("%-28s %6d %12.2f ", g.Name, int(g.Files.size()), g.FirstRunMs / n);
            if (g.Jpeg)
                std::printf("%12.2f ", g.FullDecodeMs / n);
            else
                std::printf("%12s ", "-");
            if (g.VipsMs >= 0)
                std::printf("%12.2f ", g.VipsMs / n);
            else
                std::printf("%12s ", "-");
            std::printf("%12.0f %9.0f (%3.0f)\n", g.FirstRunMs, g.FirstStallMs, g.FirstStallCpuMs);
        }
        std::printf("(i)  first production, all %d pictures: %.0f ms total, %.2f ms per picture "
                    "(%d thumbnails made)\n",
                    firstCount, firstTotal, firstTotal / firstCount,
                    groups[0].Made + groups[1].Made + groups[2].Made);
        std::printf("(ii) second run, all current in the cache: %.0f ms total, %.3f ms per picture "
                    "(%d from the cache)  goal < 1 ms: %s\n",
                    secondMs, secondMs / all.size(), fromCache,
                    secondMs / all.size() < 1.0 ? "met" : "MISSED");
        double firstStall = 0;
        double firstStallCpu = 0;
        for (const TGroup& g : groups) {
            if (g.FirstStallMs > firstStall) {
                firstStall = g.FirstStallMs;
                firstStallCpu = g.FirstStallCpuMs;
            }
        }
        std::printf("longest stall of the event loop (of it computed by the thread): (i) %.0f ms "
                    "(%.0f), (ii) %.0f ms (%.0f)  goal < 50 ms: %s\n",
                    firstStall, firstStallCpu, secondStallMs, secondStallCpuMs,
                    std::max(firstStall, secondStallMs) < 50 ? "met" : "MISSED");

        std::printf("\nratios (baseline JPEGs):\n");
        const TGroup& b = groups[0];
        const double r3 = b.FullDecodeMs / b.FirstRunMs;
        std::printf("  (iii)/(i) full decode vs thumbnail production: %.2f  goal >= 1.8: %s\n", r3,
                    r3 >= 1.8 ? "met" : "MISSED");
        if (b.VipsMs >= 0) {
            const double r4 = b.VipsMs / b.FirstRunMs;
            std::printf("  (iv)/(i) vipsthumbnail vs thumbnail production: %.2f  "
                        "goal >= 1.25: %s\n",
                        r4, r4 >= 1.25 ? "met" : "MISSED");
        } else {
            std::printf("  (iv) vipsthumbnail not run\n");
        }
        const TGroup& p = groups[1];
        std::printf("ratios (progressive JPEGs): (iii)/(i) %.2f", p.FullDecodeMs / p.FirstRunMs);
        if (p.VipsMs >= 0)
            std::printf(", (iv)/(i) %.2f", p.VipsMs / p.FirstRunMs);
        std::printf("\n");
    }

    // (v) the panel as a user meets it: a shown window, thumbnails of 96 pixels in a grid,
    // the folder set and the run waited for; first into an empty cache, then from it.
    if (!middleOnly) {
        std::printf("\n(v) file list panel in a shown window, Imagelist:\n");
        std::printf("%-28s %6s %10s %18s %10s %18s\n", "mask", "rows", "first ms",
                    "first stall (cpu)", "cached ms", "cached stall (cpu)");
        double panelStall = 0;
        const char* masks[][2] = {{"photo_*.jpg", "baseline JPEG"},
                                  {"prog_*.jpg", "progressive JPEG"},
                                  {"*.bmp", "BMP"},
                                  {"*.jpg;*.bmp", "mixed folder"}};
        for (const auto& m : masks) {
            QTemporaryDir panelSettings;
            SettingsDir = panelSettings.path() + QLatin1Char('/');
            double runMs[2] = {0, 0};
            double runStall[2] = {0, 0};
            double runStallCpu[2] = {0, 0};
            int rows = 0;
            for (int pass = 0; pass < 2; ++pass) {
                QWidget window;
                TFrame_FileBox* box = ShowImagelist(window, QString::fromLatin1(m[0]));
                QElapsedTimer t;
                t.start();
                stalls.Start();
                box->SetDirectory(corpusDir);
                // The run may also go on after SetDirectory has returned.
                while (box->PicDB() && box->PicDB()->Busy)
                    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
                runStall[pass] = stalls.Stop();
                runStallCpu[pass] = stalls.WorstCpuMs();
                runMs[pass] = Ms(t.nsecsElapsed());
                rows = box->Files()->Count();
            }
            panelStall = std::max({panelStall, runStall[0], runStall[1]});
            std::printf("%-28s %6d %10.0f %11.0f (%4.0f) %10.0f %11.0f (%4.0f)\n", m[1], rows,
                        runMs[0], runStall[0], runStallCpu[0], runMs[1], runStall[1], runStallCpu[1]);
        }
        std::printf("longest stall of the event loop in (v): %.0f ms  goal < 50 ms: %s\n", panelStall,
                    panelStall < 50 ? "met" : "MISSED");

        // (vi) a host program closed during its first run over the mixed folder.
        std::printf("\n(vi) host closed during its first run over the mixed folder:\n");
        double worstEnd = 0;
        const struct
        {
            const char* When;
            int CloseAfter;
        } moments[] = {{"after 100 ms", -1},
                       {"at the first thumbnail", 1},
                       {"at the last row", -2}};
        for (const auto& m : moments) {
            int made = 0;
            int rows = 0;
            const double ms =
                TimeCloseChild(app.applicationFilePath(), corpusDir, m.CloseAfter, &made, &rows);
            worstEnd = std::max(worstEnd, ms);
            std::printf("  %-24s %4d of %d thumbnails made, program ended %6.0f ms after the close\n",
                        m.When, made, rows, ms);
        }
        std::printf("longest time from close to end: %.0f ms  goal < 500 ms: %s\n", worstEnd,
                    worstEnd >= 0 && worstEnd < 500 ? "met" : "MISSED");
    }

    // (vii) a folder of 2,000 photos, new to the cache, opened and at once scrolled to its
    // middle, as a user who comes back to a long folder does.
    {
        constexpr int MiddleCount = 2000;
        QTemporaryDir folder;
        const QString dir = folder.path() + QLatin1Char('/');
        const QStringList names = LinkPhotos(corpus.Baseline, dir, MiddleCount);
        std::printf("\n(vii) %d photos opened scrolled to the middle, Imagelist:\n", MiddleCount);
        if (names.size() != MiddleCount) {
            std::printf("  could not make the folder in %s\n", qPrintable(dir));
            return 1;
        }
        QTemporaryDir middleSettings;
        SettingsDir = middleSettings.path() + QLatin1Char('/');
        QWidget window;
        TFrame_FileBox* box = ShowImagelist(window, QStringLiteral("*.jpg"));
        QElapsedTimer t;
        t.start();
        stalls.Start();
        box->SetDirectory(dir);
        const int rows = box->Files()->Count();
        box->Files()->scrollTo(box->Files()->Items()->index(rows / 2),
                               QAbstractItemView::PositionAtCenter);
        // The run goes on inside the event loop, nested in the pass that started it: a timer
        // looks at the screen from in there.
        int first = -1, last = -1;
        double screenMs = -1;
        double screenStall = 0;
        double screenStallCpu = 0;
        QTimer watcher;
        watcher.setTimerType(Qt::PreciseTimer);
        watcher.setInterval(2);
        // The rest of the run is not waited for: the window is closed a while after the
        // screen is done, which stops it.
        constexpr int WatchAfterMs = 5000;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (screenMs >= 0) {
                if (Ms(t.nsecsElapsed()) > screenMs + WatchAfterMs && window.isVisible())
                    window.close();
                return;
            }
            if (!ScreenDone(box, first, last))
                return;
            screenMs = Ms(t.nsecsElapsed());
            screenStall = stalls.Stop();
            screenStallCpu = stalls.WorstCpuMs();
            stalls.Start();
        });
        watcher.start();
        while (box->PicDB() && box->PicDB()->Busy)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        watcher.stop();
        const double runMs = Ms(t.nsecsElapsed());
        const double restStall = stalls.Stop();
        const double restStallCpu = stalls.WorstCpuMs();
        const bool screenDone = screenMs >= 0;
        if (!screenDone) {
            screenStall = restStall;
            screenStallCpu = restStallCpu;
        }
        std::printf("  rows %d, cells on screen %d..%d (%d)\n", rows, first, last,
                    last - first + 1);
        std::printf("  every cell on screen has its thumbnail after %.0f ms%s  goal < 1000 ms: "
                    "%s\n",
                    screenMs, screenDone ? "" : " (never: the run ended first)",
                    screenDone && screenMs < 1000 ? "met" : "MISSED");
        std::printf("  longest stall until then: %.0f ms (cpu %.0f)  goal < 50 ms: %s\n",
                    screenStall, screenStallCpu, screenStall < 50 ? "met" : "MISSED");
        int made = 0;
        for (int i = 0; i < rows; ++i)
            made += !box->FileInfoAt(i)->Thumbnail.isNull();
        std::printf("  the run went on %.0f ms more (%d thumbnails in all, closed %d ms after the "
                    "screen was done); its longest stall then: %.0f ms (cpu %.0f)  goal < 50 ms: "
                    "%s\n",
                    runMs - std::max(screenMs, 0.0), made, WatchAfterMs, restStall, restStallCpu,
                    restStall < 50 ? "met" : "MISSED");
    }
    if (!panelOnly) {
        MeasureCachedRedisplay(cachedRounds);
        MeasureKilledRuns(app.applicationFilePath());
        MeasureEmbeddedThumbnails(cameras, corpus.Baseline, exifRounds);
        MeasureTodaysFormats(corpusDir, repeat, useVips);
    }
    return 0;
}
