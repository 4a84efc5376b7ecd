// The picture cache files at scale: stores, reads, saves and loads of an index of 1,000 and
// 100,000 thumbnails (synthetic 6 KB blocks, as a 128 px JPEG is), what checking the blocks
// on load costs, and what a store costs when it takes a free block (it saves the index at
// once), what the tidying at the end of a run costs, and how long a compaction of a few
// thousand thumbnails blocks. Prints figures; the files live in a temporary folder.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "frames/nv_FrameImageDB.h"

namespace {

QString Key(int i)
{
    return QStringLiteral("/home/user/Bilder/Urlaub %1/IMG_%2.JPG").arg(i / 500).arg(i, 6, 10,
                                                                                   QLatin1Char('0'));
}

const QString Stamp = QStringLiteral("24.12.2007 13:45:10");

double Ms(QElapsedTimer& timer)
{
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    return ms;
}

void Measure(int count)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/PictureCache");
    const QByteArray block(6000, 'j');
    std::printf("\n%d thumbnails\n", count);

    QElapsedTimer timer;
    timer.start();
    {
        TPicDBObj db(base, 128, true);
        for (int i = 0; i < count; ++i)
            db.StoreBytes(Key(i), Stamp, block);
        const double stores = Ms(timer);
        db.SaveIndex();
        const double save = Ms(timer);
        std::printf("  %d stores (appended)      %9.1f ms  (%.1f us each)\n", count, stores,
                    stores * 1000 / count);
        std::printf("  index save                %9.1f ms  (%lld bytes)\n", save,
                    QFile(db.IndexFileName).size());
        for (int i = 0; i < count; ++i)
            db.ReadPictureBytes(Key(i), false);
        const double reads = Ms(timer);
        std::printf("  %d reads                  %9.1f ms  (%.1f us each)\n", count, reads,
                    reads * 1000 / count);
    }

    {
        TPicDBObj db(base, 128, true);
        timer.restart();
        db.LoadIndex();
        const double load = Ms(timer);
        QFile::rename(db.DataFileName, db.DataFileName + QStringLiteral(".aside"));
        TPicDBObj unchecked(base, 128, true);
        timer.restart();
        unchecked.LoadIndex();
        const double parse = Ms(timer);
        QFile::rename(db.DataFileName + QStringLiteral(".aside"), db.DataFileName);
        std::printf("  index load with block check %7.1f ms  (without: %.1f ms)\n", load, parse);

        // Half the pictures gone: their blocks become free, and new pictures take them, each
        // store writing the index down before it lets the data file go.
        const int moves = std::min(count / 2, 1000);
        for (int i = 0; i < moves; ++i)
            db.RemovePicture(Key(i), false);
        db.SaveIndex();
        timer.restart();
        for (int i = 0; i < moves; ++i)
            db.StoreBytes(Key(count + i), Stamp, block);
        const double reuses = Ms(timer);
        std::printf("  %d stores into free blocks %8.1f ms  (%.2f ms each)\n", moves, reuses,
                    reuses / moves);

        // Another program saved: the next call reads the index again.
        TPicDBObj other(base, 128, true);
        other.LoadIndex();
        other.StoreBytes(QStringLiteral("/elsewhere/new.jpg"), Stamp, block);
        other.SaveIndex();
        timer.restart();
        db.ReadPictureBytes(Key(count - 1), false);
        std::printf("  first read after another's save %4.1f ms\n", Ms(timer));
    }

    {
        // What the end of every thumbnail run adds: a program alone with the cache looks for
        // blocks nobody refers to; twice, the second time with both files unchanged.
        TPicDBObj db(base, 128, true);
        db.LoadIndex();
        db.StoreBytes(QStringLiteral("/elsewhere/one more.jpg"), Stamp, block);
        db.SaveIndex();
        timer.restart();
        db.TidyDataFile();
        const double tidy = Ms(timer);
        db.TidyDataFile();
        std::printf("  tidy at the end of a run  %9.1f ms  (files unchanged since: %.2f ms)\n",
                    tidy, Ms(timer));
    }
}

// A cache of `count` thumbnails of which two thirds were removed again: the compaction that
// the end of a run starts, timed whole (copy, syncs, renames).
void MeasureCompaction(int count)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/PictureCache");
    const QByteArray block(6000, 'j');
    {
        TPicDBObj db(base, 128, true);
        for (int i = 0; i < count; ++i)
            db.StoreBytes(Key(i), Stamp, block);
        for (int i = 0; i < count; ++i) {
            if (i % 3 != 0)
                db.RemovePicture(Key(i), false);
        }
        db.SaveIndex();
    }
    TPicDBObj db(base, 128, true);
    db.LoadIndex();
    const qint64 before = QFile(db.DataFileName).size();
    QElapsedTimer timer;
    timer.start();
    const bool compacted = db.TidyDataFile() == TPicDBObj::TTidyResult::Compacted;
    const double ms = Ms(timer);
    std::printf("\ncompaction of %d thumbnails, %d live: %s %.1f ms  (%.1f MB -> %.1f MB)\n", count,
                (count + 2) / 3, compacted ? "" : "NOT DONE", ms, double(before) / 1e6,
                double(QFile(db.DataFileName).size()) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (int count : {1000, 100000})
        Measure(count);
    for (int count : {3000, 30000})
        MeasureCompaction(count);
    return 0;
}
