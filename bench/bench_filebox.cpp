// Re-read speed of the file list on huge folders, against a bare readdir + fstatat loop over
// the same folder in the same run, and the time a switch of the view or of the column mode
// takes there. Prints figures; it is not a test.
//
//   bench_filebox [folder]   (without a folder it makes its own under /tmp)
//
// The reference loop talks to POSIX directly on purpose: it is the floor we measure against.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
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
    QApplication app(argc, argv);
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bench_filebox-XXXXXX"));
    const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    SettingsDir = scratch.path() + QLatin1Char('/');
    SettingsFileName = SettingsDir + QStringLiteral("bench.INI");

    std::printf("%-8s %-7s %12s %12s %8s %12s\n", "files", "sort", "re-read ms", "bare ms",
                "ratio", "peak MiB");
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
            double best = 1e9, bestBare = 1e9;
            int entries = 0;
            for (int round = 0; round < 3; ++round) {
                bestBare = std::min(bestBare, BareLoopMs(folder, &entries));
                best = std::min(best, RereadMs(*box));
            }
            std::printf("%-8d %s %12.1f %12.1f %8.2f %12.1f\n", box->Files()->Count(),
                        QString::fromUtf8(sort).leftJustified(7).toUtf8().constData(),
                        best, bestBare, best / bestBare, PeakMemoryKiB() / 1024.0);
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
    std::printf("goal: 100,000-file re-read within 3x the bare loop, peak under 100 MiB\n");
    return 0;
}
