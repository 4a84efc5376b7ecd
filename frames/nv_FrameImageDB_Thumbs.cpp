// The thumbnail run: walks the rows of a file list, takes current thumbnails from the cache
// and makes, stores and hands out the others. The widget side of the picture cache unit.
#include "frames/nv_FrameImageDB.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <memory>

#include "controls/ListBox.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/PictureLoader.h"
#include "tools/nv_FrameTools.h"

namespace {

// The stop control's tag: the host sets it to 1 to stop a run.
constexpr char StopTagProperty[] = "tag";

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
    const TPicture picture = LoadPictureFile(fileName, box);
    if (picture.Image.isNull() && (picture.IsMetafile || picture.IsIcon))
        return {true, {}};
    // Any other picture that did not load gets an empty thumbnail, stored so that it is not
    // decoded again until it changes.
    return {false, MakeThumbnailImage(picture, box, halftone)};
}

// Long-lived threads keep their read buffer from picture to picture.
Q_GLOBAL_STATIC(QThreadPool, PrefetchPool)

// Decoding dominates a first run. While the run stores one row's thumbnail, the next picture
// that needs one is already being decoded on a second core. Only the pure step above runs
// there: the rows, the cache files and every flag stay with the user-interface thread, and a
// result is used only for the row and file it was started for.
class TPrefetch
{
public:
    TPrefetch(int box, bool halftone) : FBox(box), FHalftone(halftone) {}
    ~TPrefetch()
    {
        for (TJob& job : FJobs)
            job.Result.wait();  // no job outlives the run
    }

    void Start(int row, const QString& fileName)
    {
        auto promise = std::make_shared<std::promise<TMadeThumbnail>>();
        FJobs.push_back({row, fileName, promise->get_future()});
        Workers()->start([promise, fileName, box = FBox, halftone = FHalftone] {
            try {
                promise->set_value(MakeThumbnail(fileName, box, halftone));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    bool Started(int row) const
    {
        return std::any_of(FJobs.begin(), FJobs.end(),
                           [row](const TJob& job) { return job.Row == row; });
    }
    int LastRow() const { return FJobs.empty() ? -1 : FJobs.back().Row; }

    // The result for `row`, from its job when one was started for that file, else made here.
    TMadeThumbnail Take(int row, const QString& fileName)
    {
        while (!FJobs.empty() && FJobs.front().Row < row) {
            FJobs.front().Result.wait();  // a row skipped meanwhile
            FJobs.pop_front();
        }
        if (!FJobs.empty() && FJobs.front().Row == row) {
            TJob job = std::move(FJobs.front());
            FJobs.pop_front();
            if (job.FileName == fileName)
                return job.Result.get();
        }
        return MakeThumbnail(fileName, FBox, FHalftone);
    }

private:
    struct TJob
    {
        int Row;
        QString FileName;
        std::future<TMadeThumbnail> Result;
    };
    static QThreadPool* Workers()
    {
        QThreadPool* pool = PrefetchPool();
        pool->setMaxThreadCount(2);
        return pool;
    }

    int FBox;
    bool FHalftone;
    std::deque<TJob> FJobs;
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

    {
        // The end steps run however the loop is left.
        struct TEndSteps
        {
            TPicDBObj& Cache;
            QPointer<QProgressBar>& Bar;
            QPointer<QWidget>& Stop;
            QPointer<QLabel>& Label;
            std::exception_ptr& FirstError;
            ~TEndSteps()
            {
                if (Bar)
                    Bar->setVisible(false);
                if (Label)
                    Label->clear();
                if (Stop)
                    Stop->setVisible(false);
                try {
                    Cache.SaveIndex();
                } catch (...) {
                    if (!FirstError)
                        FirstError = std::current_exception();
                }
                Cache.CloseData();
                Cache.CancelRequest = false;
                Cache.Busy = false;
            }
        };
        Busy = true;
        TEndSteps endSteps{*this, bar, stop, label, firstError};

        try {
            // Another program may have written the index while we could not hold the data
            // file; offsets from an older index would overwrite its blocks.
            try {
                ReloadIndexIfChanged();
            } catch (const EPlatformError&) {
                remember();  // a damaged line: the rest of the index is loaded
            }

            TPrefetch prefetch(ThumbSize, Halftone);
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
                if (FindPicture(name, &info) && info
                    && info->Description == row->DateText + QLatin1Char(' ') + row->TimeText)
                    return false;
                return FileExists(name);
            };
            // Starts the next row after `i` that needs making, looking a bounded way ahead.
            const auto startNext = [&](int i) {
                const int end = std::min(list->Count(), count);
                for (int j = std::max(i, prefetch.LastRow()) + 1, seen = 0;
                     j < end && seen < 64; ++j, ++seen) {
                    if (prefetch.Started(j))
                        return;
                    if (needsMaking(j)) {
                        prefetch.Start(j, IncludeBackslash(list->Objects(j)->Path)
                                              + list->Objects(j)->Name);
                        return;
                    }
                }
            };

            for (int i = 0; i < count; ++i) {
                if (label)
                    label->setText(QStringLiteral("%1 v. %2").arg(i).arg(list->Count()));
                QCoreApplication::processEvents();
                if (!list)
                    break;  // a handler destroyed the list box (and perhaps its owner)
                if (CancelRequest)
                    break;
                if (i >= list->Count())
                    continue;  // a handler shortened the list
                TFR_FileInfo* row = list->Objects(i);
                if (!row)
                    continue;
                const QString fileName = IncludeBackslash(row->Path) + row->Name;
                if (StopRequested(stop))
                    break;
                if (!IsPictureFile(fileName))
                    continue;

                bool done = false;
                try {
                    TPicInfo* info = nullptr;
                    if (FindPicture(fileName, &info) && info
                        && info->Description == row->DateText + QLatin1Char(' ') + row->TimeText) {
                        row->Thumbnail = LoadPicture(fileName, false);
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
                    break;
                if (done)
                    continue;
                if (bar)
                    bar->setValue(i);
                if (!FileExists(fileName) || row->Size >= maxFileSize)
                    continue;

                try {
                    startNext(i);
                    const TMadeThumbnail made = prefetch.Take(i, fileName);
                    if (made.Skip)
                        continue;  // nothing stored: tried again next time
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
            }
        } catch (...) {
            remember();
        }
    }
    if (Orphaned) {
        // The owner went away during the run and left the cache to it; the end steps have
        // saved the index and released the data file.
        delete this;
        return;
    }
    if (firstError)
        std::rethrow_exception(firstError);
}
