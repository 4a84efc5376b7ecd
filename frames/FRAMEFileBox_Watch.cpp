// The file box follows its folder on disk: what other programs add, remove, rename or write
// there is re-read a moment later, without F5, and the user keeps the selection, the caret
// row, the scroll position and the thumbnails already drawn.
#include "frames/FRAMEFileBox.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <tuple>

#include "frames/nv_FrameImageDB.h"
#include "platform/FileFinder.h"
#include "platform/FolderWatcher.h"
#include "tools/nv_FrameTools.h"

namespace {

// A change is re-read this long after it comes in, so that the rest of a burst (a copy of
// many files) comes with it; while changes keep coming, the next re-read waits at least
// MinIntervalMs after the last one ended, and four times as long as that one took, so that
// a huge folder that never rests still leaves the user most of the time.
constexpr int FirstDelayMs = 200;
constexpr qint64 MinIntervalMs = 500;
constexpr qint64 MaxIntervalMs = 5000;
constexpr qint64 CostFactor = 4;

// The picture cache's own files (index, data file, the parts they are written through) all
// begin with this, in the settings folder.
const QString CacheFilePrefix = QStringLiteral("PictureCache.");

// What the list shows of one file; two listings with the same rows look the same.
using TListed = std::tuple<QString, qint64, qint64>;  // name, size, last write

// The listing without the cache's own files when `withoutCache`: their sizes change in every
// thumbnail run, and other programs saving through a temporary name ("#123456" while Qt
// links a file into place) make changes that count by name alone.
void AddListed(std::vector<TListed>& listed, const TFR_FileInfo& info, bool withoutCache)
{
    if (!withoutCache || !info.Name.startsWith(CacheFilePrefix))
        listed.emplace_back(info.Name, info.Size, info.Modified);
}

std::vector<TListed> Listed(const std::vector<TListRow>& rows, bool withoutCache)
{
    std::vector<TListed> listed;
    listed.reserve(rows.size());
    for (const TListRow& row : rows)
        AddListed(listed, *row.Object, withoutCache);
    std::sort(listed.begin(), listed.end());
    return listed;
}

std::vector<TListed> Listed(const TListBox* files, bool withoutCache)
{
    std::vector<TListed> listed;
    listed.reserve(size_t(files->Count()));
    for (int i = 0; i < files->Count(); ++i)
        AddListed(listed, *files->Objects(i), withoutCache);
    std::sort(listed.begin(), listed.end());
    return listed;
}

QString CanonicalFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QString() : IncludeBackslash(canonical);
}

// What the user had before a re-read caused by a change on disk, by name, since rows move.
struct TKeptView
{
    QSet<QString> Selected;
    bool HasCaret = false;
    QString Caret;
    int CaretRow = -1;
    // The scroll position: at the very start, or where the rows on screen stood, first the
    // top-left one; the first of them that is still there is put back in its place.
    bool AtStart = true;
    std::vector<std::pair<QString, QPoint>> OnScreen;
    // Thumbnails of unchanged files go over to their new rows instead of being drawn again.
    struct TThumbnail
    {
        qint64 Size;
        qint64 Modified;
        QImage Image;
    };
    QHash<QString, TThumbnail> Thumbnails;
    // A switch of the view: the old scroll position means nothing in the new layout, the
    // caret row is brought into sight instead.
    bool CaretInSight = false;
    // The folder the rows were kept from; a re-read of any other folder keeps nothing.
    QString Folder;
    bool RowsDone = false;
};

} // namespace

struct TFrame_FileBox::TFolderFollow
{
    TFolderWatcher Watcher;
    QTimer Timer;               // single shot: the coalesced re-read
    QElapsedTimer SinceReread;  // since the last re-read of any kind
    qint64 Interval = MinIntervalMs;
    QString Folder;             // Directory when the watch began
    bool CacheFolder = false;   // the folder holds the picture cache's own files
    bool PatternsMade = false;
    QString MaskOfPatterns;     // the Mask that Patterns were made from
    std::vector<TWildcard> Patterns;
    bool Pending = false;       // a change on disk not re-read yet
    bool Rereading = false;
    int Rereads = 0;
    std::unique_ptr<TKeptView> Kept;
};

void TFrame_FileBox::TFolderFollowDeleter::operator()(TFolderFollow* follow) const
{
    delete follow;
}

bool TFrame_FileBox::FolderWatched() const
{
    return FFollow && FFollow->Watcher.Watching();
}

int TFrame_FileBox::FolderRereads() const
{
    return FFollow ? FFollow->Rereads : 0;
}

void TFrame_FileBox::FollowFolder()
{
    if (!FFollow) {
        FFollow.reset(new TFolderFollow);
        FFollow->Timer.setSingleShot(true);
        QObject::connect(&FFollow->Timer, &QTimer::timeout, this, [this] { FollowDisk(); });
        FFollow->Watcher.OnChange = [this](const QStringList& names, bool unknown) {
            FolderChanged(names, unknown);
        };
        FFollow->Watcher.OnGone = [this] { FolderChanged({}, true); };
        FFollow->SinceReread.start();
    }
    TFolderFollow& follow = *FFollow;
    // This re-read takes in every change made before it.
    follow.Pending = false;
    follow.Timer.stop();
    follow.SinceReread.restart();
    // A folder that could not be watched is tried again at every re-read: the limit of
    // watches may have been freed, or the folder made anew.
    if (follow.Folder == FDirectory && follow.Watcher.Watching())
        return;
    follow.Folder = FDirectory;
    follow.Watcher.Stop();
    if (FDirectory.isEmpty())
        return;
    // No message when the folder cannot be watched: it lists all the same, and F5 re-reads.
    follow.Watcher.Watch(FDirectory);
    const QString cacheFolder = FPicDB ? FolderPart(FPicDB->IndexFileName) : SettingsDir;
    follow.CacheFolder = !cacheFolder.isEmpty()
                         && CanonicalFolder(FDirectory) == CanonicalFolder(cacheFolder);
}

void TFrame_FileBox::FolderChanged(const QStringList& names, bool unknown)
{
    TFolderFollow& follow = *FFollow;
    if (!unknown) {
        // Only names the list could show count. The picture cache's files change in every
        // thumbnail run; a panel showing the settings folder would otherwise re-read, run
        // and re-read again for ever.
        if (!follow.PatternsMade || follow.MaskOfPatterns != FMask) {
            follow.PatternsMade = true;
            follow.MaskOfPatterns = FMask;
            follow.Patterns.clear();
            const int count = CountTokens(QLatin1Char(';'), FMask);
            for (int n = 1; n <= count; ++n) {
                const QString pattern = GetToken(QLatin1Char(';'), FMask, n);
                if (!pattern.isEmpty() && !pattern.contains(QLatin1Char('/')))
                    follow.Patterns.emplace_back(pattern);
            }
        }
        const bool showHidden = FShowHidden->isChecked();
        const bool counts = std::any_of(names.begin(), names.end(), [&](const QString& name) {
            if (name.isEmpty())
                return true;  // the folder's own attributes: it may no longer be readable
            if (follow.CacheFolder && name.startsWith(CacheFilePrefix))
                return false;
            if (!showHidden && name.startsWith(QLatin1Char('.')))
                return false;
            return std::any_of(follow.Patterns.begin(), follow.Patterns.end(),
                               [&](const TWildcard& pattern) { return pattern.Matches(name); });
        });
        if (!counts)
            return;
    }
    follow.Pending = true;
    // A hidden panel re-reads when it is shown again.
    if (!isVisible() || follow.Timer.isActive())
        return;
    const qint64 wait = std::max<qint64>(FirstDelayMs,
                                         follow.Interval - follow.SinceReread.elapsed());
    follow.Timer.start(int(wait));
}

void TFrame_FileBox::FollowShown()
{
    if (FFollow && FFollow->Pending && !FFollow->Timer.isActive())
        FFollow->Timer.start(FirstDelayMs);
}

void TFrame_FileBox::FollowDisk()
{
    TFolderFollow& follow = *FFollow;
    if (!follow.Pending || !isVisible() || FDirectory.isEmpty())
        return;
    if (follow.Rereading) {
        // Events ran inside the re-read under way (its layout lets them); this one follows.
        follow.Timer.start(int(follow.Interval));
        return;
    }
    follow.Pending = false;
    QElapsedTimer cost;
    cost.start();
    const auto done = [&] {
        follow.Interval = std::clamp(CostFactor * cost.elapsed(), MinIntervalMs, MaxIntervalMs);
        follow.SinceReread.restart();
    };

    // Changes that leave the listing as it is (a file written with the same size in the same
    // second, a file created and removed again, the cache's own files in the settings
    // folder) leave the list and its thumbnail run alone.
    std::vector<TListRow> scanned;
    ScanFolder(scanned);
    if (Listed(scanned, follow.CacheFolder) == Listed(FFiles, follow.CacheFolder)) {
        done();
        return;
    }
    scanned.clear();

    QPointer<TFrame_FileBox> self(this);
    follow.Rereading = true;
    ++follow.Rereads;
    ReadDirectoryKeepingView(false);
    if (!self)
        return;
    follow.Rereading = false;
    done();
}

void TFrame_FileBox::ReadDirectoryKeepingView(bool caretInSight)
{
    if (!FFollow)
        FollowFolder();
    auto kept = std::make_unique<TKeptView>();
    for (const QItemSelectionRange& range : FFiles->selectionModel()->selection())
        for (int i = range.top(); i <= range.bottom() && i < FFiles->Count(); ++i)
            kept->Selected.insert(FFiles->Objects(i)->Name);
    kept->Folder = FDirectory;
    kept->CaretInSight = caretInSight;
    kept->CaretRow = FFiles->ItemIndex();
    kept->HasCaret = kept->CaretRow >= 0;
    if (kept->HasCaret)
        kept->Caret = FFiles->Objects(kept->CaretRow)->Name;
    const QScrollBar* vertical = FFiles->verticalScrollBar();
    const QScrollBar* horizontal = FFiles->horizontalScrollBar();
    kept->AtStart = vertical->value() == vertical->minimum()
                    && horizontal->value() == horizontal->minimum();
    if (!kept->AtStart && !caretInSight) {
        // The rows on screen: the top-left one has the lowest number in both flows.
        const QRect area = FFiles->viewport()->rect();
        int first = -1;
        const QSize row = FFiles->RowSize();
        for (int y = 1; y < area.height(); y += std::max(1, row.height() / 2)) {
            for (int x = 1; x < area.width(); x += std::max(1, row.width() / 2)) {
                const QModelIndex index = FFiles->indexAt(QPoint(x, y));
                if (index.isValid() && (first < 0 || index.row() < first))
                    first = index.row();
            }
            if (first >= 0)
                break;
        }
        for (int i = std::max(first, 0); first >= 0 && i < FFiles->Count(); ++i) {
            const QRect rect = FFiles->ItemRect(i);
            if (!rect.intersects(area))
                break;
            kept->OnScreen.emplace_back(FFiles->Objects(i)->Name, rect.topLeft());
        }
    }
    for (int i = 0; i < FFiles->Count(); ++i) {
        const TFR_FileInfo* info = FFiles->Objects(i);
        if (!info->Thumbnail.isNull())
            kept->Thumbnails.insert(info->Name, {info->Size, info->Modified, info->Thumbnail});
    }

    QPointer<TFrame_FileBox> self(this);
    FFollow->Kept = std::move(kept);
    ReadDirectory();
    if (self)
        FFollow->Kept.reset();
}

void TFrame_FileBox::FollowRowsRead()
{
    if (!FFollow || !FFollow->Kept || FFollow->Kept->RowsDone)
        return;
    if (FFollow->Kept->Folder != FDirectory) {
        FFollow->Kept.reset();
        return;
    }
    TKeptView& kept = *FFollow->Kept;
    kept.RowsDone = true;
    const int count = FFiles->Count();
    int caret = -1;
    for (int i = 0; i < count; ++i) {
        TFR_FileInfo* info = FFiles->Objects(i);
        info->Marked = kept.Selected.contains(info->Name);
        if (kept.HasCaret && caret < 0 && info->Name == kept.Caret)
            caret = i;
        const auto thumbnail = kept.Thumbnails.constFind(info->Name);
        if (thumbnail != kept.Thumbnails.cend() && thumbnail->Size == info->Size
            && thumbnail->Modified == info->Modified)
            info->Thumbnail = thumbnail->Image;
    }
    RestoreSelection();
    // A caret row that went away leaves the caret where it stood, on the row that took its
    // place.
    if (kept.HasCaret && caret < 0 && count > 0)
        caret = std::min(kept.CaretRow, count - 1);
    FFiles->SetItemIndex(kept.HasCaret ? caret : -1);
}

void TFrame_FileBox::FollowLaidOut()
{
    if (!FFollow || !FFollow->Kept || !FFollow->Kept->RowsDone)
        return;
    std::unique_ptr<TKeptView> kept = std::move(FFollow->Kept);
    QScrollBar* vertical = FFiles->verticalScrollBar();
    QScrollBar* horizontal = FFiles->horizontalScrollBar();
    // Asking for a row's place lays out rows still waiting for it first, so nothing moves
    // the view after us.
    (void)FFiles->ItemRect(0);
    if (kept->CaretInSight) {
        if (FFiles->currentIndex().isValid())
            FFiles->scrollTo(FFiles->currentIndex(), QAbstractItemView::EnsureVisible);
        return;
    }
    if (kept->AtStart) {
        vertical->setValue(vertical->minimum());
        horizontal->setValue(horizontal->minimum());
        return;
    }
    QHash<QString, int> onScreen;
    for (int k = int(kept->OnScreen.size()) - 1; k >= 0; --k)
        onScreen.insert(kept->OnScreen[size_t(k)].first, k);
    int anchor = -1;
    int anchorRow = -1;
    for (int i = 0; i < FFiles->Count() && anchor != 0; ++i) {
        const auto it = onScreen.constFind(FFiles->Objects(i)->Name);
        if (it != onScreen.cend() && (anchor < 0 || *it < anchor)) {
            anchor = *it;
            anchorRow = i;
        }
    }
    if (anchorRow < 0)
        return;  // every row that was on screen is gone: the view stays where it is
    const QPoint was = kept->OnScreen[size_t(anchor)].second;
    // Scroll bars count pixels or whole rows and columns, as the view scrolls.
    const QSize unit = FFiles->RowSize();
    const auto step = [](QScrollBar* bar, int pixels, int unitPixels, bool perPixel) {
        const int per = perPixel ? 1 : std::max(1, unitPixels);
        const int units = pixels >= 0 ? (pixels + per / 2) / per : -((-pixels + per / 2) / per);
        if (units != 0)
            bar->setValue(bar->value() + units);
    };
    for (int pass = 0; pass < 2; ++pass) {
        const QRect now = FFiles->ItemRect(anchorRow);
        step(vertical, now.top() - was.y(), unit.height(),
             FFiles->verticalScrollMode() == QAbstractItemView::ScrollPerPixel);
        step(horizontal, now.left() - was.x(), unit.width(),
             FFiles->horizontalScrollMode() == QAbstractItemView::ScrollPerPixel);
    }
}
