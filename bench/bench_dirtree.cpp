// Directory tree benchmark: the expansion of a folder holding 10,000 subfolders (with the
// listing one level below that makes every expand button exact) and the rebuild of the tree
// for a folder 30 levels deep, against a bare readdir walk over the same folders. Prints the
// figures and how many entries needed a stat because their directory entry did not tell
// their type.
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_dirtree [corpus folder]
//
// The corpus is made once in /tmp/fileframes-dirtree-corpus unless a folder is given.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "frames/FRAMEDir.h"
#include "platform/SubFolders.h"

namespace {

constexpr int kSubfolders = 10000;
constexpr int kDepth = 30;

bool Touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// wide/big/: 10,000 folders of three files each, every fourth with a folder of its own (and
// one in forty with a link to a folder, so that links are met too); deep/: 30 levels, each
// with two sibling folders and a file. The big folder sits one level down so that the walk
// to the deep folder does not list it.
bool MakeCorpus(const QString& root)
{
    if (QFile::exists(root + "/complete-2"))
        return true;
    std::printf("making the corpus in %s ...\n", qPrintable(root));
    QDir().mkpath(root + "/wide/big");
    for (int i = 0; i < kSubfolders; ++i) {
        const QString folder = QString("%1/wide/big/Ordner %2").arg(root).arg(i, 5, 10, QChar('0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int f = 0; f < 3; ++f)
            Touch(QString("%1/Bild_%2.jpg").arg(folder).arg(f));
        if (i % 4 == 0)
            QDir().mkpath(folder + "/Unterordner");
        if (i % 40 == 1)
            QFile::link(root + "/wide/big", folder + "/zurueck");
    }
    QString level = root + "/deep";
    for (int d = 1; d <= kDepth; ++d) {
        level += QString("/Ebene %1").arg(d, 2, 10, QChar('0'));
        QDir().mkpath(level);
        QDir().mkpath(level + "/Nachbar A");
        QDir().mkpath(level + "/Nachbar B");
        Touch(level + "/notiz.txt");
    }
    return Touch(root + "/complete-2");
}

QString DeepFolder(const QString& root, int depth)
{
    QString level = root + "/deep";
    for (int d = 1; d <= depth; ++d)
        level += QString("/Ebene %1").arg(d, 2, 10, QChar('0'));
    return level;
}

// The process's own processor time: on a machine busy with other work it tells what the
// wall-clock time would be on an idle one, as long as the folders are in the cache.
double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The same work without the tree: list the folder and each of its subfolders.
double BareListing(const QString& folder)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = opendir(path.constData());
    if (!dir)
        return -1;
    std::vector<QByteArray> subfolders;
    while (const dirent* e = readdir(dir))
        if (e->d_type == DT_DIR && e->d_name[0] != '.')
            subfolders.emplace_back(path + '/' + e->d_name);
    closedir(dir);
    long entries = 0;
    for (const QByteArray& sub : subfolders) {
        DIR* inner = opendir(sub.constData());
        if (!inner)
            continue;
        while (readdir(inner))
            ++entries;
        closedir(inner);
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString root = QDir::cleanPath(
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/fileframes-dirtree-corpus"));
    if (!MakeCorpus(root)) {
        std::fprintf(stderr, "cannot make the corpus in %s\n", qPrintable(root));
        return 1;
    }

    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* tree = new TFrame_Dir(&host);
    layout->addWidget(tree);
    host.resize(320, 700);
    host.show();
    QApplication::processEvents();

    // Expansion of big/: its 10,000 children made anew, each listed once for its own.
    const QString bigPath = root + "/wide/big";
    tree->SetDirectory(root + "/wide");
    QTreeWidgetItem* big = tree->FindNodeByPath(bigPath);
    if (!big) {
        std::fprintf(stderr, "no node for %s\n", qPrintable(bigPath));
        return 1;
    }
    std::vector<double> expand;
    std::vector<double> expandCpu;
    TSubFolderCounters before;
    TSubFolderCounters after;
    for (int run = 0; run < 5; ++run) {
        big = tree->FindNodeByPath(bigPath);
        big->setExpanded(false);
        QApplication::processEvents();
        before = SubFolderCounters();
        QElapsedTimer timer;
        timer.start();
        const double cpu = CpuMs();
        big->setExpanded(true);
        QApplication::processEvents();   // includes the paint of the opened rows
        expand.push_back(timer.nsecsElapsed() / 1e6);
        expandCpu.push_back(CpuMs() - cpu);
        after = SubFolderCounters();
    }
    big = tree->FindNodeByPath(bigPath);
    int nodes = big->childCount();
    int grandchildren = 0;
    for (int i = 0; i < big->childCount(); ++i)
        grandchildren += big->child(i)->childCount();

    // Rebuild for a folder 30 levels deep, alternating with its parent so that each write
    // really rebuilds.
    const QString deep = DeepFolder(root, kDepth);
    const QString parent = DeepFolder(root, kDepth - 1);
    std::vector<double> rebuild;
    std::vector<double> rebuildCpu;
    for (int run = 0; run < 10; ++run) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = CpuMs();
        tree->SetDirectory(run % 2 ? parent : deep);
        QApplication::processEvents();
        rebuild.push_back(timer.nsecsElapsed() / 1e6);
        rebuildCpu.push_back(CpuMs() - cpu);
    }
    const TSubFolderCounters deepBefore = SubFolderCounters();
    tree->SetDirectory(deep);
    const TSubFolderCounters deepAfter = SubFolderCounters();

    std::vector<double> bare;
    std::vector<double> bareCpu;
    for (int run = 0; run < 5; ++run) {
        const double cpu = CpuMs();
        bare.push_back(BareListing(bigPath));
        bareCpu.push_back(CpuMs() - cpu);
    }

    std::printf("corpus: %s\n", qPrintable(root));
    std::printf("expand a folder of %d subfolders: %.1f ms median of 5 (min %.1f, max %.1f),"
                " processor time %.1f ms; goal 300 ms\n",
                nodes, Median(expand), *std::min_element(expand.begin(), expand.end()),
                *std::max_element(expand.begin(), expand.end()), Median(expandCpu));
    std::printf("  nodes made: %d children, %d grandchildren; folders listed: %llu, entries "
                "read: %llu, entries that needed a stat: %llu (links)\n",
                nodes, grandchildren,
                (unsigned long long)(after.Folders - before.Folders),
                (unsigned long long)(after.Entries - before.Entries),
                (unsigned long long)(after.Stats - before.Stats));
    std::printf("  bare opendir/readdir of the same folders: %.1f ms median, processor time %.1f ms\n",
                Median(bare), Median(bareCpu));
    std::printf("rebuild for a folder %d levels deep: %.1f ms median of 10 (min %.1f, max %.1f),"
                " processor time %.1f ms; goal 30 ms\n",
                kDepth, Median(rebuild), *std::min_element(rebuild.begin(), rebuild.end()),
                *std::max_element(rebuild.begin(), rebuild.end()), Median(rebuildCpu));
    std::printf("  folders listed: %llu, entries read: %llu, entries that needed a stat: %llu\n",
                (unsigned long long)(deepAfter.Folders - deepBefore.Folders),
                (unsigned long long)(deepAfter.Entries - deepBefore.Entries),
                (unsigned long long)(deepAfter.Stats - deepBefore.Stats));
    return 0;
}
