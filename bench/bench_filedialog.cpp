// The file-select dialog as a user opens it: created, shown and its events run (not modal),
// (i) on a folder of 10,000 JPEGs whose thumbnails are all in the picture cache, in the
// Imagelist view, until the first screen of thumbnails has been painted; (ii) on a folder of
// 100,000 empty files in the Details view, until the first rows have been painted; and, for
// each, (iii) the time to close it, which stores its settings.
//
//   bench_filedialog [--corpus DIR] [--settings DIR] [--pictures N] [--files N] [--repeat N]
//
// The corpus is made on first use in DIR (default: a folder under the temporary folder) and
// reused afterwards; the thumbnails are made into a settings folder of the benchmark's own
// before the first timed pass, so every timed pass finds them in the cache. Each goal is
// judged by the median of the passes. BENCH_TRACE=1 prints the steps of each pass and every
// event that held the window's thread for more than 20 ms.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchFolders.h"
#include "controls/ListBox.h"
#include "frames/FRAMEFileBoxExt2.h"
#include "frames/FRDlgFileSelect.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Jpeg.h"
#include "tools/nv_FrameTools.h"

namespace {

double Ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Small photos of varied colour: the cache's thumbnails are what is timed, not the decoding.
void MakePictures(const QString& folder, int count)
{
    QDir().mkpath(folder);
    if (QDir(folder).entryList(QDir::Files).size() >= count)
        return;
    std::printf("making %d JPEGs in %s ...\n", count, qPrintable(folder));
    QImage image(320, 240, QImage::Format_RGB32);
    for (int i = 0; i < count; ++i) {
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
        QPainter p(&image);
        p.setBrush(QColor::fromHsv((i * 91) % 360, 220, 120));
        p.drawEllipse(40 + i % 100, 30 + i % 80, 120, 90);
        p.end();
        QFile out(folder + QStringLiteral("/foto_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        if (out.open(QIODevice::WriteOnly))
            out.write(Jpeg::Encode(image));
    }
}

void MakeEmptyFiles(const QString& folder, int count)
{
    if (QDir(folder).exists() && QDir(folder).entryList(QDir::Files).size() >= count)
        return;
    std::printf("making %d empty files in %s ...\n", count, qPrintable(folder));
    MakeFolder(folder, count);
}

// True once every row the list shows has been drawn with what it must show: its thumbnail
// in the Imagelist view; in any other view, just a painted row.
class TPaintWatch : public QObject
{
public:
    TPaintWatch(TListBox* list, bool thumbnails, const QElapsedTimer& clock)
        : FList(list), FThumbnails(thumbnails), FClock(clock)
    {
        list->viewport()->installEventFilter(this);
    }
    bool Done = false;
    int Paints = 0;
    // When the paint that completed the screen ended. The paint may come inside a handler
    // that lets events run (the dialog's activation), long before that handler returns to
    // the loop that looks at Done.
    qint64 DoneAtNs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || Done)
            return false;
        // Let the paint happen first, then judge what it drew from.
        FList->viewport()->removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        FList->viewport()->installEventFilter(this);
        ++Paints;
        Done = Complete();
        if (Done)
            DoneAtNs = FClock.nsecsElapsed();
        return true;
    }

private:
    bool Complete() const
    {
        if (FList->Count() == 0)
            return false;
        const QRect view = FList->viewport()->rect();
        int shown = 0;
        for (int i = 0; i < FList->Count(); ++i) {
            const QRect r = FList->ItemRect(i);
            if (!r.intersects(view)) {
                if (shown > 0 && r.top() > view.bottom() && r.left() <= view.left())
                    break;
                continue;
            }
            ++shown;
            if (FThumbnails && FList->Objects(i)->Thumbnail.isNull())
                return false;
        }
        return shown > 0;
    }

    TListBox* FList;
    bool FThumbnails;
    const QElapsedTimer& FClock;
};

struct TPass
{
    double OpenMs = 0;
    double CloseMs = 0;
    int Rows = 0;
};

TPass OpenAndClose(const QString& folder, const QString& view, bool waitForRun)
{
    TPass pass;
    QElapsedTimer t;
    t.start();
    // Steps on the way, so that a missed goal shows where its time went.
    qint64 created = 0, viewSet = 0, folderSet = 0, shown = 0;
    int reads = 0;
    auto* dialog = new TFRDlg_FileSelect();
    created = t.nsecsElapsed();
    // Every read of the folder ends by telling the dialog of its new rows.
    const auto counts = dialog->FrFileLB->OnFileSelect;
    dialog->FrFileLB->OnFileSelect = [&reads, counts, &t] {
        ++reads;
        if (qEnvironmentVariableIsSet("BENCH_TRACE"))
            std::printf("      read %d done at %.0f ms\n", reads, Ms(t.nsecsElapsed()));
        if (counts)
            counts();
    };
    dialog->FDlgShowPic = true;
    dialog->FrFileLB->SetViewType(view);
    viewSet = t.nsecsElapsed();
    dialog->FrFileLB->SetDirectory(folder);
    folderSet = t.nsecsElapsed();
    TPaintWatch watch(dialog->FrFileLB->Files(), view == QLatin1String("Imagelist"), t);
    dialog->show();
    shown = t.nsecsElapsed();
    QElapsedTimer limit;
    limit.start();
    while (!watch.Done && limit.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    pass.OpenMs = Ms(watch.DoneAtNs);
    const double settledMs = Ms(t.nsecsElapsed());
    pass.Rows = dialog->FrFileLB->Files()->Count();
    if (!watch.Done)
        pass.OpenMs = -1;
    std::printf("    %-9s created %.0f, view set %.0f, folder set %.0f, shown %.0f, painted %.0f ms"
                " (handlers done %.0f ms); %d paints, %d folder reads\n",
                qPrintable(view), Ms(created), Ms(viewSet), Ms(folderSet), Ms(shown),
                pass.OpenMs, settledMs, watch.Paints, reads);
    dialog->FrFileLB->OnFileSelect = counts;
    if (waitForRun) {
        while (dialog->FrFileLB->PicDB() && dialog->FrFileLB->PicDB()->Busy)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Closing as a user does: Cancel, then the caller frees the dialog.
    t.restart();
    dialog->reject();
    const qint64 rejected = t.nsecsElapsed();
    delete dialog;
    pass.CloseMs = Ms(t.nsecsElapsed());
    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
        std::printf("      closing: Cancel %.1f ms, freeing %.1f ms\n", Ms(rejected),
                    pass.CloseMs - Ms(rejected));
    // The rows of a big folder are freed on a worker after the window has gone; the next
    // pass starts once that is done, as a user's next opening would.
    QThreadPool::globalInstance()->waitForDone();
    return pass;
}

// With BENCH_TRACE set, every event that keeps the window's thread longer than 20 ms is
// printed with its nesting depth, so that a missed goal shows what held the first paint up.
class TTracingApp : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!FTrace)
            return QApplication::notify(receiver, event);
        const int type = event->type();
        const QByteArray name = receiver->metaObject()->className() + QByteArray(" ")
                                + receiver->objectName().toUtf8();
        QElapsedTimer t;
        t.start();
        ++FDepth;
        const bool result = QApplication::notify(receiver, event);
        --FDepth;
        const qint64 ms = t.elapsed();
        if (ms > 20)
            std::printf("      %*sevent %d to %s took %lld ms\n", FDepth * 2, "", type,
                        name.constData(), ms);
        return result;
    }

private:
    const bool FTrace = qEnvironmentVariableIsSet("BENCH_TRACE");
    int FDepth = 0;
};

} // namespace

int main(int argc, char** argv)
{
    TTracingApp app(argc, argv);
    QString corpus = QDir::tempPath() + QStringLiteral("/fileframes-bench-dialog");
    QString settingsFolder;  // kept between runs when given: the cache need not be refilled
    int pictures = 10000, files = 100000, repeat = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--corpus"))
            corpus = args[++i];
        else if (args[i] == QLatin1String("--pictures"))
            pictures = args[++i].toInt();
        else if (args[i] == QLatin1String("--files"))
            files = args[++i].toInt();
        else if (args[i] == QLatin1String("--settings"))
            settingsFolder = args[++i];
        else if (args[i] == QLatin1String("--repeat"))
            repeat = std::max(1, args[++i].toInt());
    }
    const QString pictureFolder = corpus + QStringLiteral("/fotos");
    const QString emptyFolder = corpus + QStringLiteral("/leer");
    MakePictures(pictureFolder, pictures);
    MakeEmptyFiles(emptyFolder, files);

    QTemporaryDir settings;
    if (!settingsFolder.isEmpty())
        QDir().mkpath(settingsFolder);
    SettingsDir = (settingsFolder.isEmpty() ? settings.path() : settingsFolder) + QLatin1Char('/');
    SettingsFileName = SettingsDir + QStringLiteral("bench_filedialog.INI");
    OptionsSection = GetComputerNameText() + QStringLiteral("Optionen");

    std::printf("filling the picture cache with %d thumbnails ...\n", pictures);
    QElapsedTimer fill;
    fill.start();
    const TPass first = OpenAndClose(pictureFolder, QStringLiteral("Imagelist"), true);
    std::printf("  %d rows, cache filled in %.1f s\n", first.Rows, fill.elapsed() / 1000.0);

    // A pass that never completed its screen counts as endless.
    const auto orEndless = [](double ms) { return ms >= 0 ? ms : 1e9; };
    std::vector<double> thumbs, rows, closes;
    int thumbRows = 0, plainRows = 0;
    for (int r = 0; r < repeat; ++r) {
        const TPass a = OpenAndClose(pictureFolder, QStringLiteral("Imagelist"), false);
        const TPass b = OpenAndClose(emptyFolder, QStringLiteral("Details"), false);
        std::printf("pass %d: thumbnails %.0f ms (close %.1f ms), rows %.0f ms (close %.1f ms)\n",
                    r + 1, a.OpenMs, a.CloseMs, b.OpenMs, b.CloseMs);
        thumbs.push_back(orEndless(a.OpenMs));
        rows.push_back(orEndless(b.OpenMs));
        closes.push_back(a.CloseMs);
        closes.push_back(b.CloseMs);
        thumbRows = a.Rows;
        plainRows = b.Rows;
    }
    // Judged by the median; the fastest and the slowest pass are shown beside it.
    const auto report = [](const char* what, std::vector<double> ms, double goal) {
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        std::printf("%-52s median %6.1f ms (%.1f..%.1f)  goal < %.0f ms: %s\n", what, median,
                    ms.front(), ms.back(), goal, median < goal ? "met" : "MISSED");
    };
    std::printf("\n");
    report(qPrintable(QStringLiteral("first screen of thumbnails, %1 JPEGs from the cache:")
                          .arg(thumbRows)),
           thumbs, 150);
    report(qPrintable(QStringLiteral("first rows of %1 files, Details:").arg(plainRows)), rows,
           600);
    report("closing the dialog, settings stored:", closes, 50);
    return 0;
}
