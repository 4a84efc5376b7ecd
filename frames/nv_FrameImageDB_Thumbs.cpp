// The thumbnail run: walks the rows of a file list, takes current thumbnails from the cache
// and makes, stores and hands out the others. The widget side of the picture cache unit.
#include "frames/nv_FrameImageDB.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "controls/ListBox.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/PictureLoader.h"
#include "tools/nv_FrameTools.h"

namespace {

// The stop control's tag: the host sets it to 1 to stop a run.
constexpr char StopTagProperty[] = "tag";

// Pictures being made at once, counting those made and not yet stored: two decode while the
// next one waits its turn, so neither core idles while the run stores a result.
constexpr int JobsAhead = 3;
// How far past the current row the run looks for pictures to start.
constexpr int LookAheadRows = 64;

// The index is saved while a run goes on, so a program killed in the middle of a long run
// keeps what it made: what it loses are the blocks stored since the last save, left behind
// unreferenced in the data file. The next save follows no sooner than ten times what the last
// one cost, so saving takes a tenth of the window's thread at most (a small index is saved
// every few milliseconds, one of 100,000 pictures now and then), and never more than two
// seconds later.
constexpr qint64 SaveCostFactor = 10;
constexpr qint64 MinSaveIntervalMs = 10;
constexpr qint64 MaxSaveIntervalMs = 2000;

// The shrunk copy of a loaded picture that fits a box × box square, aspect kept, never
// enlarged. Its size comes from the picture's full size, even when the loader already
// handed out a smaller decode. A null image for a picture that did not load.
QImage MakeThumbnailImage(const TPicture& picture, int box, bool halftone)
{
    QImage source = picture.Image;
    if (source.isNull())
        return {};
    if (source.hasAlphaChannel()) {
        // The JPEG block keeps no transparency: see-through parts of icons and bitmaps are
        // laid on white, as on a page, rather than on whatever the alpha hides.
        QImage flat(source.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, source);
        painter.end();
        source = flat;
    } else if (source.format() != QImage::Format_RGB32) {
        source = source.convertToFormat(QImage::Format_RGB32);
    }

    box = std::max(box, 1);
    const QSize full = picture.FullSize.isEmpty() ? source.size() : picture.FullSize;
    QSize target = full;
    if (full.width() > box || full.height() > box) {
        double w = full.width();
        double h = full.height();
        FitToBox(box, box, w, h);
        // A very thin picture's short side rounds to 0; it stays one pixel, so the row still
        // gets a picture and the encoder a valid size.
        target = QSize(std::clamp(int(w), 1, box), std::clamp(int(h), 1, box));
    }
    if (source.size() == target)
        return source;
    return source.scaled(target, Qt::IgnoreAspectRatio,
                         halftone ? Qt::SmoothTransformation : Qt::FastTransformation);
}

bool StopRequested(QWidget* stopControl)
{
    return stopControl && stopControl->property(StopTagProperty).toInt() == 1;
}

// One picture loaded and shrunk. `Skip`: a metafile or icon that did not load, which gets no
// thumbnail and is not stored.
struct TMadeThumbnail
{
    bool Skip = false;
    QImage Image;
};

// Touches nothing but the picture file and its own images, so it may run on another core.
TMadeThumbnail MakeThumbnail(const QString& fileName, int box, bool halftone)
{
    // `box` is the size the cache keeps at every device ratio: a camera's embedded thumbnail
    // that reaches it makes one as good as the photo does, without the photo being decoded.
    const TPicture picture = LoadThumbnailSource(fileName, box);
    if (picture.Image.isNull() && (picture.IsMetafile || picture.IsIcon))
        return {true, {}};
    // Any other picture that did not load gets an empty thumbnail. It is stored as an empty
    // block, in which the next run's cache step finds no bitmap: the picture is tried again
    // on every run, and gets its thumbnail once it can be read.
    return {false, MakeThumbnailImage(picture, box, halftone)};
}

// Lets the user-interface thread sleep in its event loop while work it waits for runs on
// another thread: a finished job posts an event, which ends the wait. The target lives on
// the user-interface thread; jobs that finish after the waker is gone post nothing.
class TWaker
{
public:
    TWaker() : FShared(std::make_shared<TShared>()) { FShared->Target = &FTarget; }
    ~TWaker()
    {
        const std::lock_guard<std::mutex> lock(FShared->Lock);
        FShared->Target = nullptr;
    }
    TWaker(const TWaker&) = delete;
    TWaker& operator=(const TWaker&) = delete;

    // Called by a job on its own thread when it is done.
    std::function<void()> Notifier() const
    {
        return [shared = FShared] {
            const std::lock_guard<std::mutex> lock(shared->Lock);
            if (shared->Target)
                QCoreApplication::postEvent(shared->Target, new QEvent(QEvent::User));
        };
    }

private:
    struct TShared
    {
        std::mutex Lock;
        QObject* Target = nullptr;
    };
    QObject FTarget;
    std::shared_ptr<TShared> FShared;
};

// Lets events run until `ready` says the awaited work is done (true) or `giveUp` says it is
// no longer wanted (false). Each pass sleeps until an event arrives, a job's wake-up
// included, so the window reacts at once and no core is spent on waiting.
template <typename TReady, typename TGiveUp>
bool WaitLettingEventsRun(TReady ready, TGiveUp giveUp)
{
    while (!ready()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (giveUp())
            return false;
    }
    return true;
}

template <typename T>
bool IsReady(const std::future<T>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Long-lived threads keep their read buffer from picture to picture.
Q_GLOBAL_STATIC(QThreadPool, DecodePool)

QThreadPool* Decoders()
{
    QThreadPool* pool = DecodePool();
    pool->setMaxThreadCount(2);
    return pool;
}

// The pictures being made for a run, on the decode threads. Only the pure step above runs
// there: the rows, the cache files and every flag stay with the user-interface thread. A job
// is started for one row and one file at one stamp, and its result is used only while that
// row still stands for that file at that stamp.
class TDecodeJobs
{
public:
    TDecodeJobs(int box, bool halftone, std::function<void()> wake)
        : FBox(box), FHalftone(halftone), FWake(std::move(wake))
    {
    }
    // Jobs not started yet are dropped; running ones finish unseen. The run does not wait
    // for them: a window that closes must not wait for a picture nobody will see.
    ~TDecodeJobs()
    {
        for (auto& [row, job] : FJobs)
            job.State->Abandoned = true;
    }
    TDecodeJobs(const TDecodeJobs&) = delete;
    TDecodeJobs& operator=(const TDecodeJobs&) = delete;

    void Start(int row, const QString& fileName, const QString& stamp)
    {
        Drop(row);
        auto state = std::make_shared<TState>();
        TJob job{fileName, stamp, state, state->Promise.get_future()};
        Decoders()->start([state, fileName, box = FBox, halftone = FHalftone, wake = FWake] {
            if (!state->Abandoned) {
                try {
                    state->Promise.set_value(MakeThumbnail(fileName, box, halftone));
                } catch (...) {
                    state->Promise.set_exception(std::current_exception());
                }
            }
            wake();
        });
        FJobs.emplace(row, std::move(job));
    }
    // Whether a job for `row` was started for this very file and stamp.
    bool Matches(int row, const QString& fileName, const QString& stamp) const
    {
        const auto it = FJobs.find(row);
        return it != FJobs.end() && it->second.FileName == fileName && it->second.Stamp == stamp;
    }
    bool Has(int row) const { return FJobs.count(row) != 0; }
    bool Ready(int row) const
    {
        const auto it = FJobs.find(row);
        return it == FJobs.end() || IsReady(it->second.Result);
    }
    // The result of the job for `row`; rethrows what the job threw.
    TMadeThumbnail Take(int row)
    {
        auto node = FJobs.extract(row);
        return node.mapped().Result.get();
    }
    void Drop(int row)
    {
        const auto it = FJobs.find(row);
        if (it == FJobs.end())
            return;
        it->second.State->Abandoned = true;
        FJobs.erase(it);
    }
    // Drops the jobs still under way for rows other than `keep`; finished results stay, as
    // their rows are still to come. Returns the rows dropped.
    std::vector<int> DropUnfinishedExcept(const std::vector<int>& keep)
    {
        std::vector<int> dropped;
        for (const auto& [row, job] : FJobs)
            if (!IsReady(job.Result) && std::find(keep.begin(), keep.end(), row) == keep.end())
                dropped.push_back(row);
        for (const int row : dropped)
            Drop(row);
        return dropped;
    }

private:
    struct TState
    {
        std::atomic<bool> Abandoned{false};
        std::promise<TMadeThumbnail> Promise;
    };
    struct TJob
    {
        QString FileName;
        QString Stamp;
        std::shared_ptr<TState> State;
        std::future<TMadeThumbnail> Result;
    };

    int FBox;
    bool FHalftone;
    std::function<void()> FWake;
    std::map<int, TJob> FJobs;
};

// Drops the records of pictures that are gone from the folders the rows were listed from
// (one, as the file list lists them).
void DropVanishedOf(TPicDBObj& cache, TListBox& files)
{
    std::map<QString, QStringList> listed;
    for (int i = 0; i < files.Count(); ++i) {
        if (const TFR_FileInfo* row = files.Objects(i))
            listed[row->Path] << row->Name;
    }
    for (const auto& [folder, names] : listed)
        cache.DropVanishedPictures(folder, names);
}

// The order in which a run takes its rows: the rows on screen first, then the others from
// the top. A scroll during the run puts the rows now on screen first instead; rows once
// taken are not taken again, so every row is taken exactly once.
class TRowOrder
{
public:
    explicit TRowOrder(int count) : FTaken(size_t(std::max(count, 0)), false) {}

    // The rows first..last that are not taken yet come next, in their order.
    void Prefer(int first, int last)
    {
        FPreferNext = std::max(first, 0);
        FPreferLast = std::min(last, int(FTaken.size()) - 1);
    }
    // The next row, from now on taken; -1 when every row is.
    int Take()
    {
        const int row = Next(FPreferNext, FNext);
        if (row >= 0)
            FTaken[size_t(row)] = true;
        return row;
    }
    // The rows Take would hand out next, up to `limit` of them, in that order.
    std::vector<int> Upcoming(int limit) const
    {
        std::vector<int> rows;
        int prefer = FPreferNext, next = FNext;
        while (int(rows.size()) < limit) {
            const int row = Next(prefer, next, &rows);
            if (row < 0)
                break;
            rows.push_back(row);
        }
        return rows;
    }

private:
    bool Free(int row, const std::vector<int>* also) const
    {
        return !FTaken[size_t(row)]
               && (!also || std::find(also->begin(), also->end(), row) == also->end());
    }
    // Advances the cursors to the next free row and returns it (-1: none left). Rows in
    // `also` count as taken.
    int Next(int& prefer, int& next, const std::vector<int>* also = nullptr) const
    {
        for (; prefer <= FPreferLast; ++prefer)
            if (Free(prefer, also))
                return prefer;
        const int count = int(FTaken.size());
        for (; next < count; ++next)
            if (Free(next, also))
                return next;
        return -1;
    }

    std::vector<bool> FTaken;
    int FPreferNext = 0;
    int FPreferLast = -1;
    int FNext = 0;  // no row above it is free
};

} // namespace

void TPicDBObj::BuildThumbnails(TListBox* files, QProgressBar* progress, QWidget* stopControl,
                                QLabel* status, bool invalidateEach, qint32 maxFileSize)
{
    if (status)
        status->clear();
    if (!files || files->Count() == 0)
        return;
    const int count = files->Count();

    // Handlers run inside the loop and may delete any of these widgets.
    QPointer<TListBox> list(files);
    QPointer<QProgressBar> bar(progress);
    QPointer<QWidget> stop(stopControl);
    QPointer<QLabel> label(status);

    if (bar) {
        bar->setMaximum(count - 1);
        bar->setValue(0);
        bar->setVisible(true);
    }
    if (stop) {
        stop->setVisible(true);
        stop->setProperty(StopTagProperty, -1);
    }
    // A cache that cannot be opened or written still gives every row its thumbnail; they
    // are made in memory and not stored.
    OpenData();

    std::exception_ptr firstError;
    const auto remember = [&firstError] {
        if (!firstError)
            firstError = std::current_exception();
    };

    TWaker waker;

    // Saves as the run goes, so a program killed in the middle keeps what it made. A save
    // replaces the index without waiting for the disk (the data file's blocks are not
    // flushed either), and the next one waits ten times as long as this one took, at most
    // MaxSaveIntervalMs: a small index is saved often, a huge one now and then.
    QElapsedTimer sinceSave;
    sinceSave.start();
    qint64 saveInterval = MinSaveIntervalMs;
    const auto save = [&] {
        QElapsedTimer cost;
        cost.start();
        bool saved = false;
        try {
            saved = SaveIndex(false);
        } catch (const EPlatformError&) {
            remember();  // a damaged index another program saved: written clean, reported later
            saved = true;
        } catch (...) {
            remember();  // the end steps go on all the same
        }
        // Not written (busy with another program's store, or a folder we cannot write to):
        // the entries stay Dirty and the next try waits the longest interval.
        saveInterval = saved ? std::clamp(SaveCostFactor * cost.elapsed(), MinSaveIntervalMs,
                                          MaxSaveIntervalMs)
                             : MaxSaveIntervalMs;
        sinceSave.restart();
    };
    const auto saveAsYouGo = [&] {
        if (Dirty && sinceSave.elapsed() >= saveInterval)
            save();
    };

    Busy = true;
    try {
        // Another program may have written the index while we could not hold the data
        // file; offsets from an older index would overwrite its blocks.
        try {
            ReloadIndexIfChanged();
        } catch (const EPlatformError&) {
            remember();  // a damaged line: the rest of the index is loaded
        }
        // The folder is shown again: pictures gone from it since take no room any more.
        try {
            if (list)
                DropVanishedOf(*this, *list);
        } catch (const EPlatformError&) {
            remember();
        }

        TDecodeJobs jobs(ThumbSize, Halftone, waker.Notifier());
        const auto stampOf = [](const TFR_FileInfo& row) {
            return row.DateText + QLatin1Char(' ') + row.TimeText;
        };
        // Whether row j will need its thumbnail made, as far as can be told before its
        // turn: a picture without a current record, small enough to be decoded.
        const auto needsMaking = [&](int j) {
            const TFR_FileInfo* row = list->Objects(j);
            if (!row)
                return false;
            const QString name = IncludeBackslash(row->Path) + row->Name;
            TPicInfo* info = nullptr;
            if (!IsPictureFile(name) || row->Size >= maxFileSize)
                return false;
            if (FindPicture(name, &info) && info && info->Description == stampOf(*row))
                return false;
            return FileExists(name);
        };
        // The rows on screen are made first, and again first after every scroll.
        TRowOrder order(count);
        // Keeps the decode threads busy: starts the rows that come next in the order and need
        // making, looking a bounded way ahead; the `current` row's picture counts among those
        // being made. Rows once looked at are not looked at again.
        std::vector<bool> lookedAt(size_t(count), false);
        const auto startAhead = [&](int current) {
            const std::vector<int> upcoming = order.Upcoming(LookAheadRows);
            int started = jobs.Has(current);
            for (const int j : upcoming)
                started += jobs.Has(j);
            const int end = std::min(list->Count(), count);
            for (const int j : upcoming) {
                if (started >= JobsAhead)
                    break;
                if (j >= end || lookedAt[size_t(j)])
                    continue;
                lookedAt[size_t(j)] = true;
                if (!jobs.Has(j) && needsMaking(j)) {
                    const TFR_FileInfo* row = list->Objects(j);
                    jobs.Start(j, IncludeBackslash(row->Path) + row->Name, stampOf(*row));
                    ++started;
                }
            }
        };
        // Puts the rows on screen first when they are others than last time. Pictures being
        // made for rows that no longer come soon are given up (all but `current`'s), so the
        // decode threads turn to the rows in sight at once.
        int shownFirst = -1, shownLast = -1;
        // What the rows in sight depend on; looked at before the rows themselves, which cost
        // more when the screen holds many.
        struct TView
        {
            int X = -1, Y = -1, W = -1, H = -1;
            quint64 Generation = 0;
            bool operator==(const TView&) const = default;
        } lastView;
        const auto followScreen = [&](int current) {
            if (!list)
                return;
            const TView view{list->horizontalScrollBar()->value(),
                             list->verticalScrollBar()->value(), list->viewport()->width(),
                             list->viewport()->height(), list->Items()->Generation()};
            if (view == lastView)
                return;
            int first = -1, last = -1;
            if (!list->VisibleRows(first, last))
                return;  // not shown, or not laid out yet: asked again next time
            lastView = view;
            if (first == shownFirst && last == shownLast)
                return;
            shownFirst = first;
            shownLast = last;
            order.Prefer(first, last);
            std::vector<int> keep = order.Upcoming(LookAheadRows);
            keep.push_back(current);
            for (const int row : jobs.DropUnfinishedExcept(keep))
                lookedAt[size_t(row)] = false;
        };
        int rowsDone = 0;

        enum class TStep { Next, Again, Leave };
        // One row, from the cache step on; Again when the row changed while the run waited.
        const auto processRow = [&](int i) {
            if (!list)
                return TStep::Leave;  // a handler destroyed the list box (and perhaps its owner)
            if (CancelRequest)
                return TStep::Leave;
            if (i >= list->Count())
                return TStep::Next;  // a handler shortened the list
            TFR_FileInfo* row = list->Objects(i);
            if (!row)
                return TStep::Next;
            const QString fileName = IncludeBackslash(row->Path) + row->Name;
            if (StopRequested(stop))
                return TStep::Leave;
            if (!IsPictureFile(fileName))
                return TStep::Next;

            const QString stamp = stampOf(*row);
            bool done = false;
            try {
                bool current = false;
                const QByteArray jpeg = ReadCurrentPictureBytes(fileName, stamp, &current);
                if (current) {
                    // Decoded with the data file let go again.
                    row->Thumbnail = DecodeStored(fileName, jpeg);
                    if (!row->Thumbnail.isNull()) {
                        list->InvalidateRow(i);
                        done = true;
                    }
                }
            } catch (const EReadError&) {
                // A block outside the data file: the cache has dropped the record, so
                // the picture is made anew; the damage is reported once the run is over.
                remember();
            } catch (const EPlatformError&) {
                remember();
            }

            if (CancelRequest)
                return TStep::Leave;
            if (done)
                return TStep::Next;
            if (bar)
                bar->setValue(rowsDone);
            if (!FileExists(fileName) || row->Size >= maxFileSize)
                return TStep::Next;

            // The picture is made on a decode thread, never here; the window lives on while
            // the run waits for it.
            if (!jobs.Matches(i, fileName, stamp))
                jobs.Start(i, fileName, stamp);
            startAhead(i);
            bool changed = false;
            const bool ready = WaitLettingEventsRun(
                [&] { return jobs.Ready(i); },
                [&] {
                    if (!list || CancelRequest || StopRequested(stop))
                        return true;
                    // A scroll meanwhile: the rows now in sight are started while this one
                    // is finished.
                    followScreen(i);
                    startAhead(i);
                    // The rows are taken anew after every pass of events.
                    const TFR_FileInfo* now = i < list->Count() ? list->Objects(i) : nullptr;
                    changed = !now || IncludeBackslash(now->Path) + now->Name != fileName
                              || stampOf(*now) != stamp;
                    return changed;
                });
            if (!ready) {
                jobs.Drop(i);
                return changed ? TStep::Again : TStep::Leave;
            }
            row = list->Objects(i);

            try {
                const TMadeThumbnail made = jobs.Take(i);
                if (made.Skip)
                    return TStep::Next;  // nothing stored: tried again next time
                const QImage& thumbnail = made.Image;
                // The row has it whether or not the cache can keep it.
                row->Thumbnail = thumbnail;
                try {
                    try {
                        StorePicture(fileName, *row, thumbnail);
                    } catch (const EReadError&) {
                        // The old block lies outside the data file; the store dropped its
                        // record, so a second try appends a fresh block.
                        StorePicture(fileName, *row, thumbnail);
                    }
                } catch (const EPlatformError&) {
                    remember();  // a damaged index another program saved meanwhile
                }
                Dirty = true;
                if (invalidateEach)
                    list->InvalidateRow(i);
            } catch (...) {
                // One picture that cannot be made costs only its own thumbnail.
            }
            saveAsYouGo();
            return TStep::Next;
        };

        // The progress text counts the rows taken so far, so it climbs by one a row whatever
        // order the screen asks for.
        for (; rowsDone < count; ++rowsDone) {
            if (label)
                label->setText(QStringLiteral("%1 v. %2").arg(rowsDone).arg(list->Count()));
            QCoreApplication::processEvents();
            followScreen(-1);
            const int i = order.Take();
            if (i < 0)
                break;
            TStep step = processRow(i);
            while (step == TStep::Again)
                step = processRow(i);
            // A result the row did not take (it came from the cache meanwhile, or is no
            // picture any more) is of no use.
            jobs.Drop(i);
            if (step == TStep::Leave)
                break;
        }
    } catch (...) {
        remember();
    }

    // End steps, however the loop was left.
    if (bar)
        bar->setVisible(false);
    if (label)
        label->clear();
    if (stop)
        stop->setVisible(false);
    // The last save, always; it swallows what it meets, so the data file is always let go.
    save();
    // A program alone with the cache takes back what crashed programs left unreferenced,
    // and compacts it once most of it is unused.
    try {
        TidyDataFile();
    } catch (const EPlatformError&) {
        remember();
    } catch (...) {
        // Tidying is left for the next run; the data file is let go all the same.
    }
    CloseData();
    CancelRequest = false;
    Busy = false;

    if (Orphaned) {
        // The owner went away during the run and left the cache to it; the end steps have
        // saved the index and released the data file.
        delete this;
        return;
    }
    if (firstError)
        std::rethrow_exception(firstError);
}
