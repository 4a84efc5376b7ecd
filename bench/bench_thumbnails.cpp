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
//   bench_thumbnails [--corpus DIR] [--count N] [--repeat N] [--make-corpus-only] [--no-vips]
//                    [--panel-only] [--middle-only]
//
// (i), (ii) and (iv) are run --repeat times (default 2) and the fastest pass is shown, so
// that a hiccup of the machine does not decide a ratio; (iii) runs once.
//
// The corpus (photo-like 4000x3000 JPEGs at quality 90, some progressive ones and some
// bitmaps) is made on first use in DIR and reused afterwards; it is never committed.

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <time.h>

#include "BenchChild.h"
#include "controls/ListBox.h"
#include "frames/FRAMEFileBox.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Jpeg.h"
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

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (app.arguments().size() == 5 && app.arguments()[1] == QLatin1String("--close-child"))
        return CloseChild(app.arguments()[2], app.arguments()[3], app.arguments()[4].toInt());

    QString corpusDir = QDir::tempPath() + QStringLiteral("/fileframes-thumb-corpus");
    int count = 200;
    bool makeOnly = false;
    bool useVips = true;
    bool panelOnly = false;
    bool middleOnly = false;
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
        else {
            std::fprintf(stderr,
                         "usage: bench_thumbnails [--corpus DIR] [--count N] [--repeat N] "
                         "[--make-corpus-only] [--no-vips] [--panel-only] [--middle-only]\n");
            return 2;
        }
    }
    QDir().mkpath(corpusDir);
    corpusDir = QDir(corpusDir).absolutePath() + QLatin1Char('/');
    const TCorpus corpus = CorpusNames(corpusDir, count);
    QElapsedTimer making;
    making.start();
    if (!MakeCorpus(corpus)) {
        std::fprintf(stderr, "could not make the corpus in %s\n", qPrintable(corpusDir));
        return 1;
    }
    if (makeOnly) {
        std::printf("corpus ready in %s (%.1f s)\n", qPrintable(corpusDir),
                    making.nsecsElapsed() / 1e9);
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
    return 0;
}
