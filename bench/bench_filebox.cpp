// Re-read speed of the file list on huge folders, against a bare readdir + fstatat loop over
// the same folder in the same run, alone and with a sort of the names, and the time a switch
// of the view or of the column mode takes there. Prints figures; it is not a test.
//
//   bench_filebox [folder]   (without a folder it makes its own under /tmp)
//
// The reference loop talks to POSIX directly on purpose: it is the floor we measure against.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "bench/BenchFolders.h"
#include "frames/FRAMEFileBox.h"
#include "tools/nv_FrameTools.h"

namespace {

long PeakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CurrentMemoryKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The floor: list and stat every entry, nothing else.
double BareLoopMs(const QString& folder, int* entries)
{
    QElapsedTimer timer;
    timer.start();
    int n = 0;
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return -1;
    const int fd = dirfd(dir);
    long long total = 0;
    while (dirent* entry = readdir(dir)) {
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, 0) == 0) {
            total += st.st_size;
            ++n;
        }
    }
    closedir(dir);
    *entries = n + int(total & 0);
    return timer.nsecsElapsed() / 1e6;
}

// The floor of a listing as a plain C program shows it: each name kept with what a row
// shows of its stat, then the entries sorted by name. The list sorts too, so this is the fair
// reference for its re-read.
struct TBareEntry
{
    char* Name;
    long long Size;
    long long MTime;
    unsigned Mode;
};

int CompareBareEntries(const void* a, const void* b)
{
    return std::strcmp(static_cast<const TBareEntry*>(a)->Name,
                       static_cast<const TBareEntry*>(b)->Name);
}

double BareSortedLoopMs(const QString& folder)
{
    QElapsedTimer timer;
    timer.start();
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return -1;
    const int fd = dirfd(dir);
    size_t count = 0, capacity = 1024;
    auto* entries = static_cast<TBareEntry*>(std::malloc(capacity * sizeof(TBareEntry)));
    while (entries) {
        const dirent* entry = readdir(dir);
        if (!entry)
            break;
        if (count == capacity) {
            capacity *= 2;
            auto* grown = static_cast<TBareEntry*>(
                std::realloc(entries, capacity * sizeof(TBareEntry)));
            if (!grown)
                break;
            entries = grown;
        }
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, 0) == 0)
            entries[count++] = TBareEntry{strdup(entry->d_name), st.st_size, st.st_mtim.tv_sec,
                                          st.st_mode};
    }
    closedir(dir);
    if (entries)
        std::qsort(entries, count, sizeof(TBareEntry), CompareBareEntries);
    for (size_t i = 0; entries && i < count; ++i)
        std::free(entries[i].Name);
    std::free(entries);
    return timer.nsecsElapsed() / 1e6;
}

// The sorted loop keeps every name in memory, so it runs in a process of its own: the peak
// printed stays the panel's.
constexpr char SortedLoopOption[] = "--bare-sorted-loop";

double BareSortedLoopInChildMs(const QString& folder)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(SortedLoopOption), folder});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return -1;
    bool ok = false;
    const double ms = child.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? ms : -1;
}

double RereadMs(TFrame_FileBox& box)
{
    QElapsedTimer timer;
    timer.start();
    box.ReadDirectory();
    QApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

// One view or column-mode change as a user makes it, until the list has laid out and painted
// its rows; whether the caret row is still in sight afterwards.
struct TSwitch
{
    const char* Name;
    const char* View;
    bool AutoColumn;
};

double SwitchMs(TFrame_FileBox& box, const TSwitch& step, bool* caretShown)
{
    QElapsedTimer timer;
    timer.start();
    if (box.frUseAutoColumn != step.AutoColumn) {
        // What listmate's column check box does.
        box.frUseAutoColumn = step.AutoColumn;
        box.ArrangeColumns();
    }
    if (box.ViewType() != QString::fromLatin1(step.View))
        box.SetViewType(QString::fromLatin1(step.View));
    QApplication::processEvents();
    const double ms = timer.nsecsElapsed() / 1e6;
    TListBox* files = box.Files();
    *caretShown = files->viewport()->rect().intersects(files->ItemRect(files->ItemIndex()));
    return ms;
}

void MeasureSwitches(TFrame_FileBox& box, bool selectAll)
{
    static const TSwitch steps[] = {
        {"List, multi-column", "List", true},
        {"Biglist, multi-column", "Biglist", true},
        {"Biglist, one column", "Biglist", false},
        {"Biglist, multi-column", "Biglist", true},
        {"List, multi-column", "List", true},
        {"Details", "Details", true},
        {"Biglist, multi-column", "Biglist", true},
        {"List, one column", "List", false},
    };
    TListBox* files = box.Files();
    // A fresh re-read in one column: the first multi-column switch measures the names.
    box.frUseAutoColumn = false;
    box.SetViewType(QStringLiteral("List"));
    box.ReadDirectory();
    // The caret in the middle of the folder, in sight, as after scrolling there.
    files->SetItemIndex(files->Count() / 2);
    files->scrollTo(files->currentIndex());
    if (selectAll)
        files->selectAll();  // Ctrl+A: every switch keeps the selection
    QApplication::processEvents();
    std::printf("  view switches, %s selected:\n", selectAll ? "every row" : "nothing");
    double worst = 0;
    for (const TSwitch& step : steps) {
        bool shown = false;
        const double ms = SwitchMs(box, step, &shown);
        worst = std::max(worst, ms);
        std::printf("  switch to %-24s %8.1f ms   caret row %s\n", step.Name, ms,
                    shown ? "in sight" : "OUT OF SIGHT");
        std::fflush(stdout);
    }
    std::printf("  slowest switch with %d rows: %.1f ms (goal: under 300 ms, caret row in sight)\n",
                files->Count(), worst);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], SortedLoopOption) == 0) {
        const double ms = BareSortedLoopMs(QString::fromLocal8Bit(argv[2]));
        std::printf("%.3f\n", ms);
        return ms < 0 ? 1 : 0;
    }
    QApplication app(argc, argv);
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bench_filebox-XXXXXX"));
    const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    SettingsDir = scratch.path() + QLatin1Char('/');
    SettingsFileName = SettingsDir + QStringLiteral("bench.INI");

    // Two references: the bare loop alone, as always printed, and the loop with its sort.
    std::printf("%-8s %-7s %12s %10s %12s %8s %12s %10s\n", "files", "sort", "re-read ms",
                "bare ms", "bare+sort ms", "ratio", "ratio+sort", "peak MiB");
    for (int count : {10000, 100000}) {
        QString folder = given;
        if (folder.isEmpty()) {
            folder = scratch.path() + QStringLiteral("/n%1").arg(count);
            MakeFolder(folder, count);
        }
        const long before = CurrentMemoryKiB();
        auto box = std::make_unique<TFrame_FileBox>();
        box->resize(800, 600);
        box->frUseAutoColumn = true;
        box->SetViewType(QStringLiteral("List"));
        box->show();
        box->SetDirectory(folder);  // first read warms the page cache for both loops
        for (const char* sort : {"Datei", "Typ", "Datum", "Größe"}) {
            box->SortType = QString::fromUtf8(sort);
            double best = 1e9, bestBare = 1e9, bestSorted = 1e9;
            int entries = 0;
            for (int round = 0; round < 3; ++round) {
                bestBare = std::min(bestBare, BareLoopMs(folder, &entries));
                bestSorted = std::min(bestSorted, BareSortedLoopInChildMs(folder));
                best = std::min(best, RereadMs(*box));
            }
            std::printf("%-8d %s %12.1f %10.1f %12.1f %8.2f %12.2f %10.1f\n",
                        box->Files()->Count(),
                        QString::fromUtf8(sort).leftJustified(7).toUtf8().constData(), best,
                        bestBare, bestSorted, best / bestBare, best / bestSorted,
                        PeakMemoryKiB() / 1024.0);
            std::fflush(stdout);
        }
        std::printf("  memory held by the panel with %d rows: %.1f MiB\n", box->Files()->Count(),
                    (CurrentMemoryKiB() - before) / 1024.0);
        MeasureSwitches(*box, false);
        MeasureSwitches(*box, true);
        box.reset();
        if (!given.isEmpty())
            break;
    }
    std::printf("goal: 100,000-file re-read within 1.2x the bare loop with its sort, peak no"
                " higher than before\n");
    return 0;
}
