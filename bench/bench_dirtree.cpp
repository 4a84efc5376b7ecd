// Directory tree benchmark: the expansion of a folder holding 10,000 subfolders (with the
// listing one level below that makes every expand button exact) and the rebuild of the tree
// for a folder 30 levels deep, against a bare readdir walk over the same folders. Prints the
// figures and how many entries needed a stat because their directory entry did not tell
// their type. Then the path box's completion, typed key by key into the folder of 10,000
// subfolders: the time of the window's thread per keystroke until the list shows the right
// folders, against a keystroke into a line edit without completion.
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_dirtree [--completion-only] [corpus folder]
//
// The corpus is made once in /tmp/fileframes-dirtree-corpus unless a folder is given.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>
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

// The processor time of the calling thread alone: what the window's thread spent, whatever
// the threads beside it did.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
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

// How many subfolders of `folder` begin with `prefix`, case aside: what the completion list
// must show.
int CountBeginningWith(const QString& folder, const QString& prefix)
{
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return 0;
    int count = 0;
    while (const dirent* e = readdir(dir))
        if ((e->d_type == DT_DIR || e->d_type == DT_LNK) && e->d_name[0] != '.'
            && QString::fromUtf8(e->d_name).startsWith(prefix, Qt::CaseInsensitive))
            ++count;
    closedir(dir);
    return count;
}

struct TKeystrokes
{
    std::vector<double> Thread;   // the window's thread, per keystroke
    std::vector<double> Wall;     // from the key to the list showing the right folders
    int Missed = 0;               // keystrokes whose list never came right
};

// Types `keys` one by one into the path box whose text is `start`, each time until the
// completion list shows what it must (or, when nothing matches, until the folder had time
// to be read). The first key is the one that enters a new folder.
void TypeIntoPathBox(TFrame_Dir* tree, const QString& start, const QString& keys,
                     TKeystrokes& out)
{
    QCompleter* completer = tree->PathCompleter();
    QLineEdit* line = tree->edPath->lineEdit();
    line->setText(start);
    for (const QChar key : keys) {
        const QString text = line->text() + key;
        const qsizetype slash = text.lastIndexOf(u'/');
        const int expected = CountBeginningWith(text.left(slash), text.mid(slash + 1));
        QElapsedTimer wall;
        wall.start();
        const double cpu = ThreadCpuMs();
        QTest::keyClick(tree->edPath, key.toLatin1());
        const auto done = [&] {
            return expected == 0 ? wall.elapsed() > 200
                                 : completer->popup()->isVisible()
                                       && completer->completionCount() == expected;
        };
        while (!done() && wall.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QApplication::processEvents();   // the list's paint
        if (!done())
            ++out.Missed;
        out.Thread.push_back(ThreadCpuMs() - cpu);
        out.Wall.push_back(wall.nsecsElapsed() / 1e6);
    }
    completer->popup()->hide();
}

// The path box: "/" into big/ (the folder is read), then a name key by key. Each round starts
// from another folder, so that big/ is read anew.
void BenchCompletion(QWidget& host, QVBoxLayout* layout, TFrame_Dir* tree, const QString& root,
                     const QString& bigPath)
{
    tree->SetDirectory(root + "/wide");
    tree->edPath->setFocus();
    QApplication::processEvents();
    TKeystrokes entering;
    TKeystrokes narrowing;
    for (int round = 0; round < 7; ++round) {
        TKeystrokes once;
        TypeIntoPathBox(tree, root + "/w", QStringLiteral("i"), once);
        TypeIntoPathBox(tree, bigPath, QStringLiteral("/Ordner 0123"), once);
        entering.Thread.push_back(once.Thread[1]);
        entering.Wall.push_back(once.Wall[1]);
        narrowing.Thread.insert(narrowing.Thread.end(), once.Thread.begin() + 2, once.Thread.end());
        narrowing.Wall.insert(narrowing.Wall.end(), once.Wall.begin() + 2, once.Wall.end());
        narrowing.Missed += once.Missed;
    }
    // The same keys into a line edit that completes nothing, in the same window.
    auto* plain = new QLineEdit(&host);
    layout->addWidget(plain);
    plain->show();
    plain->setFocus();
    std::vector<double> plainThread;
    for (int round = 0; round < 7; ++round) {
        plain->setText(bigPath);
        for (const QChar key : QStringLiteral("/Ordner 0123")) {
            const double cpu = ThreadCpuMs();
            QTest::keyClick(plain, key.toLatin1());
            QApplication::processEvents();
            plainThread.push_back(ThreadCpuMs() - cpu);
        }
    }
    const auto worst = [](const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end());
    };

    std::printf("path box completion in a folder of %d subfolders, 7 rounds (goal: at most 30 ms of the"
                " window's thread per keystroke):\n", CountBeginningWith(bigPath, QString()));
    std::printf("  the key that enters the folder (\"/\", read on another thread): window's thread"
                " %.2f ms median, %.2f ms worst; until the list shows all of them %.1f ms median,"
                " %.1f ms worst\n",
                Median(entering.Thread), worst(entering.Thread), Median(entering.Wall),
                worst(entering.Wall));
    std::printf("  each further key of \"Ordner 0123\": window's thread %.2f ms median, %.2f ms"
                " worst; until the list is right %.1f ms median, %.1f ms worst; lists never"
                " right: %d\n",
                Median(narrowing.Thread), worst(narrowing.Thread), Median(narrowing.Wall),
                worst(narrowing.Wall), narrowing.Missed + entering.Missed);
    std::printf("  reference, the same keys into a line edit without completion: window's thread"
                " %.2f ms median, %.2f ms worst\n",
                Median(plainThread), worst(plainThread));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // [--completion-only] [corpus folder]
    bool completionOnly = false;
    QString corpus = QStringLiteral("/tmp/fileframes-dirtree-corpus");
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--completion-only")
            completionOnly = true;
        else
            corpus = QString::fromLocal8Bit(argv[i]);
    }
    const QString root = QDir::cleanPath(corpus);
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

    const QString bigPath = root + "/wide/big";
    if (completionOnly) {
        BenchCompletion(host, layout, tree, root, bigPath);
        return 0;
    }

    // Expansion of big/: its 10,000 children made anew, each listed once for its own.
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
    BenchCompletion(host, layout, tree, root, bigPath);
    return 0;
}
