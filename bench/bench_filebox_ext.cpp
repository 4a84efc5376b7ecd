// Name box keystrokes and header re-sorts of the extended file list on a folder of 100,000
// files. Prints figures; it is not a test.
//
//   bench_filebox_ext [folder]   (makes the folder when it is missing; without one it makes
//                                 its own under /tmp)
//
// Each figure is the wall time of one user action, from the key or click event until the
// handler has returned and the resulting repaints are done, and the CPU time of the UI thread
// for the same span (the difference is time the machine gave to other processes).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchFolders.h"
#include "frames/FRAMEFileBoxExt2.h"
#include "tools/nv_FrameTools.h"

namespace {

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct TFigure
{
    double WallMs;
    double CpuMs;
};

// One action, then the repaints it asked for.
TFigure Measure(const std::function<void()>& action)
{
    QApplication::processEvents();
    QElapsedTimer timer;
    const double cpu = ThreadCpuMs();
    timer.start();
    action();
    QApplication::processEvents();
    return {timer.nsecsElapsed() / 1e6, ThreadCpuMs() - cpu};
}

// Median of several rounds; `prepare` runs before each round, outside the measurement.
TFigure Median(int rounds, const std::function<void()>& prepare,
               const std::function<void()>& action)
{
    std::vector<double> wall, cpu;
    for (int r = 0; r < rounds; ++r) {
        prepare();
        const TFigure f = Measure(action);
        wall.push_back(f.WallMs);
        cpu.push_back(f.CpuMs);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

void Print(const char* what, const TFigure& f, double goalMs, const QString& note = {})
{
    std::printf("  %s %9.1f %9.1f   %s%s\n",
                qPrintable(QString::fromUtf8(what).leftJustified(46)), f.WallMs, f.CpuMs,
                f.WallMs <= goalMs ? "ok  " : "MISS",
                note.isEmpty() ? "" : qPrintable(QStringLiteral("  ") + note));
    std::fflush(stdout);
}

int CountContaining(const TFrame_FileBox& box, const QString& text)
{
    int n = 0;
    for (int i = 0; i < box.Files()->Count(); ++i)
        n += box.FileInfoAt(i)->Name.contains(text, Qt::CaseInsensitive);
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bench_filebox_ext-XXXXXX"));
    SettingsDir = scratch.path() + QLatin1Char('/');
    SettingsFileName = SettingsDir + QStringLiteral("bench.INI");
    QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (folder.isEmpty())
        folder = scratch.path() + QStringLiteral("/n100000");
    // A folder named but not there yet is made, and kept for the next run.
    if (!QFileInfo::exists(folder))
        MakeFolder(folder, 100000);
    const int rounds = 7;

    QDialog window;
    auto* box = new TFrame_FileBoxExt2(&window);
    (new QVBoxLayout(&window))->addWidget(box);
    window.resize(900, 700);
    int notifications = 0;
    box->OnFileSelect = [&] { ++notifications; };
    window.show();
    QApplication::processEvents();
    QElapsedTimer read;
    read.start();
    box->SetDirectory(folder);
    QApplication::processEvents();
    const int rows = box->Files()->Count();
    std::printf("%d rows in the Details view, read in %.0f ms; median of %d rounds\n", rows,
                read.nsecsElapsed() / 1e6, rounds);
    std::printf("  %-46s %9s %9s\n", "action", "wall ms", "cpu ms");

    // The letter in most names, and a text in none.
    QChar common = u'a';
    int most = -1;
    for (char c = 'a'; c <= 'z'; ++c) {
        const int n = CountContaining(*box, QString(QLatin1Char(c)));
        if (n > most) {
            most = n;
            common = QLatin1Char(c);
        }
    }
    const QString none = QStringLiteral("qzq");
    QComboBox* name = box->edFile();
    QLineEdit* edit = name->lineEdit();
    const auto exact = [&](const QString& text) {
        return box->pnFound()->text().toInt() == CountContaining(*box, text);
    };

    for (const char* sort : {"Datei", "Datum"}) {
        box->SortType = QString::fromUtf8(sort);
        box->DownSort = true;
        box->SortFiles(true);
        std::printf("list sorted by %s\n", sort);
        name->setFocus();
        bool counted = true;
        TFigure f = Median(
            rounds, [&] { edit->clear(); },
            [&] { QTest::keyClick(name, common.toLatin1()); });
        counted = counted && exact(QString(common));
        Print(qPrintable(QStringLiteral("keystroke '%1' (%2 names match)").arg(common).arg(most)),
              f, 30, counted ? QStringLiteral("counter exact") : QStringLiteral("COUNTER WRONG"));
        // The rows changed (re-read, re-sorted) while the box kept the focus: the names are
        // gathered at this keystroke.
        f = Median(
            rounds,
            [&] {
                box->SortFiles(true);
                edit->clear();
            },
            [&] { QTest::keyClick(name, common.toLatin1()); });
        Print(qPrintable(QStringLiteral("first keystroke '%1' after the rows changed").arg(common)),
              f, 30);
        f = Median(
            rounds, [&] { edit->setText(none.left(2)); },
            [&] { QTest::keyClick(name, none.back().toLatin1()); });
        counted = exact(none) && box->pnFound()->text() == QStringLiteral("0");
        Print(qPrintable(QStringLiteral("keystroke giving '%1' (no name matches)").arg(none)), f,
              30, counted ? QStringLiteral("counter exact") : QStringLiteral("COUNTER WRONG"));
        f = Median(
            rounds, [&] { edit->setText(QString(common)); },
            [&] { QTest::keyClick(name, Qt::Key_Backspace); });
        Print("keystroke emptying the box", f, 30);
        f = Median(
            rounds,
            [&] {
                edit->clear();
                edit->setText(QString(common));
            },
            [&] {
                name->showPopup();
                QApplication::processEvents();
                name->hidePopup();
            });
        Print(qPrintable(QStringLiteral("drop-down of the %1 suggestions").arg(most)), f, 1e9,
              QStringLiteral("(no goal)"));
    }

    QHeaderView* header = box->hcFiles();
    const auto click = [&](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header->sectionViewportPosition(section)
                                     + header->sectionSize(section) / 2,
                                 header->height() / 2));
    };
    const auto sortBy = [&](const char* type, bool down) {
        box->SortType = QString::fromUtf8(type);
        box->DownSort = down;
        box->SaveSelection();
        box->SortFiles(true);
        box->RestoreSelection();
    };
    std::printf("header clicks re-sorting all %d rows (5 of them selected)\n", rows);
    box->Files()->clearSelection();
    for (int i = 0; i < rows; i += rows / 5)
        box->Files()->SetSelected(i, true);
    const int notificationsBefore = notifications;
    const struct
    {
        const char* what;
        const char* from;
        int section;
    } clicks[] = {
        {"\"Datei\" -> \"Datum\"", "Datei", 2},
        {"\"Datum\" -> \"Größe\"", "Datum", 3},
        {"\"Größe\" -> \"Typ\"", "Größe", 1},
        {"\"Typ\" -> \"Datei\"", "Typ", 0},
        {"\"Datei\" again (turns the direction)", "Datei", 0},
        {"\"Datum\" again (turns the direction)", "Datum", 2},
    };
    for (const auto& c : clicks) {
        const TFigure f = Median(rounds, [&] { sortBy(c.from, true); }, [&] { click(c.section); });
        Print(c.what, f, 150);
    }
    std::printf("  selection kept: %s; folder re-read: %s\n",
                box->Files()->SelCount() == 5 ? "yes" : "NO",
                notifications == notificationsBefore ? "no" : "YES");
    std::printf("goals: keystroke within 30 ms, header re-sort within 150 ms\n");
    return 0;
}
