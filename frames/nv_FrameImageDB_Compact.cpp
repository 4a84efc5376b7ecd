// Tidying and compaction of the picture cache's data file: what programs that ended before
// they saved left unreferenced is taken back, and a file mostly unused is rewritten crash-safe
// by a program alone with the cache. Part of the byte-level file code; QtCore only.
#include "frames/nv_FrameImageDB.h"
#include "frames/nv_FrameImageDB_Files.h"

#include "platform/LockedFile.h"
#include "platform/Paths.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>

using namespace PicCacheFiles;

void (*TPicDBObj::CompactionStepHook)(int step) = nullptr;

namespace {

constexpr qint32 MinFreeBlock = 301;  // smaller free blocks are not worth an index line
const QByteArray MarkerTag("renaming ");

void CompactionStep(int step)
{
    if (TPicDBObj::CompactionStepHook)
        TPicDBObj::CompactionStepHook(step);
}

bool RenameFile(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(NativePath(from), NativePath(to), error);
    return !error;
}

// Removes `path`; true also when it was not there.
bool RemoveFile(const QString& path)
{
    return QFile::remove(path) || !FileStampOf(path).Exists;
}

// The marker's one line: the sizes of the new data file and the new index.
QByteArray MarkerText(qint64 dataSize, qint64 indexSize)
{
    return MarkerTag + QByteArray::number(dataSize) + ' ' + QByteArray::number(indexSize) + "\r\n";
}

bool ParseMarker(const QByteArray& text, qint64& dataSize, qint64& indexSize)
{
    if (!text.startsWith(MarkerTag) || !text.endsWith("\r\n"))
        return false;
    const QByteArray body = text.mid(MarkerTag.size(), text.size() - MarkerTag.size() - 2);
    const qsizetype space = body.indexOf(' ');
    if (space < 0)
        return false;
    const char* p = body.constData();
    return ParseDecimal<char>(p, p + space, 0, std::numeric_limits<qint64>::max() / 16, dataSize)
           && ParseDecimal<char>(p + space + 1, p + body.size(), 0,
                                 std::numeric_limits<qint64>::max() / 16, indexSize);
}

// Writes `bytes` as the new file `path` and waits until the disk has it; `halfway` runs
// when half of it is written.
bool WriteSynced(const QString& path, const QByteArray& bytes, const std::function<void()>& halfway)
{
    bool writable = false;
    if (!RemoveFile(path))
        return false;
    const int fd = OpenSharedFile(path, true, &writable);
    if (fd < 0)
        return false;
    QFile file;
    bool ok = writable && file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                                    QFileDevice::DontCloseHandle);
    const qsizetype half = bytes.size() / 2;
    ok = ok && file.write(bytes.constData(), half) == half;
    if (ok && halfway)
        halfway();
    ok = ok && file.write(bytes.constData() + half, bytes.size() - half) == bytes.size() - half;
    file.close();
    ok = ok && SyncFileToDisk(fd);
    CloseSharedFile(fd);
    return ok;
}

} // namespace

bool TPicDBObj::HoldUsers(int waitMs)
{
    // A compaction needs the users file alone: while we hold it shared, none can begin, and
    // a marker found gone once stays gone.
    if (FUsersHeld && FNoCompactionPending)
        return true;
    if (!FUsersHeld && !FUsersUnavailable) {
        if (FUsersFd < 0) {
            bool writable = false;
            FUsersFd = OpenSharedFile(PartFileName(".users"), true, &writable);
        }
        if (FUsersFd < 0) {
            // A folder we cannot create the file in: nobody who shares it with us can write
            // the new files of a compaction there either.
            FUsersUnavailable = true;
        } else {
            if (!HoldFile(FUsersFd, TFileHold::Shared, waitMs))
                return false;  // a compaction is under way
            FUsersHeld = true;
            // No compaction is under way while we hold it: new files without a marker are
            // what one left that ended before it was sure of them.
            if (!FileStampOf(PartFileName(".renaming")).Exists) {
                RemoveFile(PartFileName(".data.new"));
                RemoveFile(PartFileName(".index.new"));
            }
        }
    }
    const bool complete = CompleteCompaction();
    FNoCompactionPending = complete && FUsersHeld;
    return complete;
}

bool TPicDBObj::TakeUsersAlone()
{
    if (!FUsersHeld || FUsersFd < 0)
        return false;
    // Until the shared hold is back, and looked at anew: a compaction of ours may leave a
    // marker, and another program may compact in the moment the hold changes.
    FNoCompactionPending = false;
    ReleaseFile(FUsersFd);
    if (HoldFile(FUsersFd, TFileHold::Exclusive, 0))
        return true;
    ShareUsers();
    return false;
}

void TPicDBObj::ShareUsers()
{
    // Nobody holds it alone meanwhile: that takes the data file held alone, which we hold.
    FUsersHeld = HoldFile(FUsersFd, TFileHold::Shared, SaveWaitMs);
    FNoCompactionPending = false;
}

bool TPicDBObj::CompleteCompaction()
{
    const QString marker = PartFileName(".renaming");
    if (!FileStampOf(marker).Exists)
        return true;
    // Whoever holds the users file knows the compaction that wrote the marker is over.
    QByteArray text;
    {
        QFile file(marker);
        if (file.open(QIODevice::ReadOnly))
            text = file.read(256);
    }
    qint64 dataSize = -1;
    qint64 indexSize = -1;
    const bool whole = ParseMarker(text, dataSize, indexSize);
    const QString dataNew = PartFileName(".data.new");
    const QString indexNew = PartFileName(".index.new");
    const TFileStamp newData = FileStampOf(dataNew);
    const TFileStamp newIndex = FileStampOf(indexNew);
    bool done = true;
    if (newData.Exists && newIndex.Exists && whole && newData.Size == dataSize
        && newIndex.Size == indexSize) {
        // Both new files are whole: the compaction is completed, data file first.
        done = RenameFile(dataNew, DataFileName) && RenameFile(indexNew, IndexFileName);
    } else if (!newData.Exists && newIndex.Exists) {
        // The data file is the new one already.
        if (whole && newIndex.Size == indexSize) {
            done = RenameFile(indexNew, IndexFileName);
        } else {
            // A marker or new index damaged by something else: the old index would point
            // into other pictures' bytes of the new data file. No index at all instead.
            done = RemoveFile(IndexFileName) && RemoveFile(indexNew);
        }
    } else {
        // Not renamed yet and not known whole, or nothing left to rename: the old pair stays.
        done = RemoveFile(dataNew) && RemoveFile(indexNew);
    }
    if (!done)
        return false;
    SyncFolderOf(marker);
    if (!RemoveFile(marker))
        return false;
    SyncFolderOf(marker);
    return true;
}

TPicDBObj::TTidyResult TPicDBObj::TidyDataFile()
{
    if (FData && FDataFd < 0)
        return TTidyResult::Busy;  // a test's device
    THold hold(*this, TFileHold::Exclusive, StoreWaitMs, false);
    if (!hold.BeginStore())
        return TTidyResult::Busy;
    if (FileStampOf(FDataFd) == FTidiedData && FileStampOf(IndexFileName) == FTidiedIndex)
        return TTidyResult::Clean;
    if (!TakeUsersAlone())
        return TTidyResult::Busy;
    struct TShareAgain
    {
        TPicDBObj& Db;
        ~TShareAgain() { Db.ShareUsers(); }
    } shareAgain{*this};
    // Left by a compaction that ended before its marker.
    RemoveFile(PartFileName(".data.new"));
    RemoveFile(PartFileName(".index.new"));

    // From here on the index on disk is the one in memory: whatever is not referred to
    // there belongs to nobody.
    if (DropBadBlocks(Entries) != 0)
        Dirty = true;
    if (Dirty && !WriteIndexFile(true, false))
        return TTidyResult::Busy;

    // Every block in file order. The lengths checked on the load are kept where they were
    // read before: a block is only ever rewritten shorter, so they never fall short of it.
    const auto lengthOf = [this](qint32 offset) -> qint64 {
        const auto it = std::lower_bound(
            FKnownLengths.begin(), FKnownLengths.end(), offset,
            [](const std::pair<qint32, qint32>& p, qint32 o) { return p.first < o; });
        return it != FKnownLengths.end() && it->first == offset ? it->second : -1;
    };
    std::vector<std::pair<qint64, qint64>> spans;
    spans.reserve(Entries.size());
    qint64 freeBytes = 0;
    for (const TPicEntry& e : Entries) {
        if (e.Info) {
            if (e.Info->Offset == -1)
                continue;
            const qint64 length = lengthOf(e.Info->Offset);
            if (length < 0)
                return TTidyResult::Busy;  // not checked: better leave everything as it is
            spans.emplace_back(e.Info->Offset - 4, e.Info->Offset + length);
        } else if (IsFreeBlockLine(e.Key)) {
            const qint64 offset = FreeLineField(e.Key, 2);
            const qint64 length = FreeLineField(e.Key, 3);
            spans.emplace_back(offset - 4, offset + length);
            freeBytes += 4 + length;
        }
    }
    std::sort(spans.begin(), spans.end());
    const qint64 size = FData->size();
    qint64 reach = 0;
    qint64 gapBytes = 0;
    bool reclaimed = false;
    for (const auto& [begin, end] : spans) {
        if (begin > reach) {
            gapBytes += begin - reach;
            if (begin - reach - 4 >= MinFreeBlock) {
                AddEntry(QStringLiteral("@@Free,%1,%2").arg(reach + 4).arg(begin - reach - 4),
                         nullptr);
                reclaimed = true;
            }
        }
        reach = std::max(reach, end);
    }
    const bool tail = reach < size;
    if (tail)
        gapBytes += size - reach;

    if ((freeBytes + gapBytes) * 2 > size) {
        if (!CompactHeld())
            return TTidyResult::Busy;
        FTidiedData = FileStampOf(FDataFd);
        FTidiedIndex = FileStampOf(IndexFileName);
        return TTidyResult::Compacted;
    }
    if (reclaimed && !WriteIndexFile(true, false))
        return TTidyResult::Busy;
    // Cut off only once the index on disk no longer lists anything there.
    if (tail) {
        auto* file = qobject_cast<QFile*>(FData.get());
        if (file && file->resize(reach))
            reclaimed = true;
    }
    FTidiedData = FileStampOf(FDataFd);
    FTidiedIndex = FileStampOf(IndexFileName);
    return reclaimed ? TTidyResult::Reclaimed : TTidyResult::Clean;
}

bool TPicDBObj::Compact()
{
    if (FData && FDataFd < 0)
        return false;  // a test's device
    THold hold(*this, TFileHold::Exclusive, SaveWaitMs, false);
    if (!hold.BeginStore() || !TakeUsersAlone())
        return false;
    struct TShareAgain
    {
        TPicDBObj& Db;
        ~TShareAgain() { Db.ShareUsers(); }
    } shareAgain{*this};
    return CompactHeld();
}

bool TPicDBObj::CompactHeld()
{
    CompactionStep(1);
    const QString dataNew = PartFileName(".data.new");
    const QString indexNew = PartFileName(".index.new");
    const QString marker = PartFileName(".renaming");
    const auto giveUp = [&] {
        RemoveFile(dataNew);
        RemoveFile(indexNew);
        return false;
    };

    // The records in file order, so the old file is read front to back.
    std::vector<TPicEntry> entries;
    entries.reserve(Entries.size());
    for (const TPicEntry& e : Entries) {
        if (e.Info && !IsFreeBlockLine(e.Key))
            entries.push_back(TPicEntry{e.Key, std::make_unique<TPicInfo>(*e.Info)});
    }
    std::vector<size_t> order;
    order.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Info->Offset != -1)
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&entries](size_t a, size_t b) {
        return entries[a].Info->Offset < entries[b].Info->Offset;
    });

    if (!RemoveFile(dataNew))
        return giveUp();
    bool writable = false;
    const int newFd = OpenSharedFile(dataNew, true, &writable);
    if (newFd < 0)
        return giveUp();
    QFile out;
    if (!writable || !out.open(newFd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        CloseSharedFile(newFd);
        return giveUp();
    }
    const qint64 oldSize = FData->size();
    std::vector<char> dropped(entries.size(), 0);
    std::vector<std::pair<qint32, qint32>> lengths;
    lengths.reserve(order.size());
    QByteArray buffer;
    qint64 position = 0;
    bool ok = true;
    for (size_t n = 0; n < order.size() && ok; ++n) {
        if (n == order.size() / 2)
            CompactionStep(2);
        TPicInfo& info = *entries[order[n]].Info;
        char word[4];
        qint32 length = -1;
        if (info.Offset >= 4 && info.Offset <= oldSize
            && ReadFileAt(FDataFd, info.Offset - 4, word, 4))
            length = qFromLittleEndian<qint32>(word);
        if (length < 0 || length > oldSize - info.Offset) {
            dropped[order[n]] = 1;  // a damaged block: the picture is made anew
            continue;
        }
        buffer.resize(length);
        if (length > 0 && !ReadFileAt(FDataFd, info.Offset, buffer.data(), length)) {
            dropped[order[n]] = 1;
            continue;
        }
        if (position + 4 + length > MaxDataPosition) {
            ok = false;
            break;
        }
        ok = out.write(word, 4) == 4 && out.write(buffer) == length;
        info.Offset = qint32(position + 4);
        lengths.emplace_back(info.Offset, length);
        position += 4 + length;
    }
    out.close();  // writes what is buffered: the size tells whether all of it got there
    ok = ok && FileStampOf(newFd).Size == position && SyncFileToDisk(newFd);
    CloseSharedFile(newFd);
    if (!ok)
        return giveUp();
    QFile::setPermissions(dataNew, QFile::permissions(DataFileName));
    CompactionStep(3);

    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (dropped[i])
            continue;
        if (kept != i)
            entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.resize(kept);
    const QByteArray index = IndexText(entries, true);
    if (!WriteSynced(indexNew, index, [] { CompactionStep(4); }))
        return giveUp();
    QFile::setPermissions(indexNew, QFile::permissions(IndexFileName));
    CompactionStep(5);

    // From the marker on, the new pair is the cache: whoever finds the marker renames.
    if (!SyncFolderOf(dataNew)
        || !WriteSynced(marker, MarkerText(position, index.size()), [] { CompactionStep(6); })
        || !SyncFolderOf(marker)) {
        RemoveFile(marker);
        return giveUp();
    }
    CompactionStep(7);
    if (!RenameFile(dataNew, DataFileName)) {
        // Nothing renamed: the old pair stays; the marker goes first, so that new files
        // left without it are taken for unfinished ones.
        if (RemoveFile(marker))
            return giveUp();
        return false;
    }
    CompactionStep(8);
    const bool renamed = RenameFile(indexNew, IndexFileName);
    if (renamed)
        CompactionStep(9);
    const bool complete = renamed && SyncFolderOf(marker) && RemoveFile(marker);
    if (complete) {
        SyncFolderOf(marker);
        CompactionStep(10);
    }

    // The data file open here is the old one; the hold goes on with the new one.
    const int depth = FHoldDepth;
    CloseData();
    FPending.clear();
    FPendingFree.clear();
    FKnownLengths.clear();
    if (!complete) {
        // Left to the next look at the marker; until then nothing is read or written.
        CompleteCompaction();
        FIndexStamp = TFileStamp();
        return false;
    }
    if (OpenDataFile(false) && HoldFile(FDataFd, TFileHold::Exclusive, 0)) {
        FHoldDepth = depth;
        FHoldExclusive = true;
    }
    Entries = std::move(entries);
    FIndexStamp = FileStampOf(IndexFileName);
    FIndexUnreadable = false;
    FKnownLengths = std::move(lengths);
    std::sort(FKnownLengths.begin(), FKnownLengths.end());
    FKnownLengthsFile = FileStampOf(FDataFd);
    Dirty = false;
    return true;
}
